"""Soak run: a long stream of events through c_sdk against the stand-in core library, the callable reading
records and querying the core library from inside the loop (successes, failing statuses, conversion
failures, text adaptation), some events raising; resident memory is sampled all along and must stay flat.

    python bench/soak.py [--events 1000000] [--query-every 10] [--limit-mb 8]

Prints a table of samples (events, queries, resident MiB) and the growth after the warm-up; exits 1 when it
grows by more than --limit-mb. The stand-in's journal is emptied as it goes: it is the stand-in's memory,
not the module's.
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # the stand-in `vy` package that c_sdk imports at load

import c_sdk  # noqa: E402
import csdk_standin as core  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


class QuietLogger:
    def debug(self, message):
        pass


def conversion_failure():
    try:
        c_sdk.py_vyi_user_timer(2**40, 0)
    except OverflowError:
        return None
    raise AssertionError("an out-of-range integer was accepted")


# The queries the callable makes in turn, one every --query-every events.
QUERIES = (
    lambda: c_sdk.py_vyi_get_cash(b"account=1"),                           # request-response, success
    lambda: c_sdk.py_vyi_place_order("symbol=SHSE.600000;volume=100"),     # decorated, failing status
    lambda: c_sdk.py_vyi_get_instruments(bytearray(b"symbols=SHSE.600000")),
    lambda: c_sdk.py_vyi_current("SHSE.600000", "price", True),           # named, decorated pair
    lambda: c_sdk.py_vyi_get_serv_addr(b"md"),                             # text out-parameter
    lambda: c_sdk.py_vyi_cancel_all_orders(b"all"),                        # request-only
    lambda: c_sdk.c_status_fail(5, "vyi_place_order_pb"),                  # error text and log line
    conversion_failure,
)


class Driver:
    def __init__(self, events, query_every, samples):
        self.events = events
        self.query_every = query_every
        self.sample_every = max(events // samples, 1)
        self.seen = 0
        self.queries = 0
        self.samples = []
        self.started = time.perf_counter()

    def on_event(self, kind, payload):
        self.seen += 1
        record = c_sdk.TickLikeDict2({"symbol": kind, "price": self.seen * 0.01, "payload": payload})
        assert record.symbol == kind and record["payload"] == payload and record.missing is None
        record.last_volume = self.seen
        if self.seen % self.query_every == 0:
            QUERIES[self.queries % len(QUERIES)]()
            self.queries += 1
        if self.seen % 1000 == 0:
            core.clear_journal()
        if self.seen % self.sample_every == 0:
            self.samples.append((self.seen, self.queries, resident_bytes(), time.perf_counter() - self.started))
        if self.seen % 97 == 0:
            raise ValueError("a failing event, reported and dropped")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, default=1_000_000)
    parser.add_argument("--query-every", type=int, default=10, help="one query every this many events")
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--warm-up", type=float, default=0.1, help="share of the events before the baseline")
    parser.add_argument("--limit-mb", type=float, default=8.0, help="largest growth after the warm-up")
    options = parser.parse_args(argv)

    core.reset()
    core.script_response("vyi_get_cash_pb", b"available=1000000.00;" * 4)
    core.script_status("vyi_place_order_pb", 5)
    core.script_response("vyi_current_pb", b"price=10.52")
    core.script_text("vyi_get_serv_addr", b"127.0.0.1:7001")
    c_sdk.vysdklogger = QuietLogger()
    sys.excepthook = lambda *exc: None
    sys.unraisablehook = lambda report: None

    driver = Driver(options.events, options.query_every, options.samples)
    c_sdk.py_vyi_set_data_callback(driver.on_event)
    c_sdk.py_vyi_set_timer(1)
    core.set_event_budget(options.events)
    result = c_sdk.py_vyi_run()
    elapsed = time.perf_counter() - driver.started

    print("%10s %10s %12s %9s" % ("events", "queries", "resident MiB", "seconds"))
    for seen, queries, resident, at in driver.samples:
        print("%10d %10d %12.1f %9.1f" % (seen, queries, resident / 2**20, at))
    baseline = next(s for s in driver.samples if s[0] >= options.warm_up * options.events)
    growth = (driver.samples[-1][2] - baseline[2]) / 2**20
    peak = max(s[2] for s in driver.samples) / 2**20
    print("events %d, queries %d, run status %d, %.1f s (%.0f events/s)" % (
        driver.seen, driver.queries, result, elapsed, driver.seen / elapsed))
    print("resident after warm-up %.1f MiB, at the end %.1f MiB, peak %.1f MiB: growth %.2f MiB (limit %.1f)" % (
        baseline[2] / 2**20, driver.samples[-1][2] / 2**20, peak, growth, options.limit_mb))
    if driver.seen != options.events or result != 2:
        print("soak: the loop delivered %d of %d events (status %d)" % (driver.seen, options.events, result))
        return 1
    return 0 if growth <= options.limit_mb else 1


if __name__ == "__main__":
    sys.exit(main())
