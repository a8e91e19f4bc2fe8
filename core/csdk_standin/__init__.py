"""Control of the stand-in core library ``libdadaz3-o.so`` from Python tests.

The stand-in implements every core function, records each call in a journal, answers with
scripted statuses, responses and texts, and runs an event loop on a virtual clock. This module
reaches its ``standin_`` control functions through ctypes on the very library file that the
``c_sdk`` extension module loaded in this process, so both see one state.

    import csdk_standin as core
    core.reset()
    core.script_status("py_vyi_place_order", 7)
    core.script_responses("vyi_get_cash_pb", [(0, b"\\x08\\x01"), (3, None)])
    core.push_event("tick", b"payload")
    ... call c_sdk ...
    core.assert_called_once_with("py_vyi_get_instruments", b"abc")

Every function that takes a core function's name also takes the c_sdk wrapper's name
(``"py_vyi_get_cash"`` means ``"vyi_get_cash_pb"``); the call assertions then take the wrapper's
parameters. No control call delivers an event; events
reach the callback only inside ``vyi_run``, ``vyi_poll`` or the function named by
``deliver_during``. See docs/testing.md and core/README.md. The pytest fixture ``standin`` comes
with the package (csdk_standin.pytest_plugin).
"""

import atexit
import collections
import ctypes
import ctypes.util
import difflib
import importlib.util
import inspect
import os
import struct
import sys

from ._wrappers import BINDINGS, WRAPPERS

__all__ = [
    "Call", "LIBRARY_NAME", "WRAPPERS", "default_path", "loaded_path", "load", "library", "reset", "journal",
    "calls", "clear_journal", "function_names", "core_name", "script_status", "script_statuses",
    "script_response", "script_responses", "script_text", "clear_scripts", "script_report", "push_event",
    "pending_events", "script_market_data", "event_report", "deliver_during", "set_event_budget", "event_budget",
    "raise_from_thread", "join_threads", "forget_callback", "set_fast", "set_strict", "now_ms", "set_now_ms", "mode",
    "stop_requested", "stop_error_code", "EventReport", "assert_called_once_with", "assert_called_with", "assert_not_called", "replay",
]

Call = collections.namedtuple("Call", "fn args")
EventReport = collections.namedtuple("EventReport", "unsubscribed undelivered first")

LIBRARY_NAME = "libdadaz3-o.so"

_ERRORS = {
    -1: (ValueError, "unknown core function {!r}"),
    -2: (ValueError, "nothing of this kind can be scripted for {!r}"),
    -3: (ValueError, "{!r}: the length is longer than the bytes given"),
    -4: (ValueError, "{!r}: None where a text is needed"),
    -5: (RuntimeError, "{!r}: the stand-in core library failed (memory exhausted or no thread could start)"),
    -6: (RuntimeError, "{}: fast mode cannot start while a session replays (the replay answers every call)"),
}

# What standin_function_flags says of a function.
_STATUS, _RESPONSE, _TEXT, _REQUEST_FUNCTION, _TAKES_REQUEST = 1, 2, 4, 8, 16

_size_t = ctypes.c_size_t
_text = ctypes.c_char_p
_int = ctypes.c_int
_SIGNATURES = {
    "standin_attach": (None, []),
    "standin_reset": (_int, []),
    "standin_forget_callback": (None, []),
    "standin_journal": (ctypes.c_void_p, [ctypes.POINTER(_size_t)]),
    "standin_clear_journal": (_int, []),
    "standin_function_count": (_int, []),
    "standin_function_name": (_text, [_int]),
    "standin_function_flags": (_int, [_int]),
    "standin_script_status": (_int, [_text, _int]),
    "standin_script_response": (_int, [_text, _text, _size_t, _int]),
    "standin_script_text": (_int, [_text, _text, _size_t]),
    "standin_start_sequence": (_int, [_text, _int]),
    "standin_add_answer": (_int, [_text, _int, _int, _int, _text, _size_t, _int]),
    "standin_script_report": (ctypes.c_void_p, [ctypes.POINTER(_size_t)]),
    "standin_clear_scripts": (_int, []),
    "standin_push_event": (_int, [_text, _text, _size_t, _int]),
    "standin_push_thread_event": (_int, [_text, _text, _size_t, _int]),
    "standin_pending_events": (_size_t, []),
    "standin_clear_market_data": (_int, [_text]),
    "standin_add_market_data": (_int, [_text, _text, _text, _size_t]),
    "standin_deliver_during": (_int, [_text]),
    "standin_set_event_budget": (None, [ctypes.c_longlong]),
    "standin_event_budget": (ctypes.c_longlong, []),
    "standin_event_report": (ctypes.c_void_p, [ctypes.POINTER(_size_t)]),
    "standin_set_strict": (None, [_int]),
    "standin_raise_from_thread": (_int, [_text, _text, _size_t, _int]),
    "standin_join_threads": (_int, []),
    "standin_set_fast": (_int, [_int]),
    "standin_now_ms": (ctypes.c_longlong, []),
    "standin_set_now_ms": (None, [ctypes.c_longlong]),
    "standin_mode": (_int, []),
    "standin_stop_requested": (_int, []),
    "standin_stop_error_code": (_int, []),
}

_library = None
_functions = None  # {core function name: flags}, read from the library once
_budget_set = False  # set_event_budget called since the last reset: the fixture's warnings leave it alone


def default_path():
    """The core library beside the installed c_sdk extension module (not imported)."""
    return os.path.join(os.path.dirname(_module_path()), LIBRARY_NAME)


def _module_path():
    spec = importlib.util.find_spec("c_sdk")
    if spec is None or not spec.origin:
        raise RuntimeError("c_sdk is not installed; call csdk_standin.load(path) with the core library")
    return spec.origin


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def loaded_path():
    """The core library file c_sdk uses in this process, wherever the loader found it (beside the
    module, or through LD_LIBRARY_PATH). Opening the module's file loads it with the loader's own
    choice if c_sdk is not imported yet; the import then finds the same copy."""
    module = sys.modules.get("c_sdk")
    module_file = getattr(module, "__file__", None) or _module_path()
    # dlsym on the module's handle searches its dependencies in the loader's order: the core
    # function found is the one the module calls, and dladdr names the file it lives in.
    address = ctypes.cast(ctypes.CDLL(module_file).vyi_init, ctypes.c_void_p).value
    info = _DlInfo()
    libc = ctypes.CDLL(None)
    libc.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    if not libc.dladdr(address, ctypes.byref(info)) or not info.dli_fname:
        raise RuntimeError("cannot tell which core library c_sdk loaded")
    return os.fsdecode(info.dli_fname)


def load(path=None):
    """Binds to the core library at path, by default the one c_sdk loaded in this process
    (loaded_path()), and returns its ctypes CDLL. RuntimeError if it is not the stand-in."""
    global _library, _functions
    path = path or loaded_path()
    lib = ctypes.CDLL(path)
    if hasattr(lib, "recorder_core_path"):
        # The recording library: control the core library it loaded (the same loaded copy).
        lib.recorder_core_path.restype = ctypes.c_char_p
        path = os.fsdecode(lib.recorder_core_path())
        lib = ctypes.CDLL(path)
    missing = [name for name in _SIGNATURES if not hasattr(lib, name)]
    if missing:
        raise RuntimeError(
            "{} is not the stand-in core library: it lacks the control functions {}; the stand-in's "
            "controls and the standin fixture work only against the stand-in".format(path, ", ".join(missing)))
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if _library is None:
        # The library's threads finish before the interpreter starts finalising: a thread that asks
        # for the interpreter lock after that would be ended or never run again.
        atexit.register(_join_at_exit)
    lib.standin_attach()
    _library, _functions = lib, None
    return lib


def _join_at_exit():
    if _library is not None:
        _library.standin_join_threads()


def library():
    """The loaded core library as a ctypes CDLL, loading the one c_sdk uses on first use."""
    return _library if _library is not None else load()


def _call(name, *args):
    return getattr(library(), name)(*args)


def _checked(fn, result):
    if result != 0:
        kind, message = _ERRORS[result]
        raise kind(message.format(fn))


# Names


def _flags():
    global _functions
    if _functions is None:
        lib = library()
        _functions = {lib.standin_function_name(index).decode("ascii"): lib.standin_function_flags(index)
                      for index in range(lib.standin_function_count())}
    return _functions


def function_names():
    """The names of every core function the library implements."""
    return list(_flags())


def core_name(name):
    """The core function a name means: a core function's own name, or a c_sdk wrapper's name
    ("py_vyi_get_cash" -> "vyi_get_cash_pb"). ValueError naming the closest known names otherwise."""
    if isinstance(name, (bytes, bytearray)):
        name = bytes(name).decode("ascii", "replace")
    if not isinstance(name, str):
        raise TypeError("fn must be a core function or wrapper name (str), not {}".format(type(name).__name__))
    if name in _flags():
        return name
    if name in WRAPPERS:
        return WRAPPERS[name]
    known = list(_flags()) + list(WRAPPERS)
    close = difflib.get_close_matches(name, known, n=3, cutoff=0.6)
    hint = "; closest: " + ", ".join(map(repr, close)) if close else ""
    raise ValueError("unknown core function or wrapper name {!r}{}".format(name, hint))


def _name(fn):
    return core_name(fn).encode("ascii")


# Texts: str (as UTF-8) or bytes-like, None where the library allows NULL


def _bytes(value, parameter, none=True):
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if value is None and none:
        return None
    raise TypeError("{} must be str or bytes{}, not {}".format(
        parameter, " or None" if none else "", type(value).__name__))


def _data(value, parameter):
    """Binary data (a response): bytes-like or None, never str."""
    if value is None or isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError("{} must be bytes or None, not {}".format(parameter, type(value).__name__))


def _integer(value, parameter):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("{} must be int, not {}".format(parameter, type(value).__name__))
    return value


def reset():
    """Empty journal, default scripts, empty queue and market data, clock at the start, timers
    and schedules off, stop request and stop code cleared, default budget, fast and strict modes
    off. The registered callback is kept (forget_callback() drops it). Joins the threads of
    raise_from_thread."""
    global _budget_set
    _checked("reset", _call("standin_reset"))
    _budget_set = False


def forget_callback():
    """The library forgets the registered callback: no event reaches Python until c_sdk registers
    one again (py_vyi_set_data_callback)."""
    _call("standin_forget_callback")


# The journal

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


def _text_of(function):
    size = _size_t()
    address = _call(function, ctypes.byref(size))
    return ctypes.string_at(address, size.value).decode("ascii") if size.value else ""


def journal():
    """Every core call since the last reset or clear_journal, in order, as Call(fn, args)."""
    # Calls repeat a lot in loops and benchmarks; each distinct line is decoded once.
    decoded = {}
    entries = []
    for line in _text_of("standin_journal").split("\n")[:-1]:
        entry = decoded.get(line)
        if entry is None:
            entry = decoded[line] = _decode_line(line)
        entries.append(entry)
    return entries


def calls(fn):
    """The argument tuples of every journaled call of fn (a core function or wrapper name)."""
    name = core_name(fn)
    return [entry.args for entry in journal() if entry.fn == name]


def clear_journal():
    _checked("clear_journal", _call("standin_clear_journal"))


# Scripts


def script_status(fn, status):
    """fn returns status from now on; for run control it replaces the loop's own result."""
    _checked(fn, _call("standin_script_status", _name(fn), _integer(status, "status")))


def script_response(fn, data, length=None):
    """fn sets *res/*res_len to data (None: a NULL pointer) and length (default len(data), or 0
    for None; may be negative), whatever status it returns. The library keeps the bytes until
    the next script or reset."""
    data = _data(data, "data")
    if length is None:
        length = 0 if data is None else len(data)
    size = 0 if data is None else len(data)
    _checked(fn, _call("standin_script_response", _name(fn), data, size, _integer(length, "length")))


def script_responses(fn, answers):
    """Each call of fn takes the next (status, data) of answers; data None leaves the response
    unscripted (empty on success, not set on failure). When they are used up, fn answers as if
    unscripted. Replaces fn's standing status and response scripts."""
    answers = [_answer(answer) for answer in answers]
    name = _name(fn)
    _checked(fn, _call("standin_start_sequence", name, 1))
    for status, data in answers:
        size = 0 if data is None else len(data)
        _checked(fn, _call("standin_add_answer", name, 1, status, int(data is not None), data, size, size))


def _answer(answer):
    try:
        status, data = answer
    except (TypeError, ValueError):
        raise TypeError("each answer must be a (status, data or None) pair, not {!r}".format(answer)) from None
    return _integer(status, "status"), _data(data, "data")


def script_statuses(fn, statuses):
    """Each call of fn (an int-returning function) returns the next of statuses; when they are used
    up, it answers as if unscripted. Replaces fn's standing status and response scripts."""
    statuses = [_integer(status, "status") for status in statuses]
    name = _name(fn)
    _checked(fn, _call("standin_start_sequence", name, 0))
    for status in statuses:
        _checked(fn, _call("standin_add_answer", name, 1, status, 0, None, 0, 0))


def script_text(fn, text):
    """The text fn returns (or sets, for vyi_get_serv_addr): str (UTF-8), any bytes, or None for
    NULL."""
    text = _bytes(text, "text")
    size = 0 if text is None else len(text)
    _checked(fn, _call("standin_script_text", _name(fn), text, size))


def clear_scripts():
    _checked("clear_scripts", _call("standin_clear_scripts"))


def script_report():
    """What a strict test fails on, as (unscripted, unused): the request functions called without a
    scripted answer, as {function: calls}, and the scripts no call used, as [(function, what)]."""
    unscripted, unused = {}, []
    for line in _text_of("standin_script_report").splitlines():
        kind, fn, detail = line.split("\t")
        if kind == "unscripted":
            unscripted[fn] = int(detail)
        else:
            unused.append((fn, detail))
    return unscripted, unused


# Events


def push_event(msg_type, payload=b"", length=None, *, from_thread=False):
    """Queues an event. Types and payloads are str (UTF-8) or bytes; None gives a NULL type or
    payload pointer; length defaults to len(payload) and may be negative, or anything with a NULL
    payload. from_thread: when its turn comes, the event is raised from a new thread of the
    library's own (as raise_from_thread does) and the delivering call goes on at once, so that it
    arrives while the loop thread is inside that core call."""
    msg_type, payload = _bytes(msg_type, "msg_type"), _bytes(payload, "payload")
    if length is None:
        length = 0 if payload is None else len(payload)
    size = 0 if payload is None else len(payload)
    control = "standin_push_thread_event" if from_thread else "standin_push_event"
    _checked("push_event", _call(control, msg_type, payload, size, _integer(length, "length")))


def pending_events():
    return _call("standin_pending_events")


def script_market_data(symbol, events):
    """Each successful vyi_subscribe naming symbol queues these (type, payload) events."""
    symbol = _bytes(symbol, "symbol", none=False)
    events = [(_bytes(msg_type, "msg_type", none=False), _bytes(payload, "payload", none=False))
              for msg_type, payload in events]
    _checked("script_market_data", _call("standin_clear_market_data", symbol))
    for msg_type, payload in events:
        _checked("script_market_data", _call("standin_add_market_data", symbol, msg_type, payload, len(payload)))


def deliver_during(fn):
    """The queued events are also delivered inside fn, before it returns (None: nowhere)."""
    _checked(fn, _call("standin_deliver_during", None if fn is None else _name(fn)))


def set_event_budget(n):
    """At most n more events are delivered (negative: no limit; reset gives 1000000, the standin
    fixture its own budget)."""
    global _budget_set
    _call("standin_set_event_budget", _integer(n, "n"))
    _budget_set = True


def event_budget():
    """How many more events may be delivered (-1: no limit); 0 once the budget is spent."""
    return _call("standin_event_budget")


def event_report():
    """The loop's leftovers, as EventReport(unsubscribed, undelivered, first): the market data no
    successful vyi_subscribe has named, as {symbol: events}, the count of queued events never
    delivered, and the first ten of them as (type, payload) (None for a NULL)."""
    unsubscribed, undelivered, first = {}, 0, []
    for line in _text_of("standin_event_report").splitlines():
        kind, fields = _decode_line(line)
        if kind == "unsubscribed":
            unsubscribed[fields[0]] = fields[1]
        elif kind == "undelivered":
            undelivered = fields[0]
        else:
            first.append(fields)
    return EventReport(unsubscribed, undelivered, first)


def raise_from_thread(msg_type, payload=b"", length=None):
    """Calls the registered callback from a new thread of the library's own; returns at once. The
    event may carry the faults push_event allows."""
    msg_type, payload = _bytes(msg_type, "msg_type"), _bytes(payload, "payload")
    if length is None:
        length = 0 if payload is None else len(payload)
    size = 0 if payload is None else len(payload)
    _checked("raise_from_thread",
             _call("standin_raise_from_thread", msg_type, payload, size, _integer(length, "length")))


def join_threads():
    """Waits for the threads of raise_from_thread; called from one of them, it skips that one."""
    _checked("join_threads", _call("standin_join_threads"))


def set_fast(enabled):
    _checked("set_fast", _call("standin_set_fast", 1 if enabled else 0))


def set_strict(enabled):
    """Strict counting: with it, fast mode too notes the calls answered without a script and the
    scripts used, for script_report(); without it, fast mode notes nothing (reset turns it off)."""
    _call("standin_set_strict", 1 if enabled else 0)


def now_ms():
    """The virtual clock, in milliseconds since the Unix epoch."""
    return _call("standin_now_ms")


def set_now_ms(ms):
    _call("standin_set_now_ms", _integer(ms, "ms"))


def mode():
    """The last mode given to vyi_set_mode (0 after reset)."""
    return _call("standin_mode")


def stop_requested():
    """Whether a vyi_stop is pending, not yet taken by a vyi_run."""
    return bool(_call("standin_stop_requested"))


def stop_error_code():
    """How the last vyi_run ended, read without a journal entry."""
    return _call("standin_stop_error_code")


# Call assertions, in the spirit of unittest.mock


def _as_bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else value


def _request(value):
    """A request as the journal holds it: its bytes, then its length."""
    value = _as_bytes(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return [bytes(value), len(value)]
    return [value]


# How each kind of core parameter is journaled, from the value a wrapper is given.
_JOURNALED = {
    "text": lambda value: [_as_bytes(value)],
    "request": _request,
    "int": lambda value: [value],
    "real": lambda value: [value],
    "truth": lambda value: [bool(value)],
    "callback": lambda value: [True],  # the module always registers its own bridge
}

_signatures = {}


def _signature(wrapper):
    if wrapper not in _signatures:
        parameters, positional, _ = BINDINGS[wrapper]
        kind = inspect.Parameter.POSITIONAL_ONLY if positional else inspect.Parameter.POSITIONAL_OR_KEYWORD
        _signatures[wrapper] = inspect.Signature([inspect.Parameter(name, kind) for name in parameters])
    return _signatures[wrapper]


def _expected(fn, args, kwargs):
    """(core function, its journaled arguments) for a call given as a test writes it: with a wrapper's
    name, the wrapper's parameters (its order, its keywords); with a core function's name, the core
    function's own order, a request as its bytes alone (the length follows). Texts as str or bytes."""
    name = core_name(fn)
    if isinstance(fn, (bytes, bytearray)):
        fn = bytes(fn).decode("ascii", "replace")
    if fn in BINDINGS:
        try:
            bound = _signature(fn).bind(*args, **kwargs).arguments
        except TypeError as error:
            raise TypeError("{}{}: {} (the core function's own order: give its name, {!r})".format(
                fn, _signature(fn), error, name)) from None
        made = []
        for parameter, kind in BINDINGS[fn][2]:
            made += _JOURNALED[kind](None if parameter is None else bound[parameter])
        return name, tuple(made)
    if kwargs:
        raise TypeError("keyword arguments name a wrapper's parameters: give the wrapper's name, not {!r}".format(fn))
    args = [_as_bytes(arg) for arg in args]
    if _flags()[name] & _TAKES_REQUEST and args and isinstance(args[0], (bytes, bytearray)):
        args[0:1] = _request(args[0])
    return name, tuple(args)


_LISTED_CALLS = 20  # a failure lists at most this many calls


def _listed(entries):
    lines = ["  {}{}".format(fn, args) for fn, args in entries[-_LISTED_CALLS:]]
    if len(entries) > _LISTED_CALLS:
        lines.insert(0, "  ... {} earlier".format(len(entries) - _LISTED_CALLS))
    return "\n".join(lines)


def _journal_text(name, seen):
    if seen:
        return "its calls:\n" + _listed([(name, args) for args in seen])
    made = journal()
    if not made:
        return "{} was not called, nor any other core function".format(name)
    return "{} was not called; the calls made:\n{}".format(name, _listed(made))


def assert_called_with(fn, *args, **kwargs):
    """The last call of fn had these arguments: a wrapper's parameters (its order and keywords) when
    fn is a wrapper's name, the core function's own order when it is the core function's."""
    name, expected = _expected(fn, args, kwargs)
    seen = calls(name)
    if not seen or seen[-1] != expected:
        raise AssertionError("expected the last call {}{}; {}".format(name, expected, _journal_text(name, seen)))


def assert_called_once_with(fn, *args, **kwargs):
    """fn was called exactly once, with these arguments (as assert_called_with takes them)."""
    name, expected = _expected(fn, args, kwargs)
    seen = calls(name)
    if seen != [expected]:
        raise AssertionError("expected one call {}{}; {}".format(name, expected, _journal_text(name, seen)))


def assert_not_called(fn):
    """fn was not called since the last reset or clear_journal."""
    name = core_name(fn)
    seen = calls(name)
    if seen:
        raise AssertionError("expected no call of {}; {}".format(name, _journal_text(name, seen)))


def replay(path):
    """A context manager replaying the recorded session at path in this process; see
    csdk_standin.session. A departure fails the block with the report."""
    from csdk_standin.session import replay as replay_session

    return replay_session(path)
