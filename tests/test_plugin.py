"""The pytest plugin of csdk_standin, run on small test files inside a test (pytester): the `standin`
fixture's resets, callback errors failing the test, and strict mode."""

import pytest

pytest_plugins = ("pytester",)


def run(pytester, source):
    pytester.makepyfile(test_sdk=source)
    return pytester.runpytest_inprocess("-p", "no:cacheprovider", "-p", "no:hypothesispytest")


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


def test_the_fixture_offers_the_control_functions(pytester):
    result = run(pytester, """
        import c_sdk

        def test_sequence(standin):
            standin.script_responses("py_vyi_get_cash", [(0, b"a"), (2, None)])
            assert [c_sdk.py_vyi_get_cash(b"q") for _ in range(2)] == [(0, b"a"), (2, None)]
            standin.assert_called_with("py_vyi_get_cash", b"q")
            assert standin.core_name("py_vyi_cancel_order") == "vyi_cancel_orders_pb"
    """)
    result.assert_outcomes(passed=1)


CALLBACK_RAISES = """
    import c_sdk

    def on_event(kind, payload):
        raise LookupError("raised in the callable: " + kind)

    def test_events(standin):
        c_sdk.py_vyi_set_data_callback(on_event)
        standin.push_event("first")
        standin.push_event("second")
        assert c_sdk.py_vyi_run() == 1
        %s
"""


def test_an_exception_escaping_the_callable_fails_the_test_with_its_traceback(pytester):
    result = run(pytester, CALLBACK_RAISES % "")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "*raise LookupError(\"raised in the callable: \" + kind)",
        "*LookupError: raised in the callable: first",
        "*The above exception was the direct cause of the following exception*",
        "*CallbackError: 2 exceptions escaped the event callable during the test*",
        "*LookupError: raised in the callable: second",
    ])


def test_callback_errors_returns_them_and_marks_them_handled(pytester):
    result = run(pytester, CALLBACK_RAISES % """
        errors = standin.callback_errors()
        assert [str(error) for error in errors] == ["raised in the callable: first", "raised in the callable: second"]
        assert all(error.__traceback__ is not None for error in errors)
        assert standin.callback_errors() == []
    """)
    result.assert_outcomes(passed=1)


def test_a_failing_test_keeps_its_own_failure(pytester):
    result = run(pytester, CALLBACK_RAISES % "assert False, 'the test itself'")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*AssertionError: the test itself*"])


def test_tests_without_the_fixture_are_left_alone(pytester):
    """Such tests keep pytest's own handling (a warning): the project's own tests of the error path
    provoke callback errors on purpose without the fixture."""
    source = CALLBACK_RAISES.replace("def test_events(standin):", "def test_events():").replace(
        "standin.", "csdk_standin.").replace("import c_sdk", "import c_sdk, csdk_standin")
    result = run(pytester, source % "")
    result.assert_outcomes(passed=1)


STRICT = """
    import c_sdk

    def test_strict(standin):
        standin.strict()
        %s
"""


@pytest.mark.parametrize("body, lines", [
    ("c_sdk.py_vyi_get_cash(b'q'); c_sdk.py_vyi_get_cash(b'q'); c_sdk.py_vyi_cancel_order(b'o')",
     ["*StrictError: strict test:", "*vyi_get_cash_pb: 2 calls without a scripted answer",
      "*vyi_cancel_orders_pb: 1 call without a scripted answer"]),
    ("standin.script_responses('py_vyi_get_cash', [(0, b'a'), (0, b'bc')]); c_sdk.py_vyi_get_cash(b'q')",
     ["*StrictError: strict test:", "*vyi_get_cash_pb: answer 2 of 2 in sequence, status 0, response of 2 bytes never used"]),
    ("standin.script_status('py_vyi_place_order', 5)",
     ["*StrictError: strict test:", "*vyi_place_order_pb: status 5 never used"]),
], ids=["unscripted", "sequence-left-over", "standing-script-unused"])
def test_strict_mode_fails_on_unscripted_calls_and_unused_scripts(pytester, body, lines):
    result = run(pytester, STRICT % body)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(lines)


def test_a_strict_test_that_scripts_every_answer_and_uses_it_passes(pytester):
    result = run(pytester, STRICT % """
        standin.script_responses("py_vyi_get_cash", [(0, b"a")])
        standin.script_status("py_vyi_cancel_order", 0)
        assert c_sdk.py_vyi_get_cash(b"q") == (0, b"a")
        assert c_sdk.py_vyi_cancel_order(b"o") == 0
        c_sdk.py_vyi_set_mfp(b"settings are not request functions")
    """)
    result.assert_outcomes(passed=1)
