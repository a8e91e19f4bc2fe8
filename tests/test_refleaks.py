"""Reference and memory leaks, in the spirit of CPython's refleak runs: every calling shape, its success and
its failures, and every exception path, repeated in rounds while the interpreter's figures are watched: the
objects the collector tracks, the blocks of the interpreter's allocator, the memory tracemalloc traces, and the
reference counts of the objects each call touches (None, True, the arguments, the callable...). A leak grows
in every round; noise does not. Native allocations are LeakSanitizer's part (scripts/test-asan).

CSDK_REFLEAK_ROUNDS and CSDK_REFLEAK_CALLS make the runs longer (scripts/test-refleaks)."""

import gc
import os
import sys
import tracemalloc

import pytest

import c_sdk
import csdk_standin
from hostile import Raising

ROUNDS = int(os.environ.get("CSDK_REFLEAK_ROUNDS", "3"))
CALLS = int(os.environ.get("CSDK_REFLEAK_CALLS", "200"))

REQUEST = b"req\x00uest"
TEXT = b"SHSE.600000"
BACKTEST = (b"2026-01-05", b"2026-02-05", 1e6, 0.0, 3e-4, 5.0, 1e-3, 0.1, 0.2, 1, 2, 1)


class IntReturningText:
    def __int__(self):
        return "seven"


class LyingBytes(bytes):
    def __len__(self):
        return 1000


class RaisingEquality:
    def __eq__(self, other):
        raise LookupError("eq")

    __hash__ = object.__hash__


class RaisingMapping(dict):
    def get(self, key, default=None):
        raise KeyError(key)

    def __setitem__(self, key, value):
        raise TypeError("read-only")

    def __str__(self):
        raise ValueError("str")

    __repr__ = __str__


class ReplacingMapping(dict):
    """Replaces the record's mapping with a new one while its own get runs."""

    record = None

    def get(self, key, default=None):
        type(self).record.data = ReplacingMapping(price=1.5)
        return dict.get(self, key, default)


class Logger:
    def debug(self, message):
        pass


RAISING = Raising()
REPLACING = ReplacingMapping(price=2.5)
REPLACING_RECORD = c_sdk.ObjectLikeDict2(REPLACING)
ReplacingMapping.record = REPLACING_RECORD


def raises(error, function, *args, **kwargs):
    """Calls function and swallows exactly the expected exception; anything else fails the test."""
    try:
        function(*args, **kwargs)
    except error:
        return
    raise AssertionError("%s did not raise %s" % (function, error.__name__))


def quiet(function):
    """Runs function with no-op exception hooks, so that a reported failure prints nothing."""
    def run(*args):
        saved = sys.excepthook, sys.unraisablehook
        sys.excepthook = lambda *exc: None
        sys.unraisablehook = lambda report: None
        try:
            return function(*args)
        finally:
            sys.excepthook, sys.unraisablehook = saved
    return run


LAST_EVENT = [None, None]


def on_event_ok(kind, payload):
    """Keeps the last event's objects, so that a reference leaked to a reused one (the bridge may reuse the
    type of the previous event) shows in their counts."""
    LAST_EVENT[:] = kind, payload


def on_event_raising(kind, payload):
    raise ValueError(payload)


def deliver(callable_, event=(b"tick", b"payload\x00bytes")):
    def setup(core):
        c_sdk.py_vyi_set_data_callback(callable_)

    def action():
        csdk_standin.push_event(*event)
        assert c_sdk.vyi_poll() == 1
    return setup, quiet(action)


def scripted(*scripts):
    """A setup that applies (kind, function, value) scripts to the stand-in."""
    def setup(core):
        for kind, function, value in scripts:
            getattr(core, "script_" + kind)(function, value)
    return setup


def no_setup(core):
    pass


def without_success_value(core):
    del c_sdk.CSDK_OPERATE_SUCCESS


def with_raising_success_value(core):
    c_sdk.CSDK_OPERATE_SUCCESS = RaisingEquality()


def with_logger(core):
    c_sdk.vysdklogger = Logger()


# (setup, action, objects whose reference counts must not move, or a function giving them after the warm-up);
# the objects of the result of the last warm-up call are watched too
SCENARIOS = {
    # request-response, request-only, named, text getter, text-out and no-argument shapes
    "request-response-success": (scripted(("response", "vyi_get_instruments", b"r" * 64)),
                                 lambda: c_sdk.py_vyi_get_instruments(REQUEST), [REQUEST]),
    "request-response-failure": (scripted(("status", "vyi_get_instruments", 5)),
                                 lambda: c_sdk.py_vyi_get_instruments(REQUEST), [REQUEST]),
    "request-response-bytearray": (no_setup, lambda: c_sdk.py_vyi_get_instruments(bytearray(REQUEST)), []),
    "decorated-request-response-str": (no_setup, lambda: c_sdk.py_vyi_get_cash("request"), []),
    "request-only": (no_setup, lambda: c_sdk.py_vyi_log(REQUEST), [REQUEST]),
    "decorated-request-only": (no_setup, lambda: c_sdk.py_vyi_cancel_all_orders(REQUEST), [REQUEST]),
    "named-by-position": (no_setup, lambda: c_sdk.py_vyi_set_backtest_config(*BACKTEST), list(BACKTEST)),
    "named-by-keyword": (no_setup, lambda: c_sdk.py_vyi_user_timer(start_delay=0, period=1000), []),
    "named-pair-decorated-str": (scripted(("response", "vyi_current_pb", b"snapshot")),
                                 lambda: c_sdk.py_vyi_current("SHSE.600000", "price", True), []),
    "named-pair-failure": (scripted(("status", "vyi_get_child_orders_pb", 3)),
                           lambda: c_sdk.py_vyi_get_child_orders(TEXT, TEXT), [TEXT]),
    "text-getter": (no_setup, c_sdk.py_vyi_get_ext_errormsg, []),
    "text-getter-with-argument": (no_setup, lambda: c_sdk.py_vyi_strerror(3), []),
    "text-out-success": (scripted(("text", "vyi_get_serv_addr", b"tcp://addr")),
                         lambda: c_sdk.py_vyi_get_serv_addr(TEXT), [TEXT]),
    "text-out-failure": (scripted(("status", "vyi_get_serv_addr", 4)), lambda: c_sdk.py_vyi_get_serv_addr(TEXT), [TEXT]),
    "no-argument": (no_setup, c_sdk.py_vyi_get_stop_error_code, []),
    "no-argument-pair": (no_setup, c_sdk.py_vyi_get_accounts, []),
    "setter": (no_setup, lambda: c_sdk.py_vyi_set_serv_addr(TEXT), [TEXT]),
    "direct-callable": (no_setup, lambda: c_sdk.vyi_send_msg_to_bus(topic=TEXT, msg=REQUEST), [TEXT, REQUEST]),
    "direct-text": (no_setup, lambda: c_sdk.vyi_strerror(5), []),
    # bad arguments and conversion failures
    "request-without-length": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_get_instruments, 5), []),
    "request-str-undecorated": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_get_instruments, "text"), []),
    "request-memoryview": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_get_instruments, memoryview(REQUEST)), []),
    "request-raising-len": (no_setup, lambda: raises(ArithmeticError, c_sdk.py_vyi_log, RAISING), [RAISING]),
    "request-lying-len": (no_setup, lambda: raises(ValueError, c_sdk.py_vyi_log, LyingBytes(b"ab")), []),
    "integer-overflow": (no_setup, lambda: raises(OverflowError, c_sdk.py_vyi_user_timer, 2**40, 0), []),
    "integer-huge": (no_setup, lambda: raises(OverflowError, c_sdk.py_vyi_set_timer, 2**100), []),
    "integer-raising": (no_setup, lambda: raises(ArithmeticError, c_sdk.py_vyi_set_timer, RAISING), [RAISING]),
    "integer-wrong-type": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_set_timer, IntReturningText()), []),
    "real-raising": (no_setup, lambda: raises(ArithmeticError, c_sdk.py_vyi_set_backtest_config,
                                               *BACKTEST[:2], RAISING, *BACKTEST[3:]), [RAISING]),
    "truth-raising": (no_setup, lambda: raises(ArithmeticError, c_sdk.py_vyi_subscribe, TEXT, TEXT, RAISING), [RAISING]),
    "text-wrong-type": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_set_token, 1.5), []),
    "late-conversion-after-pinned-bytearray": (no_setup, lambda: raises(
        ArithmeticError, c_sdk.py_vyi_set_bus_secure, 1, bytearray(b"ca"), b"c", b"k", RAISING), [RAISING]),
    # binding errors
    "too-few": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_schedule, TEXT), [TEXT]),
    "too-many": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_schedule, TEXT, TEXT, TEXT), [TEXT]),
    "unexpected-keyword": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_schedule, TEXT, TEXT, bogus=1), [TEXT]),
    "repeated-keyword": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_schedule, TEXT, TEXT, date_rule=TEXT), [TEXT]),
    "one-argument-form": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_get_instruments, req=REQUEST), [REQUEST]),
    "no-argument-form": (no_setup, lambda: raises(TypeError, c_sdk.py_vyi_run, 1), []),
    # status lookups and broken responses
    "success-value-missing": (without_success_value, lambda: raises(NameError, c_sdk.py_vyi_get_instruments, REQUEST),
                              [REQUEST]),
    "success-value-raising": (with_raising_success_value,
                              lambda: raises(LookupError, c_sdk.py_vyi_get_instruments, REQUEST), [REQUEST]),
    "null-response-with-length": (lambda core: core.script_response("vyi_get_instruments", None, 8),
                                  lambda: raises(SystemError, c_sdk.py_vyi_get_instruments, REQUEST), [REQUEST]),
    "negative-response-length": (lambda core: core.script_response("vyi_get_instruments", b"abc", -1),
                                 lambda: raises(SystemError, c_sdk.py_vyi_get_instruments, REQUEST), [REQUEST]),
    "status-fail-logs": (with_logger, lambda: c_sdk.c_status_fail(5, "fn"), []),
    "status-fail-non-utf8-text": (scripted(("text", "vyi_strerror", b"\xff")),
                                  lambda: raises(UnicodeDecodeError, c_sdk.c_status_fail, 5), []),
    "status-ok": (no_setup, lambda: c_sdk.c_status_ok(0), []),
    # the bridge
    "event-delivered": deliver(on_event_ok) + (lambda: [on_event_ok] + LAST_EVENT,),
    "event-callable-raises": deliver(on_event_raising) + ([on_event_raising],),
    "event-type-not-utf8": deliver(on_event_ok, (b"\xff", b"p")) + ([on_event_ok],),
    "event-negative-length": deliver(on_event_ok, (b"t", b"ab", -1)) + ([on_event_ok],),
    "event-null-type": deliver(on_event_ok, (None, b"p")) + ([on_event_ok],),
    # records
    "record-operations": (no_setup, lambda: (lambda r: (r["price"], r.price, r.missing, r.__setitem__("k", 1),
                                                         setattr(r, "symbol", TEXT), str(r), repr(r), r.symbol))(
        c_sdk.TickLikeDict2({"price": 1.5})), [TEXT]),
    "record-raising-mapping": (no_setup, lambda: (lambda r: (raises(KeyError, r.__getitem__, "k"),
                                                             raises(KeyError, getattr, r, "missing"),
                                                             raises(KeyError, getattr, r, "open"),
                                                             raises(TypeError, setattr, r, "k", 1),
                                                             raises(ValueError, str, r), raises(ValueError, repr, r)))(
        c_sdk.BarLikeDict2(RaisingMapping())), []),
    "record-mapping-replaced-during-get": (no_setup, lambda: (REPLACING_RECORD["price"], REPLACING_RECORD.price),
                                           [REPLACING_RECORD]),
    "record-without-get": (no_setup, lambda: raises(AttributeError, c_sdk.ObjectLikeDict2(None).__getitem__, "k"), []),
    # the decorator
    "adapt-ascii": (no_setup, lambda: c_sdk.adapt_to_python3(on_event_ok)("type", payload="text"), [on_event_ok]),
    "adapt-non-ascii": (no_setup, lambda: raises(UnicodeEncodeError, c_sdk.adapt_to_python3(on_event_ok), "ok",
                                                 payload="行情"), [on_event_ok]),
    "decorated-wrapper-non-ascii": (no_setup, lambda: raises(UnicodeEncodeError, c_sdk.py_vyi_set_token, "密钥"), []),
}


@pytest.fixture(scope="module")
def tracing():
    started = not tracemalloc.is_tracing()
    if started:
        tracemalloc.start()
    yield
    if started:
        tracemalloc.stop()


@pytest.fixture
def restored():
    """Puts back the module attributes a scenario replaces."""
    saved = dict(c_sdk.__dict__)
    yield
    for name in ("CSDK_OPERATE_SUCCESS", "vysdklogger", "f"):
        if name in saved:
            setattr(c_sdk, name, saved[name])
        else:
            c_sdk.__dict__.pop(name, None)


FIGURES = ("objects", "blocks", "traced bytes", "references")


def figures(watched):
    gc.collect()
    return [len(gc.get_objects()), sys.getallocatedblocks(), tracemalloc.get_traced_memory()[0]] + [
        sys.getrefcount(item) for item in watched]


def growth(action, watched):
    """Runs a warm-up, then ROUNDS rounds of CALLS calls; returns each round's change of every figure.

    The warm-up is three rounds long: within the whole suite, 3.15 was seen still allocating for a few
    hundred calls of a path before settling (193, 45, then 28 blocks a round for c_status_fail), where a
    leak grows by as much in every round however long the warm-up."""
    for _ in range(3 * CALLS):
        result = action()
    watched += result if isinstance(result, tuple) else [result]
    rounds = []
    for _ in range(ROUNDS):
        before = figures(watched)
        for _ in range(CALLS):
            action()
        after = figures(watched)
        rounds.append([a - b for a, b in zip(after, before)])
    return rounds


def leaks(rounds, watched):
    """The figures that grew in every round by more than noise: a tenth of an object, block or reference for
    each call, or four bytes for each call beyond half a KiB."""
    found = {}
    for column in range(len(rounds[0])):
        smallest = min(change[column] for change in rounds)
        limit = CALLS * 4 + 512 if column == 2 else CALLS // 10  # a round's own bookkeeping may trace a few hundred
        if smallest > limit:
            name = FIGURES[min(column, 3)] + ("" if column < 3 else " of %r" % (watched[column - 3],))
            found[name] = [change[column] for change in rounds]
    return found


@pytest.mark.parametrize("name", sorted(SCENARIOS))
def test_no_growth_over_repeated_calls(core, tracing, restored, name):
    setup, action, watched = SCENARIOS[name]
    success = c_sdk.CSDK_OPERATE_SUCCESS
    setup(core)
    for _ in range(3):
        action()  # the objects the calls reuse exist from now on
    watched = [None, True, False, success, c_sdk] + list(watched() if callable(watched) else watched)
    rounds = growth(action, watched)
    print("%-40s objects %-14s blocks %-14s traced %-20s references %s" % (
        name, *([change[column] for change in rounds] for column in range(3)),
        [max(change[3:]) for change in rounds]))  # shown with -s (scripts/test-refleaks)
    assert leaks(rounds, watched) == {}


def test_the_check_finds_a_leak_of_one_object_a_call(tracing):
    """The measure itself: a Python-level leak of one small object, and one reference, for each call."""
    kept = []
    marker = object()
    leaked = growth(lambda: kept.append((marker, [])), [marker])
    assert set(leaks(leaked, [marker])) == {"objects", "traced bytes", "references of %r" % (marker,)} | (
        {"blocks"} if sys.getallocatedblocks() else set())
