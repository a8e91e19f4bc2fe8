"""The stand-in core library, driven through ctypes and its control module csdk_standin."""

import ctypes
import ctypes.util
import os
import pathlib
import re
import struct
import textwrap
import threading

import pytest

import csdk_standin as core
from conftest import emulated, run_python

HEADER = pathlib.Path(__file__).resolve().parent.parent / "include" / "vycsdk.h"
START_MS = 1767576600000  # 2026-01-05 09:30:00 at UTC+8
DAY_MS = 86_400_000
UNSET = 0xDEAD  # an out-pointer value the library never writes
UNSET_LENGTH = -12345

EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int)
NO_CALLBACK = EVENT_CALLBACK()  # a NULL function pointer
PARAMETER_TYPES = {
    "void*": ctypes.c_char_p,  # requests are passed as bytes, or None for NULL
    "int": ctypes.c_int,
    "double": ctypes.c_double,
    "bool": ctypes.c_bool,
    "const char*": ctypes.c_char_p,
    "EventCallback": EVENT_CALLBACK,
    "void**": ctypes.POINTER(ctypes.c_void_p),
    "char**": ctypes.POINTER(ctypes.c_void_p),
    "int*": ctypes.POINTER(ctypes.c_int),
}
RESULT_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "long long": ctypes.c_longlong,
    "double": ctypes.c_double,
    "const char*": ctypes.c_void_p,  # kept as an address, so that NULL stays visible
}
OUT_PARAMETERS = {
    "void**": lambda: ctypes.c_void_p(UNSET),
    "char**": lambda: ctypes.c_void_p(UNSET),
    "int*": lambda: ctypes.c_int(UNSET_LENGTH),
}


def c_type(declaration):
    return re.sub(r"\s*\*", "*", re.sub(r"\s+", " ", declaration.strip()))


def read_prototypes():
    """{name: (result type, [parameter types])} for every function of the header."""
    prototypes = {}
    for result, name, parameters in re.findall(
            r"VYI_API\s+([\w\s*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*(?:VYI_NOEXCEPT\s*)?;", HEADER.read_text()):
        named = [p for p in parameters.split(",") if p.strip() != "void"]
        prototypes[name] = (c_type(result), [c_type(p.rsplit(None, 1)[0]) for p in named])
    return prototypes


PROTOTYPES = read_prototypes()


@pytest.fixture(scope="module")
def lib():
    path = os.environ.get("CSDK_CORE_LIBRARY") or core.default_path()
    core.load(path)
    # A handle of our own on the same loaded library, so that these prototypes do not change
    # the functions other tests reach through core.library().
    lib = ctypes.CDLL(path)
    for name, (result, parameters) in PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = RESULT_TYPES[result]
        function.argtypes = [PARAMETER_TYPES[p] for p in parameters]
    return lib


class Recorder:
    """The event callback: records (type, payload, length, thread) and runs an optional hook."""

    def __init__(self):
        self.events = []
        self.threads = []
        self.hook = None
        self.callback = EVENT_CALLBACK(self.on_event)

    def on_event(self, msg_type, data, length):
        payload = None if data is None else ctypes.string_at(data, max(length, 0))
        self.events.append((msg_type, payload, length))
        self.threads.append(threading.get_ident())
        if self.hook is not None:
            self.hook(self)

    def types(self):
        return [event[0] for event in self.events]


@pytest.fixture
def events(lib):
    core.reset()
    recorder = Recorder()
    lib.vyi_set_event_callback_pb(recorder.callback)
    core.clear_journal()
    yield recorder
    core.reset()
    lib.vyi_set_event_callback_pb(NO_CALLBACK)
    core.clear_journal()


def call(lib, name, *args):
    """Calls a core function, adding its out-parameters; returns (result, out-values)."""
    outs = [OUT_PARAMETERS[t]() for t in PROTOTYPES[name][1][len(args):]]
    result = getattr(lib, name)(*args, *[ctypes.byref(out) for out in outs])
    return result, [out.value for out in outs]


def text_at(address):
    return None if address is None else ctypes.string_at(address)


def response(lib, name, *args):
    """(status, response bytes or the raw pointer and length when they are not readable)."""
    status, (address, length) = call(lib, name, *args)
    if address in (None, UNSET) or length < 0:
        return status, address, length
    return status, ctypes.string_at(address, length), length


# The library and its control module


def test_every_function_of_the_header_is_implemented_and_known(lib):
    assert len(PROTOTYPES) == 186
    assert sorted(core.function_names()) == sorted(PROTOTYPES)
    assert all(hasattr(lib, name) for name in PROTOTYPES)


def test_a_library_without_the_control_functions_is_refused(lib):
    with pytest.raises(RuntimeError, match="not the stand-in core library"):
        core.load(ctypes.util.find_library("m"))
    assert core.library()._name == lib._name


# The journal


@pytest.mark.parametrize("name, args, journaled", [
    ("vyi_get_instruments", (b"abc", 3), (b"abc", 3)),
    ("vyi_get_instruments", (b"a\x00\xffb", 4), (b"a\x00\xffb", 4)),
    ("vyi_get_instruments", (b"abcdef", 2), (b"ab", 2)),
    ("vyi_get_instruments", (b"abc", 0), (b"", 0)),
    ("vyi_get_instruments", (b"abc", -1), (b"", -1)),
    ("vyi_get_instruments", (None, 5), (None, 5)),
    ("vyi_cancel_orders_pb", (b"\x00\x01", 2), (b"\x00\x01", 2)),
    ("vyi_set_bus_secure", (1, b"ca", b"", b"key", True), (1, b"ca", b"", b"key", True)),
    ("vyi_set_version", (b"1.0", b"python", None, None), (b"1.0", b"python", None, None)),
    ("vyi_set_mfp", (b"\xff\xfe\x80",), (b"\xff\xfe\x80",)),
    ("vyi_set_mfp", (b"ab\x00cd",), (b"ab",)),
    ("vyi_smart_reorder", (b"SHSE.600000", 10.5, 100, 1, 2, 3, 4, 5, 6, 7, b"acc"),
     (b"SHSE.600000", 10.5, 100, 1, 2, 3, 4, 5, 6, 7, b"acc")),
    ("vyi_algo_order_batch_pb", (b"r\x00q", 3, b"twap", b"{}"), (b"r\x00q", 3, b"twap", b"{}")),
    ("vyi_current_pb", (b"A,B", True, None), (b"A,B", True, None)),
    ("vyi_get_child_orders_pb", (b"acc", b"algo"), (b"acc", b"algo")),
    ("vyi_get_serv_addr", (b"md",), (b"md",)),
    ("vyi_get_account_info_pb", (), ()),
    ("vyi_strerror", (-2147483648,), (-2147483648,)),
    ("vyi_user_timer", (1000, -1), (1000, -1)),
    ("vyi_set_event_callback_pb", (NO_CALLBACK,), (False,)),
])
def test_each_call_is_journaled_with_its_decoded_arguments(lib, events, name, args, journaled):
    call(lib, name, *args)
    assert core.journal() == [core.Call(name, journaled)]


def test_a_registered_callback_is_journaled_as_true(lib, events):
    lib.vyi_set_event_callback_pb(events.callback)
    assert core.calls("vyi_set_event_callback_pb") == [(True,)]


def test_doubles_are_journaled_bit_exact(lib, events):
    values = [-0.0, float("inf"), float("-inf"), float("nan"), 5e-324, 1.7976931348623157e308, 0.1]
    call(lib, "vyi_set_backtest_config", b"2026-01-01", b"2026-02-01", *values, 1, 2, 3)
    (args,) = core.calls("vyi_set_backtest_config")
    assert [struct.pack(">d", value) for value in args[2:9]] == [struct.pack(">d", v) for v in values]
    assert args[:2] + args[9:] == (b"2026-01-01", b"2026-02-01", 1, 2, 3)


def test_the_journal_keeps_the_order_and_is_cleared(lib, events):
    lib.vyi_init()
    call(lib, "vyi_get_cash_pb", b"x", 1)
    lib.vyi_set_timer(5)
    assert [entry.fn for entry in core.journal()] == ["vyi_init", "vyi_get_cash_pb", "vyi_set_timer"]
    assert core.calls("vyi_set_timer") == [(5,)]
    core.clear_journal()
    assert core.journal() == []


def test_the_journal_holds_large_requests_exactly(lib, events):
    request = bytes(range(256)) * 4096
    for _ in range(3):
        call(lib, "vyi_place_order_pb", request, len(request))
    assert core.calls("vyi_place_order_pb") == [(request, len(request))] * 3


# Scripted statuses, responses and texts


@pytest.mark.parametrize("name, args", [
    ("vyi_get_cash_pb", (b"q", 1)),
    ("vyi_cancel_orders_pb", (b"q", 1)),
    ("vyi_set_token", (b"token",)),
    ("vyi_init", ()),
    ("vyi_use_dsproxy", ()),
    ("vyi_send_msg_to_bus", (b"topic", b"msg")),
    ("vyi_smart_reorder_cancel", (3,)),
    ("vyi_get_stop_error_code", ()),
    ("vyi_user_timer", (100, 0)),
    ("vyi_schedule", (b"1d", b"09:31:00")),
    ("vyi_stop", ()),
    ("vyi_poll", ()),
])
def test_a_scripted_status_is_returned_until_the_scripts_are_cleared(lib, events, name, args):
    core.script_status(name, -7)
    assert call(lib, name, *args)[0] == -7
    assert call(lib, "vyi_get_orders_pb", b"", 0)[0] == 0
    core.clear_scripts()
    assert call(lib, name, *args)[0] != -7


@pytest.mark.parametrize("status, script, expected", [
    (0, None, (0, b"", 0)),
    (5, None, (5, UNSET, UNSET_LENGTH)),
    (0, (b"a\x00\xff", None), (0, b"a\x00\xff", 3)),
    (5, (b"a\x00\xff", None), (5, b"a\x00\xff", 3)),
    (0, (b"abcdef", 2), (0, b"ab", 2)),
    (0, (b"abc", -2), (0, "non-null", -2)),
    (0, (None, 9), (0, None, 9)),
    (0, (None, None), (0, None, 0)),
], ids=["default", "default-failure", "bytes", "bytes-failure", "shorter", "negative-length",
        "null-fault", "null-empty"])
@pytest.mark.parametrize("name, args", [
    ("vyi_get_positions_pb", (b"q", 1)),
    ("vyi_current_pb", (b"A", False, b"f")),
    ("vyi_get_account_info_pb", ()),
])
def test_the_response_is_set_when_scripted_and_by_default_on_success_only(
        lib, events, name, args, status, script, expected):
    core.script_status(name, status)
    if script is not None:
        core.script_response(name, *script)
    got = response(lib, name, *args)
    if expected[1] == "non-null":
        assert got[0] == 0 and got[1] not in (None, UNSET) and got[2] == -2
    else:
        assert got == expected


def test_a_scripted_response_stays_until_the_next_script(lib, events):
    core.script_response("vyi_get_cash_pb", b"first")
    _, (address, _) = call(lib, "vyi_get_cash_pb", b"", 0)
    call(lib, "vyi_get_orders_pb", b"", 0)
    assert ctypes.string_at(address, 5) == b"first"
    core.script_response("vyi_get_cash_pb", b"second")
    assert response(lib, "vyi_get_cash_pb", b"", 0) == (0, b"second", 6)


@pytest.mark.parametrize("script, message", [
    (lambda: core.script_status("vyi_no_such_function", 1), "unknown core function"),
    (lambda: core.script_status("vyi_set_timer", 1), "nothing of this kind"),
    (lambda: core.script_response("vyi_cancel_orders_pb", b"x"), "nothing of this kind"),
    (lambda: core.script_text("vyi_get_cash_pb", b"x"), "nothing of this kind"),
    (lambda: core.script_response("vyi_get_cash_pb", b"ab", 3), "longer than the bytes"),
    (lambda: core.push_event(b"t", b"ab", 3), "longer than the bytes"),
    (lambda: core.deliver_during("vyi_nothing"), "unknown core function"),
])
def test_scripts_the_library_cannot_honour_are_refused(lib, events, script, message):
    with pytest.raises(ValueError, match=message):
        script()


@pytest.mark.parametrize("name, args, default", [
    ("vyi_strerror", (5,), b"error 5"),
    ("vyi_strerror", (-1,), b"error -1"),
    ("vyi_get_ext_errormsg", (), b""),
    ("vyi_get_c_version", (), b"1.0.0-standin"),
    ("vyi_get_encrypted_token", (), b""),
    ("vyi_get_orgcode", (), b""),
])
@pytest.mark.parametrize("scripted", [None, b"\xff\xfe not UTF-8", b"", b"x"])
def test_text_functions_return_their_default_or_scripted_text(lib, events, name, args, default,
                                                              scripted):
    if scripted is None:
        assert text_at(getattr(lib, name)(*args)) == default
    else:
        core.script_text(name, scripted)
        assert text_at(getattr(lib, name)(*args)) == scripted


def test_a_text_function_can_be_scripted_to_return_null(lib, events):
    core.script_text("vyi_get_c_version", None)
    assert lib.vyi_get_c_version() is None


@pytest.mark.parametrize("status, text, expected", [
    (0, "unscripted", (0, b"127.0.0.1:7001")),
    (3, "unscripted", (3, UNSET)),
    (0, b"\xffhost:1", (0, b"\xffhost:1")),
    (3, b"host:1", (3, b"host:1")),
    (0, None, (0, None)),
])
def test_the_server_address_follows_the_response_rule(lib, events, status, text, expected):
    core.script_status("vyi_get_serv_addr", status)
    if text != "unscripted":
        core.script_text("vyi_get_serv_addr", text)
    result, (address,) = call(lib, "vyi_get_serv_addr", b"md")
    assert (result, address if address in (None, UNSET) else text_at(address)) == expected


# The event loop


def test_run_delivers_the_queue_in_order_then_goes_idle(lib, events):
    core.push_event(b"first", b"a\x00b")
    core.push_event(b"second", b"")
    core.push_event(b"", b"\xff")
    assert core.pending_events() == 3
    assert lib.vyi_run() == 1
    assert events.events == [(b"first", b"a\x00b", 3), (b"second", b"", 0), (b"", b"\xff", 1)]
    assert lib.vyi_get_stop_error_code() == 1
    assert core.pending_events() == 0
    assert lib.vyi_now() == START_MS


@pytest.mark.parametrize("push, delivered", [
    ((None, b"x"), (None, b"x", 1)),
    ((b"t", None), (b"t", None, 0)),
    ((b"t", None, 7), (b"t", None, 7)),
    ((b"t", b"abc", -4), (b"t", b"", -4)),
    ((b"\xff\xfe", b"p"), (b"\xff\xfe", b"p", 1)),
], ids=["null-type", "null-payload", "null-payload-with-length", "negative-length", "bad-utf8"])
def test_faulty_events_reach_the_callback_as_pushed(lib, events, push, delivered):
    core.push_event(*push)
    assert lib.vyi_poll() == 1
    assert events.events == [delivered]


def test_the_stop_code_before_any_run_and_when_idle(lib, events):
    assert core.stop_error_code() == -1
    assert lib.vyi_run() == 1
    assert events.events == []
    assert core.stop_error_code() == 1


def test_the_periodic_timer_runs_on_the_virtual_clock(lib, events):
    lib.vyi_set_timer(1000)
    core.set_event_budget(3)
    assert lib.vyi_run() == 2
    times = [START_MS + 1000 * n for n in (1, 2, 3)]
    assert events.events == [(b"timer", str(t).encode(), 13) for t in times]
    assert lib.vyi_get_stop_error_code() == 2
    assert lib.vyi_now() == times[-1] == core.now_ms()
    assert lib.vyi_now_plus() == times[-1] / 1000


@pytest.mark.parametrize("interval, times", [(-5, []), (0, []), (1, [START_MS + 1, START_MS + 2])])
def test_a_timer_interval_of_zero_or_less_turns_the_timer_off(lib, events, interval, times):
    lib.vyi_set_timer(1000)
    lib.vyi_set_timer(interval)
    core.set_event_budget(2)
    assert lib.vyi_run() == (2 if times else 1)  # the budget ends a running timer, idleness the others
    assert events.events == [(b"timer", str(t).encode(), 13) for t in times]


def test_queued_events_come_before_due_timers(lib, events):
    lib.vyi_set_timer(10)
    core.push_event(b"queued", b"")
    core.set_event_budget(2)
    lib.vyi_run()
    assert events.types() == [b"queued", b"timer"]


def test_timers_due_together_fire_in_a_fixed_order(lib, events):
    lib.vyi_schedule(b"1d", b"09:30:01")
    lib.vyi_user_timer(0, 1000)
    lib.vyi_user_timer(0, 1000)
    lib.vyi_set_timer(1000)
    core.set_event_budget(4)
    lib.vyi_run()
    assert [event[:2] for event in events.events] == [
        (b"timer", str(START_MS + 1000).encode()), (b"user_timer", b"1"), (b"user_timer", b"2"),
        (b"schedule", b"1d,09:30:01")]


def test_user_timers_fire_by_due_time_and_stop(lib, events):
    periodic = lib.vyi_user_timer(100, 50)
    once = lib.vyi_user_timer(0, 120)
    assert (periodic, once) == (1, 2)

    def stop_periodic_on_third_event(recorder):
        if len(recorder.events) == 3:
            lib.vyi_user_timer_stop(periodic)

    events.hook = stop_periodic_on_third_event
    assert lib.vyi_run() == 1
    assert events.events == [(b"user_timer", b"1", 1), (b"user_timer", b"2", 1),
                             (b"user_timer", b"1", 1)]
    assert core.now_ms() == START_MS + 150


def test_user_timer_ids_restart_after_reset(lib, events):
    assert [lib.vyi_user_timer(10, 0) for _ in range(3)] == [1, 2, 3]
    core.reset()
    assert lib.vyi_user_timer(10, 0) == 1


@pytest.mark.parametrize("date_rule, time_rule, first_ms, every_ms", [
    (b"1d", b"09:31:00", START_MS + 60_000, DAY_MS),
    (b"1d", b"09:30:00", START_MS + DAY_MS, DAY_MS),
    (b"1d", b"00:00:01", START_MS - 34_200_000 + 1000 + DAY_MS, DAY_MS),
    (b"2d", b"15:00:00", START_MS + 19_800_000, 2 * DAY_MS),
    # the largest rule of each part
    (b"999d", b"23:59:59", START_MS + 52_199_000, 999 * DAY_MS),
    (b"1d", b"00:00:00", START_MS - 34_200_000 + DAY_MS, DAY_MS),
])
def test_a_schedule_fires_at_its_time_of_day(lib, events, date_rule, time_rule, first_ms, every_ms):
    assert lib.vyi_schedule(date_rule, time_rule) == 0
    core.set_event_budget(2)
    times = []
    events.hook = lambda recorder: times.append(lib.vyi_now())
    lib.vyi_run()
    payload = date_rule + b"," + time_rule
    assert events.events == [(b"schedule", payload, len(payload))] * 2
    assert times == [first_ms, first_ms + every_ms]


@pytest.mark.parametrize("date_rule, time_rule", [
    (b"", b"09:31:00"), (b"0d", b"09:31:00"), (b"xd", b"09:31:00"), (b"1w", b"09:31:00"),
    (b"1d", b"9:31"), (b"1d", b"24:00:00"), (b"1d", b"09:60:00"), (b"1d", b"09:31:61"),
    # one past the largest of each part
    (b"d", b"09:31:00"), (b"1000d", b"09:31:00"), (b"1d", b"09:31:60"),
    (b"1d", b""), (None, b"09:31:00"), (b"1d", None),
])
def test_a_schedule_rule_that_cannot_be_parsed_fails_and_never_fires(lib, events, date_rule,
                                                                    time_rule):
    assert lib.vyi_schedule(date_rule, time_rule) != 0
    assert lib.vyi_run() == 1
    assert events.events == []


def test_stop_from_a_callback_ends_the_run(lib, events):
    lib.vyi_set_timer(10)
    events.hook = lambda recorder: len(recorder.events) == 3 and lib.vyi_stop()
    assert lib.vyi_run() == 0
    assert len(events.events) == 3
    assert lib.vyi_get_stop_error_code() == 0
    assert not core.stop_requested()


def test_a_stop_before_the_run_is_kept_until_a_run_takes_it(lib, events):
    core.push_event(b"waiting", b"")
    assert lib.vyi_stop() == 0
    assert core.stop_requested()
    assert lib.vyi_run() == 0
    assert events.events == []
    assert not core.stop_requested()
    assert core.pending_events() == 1


def test_the_budget_ends_run_and_poll(lib, events):
    core.push_event(b"a", b"")
    core.set_event_budget(0)
    assert lib.vyi_run() == 2
    assert lib.vyi_poll() == 0
    core.set_event_budget(-1)
    assert lib.vyi_poll() == 1
    assert events.types() == [b"a"]


def test_poll_delivers_one_event_at_a_time(lib, events):
    core.push_event(b"a", b"")
    core.push_event(b"b", b"")
    lib.vyi_set_timer(250)
    assert [lib.vyi_poll(), lib.vyi_poll()] == [1, 1]
    assert core.now_ms() == START_MS
    assert lib.vyi_poll() == 1
    assert core.now_ms() == START_MS + 250
    assert events.types() == [b"a", b"b", b"timer"]
    lib.vyi_set_timer(0)
    assert lib.vyi_poll() == 0
    assert core.stop_error_code() == -1


def test_events_are_raised_on_the_calling_thread_only(lib, events):
    core.push_event(b"a", b"")
    lib.vyi_user_timer(5, 0)
    core.set_event_budget(4)
    lib.vyi_run()
    assert events.threads == [threading.get_ident()] * 4


def test_deliver_during_delivers_the_queue_inside_the_named_function(lib, events):
    core.push_event(b"a", b"")
    core.push_event(b"b", b"")
    lib.vyi_set_timer(10)
    core.deliver_during("vyi_get_cash_pb")
    call(lib, "vyi_get_orders_pb", b"", 0)
    assert events.events == []
    inside = []
    events.hook = lambda recorder: inside.append(core.journal()[-1].fn)
    call(lib, "vyi_get_cash_pb", b"", 0)
    assert events.types() == [b"a", b"b"]
    assert inside == ["vyi_get_cash_pb"] * 2
    core.deliver_during(None)
    core.push_event(b"c", b"")
    call(lib, "vyi_get_cash_pb", b"", 0)
    assert core.pending_events() == 1


def test_the_callback_may_reenter_the_library(lib, events):
    for name in (b"a", b"b", b"c"):
        core.push_event(name, b"")

    def poll_and_query_on_a(recorder):
        if recorder.events[-1][0] == b"a":
            recorder.polled = lib.vyi_poll()
            recorder.queried = response(lib, "vyi_get_cash_pb", b"q", 1)

    events.hook = poll_and_query_on_a
    core.script_response("vyi_get_cash_pb", b"cash")
    assert lib.vyi_run() == 1
    assert events.types() == [b"a", b"b", b"c"]
    assert (events.polled, events.queried) == (1, (0, b"cash", 4))
    assert [entry.fn for entry in core.journal()] == ["vyi_run", "vyi_poll", "vyi_get_cash_pb"]


def test_a_scripted_status_replaces_the_result_of_the_loop(lib, events):
    core.push_event(b"a", b"")
    core.script_status("vyi_run", -4)
    assert lib.vyi_run() == -4
    assert events.types() == [b"a"]
    assert lib.vyi_get_stop_error_code() == 1


def test_subscriptions_queue_the_scripted_market_data(lib, events):
    core.script_market_data(b"SHSE.600000", [(b"tick", b"t\x001"), (b"bar", b"b1")])
    core.script_market_data(b"SZSE.000001", [(b"tick", b"t2")])
    assert lib.vyi_subscribe(b"SZSE.000001, SHSE.600000,OTHER", b"tick", False) == 0
    assert core.pending_events() == 3
    assert lib.vyi_unsubscribe(b"SHSE.600000", b"tick") == 0
    lib.vyi_run()
    assert events.events == [(b"tick", b"t2", 2), (b"tick", b"t\x001", 3), (b"bar", b"b1", 2)]
    assert lib.vyi_subscribe(b"SHSE.600000", b"60s", True) == 0
    assert core.pending_events() == 2


def test_a_failed_subscription_queues_nothing(lib, events):
    core.script_market_data(b"SHSE.600000", [(b"tick", b"t1")])
    core.script_status("vyi_subscribe", 12)
    assert lib.vyi_subscribe(b"SHSE.600000", b"tick", False) == 12
    assert core.pending_events() == 0


def test_init_mode_and_clock(lib, events):
    assert lib.vyi_init() == 0
    lib.vyi_set_mode(2)
    assert core.mode() == 2
    core.set_now_ms(2**40 + 123)
    assert lib.vyi_now() == 2**40 + 123
    assert lib.vyi_now_plus() == (2**40 + 123) / 1000


def test_reset_restores_everything_but_the_callback(lib, events):
    lib.vyi_set_mode(1)
    lib.vyi_set_timer(10)
    lib.vyi_schedule(b"1d", b"10:00:00")
    core.script_status("vyi_init", 9)
    core.script_text("vyi_get_orgcode", b"org")
    core.push_event(b"old", b"")
    core.set_now_ms(5)
    lib.vyi_stop()
    core.reset()
    assert (core.journal(), core.pending_events(), core.mode(), core.now_ms()) == ([], 0, 0, START_MS)
    assert (lib.vyi_init(), text_at(lib.vyi_get_orgcode()), core.stop_requested()) == (0, b"", False)
    core.push_event(b"new", b"")
    assert lib.vyi_run() == 1
    assert events.types() == [b"new"]


# Fast mode and the foreign thread


def test_fast_mode_skips_the_journal_and_the_status_scripts(lib, events):
    core.script_status("vyi_get_cash_pb", 4)
    core.script_response("vyi_get_cash_pb", b"cash")
    core.script_text("vyi_get_c_version", b"9")
    core.set_fast(True)
    assert response(lib, "vyi_get_cash_pb", b"q", 1) == (0, b"cash", 4)
    assert response(lib, "vyi_get_orders_pb", b"q", 1) == (0, b"", 0)
    assert call(lib, "vyi_cancel_orders_pb", b"q", 1)[0] == 0
    assert text_at(lib.vyi_get_c_version()) == b"9"
    assert text_at(lib.vyi_strerror(3)) == b"error 3"
    lib.vyi_set_timer(100)
    core.set_event_budget(1)
    assert lib.vyi_run() == 2
    assert events.types() == [b"timer"]
    assert core.journal() == []
    core.set_fast(False)
    assert call(lib, "vyi_get_cash_pb", b"q", 1)[0] == 4
    assert [entry.fn for entry in core.journal()] == ["vyi_get_cash_pb"]


def test_raise_from_thread_calls_back_from_another_thread(lib, events):
    core.raise_from_thread(b"foreign", b"p\x00q")
    core.join_threads()
    assert events.events == [(b"foreign", b"p\x00q", 3)]
    assert events.threads[0] != threading.get_ident()
    assert core.journal() == []


def test_an_event_queued_from_a_thread_is_raised_from_another_thread_when_its_turn_comes(lib, events):
    """The delivering call starts the thread and returns at once; the event counts against the budget."""
    core.push_event(b"local", b"1")
    core.push_event(b"foreign", b"p\x00q", from_thread=True)
    core.push_event(b"local", b"2")
    core.set_event_budget(2)
    assert (lib.vyi_poll(), lib.vyi_poll(), lib.vyi_poll()) == (1, 1, 0)
    core.join_threads()
    assert events.events == [(b"local", b"1", 1), (b"foreign", b"p\x00q", 3)]
    assert events.threads[0] == threading.get_ident() != events.threads[1]
    assert core.pending_events() == 1


# The stand-in's own faults: library threads at exit and joining themselves, buffers handed out
# while a nested call runs, C++ failures at the C boundary. What crashed runs in a subprocess.

EXIT_WITH_A_THREAD = {
    "raised-then-exit": """
        core.raise_from_thread(b"foreign", b"last")
    """,
    "callable-running-at-exit": """
        started = threading.Event()
        def on_event(kind, payload):
            started.set()
            sum(range(3_000_000))  # still running on the library's thread when the script ends
            print("finished", kind, payload.decode(), flush=True)
        c_sdk.py_vyi_set_data_callback(on_event)
        core.raise_from_thread(b"foreign", b"last")
        assert started.wait(60)
    """,
}


@pytest.mark.parametrize("body", EXIT_WITH_A_THREAD.values(), ids=EXIT_WITH_A_THREAD.keys())
def test_the_process_exits_cleanly_whatever_threads_the_library_started(body):
    """The script ends with a library thread not joined, or with one still inside the callable: the
    thread finishes its event and the process exits 0 (no abort, no hang, also while the interpreter
    finalises)."""
    process = run_python(textwrap.dedent("""
        import threading
        import c_sdk, csdk_standin as core
        c_sdk.py_vyi_set_data_callback(lambda kind, payload: print("finished", kind, payload.decode(), flush=True))
    """) + textwrap.dedent(body), check=False)
    assert (process.returncode, process.stdout, process.stderr) == (0, "finished foreign last\n", "")


@pytest.mark.parametrize("control", ["join_threads", "reset"])
def test_join_threads_and_reset_from_a_library_thread_skip_the_calling_thread(control):
    """A callable on a library thread joins the library's threads (another one included): it does not
    join itself, and the main thread's later join waits for it."""
    process = run_python("""
        import threading
        import c_sdk, csdk_standin as core
        done = threading.Event()
        def on_event(kind, payload):
            if payload == b"first":
                core.raise_from_thread(b"foreign", b"second")
                core.%s()
                print("after", flush=True)
                done.set()
            else:
                print("second", flush=True)
        c_sdk.py_vyi_set_data_callback(on_event)
        core.raise_from_thread(b"foreign", b"first")
        assert done.wait(60)  # the callable's own join comes first, while both threads are listed
        core.join_threads()
        print("joined", flush=True)
    """ % control, check=False)
    assert (process.returncode, process.stdout, process.stderr) == (0, "second\nafter\njoined\n", "")


def nested_strerror(module, nested):
    """deliver_during(vyi_strerror): each event's callable asks for another text, which delivers the rest
    of the queue one level deeper; every call must get its own text back."""
    texts = []

    def on_event(kind, payload):
        number = int(payload)
        texts.append((number, module.py_vyi_strerror(number)))

    module.py_vyi_set_data_callback(on_event)
    for number in nested:
        core.push_event(b"nested", b"%d" % number)
    core.deliver_during("vyi_strerror")
    texts.append((5, module.py_vyi_strerror(5)))
    return texts


def test_a_nested_call_leaves_the_text_of_the_call_in_flight_alone(callable_slot):
    import c_sdk
    texts = nested_strerror(c_sdk, [7, 8, 9])
    assert sorted(texts) == [(n, b"error %d" % n) for n in (5, 7, 8, 9)]


# (wrapper call, core function, script the test makes first, script the nested callable makes, result)
RESCRIPTED_DURING_THE_CALL = [
    pytest.param(lambda m: m.py_vyi_get_cash(b"q"), "vyi_get_cash_pb", core.script_response, (0, b"first"),
                 id="response"),
    pytest.param(lambda m: m.py_vyi_get_ext_errormsg(), "vyi_get_ext_errormsg", core.script_text, b"first", id="text"),
    pytest.param(lambda m: m.py_vyi_get_serv_addr(b"id"), "vyi_get_serv_addr", core.script_text, b"first",
                 id="text-out-parameter"),
]


@pytest.mark.parametrize("wrapper_call, fn, script, result", RESCRIPTED_DURING_THE_CALL)
def test_a_script_made_during_a_call_leaves_what_it_handed_out_alone(callable_slot, wrapper_call, fn, script,
                                                                     result):
    """The callable, delivered inside the call, scripts new bytes of the same length for the same function:
    the outer call still returns the old ones (not the new bytes written over them, nor freed memory)."""
    import c_sdk
    script(fn, b"first")
    c_sdk.py_vyi_set_data_callback(lambda kind, payload: script(fn, b"later"))
    core.push_event(b"rescript")
    core.deliver_during(fn)
    assert wrapper_call(c_sdk) == result
    core.deliver_during(None)
    assert b"later" in repr(wrapper_call(c_sdk)).encode()



@pytest.mark.parametrize("control, args", [
    ("standin_clear_market_data", (None,)),
    ("standin_add_market_data", (None, b"tick", b"p", 1)),
    ("standin_add_market_data", (b"SHSE.600000", None, b"p", 1)),
    ("standin_add_market_data", (b"SHSE.600000", b"tick", None, 1)),
])
def test_a_null_where_the_library_needs_a_text_is_refused(lib, control, args):
    assert getattr(core.library(), control)(*args) == -4


# Memory the stand-in cannot get: an address-space limit just above what the process uses, then a call
# whose journal line (or copy) needs more. The sanitizers' allocator aborts instead of failing, so those
# runs leave this out.
OUT_OF_MEMORY = textwrap.dedent("""
    import resource
    import c_sdk, csdk_standin as core
    big = b"x" * (150 << 20)
    with open("/proc/self/status") as status:
        used = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (used + (100 << 20), resource.RLIM_INFINITY))
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer's allocator aborts")
@pytest.mark.skipif(emulated(), reason="qemu-user does not apply an address-space limit to the program it runs")
@pytest.mark.parametrize("call, outcome", [
    ("print(c_sdk.py_vyi_get_cash(big))", "(-2, None)"),
    ("print(c_sdk.py_vyi_cancel_order(big))", "-2"),
    ("try:\n    core.push_event(b't', big)\nexcept RuntimeError as error:\n    print(error)",
     "'push_event': the stand-in core library failed (memory exhausted or no thread could start)"),
])
def test_a_failure_inside_the_stand_in_becomes_a_status_not_an_abort(call, outcome):
    """No C++ exception crosses the C boundary: a core function returns status -2, a control function
    raises, and the journal holds the next call whole."""
    process = run_python(OUT_OF_MEMORY + call + """
print(c_sdk.py_vyi_get_cash(b"after"), core.journal()[-1])
""", check=False)
    assert (process.returncode, process.stderr) == (0, "")
    assert process.stdout.splitlines() == [outcome, "(0, b'') Call(fn='vyi_get_cash_pb', args=(b'after', 5))"]
