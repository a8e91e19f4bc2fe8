"""Sessions: record a strategy against a live core library, replay it offline with the stand-in, show it.

    python -m csdk_standin record --core PATH --out FILE [--keep-secrets] -- COMMAND [ARGS...]
    python -m csdk_standin replay FILE -- COMMAND [ARGS...]
    python -m csdk_standin show FILE [--function NAME] [--thread N] [--records FIRST-LAST]

In a test, ``with csdk_standin.replay(FILE): ...`` replays FILE in this process and fails with the
departure report if the code inside departs from it. The file format: docs/sessions.md.
"""

import argparse
import collections
import contextlib
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

import csdk_standin

__all__ = ["SessionError", "ReplayDeparture", "Header", "SessionCall", "Result", "Event", "Exit", "End", "LEFT_ALONE",
           "read", "show", "replay", "format_report", "main"]

MAGIC = b"CSDKSESS"
VERSION = 1
PREAMBLE = 12
RECORDER_NAME = "libdadaz3-o-recorder.so"
SECRETS_KEPT = 1
LONG_TEXT = 100  # characters of a text shown before it is cut
LONG_PAYLOAD = 48  # bytes of binary data shown in full; longer data gets a hex preview
DEPARTED = 1  # exit status of a replay that departed from its session


class _LeftAlone:
    def __repr__(self):
        return "left alone"


LEFT_ALONE = _LeftAlone()  # an out-parameter the core library did not set


class SessionError(ValueError):
    """A session file that cannot be used; the message names the file and where it goes wrong."""


class ReplayDeparture(AssertionError):
    """The code replayed departed from its session; the message shows both sides."""


Header = collections.namedtuple("Header", "secrets_kept core functions")
SessionCall = collections.namedtuple("SessionCall", "thread number fn args")
Result = collections.namedtuple("Result", "thread fn items")  # items: (kind, value) pairs
Event = collections.namedtuple("Event", "thread call type payload length")
Exit = collections.namedtuple("Exit", "thread")  # the process exited inside the calls still open
End = collections.namedtuple("End", "calls events")


# ---- reading --------------------------------------------------------------------------------------
# The stand-in's reader (core/session_reader.cpp) reads and checks the file, for replay and for show
# alike: one verdict on every file. It hands each good record over as a line of tab-separated fields
# (the journal's encoding), a batch at a time; "!" and the refusal follow the last good record.

_SESSION_SIGNATURES = {
    "standin_session_open": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_size_t]),
    "standin_session_next": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
    "standin_session_close": (None, [ctypes.c_void_p]),
    "standin_replay_start": (ctypes.c_char_p, [ctypes.c_char_p, ctypes.c_size_t]),
    "standin_replay_finish": (ctypes.c_void_p, [ctypes.POINTER(ctypes.c_size_t)]),
    "standin_replay_report": (ctypes.c_void_p, [ctypes.POINTER(ctypes.c_size_t)]),
}


def _library():
    lib = csdk_standin.library()
    for name, (restype, argtypes) in _SESSION_SIGNATURES.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = restype, argtypes
    return lib


def _field(field):
    return csdk_standin._FIELD_DECODERS[field[0]](field[1:])


def _items(fields):
    """A result's items from its fields: each item's kind, then its values."""
    items = []
    fields = iter(fields)
    for kind in fields:
        if kind in "idt":
            items.append(("text" if kind == "t" else "result", _field(next(fields))))
            continue
        state = _field(next(fields))
        length = _field(next(fields)) if kind == "r" else None
        value = _field(next(fields)) if state == 2 else (LEFT_ALONE, None)[state]
        items.append(("response" if kind == "r" else "address", value))
        if length is not None:
            items.append(("length", length))
    return items


def _record(fields):
    kind = fields[0]
    values = fields[3:]
    if kind == "H":
        core = _field(values[1])
        return Header(bool(_field(values[0]) & SECRETS_KEPT), core and os.fsdecode(core),
                      [_field(name).decode("ascii") for name in values[2:]])
    if kind == "C":
        return SessionCall(_field(values[0]), _field(values[1]), _field(values[2]).decode("ascii"),
                           tuple(_field(field) for field in values[3:]))
    if kind == "R":
        return Result(_field(values[0]), _field(values[2]).decode("ascii"), _items(values[3:]))
    if kind == "E":
        return Event(*(_field(field) for field in values))
    if kind == "X":
        return Exit(_field(values[0]))
    return End(*(_field(field) for field in values))


def read(path):
    """Yields (index, offset, record) for every record of the session at path, in order. Raises
    SessionError, naming the file and the record, at the first one that is cut short, damaged or
    breaks the format (docs/sessions.md), and at the end of a session without its closing record."""
    with open(path, "rb") as file:
        data = file.read()
    lib = _library()
    lines = lib.standin_session_open(data, len(data))
    del data
    if not lines:
        raise MemoryError("the stand-in could not read %s" % path)
    try:
        size = ctypes.c_size_t()
        while True:
            address = lib.standin_session_next(lines, ctypes.byref(size))
            if not size.value:
                return
            for line in ctypes.string_at(address, size.value).decode("ascii").splitlines():
                fields = line.split("\t")
                if fields[0] == "!":
                    raise SessionError("%s: %s" % (path, fields[1]))
                yield _field(fields[1]), _field(fields[2]), _record(fields)
    finally:
        lib.standin_session_close(lines)


# ---- showing --------------------------------------------------------------------------------------

_READABLE = frozenset(range(0x20, 0x7F)) | {0x09, 0x0A, 0x0D}


def _value(value):
    """Readable ASCII as text, other bytes in hex; long ones cut."""
    if not isinstance(value, (bytes, bytearray)):
        return repr(value)
    if _READABLE.issuperset(value):
        text = value.decode("ascii")
        return repr(text) if len(text) <= LONG_TEXT else "%r... (%d bytes)" % (text[:LONG_TEXT], len(value))
    shown = value if len(value) <= LONG_PAYLOAD else value[:LONG_PAYLOAD // 2]
    return "<%d bytes: %s%s>" % (len(value), shown.hex(" "), "" if shown is value else " ...")


def _call_text(fn, args):
    return "%s(%s)" % (fn, ", ".join(_value(arg) for arg in args))


def _line(record, depth):
    indent = "  " * depth
    if isinstance(record, Header):
        return "header: core %s, %d functions, secrets %s" % (
            record.core, len(record.functions), "kept" if record.secrets_kept else "redacted")
    if isinstance(record, End):
        return "end: %d calls, %d events" % record
    if isinstance(record, Exit):
        return "t%d %sexit: the process exited inside its open calls" % (record.thread, indent)
    if isinstance(record, SessionCall):
        return "t%d %scall %d %s" % (record.thread, indent, record.number, _call_text(record.fn, record.args))
    if isinstance(record, Result):
        items = ", ".join("%s %s" % (kind, _value(value)) for kind, value in record.items) or "nothing"
        return "t%d %sreturn %s: %s" % (record.thread, indent, record.fn, items)
    where = "in call %d" % record.call if record.call else "on its own"
    return "t%d %sevent %s %s: %s, length %d" % (
        record.thread, indent, where, _value(record.type), _value(record.payload), record.length)


def show(path, out=sys.stdout, functions=None, threads=None, first=None, last=None):
    """Prints the session one record a line, nested calls indented under the call they came in.
    functions (core function or wrapper names) keeps their calls and results and the events that came
    in them; threads keeps those threads' records; first and last bound the record numbers. The
    header and the closing line show unless a function or thread is asked for."""
    functions = None if functions is None else {csdk_standin.core_name(name) for name in functions}
    threads = None if threads is None else set(threads)
    open_calls = collections.defaultdict(list)  # each thread's open calls, innermost last
    for index, _, record in read(path):
        thread = getattr(record, "thread", None)
        fn = getattr(record, "fn", None)
        if isinstance(record, Event) and record.call:
            fn = open_calls[thread][-1]
        if isinstance(record, Result):
            open_calls[thread].pop()
        shown = ((first is None or index >= first) and (last is None or index <= last) and
                 (threads is None or thread in threads) and (functions is None or fn in functions))
        if shown:
            out.write("%6d %s\n" % (index, _line(record, len(open_calls[thread]) if thread else 0)))
        if isinstance(record, SessionCall):
            open_calls[thread].append(record.fn)


# ---- replaying ------------------------------------------------------------------------------------

def _start(path):
    with open(path, "rb") as file:
        data = file.read()
    error = _library().standin_replay_start(data, len(data))
    if error is not None:
        raise SessionError("%s: %s" % (path, error.decode("utf-8", "replace")))


def _text(function):
    size = ctypes.c_size_t()
    address = function(ctypes.byref(size))
    return ctypes.string_at(address, size.value).decode("ascii") if size.value else ""


def _finish():
    return _text(_library().standin_replay_finish)


def _side(kind, rest, ending):
    if kind == "call":
        call = csdk_standin._decode_line("\t".join(rest))
        return _call_text(call.fn, call.args)
    if kind == "event":
        type_ = csdk_standin._decode_line("event\t" + rest[0]).args[0]
        return "the event %s (length %s)" % (_value(type_), rest[1])
    return {
        "return": "no further call inside %s" % (rest[0] if rest else ""),
        "event-returned": "no further call from the event",
        "end": "no further call (%s)" % ending,
        "exit": "the process exited here",
    }[kind]


def _differences(strategy, session):
    """Lines naming each argument that differs, when both sides call the same function."""
    if strategy[0] != "call" or session[0] != "call":
        return []
    mine, recorded = (csdk_standin._decode_line("\t".join(side[1:])) for side in (strategy, session))
    if mine.fn != recorded.fn:
        return []
    return ["argument %d: %s where the session has %s" % (position, _value(new), _value(old))
            for position, (new, old) in enumerate(zip(mine.args, recorded.args), 1) if new != old]


def _core_of(path):
    """The core library a session was recorded against, from its header."""
    try:
        for _, _, record in read(path):
            return record.core
    except (OSError, SessionError):
        return None


def format_report(raw, path=None, command=None, line=None):
    """The stand-in's departure report as text people read: where, both sides, the arguments that
    differ, the Python line of the departing call (line) and how to record the session again."""
    lines = dict((line.split("\t", 1)[0], line.split("\t")[1:]) for line in raw.splitlines())
    if "refused" in lines:
        return "replay refused: %s" % lines["refused"][0]
    record, thread = lines["record"][0], lines["thread"][0]
    strategy, session = lines["strategy"], lines["session"]
    text = ["replay departed from the session at record %s (thread %s):" % (record, thread),
            "  strategy: " + _side(strategy[0], strategy[1:], "it ended"),
            "  session:  " + _side(session[0], session[1:], "the session has nothing further on this thread")]
    text += ["  differs:  " + difference for difference in _differences(strategy, session)]
    if line:
        text.append("  at:       " + line)
    if path:
        core = _core_of(path) or "CORE"
        text.append("  if the change is intended, record the session again against the live core library:")
        text.append("    python -m csdk_standin record --core %s --out %s -- %s" % (
            core, path, " ".join(command) if command else "COMMAND"))
    return "\n".join(text)


_MACHINERY = {contextlib.__file__, __file__}


class _Departures:
    """Raises ReplayDeparture in the Python code that made the departing call, as soon as it returns:
    a profile function (this thread's, and threads started meanwhile) sees that the stand-in names
    this thread as the one that departed (a departure on the replay's own event thread is raised when
    the block ends). A
    wrapper the interpreter calls as a built-in is seen as it returns (its line is the call's); the
    others at the next call or return the profiler sees, which names the line nearest after."""

    def __init__(self, path):
        self.path = path
        self.departed = ctypes.c_ulong.in_dll(_library(), "standin_replay_departed")
        self.raised = None
        self.previous = sys.getprofile()

    def __call__(self, frame, event, arg):
        if self.previous is not None:
            self.previous(frame, event, arg)
        # Never in the replay's own code, nor in the with statement's, which must end the replay.
        if (self.departed.value != threading.get_ident() or self.raised is not None or
                frame.f_code.co_filename in _MACHINERY):
            return
        caller = frame.f_back if event == "call" and frame.f_back is not None else frame
        line = "%s:%d" % (caller.f_code.co_filename, caller.f_lineno)
        self.raised = ReplayDeparture(format_report(_text(_library().standin_replay_report), self.path, line=line))
        raise self.raised

    def __enter__(self):
        sys.setprofile(self)
        threading.setprofile(self)
        return self

    def __exit__(self, *_):
        sys.setprofile(self.previous)
        threading.setprofile(None)


@contextlib.contextmanager
def replay(path):
    """Replays the session at path in this process: each core call inside the block is answered
    from it and its events arrive where they arrived. Raises SessionError for a file that cannot be
    replayed (or while another replay runs: replays do not nest), and ReplayDeparture (a test
    failure) at the departing call, and again when the block ends unless that one is what ends it."""
    _start(path)
    departures = _Departures(path)
    try:
        with departures:
            yield
    except BaseException as error:
        report = _finish()
        if report and error is not departures.raised:
            raise ReplayDeparture(format_report(report, path))
        raise
    report = _finish()
    if report:
        raise ReplayDeparture(format_report(report, path))


# ---- the commands ---------------------------------------------------------------------------------

def _tail(path):
    """(calls, events) from the closing record, or None when the session has none."""
    try:
        with open(path, "rb") as file:
            file.seek(-25, os.SEEK_END)
            tail = file.read()
    except OSError:
        return None
    size, checksum = struct.unpack_from("<II", tail)
    if size != 17 or tail[8:9] != b"Z" or zlib.crc32(tail[8:]) != checksum:
        return None
    return struct.unpack_from("<QQ", tail, 9)


def _run(command, env):
    """COMMAND's process id and exit status (negative: the signal that killed it), as subprocess.call
    runs it."""
    with subprocess.Popen(command, env=env) as process:
        try:
            return process.pid, process.wait()
        except BaseException:
            process.kill()
            raise


def _shell_status(status):
    """An exit status as a shell reports it: 128 + the signal for a killed command."""
    return 128 - status if status < 0 else status


def _frame(body):
    return struct.pack("<II", len(body), zlib.crc32(body)) + body


def _cut_to_records(path):
    """Cuts a session its process did not close to its complete records: the recorder writes through a
    mapping of a file that it grows in steps, so the rest is zeros, or a record cut short by a kill."""
    with open(path, "r+b") as file:
        data = file.read()
        offset = PREAMBLE
        while offset + 8 <= len(data):
            size, checksum = struct.unpack_from("<II", data, offset)
            body = data[offset + 8:offset + 8 + size]
            if size == 0 or len(body) < size or zlib.crc32(body) != checksum:
                break
            offset += 8 + size
        file.truncate(offset)


def _close_session(path):
    """Adds what the recorder would have written at exit to the session of a process that ended by itself
    without its exit handlers (os._exit): the exit record when it was inside core calls, then the closing
    record. Returns False, changing nothing, for a session that cannot be read to its end."""
    calls = events = 0
    open_calls = collections.defaultdict(list)
    try:
        for _, _, record in read(path):
            if isinstance(record, SessionCall):
                calls += 1
                open_calls[record.thread].append(record.number)
            elif isinstance(record, Result):
                open_calls[record.thread].pop()
            elif isinstance(record, Event):
                events += 1
    except SessionError as error:
        if "incomplete: no closing record" not in str(error):
            return False
    tail = b""
    inside = [(stack[-1], thread) for thread, stack in open_calls.items() if stack]
    if inside:
        buffer = bytearray(b"X")
        _put_unsigned(buffer, max(inside)[1])  # the thread of the latest call still open
        tail += _frame(bytes(buffer))
    with open(path, "ab") as file:
        file.write(tail + _frame(b"Z" + struct.pack("<QQ", calls, events)))
    return True


def _put_unsigned(buffer, value):
    while value >= 0x80:
        buffer.append(value & 0x7F | 0x80)
        value >>= 7
    buffer.append(value)


def record_command(options):
    core = os.path.abspath(options.core)
    if not os.path.isfile(core):
        sys.exit("record: no core library at %s" % core)
    recorder = os.path.join(os.path.dirname(csdk_standin.default_path()), RECORDER_NAME)
    out = os.path.abspath(options.out)
    if os.path.exists(out):
        os.remove(out)  # the first process to call the core library creates it afresh, and only one can
    folder = tempfile.mkdtemp(prefix="csdk-record-")
    processes = os.path.join(folder, "processes")  # "recorded PID", "refused PID", "abandoned PID" lines
    noted = []
    try:
        os.symlink(recorder, os.path.join(folder, csdk_standin.LIBRARY_NAME))
        env = dict(os.environ, CSDK_RECORD_CORE=core, CSDK_RECORD_OUT=out, CSDK_RECORD_PROCESSES=processes,
                   LD_LIBRARY_PATH=os.pathsep.join(filter(None, [folder, os.environ.get("LD_LIBRARY_PATH")])))
        env.pop("CSDK_RECORD_KEEP_SECRETS", None)
        if options.keep_secrets:
            env["CSDK_RECORD_KEEP_SECRETS"] = "1"
        try:
            pid, returned = _run(options.command, env)
        finally:
            if os.path.exists(out) and _tail(out) is None:
                _cut_to_records(out)
        with contextlib.suppress(FileNotFoundError), open(processes) as file:
            noted = [line.split() for line in file]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    status = _shell_status(returned)
    # A recording that missed calls is a failed recording, whatever the command's own status.
    if not os.path.exists(out):
        print("record: nothing recorded: no process of the command made a core call", file=sys.stderr)
        return status or 1
    # The command's own process, recorded, exited with a status of its own (not a signal) and never
    # closed the session: it ended without its exit handlers, every record it made is in the file.
    ended_by_itself = ["recorded", str(pid)] in noted and ["abandoned", str(pid)] not in noted and returned >= 0
    counts = _tail(out)
    if counts is None and ended_by_itself and _close_session(out):
        counts = _tail(out)
    abandoned = any(what == "abandoned" for what, _ in noted)
    if abandoned:
        print("record: %s ends where the recording failed (the recorder said why above)" % out, file=sys.stderr)
    elif counts is None:
        print("record: %s has no closing record: the command did not exit normally" % out, file=sys.stderr)
    else:
        print("record: %d calls and %d events in %s (%d bytes)" % (counts + (out, os.path.getsize(out))),
              file=sys.stderr)
    refused = [number for what, number in noted if what == "refused"]
    if refused:
        print("record: the core calls of process %s are not in the session: it belongs to the first process "
              "that made one" % ", ".join(refused), file=sys.stderr)
    return status or int(abandoned or bool(refused))


def replay_command(options):
    try:
        _start(options.file)  # refuse a damaged file before the command runs
    except (OSError, SessionError) as error:
        print("replay: %s" % error, file=sys.stderr)
        return 2
    _finish()
    folder = tempfile.mkdtemp(prefix="csdk-replay-")
    report_path = os.path.join(folder, "report")
    try:
        env = dict(os.environ, CSDK_STANDIN_REPLAY=os.path.abspath(options.file),
                   CSDK_STANDIN_REPLAY_REPORT=report_path)
        status = _shell_status(_run(options.command, env)[1])
        if not os.path.exists(report_path):
            print("replay: the command ended without the stand-in's report (it made no core call, did not load "
                  "the stand-in, or was killed)", file=sys.stderr)
            return status or DEPARTED
        with open(report_path) as file:
            report = file.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if report:
        print(format_report(report, options.file, options.command), file=sys.stderr)
        return DEPARTED
    return status


def _record_range(text):
    """FIRST-LAST, FIRST- or -LAST (record numbers, inclusive), or one number."""
    first, dash, last = text.partition("-")
    try:
        bounds = (int(first) if first else None, int(last) if last else None) if dash else (int(first),) * 2
    except ValueError:
        raise argparse.ArgumentTypeError("not a record range: %r (FIRST-LAST, FIRST-, -LAST or N)" % text)
    return bounds


def show_command(options):
    first, last = options.records or (None, None)
    try:
        show(options.file, functions=options.function, threads=options.thread, first=first, last=last)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (show FILE | head): stop quietly, as line tools do. stdout goes to the null
        # device, so the interpreter's own flush at exit has nothing left to fail on.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except (OSError, SessionError, ValueError) as error:
        sys.stdout.flush()
        print("show: %s" % error, file=sys.stderr)
        return 1
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m csdk_standin", description="Record a strategy against a "
                                     "core library, replay the session with the stand-in, or show it.")
    commands = parser.add_subparsers(dest="action", required=True)
    record = commands.add_parser("record", help="run COMMAND with the recording library in front of the core "
                                 "library at PATH")
    record.add_argument("--core", required=True, metavar="PATH", help="the core library to record")
    record.add_argument("--out", required=True, metavar="FILE", help="the session file to write")
    record.add_argument("--keep-secrets", action="store_true",
                        help='store credentials (tokens, passwords, the TLS key) as given, not as "redacted", '
                        'and compare them on replay')
    record.add_argument("command", nargs="+", metavar="COMMAND")
    play = commands.add_parser("replay", help="run COMMAND against the stand-in answering from FILE")
    play.add_argument("file", metavar="FILE")
    play.add_argument("command", nargs="+", metavar="COMMAND")
    view = commands.add_parser("show", help="print FILE one record a line: readable ASCII as text, other "
                               "bytes in hex")
    view.add_argument("file", metavar="FILE")
    view.add_argument("--function", action="append", metavar="NAME",
                      help="only calls and results of this core function or wrapper, and the events in them "
                      "(repeatable)")
    view.add_argument("--thread", action="append", type=int, metavar="N", help="only thread N (repeatable)")
    view.add_argument("--records", type=_record_range, metavar="FIRST-LAST",
                      help="only these record numbers (FIRST-LAST, FIRST-, -LAST or N)")
    options = parser.parse_args(argv)
    return {"record": record_command, "replay": replay_command, "show": show_command}[options.action](options)
