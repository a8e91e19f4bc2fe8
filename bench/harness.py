"""Timing in one process: every row is calibrated, warmed up, then sampled in interleaved rounds (each
round takes one sample of every row, in a shuffled order); its figure is the median sample and its
ratio to another row the median of the two rows' ratios round by round.

A row is timed either from a Python statement, compiled into an unrolled loop whose names are
function locals (so the loop and the name lookups cost next to nothing beside the call), or by a
`measure(n)` function that returns the nanoseconds taken by n operations."""
import itertools
import random
import statistics
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Tuple

UNROLL = 20


@dataclass
class Row:
    key: str
    group: str
    label: str
    statement: Optional[str] = None  # timed as Python code over `names` ...
    names: dict = field(default_factory=dict)
    measure: Optional[Callable[[int], int]] = None  # ... or by this: n operations -> nanoseconds
    prepare: Optional[Callable[[], None]] = None  # run before every sample, untimed
    versus: Optional[str] = None  # the row this one is compared with
    target: Optional[Tuple[str, float]] = None  # ("<=", 1.5): the ratio to reach
    net_of: Optional[str] = None  # subtract this row from both sides of the ratio
    unavailable: Optional[str] = None  # why this row could not be measured
    expect: object = None  # when set, the statement must give this (checked once, before timing)
    unit: str = "call"
    size: Optional[int] = None  # bytes or events, for the scaling charts
    samples: list = field(default_factory=list)

    @property
    def ns(self):
        return statistics.median(self.samples) if self.samples else None


def compile_statement(statement, names):
    """A function timing `statement` UNROLL times per loop turn; returns (timer, operations per n)."""
    parameters = ", ".join("%s=%s" % (name, name) for name in names)
    body = "".join("        %s\n" % statement for _ in range(UNROLL))
    source = (
        "def timer(_n, %s):\n"
        "    _start = _clock()\n"
        "    for _ in _repeat(None, _n):\n%s"
        "    return _clock() - _start\n" % (parameters, body)
    )
    namespace = dict(names, _clock=time.perf_counter_ns, _repeat=itertools.repeat)
    exec(compile(source, "<bench %s>" % statement, "exec"), namespace)
    timer = namespace["timer"]
    return (lambda n: timer(n)), UNROLL


class Sampler:
    def __init__(self, row):
        self.row = row
        if row.statement is not None:
            self.run, self.per_n = compile_statement(row.statement, row.names)
        else:
            self.run, self.per_n = row.measure, 1
        self.n = 1

    def sample(self):
        if self.row.prepare:
            self.row.prepare()
        return self.run(self.n)

    def calibrate(self, sample_ns):
        """Grows n until one sample takes about sample_ns."""
        while True:
            elapsed = self.sample()
            if elapsed >= sample_ns or self.n >= 1 << 30:
                break
            grow = sample_ns / max(elapsed, 1)
            self.n = max(self.n + 1, int(self.n * min(grow * 1.1, 10)))

    def take(self):
        self.row.samples.append(self.sample() / (self.n * self.per_n))


def check(rows):
    """Every row that states what its statement gives must give it: the rows compare like with like."""
    for row in rows:
        if row.unavailable is None and row.expect is not None:
            got = eval(row.statement, dict(row.names))
            if got != row.expect:
                raise AssertionError("%s gave %r, expected %r" % (row.label, got, row.expect))


def run(rows, sample_ns, rounds, seed=0):
    """Calibrates and warms up every available row, then takes `rounds` interleaved samples."""
    check(rows)
    samplers = [Sampler(row) for row in rows if row.unavailable is None]
    for sampler in samplers:
        sampler.calibrate(sample_ns)
        sampler.sample()  # warm-up
    order = random.Random(seed)
    for _ in range(rounds):
        order.shuffle(samplers)
        for sampler in samplers:
            sampler.take()


def ratio(row, by_key):
    """The row's ratio to its reference, or None: the median of the ratios within each round, so that a
    slow spell of a shared machine weighs on both sides alike; net of `net_of`, the ratio of medians."""
    if row.versus is None or row.ns is None:
        return None
    reference = by_key[row.versus]
    if reference.ns is None:
        return None
    if row.net_of:  # a difference of two noisy figures: the medians are steadier than round pairs
        base = by_key[row.net_of].ns
        return (row.ns - base) / (reference.ns - base)
    base = [0.0] * len(row.samples)
    return statistics.median((mine - floor) / (theirs - floor)
                             for mine, theirs, floor in zip(row.samples, reference.samples, base))


def shown_ratio(row, value):
    """The ratio as printed: two decimals, or three where two would show the target's own limit while the
    verdict goes the other way ("1.102x" against "<= 1.10", not "1.10x ... MISSED")."""
    if value is None:
        return ""
    shown = "%.2f" % value
    if row.target is not None and shown == "%.2f" % row.target[1] and verdict(row, value) != verdict(
            row, float(shown)):
        shown = "%.3f" % value
    return shown + "x"


def verdict(row, value):
    if row.target is None or value is None:
        return ""
    op, limit = row.target
    met = value <= limit if op == "<=" else value >= limit
    return "met" if met else "MISSED"
