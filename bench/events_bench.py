"""The event-delivery rate through callback_wrapper against the cost of calling the same callable from C.

Run: .venv/bin/python bench/events_bench.py [--events N] [--repeat R] [--payload BYTES]

Rows, each in nanoseconds per event, the median of R interleaved repeats (every repeat times every row
once, so drift hits all rows alike):

- run:     N queued events delivered by one `py_vyi_run()` to `def f(kind, payload): pass`;
- poll:    the same N events, one `vyi_poll()` call from Python per event;
- loop:    the stand-in's own loop for N events with no callback at all (journal off, fast mode), the
           part of `run` that is not the module's;
- floor:   `deque(map(f, kinds, payloads), 0)`: the C loops of map and deque call f with two ready-made
           arguments taken from lists, the cheapest way CPython offers to make N calls of f from C;
- floor+objects: the same, with a new str decoded (`bytes.decode`) and a new bytes copied (a slice)
           per call, as the bridge must make them; driven through two more maps, it costs more per
           object than the bridge's direct C calls, so it is a loose bound.

The headline is run / floor. (run - loop) / floor+objects compares the module's own share of `run`
with the cheapest way to do the same work from C-driven Python loops. The stand-in runs in fast mode (no journal, no scripts), and the events are
queued before the clock starts.
"""

import argparse
import collections
import ctypes
import itertools
import operator
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import c_sdk  # noqa: E402
import csdk_standin as core  # noqa: E402

KIND = b"tick"


def trivial(kind, payload):
    pass


def queue(events, payload):
    core.set_event_budget(-1)
    for _ in range(events):
        core.push_event(KIND, payload)


def run_row(events, payload):
    queue(events, payload)
    c_sdk.py_vyi_set_data_callback(trivial)
    start = time.perf_counter_ns()
    result = c_sdk.py_vyi_run()
    elapsed = time.perf_counter_ns() - start
    assert result == 1 and core.pending_events() == 0
    return elapsed


def poll_row(events, payload):
    queue(events, payload)
    c_sdk.py_vyi_set_data_callback(trivial)
    poll = c_sdk.vyi_poll
    start = time.perf_counter_ns()
    for _ in range(events):
        poll()
    elapsed = time.perf_counter_ns() - start
    assert core.pending_events() == 0
    return elapsed


def loop_row(events, payload):
    """The stand-in's loop with a null callback: every event is taken off the queue and dropped."""
    queue(events, payload)
    set_callback = core.library().vyi_set_event_callback_pb
    set_callback.argtypes = [ctypes.c_void_p]
    set_callback(None)
    start = time.perf_counter_ns()
    result = c_sdk.py_vyi_run()
    elapsed = time.perf_counter_ns() - start
    assert result == 1 and core.pending_events() == 0
    c_sdk.py_vyi_set_data_callback(trivial)
    return elapsed


def floor_row(events, payload):
    kinds = [KIND.decode()] * events
    payloads = [payload] * events
    consume = collections.deque
    start = time.perf_counter_ns()
    consume(map(trivial, kinds, payloads), 0)
    return time.perf_counter_ns() - start


def floor_objects_row(events, payload):
    kinds = [KIND] * events
    longer = [payload + b"."] * events  # a slice of all but the last byte is a new bytes, copied
    cut = itertools.repeat(slice(0, len(payload)))
    consume = collections.deque
    start = time.perf_counter_ns()
    consume(map(trivial, map(bytes.decode, kinds), map(operator.getitem, longer, cut)), 0)
    return time.perf_counter_ns() - start


ROWS = {"run": run_row, "poll": poll_row, "loop": loop_row, "floor": floor_row, "floor+objects": floor_objects_row}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--payload", type=int, default=32, help="payload size in bytes")
    options = parser.parse_args(argv)
    payload = bytes(range(256)) * (options.payload // 256) + bytes(range(options.payload % 256))

    core.reset()
    core.set_fast(True)
    samples = {name: [] for name in ROWS}
    try:
        for _ in range(options.repeat + 1):  # the first round warms up and is dropped
            for name, row in ROWS.items():
                samples[name].append(row(options.events, payload) / options.events)
    finally:
        core.set_fast(False)
        core.reset()
    ns = {name: statistics.median(values[1:]) for name, values in samples.items()}

    print("%d events of %d payload bytes, median of %d repeats" % (options.events, options.payload, options.repeat))
    for name, value in ns.items():
        print("  %-14s %7.1f ns/event  %6.2f M events/s" % (name, value, 1000 / value))
    print("run / floor:                       %.2f" % (ns["run"] / ns["floor"]))
    print("run / floor+objects:               %.2f" % (ns["run"] / ns["floor+objects"]))
    print("(run - loop) / floor+objects:      %.2f  (the module's share)" % ((ns["run"] - ns["loop"]) / ns["floor+objects"]))
    print("poll / run:                        %.2f" % (ns["poll"] / ns["run"]))


if __name__ == "__main__":
    main()
