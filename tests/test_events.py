"""Event delivery: every event the core library raises reaches the callable held in `f` as (type, payload),
failures are reported twice and dropped without stopping the loop, and the callable may re-enter the module."""

import builtins
import contextlib
import gc
import os
import shutil
import subprocess
import sys
import threading
import time
import weakref

import pytest

import c_sdk
from conftest import run_python
from interpreter import exit_status_after_printed_interrupt, interpreter_message

MISSING = object()


class Recorder:
    """A callable that keeps every (type, payload) it is given, and runs an optional action after."""

    def __init__(self, action=None):
        self.events = []
        self.action = action

    def __call__(self, *args, **kwargs):
        assert not kwargs
        self.events.append(args)
        if self.action:
            self.action(*args)


@pytest.fixture
def received(core):
    """A registered recorder, with an empty journal; `f` is put back as it was afterwards."""
    saved = c_sdk.__dict__.get("f", MISSING)
    recorder = Recorder()
    c_sdk.py_vyi_set_data_callback(recorder)
    core.clear_journal()
    yield recorder
    if saved is MISSING:
        c_sdk.__dict__.pop("f", None)
    else:
        c_sdk.f = saved


class Reports:
    def __init__(self):
        self.printed = []     # exceptions given to sys.excepthook
        self.unraisable = []  # (exception, object) given to sys.unraisablehook


@contextlib.contextmanager
def reports():
    """Installs recording hooks for the body of a test only: pytest puts its own unraisable hook in place
    around each phase, so a fixture's hook would not be the one in force while the test runs."""
    seen = Reports()
    saved = sys.excepthook, sys.unraisablehook
    sys.excepthook = lambda kind, value, traceback: seen.printed.append(value)
    sys.unraisablehook = lambda report: seen.unraisable.append((report.exc_value, report.object))
    try:
        yield seen
    finally:
        sys.excepthook, sys.unraisablehook = saved


def assert_reported_once_each(seen, error, message=None):
    """The failure was printed through excepthook, then the same exception object reported as unraisable in
    callback_wrapper."""
    assert len(seen.printed) == 1 and type(seen.printed[0]) is error, seen.printed
    ((unraisable, where),) = seen.unraisable
    assert unraisable is seen.printed[0] and where == "c_sdk.callback_wrapper"
    if message is not None:
        assert str(seen.printed[0]) == message


def run_loop():
    return c_sdk.py_vyi_run()


def poll_loop():
    """Polls until nothing is left; returns the number of events delivered."""
    delivered = 0
    while c_sdk.vyi_poll() == 1:
        delivered += 1
    return delivered


DRIVERS = [pytest.param(run_loop, id="run"), pytest.param(poll_loop, id="poll")]


# (type, payload, length) pushed; (type, payload) the callable gets.
PAYLOADS = [
    pytest.param((b"tick", b"a\x00b\x00\x00", None), ("tick", b"a\x00b\x00\x00"), id="nul-bytes-whole"),
    pytest.param((b"tick", b"\x00", None), ("tick", b"\x00"), id="only-a-nul"),
    pytest.param((b"", b"", None), ("", b""), id="empty-type-and-payload"),
    pytest.param((b"bar", None, 0), ("bar", b""), id="null-payload-of-length-0"),
    pytest.param((b"bar", b"abcdef", 3), ("bar", b"abc"), id="length-decides"),
    pytest.param(("行情".encode(), b"\xff\xfe", None), ("行情", b"\xff\xfe"), id="utf8-type"),
    pytest.param((b"big", bytes(range(256)) * 256, None), ("big", bytes(range(256)) * 256), id="64-KiB"),
]


@pytest.mark.parametrize("drive", DRIVERS)
@pytest.mark.parametrize("pushed, expected", PAYLOADS)
def test_type_and_payload_arrive_as_str_and_whole_bytes(core, received, drive, pushed, expected):
    core.push_event(*pushed)
    core.push_event(b"next", b"1")
    drive()
    assert received.events == [expected, ("next", b"1")]
    assert all(type(t) is str and type(p) is bytes for t, p in received.events)


def test_each_event_type_arrives_as_its_own_text_in_a_run_of_types(core, received):
    """Types that share a prefix with the one before, or are a prefix of it, or differ in the last byte of a
    multi-byte character, each arrive as exactly their own text."""
    types = [b"tick", b"tick", b"tick2", b"tick", b"tic", b"", b"t", "行情".encode(), "行惰".encode(), "行".encode(),
             b"tick"]
    for event_type in types:
        core.push_event(event_type, b"p")
    poll_loop()
    assert [event_type for event_type, _ in received.events] == [event_type.decode() for event_type in types]


@pytest.mark.parametrize("flag, pushed, expected", [
    pytest.param(True, b"tick", b"tick", id="true"),
    pytest.param(True, b"", b"", id="empty"),
    pytest.param(True, b"\xff\xfe", b"\xff\xfe", id="not-utf8-is-fine-as-bytes"),
    pytest.param(1, b"tick", b"tick", id="truthy-int"),
    pytest.param("yes", b"tick", b"tick", id="truthy-text"),
    pytest.param(0, b"tick", "tick", id="zero-gives-str"),
    pytest.param(None, b"tick", "tick", id="none-gives-str"),
])
def test_IS_PY2_chooses_bytes_for_the_type_at_every_event(core, received, flag, pushed, expected):
    c_sdk.IS_PY2 = flag
    core.push_event(pushed, b"p")
    c_sdk.vyi_poll()
    c_sdk.IS_PY2 = False
    core.push_event(b"after", b"p")
    c_sdk.vyi_poll()
    assert received.events == [(expected, b"p"), ("after", b"p")]
    assert type(received.events[0][0]) is type(expected)


class CountedFlag:
    """A flag whose truth test is Python code: it must run at every event, never be remembered."""

    def __init__(self, truth):
        self.truth, self.tests = truth, 0

    def __bool__(self):
        self.tests += 1
        return self.truth


# What the callable does at its first event of a burst of three, and (type, payload) of the three as
# they arrive: the next event of the same burst already sees the change.
REBINDINGS_WITHIN_A_BURST = [
    pytest.param(lambda: setattr(c_sdk, "IS_PY2", True), [("t", b"1"), (b"t", b"2"), (b"t", b"3")], id="IS_PY2"),
    pytest.param(lambda: setattr(c_sdk, "IS_PY2", CountedFlag(True)), [("t", b"1"), (b"t", b"2"), (b"t", b"3")],
                 id="IS_PY2-object"),
    pytest.param(lambda: setattr(c_sdk, "IS_PY2", 0), [("t", b"1"), ("t", b"2"), ("t", b"3")], id="IS_PY2-same-truth"),
    pytest.param(lambda: c_sdk.__dict__.pop("f"), [("t", b"1")], id="f-deleted"),
]


@pytest.mark.parametrize("drive", DRIVERS)
@pytest.mark.parametrize("rebind, expected", REBINDINGS_WITHIN_A_BURST)
def test_a_rebinding_takes_effect_at_the_next_event_of_the_same_burst(core, received, drive, rebind, expected):
    received.action = lambda kind, payload: rebind() if payload == b"1" else None
    for payload in (b"1", b"2", b"3"):
        core.push_event(b"t", payload)
    with reports():
        drive()
    assert received.events == expected


def test_a_flag_with_its_own_truth_test_is_tested_at_every_event(core, received):
    c_sdk.IS_PY2 = flag = CountedFlag(False)
    for payload in (b"1", b"2", b"3"):
        core.push_event(b"t", payload)
    run_loop()
    assert flag.tests == 3 and received.events == [("t", b"1"), ("t", b"2"), ("t", b"3")]


def test_f_replaced_in_the_builtins_is_seen_at_the_next_event(core, received, monkeypatch):
    first, second = Recorder(), Recorder()
    del c_sdk.f
    monkeypatch.setattr(builtins, "f", first, raising=False)
    core.push_event(b"t", b"1")
    c_sdk.vyi_poll()
    builtins.f = second
    core.push_event(b"t", b"2")
    c_sdk.vyi_poll()
    assert first.events == [("t", b"1")] and second.events == [("t", b"2")]


def test_registration_returns_none_and_a_second_one_routes_the_next_event(core, received):
    core.push_event(b"one", b"1")
    c_sdk.vyi_poll()
    second = Recorder()
    assert c_sdk.py_vyi_set_data_callback(second) is None
    assert c_sdk.f is second
    core.push_event(b"two", b"2")
    c_sdk.vyi_poll()
    assert received.events == [("one", b"1")] and second.events == [("two", b"2")]
    assert core.calls("vyi_set_event_callback_pb") == [(True,)]  # the fixture's registration was cleared
    assert c_sdk.py_vyi_set_data_callback(received) is None
    assert core.calls("vyi_set_event_callback_pb") == [(True,), (True,)]


def test_assigning_f_replaces_the_callable(core, received):
    replacement = Recorder()
    core.push_event(b"one", b"1")
    c_sdk.vyi_poll()
    c_sdk.f = replacement
    core.push_event(b"two", b"2")
    c_sdk.vyi_poll()
    assert received.events == [("one", b"1")] and replacement.events == [("two", b"2")]
    assert core.calls("vyi_set_event_callback_pb") == []


def test_a_replaced_callable_is_released(core, received):
    """The module holds the callable only through `f`: once replaced, nothing keeps it alive."""
    first = Recorder()
    c_sdk.py_vyi_set_data_callback(first)
    core.push_event(b"one", b"1")
    c_sdk.vyi_poll()
    alive = weakref.ref(first)
    c_sdk.py_vyi_set_data_callback(received)
    del first
    gc.collect()
    assert alive() is None


def test_any_object_is_accepted_at_registration(core, received):
    marker = object()
    assert c_sdk.py_vyi_set_data_callback(marker) is None
    assert c_sdk.f is marker and core.calls("vyi_set_event_callback_pb") == [(True,)]


@pytest.mark.parametrize("args, kwargs, message", [
    pytest.param((), {}, "py_vyi_set_data_callback() takes exactly one argument (0 given)", id="none"),
    pytest.param((print, print), {}, "py_vyi_set_data_callback() takes exactly one argument (2 given)", id="two"),
    pytest.param((), {"pythonf": print}, "py_vyi_set_data_callback() takes no keyword arguments", id="keyword"),
])
def test_registration_form(core, received, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        c_sdk.py_vyi_set_data_callback(*args, **kwargs)
    assert str(raised.value) == interpreter_message(message)
    assert c_sdk.f is received and core.journal() == []


@pytest.mark.parametrize("drive", DRIVERS)
def test_a_raising_callable_is_reported_twice_and_later_events_still_arrive(core, received, drive):
    def action(kind, payload):
        if kind == "bad":
            raise ValueError(payload)

    received.action = action
    for kind in (b"good", b"bad", b"good", b"bad", b"good"):
        core.push_event(kind, kind)
    with reports() as seen:
        drive()
    assert [kind for kind, _ in received.events] == ["good", "bad", "good", "bad", "good"]
    assert [str(error) for error in seen.printed] == ["b'bad'", "b'bad'"]
    assert seen.unraisable == [(error, "c_sdk.callback_wrapper") for error in seen.printed]
    assert sys.last_value is seen.printed[-1]  # printed as an uncaught exception would be


@pytest.mark.parametrize("status", [0, -3])
def test_a_core_call_returns_its_own_result_after_a_failing_callable(core, received, status):
    def action(kind, payload):
        raise RuntimeError("inside")

    received.action = action
    core.script_status("vyi_run", status)
    core.script_status("vyi_get_cash_pb", status)
    core.script_response("vyi_get_cash_pb", b"cash")
    core.deliver_during("vyi_get_cash_pb")
    core.push_event(b"t", b"")
    with reports() as seen:
        assert c_sdk.py_vyi_get_cash(b"q") == (status, b"cash" if status == 0 else None)
        core.push_event(b"t", b"")
        assert c_sdk.py_vyi_run() == status
    assert len(received.events) == 2 and len(seen.unraisable) == 2


def delete(name):
    return lambda core: c_sdk.__dict__.pop(name)


def assign(name, value):
    return lambda core: setattr(c_sdk, name, value)


def push(*event):
    return lambda core: core.push_event(*event)


class UndecidedFlag:
    def __bool__(self):
        raise LookupError("no truth")


# A fault set up before the event (type, payload) b"t", b"p" is polled, and the exception it must give.
# Where several faults meet, the order of the delivery steps decides: IS_PY2, the type, `f`, the payload.
BRIDGE_FAILURES = [
    pytest.param([push(b"\xff\xfe", b"p")], UnicodeDecodeError,
                 "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", id="type-not-utf8"),
    pytest.param([delete("f"), push(b"t", b"p")], NameError, "name 'f' is not defined", id="f-deleted"),
    pytest.param([push(b"t", b"ab", -1)], SystemError, "Negative size passed to PyBytes_FromStringAndSize",
                 id="negative-length"),
    pytest.param([delete("IS_PY2"), push(b"t", b"p")], NameError, "name 'IS_PY2' is not defined", id="IS_PY2-deleted"),
    pytest.param([assign("IS_PY2", UndecidedFlag()), push(b"t", b"p")], LookupError, "no truth", id="IS_PY2-undecided"),
    pytest.param([lambda core: c_sdk.py_vyi_set_data_callback(None), push(b"t", b"p")], TypeError,
                 "'NoneType' object is not callable", id="registered-none"),
    pytest.param([push(None, b"p")], SystemError, "the core library raised an event without a type", id="null-type"),
    pytest.param([push(b"t", None, 1)], SystemError, "the core library raised an event with a null payload of 1 bytes",
                 id="null-payload-of-length-1"),
    pytest.param([push(b"t", None, 5)], SystemError, "the core library raised an event with a null payload of 5 bytes",
                 id="null-payload-with-length"),
    pytest.param([delete("f"), push(b"\xff", b"p")], UnicodeDecodeError, None, id="type-before-f"),
    pytest.param([delete("IS_PY2"), push(None, b"p")], NameError, "name 'IS_PY2' is not defined", id="IS_PY2-before-type"),
    pytest.param([delete("f"), push(b"t", b"p", -1)], NameError, "name 'f' is not defined", id="f-before-payload"),
]


@pytest.mark.parametrize("faults, error, message", BRIDGE_FAILURES)
def test_a_failed_delivery_is_reported_and_dropped(core, received, faults, error, message):
    for fault in faults:
        fault(core)
    with reports() as seen:
        assert c_sdk.vyi_poll() == 1
    assert received.events == []
    assert_reported_once_each(seen, error, message)


def test_an_undecodable_type_fails_at_every_delivery_and_never_takes_the_last_good_type(core, received):
    """The str kept for the last type answers only for the bytes it was decoded from: a type that cannot be
    decoded fails again when it comes a second time, whatever came before it."""
    for event_type in (b"tick", b"\xff", b"\xff", b"tick\xff", b"tick", b"tick\xff"):
        core.push_event(event_type, event_type)
    with reports() as seen:
        assert poll_loop() == 6
    assert received.events == [("tick", b"tick"), ("tick", b"tick")]
    assert [type(error) for error in seen.printed] == [UnicodeDecodeError] * 4
    assert [error.object for error in seen.printed] == [b"\xff", b"\xff", b"tick\xff", b"tick\xff"]
    assert len(set(map(id, seen.printed))) == 4  # each delivery its own error
    assert seen.unraisable == [(error, "c_sdk.callback_wrapper") for error in seen.printed]


def test_names_fall_back_to_the_builtins(core, received, monkeypatch):
    in_builtins = Recorder()
    monkeypatch.setattr(builtins, "f", in_builtins, raising=False)
    monkeypatch.setattr(builtins, "IS_PY2", True, raising=False)
    del c_sdk.f, c_sdk.IS_PY2
    core.push_event(b"t", b"p")
    c_sdk.vyi_poll()
    assert in_builtins.events == [(b"t", b"p")] and received.events == []


@pytest.mark.parametrize("raised, status, stderr", [
    pytest.param("SystemExit(7)", 7, "", id="code"),
    pytest.param("SystemExit('stopping now')", 1, "stopping now", id="message"),
    pytest.param("SystemExit()", 0, "", id="no-code"),
    pytest.param("SystemExit(None)", 0, "", id="none"),
])
def test_system_exit_from_the_callable_ends_the_process(raised, status, stderr):
    process = run_python("""
        import sys
        import c_sdk, csdk_standin as core
        def on_event(kind, payload):
            print("event", kind, flush=True)
            if kind == "exit":
                raise %s
        c_sdk.py_vyi_set_data_callback(on_event)
        for kind in (b"first", b"exit", b"never"):
            core.push_event(kind, b"")
        c_sdk.py_vyi_run()
        print("after the loop")
    """ % raised, check=False)
    assert process.returncode == status, process.stderr
    assert process.stdout == "event first\nevent exit\n"
    assert stderr in process.stderr and "Traceback" not in process.stderr


# Replaces the C++ allocator of the process: the next allocation of an armed size fails with std::bad_alloc.
FAILING_ALLOCATOR = r"""
#include <cstdlib>
#include <new>
static std::size_t armed = 0;
extern "C" void fail_next_allocation_of(std::size_t size) { armed = size; }
void* operator new(std::size_t size) {
    if (armed != 0 && size == armed) {
        armed = 0;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
"""


@pytest.fixture(scope="module")
def failing_allocator(tmp_path_factory):
    if "_Znwm" not in imported_symbols(c_sdk.__file__):
        pytest.skip("this build links its C++ runtime in and hides it (the portable release build): a preloaded "
                    "allocator cannot reach its allocations")
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        pytest.skip("no C++ compiler to build the failing allocator")
    folder = tmp_path_factory.mktemp("allocator")
    (folder / "allocator.cpp").write_text(FAILING_ALLOCATOR)
    library = folder / "allocator.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(folder / "allocator.cpp")],
                   check=True)
    return str(library)


def imported_symbols(path):
    """The names a shared library takes from other libraries at load time."""
    elffile = pytest.importorskip("elftools.elf.elffile")
    with open(path, "rb") as stream:
        symbols = elffile.ELFFile(stream).get_section_by_name(".dynsym")
        return {symbol.name for symbol in symbols.iter_symbols() if symbol["st_shndx"] == "SHN_UNDEF"}


def test_a_failed_allocation_in_the_bridge_is_a_reported_memory_error(failing_allocator):
    """The bridge keeps the last event type as a C++ string; when that allocation fails, the event is reported
    as a MemoryError like any other failed delivery, and nothing is thrown into the core library."""
    preloaded = os.environ.get("LD_PRELOAD", "")
    env = {"LD_PRELOAD": ":".join(filter(None, [failing_allocator, preloaded]))}
    if "asan" in preloaded:  # the sanitizer's runtime wants to come first; the allocator calls through to it
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    process = run_python("""
        import ctypes, sys
        import c_sdk, csdk_standin as core
        reports = []
        sys.excepthook = lambda kind, value, traceback: reports.append(value)
        sys.unraisablehook = lambda report: reports.append((report.exc_value, report.object))
        received = []
        c_sdk.py_vyi_set_data_callback(lambda kind, payload: received.append((len(kind), payload)))
        long_type = b"t" * 700  # beyond the string's own storage: assigning it allocates 701 bytes
        core.push_event(long_type, b"lost")
        core.push_event(long_type, b"kept")
        ctypes.CDLL(None).fail_next_allocation_of(701)
        print(c_sdk.vyi_poll(), c_sdk.vyi_poll(), received)
        (printed, (unraisable, where)) = reports
        print(type(printed).__name__, unraisable is printed, where)
    """, env=env, check=False)
    assert process.returncode == 0, process.stderr
    assert process.stdout.splitlines() == ["1 1 [(700, b'kept')]", "MemoryError True c_sdk.callback_wrapper"]


@pytest.mark.parametrize("callable_form", [
    pytest.param("on_event", id="function"),
    pytest.param("Handler().on_event", id="bound-method"),
    pytest.param("functools.partial(on_event)", id="native-callable"),
])
def test_events_nested_without_end_end_in_recursion_error(callable_form):
    """Each event polls the next one from inside its callable: the depth grows until RecursionError, which
    is reported at the deepest event; every level above it returns and the process goes on."""
    process = run_python("""
        import functools, sys
        import c_sdk, csdk_standin as core
        depth = 0
        def on_event(kind, payload):
            global depth
            depth += 1
            c_sdk.vyi_poll()
        class Handler:
            def on_event(self, kind, payload):
                on_event(kind, payload)
        c_sdk.py_vyi_set_data_callback(%s)
        for _ in range(2 * sys.getrecursionlimit()):  # queued first: the callable itself calls nothing else
            core.push_event(b"t", b"p")
        c_sdk.vyi_poll()
        print("returned", depth > 50, depth <= sys.getrecursionlimit())
    """ % callable_form)
    assert process.stdout == "returned True True\n", process.stderr
    # What the report says at the limit depends on the interpreter: from 3.9 its own hooks may be out of
    # depth too and say so instead. That a report was made is what every version shares.
    assert process.stderr.strip()


def test_keyboard_interrupt_is_reported_and_the_loop_goes_on():
    """Runs in a fresh interpreter: from 3.14 a KeyboardInterrupt printed through the interpreter's error
    printing marks the process as interrupted, and it would end the suite's own process by SIGINT."""
    process = run_python("""
        import sys
        import c_sdk, csdk_standin as core
        events, printed, unraisable = [], [], []
        sys.excepthook = lambda kind, value, traceback: printed.append(value)
        sys.unraisablehook = lambda report: unraisable.append((report.exc_value, report.object))
        def f(kind, payload):
            events.append(kind)
            if kind == "interrupt":
                raise KeyboardInterrupt
        c_sdk.py_vyi_set_data_callback(f)
        for kind in (b"interrupt", b"after", b"last"):
            core.push_event(kind, b"")
        status = c_sdk.py_vyi_run()
        ((error, where),) = unraisable
        print(status, events, [type(value).__name__ for value in printed], error is printed[0], where,
              c_sdk.py_vyi_get_stop_error_code(), flush=True)
    """, check=False)
    # The loop went idle (stop code 1), it was not interrupted.
    assert process.stdout == "1 ['interrupt', 'after', 'last'] ['KeyboardInterrupt'] True c_sdk.callback_wrapper 1\n", \
        process.stderr
    assert process.returncode == exit_status_after_printed_interrupt(), (process.returncode, process.stderr)


def test_the_callable_calls_wrappers_from_inside_the_loop(core, received):
    answers = []
    received.action = lambda kind, payload: answers.append((c_sdk.py_vyi_get_cash("request"),
                                                            c_sdk.py_vyi_subscribe("SHSE.600000", "tick", False)))
    core.script_response("vyi_get_cash_pb", b"\x08\x01")
    core.push_event(b"t", b"")
    assert c_sdk.py_vyi_run() == 1
    assert answers == [((0, b"\x08\x01"), 0)]
    assert core.journal() == [("vyi_run", ()), ("vyi_get_cash_pb", (b"request", 7)),
                              ("vyi_subscribe", (b"SHSE.600000", b"tick", False))]


def test_the_callable_polls_from_inside_an_event(core, received):
    order = []

    def action(kind, payload):
        order.append("start " + kind)
        if kind == "outer":
            order.append(c_sdk.vyi_poll())
        order.append("end " + kind)

    received.action = action
    core.push_event(b"outer", b"")
    core.push_event(b"inner", b"")
    assert c_sdk.vyi_poll() == 1
    assert order == ["start outer", "start inner", "end inner", 1, "end outer"]
    assert c_sdk.vyi_poll() == 0


def test_the_callable_stops_the_loop(core, received):
    received.action = lambda kind, payload: len(received.events) == 3 and c_sdk.py_vyi_stop()
    for index in range(6):
        core.push_event(b"t", b"%d" % index)
    assert c_sdk.py_vyi_run() == 0
    assert [payload for _, payload in received.events] == [b"0", b"1", b"2"]
    assert c_sdk.py_vyi_get_stop_error_code() == 0 and core.pending_events() == 3
    assert c_sdk.py_vyi_run() == 1  # the stop was taken by the first run; the rest is delivered
    assert len(received.events) == 6


def test_a_registration_made_by_the_callable_takes_effect_with_the_next_event(core, received):
    successor = Recorder()
    received.action = lambda kind, payload: c_sdk.py_vyi_set_data_callback(successor)
    for kind in (b"one", b"two", b"three"):
        core.push_event(kind, b"")
    assert c_sdk.py_vyi_run() == 1
    assert received.events == [("one", b"")]
    assert successor.events == [("two", b""), ("three", b"")]


# Core functions of different kinds, each called through the module with events queued for delivery inside it.
DURING = [
    pytest.param("vyi_get_cash_pb", lambda: c_sdk.py_vyi_get_cash(b"q"), (0, b""), id="request-response"),
    pytest.param("vyi_cancel_all_orders_pb", lambda: c_sdk.py_vyi_cancel_all_orders(b"q"), 0, id="request-only"),
    pytest.param("vyi_set_timer", lambda: c_sdk.py_vyi_set_timer(0), None, id="setter"),
    pytest.param("vyi_strerror", lambda: c_sdk.vyi_strerror(3), b"error 3", id="text"),
    pytest.param("vyi_init", c_sdk.vyi_init, 0, id="init"),
]


@pytest.mark.parametrize("fn, call, result", DURING)
def test_events_delivered_during_another_core_call(core, received, fn, call, result):
    calls_seen = []
    received.action = lambda kind, payload: calls_seen.append(len(core.journal()))
    core.deliver_during(fn)
    core.push_event(b"one", b"1")
    core.push_event(b"two", b"2")
    assert call() == result
    assert received.events == [("one", b"1"), ("two", b"2")]
    assert calls_seen == [1, 1]  # inside the call, after the core journaled it
    assert [entry.fn for entry in core.journal()] == [fn]
    assert core.pending_events() == 0


def wait_on_event(done):
    assert done.wait(10)


def wait_in_sleep(done):
    deadline = time.monotonic() + 10
    while not done.is_set() and time.monotonic() < deadline:
        time.sleep(0.001)


@pytest.mark.parametrize("wait", [wait_on_event, wait_in_sleep], ids=["event-wait", "sleep"])
def test_an_event_from_a_thread_of_the_core_library_reaches_the_callable(core, received, wait):
    done = threading.Event()
    threads = []

    def action(kind, payload):
        threads.append(threading.get_ident())
        done.set()

    received.action = action
    core.raise_from_thread(b"foreign", b"\x00payload")
    wait(done)
    core.join_threads()
    assert received.events == [("foreign", b"\x00payload")]
    assert threads[0] != threading.get_ident()


def test_an_event_from_a_thread_that_lacks_the_lock_waits_for_it_while_the_loop_thread_holds_it():
    """The stand-in raises the event from a thread of its own from inside vyi_poll, a call that holds the
    interpreter lock throughout; after it the loop thread keeps the lock while it runs Python code, until a
    thread waiting for the lock asks for it. So the bridge always finds the lock held by another thread: it
    must take it, and the callable then runs on a thread state of its own, after vyi_poll has returned. A
    bridge that took the lock as its own would run the callable on the loop thread's state, beside the loop
    thread: in a fresh interpreter."""
    process = run_python("""
        import ctypes, threading, time
        import c_sdk, csdk_standin as core
        thread_state = ctypes.pythonapi.PyThreadState_Get
        thread_state.restype = ctypes.c_void_p
        loop_state, loop_thread = thread_state(), threading.get_ident()
        order = []
        def on_event(kind, payload):
            order.append((kind, payload, threading.get_ident() != loop_thread, thread_state() != loop_state))
        c_sdk.py_vyi_set_data_callback(on_event)
        core.push_event(b"foreign", b"p", from_thread=True)
        order.append(c_sdk.vyi_poll())
        deadline = time.monotonic() + 60  # against a hang only: the lock decides the order
        while len(order) < 2 and time.monotonic() < deadline:
            pass
        core.join_threads()
        print(order)
    """, check=False)
    assert process.stdout == "[1, ('foreign', b'p', True, True)]\n", (process.returncode, process.stderr)
