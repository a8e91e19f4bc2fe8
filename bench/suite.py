"""The benchmark suite of c_sdk: the module's calls, events and records against the interpreter's floor
and against the same wrapper written with other binding tools, all measured in one process.

    python bench/suite.py [--quick] [--json PATH] [--chart PATH]

Prints which interpreter runs it and how that was built, then a table of nanoseconds per operation and
of ratios with their targets; writes the figures as JSON and the chart of the run when asked."""
import argparse
import json
import os
import platform
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the stand-in `vy` package that c_sdk imports at load
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "peers"))

import build  # noqa: E402
import harness  # noqa: E402
from harness import Row  # noqa: E402

KIB = 1024
MIB = 1024 * KIB
REQUEST = b"R" * 16
RESPONSE = bytes(range(64))
EVENT_TYPE = "tick"
EVENT_PAYLOAD = bytes(range(64))
BURST = 1000

# Response sizes, each scripted on its own request-response function so that all are measured in
# the same interleaved rounds.
RESPONSE_SIZES = [
    (16, "vyi_get_history_instruments", "py_vyi_get_history_instruments"),
    (1 * KIB, "vyi_get_instrumentInfos", "py_vyi_get_instrumentInfos"),
    (64 * KIB, "vyi_get_symbol_infos", "py_vyi_get_symbol_infos"),
    (1 * MIB, "vyi_get_symbols_v2", "py_vyi_get_symbols_v2"),
]
REQUEST_SIZES = [16, 1 * KIB, 64 * KIB, 1 * MIB]
BURSTS = [1, 10, 100, 1000, 10000]

BACKTEST = dict(
    start_time=b"2026-01-05 09:30:00", end_time=b"2026-01-30 15:00:00", initial_cash=1e6,
    transaction_ratio=1.0, commission_ratio=0.0001, commission_unit=0.0, slippage_ratio=0.0,
    option_float_margin_ratio1=0.2, option_float_margin_ratio2=0.4, adjust=0, match_mode=1, check_cache=1,
)
SUBSCRIBE = dict(symbols=b"SHSE.600000,SZSE.000001", frequency=b"tick", unsubscribe_previous=False)


def prepare_core(core):
    """Scripts every response the rows use, then puts the stand-in into fast mode."""
    core.reset()
    core.set_event_budget(-1)
    core.script_response("vyi_get_instruments", RESPONSE)
    core.script_response("vyi_current_price_pb", RESPONSE)
    for size, function, _ in RESPONSE_SIZES:
        core.script_response(function, b"\x5a" * size)
    core.set_fast(True)


def call_rows(c_sdk, floor):
    keyword_call = lambda arguments: ", ".join("%s=%s" % (k, k) for k in arguments)  # noqa: E731
    floor.read_names_from(c_sdk)
    return [
        Row("floor", "calls", "no-op METH_O function (floor)", "f(req)", dict(f=floor.noop, req=REQUEST)),
        Row("objects", "calls", "objects-only floor: (0, 64 B bytes)", "f(req)",
            dict(f=floor.result_objects, req=REQUEST), versus="floor"),
        Row("objects_core", "calls", "objects-only floor + the core call", "f(req)",
            dict(f=floor.core_and_objects, req=REQUEST), versus="objects", expect=(0, RESPONSE)),
        # What a binding keeping the module's guarantees pays at least: how far request-response can
        # come down on this interpreter.
        Row("checked_core", "calls", "request-response floor: + request, success and response checks", "f(req)",
            dict(f=floor.checked_core_and_objects, req=REQUEST), versus="objects", expect=(0, RESPONSE)),
        Row("rr", "calls", "request-response, 16 B in, 64 B out", "f(req)",
            dict(f=c_sdk.py_vyi_get_instruments, req=REQUEST), versus="objects", target=("<=", 1.10),
            expect=(0, RESPONSE)),
        Row("ro", "calls", "request-only, 16 B in", "f(req)", dict(f=c_sdk.py_vyi_log, req=REQUEST), versus="floor"),
        # What any decorator object keeping the recursion check pays on this interpreter: how far the
        # decorated rows can come down to the plain call.
        Row("decorator_floor_bytes", "calls", "decorator floor: call, recursion check, bytes", "f(req)",
            dict(f=floor.forwarder(c_sdk.py_vyi_get_instruments), req=REQUEST), versus="rr", expect=(0, RESPONSE)),
        Row("decorator_floor_str", "calls", "decorator floor: call, recursion check, str to ASCII", "f(req)",
            dict(f=floor.forwarder(c_sdk.py_vyi_get_instruments), req=REQUEST.decode()), versus="rr",
            expect=(0, RESPONSE)),
        Row("decorated_bytes", "calls", "decorated request-response, bytes", "f(req)",
            dict(f=c_sdk.py_vyi_current_price, req=REQUEST), versus="rr", target=("<=", 1.15), expect=(0, RESPONSE)),
        Row("decorated_str", "calls", "decorated request-response, str", "f(req)",
            dict(f=c_sdk.py_vyi_current_price, req=REQUEST.decode()), versus="rr", target=("<=", 1.6),
            expect=(0, RESPONSE)),
        Row("subscribe_pos", "calls", "named, 3 parameters by position", "f(symbols, frequency, unsubscribe_previous)",
            dict(f=c_sdk.py_vyi_subscribe, **SUBSCRIBE), versus="floor"),
        Row("subscribe_kw", "calls", "named, 3 parameters by keyword", "f(%s)" % keyword_call(SUBSCRIBE),
            dict(f=c_sdk.py_vyi_subscribe, **SUBSCRIBE), versus="floor"),
        Row("backtest_pos", "calls", "named, 12 parameters by position", "f(%s)" % ", ".join(BACKTEST),
            dict(f=c_sdk.py_vyi_set_backtest_config, **BACKTEST), versus="floor"),
        Row("backtest_kw", "calls", "named, 12 parameters by keyword", "f(%s)" % keyword_call(BACKTEST),
            dict(f=c_sdk.py_vyi_set_backtest_config, **BACKTEST), versus="floor"),
        Row("status_ok", "calls", "c_status_ok(0)", "f(status)", dict(f=c_sdk.c_status_ok, status=0), versus="floor"),
        Row("status_fail", "calls", "c_status_fail(0)", "f(status)", dict(f=c_sdk.c_status_fail, status=0),
            versus="floor"),
    ]


def peer_rows(peers, core_path):
    import python_peers

    rows = []
    for name, label, make in [
        ("cython", "Cython", lambda m: m.get_instruments),
        ("pybind11", "pybind11", lambda m: m.get_instruments),
        ("nanobind", "nanobind", lambda m: m.get_instruments),
        ("cffi", "cffi (API mode)", lambda m: python_peers.cffi_wrapper(m.ffi, m.lib)),
        ("ctypes", "ctypes", None),
    ]:
        row = Row("peer_" + name, "peers", "request-response, " + label, "f(req)", versus="rr", target=(">=", 1.0),
                  expect=(0, RESPONSE))
        if name == "ctypes":
            row.names = dict(f=python_peers.ctypes_wrapper(core_path), req=REQUEST)
        elif isinstance(peers[name], build.Unavailable):
            row.unavailable = str(peers[name])
        else:
            row.names = dict(f=make(peers[name]), req=REQUEST)
        rows.append(row)
    return rows


def event_rows(c_sdk, floor):
    def on_event(msg_type, payload):
        pass

    def measure(burst):
        def events(n):
            runs = max(1, -(-n // burst))
            return sum(floor.timed_run(burst, EVENT_TYPE, EVENT_PAYLOAD) for _ in range(runs)) * n // (runs * burst)

        return events

    ours = lambda: c_sdk.py_vyi_set_data_callback(on_event)  # noqa: E731
    guarded = lambda: (ours(), floor.use_guarded_event_floor(c_sdk))  # noqa: E731
    rows = [
        Row("ev_core", "events", "core loop to an empty C callback", measure=measure(BURST),
            prepare=floor.use_empty_callback, unit="event"),
        Row("ev_ready", "events", "callable called from C, ready arguments", measure=measure(BURST),
            prepare=lambda: floor.use_ready_callback(on_event, EVENT_TYPE, EVENT_PAYLOAD), unit="event"),
        Row("ev_floor", "events", "event floor: ready str + new bytes", measure=measure(BURST),
            prepare=lambda: floor.use_event_floor(on_event, EVENT_TYPE), unit="event", versus="ev_ready",
            net_of="ev_core"),
        # What a bridge keeping the module's guarantees pays at least: how far the bridge can come down.
        Row("ev_guarded", "events", "guarded event floor: + lock, `f`, type and references", measure=measure(BURST),
            prepare=guarded, unit="event", versus="ev_floor"),
        Row("ev_guarded_ready", "events", "guarded event floor vs ready arguments", measure=measure(BURST),
            prepare=guarded, unit="event", versus="ev_ready", net_of="ev_core"),
        Row("ev_minimal", "events", "minimal bridge: new str + new bytes", measure=measure(BURST),
            prepare=lambda: floor.use_minimal_bridge(on_event), unit="event", versus="ev_ready", net_of="ev_core"),
        # Whole cost per event, core loop included, as a user's strategy pays it.
        Row("ev_bridge_vs_floor", "events", "c_sdk bridge vs event floor", measure=measure(BURST), prepare=ours,
            unit="event", versus="ev_floor", target=("<=", 1.08)),
        Row("ev_bridge", "events", "c_sdk bridge vs ready arguments", measure=measure(BURST), prepare=ours,
            unit="event", versus="ev_ready", net_of="ev_core", target=("<=", 1.6)),
        Row("ev_bridge_vs_minimal", "events", "c_sdk bridge vs minimal bridge", measure=measure(BURST), prepare=ours,
            unit="event", versus="ev_minimal", net_of="ev_core", target=("<=", 1.0)),
    ]
    for burst in BURSTS:
        rows.append(Row("burst_%d" % burst, "event bursts", "c_sdk bridge, burst of %d" % burst,
                        measure=measure(burst), prepare=ours, unit="event", versus="ev_bridge", size=burst))
    return rows


def check_events(c_sdk, floor):
    """Each event reference and the bridge deliver (type, payload) to the callable, one call per event."""
    for name, register in [("ready arguments", lambda f: floor.use_ready_callback(f, EVENT_TYPE, EVENT_PAYLOAD)),
                           ("event floor", lambda f: floor.use_event_floor(f, EVENT_TYPE)),
                           ("guarded event floor",
                            lambda f: (c_sdk.py_vyi_set_data_callback(f), floor.use_guarded_event_floor(c_sdk))),
                           ("minimal bridge", floor.use_minimal_bridge), ("c_sdk bridge", c_sdk.py_vyi_set_data_callback)]:
        seen = []
        register(lambda msg_type, payload: seen.append((msg_type, payload)))
        floor.timed_run(3, EVENT_TYPE, EVENT_PAYLOAD)
        if seen != [(EVENT_TYPE, EVENT_PAYLOAD)] * 3:
            raise AssertionError("%s delivered %r" % (name, seen))


class EqualToAnyStatus(int):
    """A success value whose own __eq__ decides: every peer must ask it, as the module does."""

    def __eq__(self, other):
        return True

    __hash__ = int.__hash__


def check_success_reads(c_sdk, rows):
    """The module and every peer read CSDK_OPERATE_SUCCESS at each call and compare by Python equality:
    a rebinding to another int fails the call, an int subclass with its own __eq__ is asked."""
    callers = [row for row in rows if row.key == "rr" or (row.group == "peers" and row.unavailable is None)]
    floors = [row for row in rows if row.key == "checked_core"]
    saved = c_sdk.CSDK_OPERATE_SUCCESS
    try:
        for success, expected in [(1, (0, None)), (EqualToAnyStatus(1), (0, RESPONSE))]:
            c_sdk.CSDK_OPERATE_SUCCESS = success
            # The request-response floor reads an exact int only: it follows the rebinding to 1.
            for row in callers + (floors if type(success) is int else []):
                got = row.names["f"](REQUEST)
                if got != expected:
                    raise AssertionError("%s gave %r with CSDK_OPERATE_SUCCESS = %r" % (row.label, got, success))
    finally:
        c_sdk.CSDK_OPERATE_SUCCESS = saved


def record_rows(c_sdk, floor):
    import python_peers

    tick = {"symbol": "SHSE.600000", "created_at": 1767576600, "price": 10.5, "open": 10.0, "high": 11.0,
            "low": 9.9, "cum_volume": 100000, "cum_amount": 1.05e6, "cum_position": 0, "last_amount": 105.0,
            "last_volume": 10, "trade_type": 1, "receive_local_time": 1767576600.5, "quotes": [],
            "exchange": "SHSE"}
    bar = {"symbol": "SHSE.600000", "close": 10.5, "open": 10.0, "frequency": "60s"}
    names = dict(d=tick, t=c_sdk.TickLikeDict2(tick), s=python_peers.SlotsTick(tick), T=c_sdk.TickLikeDict2,
                 S=python_peers.SlotsTick, b=c_sdk.BarLikeDict2(bar), sb=python_peers.SlotsBar(bar), v=10.5,
                 F=floor.record_class(), H=floor.run_time_record_class())
    return [
        Row("dict_get", "records", "dict.get on the same dict", "d.get('price')", names, expect=10.5),
        Row("slots_prop", "records", "property read, __slots__ class", "s.price", names, versus="dict_get", expect=10.5),
        Row("prop", "records", "property read", "t.price", names, versus="dict_get", target=("<=", 1.5),
            expect=10.5),
        Row("slots_fall", "records", "fall-through read, __slots__ class", "s.exchange", names, expect="SHSE"),
        Row("fall", "records", "fall-through read", "t.exchange", names, versus="slots_fall", target=("<=", 0.5),
            expect="SHSE"),
        Row("slots_new", "records", "construction, __slots__ class", "S(d)", names),
        # The least a native class made from one mapping pays: how far construction can come down.
        Row("new_floor", "records", "construction floor: native class, one slot", "F(d)", names, versus="slots_new"),
        # The same class made at run time, as a record class is: its instances hold their class, and
        # the interpreter calls a mutable class through its general call.
        Row("new_heap_floor", "records", "construction floor: native class made at run time, one slot", "H(d)", names,
            versus="slots_new"),
        Row("new", "records", "construction", "T(d)", names, versus="slots_new", target=("<=", 0.18)),
        Row("slots_write", "records", "attribute write, __slots__ class", "s.price = v", names),
        Row("write", "records", "attribute write", "t.price = v", names, versus="slots_write"),
        Row("slots_in", "records", "bar membership, __slots__ class", "'close' in sb", names, expect=True),
        Row("in", "records", "bar membership", "'close' in b", names, versus="slots_in", expect=True),
    ]


def size_rows(c_sdk, floor):
    rows = []
    for size in REQUEST_SIZES:
        rows.append(Row("request_%d" % size, "request size", "request of %s" % human(size), "f(req)",
                        dict(f=c_sdk.py_vyi_get_instruments, req=b"R" * size), versus="request_16", size=size,
                        expect=(0, RESPONSE)))
    for size, _, function in RESPONSE_SIZES:
        rows.append(Row("memcpy_%d" % size, "response size", "memcpy of %s" % human(size), "f(size)",
                        dict(f=floor.memcpy_once, size=size), size=size))
        rows.append(Row("response_%d" % size, "response size", "response of %s vs memcpy" % human(size), "f(req)",
                        dict(f=getattr(c_sdk, function), req=REQUEST), versus="memcpy_%d" % size, size=size,
                        expect=(0, b"\x5a" * size),
                        target=("<=", 1.25) if size == MIB else None))
    return rows


def human(size):
    for unit, scale in (("MiB", MIB), ("KiB", KIB)):
        if size >= scale:
            return "%d %s" % (size // scale, unit)
    return "%d B" % size


def all_rows(c_sdk, core, peers):
    floor = peers["floor"]
    return (call_rows(c_sdk, floor) + peer_rows(peers, os.path.join(build.core_directory(), "libdadaz3-o.so"))
            + event_rows(c_sdk, floor) + record_rows(c_sdk, floor) + size_rows(c_sdk, floor))


def only_groups(rows, groups):
    """The rows of these groups and every row their ratios are taken against, in table order."""
    by_key = {row.key: row for row in rows}
    wanted = {row.key for row in rows if row.group in groups}
    pending = list(wanted)
    while pending:
        row = by_key[pending.pop()]
        for reference in (row.versus, row.net_of):
            if reference and reference not in wanted:
                wanted.add(reference)
                pending.append(reference)
    return [row for row in rows if row.key in wanted]


def table(rows):
    by_key = {row.key: row for row in rows}
    lines = ["| group | workload | ns per op | ratio | versus | target |", "|---|---|---:|---:|---|---|"]
    for row in rows:
        if row.unavailable:
            lines.append("| %s | %s | n/a | | | skipped: %s |" % (row.group, row.label, row.unavailable))
            continue
        value = harness.ratio(row, by_key)
        versus = by_key[row.versus].label if row.versus else ""
        if row.net_of:
            versus += " (net of core loop)"
        target = "%s %.2f: %s" % (row.target[0], row.target[1], harness.verdict(row, value)) if row.target else ""
        lines.append("| %s | %s | %.1f | %s | %s | %s |" % (
            row.group, row.label, row.ns, harness.shown_ratio(row, value), versus, target))
    return "\n".join(lines)


def interpreter():
    """Which interpreter this is and how it was built. Absolute times differ by about 2x between a pyenv
    build (configure without --enable-optimizations or --with-lto) and a distribution's optimised build;
    ratios are what compare across them."""
    configure = sysconfig.get_config_var("CONFIG_ARGS") or ""
    flags = " ".join(sysconfig.get_config_var(name) or "" for name in ("OPT", "CFLAGS", "PY_CFLAGS_NODIST"))
    levels = [flag for flag in flags.split() if flag.startswith("-O")]
    base = os.path.realpath(sys.base_prefix)
    return dict(
        implementation=platform.python_implementation(), version=platform.python_version(),
        executable=os.path.join(base, "bin", "python%d.%d" % sys.version_info[:2]), compiler=platform.python_compiler(),
        origin="pyenv" if "/.pyenv/" in base + "/" else "distribution" if base == "/usr" else "other",
        optimisation=levels[-1] if levels else "none given", pgo="--enable-optimizations" in configure,
        lto="--with-lto" in configure, configure=configure)


def describe(built):
    """One line saying which interpreter ran and how it was built."""
    said = "%s %s (%s, %s): %s build, %s" % (
        built["implementation"], built["version"], built["executable"], built["compiler"], built["origin"],
        built["optimisation"])
    if built["pgo"] or built["lto"]:
        return said + ", configured with %s" % " and ".join(
            name for name, used in (("PGO", built["pgo"]), ("LTO", built["lto"])) if used)
    said += ", configured without PGO or LTO"
    if built["origin"] == "distribution":
        said += " (a distribution may add both in its own build rules; Debian's python3.x packages do)"
    return said


def as_json(rows):
    by_key = {row.key: row for row in rows}
    return [dict(key=row.key, group=row.group, label=row.label, ns=row.ns, ratio=harness.ratio(row, by_key),
                 versus=row.versus, target=row.target, verdict=harness.verdict(row, harness.ratio(row, by_key)),
                 unavailable=row.unavailable, size=row.size, unit=row.unit, samples=len(row.samples))
            for row in rows]



def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="very few, very short samples (smoke run)")
    parser.add_argument("--json", help="also write the results as JSON to this file")
    parser.add_argument("--chart", help="write the chart of this run to this file (none unless given; the published "
                        "bench/results.png compares interpreters: bench/chart.py makes it from --json files)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 101, quick 2)")
    parser.add_argument("--groups", help="measure only these comma-separated groups (e.g. calls,events)")
    args = parser.parse_args(argv)

    import c_sdk

    built = interpreter()
    print(describe(built), flush=True)
    print()
    peers = build.build_all()
    import csdk_standin as core

    prepare_core(core)
    rows = all_rows(c_sdk, core, peers)
    if args.groups:
        rows = only_groups(rows, args.groups.split(","))
    check_events(c_sdk, peers["floor"])
    check_success_reads(c_sdk, rows)
    if args.quick:
        harness.run(rows, sample_ns=100_000, rounds=args.rounds or 2)
    else:
        harness.run(rows, sample_ns=1_000_000, rounds=args.rounds or 101)
    core.reset()

    print(table(rows))
    if args.json:
        with open(args.json, "w") as handle:
            json.dump(dict(interpreter=built, quick=args.quick, groups=args.groups, rows=as_json(rows)), handle,
                      indent=1)
    chart_path = args.chart
    if chart_path:
        try:
            import chart
        except ImportError as error:
            print("chart not written: %s (scripts/bench installs matplotlib)" % error)
        else:
            chart.draw(rows, chart_path)
            print("chart written to", chart_path)


if __name__ == "__main__":
    main()
