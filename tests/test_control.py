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


def test_an_assertion_on_a_function_never_called_says_so(core):
    with pytest.raises(AssertionError, match=r"^expected one call vyi_get_cash_pb\(b'q', 1\); vyi_get_cash_pb was "
                                             r"not called$"):
        core.assert_called_once_with("py_vyi_get_cash", b"q")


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
