"""Control of the stand-in core library ``libdadaz3-o.so`` from Python tests.

The stand-in implements every core function, records each call in a journal, answers with
scripted statuses, responses and texts, and runs an event loop on a virtual clock. This module
reaches its ``standin_`` control functions through ctypes on the same library file that the
``c_sdk`` extension module loads, so both see one state.

    import csdk_standin as core
    core.reset()
    core.script_status("vyi_place_order_pb", 7)
    core.script_response("vyi_get_cash_pb", b"\\x08\\x01")
    core.push_event(b"tick", b"payload")
    ... call c_sdk ...
    assert core.journal()[0] == core.Call("vyi_get_instruments", (b"abc", 3))

No control call delivers an event; events reach the callback only inside ``vyi_run``,
``vyi_poll`` or the function named by ``deliver_during``. See core/README.md.
"""

import atexit
import collections
import ctypes
import importlib.util
import os
import struct

__all__ = [
    "Call", "LIBRARY_NAME", "default_path", "load", "library", "reset", "journal", "calls",
    "clear_journal", "function_names", "script_status", "script_response", "script_text",
    "clear_scripts", "push_event", "pending_events", "script_market_data", "deliver_during",
    "set_event_budget", "raise_from_thread", "join_threads", "set_fast", "now_ms", "set_now_ms",
    "mode", "stop_requested", "stop_error_code", "replay",
]

Call = collections.namedtuple("Call", "fn args")

LIBRARY_NAME = "libdadaz3-o.so"

_ERRORS = {
    -1: (ValueError, "unknown core function {!r}"),
    -2: (ValueError, "nothing of this kind can be scripted for {!r}"),
    -3: (ValueError, "{!r}: the length is longer than the bytes given"),
    -4: (ValueError, "{!r}: None where a text is needed"),
    -5: (RuntimeError, "{!r}: the stand-in core library failed (memory exhausted or no thread could start)"),
}

_size_t = ctypes.c_size_t
_text = ctypes.c_char_p
_SIGNATURES = {
    "standin_reset": (ctypes.c_int, []),
    "standin_journal": (ctypes.c_void_p, [ctypes.POINTER(_size_t)]),
    "standin_clear_journal": (ctypes.c_int, []),
    "standin_function_count": (ctypes.c_int, []),
    "standin_function_name": (_text, [ctypes.c_int]),
    "standin_script_status": (ctypes.c_int, [_text, ctypes.c_int]),
    "standin_script_response": (ctypes.c_int, [_text, _text, _size_t, ctypes.c_int]),
    "standin_script_text": (ctypes.c_int, [_text, _text, _size_t]),
    "standin_clear_scripts": (ctypes.c_int, []),
    "standin_push_event": (ctypes.c_int, [_text, _text, _size_t, ctypes.c_int]),
    "standin_pending_events": (_size_t, []),
    "standin_clear_market_data": (ctypes.c_int, [_text]),
    "standin_add_market_data": (ctypes.c_int, [_text, _text, _text, _size_t]),
    "standin_deliver_during": (ctypes.c_int, [_text]),
    "standin_set_event_budget": (None, [ctypes.c_longlong]),
    "standin_raise_from_thread": (ctypes.c_int, [_text, _text, _size_t, ctypes.c_int]),
    "standin_join_threads": (ctypes.c_int, []),
    "standin_set_fast": (None, [ctypes.c_int]),
    "standin_now_ms": (ctypes.c_longlong, []),
    "standin_set_now_ms": (None, [ctypes.c_longlong]),
    "standin_mode": (ctypes.c_int, []),
    "standin_stop_requested": (ctypes.c_int, []),
    "standin_stop_error_code": (ctypes.c_int, []),
}

_library = None


def default_path():
    """The core library beside the installed c_sdk extension module (not imported)."""
    spec = importlib.util.find_spec("c_sdk")
    if spec is None or not spec.origin:
        raise RuntimeError("c_sdk is not installed; call csdk_standin.load(path) with the core library")
    return os.path.join(os.path.dirname(spec.origin), LIBRARY_NAME)


def load(path=None):
    """Loads the core library at path (default: default_path()) and returns its ctypes CDLL."""
    global _library
    path = path or default_path()
    lib = ctypes.CDLL(path)
    if hasattr(lib, "recorder_core_path"):
        # The recording library: control the core library it loaded (the same loaded copy).
        lib.recorder_core_path.restype = ctypes.c_char_p
        path = os.fsdecode(lib.recorder_core_path())
        lib = ctypes.CDLL(path)
    missing = [name for name in _SIGNATURES if not hasattr(lib, name)]
    if missing:
        raise RuntimeError(
            "{} is not the stand-in core library: it lacks the control functions {}".format(
                path, ", ".join(missing)))
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if _library is None:
        # The library's threads finish before the interpreter starts finalising: a thread that asks
        # for the interpreter lock after that would be ended or never run again.
        atexit.register(_join_at_exit)
    _library = lib
    return lib


def _join_at_exit():
    if _library is not None:
        _library.standin_join_threads()


def library():
    """The loaded core library as a ctypes CDLL, loading the default one on first use."""
    return _library if _library is not None else load()


def _call(name, *args):
    return getattr(library(), name)(*args)


def _checked(fn, result):
    if result != 0:
        kind, message = _ERRORS[result]
        raise kind(message.format(fn))


def _name(fn):
    return fn.encode("ascii") if isinstance(fn, str) else fn


def reset():
    """Empty journal, default scripts, empty queue and market data, clock at the start, timers
    and schedules off, stop request and stop code cleared, default budget, fast mode off. The
    registered callback is kept. Joins the threads of raise_from_thread."""
    _checked("reset", _call("standin_reset"))


_FIELD_DECODERS = {
    "x": bytes.fromhex,
    "i": int,
    "f": lambda digits: struct.unpack(">d", bytes.fromhex(digits))[0],
    "N": lambda _: None,
    "T": lambda _: True,
    "F": lambda _: False,
}


def _decode_line(line):
    fields = line.split("\t")
    return Call(fields[0], tuple(_FIELD_DECODERS[field[0]](field[1:]) for field in fields[1:]))


def journal():
    """Every core call since the last reset or clear_journal, in order, as Call(fn, args)."""
    size = _size_t()
    address = _call("standin_journal", ctypes.byref(size))
    text = ctypes.string_at(address, size.value).decode("ascii") if size.value else ""
    # Calls repeat a lot in loops and benchmarks; each distinct line is decoded once.
    decoded = {}
    entries = []
    for line in text.split("\n")[:-1]:
        entry = decoded.get(line)
        if entry is None:
            entry = decoded[line] = _decode_line(line)
        entries.append(entry)
    return entries


def calls(fn):
    """The argument tuples of every journaled call of fn."""
    return [entry.args for entry in journal() if entry.fn == fn]


def clear_journal():
    _checked("clear_journal", _call("standin_clear_journal"))


def function_names():
    """The names of every core function the library implements."""
    count = _call("standin_function_count")
    return [_call("standin_function_name", index).decode("ascii") for index in range(count)]


def script_status(fn, status):
    """fn returns status from now on; for run control it replaces the loop's own result."""
    _checked(fn, _call("standin_script_status", _name(fn), status))


def script_response(fn, data, length=None):
    """fn sets *res/*res_len to data (None: a NULL pointer) and length (default len(data), or 0
    for None; may be negative), whatever status it returns. The library keeps the bytes until
    the next script or reset."""
    if length is None:
        length = 0 if data is None else len(data)
    size = 0 if data is None else len(data)
    _checked(fn, _call("standin_script_response", _name(fn), data, size, length))


def script_text(fn, text):
    """The text fn returns (or sets, for vyi_get_serv_addr): any bytes, or None for NULL."""
    size = 0 if text is None else len(text)
    _checked(fn, _call("standin_script_text", _name(fn), text, size))


def clear_scripts():
    _checked("clear_scripts", _call("standin_clear_scripts"))


def push_event(msg_type, payload=b"", length=None):
    """Queues an event. None gives a NULL type or payload pointer; length defaults to
    len(payload) and may be negative, or anything with a NULL payload."""
    if length is None:
        length = 0 if payload is None else len(payload)
    size = 0 if payload is None else len(payload)
    _checked("push_event", _call("standin_push_event", msg_type, payload, size, length))


def pending_events():
    return _call("standin_pending_events")


def script_market_data(symbol, events):
    """Each successful vyi_subscribe naming symbol queues these (type, payload) events."""
    _checked("script_market_data", _call("standin_clear_market_data", symbol))
    for msg_type, payload in events:
        _checked("script_market_data", _call("standin_add_market_data", symbol, msg_type, payload, len(payload)))


def deliver_during(fn):
    """The queued events are also delivered inside fn, before it returns (None: nowhere)."""
    _checked(fn, _call("standin_deliver_during", None if fn is None else _name(fn)))


def set_event_budget(n):
    """At most n more events are delivered (negative: no limit; reset gives 1000000)."""
    _call("standin_set_event_budget", n)


def raise_from_thread(msg_type, payload=b"", length=None):
    """Calls the registered callback from a new thread of the library's own; returns at once. The
    event may carry the faults push_event allows."""
    if length is None:
        length = 0 if payload is None else len(payload)
    size = 0 if payload is None else len(payload)
    _checked("raise_from_thread", _call("standin_raise_from_thread", msg_type, payload, size, length))


def join_threads():
    """Waits for the threads of raise_from_thread; called from one of them, it skips that one."""
    _checked("join_threads", _call("standin_join_threads"))


def set_fast(enabled):
    _call("standin_set_fast", 1 if enabled else 0)


def now_ms():
    """The virtual clock, in milliseconds since the Unix epoch."""
    return _call("standin_now_ms")


def set_now_ms(ms):
    _call("standin_set_now_ms", ms)


def mode():
    """The last mode given to vyi_set_mode (0 after reset)."""
    return _call("standin_mode")


def stop_requested():
    """Whether a vyi_stop is pending, not yet taken by a vyi_run."""
    return bool(_call("standin_stop_requested"))


def stop_error_code():
    """How the last vyi_run ended, read without a journal entry."""
    return _call("standin_stop_error_code")


def replay(path):
    """A context manager replaying the recorded session at path in this process; see
    csdk_standin.session. A departure fails the block with the report."""
    from csdk_standin.session import replay as replay_session

    return replay_session(path)
