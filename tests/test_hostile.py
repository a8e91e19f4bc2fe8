"""Hostile arguments, property-based: every wrapper of the tables, the direct callables, the decorated
wrappers, the helpers and the record classes called with arbitrary objects (ints out of range, nan and inf,
None, text with and without non-ASCII, bytes and bytearray and subclasses whose len() lies or raises,
memoryview, objects whose conversions raise or return the wrong type, text subclasses whose encode misbehaves).

The invariant: a call either raises the exception that the conversion rules give, and the core library is not
called at all, or the core library is called once with exactly the converted values. The expected outcome is
computed here from the conversion rules, independently of the module; the process never crashes."""

import warnings

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import c_sdk
import csdk_standin
from surface import DECORATED, REQUEST_ONLY, REQUEST_RESPONSE

INT_MIN, INT_MAX = -2**31, 2**31 - 1

# ---- what each callable takes and gives -------------------------------------------------------------------
# kinds: req (request bytes and length), text, int, real, bool. A call is (core function, Python kinds,
# the Python argument feeding each core argument in the core's order (None: a null the module adds), result).

TEXT, INT, REAL, BOOL, REQ = "text", "int", "real", "bool", "req"


def straight(core_function, kinds, result):
    return core_function, kinds, list(range(len(kinds))), result


CALLS = {name: straight(core, (REQ,), "pair") for name, core in REQUEST_RESPONSE.items()}
CALLS.update({name: straight(core, (REQ,), "int") for name, core in REQUEST_ONLY.items()})
CALLS.update({
    "py_vyi_strerror": straight("vyi_strerror", (INT,), "bytes"),
    "py_vyi_get_ext_errormsg": straight("vyi_get_ext_errormsg", (), "bytes"),
    "py_vyi_run": straight("vyi_run", (), "int"),
    "py_vyi_stop": straight("vyi_stop", (), "int"),
    "py_vyi_set_timer": straight("vyi_set_timer", (INT,), "none"),
    "py_vyi_user_timer": straight("vyi_user_timer", (INT, INT), "int"),
    "py_vyi_user_timer_stop": straight("vyi_user_timer_stop", (INT,), "none"),
    "py_vyi_schedule": straight("vyi_schedule", (TEXT, TEXT), "int"),
    "py_vyi_get_stop_error_code": straight("vyi_get_stop_error_code", (), "int"),
    "py_vyi_set_max_wait_time": straight("vyi_set_max_wait_time", (INT,), "none"),
    "py_vyi_set_token": straight("vyi_set_token", (TEXT,), "int"),
    "py_vyi_get_encrypted_token": straight("vyi_get_encrypted_token", (), "bytes"),
    "py_vyi_get_orgcode": straight("vyi_get_orgcode", (), "bytes"),
    "py_vyi_set_mfp": straight("vyi_set_mfp", (TEXT,), "none"),
    "py_vyi_set_apitoken": straight("vyi_set_apitoken", (TEXT,), "none"),
    "py_vyi_set_serv_addr": straight("vyi_set_serv_addr", (TEXT,), "none"),
    "py_vyi_set_serv_addr_v5": straight("vyi_set_serv_addr_v5", (TEXT, TEXT, TEXT), "none"),
    "py_vyi_get_serv_addr": straight("vyi_get_serv_addr", (TEXT,), "bytes"),
    "py_vyi_set_strategy_id": straight("vyi_set_strategy_id", (TEXT,), "none"),
    "py_vyi_set_account_id": straight("vyi_set_account_id", (TEXT,), "none"),
    "py_vyi_set_version": ("vyi_set_version", (TEXT, TEXT), [0, 1, None, None], "none"),
    "py_vyi_use_dsproxy": straight("vyi_use_dsproxy", (), "int"),
    "py_vyi_set_simtrade_only": straight("vyi_set_simtrade_only", (), "none"),
    "py_vyi_set_ctp_md_info": straight("vyi_set_ctp_md_info", (TEXT, TEXT, TEXT), "none"),
    "py_vyi_set_backtest_config": straight("vyi_set_backtest_config", (TEXT, TEXT) + (REAL,) * 7 + (INT,) * 3, "int"),
    "py_vyi_set_backtest_intraday": straight("vyi_set_backtest_intraday", (INT,), "none"),
    "py_vyi_set_backtest_threadnum": straight("vyi_set_backtest_threadnum", (INT,), "none"),
    "py_vyi_set_bus_info": straight("vyi_set_bus_info", (TEXT, TEXT, TEXT), "none"),
    "py_vyi_set_bus_secure": straight("vyi_set_bus_secure", (INT, TEXT, TEXT, TEXT, BOOL), "none"),
    "py_vyi_add_bus_topic": straight("vyi_add_bus_topic", (TEXT,), "none"),
    "py_vyi_send_msg_to_bus": straight("vyi_send_msg_to_bus", (TEXT, TEXT), "int"),
    "py_vyi_subscribe": straight("vyi_subscribe", (TEXT, TEXT, BOOL), "int"),
    "py_vyi_unsubscribe": straight("vyi_unsubscribe", (TEXT, TEXT), "int"),
    "py_vyi_current": ("vyi_current_pb", (TEXT, TEXT, BOOL), [0, 2, 1], "pair"),
    "py_vyi_get_accounts": straight("vyi_get_account_info_pb", (), "pair"),
    "py_vyi_algo_order_batch": straight("vyi_algo_order_batch_pb", (REQ, TEXT, TEXT), "pair"),
    "py_vyi_get_child_orders": straight("vyi_get_child_orders_pb", (TEXT, TEXT), "pair"),
    "py_vyi_smart_reorder": straight("vyi_smart_reorder", (TEXT, REAL) + (INT,) * 8 + (TEXT,), "int"),
    "py_vyi_smart_reorder_cancel": straight("vyi_smart_reorder_cancel", (INT,), "int"),
})
NATIVE = {
    "vyi_add_bus_topic": straight("vyi_add_bus_topic", (TEXT,), "none"),
    "vyi_get_c_version": straight("vyi_get_c_version", (), "bytes"),
    "vyi_get_encrypted_token": straight("vyi_get_encrypted_token", (), "bytes"),
    "vyi_get_ext_errormsg": straight("vyi_get_ext_errormsg", (), "bytes"),
    "vyi_get_orgcode": straight("vyi_get_orgcode", (), "bytes"),
    "vyi_init": straight("vyi_init", (), "int"),
    "vyi_now": straight("vyi_now", (), "int"),
    "vyi_now_plus": straight("vyi_now_plus", (), "float"),
    "vyi_poll": straight("vyi_poll", (), "int"),
    "vyi_send_msg_to_bus": straight("vyi_send_msg_to_bus", (TEXT, TEXT), "int"),
    "vyi_set_bus_info": straight("vyi_set_bus_info", (TEXT, TEXT, TEXT), "none"),
    "vyi_set_bus_secure": straight("vyi_set_bus_secure", (INT, TEXT, TEXT, TEXT, BOOL), "none"),
    "vyi_set_mode": straight("vyi_set_mode", (INT,), "none"),
    "vyi_strerror": straight("vyi_strerror", (INT,), "bytes"),
}
UNTESTED_HERE = {"py_vyi_set_data_callback"}  # takes any object; the event tests cover it

# ---- hostile objects ------------------------------------------------------------------------------------------


class Boom(Exception):
    """What a hostile conversion raises."""


def behaviour(values):
    """A dunder's behaviour: return one of values, or raise Boom."""
    return st.one_of(st.just(Boom("raised")), values)


def run(outcome):
    if isinstance(outcome, Exception):
        raise outcome
    return outcome


plain = st.one_of(
    st.integers(min_value=-2**70, max_value=2**70),
    st.sampled_from([INT_MIN, INT_MAX, INT_MIN - 1, INT_MAX + 1, 2**63, -2**63 - 1, 2**64, 0, -1]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.none(), st.booleans(), st.just(Ellipsis),
    st.text(max_size=6),
    st.binary(max_size=12),
    st.binary(max_size=12).map(bytearray),
    st.binary(max_size=12).map(memoryview),
    st.lists(st.integers(0, 3), max_size=3),
)

# A value a dunder may return: right or wrong in type.
returned = st.one_of(st.integers(min_value=-2**40, max_value=2**40), st.floats(), st.none(), st.text(max_size=3),
                     st.booleans(), st.binary(max_size=3),
                     st.integers(-5, 5).map(lambda n: type("IntSub", (int,), {})(n)),
                     st.floats(allow_nan=False).map(lambda x: type("FloatSub", (float,), {})(x)))


@st.composite
def with_dunders(draw):
    """An object of a new class that has some of __int__, __float__, __bool__, __len__, each returning a drawn
    value or raising; a class without one has no such conversion at all."""
    namespace = {}
    for dunder in draw(st.sets(st.sampled_from(["__int__", "__float__", "__bool__", "__len__"]), min_size=1)):
        result = draw(behaviour(returned))
        namespace[dunder] = lambda self, result=result: run(result)
    return type("Hostile", (), namespace)()


@st.composite
def buffer_subclass(draw):
    """A bytes or bytearray subclass instance, with a __len__ that may lie, raise or return the wrong type."""
    base = draw(st.sampled_from([bytes, bytearray]))
    namespace = {}
    if draw(st.booleans()):
        length = draw(behaviour(st.one_of(st.integers(-3, 20), st.just(2**70), st.none(), st.floats(0, 5))))
        namespace["__len__"] = lambda self, length=length: run(length)
    return type(base.__name__ + "Sub", (base,), namespace)(draw(st.binary(max_size=12)))


@st.composite
def text_subclass(draw):
    """A str subclass whose encode returns a drawn object or raises."""
    encoded = draw(behaviour(st.one_of(st.binary(max_size=6), st.binary(max_size=6).map(bytearray),
                                       st.integers(-3, 3), st.none(), st.text(max_size=3))))
    cls = type("TextSub", (str,), {"encode": lambda self, *args, **kwargs: run(encoded)})
    return cls(draw(st.text(max_size=4)))


hostile = st.one_of(plain, with_dunders(), buffer_subclass(), text_subclass())

# Mostly good values of each kind, so that later conversions are reached too.
good = {
    TEXT: st.one_of(st.binary(max_size=8), st.binary(max_size=8).map(bytearray)),
    INT: st.integers(INT_MIN, INT_MAX),
    REAL: st.floats(allow_nan=False),
    BOOL: st.booleans(),
    REQ: st.one_of(st.binary(max_size=8), st.binary(max_size=8).map(bytearray)),
}


def arguments(kinds):
    return st.tuples(*[st.one_of(good[kind], hostile, hostile) for kind in kinds])


def claiming(base, content, length):
    """An instance of a new subclass of base whose len() is length."""
    return type(base.__name__ + "Sub", (base,), {"__len__": lambda self: length})(content)


# Values at the exact edge of a guard, which a draw reaches only by chance: every run tries each of them.
BOUNDARIES = {
    REQ: [claiming(base, content, length) for base in (bytes, bytearray)
          for content, length in ((b"abc", 3), (b"abc", 4), (b"", 1))],
    INT: [INT_MIN - 1, INT_MIN, -1, INT_MAX, INT_MAX + 1],
}
ORDINARY = {TEXT: b"t", INT: 0, REAL: 0.0, BOOL: False, REQ: b"q"}


def examples(cases):
    """Adds each case (the test's keyword arguments) as an explicit example, tried at every run."""
    def decorate(test):
        for case in cases:
            test = example(**case)(test)
        return test
    return decorate


def boundary_cases(kinds):
    """One case for each boundary value of each parameter, the other parameters ordinary."""
    for position, kind in enumerate(kinds):
        for value in BOUNDARIES.get(kind, ()):
            values = [ORDINARY[other] for other in kinds]
            values[position] = value
            yield {"values": tuple(values)}


# ---- the conversion rules, written from the interface -------------------------------------------------------


def expect_int(value):
    if isinstance(value, int):
        number = int.__int__(value)
    else:
        method = getattr(type(value), "__int__", None)
        if method is None:
            raise TypeError("an integer is required")
        number = method(value)
        if type(number) is not int:
            if not isinstance(number, int):
                raise TypeError("__int__ returned non-int")
            number = int.__int__(number)
    if not INT_MIN <= number <= INT_MAX:
        raise OverflowError
    return number


def expect_real(value):
    if isinstance(value, float):
        return float.__float__(value)
    method = getattr(type(value), "__float__", None)
    if method is None:
        raise TypeError("must be real number")
    number = method(value)
    if not isinstance(number, float):
        raise TypeError("__float__ returned non-float")
    return float.__float__(number)


def expect_bool(value):
    return bool(value)  # None, True and False directly, anything else by the truth test


def expect_text(value):
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError("expected bytes")
    return bytes(memoryview(value)).split(b"\x00", 1)[0]


def expect_request(value):
    whole = bytes(memoryview(value)) if isinstance(value, (bytes, bytearray)) else None
    length = len(whole) if type(value) is bytes else len(value)
    if whole is None:
        raise TypeError("expected bytes")
    if length > len(whole):
        raise ValueError("len() claims more than the buffer")
    return whole[:length], length


EXPECT = {INT: expect_int, REAL: expect_real, BOOL: expect_bool, TEXT: expect_text, REQ: expect_request}


def expect_adapted(values):
    """The decorator's pass: each str, positional first, becomes its encode("ascii")."""
    return [value.encode("ascii") if isinstance(value, str) else value for value in values]


def expected_call(core_function, kinds, order, values):
    """The journal entry the call must make; raises what the call must raise."""
    native = []
    for index in order:
        if index is None:
            native.append(None)
            continue
        converted = EXPECT[kinds[index]](values[index])
        native.extend(converted if kinds[index] == REQ else [converted])
    return core_function, tuple(native)


def same(a, b):
    """Equality that holds for nan and tells -0.0 from 0.0, as the journal keeps the exact bits."""
    if isinstance(a, float) and isinstance(b, float):
        return a.hex() == b.hex() if a == a else b != b
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


RESULT_TYPES = {"pair": tuple, "int": int, "bytes": bytes, "none": type(None), "float": float}

# ---- the invariant ------------------------------------------------------------------------------------------


def outcome(compute):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return compute(), None
        except Exception as error:  # noqa: BLE001 - the type is what is compared
            return None, type(error)


def check_call(function, spec, values, decorated):
    core_function, kinds, order, result_kind = spec
    csdk_standin.reset()
    expected, expected_error = outcome(lambda: expected_call(
        core_function, kinds, order, expect_adapted(values) if decorated else values))
    csdk_standin.reset()
    result, error = outcome(lambda: function(*values))
    journal = csdk_standin.journal()
    if expected_error is not None:
        assert error is expected_error, (values, error, expected_error)
        assert journal == []
    else:
        assert error is None, (values, error)
        assert len(journal) == 1 and same(tuple(journal[0]), expected), (journal, expected)
        assert type(result) is RESULT_TYPES[result_kind], result
        if result_kind == "pair":
            assert type(result[0]) is int and type(result[1]) in (bytes, type(None))


HOSTILE_SETTINGS = settings(max_examples=12, deadline=None, database=None,
                            suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                                   HealthCheck.function_scoped_fixture])


def test_every_wrapper_is_described():
    described = set(CALLS) | UNTESTED_HERE
    assert {name for name in dir(c_sdk) if name.startswith(("py_", "stk_"))} - described == set()
    assert set(NATIVE) == {name for name in dir(c_sdk) if name.startswith("vyi_")}


def wrapper_cases(table, bigger):
    """Single-request wrappers share one shape and get few examples each; the others more."""
    return [pytest.param(name, spec, bigger if spec[1] != (REQ,) else 1, id=name) for name, spec in sorted(table.items())]


SINGLE_REQUEST_EXAMPLES = 6


@pytest.mark.parametrize("name, spec, scale", wrapper_cases(CALLS, 5))
def test_wrappers_with_hostile_arguments(core, name, spec, scale):
    @settings(HOSTILE_SETTINGS, max_examples=SINGLE_REQUEST_EXAMPLES * scale)
    @examples(boundary_cases(spec[1]))
    @given(values=arguments(spec[1]))
    def check(values):
        check_call(getattr(c_sdk, name), spec, values, name in DECORATED)

    check()


@pytest.mark.parametrize("name, spec, scale", wrapper_cases(NATIVE, 5))
def test_direct_callables_with_hostile_arguments(core, name, spec, scale):
    @settings(HOSTILE_SETTINGS, max_examples=SINGLE_REQUEST_EXAMPLES * scale)
    @examples(boundary_cases(spec[1]))
    @given(values=arguments(spec[1]))
    def check(values):
        check_call(getattr(c_sdk, name), spec, values, False)

    check()


# ---- helpers and the decorator ------------------------------------------------------------------------------


class Logger:
    def __init__(self):
        self.lines = []

    def debug(self, message):
        self.lines.append(message)


@settings(HOSTILE_SETTINGS, max_examples=150)
@examples({"status": status, "name": "f"} for status in BOUNDARIES[INT])
@given(status=hostile, name=st.one_of(st.text(max_size=4), hostile))
def test_status_helpers_with_hostile_statuses(status, name):
    """c_status_ok is Python equality with the success value and calls nothing; c_status_fail asks the core
    library for the text of a failing status (through the integer conversion), then logs one line, whose
    making may still fail on the function name."""
    c_sdk.vysdklogger = logger = Logger()
    csdk_standin.reset()
    ok, ok_error = outcome(lambda: c_sdk.c_status_ok(status))
    expected, expected_error = outcome(lambda: status == 0)
    assert ok_error is expected_error and (ok_error or ok == expected)
    assert csdk_standin.journal() == []

    failed, error_before_core = outcome(lambda: bool(status != 0))
    code, conversion_error = outcome(lambda: expect_int(status)) if failed else (None, None)
    result, error = outcome(lambda: c_sdk.c_status_fail(status, name))
    journal = csdk_standin.journal()
    if error_before_core or conversion_error:
        assert error is (error_before_core or conversion_error) and journal == []
        return
    if not failed:
        assert (result, error, journal, logger.lines) == (False, None, [], [])
        return
    assert journal == [("vyi_strerror", (code,))]
    text = c_sdk.vyi_strerror(code).decode()
    named, naming_error = outcome(lambda: bool(name))
    if naming_error:
        assert error is naming_error and logger.lines == []
        return
    line = ("invoke c fun={} error code={}, error info={}".format(name, status, text) if named
            else "invoke c fun error code={}, error info={}".format(status, text))
    assert (result, error, logger.lines) == (True, None, [line])


# ---- records over hostile mappings --------------------------------------------------------------------------

PROPERTY = {"QuoteItemLikeDict2": "bid_p", "TickLikeDict2": "price", "BarLikeDict2": "close", "ObjectLikeDict2": "x"}

RECORD_OPERATIONS = {
    # operation on the record: (mapping method it reaches, its arguments, the call)
    "item": ("get", ("price",), lambda record: record["price"]),
    "attribute": ("get", ("x",), lambda record: record.missing_name),
    "property": ("get", ("price",), lambda record: getattr(record, PROPERTY[type(record).__name__])),
    "item write": ("__setitem__", ("price", 1), lambda record: record.__setitem__("price", 1)),
    "attribute write": ("__setitem__", ("symbol", 1), lambda record: setattr(record, "symbol", 1)),
    "str": ("__str__", (), lambda record: record.__str__()),
    "repr": ("__repr__", (), lambda record: record.__repr__()),
}


@st.composite
def hostile_mapping(draw, record_holder):
    """A dict whose get, __setitem__, __str__ and __repr__ each return a drawn object or raise, and may first
    replace or delete the record's mapping, dropping what may be the last reference to the mapping itself."""
    namespace = {}
    for method in ("get", "__setitem__", "__str__", "__repr__", "__contains__"):
        result = draw(behaviour(returned))
        mutation = draw(st.sampled_from(["none", "replace", "delete"]))

        def act(self, *args, result=result, mutation=mutation):
            record = record_holder[0]
            if mutation == "replace":
                record.data = {"other": 1}
            elif mutation == "delete":
                del record.data
            return run(result)
        namespace[method] = act
    return type("HostileMapping", (dict,), namespace)({"price": 1.5})


@pytest.mark.parametrize("class_name", ["QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2"])
@pytest.mark.parametrize("operation", sorted(RECORD_OPERATIONS))
def test_records_over_hostile_mappings(core, class_name, operation):
    """Each record operation gives what the mapping's method gave, or raises what it raised, also when the
    method replaces or deletes the record's own mapping meanwhile."""
    method, args, call = RECORD_OPERATIONS[operation]
    cls = getattr(c_sdk, class_name)
    holder = [None]

    @settings(HOSTILE_SETTINGS, max_examples=25)
    @given(mapping=hostile_mapping(holder))
    def check(mapping):
        holder[0] = cls(mapping)
        expected, expected_error = outcome(lambda: getattr(mapping, method)(*args))
        holder[0] = cls(mapping)  # the model's call may have emptied the first record
        result, error = outcome(lambda: call(holder[0]))
        assert error is expected_error, (error, expected_error)
        if error is None:
            assert result is None if method == "__setitem__" else same(result, expected)
        holder[0] = None
        assert csdk_standin.journal() == []

    check()


@given(data=hostile)
@settings(HOSTILE_SETTINGS, max_examples=60)
def test_records_accept_any_object_and_fail_cleanly_at_first_use(data):
    for cls in (c_sdk.QuoteItemLikeDict2, c_sdk.TickLikeDict2, c_sdk.BarLikeDict2, c_sdk.ObjectLikeDict2):
        record = cls(data)
        assert record.data is data
        for operation in (lambda: record["k"], lambda: record.k, lambda: setattr(record, "k", 1), lambda: str(record),
                          lambda: repr(record)):
            outcome(operation)  # a result or an exception, never a crash
