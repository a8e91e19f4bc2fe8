"""Faults from the core library's side: responses and texts that break its contract, a million events whose
callable raises, re-entry nested past the recursion limit, and events raised from the library's own threads
while the interpreter is busy. Whatever the library does, the process survives with a clean exception or a
clean report, and nothing piles up."""

import gc
import os
import re
import sys
import threading

import pytest

import c_sdk
from conftest import run_python
from surface import REQUEST_RESPONSE

INT_MAX = 2**31 - 1
INT_MIN = -2**31

# Every wrapper that returns a (status, response) pair: its core function and a valid call.
PAIR_WRAPPERS = [(name, core_function, (b"req",)) for name, core_function in sorted(REQUEST_RESPONSE.items())] + [
    ("py_vyi_current", "vyi_current_pb", (b"SHSE.600000", b"price", True)),
    ("py_vyi_algo_order_batch", "vyi_algo_order_batch_pb", (b"req", b"algo", b"params")),
    ("py_vyi_get_child_orders", "vyi_get_child_orders_pb", (b"account", b"algo")),
    ("py_vyi_get_accounts", "vyi_get_account_info_pb", ()),
]

# (response pointer's bytes or None for NULL, response length, the exception of a success with them)
BROKEN_RESPONSES = [
    pytest.param(None, 5, SystemError, id="null-with-length"),
    pytest.param(None, INT_MAX, SystemError, id="null-with-enormous-length"),
    pytest.param(b"abc", -1, SystemError, id="negative-length"),
    pytest.param(b"", INT_MIN, SystemError, id="most-negative-length"),
]


@pytest.mark.parametrize("data, length, error", BROKEN_RESPONSES)
@pytest.mark.parametrize("name, core_function, args", PAIR_WRAPPERS)
def test_a_success_with_a_broken_response_raises_and_the_next_call_is_whole(core, name, core_function, args, data,
                                                                           length, error):
    wrapper = getattr(c_sdk, name)
    core.script_response(core_function, data, length)
    with pytest.raises(error):
        wrapper(*args)
    core.script_status(core_function, 9)  # a failure never reads the broken response
    assert wrapper(*args) == (9, None)
    core.script_status(core_function, 0)
    core.script_response(core_function, b"good\x00bytes")
    assert wrapper(*args) == (0, b"good\x00bytes")
    assert [entry.fn for entry in core.journal()] == [core_function] * 3


# Every core function that returns a text, reached through the module: (core function, call, result for NULL).
TEXT_CALLS = [
    pytest.param("vyi_strerror", lambda: c_sdk.py_vyi_strerror(3), b"", id="py_vyi_strerror"),
    pytest.param("vyi_strerror", lambda: c_sdk.vyi_strerror(3), b"", id="vyi_strerror"),
    pytest.param("vyi_get_ext_errormsg", c_sdk.py_vyi_get_ext_errormsg, b"", id="py_vyi_get_ext_errormsg"),
    pytest.param("vyi_get_ext_errormsg", c_sdk.vyi_get_ext_errormsg, b"", id="vyi_get_ext_errormsg"),
    pytest.param("vyi_get_c_version", c_sdk.vyi_get_c_version, b"", id="vyi_get_c_version"),
    pytest.param("vyi_get_encrypted_token", lambda: c_sdk.py_vyi_get_encrypted_token(), b"",
                 id="py_vyi_get_encrypted_token"),
    pytest.param("vyi_get_encrypted_token", c_sdk.vyi_get_encrypted_token, b"", id="vyi_get_encrypted_token"),
    pytest.param("vyi_get_orgcode", lambda: c_sdk.py_vyi_get_orgcode(), b"", id="py_vyi_get_orgcode"),
    pytest.param("vyi_get_orgcode", c_sdk.vyi_get_orgcode, b"", id="vyi_get_orgcode"),
    pytest.param("vyi_get_serv_addr", lambda: c_sdk.py_vyi_get_serv_addr(b"id"), None, id="py_vyi_get_serv_addr"),
]


@pytest.mark.parametrize("core_function, call, for_null", TEXT_CALLS)
def test_null_and_non_utf8_texts_come_back_as_bytes(core, core_function, call, for_null):
    core.script_text(core_function, None)
    assert call() == for_null
    core.script_text(core_function, b"\xff\xfe\xc3(\x00hidden")
    assert call() == b"\xff\xfe\xc3("


@pytest.mark.parametrize("text, error", [
    pytest.param(b"\xff\xfe", UnicodeDecodeError, id="not-utf8"),
    pytest.param(None, None, id="null"),
])
def test_status_log_line_with_a_broken_error_text(core, text, error):
    lines = []
    c_sdk.vysdklogger = type("Logger", (), {"debug": staticmethod(lines.append)})
    core.script_text("vyi_strerror", text)
    if error:
        with pytest.raises(error):
            c_sdk.c_status_fail(5, "fn")
        assert lines == []
    else:
        assert c_sdk.c_status_fail(5, "fn") is True
        assert lines == ["invoke c fun=fn error code=5, error info="]


class Hooks:
    """Counting excepthook and unraisablehook, installed for the body of a test only. The hooks may run
    on several threads at once, so they count under a lock."""

    def __init__(self):
        self.printed = 0
        self.unraisable = 0
        self.kinds = set()
        self.lock = threading.Lock()

    def __enter__(self):
        self.saved = sys.excepthook, sys.unraisablehook
        sys.excepthook = self.excepthook
        sys.unraisablehook = self.unraisablehook
        return self

    def __exit__(self, *exc):
        sys.excepthook, sys.unraisablehook = self.saved

    def excepthook(self, kind, value, traceback):
        with self.lock:
            self.printed += 1
            self.kinds.add(kind)

    def unraisablehook(self, report):
        with self.lock:
            self.unraisable += 1
            self.kinds.add(report.exc_type)



def memory_figures():
    """Objects the collector tracks, blocks of the interpreter's allocator (0 without it) and resident pages."""
    gc.collect()
    with open("/proc/self/statm") as statm:
        resident = int(statm.read().split()[1])
    return len(gc.get_objects()), sys.getallocatedblocks(), resident * os.sysconf("SC_PAGE_SIZE")


def test_a_million_raising_events_leave_no_trace(core, callable_slot):
    """Timer events on the virtual clock, each raising in the callable: every one is reported, and the objects,
    blocks and resident memory after the million are those after the first hundred thousand."""
    total, warm_up = 1_000_000, 100_000
    seen = [0]

    def on_event(kind, payload):
        seen[0] += 1
        raise ValueError(payload)

    c_sdk.py_vyi_set_data_callback(on_event)
    core.set_fast(True)  # no journal: the stand-in's own record would grow with every event
    c_sdk.py_vyi_set_timer(1)
    with Hooks() as hooks:
        core.set_event_budget(warm_up)
        assert c_sdk.py_vyi_run() == 2  # the budget ended the loop
        before = memory_figures()
        core.set_event_budget(total - warm_up)
        assert c_sdk.py_vyi_run() == 2
        after = memory_figures()
    assert seen[0] == total and hooks.printed == hooks.unraisable == total and hooks.kinds == {ValueError}
    objects, blocks, resident = (a - b for a, b in zip(after, before))
    assert objects <= 10 and blocks <= 50, (before, after)
    assert resident < 4 << 20 or os.environ.get("PYTHONMALLOC") == "malloc", (before, after)


RECURSION = """
    import c_sdk, csdk_standin as core
    depth = [0, 0]
    def on_event(kind, payload):
        depth[0] += 1
        depth[1] = max(depth[1], depth[0])
        c_sdk.vyi_poll()  # the next queued event is delivered inside this one
        depth[0] -= 1
    c_sdk.py_vyi_set_data_callback(on_event)
    for index in range(5000):
        core.push_event(b"nested", b"%d" % index)
    while c_sdk.vyi_poll():
        pass
    print(depth[1], core.pending_events())
"""


def test_reentry_past_the_recursion_limit_is_a_reported_recursion_error():
    """Each event polls the next from inside the callable, far past the recursion limit: where the limit is
    hit the bridge reports a RecursionError (through the interpreter's own hooks: a hook written in Python
    may itself be out of depth there), the nesting unwinds, and every event is delivered or reported."""
    process = run_python(RECURSION)
    deepest, pending = map(int, process.stdout.split())
    assert deepest > 100 and pending == 0
    # Where the interpreter's own hook is out of depth as well (3.9 to 3.11), it says so in place of the report.
    reports = sum(process.stderr.count(text) for text in ("Exception ignored in: 'c_sdk.callback_wrapper'",
                                                          "Exception ignored in sys.unraisablehook"))
    errors = [line for line in process.stderr.splitlines() if re.match(r"^[A-Za-z]+(Error|Exception)\b", line)]
    assert reports >= 1 and errors and all(line.startswith("RecursionError") for line in errors), process.stderr


def test_foreign_thread_events_interleave_with_a_busy_loop(core, callable_slot):
    """While the loop thread runs Python code for its own events, fifty events come from threads of the core
    library; each thread waits for the interpreter lock. The loop's hundredth event waits until all fifty
    have arrived, so they arrive during the run whatever the timing. Every event arrives exactly once,
    those of the loop in order on the loop thread, and a raising callable on a foreign thread is reported
    there."""
    loop_thread = threading.get_ident()
    local, foreign = [], []
    arrived = threading.Condition()

    def on_event(kind, payload):
        if kind == "foreign":
            with arrived:
                foreign.append((threading.get_ident(), payload))
                arrived.notify()
            if payload.endswith(b"7"):
                raise LookupError(payload)
            return
        local.append(payload)
        if payload == b"0":
            for index in range(50):
                core.raise_from_thread(b"foreign", b"%d" % index)
        elif payload == b"100":
            with arrived:
                assert arrived.wait_for(lambda: len(foreign) == 50, timeout=60)
        sum(range(2000))  # busy Python code between the loop's events

    c_sdk.py_vyi_set_data_callback(on_event)
    for index in range(300):
        core.push_event(b"local", b"%d" % index)
    saved_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        with Hooks() as hooks:
            assert c_sdk.py_vyi_run() == 1
            core.join_threads()
    finally:
        sys.setswitchinterval(saved_interval)
    assert local == [b"%d" % index for index in range(300)]
    assert sorted(payload for _, payload in foreign) == sorted(b"%d" % index for index in range(50))
    assert all(thread != loop_thread for thread, _ in foreign)
    assert hooks.printed == hooks.unraisable == 5 and hooks.kinds == {LookupError}
