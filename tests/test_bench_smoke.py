"""A smoke run of the benchmark suite (bench/suite.py --quick): it builds its reference module and the
peers, checks that every workload gives the expected result, and prints the whole table. No timing
is asserted. It runs in a subprocess, since the suite puts the stand-in core library in fast mode."""
import json
import math
import os
import platform
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every workload the suite must measure; the peers may be reported unavailable, nothing else.
CALLS = ["floor", "objects", "objects_core", "checked_core", "rr", "ro", "decorator_floor_bytes",
         "decorator_floor_str", "decorated_bytes", "decorated_str", "subscribe_pos", "subscribe_kw", "backtest_pos",
         "backtest_kw", "status_ok", "status_fail"]
PEERS = ["peer_cython", "peer_pybind11", "peer_nanobind", "peer_cffi", "peer_ctypes"]
EVENTS = ["ev_core", "ev_ready", "ev_floor", "ev_guarded", "ev_guarded_ready", "ev_minimal", "ev_bridge_vs_floor",
          "ev_bridge", "ev_bridge_vs_minimal", "burst_1", "burst_10", "burst_100", "burst_1000", "burst_10000"]
RECORDS = ["dict_get", "slots_prop", "prop", "slots_fall", "fall", "slots_new", "new_floor", "new_heap_floor", "new",
           "slots_write", "write", "slots_in", "in"]
SIZES = ["request_16", "request_1024", "request_65536", "request_1048576"] + [
    "%s_%d" % (kind, size) for size in (16, 1024, 65536, 1048576) for kind in ("memcpy", "response")]
EVERY_ROW = CALLS + PEERS + EVENTS + RECORDS + SIZES
# The peers built by the suite; ctypes comes with the interpreter.
BUILT_PEERS = ["peer_cython", "peer_pybind11", "peer_nanobind", "peer_cffi"]
TARGETED = ["rr", "decorated_bytes", "decorated_str", "ev_bridge_vs_floor", "ev_bridge", "ev_bridge_vs_minimal", "prop",
            "fall", "new",
            "response_1048576"] + PEERS


# The suite builds its floors and peers with the C compiler.
needs_cc = pytest.mark.skipif(not shutil.which("cc"), reason="no C compiler (cc) to build the benchmark's floors")


@pytest.fixture(scope="module")
def smoke(tmp_path_factory):
    if not shutil.which("cc"):
        pytest.skip("no C compiler (cc) to build the benchmark's floors")
    folder = tmp_path_factory.mktemp("bench")
    results, chart = folder / "results.json", folder / "results.png"
    done = subprocess.run(
        [sys.executable, os.path.join(ROOT, "bench", "suite.py"), "--quick", "--rounds", "1",
         "--json", str(results), "--chart", str(chart)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    assert done.returncode == 0, done.stdout[-6000:]
    run = json.loads(results.read_text())
    return done.stdout, {row["key"]: row for row in run["rows"]}, chart, run


def test_every_workload_row_is_measured_and_printed(smoke):
    output, rows, _, _ = smoke
    assert sorted(rows) == sorted(EVERY_ROW)
    for key, row in rows.items():
        if key in BUILT_PEERS and row["unavailable"]:
            continue
        assert row["unavailable"] is None, key
        assert row["samples"] == 1 and row["ns"] > 0, row
        assert "| %s | %s |" % (row["group"], row["label"]) in output


def test_targets_and_ratios_are_reported(smoke):
    output, rows, _, _ = smoke
    for key in TARGETED:
        row = rows[key]
        if row["unavailable"]:
            continue
        # Few iterations on a shared machine: a ratio net of the core loop's cost may come out at
        # any sign, so only its presence is checked here.
        assert row["target"] and math.isfinite(row["ratio"]) and row["verdict"] in ("met", "MISSED"), row
    assert "(net of core loop)" in output


def test_chart_is_written(smoke):
    output, _, chart, _ = smoke
    if "chart not written" in output:
        pytest.skip("no chart: " + output.split("chart not written: ")[1].splitlines()[0])
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("key", BUILT_PEERS)
def test_peer_is_built_and_measured(smoke, key):
    _, rows, _, _ = smoke
    row = rows[key]
    if row["unavailable"]:
        pytest.skip("%s not measured: %s" % (key, row["unavailable"]))
    assert row["ns"] > 0 and row["ratio"] > 0


@needs_cc
@pytest.mark.parametrize("run", [["--quick"], []], ids=["smoke run", "some groups only"])
def test_a_run_writes_no_chart_unless_asked(run):
    published = os.path.join(ROOT, "bench", "results.png")
    before = open(published, "rb").read()
    done = subprocess.run(
        [sys.executable, os.path.join(ROOT, "bench", "suite.py"), *run, "--rounds", "1", "--groups", "records"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    assert done.returncode == 0, done.stdout[-6000:]
    assert "| records | construction |" in done.stdout
    assert "chart written" not in done.stdout
    assert open(published, "rb").read() == before


def test_the_run_says_which_interpreter_and_how_it_was_built(smoke):
    output, _, _, run = smoke
    built = run["interpreter"]
    assert built["version"] == platform.python_version() and built["implementation"] == "CPython"
    assert built["origin"] in ("pyenv", "distribution", "other") and built["optimisation"]
    assert output.splitlines()[0].startswith("CPython %s (" % platform.python_version())


def test_the_interpreters_are_compared_side_by_side(smoke, tmp_path):
    _, _, _, run = smoke
    pytest.importorskip("matplotlib")
    other = dict(run, interpreter=dict(run["interpreter"], version="3.99.0", origin="distribution"))
    runs = []
    for number, one in enumerate([run, other]):
        runs.append(tmp_path / ("run%d.json" % number))
        runs[-1].write_text(json.dumps(one))
    out = tmp_path / "compared.png"
    done = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "chart.py"), str(out), *map(str, runs)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    assert done.returncode == 0, done.stdout[-6000:]
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def bench_module(name):
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    try:
        return __import__(name)
    finally:
        sys.path.remove(os.path.join(ROOT, "bench"))


PYENV = dict(implementation="CPython", version="3.13.0", executable="/root/.pyenv/versions/3.13.0/bin/python3.13",
             compiler="GCC 12.2.0", origin="pyenv", optimisation="-O3", pgo=False, lto=False, configure="")


@pytest.mark.parametrize("changes, said", [
    ({}, "pyenv build, -O3, configured without PGO or LTO"),
    (dict(origin="distribution", optimisation="-O2"),
     "distribution build, -O2, configured without PGO or LTO (a distribution may add both"),
    (dict(pgo=True, lto=True), "pyenv build, -O3, configured with PGO and LTO"),
    (dict(lto=True), "configured with LTO"),
])
def test_how_the_interpreter_was_built_is_said(changes, said):
    line = bench_module("suite").describe(dict(PYENV, **changes))
    assert line.startswith("CPython 3.13.0 (/root/.pyenv/versions/3.13.0/bin/python3.13, GCC 12.2.0): ")
    assert said in line


@pytest.mark.parametrize("target, value, shown", [
    (("<=", 1.10), 1.102, "1.102x"),  # two decimals would read "1.10x" beside a missed "<= 1.10"
    (("<=", 1.10), 1.1049, "1.105x"),
    (("<=", 1.10), 1.0996, "1.10x"),  # met either way: two decimals say it
    (("<=", 1.10), 1.2, "1.20x"),
    ((">=", 1.00), 0.998, "0.998x"),
    (None, 1.102, "1.10x"),
    (("<=", 1.10), None, ""),
])
def test_a_printed_ratio_never_contradicts_its_verdict(target, value, shown):
    harness = bench_module("harness")
    row = harness.Row("k", "g", "label", target=target)
    assert harness.shown_ratio(row, value) == shown


def test_the_report_gives_each_ratio_with_its_range_and_median(smoke):
    _, _, _, run = smoke
    report = bench_module("report")

    def with_rr_ratio(value):
        return dict(run, rows=[dict(row, ratio=value) if row["key"] == "rr" else row for row in run["rows"]])

    lines = report.table([with_rr_ratio(1.12), with_rr_ratio(1.05), with_rr_ratio(1.09)]).splitlines()
    assert "range over 3 runs" in lines[0]
    rr = next(line for line in lines if line.startswith("| request-response, 16 B in, 64 B out |"))
    assert "| 1.120 | 1.050-1.120 | 1.090 | <= 1.10: met in the median |" in rr
