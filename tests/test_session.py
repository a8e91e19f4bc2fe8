"""Record a session through the recording library (with the stand-in playing the live core library),
replay it with a fresh stand-in, show it: the commands of `python -m csdk_standin`, the in-process
replay, the session file's checks and the secrets it leaves out."""

import contextlib
import io
import os
import re
import signal
import subprocess
import sys

import pytest

import c_sdk
import csdk_standin
from conftest import ROOT
from csdk_standin import session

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


@pytest.mark.parametrize("options, strategy_side, session_side", [
    pytest.param(["--volume", "200"], "vyi_place_order_pb('buy;volume=200', 14)",
                 "vyi_place_order_pb('buy;volume=100', 14)", id="other-arguments"),
    pytest.param(["--skip-poll"], "vyi_set_timer(500)", "vyi_poll()", id="a-call-left-out"),
])
def test_a_departing_strategy_fails_with_both_sides(recorded, options, strategy_side, session_side):
    path, _ = recorded
    process = csdk_standin_command("replay", str(path), "--", sys.executable, STRATEGY, *options)
    assert process.returncode == session.DEPARTED
    report = process.stderr.splitlines()
    assert re.fullmatch(r"replay departed from the session at record \d+ \(thread 1\):", report[0])
    assert report[1:] == ["  strategy: " + strategy_side, "  session:  " + session_side]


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


def test_in_process_replay_fails_the_test_with_the_report(recorded, standin):
    path, _ = recorded
    with pytest.raises(session.ReplayDeparture) as failure:
        with standin.replay(path):  # the plugin's fixture
            run_strategy_in_process("--volume", "300")
    assert isinstance(failure.value, AssertionError)
    assert str(failure.value).splitlines()[1:] == [
        "  strategy: vyi_place_order_pb('buy;volume=300', 14)",
        "  session:  vyi_place_order_pb('buy;volume=100', 14)"]


def test_code_that_stops_short_of_the_session_departs_at_the_first_missing_call(recorded, core):
    path, _ = recorded
    with pytest.raises(session.ReplayDeparture) as failure:
        with core.replay(path):
            assert c_sdk.py_vyi_set_token("another token") == 0  # credentials match on the function alone
    assert str(failure.value) == (
        "replay departed from the session at record 3 (thread 1):\n"
        "  strategy: no further call (it ended)\n"
        "  session:  vyi_set_bus_info('bus:9000', 'trader', 'redacted')")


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
    assert departed.stderr.splitlines()[1:] == ["  strategy: no further call inside vyi_run",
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
        assert replayed.stderr.splitlines()[1:] == ["  strategy: vyi_set_token('token-x')",
                                                    "  session:  vyi_set_token('token-1')"]
        other = SECRETS_CODE
    else:
        # A replay drives the stand-in on purpose: vyi_init does not warn that it is not the real library.
        assert (replayed.returncode, replayed.stderr) == (0, "")
    departed = csdk_standin_command("replay", str(path), "--", sys.executable, "-c",
                                    other.replace('"addr"', '"elsewhere"'))
    assert departed.stderr.splitlines()[1:] == ["  strategy: vyi_set_serv_addr('elsewhere')",
                                                "  session:  vyi_set_serv_addr('addr')"]


def show_lines(path):
    process = csdk_standin_command("show", str(path), check=0)
    return process.stdout.splitlines()


def test_show_prints_one_record_a_line(recorded):
    path, _ = recorded
    lines = [line.split(None, 1)[1] for line in show_lines(path)]
    assert lines[0].startswith("header: core %s, 186 functions, secrets redacted" % csdk_standin.default_path())
    assert "t1 call 1 vyi_set_token('redacted')" in lines
    assert "t1 return vyi_strerror: text b'broken \\xff text'" in lines
    assert "t1 return vyi_get_positions_pb: result 2, response None, length 5" in lines
    assert "t1 return vyi_get_account_status_pb: result 7, response left alone, length 0" in lines
    # Nested calls indented under the call they came in; events name it; the thread's own event.
    run = next(line for line in lines if line.endswith("vyi_run()")).split()[2]
    assert "t1   event in call %s 'bar': b'close=10.56\\x00\\xff', length 13" % run in lines
    assert "t1   call %d vyi_place_order_pb('buy;volume=100', 14)" % (int(run) + 1) in lines
    assert "t2 event on its own 'from-thread': b'\\x01\\x02', length 2" in lines
    # Long payloads: text cut after 100 characters, binary as a hex preview.
    instruments = next(line for line in lines if line.startswith("t1 return vyi_get_instruments"))
    assert instruments.endswith("lot=100;SHSE.600008;lot...' ... (199 bytes), length 199") or "... (" in instruments
    assert "'depth': <64 bytes: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 ...>, " \
           "length 64" in " ".join(lines)
    assert lines[-1].startswith("end: ")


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
