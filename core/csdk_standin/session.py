"""Sessions: record a strategy against a live core library, replay it offline with the stand-in, show it.

    python -m csdk_standin record --core PATH --out FILE [--keep-secrets] -- COMMAND [ARGS...]
    python -m csdk_standin replay FILE -- COMMAND [ARGS...]
    python -m csdk_standin show FILE

In a test, ``with csdk_standin.replay(FILE): ...`` replays FILE in this process and fails with the
departure report if the code inside departs from it. The file format is described in core/README.md.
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

class _Body:
    """A record body, read front to back; running past its end raises IndexError."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def bytes(self, size):
        if self.at + size > len(self.data):
            raise IndexError
        self.at += size
        return self.data[self.at - size:self.at]

    def unsigned(self):
        value = shift = 0
        while True:
            part = self.byte()
            value |= (part & 0x7F) << shift
            shift += 7
            if not part & 0x80:
                return value

    def signed(self):
        raw = self.unsigned()
        return (raw >> 1) ^ -(raw & 1)

    def optional(self):
        size = self.unsigned()
        return None if size == 0 else self.bytes(size - 1)

    def done(self):
        return self.at == len(self.data)


def _result_items(body):
    items = []
    while not body.done():
        kind = chr(body.byte())
        if kind == "i":
            items.append(("result", body.signed()))
        elif kind == "d":
            items.append(("result", struct.unpack("<d", body.bytes(8))[0]))
        elif kind == "t":
            items.append(("text", body.optional()))
        elif kind in "ra":
            state = body.byte()
            length = body.signed() if kind == "r" else None
            value = (LEFT_ALONE, None)[state] if state < 2 else (
                body.bytes(body.unsigned()) if kind == "r" else body.optional())
            items.append(("response" if kind == "r" else "address", value))
            if length is not None:
                items.append(("length", length))
        else:
            raise ValueError("unknown result item %r" % kind)
    return items


def read(path):
    """Yields (index, offset, record) for every record of the session at path, in order. Raises
    SessionError, naming the file and the record, at the first one that is cut short, damaged or
    out of place, and at the end of a session without its closing record."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:len(MAGIC)] != MAGIC or len(data) < PREAMBLE:
        raise SessionError("%s: not a session file (it does not start with CSDKSESS)" % path)
    version = struct.unpack_from("<H", data, 8)[0]
    if version != VERSION:
        raise SessionError("%s: session format version %d; csdk_standin reads version %d" % (path, version, VERSION))
    functions = []
    open_calls = collections.defaultdict(list)
    calls = events = 0
    offset, index, ended, exited = PREAMBLE, 0, False, False
    while offset < len(data):
        where = "%s: record %d at byte %d: " % (path, index, offset)
        if ended:
            raise SessionError(where + "a record after the closing record")
        if len(data) - offset < 8:
            raise SessionError(where + "truncated: the record's frame is cut short")
        size, checksum = struct.unpack_from("<II", data, offset)
        remaining = len(data) - offset - 8
        if size > remaining:
            raise SessionError(where + "truncated: the record claims %d bytes, %d remain" % (size, remaining))
        raw = data[offset + 8:offset + 8 + size]
        if zlib.crc32(raw) != checksum:
            raise SessionError(where + "checksum mismatch (damaged)")
        body = _Body(raw)
        try:
            kind = chr(body.byte())
            if (index == 0) != (kind == "H"):
                raise ValueError("the header must come first, once")
            if exited and kind != "Z":
                raise ValueError("a record after the exit record")
            if kind == "H":
                flags = body.unsigned()
                core = body.optional()
                functions = [body.optional().decode("ascii") for _ in range(body.unsigned())]
                record = Header(bool(flags & SECRETS_KEPT), core and os.fsdecode(core), functions)
            elif kind == "C":
                thread, fn = body.unsigned(), functions[body.unsigned()]
                fields = body.bytes(len(raw) - body.at).decode("ascii")
                calls += 1
                record = SessionCall(thread, calls, fn, csdk_standin._decode_line(fn + fields).args)
                open_calls[thread].append(record)
            elif kind == "R":
                thread = body.unsigned()
                if not open_calls[thread]:
                    raise ValueError("a result with no call open on its thread")
                record = Result(thread, open_calls[thread].pop().fn, _result_items(body))
            elif kind == "E":
                record = Event(body.unsigned(), body.unsigned(), body.optional(), body.optional(), body.signed())
                events += 1
            elif kind == "X":
                record = Exit(body.unsigned())
                exited = True
            elif kind == "Z":
                record = End(*struct.unpack("<QQ", body.bytes(16)))
                if record != (calls, events):
                    raise ValueError("the closing record's counts differ from the records")
                ended = True
            else:
                raise ValueError("unknown record kind %r" % kind)
            if not body.done():
                raise ValueError("malformed record")
        except (IndexError, UnicodeDecodeError, KeyError) as error:
            raise SessionError(where + "malformed record") from error
        except ValueError as error:
            raise SessionError(where + str(error)) from error
        yield index, offset, record
        offset += 8 + size
        index += 1
    if not ended:
        raise SessionError("%s: incomplete: no closing record after record %d (the recording was interrupted); "
                           "a session is replayed whole or not at all" % (path, index - 1))


# ---- showing --------------------------------------------------------------------------------------

def _value(value):
    """Texts as text where they decode, bytes otherwise; long ones cut, binary ones as a hex preview."""
    if not isinstance(value, (bytes, bytearray)):
        return repr(value)
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is not None and text.isprintable():
        return repr(text) if len(text) <= LONG_TEXT else "%r... (%d bytes)" % (text[:LONG_TEXT], len(value))
    if len(value) <= LONG_PAYLOAD:
        return repr(bytes(value))
    return "<%d bytes: %s ...>" % (len(value), value[:LONG_PAYLOAD // 2].hex(" "))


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


def show(path, out=sys.stdout):
    """Prints the session one record a line, nested calls indented under the call they came in."""
    depth = collections.Counter()
    for index, _, record in read(path):
        if isinstance(record, Result):
            depth[record.thread] -= 1
        out.write("%6d %s\n" % (index, _line(record, depth[getattr(record, "thread", 0)])))
        if isinstance(record, SessionCall):
            depth[record.thread] += 1


# ---- replaying ------------------------------------------------------------------------------------

_REPLAY_SIGNATURES = {
    "standin_replay_start": (ctypes.c_char_p, [ctypes.c_char_p, ctypes.c_size_t]),
    "standin_replay_finish": (ctypes.c_void_p, [ctypes.POINTER(ctypes.c_size_t)]),
}


def _library():
    lib = csdk_standin.library()
    for name, (restype, argtypes) in _REPLAY_SIGNATURES.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = restype, argtypes
    return lib


def _start(path):
    with open(path, "rb") as file:
        data = file.read()
    error = _library().standin_replay_start(data, len(data))
    if error is not None:
        raise SessionError("%s: %s" % (path, error.decode("utf-8", "replace")))


def _finish():
    size = ctypes.c_size_t()
    address = _library().standin_replay_finish(ctypes.byref(size))
    return ctypes.string_at(address, size.value).decode("ascii") if size.value else ""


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


def format_report(raw):
    """The stand-in's departure report as text people read."""
    lines = dict((line.split("\t", 1)[0], line.split("\t")[1:]) for line in raw.splitlines())
    if "refused" in lines:
        return "replay refused: %s" % lines["refused"][0]
    record, thread = lines["record"][0], lines["thread"][0]
    strategy, session = lines["strategy"], lines["session"]
    return "replay departed from the session at record %s (thread %s):\n  strategy: %s\n  session:  %s" % (
        record, thread, _side(strategy[0], strategy[1:], "it ended"),
        _side(session[0], session[1:], "the session has nothing further on this thread"))


@contextlib.contextmanager
def replay(path):
    """Replays the session at path in this process: each core call inside the block is answered
    from it and its events arrive where they arrived. Raises SessionError for a file that cannot be
    replayed, and ReplayDeparture (a test failure) when the block departs from the session."""
    _start(path)
    try:
        yield
    finally:
        report = _finish()
        if report:
            raise ReplayDeparture(format_report(report))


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
        print(format_report(report), file=sys.stderr)
        return DEPARTED
    return status


def show_command(options):
    try:
        show(options.file)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (show FILE | head): stop quietly, as line tools do. stdout goes to the null
        # device, so the interpreter's own flush at exit has nothing left to fail on.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except (OSError, SessionError) as error:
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
    view = commands.add_parser("show", help="print FILE one record a line")
    view.add_argument("file", metavar="FILE")
    options = parser.parse_args(argv)
    return {"record": record_command, "replay": replay_command, "show": show_command}[options.action](options)
