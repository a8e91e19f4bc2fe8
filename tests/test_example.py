"""The example strategy, run end to end as a reader would run it: from another directory, without the
repository on the path, in a fresh interpreter."""

import os
import subprocess
import sys

import pytest

from conftest import ROOT

EXAMPLE = os.path.join(ROOT, "examples", "strategy.py")


def run_example(*options):
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    return subprocess.run([sys.executable, EXAMPLE, *options], capture_output=True, text=True, env=environment,
                          cwd=os.path.dirname(ROOT), timeout=120)


def event_lines(stdout):
    return [line.split()[1:3] for line in stdout.splitlines() if line[:4].strip().isdigit()]


def test_the_default_run_tells_the_whole_story():
    process = run_example()
    assert process.returncode == 0, process.stderr
    assert process.stderr == ""  # a failing event callable would have printed its traceback here
    lines = process.stdout.splitlines()
    assert lines[:3] == [
        "instrument SHSE.600000 Harbour Bank, lot 100",
        "instrument SZSE.000001 Riverside Power, lot 100",
        "subscribed SHSE.600000, SZSE.000001; running",
    ]
    assert event_lines(process.stdout) == [
        ["tick", "SHSE.600000"], ["tick", "SHSE.600000"], ["bar", "SHSE.600000"],
        ["tick", "SZSE.000001"], ["bar", "SZSE.000001"],
        ["timer", "09:31:02.000"], ["timer", "09:31:03.000"], ["timer", "09:31:04.000"],
    ]
    assert "   3 bar   SHSE.600000 09:30-09:31 open 10.50 close 10.56 volume 5400; " \
           "cash 250000.00: buy 2300 at 10.56, ord-1 accepted" in lines
    assert "   1 tick  SHSE.600000 09:30:01.000 price 10.52 volume 300" in lines
    assert lines[-3:] == [
        "events: 8 (bar 2, tick 3, timer 3)",
        "orders placed: 1 [ord-1 buy 2300 SHSE.600000 at 10.56]",
        "run returned 0, stop code 0, clock 2026-01-05 09:31:04",
    ]


@pytest.mark.parametrize("events, counts, orders, hidden", [
    pytest.param(1, "tick 1", 0, None, id="one"),
    pytest.param(3, "bar 1, tick 2", 1, None, id="stop-on-the-order-bar"),
    pytest.param(1000, "bar 2, tick 3, timer 995", 1, 970, id="thousand"),
])
def test_more_or_fewer_events(events, counts, orders, hidden):
    process = run_example("--events", str(events))
    assert process.returncode == 0 and process.stderr == "", process.stderr
    lines = process.stdout.splitlines()
    assert "events: %d (%s)" % (events, counts) in lines
    assert any(line.startswith("orders placed: %d" % orders) for line in lines)
    assert len(event_lines(process.stdout)) == min(events, 30)
    notes = [line for line in lines if line.endswith("more events not shown")]
    assert notes == ([] if hidden is None else ["     ... %d more events not shown" % hidden])
    assert lines[-1].startswith("run returned 0, stop code 0")


def test_a_nonsense_event_count_is_refused():
    process = run_example("--events", "0")
    assert process.returncode == 2 and "--events must be at least 1" in process.stderr
