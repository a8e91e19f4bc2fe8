"""What a replay holds: the resident memory of a process that starts (and finishes) the replay of a session
of minimal records, against the file's size.

Run: .venv/bin/python bench/session_memory.py [--megabytes 70]

The session is N call/result pairs of `vyi_init` (11 and 12 bytes a record on disk) on one thread, the
smallest records a recording has, built in a temporary file. A fresh process reads it and starts the
replay; its peak resident memory (ru_maxrss) less that of the same process without a replay is what the
replay holds, printed beside the file's size and the ratio of the two.
"""

import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "tests")]

from session_files import SessionFile, integer  # noqa: E402

CHILD = r"""
import resource, sys
import csdk_standin
from csdk_standin import session
replay = sys.argv[1] == "replay"
if replay:
    session._start(sys.argv[2])
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    session._finish()
else:
    with open(sys.argv[2], "rb") as file:
        file.read()
    csdk_standin.library()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(peak * 1024)
"""


def build(path, megabytes):
    """Writes the session; returns its number of call/result pairs."""
    files = SessionFile()
    header = files.cut()
    files.call(1, "vyi_init")
    files.result(1, integer(0))
    pair = files.cut()[len(header):]
    count = max(1, (megabytes * 1024 * 1024 - len(header)) // len(pair))
    files.calls = count
    with open(path, "wb") as out:
        out.write(header)
        # Every pair has the same bytes: written a block at a time, the file costs no object per record.
        for _ in range(count // 10000):
            out.write(pair * 10000)
        out.write(pair * (count % 10000))
        out.write(files.closed()[-(8 + 17):])  # the closing record, with the counts
    return count


def peak(mode, path):
    process = subprocess.run([sys.executable, "-c", CHILD, mode, path], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONPATH=ROOT), check=True)
    return int(process.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=70)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "minimal.session")
        pairs = build(path, options.megabytes)
        size = os.path.getsize(path)
        held = peak("replay", path) - peak("plain", path)
    mib = 1024 * 1024
    print("session %.1f MiB (%d records); the replay holds %.0f MiB, %.1fx the file" % (
        size / mib, 2 * pairs + 2, held / mib, held / size))


if __name__ == "__main__":
    main()
