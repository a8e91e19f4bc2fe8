"""The charts: the published one compares interpreters, one full run each (the targeted ratios side by
side, with the floors that bound them); `draw` makes the chart of one run (bars of nanoseconds per
operation for each group, ratios written beside them, and the cost growth with request size, response
size and event burst).

    python bench/chart.py OUT.png RUN.json [RUN.json ...]    (JSON files of bench/suite.py --json)"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import harness  # noqa: E402

BAR_GROUPS = [("calls", "Calls (ns per call)"), ("peers", "Request-response: c_sdk and peers (ns per call)"),
              ("events", "Events (ns per event, burst of 1000)"), ("records", "Records (ns per operation)")]


def _bars(axis, rows, by_key, title, extra=()):
    rows = list(extra) + [row for row in rows if row.ns is not None]
    labels = [row.label for row in rows]
    values = [row.ns for row in rows]
    colours = []
    for row in rows:
        value = harness.ratio(row, by_key)
        verdict = harness.verdict(row, value)
        colours.append({"met": "#2a9d8f", "MISSED": "#e76f51"}.get(verdict, "#8d99ae"))
    positions = range(len(rows))
    axis.barh(positions, values, color=colours)
    axis.set_yticks(list(positions))
    axis.set_yticklabels(labels, fontsize=8)
    axis.invert_yaxis()
    axis.set_title(title, fontsize=10)
    axis.tick_params(axis="x", labelsize=8)
    top = max(values) if values else 1
    axis.set_xlim(0, top * 1.45)
    for position, row in zip(positions, rows):
        value = harness.ratio(row, by_key)
        text = "%.0f" % row.ns
        if value is not None:
            text += "  " + harness.shown_ratio(row, value)
            if row.target:
                text += " (%s %.2f)" % row.target
        axis.text(row.ns + top * 0.01, position, text, va="center", fontsize=7)


def _growth(axis, rows, groups, title, xlabel):
    for key_prefix, label in groups:
        points = sorted((row.size, row.ns) for row in rows if row.key.startswith(key_prefix) and row.ns is not None)
        if points:
            axis.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=label)
    axis.set_xscale("log", base=2)
    axis.set_yscale("log")
    axis.set_title(title, fontsize=10)
    axis.set_xlabel(xlabel, fontsize=8)
    axis.set_ylabel("ns per call" if "size" in xlabel else "ns per event", fontsize=8)
    axis.tick_params(labelsize=8)
    axis.grid(True, which="major", alpha=0.3)
    axis.legend(fontsize=8)


def draw(rows, path):
    by_key = {row.key: row for row in rows}
    figure, axes = plt.subplots(3, 2, figsize=(15, 13))
    for axis, (group, title) in zip(axes.flat[:4], BAR_GROUPS):
        extra = [by_key["rr"]] if group == "peers" and "rr" in by_key else []
        _bars(axis, [row for row in rows if row.group == group], by_key, title, extra)
    _growth(axes.flat[4], rows, [("request_", "request size (response 64 B)"), ("response_", "response size"),
                                 ("memcpy_", "memcpy of the same size")], "Cost against size", "size in bytes")
    _growth(axes.flat[5], rows, [("burst_", "c_sdk bridge")], "Events: cost per event against burst length",
            "events per vyi_run")
    figure.suptitle("c_sdk benchmark: green = target met, red = target missed, grey = no target", fontsize=12)
    figure.tight_layout(rect=(0, 0, 1, 0.97))
    figure.savefig(path, dpi=90)
    plt.close(figure)


# The targeted rows of the comparison, each with the floor shown beside it where one bounds it.
COMPARED = [("rr", "checked_core"), ("decorated_bytes", "decorator_floor_bytes"),
            ("decorated_str", "decorator_floor_str"), ("ev_bridge_vs_floor", "ev_guarded"), ("ev_bridge", "ev_guarded_ready"),
            ("ev_bridge_vs_minimal", None), ("prop", None), ("fall", None), ("new", "new_heap_floor"),
            ("response_1048576", None)]


def draw_interpreters(runs, path):
    """One panel per targeted ratio: a bar per interpreter (green met, red missed), the target as a
    dashed line, and the floor's ratio against the same reference as a black mark where one applies."""
    labels = ["%s\n%s" % (run["interpreter"]["version"], run["interpreter"]["origin"]) for run in runs]
    tables = [{row["key"]: row for row in run["rows"]} for run in runs]
    figure, axes = plt.subplots(2, 5, figsize=(17, 7.5))
    for axis, (key, floor) in zip(axes.flat, COMPARED):
        rows = [table.get(key) for table in tables]
        known = next((row for row in rows if row), None)
        if known is None:
            axis.set_visible(False)
            continue
        values = [row["ratio"] if row and row["ratio"] is not None else 0 for row in rows]
        colours = [{"met": "#2a9d8f", "MISSED": "#e76f51"}.get(row["verdict"] if row else "", "#8d99ae") for row in rows]
        positions = range(len(runs))
        axis.bar(positions, values, color=colours)
        for position, value in zip(positions, values):
            axis.text(position, value, "%.3f" % value, ha="center", va="bottom", fontsize=8)
        if known["target"]:
            axis.axhline(known["target"][1], color="black", linestyle="--", linewidth=1)
        if floor:
            floors = [table.get(floor) for table in tables]
            marks = [(p, row["ratio"]) for p, row in zip(positions, floors) if row and row["ratio"] is not None]
            axis.scatter([p for p, _ in marks], [v for _, v in marks], marker="_", s=600, color="black", zorder=3,
                         label="floor: " + floors[0]["label"] if floors[0] else "floor")
            axis.legend(fontsize=6, loc="lower center")
        target = " (%s %.2f)" % tuple(known["target"]) if known["target"] else ""
        versus = next((table[known["versus"]]["label"] for table in tables if known["versus"] in table), known["versus"])
        axis.set_title("%s\nvs %s%s" % (known["label"], versus, target), fontsize=7)
        axis.set_xticks(list(positions))
        axis.set_xticklabels(labels, fontsize=7)
        axis.tick_params(axis="y", labelsize=7)
        axis.set_ylim(0, max(values + [known["target"][1] if known["target"] else 0]) * 1.25 or 1)
    figure.suptitle("c_sdk benchmark: target ratios by interpreter, one full run each (green met, red missed, "
                    "dashed line the target, black mark the floor)", fontsize=11)
    figure.tight_layout(rect=(0, 0, 1, 0.95))
    figure.savefig(path, dpi=80)
    plt.close(figure)


def main(argv):
    if len(argv) < 2:
        raise SystemExit("usage: python bench/chart.py OUT.png RUN.json [RUN.json ...]")
    runs = []
    for name in argv[1:]:
        with open(name) as handle:
            runs.append(json.load(handle))
    draw_interpreters(runs, argv[0])
    print("chart written to", argv[0])


if __name__ == "__main__":
    main(sys.argv[1:])
