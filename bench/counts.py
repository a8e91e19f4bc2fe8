"""Instructions per operation of the suite's rows, counted by callgrind: unlike a time, a count does not
move with the load of a shared machine, so it separates changes of a few instructions.

    python bench/counts.py [--rows rr,objects,...] [--number N]

Each row runs in two fresh processes under callgrind, both calibrated and warmed up alike (so the
interpreter has specialised the statement's code in both), one of them then doing N more operations;
the difference of their totals over N is the row's count (string hashing fixed, so that both
processes lay out their dictionaries alike). A row compared with another shows the
difference and the ratio of the two counts."""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ROWS = ["floor", "objects", "objects_core", "checked_core", "rr", "decorated_bytes", "decorated_str", "ev_core",
                "ev_floor", "ev_guarded", "ev_bridge_vs_floor", "dict_get", "prop", "slots_new", "new_floor",
                "new_heap_floor", "new"]
WARM_UP = 2000


def child(key, number):
    """Runs row `key` WARM_UP times, then `number` times more; under callgrind, the total tells."""
    import suite

    rows = suite_rows(suite)
    by_key = {row.key: row for row in rows}
    import harness

    sampler = harness.Sampler(by_key[key])
    sampler.n = max(1, WARM_UP // sampler.per_n)
    sampler.sample()
    sampler.sample()
    if number:
        sampler.n = max(1, number // sampler.per_n)
        sampler.sample()


def suite_rows(suite):
    import build

    import c_sdk
    import csdk_standin as core

    floor = build.load(build.build_floor())
    suite.prepare_core(core)
    return suite.call_rows(c_sdk, floor) + suite.event_rows(c_sdk, floor) + suite.record_rows(c_sdk, floor)


def collected(key, number):
    """callgrind's total instruction count of one child run."""
    done = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, os.path.abspath(__file__),
         "--child", key, "--number", str(number)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    found = re.search(r"Collected : (\d+)", done.stdout)
    if done.returncode != 0 or not found:
        raise RuntimeError("callgrind run of %s failed:\n%s" % (key, done.stdout[-3000:]))
    return int(found.group(1))


def per_operation(key, number):
    return (collected(key, number) - collected(key, 0)) / number


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", help="comma-separated row keys (default: the targeted rows and their references)")
    parser.add_argument("--number", type=int, default=20000, help="operations counted per row (default 20000)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    sys.path.insert(0, os.path.dirname(HERE))
    sys.path.insert(0, HERE)
    sys.path.insert(0, os.path.join(HERE, "peers"))
    if args.child:
        child(args.child, args.number)
        return
    import platform

    import suite

    print("instructions per operation, callgrind, %s %s" % (platform.python_implementation(), platform.python_version()))
    by_key = {row.key: row for row in suite_rows(suite)}
    keys = args.rows.split(",") if args.rows else DEFAULT_ROWS
    counts = {}
    for key in keys:
        counts[key] = per_operation(key, args.number)
        row = by_key[key]
        line = "%-22s %8.1f  %s" % (key, counts[key], row.label)
        if row.versus in counts:
            line += "   (%+.1f, %.3fx %s)" % (counts[key] - counts[row.versus], counts[key] / counts[row.versus],
                                             row.versus)
        print(line, flush=True)


if __name__ == "__main__":
    main()
