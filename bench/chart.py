"""The chart of one run: bars of nanoseconds per operation for each group, ratios written beside
them, and the cost growth with request size, response size and event burst."""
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
