"""The pytest plugin of csdk_standin, run on small test files inside a test (pytester): the `standin`
fixture's resets and budgets, callback errors failing the test in every phase, strict mode, and what a
failure shows. Each mistake an SDK developer makes must fail fast with a message naming its cause."""

import pathlib

import pytest

from conftest import ROOT, run_python

pytest_plugins = ("pytester",)


def run(pytester, source, *args):
    pytester.makepyfile(test_sdk=source)
    return pytester.runpytest_inprocess("-p", "no:cacheprovider", "-p", "no:hypothesispytest", *args)


# Resets


def test_each_test_starts_with_a_reset_stand_in_that_forgot_the_callback(pytester):
    result = run(pytester, """
        import c_sdk

        seen = []

        def test_first(standin):
            c_sdk.py_vyi_set_data_callback(lambda kind, payload: seen.append(kind))
            standin.push_event("left over")
            c_sdk.py_vyi_set_timer(1000)
            standin.script_status("py_vyi_cancel_order", 3)

        def test_second(standin):
            assert c_sdk.py_vyi_run() == 1  # idle: no queue, no timer
            assert seen == [] and standin.journal() == [("vyi_run", ())]
            assert c_sdk.py_vyi_cancel_order(b"o") == 0
    """)
    result.assert_outcomes(passed=2)


def test_nothing_a_fixture_test_scripted_reaches_a_later_test_without_the_fixture(pytester):
    """Every kind of state, left by a test that fails half-way, and by its library thread."""
    result = run(pytester, """
        import c_sdk, csdk_standin, pytest

        seen = []

        @pytest.mark.standin(event_budget=7, strict=True)
        def test_leaves_everything(standin):
            c_sdk.py_vyi_set_data_callback(lambda kind, payload: seen.append(kind))
            standin.script_status("py_vyi_cancel_order", 3)
            standin.script_responses("py_vyi_get_cash", [(0, b"a"), (0, b"b")])
            standin.script_text("py_vyi_strerror", "scripted")
            standin.script_market_data("SHSE.600000", [("tick", "1")])
            standin.push_event("left over")
            standin.deliver_during("py_vyi_get_positions")
            standin.set_now_ms(5)
            c_sdk.py_vyi_set_timer(1000)
            c_sdk.py_vyi_user_timer(10, 0)
            c_sdk.py_vyi_schedule("1d", "09:31:00")
            c_sdk.py_vyi_stop()
            standin.set_fast(True)
            standin.raise_from_thread("from a thread")
            assert False, "fails half-way"

        def test_after():
            assert csdk_standin.journal() == []
            assert c_sdk.py_vyi_cancel_order(b"o") == 0
            assert [c_sdk.py_vyi_get_cash(b"q") for _ in range(2)] == [(0, b""), (0, b"")]
            assert c_sdk.py_vyi_strerror(2) == b"error 2"
            assert csdk_standin.script_report() == ({"vyi_get_cash_pb": 2, "vyi_cancel_orders_pb": 1}, [])
            assert csdk_standin.event_report() == ({}, 0, [])
            assert csdk_standin.now_ms() == 1767576600000 and not csdk_standin.stop_requested()
            assert csdk_standin.event_budget() == 1000000
            c_sdk.py_vyi_subscribe("SHSE.600000", "tick", False)
            assert c_sdk.py_vyi_get_positions(b"q") == (0, b"")
            after = []
            c_sdk.py_vyi_set_data_callback(lambda kind, payload: after.append(kind))
            assert c_sdk.py_vyi_run() == 1 and after == []  # nothing queued, no timer, no schedule
            assert [call.fn for call in csdk_standin.journal()] == [  # fast mode off
                "vyi_cancel_orders_pb", "vyi_get_cash_pb", "vyi_get_cash_pb", "vyi_strerror", "vyi_subscribe",
                "vyi_get_positions_pb", "vyi_set_event_callback_pb", "vyi_run"]
    """)
    result.assert_outcomes(failed=1, passed=1)
    result.stdout.fnmatch_lines(["*AssertionError: fails half-way*"])


def test_the_fixture_offers_the_control_functions(pytester):
    result = run(pytester, """
        import c_sdk

        def test_sequence(standin):
            standin.script_responses("py_vyi_get_cash", [(0, b"a"), (2, None)])
            assert [c_sdk.py_vyi_get_cash(b"q") for _ in range(2)] == [(0, b"a"), (2, None)]
            standin.assert_called_with("py_vyi_get_cash", b"q")
            assert standin.core_name("py_vyi_cancel_order") == "vyi_cancel_orders_pb"
            assert "callback_errors" in dir(standin) and "script_status" in dir(standin)
    """)
    result.assert_outcomes(passed=1)


# Callback errors and the error budget

CALLBACK_RAISES = """
    import c_sdk, pytest

    calls = []

    def on_event(kind, payload):
        calls.append(kind)
        raise LookupError("raised in the callable: " + kind)

    %s
    def test_events(standin):
        c_sdk.py_vyi_set_data_callback(on_event)
        for index in range(8):
            standin.push_event("event %%d" %% index)
        %s
"""


def test_a_runaway_test_stops_at_the_first_escaped_exception_and_names_it(pytester):
    """A failing assert in the callable with a timer running: the loop stops at once, the test fails
    with the callable's traceback shown once, and says which budget ended the loop."""
    result = run(pytester, """
        import c_sdk

        delivered = []

        def test_runaway(standin):
            def on_event(kind, payload):
                delivered.append(kind)
                assert kind == "tick", "unexpected " + kind

            c_sdk.py_vyi_set_data_callback(on_event)
            c_sdk.py_vyi_set_timer(1000)
            c_sdk.py_vyi_run()
            assert delivered == ["timer"]
    """)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        ">*assert kind == \"tick\", \"unexpected \" + kind",
        "E*AssertionError: unexpected timer",
        "*- csdk_standin -*",
        "the AssertionError above escaped the event callable (standin.callback_errors() takes the expected ones)",
        "the error budget ended the loop at 1 exception escaping the event callable (*",
        "FAILED test_sdk.py::test_runaway - AssertionError in the callable: unexpected*",
    ])
    output = result.stdout.str()
    assert output.count('assert kind == "tick", "unexpected " + kind') == 1
    assert "Captured stderr" not in output


def test_a_failure_shows_no_pytest_or_pluggy_internals_and_a_whole_summary_line(pytester):
    result = run(pytester, CALLBACK_RAISES % ("", "c_sdk.py_vyi_run()"), "-vv")
    result.assert_outcomes(failed=1)
    failure = result.stdout.str().partition("= FAILURES =")[2]
    for internal in ("_pytest", "pluggy", "pytest_plugin.py", "CallInfo", "hookimpl"):
        assert internal not in failure
    result.stdout.fnmatch_lines([
        "FAILED test_sdk.py::test_events - LookupError in the callable: raised in the callable: event 0"])


@pytest.mark.parametrize("marker, ini, delivered, lines", [
    ("", "", 1, ["*the error budget ended the loop at 1 exception escaping the event callable*"]),
    ("@pytest.mark.standin(error_budget=3)", "", 3,
     ["*3 exceptions, the first above, escaped the event callable*", "the next:",
      "  LookupError: raised in the callable: event 1", "  LookupError: raised in the callable: event 2",
      "*the error budget ended the loop at 3 exceptions escaping the event callable*"]),
    ("", "standin_error_budget = 2", 2, ["*2 exceptions, the first above, escaped*",
                                         "*the error budget ended the loop at 2 exceptions*"]),
    ("@pytest.mark.standin(error_budget=0)", "standin_error_budget = 2", 8,
     ["*8 exceptions, the first above, escaped the event callable*", "  LookupError: raised in the callable: event 4",
      "  and 3 more"]),
], ids=["default", "marker", "ini", "marker-over-ini-never"])
def test_the_error_budget_ends_the_loop_and_the_first_errors_are_kept_with_a_count(
        pytester, marker, ini, delivered, lines):
    if ini:
        pytester.makeini("[pytest]\n" + ini)
    result = run(pytester, CALLBACK_RAISES % (marker, "c_sdk.py_vyi_run()\n        print('delivered', len(calls))"),
                 "-s")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*delivered %d" % delivered] + lines)
    assert "raised in the callable: event 5" not in result.stdout.str()  # kept: the first five


def test_callback_errors_takes_them_and_lets_the_stopped_loop_run_on(pytester):
    result = run(pytester, CALLBACK_RAISES % ("", """
        assert c_sdk.py_vyi_run() == 2  # stopped by the error budget
        errors = standin.callback_errors()
        assert [str(error) for error in errors] == ["raised in the callable: event 0"]
        assert all(error.__traceback__ is not None for error in errors)
        assert standin.callback_errors() == []
        assert c_sdk.py_vyi_run() == 2 and calls == ["event 0", "event 1"]
        assert len(standin.callback_errors()) == 1
    """))
    result.assert_outcomes(passed=1)


def test_a_failing_test_keeps_its_own_failure_and_shows_the_callables_below_it(pytester):
    result = run(pytester, CALLBACK_RAISES % ("", "c_sdk.py_vyi_run()\n        assert False, 'the test itself'"))
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "E*AssertionError: the test itself*",
        "*- csdk_standin -*",
        "1 exception escaped the event callable (standin.callback_errors() takes the expected ones); the first:",
        "Traceback (most recent call last):",
        "*raise LookupError(\"raised in the callable: \" + kind)",
        "LookupError: raised in the callable: event 0",
        "the error budget ended the loop at 1 exception *",
        "the last py_vyi_run returned 2 (0: stopped by py_vyi_stop, 1: idle, nothing left to deliver, 2: the event "
        "budget is spent)",
        "FAILED test_sdk.py::test_events - AssertionError: the test itself*",
    ])


def test_tests_without_the_fixture_are_left_alone(pytester):
    """Such tests keep pytest's own handling (a warning): the project's own tests of the error path
    provoke callback errors on purpose without the fixture."""
    source = (CALLBACK_RAISES % ("", "c_sdk.py_vyi_run()")).replace("def test_events(standin):", "def test_events():")
    source = source.replace("standin.", "csdk_standin.").replace("import c_sdk", "import c_sdk, csdk_standin")
    result = run(pytester, source)
    outcomes = result.parseoutcomes()  # pytest 8.4 and later warn once per exception, earlier ones once
    assert outcomes["passed"] == 1 and "failed" not in outcomes and outcomes["warnings"] >= 1


# Every phase


@pytest.mark.parametrize("where, phase", [("set-up", "setup"), ("teardown", "teardown"), ("thread", "teardown")],
                         ids=["fixture-set-up", "fixture-teardown", "library-thread-after-the-body"])
def test_an_exception_escaping_the_callable_outside_the_body_fails_the_test(pytester, where, phase):
    """A fixture of the test runs the loop in its set-up or teardown, or a library thread raises an
    event that the callable sees only after the body has returned."""
    result = run(pytester, """
        import threading, c_sdk, pytest

        released = threading.Event()

        def on_event(kind, payload):
            released.wait()  # a library thread's event waits for the body to end
            raise LookupError("raised in the callable: " + kind)

        @pytest.fixture
        def strategy(standin):
            c_sdk.py_vyi_set_data_callback(on_event)
            released.set()
            if WHERE == "set-up":
                standin.push_event("set-up"); c_sdk.py_vyi_run()
            yield
            released.set()
            if WHERE == "teardown":
                standin.push_event("teardown"); c_sdk.py_vyi_run()

        def test_body(strategy, standin):
            if WHERE == "thread":
                released.clear()
                standin.raise_from_thread("thread")
    """.replace("WHERE", repr(where)))
    result.assert_outcomes(**({"errors": 1} if where == "set-up" else {"passed": 1, "errors": 1}))
    result.stdout.fnmatch_lines([
        "*ERROR at %s of test_body*" % phase,
        ">*raise LookupError(\"raised in the callable: \" + kind)",
        "E*LookupError: raised in the callable: " + where,
        "ERROR test_sdk.py::test_body - LookupError in the callable*",
    ])


def test_an_unraisable_exception_not_from_the_callable_stays_a_warning(pytester):
    result = run(pytester, """
        import gc

        class Closing:
            def __del__(self):
                raise ValueError("raised in __del__")

        def test_del(standin):
            Closing()
            gc.collect()
    """)
    result.assert_outcomes(passed=1, warnings=1)
    result.stdout.fnmatch_lines(["*PytestUnraisableExceptionWarning*", "*ValueError: raised in __del__*"])


# The event budget


FORGOTTEN_STOP = """
    import c_sdk, pytest

    %s
    def test_forgotten_stop(standin):
        delivered = []
        c_sdk.py_vyi_set_data_callback(lambda kind, payload: delivered.append(kind))
        c_sdk.py_vyi_set_timer(1000)
        %s
"""


@pytest.mark.parametrize("marker, ini, events", [
    ("", "", 10000),
    ("@pytest.mark.standin(event_budget=50)", "", 50),
    ("", "standin_event_budget = 30", 30),
    ("@pytest.mark.standin(event_budget=40)", "standin_event_budget = 30", 40),
], ids=["default", "marker", "ini", "marker-over-ini"])
def test_the_fixtures_event_budget_ends_a_forgotten_stop_with_a_warning(pytester, marker, ini, events):
    if ini:
        pytester.makeini("[pytest]\n" + ini)
    result = run(pytester, FORGOTTEN_STOP % (marker, "assert c_sdk.py_vyi_run() == 2 and len(delivered) == %d" % events))
    result.assert_outcomes(passed=1, warnings=1)
    result.stdout.fnmatch_lines([
        "*StandinWarning: the fixture's event budget of %d events ended the loop: was py_vyi_stop forgotten?*" % events])


def test_a_forgotten_stop_that_fails_names_the_stop_codes_and_the_budget(pytester):
    result = run(pytester, FORGOTTEN_STOP % ("@pytest.mark.standin(event_budget=5)", "assert c_sdk.py_vyi_run() == 0"))
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "E*assert 2 == 0",
        "*- csdk_standin -*",
        "the fixture's event budget of 5 events ended the loop: was py_vyi_stop forgotten? *",
        "the last py_vyi_run returned 2 (0: stopped by py_vyi_stop, 1: idle, nothing left to deliver, 2: the event "
        "budget is spent)",
    ])


def test_a_budget_the_test_sets_itself_gives_no_warning(pytester):
    result = run(pytester, FORGOTTEN_STOP % ("", "standin.set_event_budget(3)\n        assert c_sdk.py_vyi_run() == 2"))
    result.assert_outcomes(passed=1, warnings=0)


@pytest.mark.parametrize("marker, ini, message", [
    ("@pytest.mark.standin(event_budget='many')", "", "standin(event_budget=...) must be int, not 'many'"),
    ("@pytest.mark.standin(strict=1)", "", "standin(strict=...) must be bool, not 1"),
    ("@pytest.mark.standin(budget=5)", "", "the standin marker has no setting 'budget'; it has event_budget, "
                                           "error_budget, strict"),
    ("@pytest.mark.standin(5)", "", "the standin marker takes keywords only: event_budget, error_budget, strict"),
    ("", "standin_error_budget = one", "ini option standin_error_budget: an integer, not 'one'"),
])
def test_a_bad_setting_fails_the_set_up_naming_it(pytester, marker, ini, message):
    if ini:
        pytester.makeini("[pytest]\n" + ini)
    result = run(pytester, FORGOTTEN_STOP % (marker, ""))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*" + message.replace("[", "[[]")])


# Strict mode

STRICT = """
    import c_sdk, pytest

    %s
    def test_strict(standin):
        %s
        %s
"""


def strict(body, how="standin.strict()", marker=""):
    return STRICT % (marker, how, body)


@pytest.mark.parametrize("body, lines", [
    ("c_sdk.py_vyi_get_cash(b'q'); c_sdk.py_vyi_get_cash(b'q'); c_sdk.py_vyi_cancel_order(b'o')",
     ["strict test:", "*vyi_get_cash_pb: 2 calls without a scripted answer",
      "*vyi_cancel_orders_pb: 1 call without a scripted answer"]),
    ("standin.script_responses('py_vyi_get_cash', [(0, b'a'), (0, b'bc')]); c_sdk.py_vyi_get_cash(b'q')",
     ["strict test:", "*vyi_get_cash_pb: answer 2 of 2 in sequence, status 0, response of 2 bytes never used"]),
    ("standin.script_status('py_vyi_place_order', 5)",
     ["strict test:", "*vyi_place_order_pb: status 5 never used"]),
    ("standin.script_market_data('SHSE.60000', [('tick', '1'), ('bar', '2')]); "
     "standin.script_market_data('SHSE.600000', [('tick', '1')]); c_sdk.py_vyi_subscribe('SHSE.600000', 'tick', False)",
     ["strict test:",
      "*market data for 'SHSE.60000': 2 events never queued, no successful subscription named the symbol",
      "*1 queued event never delivered: (type b'tick', payload b'1')"]),
    ("standin.push_event('tick', b'1'); standin.push_event(None, None)",
     ["strict test:", "*2 queued events never delivered: (type b'tick', payload b'1'), "
      "(type None, payload None)"]),
    ("standin.set_fast(True); standin.script_response('py_vyi_get_cash', b'a'); c_sdk.py_vyi_get_cash(b'q'); "
     "c_sdk.py_vyi_get_positions(b'q')",
     ["strict test:", "*vyi_get_positions_pb: 1 call without a scripted answer"]),
], ids=["unscripted", "sequence-left-over", "standing-script-unused", "market-data-nobody-subscribed-to",
        "pushed-events-never-delivered", "fast-mode-counted"])
def test_strict_mode_fails_on_what_was_left_unscripted_or_unused(pytester, body, lines):
    result = run(pytester, strict(body))
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(lines)
    assert "vyi_get_cash_pb: response of 1 bytes never used" not in result.stdout.str()  # used in fast mode
    result.stdout.fnmatch_lines(["FAILED test_sdk.py::test_strict - strict: *"])


def test_the_strict_report_is_attached_to_a_test_that_fails_on_its_own(pytester):
    """The wrong wrapper called: the test's own assert fails first, the report names the cause."""
    result = run(pytester, strict("""
        standin.script_response("py_vyi_get_positions", b"positions")
        assert c_sdk.py_vyi_get_cash(b"q") == (0, b"positions")
    """))
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "E*assert (0, b'') == (0, b'positions')*",
        "*- csdk_standin -*",
        "strict test:",
        "  vyi_get_cash_pb: 1 call without a scripted answer",
        "  vyi_get_positions_pb: response of 9 bytes never used",
    ])


@pytest.mark.parametrize("how, marker, ini", [
    ("", "", "standin_strict = true"),
    ("", "@pytest.mark.standin(strict=True)", ""),
], ids=["ini", "marker"])
def test_strict_by_default(pytester, how, marker, ini):
    if ini:
        pytester.makeini("[pytest]\n" + ini)
    result = run(pytester, strict("c_sdk.py_vyi_get_cash(b'q')", how, marker))
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*vyi_get_cash_pb: 1 call without a scripted answer"])


def test_a_strict_marker_can_turn_strict_off_for_one_test(pytester):
    pytester.makeini("[pytest]\nstandin_strict = true")
    result = run(pytester, strict("c_sdk.py_vyi_get_cash(b'q')", "", "@pytest.mark.standin(strict=False)"))
    result.assert_outcomes(passed=1)


def test_strict_violations_of_a_library_thread_after_the_body_fail_the_test(pytester):
    result = run(pytester, """
        import threading, c_sdk, pytest

        released = threading.Event()

        def on_event(kind, payload):
            released.wait()
            c_sdk.py_vyi_get_cash(b"late")

        @pytest.fixture
        def strategy(standin):
            yield
            released.set()  # torn down after the body, before the standin fixture

        def test_body(standin, strategy):
            standin.strict()
            c_sdk.py_vyi_set_data_callback(on_event)
            standin.raise_from_thread("thread")
    """)
    result.assert_outcomes(passed=1, errors=1)
    result.stdout.fnmatch_lines(["*ERROR at teardown of test_body*", "*vyi_get_cash_pb: 1 call without a scripted answer"])


def test_a_strict_test_that_scripts_every_answer_and_uses_it_passes(pytester):
    result = run(pytester, strict("""
        standin.script_responses("py_vyi_get_cash", [(0, b"a")])
        standin.script_status("py_vyi_cancel_order", 0)
        standin.script_market_data("SHSE.600000", [("tick", "1")])
        c_sdk.py_vyi_set_data_callback(lambda kind, payload: None)
        assert c_sdk.py_vyi_get_cash(b"q") == (0, b"a")
        assert c_sdk.py_vyi_cancel_order(b"o") == 0
        assert c_sdk.py_vyi_subscribe("SHSE.600000", "tick", False) == 0
        assert c_sdk.py_vyi_run() == 1
        c_sdk.py_vyi_set_mfp(b"settings are not request functions")
    """))
    result.assert_outcomes(passed=1)


# The guide's complete example


EXAMPLES = ["sdk_layer.py", "test_sdk_layer.py"]


def test_the_example_sdk_layers_tests_pass_as_a_reader_runs_them():
    process = run_python("""
        import sys, pytest
        sys.exit(pytest.main(["-p", "no:cacheprovider", "-p", "no:hypothesispytest", "examples/test_sdk_layer.py"]))
    """, check=False, cwd=ROOT)
    assert process.returncode == 0, process.stdout + process.stderr
    assert " 8 passed" in process.stdout and "warning" not in process.stdout


@pytest.mark.parametrize("name", EXAMPLES)
def test_the_guide_quotes_the_example_files_as_they_are(name):
    guide = pathlib.Path(ROOT, "docs", "testing.md").read_text()
    quoted = guide.split("`examples/%s`:\n\n```py\n" % name, 1)[1].split("```\n", 1)[0]
    assert quoted == pathlib.Path(ROOT, "examples", name).read_text()
