"""A strategy for the record and replay tests, run as a script. It scripts the stand-in (which plays
the live core library when recorded), then uses what a session must carry: credentials, scripted
responses (NULL and negative-length ones too), texts that are not UTF-8, the address out-parameter,
both clocks, market data from subscriptions, timers, an event delivered inside another function, an
order placed from inside the callable, a poll, and an event raised on a library thread that calls
the core library from there. It prints what it sees and, last, its journal.

    python session_strategy.py [--volume N] [--skip-poll]

--volume changes the order it places and --skip-poll leaves out a call: both depart from a session
recorded without them.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the stand-in `vy` package

import c_sdk  # noqa: E402
import csdk_standin as core  # noqa: E402


def script_the_core():
    core.script_market_data(b"SHSE.600000", [
        (b"tick", b"price=10.52"), (b"bar", b"close=10.56\x00\xff"), (b"depth", bytes(range(64)))])
    core.script_response("vyi_get_instruments", b";".join(b"SHSE.6000%02d;lot=100" % n for n in range(10)))
    core.script_response("vyi_get_cash_pb", b"available=250000")
    core.script_status("vyi_get_positions_pb", 2)  # failures, with responses the caller must ignore
    core.script_response("vyi_get_positions_pb", None, 5)
    core.script_status("vyi_get_orders_pb", 4)
    core.script_response("vyi_get_orders_pb", b"", -3)
    core.script_status("vyi_get_account_status_pb", 7)
    core.script_text("vyi_strerror", b"broken \xff text")
    core.script_text("vyi_get_serv_addr", b"10.0.0.8:7001")
    core.script_response("vyi_place_order_pb", b"order_id=ord-1")
    core.push_event(b"notice", b"queued before the run")
    core.deliver_during("vyi_get_cash_pb")


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--volume", type=int, default=100)
    parser.add_argument("--skip-poll", action="store_true")
    options = parser.parse_args(argv)
    core.reset()
    script_the_core()
    seen = []

    def on_event(kind, payload):
        seen.append(kind)
        print("event %s %r" % (kind, payload))
        if kind == "bar":
            print("order", c_sdk.py_vyi_place_order(b"buy;volume=%d" % options.volume))
        if kind == "from-thread":
            print("cash from the thread", c_sdk.py_vyi_get_cash(b"thread"))
        if seen.count("timer") == 2:
            c_sdk.py_vyi_stop()

    c_sdk.py_vyi_set_token("secret-token-123")
    c_sdk.py_vyi_set_bus_info("bus:9000", "trader", "bus-password-456")
    c_sdk.py_vyi_set_data_callback(on_event)
    print("init", c_sdk.vyi_init())
    print("serv addr", c_sdk.py_vyi_get_serv_addr("md"))
    print("strerror", c_sdk.py_vyi_strerror(3))
    print("version", c_sdk.vyi_get_c_version())
    print("instruments", c_sdk.py_vyi_get_instruments(b"all"))
    print("positions", c_sdk.py_vyi_get_positions(b"p"))
    print("orders", c_sdk.py_vyi_get_orders(b"o"))
    print("account status", c_sdk.py_vyi_get_account_status(b"a"))
    print("cash", c_sdk.py_vyi_get_cash(b"c"))  # delivers the queued notice inside the call
    core.push_event(b"polled", b"one event a poll")
    if not options.skip_poll:
        print("poll", c_sdk.vyi_poll())
    core.raise_from_thread(b"from-thread", b"\x01\x02")
    core.join_threads()
    c_sdk.py_vyi_set_timer(500)
    print("subscribe", c_sdk.py_vyi_subscribe("SHSE.600000", "tick", False))
    print("run", c_sdk.py_vyi_run())
    print("stop code", c_sdk.py_vyi_get_stop_error_code())
    print("clock", c_sdk.vyi_now(), repr(c_sdk.vyi_now_plus()))
    print("events", seen)
    for call in core.journal():
        print("journal", call)


if __name__ == "__main__":
    main()
