"""What recording costs: events and calls per second with and without the recording library in front
of the stand-in, and the size of the session file.

Run: .venv/bin/python bench/session_bench.py [--events N] [--calls N] [--payload BYTES] [--repeat R]

Each measurement runs in a fresh process, once as it is and once under `python -m csdk_standin record`
(the recording library in front of the stand-in, writing the session to a temporary file); the median
of R repeats per row, the two modes interleaved so drift hits both alike. The stand-in runs in fast
mode (no journal, no scripts), so what is measured beyond the plain rows is the recording:

- events: N queued events of BYTES each, delivered by one `py_vyi_run()` to `def f(kind, payload): pass`;
- calls:  N calls of `py_vyi_get_cash(b"account_id=demo")`, each answered with a 48-byte response.

Three modes per row: plain; plain with one more idle thread in the process; recorded. A second thread
ends glibc's single-threaded shortcuts (malloc, locks) for the whole process. The stand-in has no
thread of its own, a live core library has several: against it the fair baseline is the threaded one.

The ratio column gives plain / recorded and, in brackets, threaded / recorded. The session of the
events row holds N event records plus the run's call and result; its size over N is
the cost per event on disk.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = r"""
import json, sys, time
import c_sdk
import csdk_standin as core

kind, count, size, threaded = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "threaded"
if threaded:
    import threading
    threading.Thread(target=threading.Event().wait, daemon=True).start()
core.reset()
core.set_fast(True)
if kind == "events":
    payload = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
    for _ in range(count):
        core.push_event(b"tick", payload)
    core.set_event_budget(count)
    c_sdk.py_vyi_set_data_callback(lambda kind, payload: None)
    start = time.perf_counter()
    c_sdk.py_vyi_run()
else:
    core.script_response("vyi_get_cash_pb", b"x" * 48)
    get_cash, request = c_sdk.py_vyi_get_cash, b"account_id=demo"
    start = time.perf_counter()
    for _ in range(count):
        get_cash(request)
elapsed = time.perf_counter() - start
print(json.dumps({"rate": count / elapsed}))
"""


MODES = ("plain", "threaded", "recorded")


def measure(kind, count, size, mode, out):
    command = [sys.executable, "-c", CHILD, kind, str(count), str(size), mode]
    if mode == "recorded":
        from csdk_standin import default_path  # noqa: PLC0415 (the installed package, found on demand)

        command = [sys.executable, "-m", "csdk_standin", "record", "--core", default_path(), "--out", out,
                   "--"] + command
    environment = dict(os.environ, PYTHONPATH=ROOT)
    process = subprocess.run(command, capture_output=True, text=True, env=environment, check=True)
    return json.loads(process.stdout.splitlines()[-1])["rate"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, default=1_000_000)
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--payload", type=int, default=64, help="bytes per event payload")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    sys.path.insert(0, ROOT)
    folder = tempfile.mkdtemp(prefix="csdk-session-bench-")
    out = os.path.join(folder, "bench.session")
    rates = {}
    sizes = {}
    for _ in range(options.repeat):
        for kind, count in (("events", options.events), ("calls", options.calls)):
            for mode in MODES:
                rates.setdefault((kind, mode), []).append(measure(kind, count, options.payload, mode, out))
                if mode == "recorded":
                    sizes[kind] = os.path.getsize(out)
    print("%-8s %8s %12s %12s %12s %16s %14s %12s" % (
        "row", "count", "plain /s", "threaded /s", "recorded /s", "plain/recorded", "session bytes", "bytes each"))
    for kind, count in (("events", options.events), ("calls", options.calls)):
        plain, threaded, recorded = (statistics.median(rates[(kind, mode)]) for mode in MODES)
        print("%-8s %8d %12.0f %12.0f %12.0f %7.2f (%5.2f) %14d %12.1f" % (
            kind, count, plain, threaded, recorded, plain / recorded, threaded / recorded, sizes[kind],
            sizes[kind] / count))
    os.remove(out)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
