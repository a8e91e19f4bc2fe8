"""An example strategy run against the stand-in core library.

It walks one strategy through c_sdk:

1. script the stand-in: the market data each subscription brings, and the answers of the reference
   data, cash and order queries (against the real core library these come from the servers);
2. set the identity: token, server address, strategy id;
3. register the event callable, initialise the core library, start a one-second timer, query the
   instruments and subscribe to two symbols;
4. run the loop: each event is decoded and logged on one line; on a rising bar the strategy asks for
   its cash and places a buy order from inside the callable; after a few timer events it stops the loop;
5. print a summary: events by type, orders placed, the stop code.

Payloads. The core library decides the schema of every payload; the stand-in carries whatever bytes it
is given, so this example uses a simple text form of its own: ASCII fields `key=value` separated by
`;`, one record per line. Values with a `.` are prices (float), other digits are integers, the rest is
text. Timer events carry the virtual clock in milliseconds since the epoch as decimal digits.

    tick    symbol=SHSE.600000;created_at=1767576601000;price=10.52;last_volume=300;cum_volume=1200
    bar     symbol=SHSE.600000;frequency=60s;bob=...;eob=...;open=10.50;high=10.58;low=10.49;close=10.56;volume=5400

The stand-in's clock is virtual: the loop jumps it to each timer's due time, so the run takes no time.

Run it with `scripts/run-example`, or `python examples/strategy.py [--events N]`.
"""

import argparse
import collections
import datetime
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # the stand-in `vy` package that c_sdk imports at load

import c_sdk  # noqa: E402
import csdk_standin as core  # noqa: E402

SYMBOLS = ("SHSE.600000", "SZSE.000001")
OPEN_MS = 1767576600000  # 09:30:00 local time, where the stand-in's virtual clock starts
START_MS = OPEN_MS + 61_000  # the strategy starts just after the first minute's bar
LOCAL_TIME = datetime.timezone(datetime.timedelta(hours=8))
TIMER_MS = 1000
TIMER_EVENTS = 3  # timer events after the market data, unless --events asks for another total
SHOWN_EVENTS = 30  # event lines printed before the log falls silent (long runs)


def encode(**fields):
    return ";".join("%s=%s" % item for item in fields.items()).encode("ascii")


def decode(payload):
    """One record of the text form above as a dict."""
    record = {}
    for field in payload.decode("ascii").split(";"):
        key, _, value = field.partition("=")
        if value.replace(".", "", 1).lstrip("-").isdigit():
            value = float(value) if "." in value else int(value)
        record[key] = value
    return record


def clock(ms, form="%H:%M:%S.%f"):
    text = datetime.datetime.fromtimestamp(ms / 1000, LOCAL_TIME).strftime(form)
    return text[:-3] if form.endswith("%f") else text


def script_the_core():
    """What the servers would answer, given to the stand-in before the strategy starts."""
    core.set_now_ms(START_MS)
    minute = OPEN_MS + 60_000
    core.script_market_data(SYMBOLS[0].encode(), [
        (b"tick", encode(symbol=SYMBOLS[0], created_at=OPEN_MS + 1000, price="10.52", last_volume=300, cum_volume=1200)),
        (b"tick", encode(symbol=SYMBOLS[0], created_at=OPEN_MS + 42_000, price="10.55", last_volume=500, cum_volume=1700)),
        (b"bar", encode(symbol=SYMBOLS[0], frequency="60s", bob=OPEN_MS, eob=minute, open="10.50", high="10.58",
                        low="10.49", close="10.56", volume=5400)),
    ])
    core.script_market_data(SYMBOLS[1].encode(), [
        (b"tick", encode(symbol=SYMBOLS[1], created_at=OPEN_MS + 1500, price="12.30", last_volume=800, cum_volume=800)),
        (b"bar", encode(symbol=SYMBOLS[1], frequency="60s", bob=OPEN_MS, eob=minute, open="12.34", high="12.36",
                        low="12.21", close="12.25", volume=9100)),
    ])
    core.script_response("vyi_get_instruments", b"\n".join([
        encode(symbol=SYMBOLS[0], name="Harbour Bank", lot_size=100),
        encode(symbol=SYMBOLS[1], name="Riverside Power", lot_size=100),
    ]))
    core.script_response("vyi_get_cash_pb", encode(account_id="demo", available="250000.00", currency="CNY"))
    core.script_response("vyi_place_order_pb", encode(order_id="ord-1", status="accepted"))


class Strategy:
    """Buys one position in each symbol whose one-minute bar closes above its open."""

    def __init__(self, total_events):
        self.total_events = total_events
        self.counts = collections.Counter()
        self.seen = 0
        self.lot_size = {}
        self.orders = []
        self.kind = None

    # The event callable: c_sdk calls it with the event type (str) and its payload (bytes).
    def on_event(self, kind, payload):
        self.seen += 1
        self.kind = kind
        self.counts[kind] += 1
        handler = getattr(self, "on_" + kind, self.on_other)
        self.log(handler(payload))
        if self.seen % 1000 == 0:
            core.clear_journal()  # the stand-in journals every call; this keeps long runs flat
        if self.seen >= self.total_events:
            c_sdk.py_vyi_stop()  # the loop ends after this event returns

    def log(self, text):
        if self.seen <= SHOWN_EVENTS:
            print("%4d %-5s %s" % (self.seen, self.kind, text))

    def on_tick(self, payload):
        tick = c_sdk.TickLikeDict2(decode(payload))
        return "%s %s price %.2f volume %d" % (tick.symbol, clock(tick.created_at), tick.price, tick.last_volume)

    def on_bar(self, payload):
        bar = c_sdk.BarLikeDict2(decode(payload))
        text = "%s %s-%s open %.2f close %.2f volume %d" % (
            bar.symbol, clock(bar.bob)[:5], clock(bar.eob)[:5], bar.open, bar.close, bar.volume)
        if bar.close > bar.open and bar.symbol not in [order["symbol"] for order in self.orders]:
            text += "; " + self.buy(bar)
        return text

    def on_timer(self, payload):
        return clock(int(payload))  # the clock the timer fired at, which vyi_now also gives now

    def on_other(self, payload):
        return "%s, %d bytes" % (clock(c_sdk.vyi_now()), len(payload))

    def buy(self, bar):
        """Spends a tenth of the available cash on whole lots at the bar's close. Called inside the loop:
        the queries and the order re-enter the core library from within its own event."""
        status, response = c_sdk.py_vyi_get_cash("account_id=demo")
        if c_sdk.c_status_fail(status, "vyi_get_cash_pb"):
            return "no cash answer (status %d)" % status
        available = decode(response)["available"]
        lot = self.lot_size.get(bar.symbol, 100)
        volume = int(available * 0.1 / bar.close / lot) * lot
        # A str request: the module's decorator hands the core library its ASCII bytes.
        request = "symbol=%s;side=buy;volume=%d;price=%.2f;order_type=limit" % (bar.symbol, volume, bar.close)
        status, response = c_sdk.py_vyi_place_order(request)
        if c_sdk.c_status_fail(status, "vyi_place_order_pb"):
            return "order refused (status %d)" % status
        answer = decode(response)
        self.orders.append({"symbol": bar.symbol, "volume": volume, "price": bar.close, **answer})
        return "cash %.2f: buy %d at %.2f, %s %s" % (available, volume, bar.close, answer["order_id"], answer["status"])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    market_events = 5  # the ticks and bars scripted above
    parser.add_argument("--events", type=int, default=market_events + TIMER_EVENTS,
                        help="stop the loop after this many events (more means more timer events)")
    options = parser.parse_args(argv)
    if options.events < 1:
        parser.error("--events must be at least 1")

    core.reset()
    core.set_event_budget(options.events + 10)  # a loop the strategy failed to stop ends all the same
    script_the_core()
    strategy = Strategy(options.events)

    c_sdk.py_vyi_set_token("demo-token")
    c_sdk.py_vyi_set_serv_addr("127.0.0.1:7001")
    c_sdk.py_vyi_set_strategy_id("example-strategy-1")
    c_sdk.py_vyi_set_data_callback(strategy.on_event)
    if c_sdk.c_status_fail(c_sdk.vyi_init(), "vyi_init"):
        return 1
    c_sdk.py_vyi_set_timer(TIMER_MS)

    status, response = c_sdk.py_vyi_get_instruments(encode(symbols=",".join(SYMBOLS)))
    if c_sdk.c_status_fail(status, "vyi_get_instruments"):
        return 1
    for line in response.split(b"\n"):
        instrument = c_sdk.ObjectLikeDict2(decode(line))
        strategy.lot_size[instrument.symbol] = instrument.lot_size
        print("instrument %s %s, lot %d" % (instrument.symbol, instrument.name, instrument.lot_size))

    # Each subscription makes the stand-in queue that symbol's scripted market data.
    if c_sdk.c_status_fail(c_sdk.py_vyi_subscribe(",".join(SYMBOLS), "60s", False), "vyi_subscribe"):
        return 1
    print("subscribed %s; running" % ", ".join(SYMBOLS))

    result = c_sdk.py_vyi_run()

    hidden = strategy.seen - SHOWN_EVENTS
    if hidden > 0:
        print("     ... %d more events not shown" % hidden)
    print("events: %d (%s)" % (strategy.seen, ", ".join("%s %d" % item for item in sorted(strategy.counts.items()))))
    print("orders placed: %d%s" % (len(strategy.orders), "".join(
        " [%s buy %d %s at %.2f]" % (o["order_id"], o["volume"], o["symbol"], o["price"]) for o in strategy.orders)))
    stop_code = c_sdk.py_vyi_get_stop_error_code()
    print("run returned %d, stop code %d, clock %s" % (result, stop_code, clock(c_sdk.vyi_now(), "%Y-%m-%d %H:%M:%S")))
    return 0 if stop_code == 0 else 1  # 0: stopped by the strategy


if __name__ == "__main__":
    sys.exit(main())
