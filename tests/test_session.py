"""Record a session through the recording library (with the stand-in playing the live core library),
replay it with a fresh stand-in, show it: the commands of `python -m csdk_standin`, the in-process
replay, the session file's checks and the secrets it leaves out."""

import contextlib
import io
import os
import random
import re
import signal
import subprocess
import sys
import textwrap
import threading
from unittest import mock

import pytest

import c_sdk
import csdk_standin
from conftest import ROOT, run_python
from csdk_standin import session

import session_files

STRATEGY = os.path.join(ROOT, "tests", "session_strategy.py")
EXAMPLE = os.path.join(ROOT, "examples", "strategy.py")


def csdk_standin_command(*arguments, check=None):
    """python -m csdk_standin ARGUMENTS, from outside the repository; returns the completed process."""
    process = subprocess.run([sys.executable, "-m", "csdk_standin", *arguments], capture_output=True, text=True,
                             cwd=os.path.dirname(ROOT), timeout=120, env=dict(os.environ, PYTHONPATH=ROOT))
    if check is not None:
        assert process.returncode == check, process.stderr
    return process


def record(out, *command, keep_secrets=False):
    options = ["--keep-secrets"] if keep_secrets else []
    return csdk_standin_command("record", "--core", csdk_standin.default_path(), "--out", str(out), *options,
                                "--", sys.executable, *command)


def python(*command):
    return subprocess.run([sys.executable, *command], capture_output=True, text=True, timeout=120,
                          cwd=os.path.dirname(ROOT), env=dict(os.environ, PYTHONPATH=ROOT))


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """The test strategy recorded once: (session path, its output)."""
    path = tmp_path_factory.mktemp("session") / "strategy.session"
    process = record(path, STRATEGY)
    assert process.returncode == 0, process.stderr
    return path, process.stdout


def test_recording_changes_nothing_and_a_replay_reproduces_output_and_journal(recorded):
    path, recorded_output = recorded
    plain = python(STRATEGY)
    assert plain.returncode == 0, plain.stderr
    # The output ends with the stand-in's journal: the same calls, arguments and order all three times.
    assert recorded_output == plain.stdout
    assert "journal Call(fn='vyi_place_order_pb', args=(b'buy;volume=100', 14))" in plain.stdout
    assert "event from-thread b'\\x01\\x02'\ncash from the thread (0, b'available=250000')" in plain.stdout
    replayed = csdk_standin_command("replay", str(path), "--", sys.executable, STRATEGY, check=0)
    assert replayed.stdout == plain.stdout
    assert replayed.stderr == ""


def test_the_record_command_says_what_it_wrote(tmp_path):
    process = record(tmp_path / "s", STRATEGY)
    calls, events = sum(1 for line in process.stdout.splitlines() if line.startswith("journal ")), 8
    assert process.stderr == "record: %d calls and %d events in %s (%d bytes)\n" % (
        calls, events, tmp_path / "s", os.path.getsize(tmp_path / "s"))


def test_the_session_holds_each_call_result_and_event_where_it_happened(recorded):
    path, _ = recorded
    records = [record for _, _, record in session.read(path)]
    calls = {record.number: record for record in records if isinstance(record, session.SessionCall)}
    run = next(number for number, call in calls.items() if call.fn == "vyi_run")
    order = next(call for call in calls.values() if call.fn == "vyi_place_order_pb")
    assert order.args == (b"buy;volume=100", 14)
    events = [record for record in records if isinstance(record, session.Event)]
    assert [(event.type, event.call and calls[event.call].fn) for event in events] == [
        (b"notice", "vyi_get_cash_pb"), (b"polled", "vyi_poll"), (b"from-thread", 0), (b"tick", "vyi_run"),
        (b"bar", "vyi_run"),
        (b"depth", "vyi_run"), (b"timer", "vyi_run"), (b"timer", "vyi_run")]
    assert events[2].thread != events[0].thread == order.thread
    assert events[4].payload == b"close=10.56\x00\xff" and events[4].length == 13
    # The order comes between the bar and the depth event, inside the run.
    index = records.index
    assert index(events[4]) < index(order) < index(events[5]) and events[4].call == run
    results = {record.fn: dict(record.items) for record in records if isinstance(record, session.Result)}
    assert results["vyi_get_positions_pb"] == {"result": 2, "response": None, "length": 5}
    assert results["vyi_get_orders_pb"] == {"result": 4, "response": b"", "length": -3}
    assert results["vyi_get_account_status_pb"]["response"] is session.LEFT_ALONE
    assert results["vyi_strerror"] == {"text": b"broken \xff text"}
    assert results["vyi_get_serv_addr"] == {"result": 0, "address": b"10.0.0.8:7001"}
    assert results["vyi_now_plus"] == {"result": 1767576601.0}
    assert isinstance(records[-1], session.End) and records[-1] == (len(calls), len(events))


@pytest.mark.parametrize("options, sides", [
    pytest.param(["--volume", "200"], ["  strategy: vyi_place_order_pb('buy;volume=200', 14)",
                                       "  session:  vyi_place_order_pb('buy;volume=100', 14)",
                                       "  differs:  argument 1: 'buy;volume=200' where the session has "
                                       "'buy;volume=100'"], id="other-arguments"),
    pytest.param(["--skip-poll"], ["  strategy: vyi_set_timer(500)", "  session:  vyi_poll()"],
                 id="a-call-left-out"),
])
def test_a_departing_strategy_fails_with_both_sides_and_how_to_record_again(recorded, options, sides):
    path, _ = recorded
    process = csdk_standin_command("replay", str(path), "--", sys.executable, STRATEGY, *options)
    assert process.returncode == session.DEPARTED
    report = process.stderr.splitlines()
    assert re.fullmatch(r"replay departed from the session at record \d+ \(thread 1\):", report[0])
    assert report[1:] == sides + [
        "  if the change is intended, record the session again against the live core library:",
        "    python -m csdk_standin record --core %s --out %s -- %s" % (
            csdk_standin.default_path(), path, " ".join([sys.executable, STRATEGY, *options]))]


def run_strategy_in_process(*options):
    import session_strategy

    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        session_strategy.main(list(options))
    return output.getvalue()


def test_in_process_replay_answers_from_the_session(recorded, core):
    path, recorded_output = recorded
    with core.replay(path):
        assert run_strategy_in_process() == recorded_output


def line_of(path, marker):
    with open(path) as file:
        return "%s:%d" % (path, next(number for number, line in enumerate(file, 1) if marker in line))


def test_in_process_replay_raises_at_the_departing_call_inside_the_callable(recorded, standin):
    path, _ = recorded
    with pytest.raises(session.ReplayDeparture) as failure:
        with standin.replay(path):  # the plugin's fixture
            run_strategy_in_process("--volume", "300")
    assert isinstance(failure.value, AssertionError)
    # Raised first where the callable placed the order (the plugin kept it as the callable's error),
    # then again as the block ends, since the strategy went on.
    [raised] = standin.callback_errors()
    assert isinstance(raised, session.ReplayDeparture)
    lines = str(raised).splitlines()
    assert lines[1:5] == [
        "  strategy: vyi_place_order_pb('buy;volume=300', 14)",
        "  session:  vyi_place_order_pb('buy;volume=100', 14)",
        "  differs:  argument 1: 'buy;volume=300' where the session has 'buy;volume=100'",
        "  at:       " + line_of(os.path.join(ROOT, "tests", "session_strategy.py"), "py_vyi_place_order(")]
    assert lines[5:] == [
        "  if the change is intended, record the session again against the live core library:",
        "    python -m csdk_standin record --core %s --out %s -- COMMAND" % (csdk_standin.default_path(), path)]
    assert str(failure.value).splitlines()[1:4] == lines[1:4]


def test_a_departure_raises_at_the_call_and_the_code_after_it_never_runs(recorded, core):
    path, _ = recorded
    reached = []
    with pytest.raises(session.ReplayDeparture) as failure:
        with core.replay(path):
            c_sdk.py_vyi_set_token("another token")
            c_sdk.vyi_init()  # departs: the session sets the bus here
            reached.append("after")
    assert reached == []
    # A built-in wrapper is seen as it returns: the line is the call's own.
    assert str(failure.value).splitlines()[1:4] == [
        "  strategy: vyi_init()",
        "  session:  vyi_set_bus_info('bus:9000', 'trader', 'redacted')",
        "  at:       " + line_of(__file__, "departs: the session sets the bus here")]


def test_code_that_stops_short_of_the_session_departs_at_the_first_missing_call(recorded, core):
    path, _ = recorded
    with pytest.raises(session.ReplayDeparture) as failure:
        with core.replay(path):
            assert c_sdk.py_vyi_set_token("another token") == 0  # credentials match on the function alone
    assert str(failure.value).splitlines()[:3] == [
        "replay departed from the session at record 3 (thread 1):",
        "  strategy: no further call (it ended)",
        "  session:  vyi_set_bus_info('bus:9000', 'trader', 'redacted')"]


def test_after_a_replay_the_stand_in_answers_on_its_own_again(recorded, core):
    path, _ = recorded
    with pytest.raises(session.ReplayDeparture):
        with core.replay(path):
            pass
    core.script_status("vyi_init", 9)
    core.push_event(b"tick", b"x")
    seen = []
    c_sdk.py_vyi_set_data_callback(lambda kind, payload: seen.append(kind))
    assert c_sdk.vyi_init() == 9
    assert c_sdk.vyi_poll() == 1 and seen == ["tick"]


def test_the_example_strategy_records_and_replays(tmp_path):
    path = tmp_path / "example.session"
    recorded = record(path, EXAMPLE)
    assert recorded.returncode == 0, recorded.stderr
    plain = python(EXAMPLE)
    assert recorded.stdout == plain.stdout
    assert "orders placed: 1 [ord-1 buy 2300 SHSE.600000 at 10.56]" in plain.stdout
    replayed = csdk_standin_command("replay", str(path), "--", sys.executable, EXAMPLE, check=0)
    assert replayed.stdout == plain.stdout
    # One event more than recorded: the strategy waits for it where the session has its stop.
    departed = csdk_standin_command("replay", str(path), "--", sys.executable, EXAMPLE, "--events", "9")
    assert departed.returncode == session.DEPARTED
    assert departed.stderr.splitlines()[1:3] == ["  strategy: no further call inside vyi_run",
                                                 "  session:  vyi_stop()"]


SECRETS_CODE = """
import c_sdk
c_sdk.py_vyi_set_token("token-1")
c_sdk.py_vyi_set_apitoken("api-token-2")
c_sdk.py_vyi_set_bus_info("bus:1", "user", "bus-password-3")
c_sdk.py_vyi_set_ctp_md_info("front", "user", "ctp-password-4")
c_sdk.py_vyi_set_serv_addr("addr")
c_sdk.vyi_init()
"""
SECRETS = [b"token-1", b"api-token-2", b"bus-password-3", b"ctp-password-4"]


@pytest.mark.parametrize("keep", [False, True], ids=["redacted", "kept"])
def test_secrets_are_stored_as_redacted_unless_kept(tmp_path, keep):
    path = tmp_path / "secrets.session"
    assert record(path, "-c", SECRETS_CODE, keep_secrets=keep).returncode == 0
    data = path.read_bytes()
    # Arguments are stored as the journal writes them (bytes in hex); neither form may be in the file.
    assert [secret in data or secret.hex().encode() in data for secret in SECRETS] == [keep] * 4
    calls = [(record.fn, record.args) for _, _, record in session.read(path) if isinstance(record, session.SessionCall)]
    secret = (lambda value: value) if keep else (lambda value: b"redacted")
    assert calls == [
        ("vyi_set_token", (secret(b"token-1"),)),
        ("vyi_set_apitoken", (secret(b"api-token-2"),)),
        ("vyi_set_bus_info", (b"bus:1", b"user", secret(b"bus-password-3"))),
        ("vyi_set_ctp_md_info", (b"front", b"user", secret(b"ctp-password-4"))),
        ("vyi_set_serv_addr", (b"addr",)),
        ("vyi_init", ()),
    ]
    # Replayed with other credentials: a redacted session compares the other arguments only, one that
    # keeps them compares them as any argument.
    other = SECRETS_CODE.replace("-1", "-x").replace("-2", "-y").replace("-3", "-z").replace("-4", "-w")
    replayed = csdk_standin_command("replay", str(path), "--", sys.executable, "-c", other)
    if keep:
        assert replayed.stderr.splitlines()[1:4] == ["  strategy: vyi_set_token('token-x')",
                                                     "  session:  vyi_set_token('token-1')",
                                                     "  differs:  argument 1: 'token-x' where the session has 'token-1'"]
        other = SECRETS_CODE
    else:
        # A replay drives the stand-in on purpose: vyi_init does not warn that it is not the real library.
        assert (replayed.returncode, replayed.stderr) == (0, "")
    departed = csdk_standin_command("replay", str(path), "--", sys.executable, "-c",
                                    other.replace('"addr"', '"elsewhere"'))
    assert departed.stderr.splitlines()[1:3] == ["  strategy: vyi_set_serv_addr('elsewhere')",
                                                 "  session:  vyi_set_serv_addr('addr')"]


def show_lines(path):
    process = csdk_standin_command("show", str(path), check=0)
    return process.stdout.splitlines()


def test_show_prints_one_record_a_line(recorded):
    path, _ = recorded
    lines = [line.split(None, 1)[1] for line in show_lines(path)]
    assert lines[0].startswith("header: core %s, 186 functions, secrets redacted" % csdk_standin.default_path())
    assert "t1 call 1 vyi_set_token('redacted')" in lines
    assert "t1 return vyi_strerror: text <13 bytes: 62 72 6f 6b 65 6e 20 ff 20 74 65 78 74>" in lines
    assert "t1 return vyi_get_positions_pb: result 2, response None, length 5" in lines
    assert "t1 return vyi_get_account_status_pb: result 7, response left alone, length 0" in lines
    # Nested calls indented under the call they came in; events name it; the thread's own event.
    run = next(line for line in lines if line.endswith("vyi_run()")).split()[2]
    assert "t1   event in call %s 'bar': <13 bytes: 63 6c 6f 73 65 3d 31 30 2e 35 36 00 ff>, length 13" % run in lines
    assert "t1   call %d vyi_place_order_pb('buy;volume=100', 14)" % (int(run) + 1) in lines
    assert "t2 event on its own 'from-thread': <2 bytes: 01 02>, length 2" in lines
    # Readable ASCII as text, cut after 100 characters; other bytes in hex, long ones cut.
    instruments = next(line for line in lines if line.startswith("t1 return vyi_get_instruments"))
    assert instruments.endswith("SHSE.600004;lot=100;'... (199 bytes), length 199")
    assert "'depth': <64 bytes: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 ...>, " \
           "length 64" in " ".join(lines)
    assert lines[-1].startswith("end: ")


@pytest.mark.parametrize("options, expected", [
    (["--function", "py_vyi_get_cash"], [  # a wrapper's name: its core function's calls, results, events
        "t1 call 12 vyi_get_cash_pb('c', 1)", "t1   event in call 12 'notice': 'queued before the run', length 21",
        "t1 return vyi_get_cash_pb: result 0, response 'available=250000', length 16",
        "t2 call 14 vyi_get_cash_pb('thread', 6)",
        "t2 return vyi_get_cash_pb: result 0, response 'available=250000', length 16"]),
    (["--thread", "2"], ["t2 event on its own 'from-thread': <2 bytes: 01 02>, length 2",
                         "t2 call 14 vyi_get_cash_pb('thread', 6)",
                         "t2 return vyi_get_cash_pb: result 0, response 'available=250000', length 16"]),
    (["--records", "38-39", "--function", "vyi_run"], [
        "t1   event in call 17 'bar': <13 bytes: 63 6c 6f 73 65 3d 31 30 2e 35 36 00 ff>, length 13"]),
    (["--records", "-1"], ["header: core %s, 186 functions, secrets redacted" % csdk_standin.default_path(),
                           "t1 call 1 vyi_set_token('redacted')"]),
    (["--records", "53-"], ["end: 22 calls, 8 events"]),
    (["--records", "7"], ["t1 call 4 vyi_init()"]),
])
def test_show_filters_by_function_thread_and_record_range(recorded, options, expected):
    path, _ = recorded
    process = csdk_standin_command("show", str(path), *options, check=0)
    assert [line.split(None, 1)[1] for line in process.stdout.splitlines()] == expected


@pytest.mark.parametrize("options, message", [
    (["--records", "a-b"], "not a record range: 'a-b'"),
    (["--function", "vyi_nothing"], "unknown core function"),
])
def test_show_refuses_a_filter_it_cannot_use(recorded, options, message):
    path, _ = recorded
    process = csdk_standin_command("show", str(path), *options)
    assert process.returncode in (1, 2) and message in process.stderr and "Traceback" not in process.stderr


def test_show_stops_quietly_when_its_reader_goes_away(recorded):
    """show FILE | head: the reader closes the pipe before show has written; no traceback, status 0."""
    path, _ = recorded
    process = subprocess.Popen([sys.executable, "-m", "csdk_standin", "show", str(path)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=os.path.dirname(ROOT), env=dict(os.environ, PYTHONPATH=ROOT))
    process.stdout.close()
    _, errors = process.communicate(timeout=120)
    assert (process.returncode, errors) == (0, b"")


# ---- damaged and cut sessions --------------------------------------------------------------------

def boundaries(path):
    return [offset for _, offset, _ in session.read(path)]


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]


DAMAGE = [
    # (id, change to the file's bytes given the record offsets, what the refusal says)
    ("cut-inside-a-record", lambda data, at: data[:at[-2] + 11],
     r"record {n2} at byte {o2}: truncated: the record claims \d+ bytes, 3 remain"),
    ("cut-inside-a-frame", lambda data, at: data[:at[-2] + 5],
     r"record {n2} at byte {o2}: truncated: the record's frame is cut short"),
    ("no-closing-record", lambda data, at: data[:at[-1]],
     r"incomplete: no closing record after record {n2} \(the recording was interrupted\); a session is "
     r"replayed whole or not at all"),
    ("a-flipped-byte", lambda data, at: flip(data, at[5] + 10),
     r"record 5 at byte {o5}: checksum mismatch \(damaged\)"),
    ("not-a-session", lambda data, at: b"#!/bin/sh\n" + data,
     r"not a session file \(it does not start with CSDKSESS\)"),
    ("a-later-version", lambda data, at: data[:8] + b"\x02\x00" + data[10:],
     r"session format version 2; csdk_standin reads version 1"),
]


@pytest.mark.parametrize("change, message", [case[1:] for case in DAMAGE], ids=[case[0] for case in DAMAGE])
def test_a_damaged_session_is_refused_naming_where(recorded, tmp_path, core, change, message):
    path, _ = recorded
    at = boundaries(path)
    damaged = tmp_path / "damaged.session"
    damaged.write_bytes(change(path.read_bytes(), at))
    expected = re.escape(str(damaged)) + ": " + message.format(n2=len(at) - 2, o2=at[-2], o5=at[5])

    shown = csdk_standin_command("show", str(damaged), check=1)
    assert re.fullmatch("show: " + expected, shown.stderr.strip())

    marker = tmp_path / "ran"
    refused = csdk_standin_command("replay", str(damaged), "--", sys.executable, "-c",
                                   "open(%r, 'w').close()" % str(marker), check=2)
    assert re.fullmatch("replay: " + expected, refused.stderr.strip())
    assert not marker.exists()  # never half-replayed: the command does not run

    with pytest.raises(session.SessionError, match="^" + expected):
        with core.replay(damaged):
            pass
    assert c_sdk.vyi_init() == 0 and core.journal() == [core.Call("vyi_init", ())]  # no replay runs


def test_a_killed_recording_leaves_every_written_record_readable(tmp_path):
    path = tmp_path / "killed.session"
    code = """
import ctypes, os, signal
import c_sdk
c_sdk.py_vyi_set_serv_addr("addr")
c_sdk.py_vyi_get_cash(b"cash")
ctypes.CDLL("libdadaz3-o.so").recorder_flush()  # the recorder, loaded under the core library's name
os.kill(os.getpid(), signal.SIGKILL)
"""
    process = record(path, "-c", code)
    assert process.returncode == 128 + signal.SIGKILL  # as a shell reports a killed command
    assert "has no closing record" in process.stderr
    shown = csdk_standin_command("show", str(path), check=1)
    assert [line.split(None, 1)[1] for line in shown.stdout.splitlines()[1:]] == [
        "t1 call 1 vyi_set_serv_addr('addr')", "t1 return vyi_set_serv_addr: nothing",
        "t1 call 2 vyi_get_cash_pb('cash', 4)", "t1 return vyi_get_cash_pb: result 0, response '', length 0"]
    assert "incomplete: no closing record after record 4" in shown.stderr
    csdk_standin_command("replay", str(path), "--", sys.executable, "-c", "pass", check=2)


def test_a_child_process_of_the_recorded_command_is_not_recorded(tmp_path):
    path = tmp_path / "parent.session"
    code = """
import subprocess, sys
import c_sdk
c_sdk.py_vyi_set_serv_addr("parent")
subprocess.run([sys.executable, "-c", "import c_sdk; c_sdk.py_vyi_set_serv_addr('child')"], check=True)
c_sdk.py_vyi_set_strategy_id("parent")
"""
    process = record(path, "-c", code)
    assert process.returncode == 1, process.stderr  # a recording that misses calls has failed
    assert re.search(r"csdk recorder: .*parent.session belongs to another process; process \d+ is not recorded",
                     process.stderr)
    calls = [record.args for _, _, record in session.read(path) if isinstance(record, session.SessionCall)]
    assert calls == [(b"parent",), (b"parent",)]


@pytest.mark.parametrize("arguments, status, message", [
    (["record", "--core", "/nonexistent/lib.so", "--out", "x", "--", "true"], 1, "record: no core library at "),
    (["replay", "/nonexistent/s.session", "--", "true"], 2, "replay: [Errno 2] No such file or directory"),
    (["show", "/nonexistent/s.session"], 1, "show: [Errno 2] No such file or directory"),
])
def test_command_errors(arguments, status, message):
    process = csdk_standin_command(*arguments, check=status)
    assert process.stderr.startswith(message)


def test_the_recording_library_alone_refuses_to_start():
    recorder = os.path.join(os.path.dirname(csdk_standin.default_path()), session.RECORDER_NAME)
    process = python("-c", "import ctypes; ctypes.CDLL(%r)" % recorder)
    assert process.returncode == 70
    assert process.stderr == ("csdk recorder: CSDK_RECORD_CORE and CSDK_RECORD_OUT are not set; run the command "
                              "with python -m csdk_standin record\n")


# ---- the format's rules: one reader, one verdict for replay and show --------------------------------

def built(*steps, functions=None, flags=0, preamble_bytes=None, cut=False):
    """A session from steps, each called with the SessionFile (calls return their numbers)."""
    files = session_files.SessionFile(functions=functions, flags=flags)
    for step in steps:
        step(files)
    return files.cut() if cut else files.closed(preamble_bytes)


def call(thread, fn, *fields):
    return lambda files: files.call(thread, fn, *fields)


def result(thread, *items):
    return lambda files: files.result(thread, *items)


def event(thread, call_number, *rest, **keywords):
    return lambda files: files.event(thread, call_number, *rest, **keywords)


def raw(body):
    return lambda files: files.add(body)


sf = session_files
OK = [call(1, "vyi_init"), result(1, sf.integer(0))]
OFFSET = r"\d+"
# (id, the file's bytes, the record that is refused (None: the file as a whole), why)
BROKEN = [
    ("in-call-event-numbered-0", built(call(1, "vyi_poll"), event(1, 0, b"t"), result(1, sf.integer(1))), 2,
     "an event numbered for call 0 where its thread's innermost call is 1"),
    ("event-numbered-for-an-outer-call", built(call(1, "vyi_run"), call(1, "vyi_poll"), event(1, 1, b"t")), 3,
     "an event numbered for call 1 where its thread's innermost call is 2"),
    ("event-numbered-for-a-call-that-never-was", built(call(1, "vyi_run"), event(1, 7, b"t")), 2,
     "an event numbered for call 7 where its thread's innermost call is 1"),
    ("event-outside-any-call-on-a-strategy-thread", built(*OK, event(1, 0, b"t")), 3,
     "an event outside any call on a thread that is not the core library's own"),
    ("result-without-its-address", built(call(1, "vyi_get_serv_addr", sf.text(b"md")), result(1, sf.integer(0))),
     2, "the result lacks its items"),
    ("result-with-an-item-too-many", built(call(1, "vyi_init"), result(1, sf.integer(0), sf.integer(0))), 2,
     r"malformed record \(bytes after its last field\)"),
    ("result-item-of-another-kind", built(call(1, "vyi_now_plus"), result(1, sf.integer(5))), 2,
     "a result item that its function does not have"),
    ("int-result-beyond-int", built(call(1, "vyi_init"), result(1, sf.integer(2**31))), 2,
     "an int result out of the int range"),
    ("int-result-below-int", built(call(1, "vyi_init"), result(1, sf.integer(-2**31 - 1))), 2,
     "an int result out of the int range"),
    ("thread-beyond-32-bits", built(call(2**32 + 1, "vyi_init")), 1,
     r"thread 4294967297 out of order \(0 threads so far\)"),
    ("thread-skipped", built(*OK, call(3, "vyi_init")), 3, r"thread 3 out of order \(1 threads so far\)"),
    ("thread-0", built(call(0, "vyi_init")), 1, r"thread 0 out of order \(0 threads so far\)"),
    ("response-longer-than-its-bytes", built(call(1, "vyi_get_cash_pb", *sf.request(b"c")),
                                             result(1, sf.integer(0), b"r\x02" + sf.sv(100) + sf.uv(3) + b"abc")),
     2, "a response whose bytes differ from its length"),
    ("response-of-10**8-bytes-with-3", built(
        call(1, "vyi_get_cash_pb", *sf.request(b"c")),
        result(1, sf.integer(0), b"r\x02" + sf.sv(10**8) + sf.uv(10**8) + b"abc")), 2,
     r"malformed record \(a field cut short or not in its one encoding\)"),
    ("response-length-beyond-int", built(call(1, "vyi_get_cash_pb", *sf.request(b"c")),
                                         result(1, sf.integer(0), sf.response(1, 2**31))), 2,
     "a response length out of the int range"),
    ("response-state-3", built(call(1, "vyi_get_cash_pb", *sf.request(b"c")),
                               result(1, sf.integer(0), sf.response(3, 0))), 2,
     "an out-parameter state that is not 0, 1 or 2"),
    ("address-set-to-null-text", built(call(1, "vyi_get_serv_addr", sf.text(b"md")),
                                       result(1, sf.integer(0), b"a\x02\x00")), 2,
     "a text out-parameter set to a NULL text"),
    ("text-with-a-nul-byte", built(call(1, "vyi_strerror", "i1"), result(1, sf.returned_text(b"a\0b"))), 2,
     "a text with a NUL byte"),
    ("event-payload-of-10**8-bytes-with-3", built(call(1, "vyi_run"), event(1, 1, b"t", b"abc", length=10**8)), 2,
     "an event payload whose bytes differ from its length"),
    ("event-length-beyond-int", built(call(1, "vyi_run"), event(1, 1, b"t", None, length=2**31)), 2,
     "an event length out of the int range"),
    ("event-type-with-a-nul-byte", built(call(1, "vyi_run"), event(1, 1, b"t\0")), 2,
     "an event type with a NUL byte"),
    ("argument-missing", built(call(1, "vyi_set_timer")), 1, "the arguments are not those of vyi_set_timer"),
    ("argument-too-many", built(call(1, "vyi_set_timer", "i1", "i2")), 1,
     "the arguments are not those of vyi_set_timer"),
    ("int-argument-not-canonical", built(call(1, "vyi_set_timer", "i01")), 1,
     "the arguments are not those of vyi_set_timer"),
    ("int-argument-beyond-int", built(call(1, "vyi_set_timer", "i2147483648")), 1,
     "the arguments are not those of vyi_set_timer"),
    ("real-argument-malformed", built(call(1, "vyi_smart_reorder", "x61", "f12", *["i0"] * 8, "N")), 1,
     "the arguments are not those of vyi_smart_reorder"),
    ("text-argument-in-upper-case-hex", built(call(1, "vyi_set_serv_addr", "x4A")), 1,
     "the arguments are not those of vyi_set_serv_addr"),
    ("text-argument-with-a-nul-byte", built(call(1, "vyi_set_serv_addr", "x6100")), 1,
     "the arguments are not those of vyi_set_serv_addr"),
    ("request-bytes-differ-from-its-length", built(call(1, "vyi_get_cash_pb", "x6162", "i5")), 1,
     "the arguments are not those of vyi_get_cash_pb"),
    ("call-of-an-unknown-function", built(call(1, "vyi_teleport"), functions=["vyi_teleport"]), 1,
     "a call of a function this stand-in does not have"),
    ("function-index-beyond-the-header", built(raw(b"C\x01" + sf.uv(500))), 1,
     "a call of a function this stand-in does not have"),
    ("number-not-in-its-one-encoding", built(raw(b"C\x81\x00\x00")), 1,
     r"malformed record \(a field cut short or not in its one encoding\)"),
    ("number-beyond-64-bits", built(raw(b"C" + b"\xff" * 9 + b"\x02")), 1,
     r"malformed record \(a field cut short or not in its one encoding\)"),
    ("header-count-beyond-its-bytes", sf.preamble() + sf.frame(b"H\x00\x00" + sf.uv(10**9)),
     0, "the header claims 1000000000 function names"),
    ("null-function-name", sf.preamble() + sf.frame(b"H\x00\x00\x01\x00"), 0,
     "a function name that is not a C identifier"),
    ("unknown-header-flags", built(flags=2), 0, "unknown header flags"),
    ("no-header", sf.preamble() + sf.frame(b"Z" + bytes(16)), 0, "the session has no header"),
    ("second-header", built(raw(b"H\x00\x00\x00")), 1, "a second header"),
    ("empty-record", built(raw(b"")), 1, "an empty record"),
    ("unknown-record-kind", built(raw(b"Q\x01")), 1, "unknown record kind"),
    ("result-as-a-thread's-first-record", built(result(1, sf.integer(0))), 1,
     "a result with no call open on its thread"),
    ("call-that-never-returns", built(*OK, call(1, "vyi_init")), 3, "the call never returns"),
    ("exit-with-no-call-open", built(*OK, raw(b"X\x01")), 3, "an exit record with no call open"),
    ("exit-naming-an-unknown-thread", built(call(1, "vyi_run"), raw(b"X\x02")), 2,
     r"thread 2 out of order \(1 threads so far\)"),
    ("record-after-the-exit-record", built(call(1, "vyi_run"), raw(b"X\x01"), call(1, "vyi_init")), 3,
     "a record after the exit record"),
    ("closing-counts-differ", built(*OK, lambda files: setattr(files, "calls", 5)), 3,
     "the closing record's counts differ from the records"),
    ("record-after-the-closing-record", built(*OK) + sf.frame(b"Q"), 4, "a record after the closing record"),
    ("cut-at-the-last-byte", built(*OK)[:-1], 3, "truncated: the record claims 17 bytes, 16 remain"),
    ("cut-inside-a-frame", built(*OK)[:-20], 3, "truncated: the record's frame is cut short"),
    ("no-closing-record", built(*OK, cut=True), None,
     r"incomplete: no closing record after record 2 \(the recording was interrupted\); a session is replayed "
     r"whole or not at all"),
    ("no-records", sf.preamble(), None, "incomplete: the session has no records"),
    ("version-0x0101", built(*OK, preamble_bytes=sf.preamble(0x0101)), None,
     "session format version 257; csdk_standin reads version 1"),
    ("version-big-endian", built(*OK, preamble_bytes=sf.preamble(0x0100)), None,
     "session format version 256; csdk_standin reads version 1"),
    ("version-0", built(*OK, preamble_bytes=sf.preamble(0)), None,
     "session format version 0; csdk_standin reads version 1"),
    ("reserved-bytes", built(*OK, preamble_bytes=sf.preamble(1, 1)), None, "the preamble's reserved bytes are not 0"),
    ("short-preamble", sf.MAGIC + b"\x01", None, r"not a session file \(it does not start with CSDKSESS\)"),
]


# Records show prints before the refusal where it is not the refused record's number: a call that never
# returns is known at the closing record, a missing closing record at the end.
SHOWN = {"call-that-never-returns": 4, "no-closing-record": 3}


@pytest.mark.parametrize("name, data, record, why", BROKEN, ids=[case[0] for case in BROKEN])
def test_a_session_that_breaks_the_format_is_refused_by_replay_and_show_alike(tmp_path, core, name, data, record,
                                                                              why):
    path = tmp_path / "broken.session"
    path.write_bytes(data)
    where = "" if record is None else r"record %d at byte \d+: " % record
    expected = "^" + re.escape(str(path)) + ": " + where + why + "$"
    shown = io.StringIO()
    with pytest.raises(session.SessionError, match=expected):
        session.show(path, out=shown)
    # every record before the fault, and no more
    assert len(shown.getvalue().splitlines()) == SHOWN.get(name, record or 0)
    with pytest.raises(session.SessionError, match=expected):
        with core.replay(path):
            pass
    assert not core.journal()  # nothing was replayed
    c_sdk.vyi_init()
    assert core.journal() == [core.Call("vyi_init", ())]  # and the stand-in answers on its own


def test_the_unbroken_base_of_the_table_is_accepted(tmp_path, core):
    path = tmp_path / "fine.session"
    path.write_bytes(built(*OK))
    assert [type(record).__name__ for _, _, record in session.read(path)] == ["Header", "SessionCall", "Result",
                                                                              "End"]
    with core.replay(path):
        assert c_sdk.vyi_init() == 0


# ---- round trips: each field type's extreme values, read and replayed as recorded --------------------

EXTREMES = built(
    call(1, "vyi_user_timer", "i-2147483648", "i2147483647"), result(1, sf.integer(-2**31)),
    call(1, "vyi_user_timer", "i0", "i-1"), result(1, sf.integer(2**31 - 1)),
    call(1, "vyi_now"), result(1, sf.integer(-2**63)),
    call(1, "vyi_now"), result(1, sf.integer(2**63 - 1)),
    call(1, "vyi_now_plus"), result(1, sf.real(float("-inf"))),
    call(1, "vyi_now_plus"), result(1, sf.real(-0.0)),
    call(1, "vyi_strerror", "i-2147483648"), result(1, sf.returned_text(None)),
    call(1, "vyi_get_serv_addr", sf.text(b"\xff")), result(1, sf.integer(-1), sf.address(2, b"\x01\xfe")),
    call(1, "vyi_get_orders_pb", *sf.request(b"o")), result(1, sf.integer(0), sf.response(2, -2**31)),
    call(1, "vyi_get_cash_pb", *sf.request(b"c")),
    result(1, sf.integer(0), sf.response(2, 3, b"\x00\xff\x80")),
    call(1, "vyi_set_event_callback_pb", "T"), result(1),
    call(1, "vyi_run"), event(1, 12, None, None, length=-2**31), event(1, 12, b"\x7f", b"", length=-1),
    result(1, sf.integer(1)),
)


def test_extreme_values_are_read_and_replayed_as_recorded(tmp_path, core):
    path = tmp_path / "extremes.session"
    path.write_bytes(EXTREMES)
    records = [record for _, _, record in session.read(path)]
    assert [record.args for record in records if isinstance(record, session.SessionCall)][:2] == [
        (-2**31, 2**31 - 1), (0, -1)]
    assert [record.items for record in records if isinstance(record, session.Result)][2:4] == [
        [("result", -2**63)], [("result", 2**63 - 1)]]
    assert [tuple(record[2:]) for record in records if isinstance(record, session.Event)] == [
        (None, None, -2**31), (b"\x7f", b"", -1)]
    seen = []
    with core.replay(path):
        assert c_sdk.py_vyi_user_timer(-2**31, 2**31 - 1) == -2**31
        assert c_sdk.py_vyi_user_timer(0, -1) == 2**31 - 1
        assert (c_sdk.vyi_now(), c_sdk.vyi_now()) == (-2**63, 2**63 - 1)
        assert c_sdk.vyi_now_plus() == float("-inf")
        assert str(c_sdk.vyi_now_plus()) == "-0.0"
        assert c_sdk.py_vyi_strerror(-2**31) == b""  # NULL, as the module gives it
        assert c_sdk.py_vyi_get_serv_addr(b"\xff") is None  # the address is read on success only
        with pytest.raises(SystemError, match="Negative size"):  # as with a live library giving that length
            c_sdk.py_vyi_get_orders(b"o")
        assert c_sdk.py_vyi_get_cash(b"c") == (0, b"\x00\xff\x80")
        c_sdk.py_vyi_set_data_callback(lambda kind, payload: seen.append((kind, payload)))
        # Both events reach the bridge as recorded, which refuses each (a NULL type, a negative length).
        reported = []
        with mock.patch.object(sys, "unraisablehook", lambda report: reported.append(str(report.exc_value))):
            assert c_sdk.py_vyi_run() == 1
    assert seen == []
    assert reported == ["the core library raised an event without a type",
                        "Negative size passed to PyBytes_FromStringAndSize"]


# ---- replay's threads and its end ------------------------------------------------------------------

def library_events(count, calls_inside=False, polls_between=False):
    """Thread 1 registers the callable; thread 2, the core library's own, raises count events, each
    making a call from its callable (calls_inside) or followed by a poll of thread 1 (polls_between)."""
    steps = [call(1, "vyi_set_event_callback_pb", "T"), result(1)]
    for number in range(count):
        steps.append(event(2, 0, b"n", b"%d" % number))
        if calls_inside:
            steps += [lambda files: files.call(2, "vyi_poll"), result(2, sf.integer(0))]
        if polls_between:
            steps += [lambda files: files.call(1, "vyi_poll"), result(1, sf.integer(0))]
    return built(*steps)


def replay_in_subprocess(path, body, after=""):
    """Runs body inside `with csdk_standin.replay(path):` in a fresh interpreter, then after."""
    return run_python("import c_sdk, csdk_standin\nseen = []\n"
                      "def on_event(kind, payload):\n    seen.append(payload)\n"
                      "with csdk_standin.replay(%r):\n" % str(path) +
                      textwrap.indent(textwrap.dedent(body), "    ") + textwrap.dedent(after), check=False)


@pytest.mark.parametrize("polls_between", [False, True], ids=["joined-at-once", "started-by-40000-polls"])
def test_forty_thousand_events_of_the_core_library_s_own_thread_replay(tmp_path, polls_between):
    # Each event starts at the next call into the library (a poll), or all at a join: no thread is
    # left unjoined per event, which would stop the process near 32,700 threads.
    path = tmp_path / "many.session"
    path.write_bytes(library_events(40000, polls_between=polls_between))
    process = replay_in_subprocess(path, """
        c_sdk.py_vyi_set_data_callback(on_event)
        for _ in range(40000 if %r else 0):
            c_sdk.vyi_poll()
        csdk_standin.join_threads()  # delivers every event that falls due
    """ % polls_between, after="""
        assert seen == [b"%d" % n for n in range(40000)], len(seen)
        print("delivered", len(seen))
    """)
    assert (process.returncode, process.stdout, process.stderr) == (0, "delivered 40000\n", ""), process.stderr


def test_events_that_fall_due_as_the_replay_ends_are_delivered_before_its_state_goes(tmp_path):
    # Each event's callable makes a call, after which the next event falls due: the block ends while
    # the first is being delivered, and each later one starts during the end's wait.
    path = tmp_path / "chain.session"
    path.write_bytes(library_events(50, calls_inside=True))
    process = replay_in_subprocess(path, """
        def on_event(kind, payload):
            seen.append(payload)
            c_sdk.vyi_poll()
        c_sdk.py_vyi_set_data_callback(on_event)
        csdk_standin.raise_from_thread(b"n")  # starts the first event, which the session raises
    """, after="print(len(seen))\n")
    assert (process.returncode, process.stdout, process.stderr) == (0, "50\n", ""), process.stderr


def test_a_replay_inside_another_is_refused_and_the_outer_one_goes_on(recorded, core):
    path, recorded_output = recorded
    with pytest.raises(session.ReplayDeparture) as failure:
        with core.replay(path):
            with pytest.raises(session.SessionError, match="^%s: a session is replaying in this process already; "
                               "replays do not nest$" % re.escape(str(path))):
                with core.replay(path):
                    pass
            c_sdk.py_vyi_set_token("t")  # the outer replay still answers: its next call is the bus info
            c_sdk.py_vyi_set_serv_addr("x")
    assert str(failure.value).splitlines()[1:3] == [
        "  strategy: vyi_set_serv_addr('x')", "  session:  vyi_set_bus_info('bus:9000', 'trader', 'redacted')"]
    with core.replay(path):
        assert run_strategy_in_process() == recorded_output


def test_fast_mode_asked_for_during_a_replay_is_refused(recorded, core):
    path, recorded_output = recorded
    core.set_fast(True)
    with core.replay(path):  # a replay turns fast mode off
        with pytest.raises(RuntimeError, match="fast mode cannot start while a session replays"):
            core.set_fast(True)
        core.set_fast(False)
        assert run_strategy_in_process() == recorded_output
    core.set_fast(True)  # after the replay, as before it
    core.set_fast(False)


TWO_THREADS = built(call(1, "vyi_set_serv_addr", sf.text(b"first")), result(1),
                    call(2, "vyi_set_strategy_id", sf.text(b"second")), result(2),
                    call(1, "vyi_set_account_id", sf.text(b"first-again")), result(1))


@pytest.mark.parametrize("main_first", [True, False], ids=["as-recorded", "other-thread-first"])
def test_threads_are_told_apart_by_their_own_first_call_whichever_starts_first(tmp_path, core, main_first):
    path = tmp_path / "threads.session"
    path.write_bytes(TWO_THREADS)

    def other():
        c_sdk.py_vyi_set_strategy_id(b"second")

    with core.replay(path):
        if not main_first:
            worker = threading.Thread(target=other)
            worker.start()
            worker.join()
        c_sdk.py_vyi_set_serv_addr(b"first")
        if main_first:
            worker = threading.Thread(target=other)
            worker.start()
            worker.join()
        c_sdk.py_vyi_set_account_id(b"first-again")


def test_an_event_in_a_nested_call_belongs_to_the_innermost_call(tmp_path):
    code = """
import c_sdk
import csdk_standin as core
core.reset()
core.push_event(b"outer", b"o")
core.deliver_during("vyi_get_cash_pb")
def on_event(kind, payload):
    print("event", kind)
    if kind == "outer":
        core.push_event(b"inner", b"i")
        print("cash", c_sdk.py_vyi_get_cash(b"c"))
        print("after the cash")
c_sdk.py_vyi_set_data_callback(on_event)
print("poll", c_sdk.vyi_poll())
"""
    path = tmp_path / "nested.session"
    recorded_run = record(path, "-c", code)
    assert recorded_run.returncode == 0, recorded_run.stderr
    assert recorded_run.stdout == "event outer\nevent inner\ncash (0, b'')\nafter the cash\npoll 1\n"
    lines = [line.split(None, 1)[1] for line in show_lines(path)]
    assert lines[3:9] == ["t1 call 2 vyi_poll()", "t1   event in call 2 'outer': 'o', length 1",
                          "t1   call 3 vyi_get_cash_pb('c', 1)", "t1     event in call 3 'inner': 'i', length 1",
                          "t1   return vyi_get_cash_pb: result 0, response '', length 0",
                          "t1 return vyi_poll: result 1"]
    replayed = csdk_standin_command("replay", str(path), "--", sys.executable, "-c", code, check=0)
    assert replayed.stdout == recorded_run.stdout


def test_show_and_replay_agree_on_damaged_copies_of_a_recording(recorded, core, tmp_path):
    """A small fuzz in the suite (scripts/fuzz-sessions runs the large one): bytes of a real recording
    changed one at a time, checksums made right; show ends with its text or a SessionError, and a
    replay starts exactly when show reads the whole file."""
    path, _ = recorded
    data = path.read_bytes()
    changed = tmp_path / "changed.session"
    generator = random.Random(23)
    for _ in range(300):
        at = generator.randrange(12, len(data))
        changed.write_bytes(session_files.mended(data[:at] + bytes([generator.randrange(256)]) + data[at + 1:]))
        try:
            session.show(changed, out=io.StringIO())
            shown = None
        except session.SessionError as error:
            shown = str(error)
        try:
            with core.replay(changed):
                pass
            replayed = None
        except session.SessionError as error:
            replayed = str(error)
        except session.ReplayDeparture:
            replayed = None  # accepted, and nothing called
        assert replayed == shown
