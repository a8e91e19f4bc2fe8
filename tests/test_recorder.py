"""The recording library: invisible to the core library it records (arguments passed on as given,
what the core library hands out read only on success), one session per command taken by the first
process that calls the core library, forked children that go on unrecorded, a process that exits
inside a core call, credentials left out, and records that reach the file without a flush."""

import os
import signal
import stat
import subprocess
import sys
import textwrap

import pytest

import csdk_standin
from conftest import ROOT
from csdk_standin import session


def csdk_standin_command(*arguments, env=None, timeout=120):
    """python -m csdk_standin ARGUMENTS, from outside the repository; returns the completed process."""
    return subprocess.run([sys.executable, "-m", "csdk_standin", *arguments], capture_output=True, text=True,
                          cwd=os.path.dirname(ROOT), timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=ROOT, **(env or {})))


def record(out, *command, core=None, keep_secrets=False, env=None, timeout=120):
    """Records COMMAND (a python one's arguments, unless it starts with a program of its own)."""
    options = ["--keep-secrets"] if keep_secrets else []
    program = [] if command[0].startswith("/") else [sys.executable]
    return csdk_standin_command("record", "--core", str(core or csdk_standin.default_path()), "--out", str(out),
                                *options, "--", *program, *command, env=env, timeout=timeout)


def replay(path, *command):
    return csdk_standin_command("replay", str(path), "--", sys.executable, *command)


def python(*command, env=None):
    return subprocess.run([sys.executable, *command], capture_output=True, text=True, timeout=120,
                          cwd=os.path.dirname(ROOT), env=dict(os.environ, PYTHONPATH=ROOT, **(env or {})))


def code(text):
    return textwrap.dedent(text)


def records(path):
    """The records of a session, up to where it ends or is cut."""
    found = []
    try:
        for _, _, record in session.read(path):
            found.append(record)
    except session.SessionError:
        pass
    return found


def calls(path):
    return [(record.fn, record.args) for record in records(path) if isinstance(record, session.SessionCall)]


def results(path):
    return [(record.fn, dict(record.items)) for record in records(path) if isinstance(record, session.Result)]


# ---- invisible to the core library ---------------------------------------------------------------

# A core library of the test's own: every function returns 0, except two that report what they were
# given in their status and, on failure, leave a stale pointer (one nothing may read through) behind.
PROBE_CORE = r"""
#include <string.h>
#define STALE ((void*)16)
/* status: 10, plus 1 for a NULL response, 2 for a NULL length, 4 for a response not NULL on entry */
static int probe(void** res, int* res_len) { return 10 + !res + 2 * !res_len + 4 * (res && *res); }

int vyi_get_positions_pb(void* req, int req_len, void** res, int* res_len) {
    static char answer[] = "abc";
    const char* kind = req_len > 0 ? (const char*)req : "";
    if (kind[0] == 'p') return probe(res, res_len);
    if (kind[0] == 'f') {
        *res = STALE;
        *res_len = 100;
        return 5;
    }
    *res = answer;
    *res_len = 3;
    return 0;
}

int vyi_get_serv_addr(const char* serv_id, char** addr) {
    static char answer[] = "host:1";
    if (serv_id[0] == 'p') return addr ? 10 + 4 * (*addr != 0) : 11;
    if (serv_id[0] == 'f') {
        *addr = (char*)STALE;
        return 5;
    }
    *addr = answer;
    return 0;
}
"""

PROBE_STRATEGY = code("""
    import ctypes
    from ctypes import byref, c_char_p, c_int, c_void_p
    import c_sdk
    core = ctypes.CDLL("libdadaz3-o.so")  # the library c_sdk loaded: the recorder while recorded
    core.vyi_get_positions_pb.argtypes = [c_char_p, c_int, c_void_p, c_void_p]
    core.vyi_get_serv_addr.argtypes = [c_char_p, c_void_p]
    response, length = c_void_p(), c_int()
    print("NULL out-parameters", core.vyi_get_positions_pb(b"p", 1, None, None))
    print("NULL response", core.vyi_get_positions_pb(b"p", 1, None, byref(length)))
    print("out-parameters", core.vyi_get_positions_pb(b"p", 1, byref(response), byref(length)))
    print("NULL address", core.vyi_get_serv_addr(b"p", None))
    print("failure", c_sdk.py_vyi_get_positions(b"f"))
    print("success", c_sdk.py_vyi_get_positions(b"s"))
    print("address failure", c_sdk.py_vyi_get_serv_addr("f"))
    print("address", c_sdk.py_vyi_get_serv_addr("s"))
""")
PROBE_OUTPUT = ["NULL out-parameters 13", "NULL response 11", "out-parameters 10", "NULL address 11",
                "failure (5, None)", "success (0, b'abc')", "address failure None", "address b'host:1'"]


@pytest.fixture(scope="module")
def probe_core(tmp_path_factory):
    folder = tmp_path_factory.mktemp("probe-core")
    source = folder / "core.c"
    names = set(csdk_standin.function_names()) - {"vyi_get_positions_pb", "vyi_get_serv_addr"}
    source.write_text(PROBE_CORE + "".join("int %s(void) { return 0; }\n" % name for name in sorted(names)))
    library = folder / csdk_standin.LIBRARY_NAME
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return library


def test_the_core_library_gets_what_the_caller_gave_and_hands_out_what_it_read(probe_core, tmp_path):
    plain = python("-c", PROBE_STRATEGY, env={"LD_LIBRARY_PATH": str(probe_core.parent)})
    assert plain.stdout.splitlines() == PROBE_OUTPUT, plain.stderr
    path = tmp_path / "probe.session"
    recorded = record(path, "-c", PROBE_STRATEGY, core=probe_core)
    assert (recorded.returncode, recorded.stdout.splitlines()) == (0, PROBE_OUTPUT), recorded.stderr
    # A failure's stale pointer is not read: recorded as left alone, as the module leaves it.
    assert results(path)[4:] == [
        ("vyi_get_positions_pb", {"result": 5, "response": session.LEFT_ALONE, "length": 100}),
        ("vyi_get_positions_pb", {"result": 0, "response": b"abc", "length": 3}),
        ("vyi_get_serv_addr", {"result": 5, "address": session.LEFT_ALONE}),
        ("vyi_get_serv_addr", {"result": 0, "address": b"host:1"}),
    ]
    # The stand-in replaying the session gives the strategy what the core library gave it.
    replayed = replay(path, "-c", PROBE_STRATEGY)
    assert (replayed.returncode, replayed.stdout.splitlines(), replayed.stderr) == (0, PROBE_OUTPUT, "")


# ---- one process, one session ----------------------------------------------------------------------

FORK = code("""
    import os, sys, time
    import c_sdk, csdk_standin as core
    where = sys.argv[1]
    child, pid = False, None
    def fork():
        global child, pid
        pid = os.fork()
        if pid == 0:
            child = True
            time.sleep(0.3)  # while the parent goes on recording
            if "calls" in sys.argv:
                c_sdk.py_vyi_set_serv_addr("child")
    def on_event(kind, payload):
        fork()
        if not child:
            c_sdk.py_vyi_stop()
    c_sdk.py_vyi_set_serv_addr("parent")
    c_sdk.py_vyi_set_data_callback(on_event)
    if where == "outside":
        fork()
    else:  # inside the callable, inside vyi_run: the child returns from the recorded call too
        core.push_event(b"tick", b"x")
        c_sdk.py_vyi_run()
    if child:
        sys.exit(0)  # the interpreter's exit: handlers and destructors run
    c_sdk.py_vyi_set_strategy_id("parent")
    print("child exit status", os.waitpid(pid, 0)[1] >> 8)
""")


@pytest.mark.parametrize("where", ["outside", "inside-the-callable"])
@pytest.mark.parametrize("child_calls", [False, True], ids=["quiet-child", "calling-child"])
def test_a_forked_child_goes_on_unrecorded_and_exits(tmp_path, where, child_calls):
    path = tmp_path / "fork.session"
    process = record(path, "-c", FORK, where, *["calls"] * child_calls, timeout=60)
    assert "child exit status 0" in process.stdout, process.stderr
    refused = "belongs to the process this one was forked from; process" in process.stderr
    assert (process.returncode, refused) == ((1, True) if child_calls else (0, False)), process.stderr
    functions = [fn for fn, _ in calls(path)]
    assert functions[0] == "vyi_set_serv_addr" and functions[-1] == "vyi_set_strategy_id"
    assert calls(path).count(("vyi_set_serv_addr", (b"parent",))) == 1 and len(functions) == len(set(functions))
    assert isinstance(records(path)[-1], session.End)


WRAPPER = """#!/bin/sh
# A set-up step that loads the module, then the strategy: the session is the strategy's.
"{python}" -c 'import c_sdk' && exec "{python}" -c 'import c_sdk; c_sdk.py_vyi_set_serv_addr("strategy")'
"""


def test_a_wrapper_script_records_the_process_that_calls_the_core_library(tmp_path):
    script = tmp_path / "run-strategy"
    script.write_text(WRAPPER.format(python=sys.executable))
    script.chmod(0o755)
    path = tmp_path / "wrapped.session"
    process = record(path, str(script))
    assert process.returncode == 0, process.stderr
    assert calls(path) == [("vyi_set_serv_addr", (b"strategy",))]
    assert "not recorded" not in process.stderr


@pytest.mark.parametrize("command, status", [
    (["-c", "import c_sdk"], 1),
    (["-c", "import sys, c_sdk; sys.exit(4)"], 4),
], ids=["no-core-call", "no-core-call-and-a-failure"])
def test_a_command_that_makes_no_core_call_records_nothing_and_fails(tmp_path, command, status):
    path = tmp_path / "empty.session"
    process = record(path, *command)
    assert (process.returncode, process.stderr) == (
        status, "record: nothing recorded: no process of the command made a core call\n")
    assert not path.exists()


# ---- a process that exits inside a core call ------------------------------------------------------

EXIT_INSIDE = code("""
    import os, sys
    import c_sdk, csdk_standin as core
    how = sys.argv[1]
    def on_event(kind, payload):
        print("event", kind, flush=True)
        c_sdk.py_vyi_get_cash(b"before exiting")
        if how == "sys.exit":
            sys.exit(3)
        if how == "os._exit":
            os._exit(3)
        c_sdk.py_vyi_stop()  # "returns": departs from a session whose process exited here
    c_sdk.py_vyi_set_data_callback(on_event)
    core.push_event(b"tick", b"x")
    core.push_event(b"tick", b"y")
    print("run", c_sdk.py_vyi_run())
""")


@pytest.mark.parametrize("how", ["sys.exit", "os._exit"])
def test_a_process_that_exits_inside_the_callable_replays_as_far_as_it_went(tmp_path, how):
    """sys.exit runs the exit handlers, where the recorder writes the exit record; os._exit runs none,
    and the record command closes the session its own process left with every record in it."""
    path = tmp_path / "exit.session"
    recorded = record(path, "-c", EXIT_INSIDE, how)
    assert (recorded.returncode, recorded.stdout) == (3, "event tick\n"), recorded.stderr
    found = records(path)
    assert [type(record).__name__ for record in found[-4:]] == ["SessionCall", "Result", "Exit", "End"]
    assert found[-2:] == [session.Exit(thread=1), session.End(calls=3, events=1)]
    shown = csdk_standin_command("show", str(path))
    assert shown.returncode == 0 and shown.stdout.splitlines()[-2].split(None, 1)[1] == (
        "t1   exit: the process exited inside its open calls")
    replayed = replay(path, "-c", EXIT_INSIDE, how)
    assert (replayed.returncode, replayed.stdout, replayed.stderr) == (3, "event tick\n", "")
    # A strategy that goes on where the recorded process exited departs there.
    departed = replay(path, "-c", EXIT_INSIDE, "stop")
    assert departed.returncode == session.DEPARTED
    assert departed.stderr.splitlines()[1:3] == ["  strategy: vyi_stop()", "  session:  the process exited here"]


# ---- credentials ---------------------------------------------------------------------------------

CREDENTIALS = code("""
    import c_sdk, csdk_standin as core
    core.script_text("vyi_get_encrypted_token", b"encrypted-5")
    c_sdk.py_vyi_set_token("token-1")
    c_sdk.py_vyi_set_apitoken("api-token-2")
    c_sdk.py_vyi_set_mfp("mfp-3")
    c_sdk.py_vyi_set_bus_info("bus:1", "user", "bus-password-4")
    c_sdk.py_vyi_set_ctp_md_info("front", "user", "ctp-password-6")
    c_sdk.py_vyi_set_bus_secure(1, "ca", "cert", "tls-key-7", False)
    print(c_sdk.vyi_get_encrypted_token())
""")
CREDENTIAL_TEXTS = [b"token-1", b"api-token-2", b"mfp-3", b"bus-password-4", b"encrypted-5", b"ctp-password-6",
                    b"tls-key-7"]


@pytest.mark.parametrize("keep", [False, True], ids=["redacted", "kept"])
def test_every_credential_is_left_out_unless_kept_and_the_file_is_private(tmp_path, keep):
    path = tmp_path / "credentials.session"
    process = record(path, "-c", CREDENTIALS, keep_secrets=keep)
    assert process.returncode == 0, process.stderr
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    data = path.read_bytes()
    # Arguments are stored as the journal writes them (bytes in hex), a returned text as it is.
    assert [secret in data or secret.hex().encode() in data for secret in CREDENTIAL_TEXTS] == [keep] * 7
    secret = (lambda value: value) if keep else (lambda value: b"redacted")
    assert calls(path)[:-1] == [
        ("vyi_set_token", (secret(b"token-1"),)),
        ("vyi_set_apitoken", (secret(b"api-token-2"),)),
        ("vyi_set_mfp", (secret(b"mfp-3"),)),
        ("vyi_set_bus_info", (b"bus:1", b"user", secret(b"bus-password-4"))),
        ("vyi_set_ctp_md_info", (b"front", b"user", secret(b"ctp-password-6"))),
        ("vyi_set_bus_secure", (1, b"ca", b"cert", secret(b"tls-key-7"), False)),
    ]
    assert results(path)[-1] == ("vyi_get_encrypted_token", {"text": secret(b"encrypted-5")})


SECURE = "vyi_set_bus_secure(1, 'ca', '%s', '%s', False)"


@pytest.mark.parametrize("keep, change, departure", [
    (False, ("tls-key-7", "other-key"), None),  # a redacted session cannot tell
    (True, ("tls-key-7", "other-key"), (SECURE % ("cert", "other-key"), SECURE % ("cert", "tls-key-7"))),
    (True, ("mfp-3", "other-mfp"), ("vyi_set_mfp('other-mfp')", "vyi_set_mfp('mfp-3')")),
    (True, ("token-1", "other-token"), ("vyi_set_token('other-token')", "vyi_set_token('token-1')")),
    # The other arguments are compared, and the report shows the credential as the session holds it.
    (False, ('"cert"', '"other-cert"'), (SECURE % ("other-cert", "redacted"), SECURE % ("cert", "redacted"))),
], ids=["redacted-key", "kept-key", "kept-mfp", "kept-token", "redacted-key-beside-another-argument"])
def test_replay_compares_credentials_as_the_session_holds_them(tmp_path, keep, change, departure):
    path = tmp_path / "credentials.session"
    assert record(path, "-c", CREDENTIALS, keep_secrets=keep).returncode == 0
    replayed = replay(path, "-c", CREDENTIALS.replace(*change))
    if departure is None:
        assert (replayed.returncode, replayed.stderr) == (0, "")
    else:
        assert replayed.returncode == session.DEPARTED
        assert replayed.stderr.splitlines()[1:3] == ["  strategy: " + departure[0], "  session:  " + departure[1]]


# ---- records reach the file on their own ------------------------------------------------------------

@pytest.mark.parametrize("wait", [0, 0.2], ids=["at-once", "some-time-after"])
def test_a_process_killed_after_its_last_call_leaves_that_call_in_the_file(tmp_path, wait):
    path = tmp_path / "killed.session"
    killed = code("""
        import os, signal, sys, time
        import c_sdk
        c_sdk.py_vyi_set_serv_addr("last")
        time.sleep(float(sys.argv[1]))
        os.kill(os.getpid(), signal.SIGKILL)
    """)
    process = record(path, "-c", killed, str(wait))
    assert process.returncode == 128 + signal.SIGKILL
    assert "has no closing record" in process.stderr
    assert calls(path) == [("vyi_set_serv_addr", (b"last",))]
    assert results(path) == [("vyi_set_serv_addr", {})]
    # The file holds its records and nothing after them; being cut, it is not replayed.
    with pytest.raises(session.SessionError, match="incomplete: no closing record after record 2 "):
        list(session.read(path))


def test_a_recording_that_fails_ends_the_session_and_the_calls_go_on(tmp_path):
    """The file cannot grow past its first step (a full disk says the same): the strategy runs on."""
    path = tmp_path / "full.session"
    full = code("""
        import resource
        import c_sdk
        resource.setrlimit(resource.RLIMIT_FSIZE, (1536 * 1024, resource.RLIM_INFINITY))
        statuses = {c_sdk.py_vyi_get_cash(bytes(1024))[0] for _ in range(2000)}
        print("statuses", statuses)
    """)
    process = record(path, "-c", full)
    assert (process.returncode, process.stdout) == (1, "statuses {0}\n")
    lines = process.stderr.splitlines()
    assert lines[0].startswith("csdk recorder: recording failed (File too large); the session ends after ")
    assert lines[1:] == ["record: %s ends where the recording failed (the recorder said why above)" % path]
    recorded = calls(path)
    assert 400 < len(recorded) < 2000 and set(recorded) == {("vyi_get_cash_pb", (bytes(1024), 1024))}
    with pytest.raises(session.SessionError, match="incomplete: no closing record"):
        list(session.read(path))
