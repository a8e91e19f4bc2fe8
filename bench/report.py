"""The tables of docs/performance.md from the JSON of full runs (bench/suite.py --json): one table per
interpreter, the ratios of its first run given, with the range and the median over all of its runs.

    python bench/report.py RUN.json [RUN.json ...]"""
import json
import statistics
import sys

# The rows with a target, and beside each the floor that bounds it.
ROWS = ["objects_core", "checked_core", "rr", "decorator_floor_bytes", "decorated_bytes", "decorator_floor_str",
        "decorated_str", "ev_floor", "ev_guarded", "ev_bridge_vs_floor", "ev_guarded_ready", "ev_bridge",
        "ev_bridge_vs_minimal", "prop", "fall", "new_floor", "new_heap_floor", "new", "response_1048576", "peer_cython", "peer_nanobind",
        "peer_pybind11", "peer_cffi", "peer_ctypes"]


def verdict(target, value):
    if not target or value is None:
        return ""
    met = value <= target[1] if target[0] == "<=" else value >= target[1]
    return "met" if met else "MISSED"


def table(runs):
    """The markdown table of one interpreter's runs, the first one given."""
    first = {row["key"]: row for row in runs[0]["rows"]}
    by_run = [{row["key"]: row for row in run["rows"]} for run in runs]
    lines = ["| workload | versus | ratio | range over %d runs | median | target |" % len(runs),
             "|---|---|---:|---:|---:|---|"]
    for key in ROWS:
        row = first.get(key)
        if row is None or row["ratio"] is None:
            continue
        values = [run[key]["ratio"] for run in by_run if key in run and run[key]["ratio"] is not None]
        median = statistics.median(values)
        versus = first[row["versus"]]["label"] if row["versus"] in first else row["versus"]
        target = "%s %.2f: %s in the median" % (row["target"][0], row["target"][1],
                                                verdict(row["target"], median)) if row["target"] else "floor"
        lines.append("| %s | %s | %.3f | %.3f-%.3f | %.3f | %s |" % (
            row["label"], versus, row["ratio"], min(values), max(values), median, target))
    return "\n".join(lines)


def main(paths):
    runs = []
    for path in paths:
        with open(path) as handle:
            runs.append(json.load(handle))
    versions = []
    for run in runs:
        if run["interpreter"]["version"] not in versions:
            versions.append(run["interpreter"]["version"])
    for version in versions:
        mine = [run for run in runs if run["interpreter"]["version"] == version]
        built = mine[0]["interpreter"]
        print("### Python %s (%s build, %s)\n" % (version, built["origin"], built["optimisation"]))
        print(table(mine))
        print()


if __name__ == "__main__":
    main(sys.argv[1:])
