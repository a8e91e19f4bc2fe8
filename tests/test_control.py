"""csdk_standin as an SDK developer's tests use it: names, sequences of answers, the strict report, call
assertions, texts as str, the copy of the library the module loaded, and what the stand-in says it is."""

import os
import pathlib
import shutil
import subprocess
import textwrap

import pytest

import c_sdk
import csdk_standin
from conftest import run_python
from surface import ALL_WRAPPERS, REQUEST_ONLY, REQUEST_RESPONSE

# Names


@pytest.mark.parametrize("name, core_function", sorted(ALL_WRAPPERS.items()))
def test_every_wrapper_name_means_its_core_function(core, name, core_function):
    assert core.core_name(name) == core_function
    assert core.core_name(core_function) == core_function


def test_a_wrapper_name_works_wherever_a_function_name_does(core):
    core.script_status("py_vyi_cancel_order", 6)
    core.script_response("py_vyi_get_cash", b"cash")
    core.script_text("py_vyi_get_ext_errormsg", "why")
    assert c_sdk.py_vyi_cancel_order(b"o") == 6
    assert c_sdk.py_vyi_get_cash(b"q") == (0, b"cash")
    assert c_sdk.py_vyi_get_ext_errormsg() == b"why"
    assert core.calls("py_vyi_cancel_order") == core.calls("vyi_cancel_orders_pb") == [(b"o", 1)]


TYPOS = [
    pytest.param(lambda core, name: core.calls(name), id="calls"),
    pytest.param(lambda core, name: core.script_status(name, 1), id="script_status"),
    pytest.param(lambda core, name: core.script_responses(name, [(0, b"")]), id="script_responses"),
    pytest.param(lambda core, name: core.deliver_during(name), id="deliver_during"),
    pytest.param(lambda core, name: core.assert_not_called(name), id="assert_not_called"),
    pytest.param(lambda core, name: core.core_name(name), id="core_name"),
]


@pytest.mark.parametrize("use", TYPOS)
@pytest.mark.parametrize("typo, closest", [
    ("py_vyi_get_csh", "'py_vyi_get_cash'"),
    ("vyi_get_cash", "'vyi_get_cash_pb'"),
])
def test_an_unknown_name_raises_naming_the_closest_known_ones(core, use, typo, closest):
    with pytest.raises(ValueError, match="unknown core function or wrapper name %r; closest: .*%s" % (typo, closest)):
        use(core, typo)


def test_a_name_close_to_nothing_raises_without_suggestions(core):
    with pytest.raises(ValueError, match=r"^unknown core function or wrapper name 'zzz'$"):
        core.calls("zzz")


# Sequences of answers


def test_each_call_takes_the_next_response_then_answers_as_if_unscripted(core):
    core.script_status("py_vyi_get_cash", 9)  # replaced by the sequence
    core.script_responses("py_vyi_get_cash", [(0, b"first"), (5, None), (0, None), (4, b"ignored")])
    assert [c_sdk.py_vyi_get_cash(b"q") for _ in range(6)] == [
        (0, b"first"), (5, None), (0, b""), (4, None), (0, b""), (0, b"")]


def test_each_call_takes_the_next_status(core):
    core.script_statuses("py_vyi_cancel_order", [3, 0, 7])
    assert [c_sdk.py_vyi_cancel_order(b"o") for _ in range(4)] == [3, 0, 7, 0]


def test_a_standing_script_replaces_a_sequence(core):
    core.script_statuses("py_vyi_cancel_order", [3, 4])
    core.script_status("py_vyi_cancel_order", 8)
    assert [c_sdk.py_vyi_cancel_order(b"o") for _ in range(3)] == [8, 8, 8]


@pytest.mark.parametrize("script, answers, error", [
    (csdk_standin.script_responses, [(0, "text")], TypeError),
    (csdk_standin.script_responses, [0], TypeError),
    (csdk_standin.script_responses, [(0.5, b"")], TypeError),
    (csdk_standin.script_statuses, ["0"], TypeError),
])
def test_a_sequence_with_a_bad_answer_is_refused_whole(core, script, answers, error):
    with pytest.raises(error):
        script("py_vyi_get_cash", answers)
    assert c_sdk.py_vyi_get_cash(b"q") == (0, b"")


def test_sequences_only_where_the_function_can_answer_so(core):
    with pytest.raises(ValueError, match="nothing of this kind can be scripted"):
        core.script_responses("py_vyi_cancel_order", [(0, b"")])
    with pytest.raises(ValueError, match="nothing of this kind can be scripted"):
        core.script_statuses("py_vyi_set_mfp", [1])


# The strict report


def test_the_report_lists_unscripted_request_calls_and_unused_scripts(core):
    core.script_response("py_vyi_get_cash", b"c")
    core.script_status("py_vyi_place_order", 3)  # never called
    core.script_responses("py_vyi_get_orders", [(0, b"a"), (1, None), (0, b"bc")])
    core.script_text("vyi_get_orgcode", b"org")  # never called
    c_sdk.py_vyi_get_cash(b"q")
    c_sdk.py_vyi_get_orders(b"q")
    c_sdk.py_vyi_get_positions(b"q")
    c_sdk.py_vyi_get_positions(b"q")
    c_sdk.py_vyi_cancel_order(b"o")
    c_sdk.py_vyi_set_mfp(b"not a request function")
    unscripted, unused = core.script_report()
    assert unscripted == {"vyi_get_positions_pb": 2, "vyi_cancel_orders_pb": 1}
    assert sorted(unused) == [
        ("vyi_get_orders_pb", "answer 2 of 3 in sequence, status 1"),
        ("vyi_get_orders_pb", "answer 3 of 3 in sequence, status 0, response of 2 bytes"),
        ("vyi_get_orgcode", "text"),
        ("vyi_place_order_pb", "status 3"),
    ]
    core.reset()
    assert core.script_report() == ({}, [])


def test_strict_counting_notes_fast_mode_calls_too(core):
    """Fast mode answers without the bookkeeping; with strict counting the same answers are counted:
    the unscripted calls listed, the scripts used not reported unused."""
    core.script_response("py_vyi_get_cash", b"cash")
    core.script_text("vyi_get_orgcode", b"org")
    core.set_fast(True)
    core.set_strict(True)
    assert c_sdk.py_vyi_get_cash(b"q") == (0, b"cash")
    assert c_sdk.py_vyi_get_orgcode() == b"org"
    assert c_sdk.py_vyi_get_positions(b"q") == (0, b"")
    assert core.journal() == []  # still fast mode: no journal
    assert core.script_report() == ({"vyi_get_positions_pb": 1}, [])
    core.set_strict(False)
    c_sdk.py_vyi_get_positions(b"q")
    assert core.script_report() == ({"vyi_get_positions_pb": 1}, [])  # fast mode alone notes nothing
    core.reset()
    core.set_strict(True)
    c_sdk.py_vyi_get_positions(b"q")
    assert core.journal() == [("vyi_get_positions_pb", (b"q", 1))]  # reset turned fast mode off


def test_the_event_report_lists_market_data_nobody_subscribed_to_and_undelivered_events(core):
    core.script_market_data("SHSE.600000", [("tick", b"1")])
    core.script_market_data("SHSE.60000", [("tick", b"2"), ("bar", b"3")])  # the typo
    core.script_market_data("SZSE.000001", [("tick", b"4")])
    core.script_status("py_vyi_subscribe", 5)
    c_sdk.py_vyi_subscribe("SZSE.000001", "tick", False)  # failed: no subscription
    core.script_status("py_vyi_subscribe", 0)
    c_sdk.py_vyi_subscribe("SHSE.600000", "tick", False)
    for index in range(11):
        core.push_event(b"pushed", b"%d" % index)
    core.push_event(None, None)
    report = core.event_report()
    assert report.unsubscribed == {b"SHSE.60000": 2, b"SZSE.000001": 1}
    assert report.undelivered == 13
    assert report.first == [(b"tick", b"1")] + [(b"pushed", b"%d" % index) for index in range(9)]
    core.set_event_budget(-1)
    c_sdk.py_vyi_run()
    assert core.event_report() == ({b"SHSE.60000": 2, b"SZSE.000001": 1}, 0, [])
    core.reset()
    assert core.event_report() == ({}, 0, [])


def test_the_event_budget_says_what_is_left(core):
    assert core.event_budget() == 1000000
    core.set_event_budget(2)
    c_sdk.py_vyi_set_timer(1000)
    assert c_sdk.py_vyi_run() == 2
    assert core.event_budget() == 0
    core.set_event_budget(-5)
    assert core.event_budget() == -1


# Call assertions


def test_call_assertions_take_a_request_as_its_bytes_alone(core):
    c_sdk.py_vyi_get_cash(b"first")
    c_sdk.py_vyi_get_cash("second")
    c_sdk.py_vyi_subscribe("SHSE.600000", "tick", True)
    core.assert_called_with("py_vyi_get_cash", b"second")
    core.assert_called_once_with("py_vyi_subscribe", "SHSE.600000", b"tick", True)
    core.assert_not_called("py_vyi_place_order")


@pytest.mark.parametrize("assertion, args, message", [
    (csdk_standin.assert_called_once_with, (b"first",),
     "expected one call vyi_get_cash_pb(b'first', 5); its calls:\n  vyi_get_cash_pb(b'first', 5)\n"
     "  vyi_get_cash_pb(b'second', 6)"),
    (csdk_standin.assert_called_with, (b"first",),
     "expected the last call vyi_get_cash_pb(b'first', 5); its calls:\n  vyi_get_cash_pb(b'first', 5)\n"
     "  vyi_get_cash_pb(b'second', 6)"),
    (csdk_standin.assert_not_called, (),
     "expected no call of vyi_get_cash_pb; its calls:\n  vyi_get_cash_pb(b'first', 5)\n"
     "  vyi_get_cash_pb(b'second', 6)"),
])
def test_a_failed_call_assertion_shows_the_functions_journal(core, assertion, args, message):
    c_sdk.py_vyi_get_cash(b"first")
    c_sdk.py_vyi_get_cash(b"second")
    with pytest.raises(AssertionError) as failure:
        assertion("py_vyi_get_cash", *args)
    assert str(failure.value) == message


@pytest.mark.parametrize("made, message", [
    ([], "expected one call vyi_get_cash_pb(b'q', 1); vyi_get_cash_pb was not called, nor any other core function"),
    ([lambda: c_sdk.py_vyi_get_positions(b"p"), lambda: c_sdk.py_vyi_get_cash_pb_v2(b"q")],
     "expected one call vyi_get_cash_pb(b'q', 1); vyi_get_cash_pb was not called; the calls made:\n"
     "  vyi_get_positions_pb(b'p', 1)\n  vyi_get_cash_pb_v2(b'q', 1)"),
    ([lambda: c_sdk.py_vyi_get_positions(b"p")] * 25,
     "expected one call vyi_get_cash_pb(b'q', 1); vyi_get_cash_pb was not called; the calls made:\n"
     "  ... 5 earlier\n" + "\n".join(["  vyi_get_positions_pb(b'p', 1)"] * 20)),
], ids=["nothing-called", "others-called", "the-last-twenty"])
def test_an_assertion_on_a_function_never_called_lists_the_calls_made_instead(core, made, message):
    for call in made:
        call()
    with pytest.raises(AssertionError) as failure:
        core.assert_called_once_with("py_vyi_get_cash", b"q")
    assert str(failure.value) == message


def sample(index, kind):
    """A value of each kind of parameter, different for each position."""
    return {"text": b"text%d" % index, "request": b"request%d" % index, "int": index + 1, "real": index + 0.5,
            "truth": index % 2 == 0, "callback": lambda kind, payload: None}[kind]


@pytest.mark.parametrize("wrapper", sorted(csdk_standin.BINDINGS))
def test_call_assertions_take_every_wrappers_own_parameters(core, callable_slot, wrapper):
    """Each wrapper called with a distinct value for each parameter: the assertion given the same
    arguments (by keyword where the wrapper takes keywords) matches what the core function received."""
    parameters, positional, made = csdk_standin.BINDINGS[wrapper]
    kinds = {parameter: kind for parameter, kind in made if parameter is not None}
    values = {name: sample(index, kinds[name]) for index, name in enumerate(parameters)}
    if positional:
        getattr(c_sdk, wrapper)(*values.values())
        core.assert_called_once_with(wrapper, *values.values())
    else:
        getattr(c_sdk, wrapper)(**values)
        core.assert_called_once_with(wrapper, **dict(reversed(list(values.items()))))
        core.assert_called_with(wrapper, *values.values())


@pytest.mark.parametrize("call, assertion", [
    (lambda: c_sdk.py_vyi_current(b"SHSE.600000", b"price", False),
     lambda core: core.assert_called_with("py_vyi_current", "SHSE.600000", "price", False)),
    (lambda: c_sdk.py_vyi_current(b"SHSE.600000", b"price", 1),
     lambda core: core.assert_called_with("py_vyi_current", include_call_auction=True, fields=b"price",
                                          symbols="SHSE.600000")),
    (lambda: c_sdk.py_vyi_current(b"SHSE.600000", b"price", False),
     lambda core: core.assert_called_with("vyi_current_pb", b"SHSE.600000", False, b"price")),
    (lambda: c_sdk.py_vyi_set_version("1.0", "python"),
     lambda core: core.assert_called_once_with("py_vyi_set_version", "1.0", "python")),
    (lambda: c_sdk.py_vyi_set_version("1.0", "python"),
     lambda core: core.assert_called_once_with("vyi_set_version", "1.0", "python", None, None)),
    (lambda: c_sdk.py_vyi_algo_order_batch(b"orders", "twap", "p=1"),
     lambda core: core.assert_called_once_with("py_vyi_algo_order_batch", b"orders", algo_params="p=1",
                                               algo_name="twap")),
], ids=["wrapper-order", "wrapper-keywords", "core-order", "nulls-implied", "core-nulls", "request-and-keywords"])
def test_call_assertions_take_the_wrappers_parameters_or_the_core_functions(core, call, assertion):
    call()
    assertion(core)


@pytest.mark.parametrize("fn, args, kwargs, message", [
    ("py_vyi_set_version", (b"1.0", b"python", None, None), {},
     "py_vyi_set_version(sdk_version, sdk_lang): too many positional arguments (the core function's own order: "
     "give its name, 'vyi_set_version')"),
    ("py_vyi_get_cash", (), {"req": b"q"}, "py_vyi_get_cash(req, /): "),
    ("py_vyi_current", (b"S",), {"field": b"f"}, "py_vyi_current(symbols, fields, include_call_auction): "),
    ("vyi_current_pb", (b"S",), {"fields": b"f"},
     "keyword arguments name a wrapper's parameters: give the wrapper's name, not 'vyi_current_pb'"),
], ids=["core-order-under-a-wrapper-name", "keyword-to-positional-only", "unknown-keyword", "keyword-to-core"])
def test_arguments_the_wrapper_would_refuse_raise_type_error_naming_its_signature(core, fn, args, kwargs, message):
    with pytest.raises(TypeError) as failure:
        core.assert_called_with(fn, *args, **kwargs)
    assert str(failure.value).startswith(message)


# Texts as str


def test_event_types_payloads_symbols_and_texts_take_str_as_utf8(core, callable_slot):
    events = []
    c_sdk.py_vyi_set_data_callback(lambda kind, payload: events.append((kind, payload)))
    core.push_event("tick", "é")
    core.script_market_data("SHSE.600000", [("bar", "1")])
    core.script_text("py_vyi_get_ext_errormsg", "ünïcode")
    c_sdk.py_vyi_subscribe(b"SHSE.600000", b"tick", False)
    assert c_sdk.py_vyi_run() == 1
    assert events == [("tick", "é".encode()), ("bar", b"1")]
    assert c_sdk.py_vyi_get_ext_errormsg() == "ünïcode".encode()


@pytest.mark.parametrize("call, parameter", [
    (lambda core: core.push_event(1, b""), "msg_type"),
    (lambda core: core.push_event(b"t", 1.5), "payload"),
    (lambda core: core.script_market_data(None, []), "symbol"),
    (lambda core: core.script_market_data(b"S", [(b"t", None)]), "payload"),
    (lambda core: core.script_text("py_vyi_get_ext_errormsg", 3), "text"),
    (lambda core: core.script_response("py_vyi_get_cash", "text"), "data"),
    (lambda core: core.raise_from_thread(object()), "msg_type"),
    (lambda core: core.script_status("py_vyi_get_cash", "0"), "status"),
])
def test_anything_else_raises_type_error_naming_the_parameter(core, call, parameter):
    with pytest.raises(TypeError, match="^%s must be " % parameter):
        call(core)



# The copy the module loaded


def test_load_binds_to_the_copy_the_module_loaded_through_ld_library_path(tmp_path):
    """A second copy of the stand-in in a folder of LD_LIBRARY_PATH is the one the module loads (the
    loader searches it before the module's run path): scripts must reach that copy."""
    shutil.copy(csdk_standin.default_path(), tmp_path / csdk_standin.LIBRARY_NAME)
    process = run_python("""
        import c_sdk, csdk_standin as core
        core.script_response("py_vyi_get_cash", b"scripted")
        print(c_sdk.py_vyi_get_cash(b"q"))
        print(core.loaded_path())
    """, env={"LD_LIBRARY_PATH": str(tmp_path)})
    assert process.stdout.splitlines() == ["(0, b'scripted')", str(tmp_path / csdk_standin.LIBRARY_NAME)]


def test_load_before_the_import_makes_the_module_use_the_same_copy(tmp_path):
    shutil.copy(csdk_standin.default_path(), tmp_path / csdk_standin.LIBRARY_NAME)
    process = run_python("""
        import csdk_standin as core
        core.script_response("py_vyi_get_cash", b"scripted")
        import c_sdk
        print(c_sdk.py_vyi_get_cash(b"q"))
    """, env={"LD_LIBRARY_PATH": str(tmp_path)})
    assert process.stdout == "(0, b'scripted')\n"


def test_a_module_loaded_with_another_core_library_is_a_runtime_error(tmp_path):
    """A library with every core function but no control interface, as the real one is."""
    if not shutil.which("cc"):
        pytest.skip("no C compiler (cc) to build a core library without the control interface")
    source = tmp_path / "other.c"
    source.write_text("".join("int %s(void) { return 0; }\n" % name for name in csdk_standin.function_names()))
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(tmp_path / csdk_standin.LIBRARY_NAME), str(source)],
                   check=True)
    process = run_python("""
        import c_sdk, csdk_standin as core
        try:
            core.load()
        except RuntimeError as error:
            print(error)
    """, env={"LD_LIBRARY_PATH": str(tmp_path)})
    assert process.stdout.startswith("%s is not the stand-in core library: it lacks the control functions "
                                     % (tmp_path / csdk_standin.LIBRARY_NAME))


# What the stand-in says it is


def test_the_version_text_says_standin(core):
    assert b"standin" in c_sdk.vyi_get_c_version()


WARNING = ("dadaz3-o: this is the offline stand-in core library; nothing reaches a market "
           "(put the real libdadaz3-o.so in its place)\n")


@pytest.mark.parametrize("code, stderr", [
    ("import c_sdk; c_sdk.vyi_init(); c_sdk.vyi_init()", WARNING),
    ("import c_sdk, csdk_standin as core; core.reset(); c_sdk.vyi_init()", ""),
    ("import c_sdk, csdk_standin as core; c_sdk.vyi_init(); core.reset(); c_sdk.vyi_init()", WARNING),
], ids=["once-without-the-control-interface", "quiet-with-it", "once-before-it"])
def test_init_warns_once_unless_the_control_interface_is_used(code, stderr):
    assert run_python(code).stderr == stderr
