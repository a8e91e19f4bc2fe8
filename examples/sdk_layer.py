"""A thin SDK layer over c_sdk, as an SDK's Python package writes one: JSON requests and answers,
a failing status raised as an exception, and an event dispatcher that hands a strategy its ticks and
bars as record objects. examples/test_sdk_layer.py tests it against the stand-in core library."""

import json

import c_sdk


class SdkError(Exception):
    """A core function answered with a failing status."""

    def __init__(self, function, status):
        super().__init__("{} failed with status {}".format(function, status))
        self.function, self.status = function, status


def _checked(function, status):
    if c_sdk.c_status_fail(status, function):
        raise SdkError(function, status)


def _query(wrapper, function, request):
    status, answer = wrapper(json.dumps(request, sort_keys=True))
    _checked(function, status)
    return json.loads(answer) if answer else None


def get_cash(account_id):
    return _query(c_sdk.py_vyi_get_cash, "vyi_get_cash_pb", {"account_id": account_id})


def get_positions(account_id):
    return _query(c_sdk.py_vyi_get_positions, "vyi_get_positions_pb", {"account_id": account_id}) or []


def place_order(symbol, volume, price, side="buy"):
    """Places a limit order; returns its id."""
    request = {"symbol": symbol, "volume": volume, "price": price, "side": side, "type": "limit"}
    return _query(c_sdk.py_vyi_place_order, "vyi_place_order_pb", request)["order_id"]


def cancel_order(order_id):
    _checked("vyi_cancel_orders_pb", c_sdk.py_vyi_cancel_order(json.dumps({"order_id": order_id})))


def current(symbols, fields=("price",)):
    """The latest quotes of symbols, one record each."""
    status, answer = c_sdk.py_vyi_current(",".join(symbols), ",".join(fields), False)
    _checked("vyi_current_pb", status)
    return [c_sdk.QuoteItemLikeDict2(quote) for quote in json.loads(answer)]


class Dispatcher:
    """The event callable: each tick and bar reaches the strategy as a record, each timer event as
    the virtual clock in milliseconds; other event types are ignored."""

    def __init__(self, strategy):
        self.strategy = strategy

    def __call__(self, kind, payload):
        if kind == "tick":
            self.strategy.on_tick(c_sdk.TickLikeDict2(json.loads(payload)))
        elif kind == "bar":
            self.strategy.on_bar(c_sdk.BarLikeDict2(json.loads(payload)))
        elif kind == "timer":
            self.strategy.on_timer(int(payload))


def run(strategy, symbols, frequency="60s", timer_ms=0):
    """Subscribes, starts the timer and runs the loop until the strategy calls stop(); returns the
    stop code (0: stopped)."""
    c_sdk.py_vyi_set_data_callback(Dispatcher(strategy))
    if timer_ms:
        c_sdk.py_vyi_set_timer(timer_ms)
    _checked("vyi_subscribe", c_sdk.py_vyi_subscribe(",".join(symbols), frequency, False))
    return c_sdk.py_vyi_run()


def stop():
    c_sdk.py_vyi_stop()


class BuyRisingBars:
    """A strategy: buys 100 shares at the close of each bar that closed above its open, keeps the
    last price of each symbol, and stops at the timer event after `minutes` of virtual time."""

    def __init__(self, minutes=1):
        self.minutes = minutes
        self.started = None
        self.prices = {}
        self.orders = []

    def on_tick(self, tick):
        self.prices[tick.symbol] = tick.price

    def on_bar(self, bar):
        if bar.close > bar.open:
            self.orders.append(place_order(bar.symbol, 100, bar.close))

    def on_timer(self, now_ms):
        self.started = self.started or now_ms
        if now_ms - self.started >= self.minutes * 60_000:
            stop()
