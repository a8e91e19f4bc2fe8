"""Timings of the record classes against a plain dict and an equivalent class written in Python.

Run: .venv/bin/python bench/records_bench.py [--number N] [--repeat R]

One process; every repeat runs every case once, in turn, so that drift hits all cases alike; the
figure is the median over the repeats, in nanoseconds per operation. Targets: property read at most
1.5x `dict.get` on the same dict; fall-through read and construction at most 0.5x the Python class.
"""

import argparse
import os
import statistics
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import c_sdk  # noqa: E402

# name: (first property, or None; writable properties; membership test)
CLASSES = {
    "QuoteItemLikeDict2": ("bid_p", False, False),
    "TickLikeDict2": ("price", True, False),
    "BarLikeDict2": ("close", True, True),
    "ObjectLikeDict2": (None, False, False),
}


def python_class(name, prop, writable, contains):
    """The same record written as a Python class statement would give it."""

    def __init__(self, data):
        self.data = data

    def __getitem__(self, item):
        return self.data.get(item)

    def __getattr__(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __str__(self):
        return self.data.__str__()

    def __repr__(self):
        return self.data.__repr__()

    namespace = {"__slots__": ["data"], "__init__": __init__, "__getitem__": __getitem__,
                 "__getattr__": __getattr__, "__setitem__": __setitem__, "__str__": __str__,
                 "__repr__": __repr__}

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(cls, self).__setattr__(item, value)

    namespace["__setattr__"] = __setattr__
    if contains:
        def __contains__(self, key):
            return key in self.data
        namespace["__contains__"] = __contains__
    if prop:
        def getter(self):
            return self.data.get(prop)

        def setter(self, value):
            self.data[prop] = value
        namespace[prop] = property(getter, setter if writable else None)
    cls = type(name, (object,), namespace)
    return cls


def cases():
    """(label, operation, statement, namespace) rows, the dict baselines first."""
    data = {"bid_p": 1.5, "price": 10.0, "close": 9.5, "extra": 7, "symbol": "SHSE.600000"}
    baseline = {"d": data, "key": "price"}
    rows = [("dict", "d.get(k)", "d.get(key)", baseline), ("dict", "d[k] = v", "d['extra'] = 1", baseline)]
    for name, (prop, writable, contains) in CLASSES.items():
        for kind, cls in (("native", getattr(c_sdk, name)), ("python", python_class(name, prop, writable, contains))):
            label = "%s/%s" % (name, kind)
            env = {"C": cls, "d": data, "r": cls(data)}
            rows.append((label, "construction", "C(d)", env))
            if prop:
                rows.append((label, "property read", "r.%s" % prop, env))
            rows.append((label, "fall-through read", "r.extra", env))
            rows.append((label, "attribute write", "r.extra = 1", env))
            rows.append((label, "item read", "r['extra']", env))
            if contains:
                rows.append((label, "membership", "'close' in r", env))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--number", type=int, default=200000)
    parser.add_argument("--repeat", type=int, default=9)
    args = parser.parse_args()
    rows = cases()
    timers = [timeit.Timer(stmt, globals=env) for _, _, stmt, env in rows]
    samples = [[] for _ in rows]
    for _ in range(args.repeat):
        for timer, sample in zip(timers, samples):
            sample.append(timer.timeit(args.number) / args.number * 1e9)
    median = {(label, what): statistics.median(sample) for (label, what, _, _), sample in zip(rows, samples)}
    print("%-32s %-18s %9s" % ("case", "operation", "ns/op"))
    for (label, what, _, _) in rows:
        print("%-32s %-18s %9.1f" % (label, what, median[label, what]))
    print()
    print("ratios (native / baseline)")
    dict_get = median["dict", "d.get(k)"]
    dict_set = median["dict", "d[k] = v"]
    for name in CLASSES:
        native, python = name + "/native", name + "/python"
        for what in ("construction", "property read", "fall-through read", "attribute write", "item read", "membership"):
            if (native, what) not in median:
                continue
            line = "%-20s %-18s vs python %5.2fx" % (name, what, median[native, what] / median[python, what])
            if what in ("property read", "fall-through read", "item read", "membership"):
                line += "   vs dict.get %5.2fx" % (median[native, what] / dict_get)
            if what == "attribute write":
                line += "   vs d[k]=v %5.2fx" % (median[native, what] / dict_set)
            print(line)


if __name__ == "__main__":
    main()
