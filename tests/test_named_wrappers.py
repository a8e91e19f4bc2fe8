"""Wrappers beyond the two request shapes: texts, integers, reals and truth values converted in the
core function's order, the named-parameter binding, and the special rows."""

import re
import traceback
import warnings

import pytest

import c_sdk
from conftest import run_python
from hostile import Raising
from interpreter import interpreter_message
from surface import DECORATED, OTHER_WRAPPERS

NAMED = sorted((name, core, params) for name, (core, params) in OTHER_WRAPPERS.items() if params)


class IntSubclass(int):
    pass


class Float:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Number:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


# (value, native value or exception type, message) for a signed 32-bit integer parameter.
INTEGERS = [
    pytest.param(7, 7, None, id="int"),
    pytest.param(True, 1, None, id="bool"),
    pytest.param(2.9, 2, None, id="float-truncated"),
    pytest.param(-2.9, -2, None, id="negative-float"),
    pytest.param(IntSubclass(5), 5, None, id="int-subclass"),
    pytest.param(Number(9), 9, None, id="dunder-int"),
    pytest.param(2**31 - 1, 2**31 - 1, None, id="max"),
    pytest.param(-2**31, -2**31, None, id="min"),
    pytest.param(2**31, OverflowError, "value too large to convert to int", id="above"),
    pytest.param(-2**31 - 1, OverflowError, "value too large to convert to int", id="below"),
    pytest.param(2**64, OverflowError, "Python int too large to convert to C long", id="beyond-64-bits"),
    # The edges of each step: -1 is the C error value of the int conversion; a C long holds 2**63 - 1 and
    # -2**63, one past is the interpreter's own message; a float is truncated before the range check.
    pytest.param(-1, -1, None, id="minus-one"),
    pytest.param(Number(-1), -1, None, id="dunder-int-minus-one"),
    pytest.param(2**63 - 1, OverflowError, "value too large to convert to int", id="long-max"),
    pytest.param(2**63, OverflowError, "Python int too large to convert to C long", id="one-past-long-max"),
    pytest.param(-2**63, OverflowError, "value too large to convert to int", id="long-min"),
    pytest.param(-2**63 - 1, OverflowError, "Python int too large to convert to C long", id="one-past-long-min"),
    pytest.param(2147483647.9, 2**31 - 1, None, id="float-just-below-above"),
    pytest.param(2147483648.0, OverflowError, "value too large to convert to int", id="float-above"),
    pytest.param(-2147483648.9, -2**31, None, id="float-just-above-below"),
    pytest.param(-2147483649.0, OverflowError, "value too large to convert to int", id="float-below"),
    pytest.param(Number(2**31), OverflowError, "value too large to convert to int", id="dunder-int-above"),
    pytest.param(Number(-2**31), -2**31, None, id="dunder-int-min"),
    pytest.param(None, TypeError, "an integer is required", id="none"),
    pytest.param(b"1", TypeError, "an integer is required", id="bytes"),
    pytest.param(Number(1.5), TypeError, "__int__ returned non-int (type float)", id="dunder-int-float"),
    pytest.param(Raising(), ArithmeticError, "int", id="raising"),
]


@pytest.mark.parametrize("value, expected, message", INTEGERS)
def test_integer_parameter(core, value, expected, message):
    if isinstance(expected, type):
        with pytest.raises(expected) as raised:
            c_sdk.py_vyi_set_timer(value)
        assert str(raised.value) == message and core.journal() == []
    else:
        assert c_sdk.py_vyi_set_timer(value) is None
        assert core.journal() == [("vyi_set_timer", (expected,))]


def test_int_subclass_from_dunder_int_warns_and_is_used(core):
    with pytest.warns(DeprecationWarning, match=r"^__int__ returned non-int \(type IntSubclass\)\.  The ability"):
        c_sdk.py_vyi_set_backtest_threadnum(Number(IntSubclass(4)))
    assert core.journal() == [("vyi_set_backtest_threadnum", (4,))]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            c_sdk.py_vyi_set_backtest_threadnum(Number(IntSubclass(4)))
    assert len(core.journal()) == 1


REALS = [
    pytest.param(1000000, 1000000.0, id="int"),
    pytest.param(-1.0, -1.0, id="minus-one"),
    pytest.param(Float(2.5), 2.5, id="dunder-float"),
    pytest.param(True, 1.0, id="bool"),
]


@pytest.mark.parametrize("value, expected", REALS)
def test_real_parameter(core, value, expected):
    c_sdk.py_vyi_smart_reorder(b"s", value, 1, 2, 3, 4, 5, 6, 7, 8, b"a")
    (call,) = core.journal()
    assert call.args[1] == expected and type(call.args[1]) is float


@pytest.mark.parametrize("value, message", [(None, "must be real number, not NoneType"), (b"1", "must be real number, not bytes")])
def test_real_parameter_refusals(core, value, message):
    with pytest.raises(TypeError, match=message):
        c_sdk.py_vyi_smart_reorder(b"s", value, 1, 2, 3, 4, 5, 6, 7, 8, b"a")
    assert core.journal() == []


TRUTHS = [
    pytest.param(None, False, id="none"), pytest.param(True, True, id="true"), pytest.param(0, False, id="zero"),
    pytest.param([], False, id="empty-list"), pytest.param([0], True, id="list"), pytest.param(b"", False, id="empty-bytes"),
    pytest.param("x", True, id="text"),
]


@pytest.mark.parametrize("value, expected", TRUTHS)
def test_truth_parameter(core, value, expected):
    assert c_sdk.py_vyi_subscribe(b"SHSE.600000", b"tick", value) == 0
    assert core.journal() == [("vyi_subscribe", (b"SHSE.600000", b"tick", expected))]


def test_raising_truth_test_propagates(core):
    with pytest.raises(ArithmeticError, match="bool"):
        c_sdk.py_vyi_subscribe(b"s", b"f", Raising())
    assert core.journal() == []


TEXTS = [
    pytest.param(b"plain", b"plain", id="bytes"),
    pytest.param(bytearray(b"array"), b"array", id="bytearray"),
    pytest.param(bytearray(), b"", id="empty-bytearray"),
    pytest.param(b"cut\x00here", b"cut", id="nul-inside"),
    pytest.param("text", b"text", id="str-through-decorator"),
]


@pytest.mark.parametrize("value, expected", TEXTS)
def test_text_parameter(core, value, expected):
    c_sdk.py_vyi_set_mfp(value)
    assert core.journal() == [("vyi_set_mfp", (expected,))]


def test_text_to_a_plain_wrapper_must_be_bytes(core):
    with pytest.raises(TypeError, match="^expected bytes, str found$"):
        c_sdk.py_vyi_set_account_id("acct")
    with pytest.raises(TypeError, match="^expected bytes, int found$"):
        c_sdk.py_vyi_set_account_id(1)
    assert core.journal() == []


@pytest.mark.parametrize("name, core_function, parameters", NAMED)
def test_named_binding(core, name, core_function, parameters):
    """Every named-parameter wrapper: wrong counts, unknown and repeated keywords, non-string keywords;
    nothing reaches the core library."""
    function = getattr(c_sdk, name)
    count = len(parameters)
    cases = [
        ((), {}, "%s() takes exactly %d positional arguments (0 given)" % (name, count)),
        (tuple(range(count + 1)), {}, "%s() takes exactly %d positional arguments (%d given)" % (name, count, count + 1)),
        ((), {parameters[0]: 1, "bogus": 2}, "%s() takes exactly %d positional arguments (1 given)" % (name, count)),
        (tuple(range(count)), {parameters[0]: 1}, "%s() got multiple values for keyword argument '%s'" % (name, parameters[0])),
        (tuple(range(count)), {"bogus": 2}, "%s() got an unexpected keyword argument 'bogus'" % name),
        # One short of the count, and the last parameter by keyword beside an unknown one: it is not a
        # second value for a positional parameter.
        (tuple(range(count - 1)), {}, "%s() takes exactly %d positional arguments (%d given)" % (name, count, count - 1)),
        (tuple(range(count - 1)), {parameters[-1]: 1, "bogus": 2}, "%s() got an unexpected keyword argument 'bogus'" % name),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as raised:
            function(*args, **kwargs)
        assert str(raised.value) == message
    assert core.journal() == []


def gaps(name, parameters):
    """(args, kwargs, message) for each parameter left out while every other one is given: all by keyword in
    order and in reverse order, and those before the gap by position with the later ones by keyword. The
    count given is the number of parameters before the first missing one."""
    message = "%s() takes exactly %d positional arguments (%%d given)" % (name, len(parameters))
    for gap in range(len(parameters)):
        keywords = [(parameter, index) for index, parameter in enumerate(parameters) if index != gap]
        yield (), dict(keywords), message % gap
        yield (), dict(reversed(keywords)), message % gap
        yield tuple(range(gap)), dict(keywords[gap:]), message % gap


def test_a_parameter_missing_between_given_ones_is_reported():
    """Every named-parameter wrapper, one parameter missing before or after others given by keyword: the
    exact count message and nothing else, and no core call. In a fresh interpreter: a binder that loses
    track of a missing parameter hands the conversions an unset slot."""
    cases = [(name, args, kwargs, message) for name, _, parameters in NAMED for args, kwargs, message in
             gaps(name, parameters)]
    process = run_python("""
        import c_sdk, csdk_standin as core
        core.reset()
        for name, args, kwargs, _ in %r:
            try:
                getattr(c_sdk, name)(*args, **kwargs)
                print(name, args, kwargs, "no error")
            except Exception as error:
                print(name, args, kwargs, type(error).__name__, error)
        print("core calls:", core.journal())
    """ % cases)
    expected = ["%s %r %r TypeError %s" % case for case in cases] + ["core calls: []"]
    assert process.stdout.splitlines() == expected, process.stderr


def keyword_call(name, values):
    """Calls with every parameter as a keyword, in reverse order."""
    parameters = OTHER_WRAPPERS[name][1]
    return getattr(c_sdk, name)(**dict(reversed(list(zip(parameters, values)))))


BACKTEST = (b"2026-01-05 09:30:00", b"2026-02-05 15:00:00", 1000000, 0.0, 0.0003, 5, 0.001, -1.0, 0.2, 1.7, 2, True)
BACKTEST_SEEN = (b"2026-01-05 09:30:00", b"2026-02-05 15:00:00", 1000000.0, 0.0, 0.0003, 5.0, 0.001, -1.0, 0.2, 1, 2, 1)
SMART = (b"SHSE.600000", 10, 100.9, 1, 2, 3, 4, 5, 6, -1, b"acct")
SMART_SEEN = (b"SHSE.600000", 10.0, 100, 1, 2, 3, 4, 5, 6, -1, b"acct")

SPECIAL_ROWS = [
    pytest.param("py_vyi_set_backtest_config", BACKTEST, "vyi_set_backtest_config", BACKTEST_SEEN, 0, id="backtest"),
    pytest.param("py_vyi_smart_reorder", SMART, "vyi_smart_reorder", SMART_SEEN, 0, id="smart-reorder"),
    pytest.param("py_vyi_set_bus_secure", (1.9, bytearray(), bytearray(), bytearray(), None), "vyi_set_bus_secure",
                 (1, b"", b"", b"", False), None, id="bus-secure"),
    pytest.param("py_vyi_set_serv_addr_v5", (b"addr", b"org", b"site"), "vyi_set_serv_addr_v5", (b"addr", b"org", b"site"),
                 None, id="serv-addr-v5"),
    pytest.param("py_vyi_set_version", ("1.2.3", "python"), "vyi_set_version", (b"1.2.3", b"python", None, None), None,
                 id="version-two-nulls"),
    pytest.param("py_vyi_set_ctp_md_info", (b"tcp://front", b"user", b"pw"), "vyi_set_ctp_md_info",
                 (b"tcp://front", b"user", b"pw"), None, id="ctp"),
    pytest.param("py_vyi_user_timer", (1000, 0), "vyi_user_timer", (1000, 0), 0, id="user-timer"),
    pytest.param("py_vyi_schedule", (bytearray(), b""), "vyi_schedule", (b"", b""), 0, id="schedule-empty"),
    pytest.param("py_vyi_unsubscribe", (b"SHSE.600000", b"1d"), "vyi_unsubscribe", (b"SHSE.600000", b"1d"), 0, id="unsubscribe"),
    pytest.param("py_vyi_send_msg_to_bus", (b"topic", b"a\x00b"), "vyi_send_msg_to_bus", (b"topic", b"a"), 0, id="bus-msg"),
    pytest.param("py_vyi_set_bus_info", (b"s", b"u", b"p"), "vyi_set_bus_info", (b"s", b"u", b"p"), None, id="bus-info"),
]


@pytest.mark.parametrize("name, values, core_function, seen, result", SPECIAL_ROWS)
def test_special_rows_by_position_and_by_keyword(core, name, values, core_function, seen, result):
    if result is not None:
        core.script_status(core_function, 0)  # integer results come back as the core library gives them
    assert getattr(c_sdk, name)(*values) == result
    assert keyword_call(name, values) == result
    last = OTHER_WRAPPERS[name][1][-1]
    assert getattr(c_sdk, name)(*values[:-1], **{last: values[-1]}) == result  # all but the last by position
    assert core.journal() == [(core_function, seen)] * 3


class KeywordName(str):
    pass


BACKTEST_NAMES = OTHER_WRAPPERS["py_vyi_set_backtest_config"][1]

# (positional values, keyword names in call order): every form binds the same twelve values.
BINDING_FORMS = [
    pytest.param(0, BACKTEST_NAMES, id="all-keywords-in-order"),
    pytest.param(3, BACKTEST_NAMES[3:], id="positionals-then-keywords-in-order"),
    pytest.param(0, ["".join(["", name]) for name in BACKTEST_NAMES], id="in-order-names-made-at-run-time"),
    pytest.param(0, [KeywordName(name) for name in BACKTEST_NAMES], id="in-order-str-subclass-names"),
    pytest.param(0, BACKTEST_NAMES[1:2] + BACKTEST_NAMES[:1] + BACKTEST_NAMES[2:], id="first-two-swapped"),
    pytest.param(2, BACKTEST_NAMES[3:] + BACKTEST_NAMES[2:3], id="one-keyword-moved-to-the-end"),
]


@pytest.mark.parametrize("positional, names", BINDING_FORMS)
def test_keywords_bind_by_name_whatever_their_order_and_identity(core, positional, names):
    values = dict(zip(BACKTEST_NAMES, BACKTEST))
    keywords = {name: values[str(name)] for name in names}
    assert c_sdk.py_vyi_set_backtest_config(*BACKTEST[:positional], **keywords) == 0
    assert core.journal() == [("vyi_set_backtest_config", BACKTEST_SEEN)]


def test_current_python_order_differs_from_the_core_order(core):
    core.script_response("vyi_current_pb", b"snapshot")
    assert c_sdk.py_vyi_current(b"SHSE.600000", b"price,volume", 1) == (0, b"snapshot")
    assert c_sdk.py_vyi_current(include_call_auction=None, fields=b"f", symbols=b"s") == (0, b"snapshot")
    assert core.journal() == [("vyi_current_pb", (b"SHSE.600000", True, b"price,volume")),
                              ("vyi_current_pb", (b"s", False, b"f"))]


def test_current_converts_in_the_core_order(core):
    # fields (Python's second) is wrong too, but include_call_auction converts first.
    with pytest.raises(ArithmeticError, match="bool"):
        c_sdk.py_vyi_current(b"s", 5, Raising())
    with pytest.raises(TypeError, match="^expected bytes, int found$"):
        c_sdk.py_vyi_current(b"s", 5, True)
    assert core.journal() == []


@pytest.mark.parametrize("status, expected", [(0, (0, b"")), (3, (3, None)), (-1, (-1, None))])
def test_current_result_pair(core, status, expected):
    core.script_status("vyi_current_pb", status)
    core.script_response("vyi_current_pb", b"")
    assert c_sdk.py_vyi_current(b"s", b"f", False) == expected


def test_first_failure_wins_and_nothing_is_called(core):
    values = list(BACKTEST)
    values[10] = 2**31  # match_mode overflows after ten good conversions
    values[11] = None  # check_cache would fail too, but is never looked at
    with pytest.raises(OverflowError, match="^value too large to convert to int$"):
        c_sdk.py_vyi_set_backtest_config(*values)
    with pytest.raises(TypeError, match="^an integer is required$"):
        c_sdk.py_vyi_user_timer(1.5, None)
    with pytest.raises(TypeError, match="^an integer is required$"):
        c_sdk.py_vyi_smart_reorder(b"s", 1.0, 1, "side", 1, 1, 1, 1, 1, 1, b"a")  # the text became bytes
    assert core.journal() == []


class TestAlgoOrders:
    def test_batch_passes_length_first_then_request_then_texts(self, core):
        core.script_response("vyi_algo_order_batch_pb", b"batch")
        assert c_sdk.py_vyi_algo_order_batch(b"\x00req", "twap", algo_params=b"p=1") == (0, b"batch")
        assert core.journal() == [("vyi_algo_order_batch_pb", (b"\x00req", 4, b"twap", b"p=1"))]

    def test_batch_request_without_length_fails_first(self, core):
        with pytest.raises(TypeError, match="^object of type 'NoneType' has no len\\(\\)$"):
            c_sdk.py_vyi_algo_order_batch(None, 1, 2)
        assert core.journal() == []

    def test_child_orders_pair(self, core):
        core.script_response("vyi_get_child_orders_pb", b"children")
        assert c_sdk.py_vyi_get_child_orders(b"acct", b"algo") == (0, b"children")
        core.script_status("vyi_get_child_orders_pb", 4)
        assert c_sdk.py_vyi_get_child_orders(algo_id=b"algo", account_id=b"acct") == (4, None)
        assert [call.args for call in core.journal()] == [(b"acct", b"algo")] * 2

    @pytest.mark.parametrize("value, expected", [(-1, -1), (True, 1)])
    def test_smart_reorder_cancel(self, core, value, expected):
        core.script_status("vyi_smart_reorder_cancel", -5)
        assert c_sdk.py_vyi_smart_reorder_cancel(value) == -5
        assert core.journal() == [("vyi_smart_reorder_cancel", (expected,))]


class TestIdentity:
    @pytest.mark.parametrize("status", [1, -1, 2])
    def test_serv_addr_none_unless_success(self, core, status):
        core.script_text("vyi_get_serv_addr", b"10.0.0.1:7001")
        core.script_status("vyi_get_serv_addr", status)
        assert c_sdk.py_vyi_get_serv_addr("trade") is None
        assert core.journal() == [("vyi_get_serv_addr", (b"trade",))]

    @pytest.mark.parametrize("text, expected", [(b"host:1\x00x", b"host:1"), (b"", b""), (None, None)])
    def test_serv_addr_on_success(self, core, text, expected):
        core.script_text("vyi_get_serv_addr", text)
        assert c_sdk.py_vyi_get_serv_addr(b"trade") == expected

    def test_serv_addr_follows_the_success_value(self, core):
        core.script_text("vyi_get_serv_addr", b"addr")
        core.script_status("vyi_get_serv_addr", 5)
        c_sdk.CSDK_OPERATE_SUCCESS = 5
        assert c_sdk.py_vyi_get_serv_addr(b"x") == b"addr"

    @pytest.mark.parametrize("equal, unequal, expected", [
        pytest.param(True, True, None, id="equal-and-unequal"),
        pytest.param(False, False, b"addr", id="neither-equal-nor-unequal"),
        pytest.param(True, ZeroDivisionError("ne"), ZeroDivisionError, id="unequal-raises"),
        pytest.param(True, Raising(), ArithmeticError, id="truth-of-unequal-raises"),
    ])
    def test_serv_addr_decides_by_unequal(self, core, equal, unequal, expected):
        """Success is the falsehood of `status != CSDK_OPERATE_SUCCESS`; its exceptions propagate."""

        class Success:
            def __eq__(self, other):
                return equal

            def __ne__(self, other):
                if isinstance(unequal, Exception):
                    raise unequal
                return unequal

        core.script_text("vyi_get_serv_addr", b"addr")
        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        if isinstance(expected, type):
            with pytest.raises(expected) as raised:
                c_sdk.py_vyi_get_serv_addr(b"x")
            names = [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]
            assert "c_sdk.py_vyi_get_serv_addr" in names
        else:
            assert c_sdk.py_vyi_get_serv_addr(b"x") == expected

    def test_serv_addr_is_copied_before_a_python_comparison_can_reuse_its_buffer(self, core):
        class Success:
            def __ne__(self, other):
                core.script_text("vyi_get_serv_addr", b"B" * 64)  # rewrites the same buffer
                return other != 0

        core.script_text("vyi_get_serv_addr", b"A" * 64)
        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        assert c_sdk.py_vyi_get_serv_addr(b"x") == b"A" * 64

    @pytest.mark.parametrize("name, core_function", [("py_vyi_get_encrypted_token", "vyi_get_encrypted_token"),
                                                     ("py_vyi_get_orgcode", "vyi_get_orgcode")])
    def test_text_getters(self, core, name, core_function):
        core.script_text(core_function, b"value\x00tail")
        assert getattr(c_sdk, name)() == b"value"
        core.script_text(core_function, None)
        assert getattr(c_sdk, name)() == b""

    @pytest.mark.parametrize("name, core_function", [("py_vyi_set_token", "vyi_set_token"),
                                                     ("py_vyi_use_dsproxy", "vyi_use_dsproxy")])
    def test_integer_results_unchanged(self, core, name, core_function):
        core.script_status(core_function, -9)
        result = getattr(c_sdk, name)(b"") if name == "py_vyi_set_token" else getattr(c_sdk, name)()
        assert result == -9

    def test_setters_return_none(self, core):
        assert c_sdk.py_vyi_set_simtrade_only() is None
        assert c_sdk.py_vyi_set_serv_addr(b"a") is None
        assert c_sdk.py_vyi_set_backtest_intraday(-1) is None
        assert [call.fn for call in core.journal()] == ["vyi_set_simtrade_only", "vyi_set_serv_addr",
                                                        "vyi_set_backtest_intraday"]


def test_accounts_take_no_argument_and_return_the_pair(core):
    core.script_response("vyi_get_account_info_pb", b"accounts")
    assert c_sdk.py_vyi_get_accounts() == (0, b"accounts")
    core.script_status("vyi_get_account_info_pb", 2)
    assert c_sdk.py_vyi_get_accounts() == (2, None)
    with pytest.raises(TypeError, match="^%s$" % re.escape(interpreter_message("py_vyi_get_accounts() takes no arguments (1 given)"))):
        c_sdk.py_vyi_get_accounts(b"")
    assert core.journal() == [("vyi_get_account_info_pb", ())] * 2


def test_bytearray_text_is_pinned_while_later_arguments_convert(core):
    """A later argument's conversion runs Python code; it cannot resize an earlier bytearray text
    that the core library is about to read."""
    symbols = bytearray(b"SHSE.600000")

    class Grow:
        def __bool__(self):
            symbols.extend(b"," * 1000)
            return True

    with pytest.raises(BufferError):
        c_sdk.py_vyi_subscribe(symbols, b"tick", Grow())
    assert core.journal() == [] and symbols == bytearray(b"SHSE.600000")


@pytest.mark.parametrize("name", sorted(name for name, _, _ in NAMED))
def test_decorated_flag_matches(name):
    assert (getattr(c_sdk, name).__name__ == "wrapper") is (name in DECORATED)
