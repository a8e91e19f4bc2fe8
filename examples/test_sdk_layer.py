"""Tests of the thin SDK layer in examples/sdk_layer.py against the stand-in core library, with the
`standin` fixture alone: what the layer sends (the journal), what it makes of the answers, failing
statuses, and a strategy run through the loop on the virtual clock. Every test is strict: an answer
the layer asks for must be scripted, and everything scripted must be used.

    python -m pytest examples/test_sdk_layer.py
"""

import json

import pytest

import sdk_layer as sdk

pytestmark = pytest.mark.standin(strict=True)

SYMBOL = "SHSE.600000"


def answer(value):
    return json.dumps(value).encode()


def request(**fields):
    """A request as the layer writes it: JSON with sorted keys."""
    return json.dumps(fields, sort_keys=True)


def test_get_cash_sends_the_account_and_decodes_the_answer(standin):
    standin.script_response("py_vyi_get_cash", answer({"available": 250000.0, "currency": "CNY"}))
    assert sdk.get_cash("acc-1") == {"available": 250000.0, "currency": "CNY"}
    standin.assert_called_once_with("py_vyi_get_cash", request(account_id="acc-1"))


def test_no_positions_is_an_empty_list(standin):
    standin.script_response("py_vyi_get_positions", b"")
    assert sdk.get_positions("acc-1") == []


@pytest.mark.parametrize("call, wrapper", [
    (lambda: sdk.place_order(SYMBOL, 100, 10.5), "py_vyi_place_order"),
    (lambda: sdk.get_cash("acc-1"), "py_vyi_get_cash"),
])
def test_a_failing_status_raises_naming_the_function(standin, call, wrapper):
    standin.script_responses(wrapper, [(7, None)])
    with pytest.raises(sdk.SdkError, match=r"^%s failed with status 7$" % standin.core_name(wrapper)):
        call()


def test_cancel_order_sends_the_id_and_raises_on_failure(standin):
    standin.script_statuses("py_vyi_cancel_order", [0, 3])
    sdk.cancel_order("ord-1")
    with pytest.raises(sdk.SdkError, match="status 3"):
        sdk.cancel_order("ord-2")
    # The journal holds the core function's arguments: the request's bytes, then its length.
    assert standin.calls("py_vyi_cancel_order") == [(b'{"order_id": "ord-1"}', 21), (b'{"order_id": "ord-2"}', 21)]


def test_current_asks_for_the_fields_and_reads_the_quotes_as_records(standin):
    standin.script_response("py_vyi_current", answer([{"symbol": SYMBOL, "price": 10.52}]))
    [quote] = sdk.current([SYMBOL], ["price", "volume"])
    assert (quote.symbol, quote.price) == (SYMBOL, 10.52)
    # The wrapper's own parameters: symbols, fields, include_call_auction.
    standin.assert_called_once_with("py_vyi_current", SYMBOL, "price,volume", False)


def market_data():
    """A tick, a rising one-minute bar and a falling one, as the subscription brings them."""
    return [
        ("tick", answer({"symbol": SYMBOL, "price": 10.52, "created_at": 1767576601000})),
        ("bar", answer({"symbol": SYMBOL, "open": 10.50, "close": 10.56})),
        ("bar", answer({"symbol": SYMBOL, "open": 10.56, "close": 10.51})),
    ]


@pytest.mark.standin(event_budget=500)  # the loop ends after 500 events should the strategy never stop
def test_the_strategy_buys_on_a_rising_bar_and_stops_on_its_timer(standin):
    standin.script_market_data(SYMBOL, market_data())
    standin.script_response("py_vyi_place_order", answer({"order_id": "ord-1"}))
    strategy = sdk.BuyRisingBars(minutes=2)

    assert sdk.run(strategy, [SYMBOL], timer_ms=30_000) == 0  # 0: stopped by the strategy

    assert strategy.prices == {SYMBOL: 10.52}
    assert strategy.orders == ["ord-1"]
    standin.assert_called_once_with(
        "py_vyi_place_order", request(symbol=SYMBOL, volume=100, price=10.56, side="buy", type="limit"))
    standin.assert_called_once_with("py_vyi_subscribe", SYMBOL, "60s", False)
    # A timer event every 30 s of virtual time from the start; the one two minutes after the first stopped
    # the loop, at once: the run took no time.
    assert standin.now_ms() == 1767576600000 + 30_000 + 120_000


def test_an_event_the_dispatcher_cannot_read_is_an_expected_error(standin):
    standin.push_event("tick", b"not json")
    assert sdk.run(sdk.BuyRisingBars(), [SYMBOL]) == 2  # stopped at the first error: the error budget
    [error] = standin.callback_errors()  # taken: it no longer fails the test
    assert isinstance(error, json.JSONDecodeError)
