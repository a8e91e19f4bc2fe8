"""Status checks and their log line, the error-text lookups and the log request."""

import logging
import traceback

import pytest

import c_sdk
from interpreter import interpreter_message

OK_DOC = "\n    c api 调用返回值status是否ok\n    "
FAIL_DOC = "\n    c api 调用返回值status是否fail\n    "


class Recorder:
    def __init__(self):
        self.lines = []

    def debug(self, message):
        self.lines.append(message)
        return "ignored"


@pytest.fixture
def logger():
    recorder = Recorder()
    c_sdk.vysdklogger = recorder
    return recorder


def test_docstrings():
    assert c_sdk.c_status_ok.__doc__ == OK_DOC
    assert c_sdk.c_status_fail.__doc__ == FAIL_DOC


@pytest.mark.parametrize("status", [0, 1, -1, 2**31 - 1, -2**31, True, False])
def test_ok_and_fail_are_opposites(core, logger, status):
    ok, fail = c_sdk.c_status_ok(status), c_sdk.c_status_fail(status)
    assert ok is (status == 0) and fail is (status != 0)


def test_success_writes_nothing(core, logger):
    assert c_sdk.c_status_fail(c_sdk.CSDK_OPERATE_SUCCESS) is False
    assert logger.lines == [] and core.journal() == []


@pytest.mark.parametrize("cfunname, expected", [
    pytest.param(None, "invoke c fun error code=3, error info=无效 text", id="default"),
    pytest.param("", "invoke c fun error code=3, error info=无效 text", id="empty"),
    pytest.param("vyi_get_cash_pb", "invoke c fun=vyi_get_cash_pb error code=3, error info=无效 text", id="named"),
    pytest.param(0, "invoke c fun error code=3, error info=无效 text", id="false-number"),
    pytest.param(b"raw", "invoke c fun=b'raw' error code=3, error info=无效 text", id="bytes-name"),
])
def test_failure_writes_one_debug_line(core, logger, cfunname, expected):
    core.script_text("vyi_strerror", "无效 text".encode())
    result = c_sdk.c_status_fail(3) if cfunname is None else c_sdk.c_status_fail(3, cfunname)
    assert result is True
    assert logger.lines == [expected]
    assert core.journal() == [("vyi_strerror", (3,))]


def test_failure_logs_through_the_real_logger(core, caplog):
    core.script_text("vyi_strerror", b"no route")
    with caplog.at_level(logging.DEBUG, logger="vysdk"):
        assert c_sdk.c_status_fail(status=-7, cfunname="f") is True
    assert caplog.messages == ["invoke c fun=f error code=-7, error info=no route"]


def test_comparison_result_object_is_returned(core, logger):
    class Status:
        def __eq__(self, other):
            return "equal-result"

        def __ne__(self, other):
            return ""  # false: nothing is logged, and this very object comes back

    status = Status()
    assert c_sdk.c_status_ok(status) == "equal-result"
    assert c_sdk.c_status_fail(status) == ""
    assert logger.lines == []


def test_rebound_names_are_used_at_call_time(core, logger):
    seen = []

    def strerror(status):
        seen.append(status)
        return b"from python"

    c_sdk.CSDK_OPERATE_SUCCESS = 7
    c_sdk.py_vyi_strerror, original = strerror, c_sdk.py_vyi_strerror
    try:
        assert c_sdk.c_status_ok(7) is True and c_sdk.c_status_fail(7) is False
        assert c_sdk.c_status_fail(0) is True
    finally:
        c_sdk.py_vyi_strerror = original
    assert seen == [0] and logger.lines == ["invoke c fun error code=0, error info=from python"]


class EqualToAll(int):
    """An int whose equality says yes to any status."""

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    __hash__ = int.__hash__


class EqualToNone(int):
    """An int whose equality says no even to its own value."""

    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    __hash__ = int.__hash__


class RaisingEquality(int):
    def __eq__(self, other):
        raise LookupError("eq")

    __ne__ = __eq__
    __hash__ = int.__hash__


class PlainIntSubclass(int):
    pass


INT_MIN, INT_MAX = -2**31, 2**31 - 1

# (value bound to CSDK_OPERATE_SUCCESS, status, whether that status succeeds or the exception it raises).
# Success is Python equality: an int subclass decides by its own __eq__ whatever its value, and an int
# outside the 32-bit range equals no status, not even one with the same low bits.
SUCCESS_VALUES = [
    pytest.param(0, 0, True, id="zero"),
    pytest.param(0, 1, False, id="zero-other-status"),
    pytest.param(-1, -1, True, id="minus-one"),
    pytest.param(INT_MIN, INT_MIN, True, id="int-min"),
    pytest.param(INT_MAX, INT_MAX, True, id="int-max"),
    pytest.param(INT_MAX + 1, INT_MIN, False, id="one-past-int-max"),
    pytest.param(INT_MIN - 1, INT_MAX, False, id="one-past-int-min"),
    pytest.param(2**32 - 1, -1, False, id="low-bits-minus-one"),
    pytest.param(2**32, 0, False, id="low-bits-zero"),
    pytest.param(2**64, 0, False, id="beyond-64-bits"),
    pytest.param(EqualToAll(0), 7, True, id="int-subclass-equal-to-all"),
    pytest.param(EqualToNone(0), 0, False, id="int-subclass-equal-to-none"),
    pytest.param(RaisingEquality(0), 0, LookupError, id="int-subclass-raising"),
    pytest.param(PlainIntSubclass(5), 5, True, id="plain-int-subclass"),
    pytest.param(True, 1, True, id="bool"),
    pytest.param(5.0, 5, True, id="float"),
]


def decided_by_request_response(core, status):
    core.script_status("vyi_get_cash_pb", status)
    core.script_response("vyi_get_cash_pb", b"cash")
    result = c_sdk.py_vyi_get_cash(b"q")
    assert result in ((status, b"cash"), (status, None))
    return result[1] is not None


def decided_by_text_out(core, status):
    core.script_status("vyi_get_serv_addr", status)
    core.script_text("vyi_get_serv_addr", b"addr")
    result = c_sdk.py_vyi_get_serv_addr(b"trade")
    assert result in (b"addr", None)
    return result is not None


def decided_by_status_ok(core, status):
    result = c_sdk.c_status_ok(status)
    assert type(result) is bool
    return result


def decided_by_status_fail(core, status):
    c_sdk.vysdklogger = recorder = Recorder()
    result = c_sdk.c_status_fail(status)
    assert type(result) is bool and len(recorder.lines) == result
    return not result


DECIDERS = [
    pytest.param(decided_by_request_response, id="request-response"),
    pytest.param(decided_by_text_out, id="text-out"),
    pytest.param(decided_by_status_ok, id="c_status_ok"),
    pytest.param(decided_by_status_fail, id="c_status_fail"),
]


@pytest.mark.parametrize("decide", DECIDERS)
@pytest.mark.parametrize("success, status, expected", SUCCESS_VALUES)
def test_success_is_python_equality_wherever_it_is_decided(core, decide, success, status, expected):
    c_sdk.CSDK_OPERATE_SUCCESS = success
    if isinstance(expected, bool):
        assert decide(core, status) is expected
    else:
        with pytest.raises(expected):
            decide(core, status)


@pytest.mark.parametrize("missing", ["CSDK_OPERATE_SUCCESS", "py_vyi_strerror", "vysdklogger"])
def test_missing_names_raise_name_error_with_a_traceback_entry(core, missing):
    saved = getattr(c_sdk, missing)
    delattr(c_sdk, missing)
    try:
        with pytest.raises(NameError, match="^name '%s' is not defined$" % missing) as raised:
            c_sdk.c_status_fail(1)
    finally:
        setattr(c_sdk, missing, saved)
    names = [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]
    assert "c_sdk.c_status_fail" in names


def test_c_status_ok_missing_success(core):
    saved = c_sdk.CSDK_OPERATE_SUCCESS
    del c_sdk.CSDK_OPERATE_SUCCESS
    try:
        with pytest.raises(NameError) as raised:
            c_sdk.c_status_ok(0)
    finally:
        c_sdk.CSDK_OPERATE_SUCCESS = saved
    assert "c_sdk.c_status_ok" in [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]


@pytest.mark.parametrize("status, error, message", [
    pytest.param(None, TypeError, "an integer is required", id="none"),
    pytest.param("1", TypeError, "an integer is required", id="str"),
    pytest.param(2**31, OverflowError, "value too large to convert to int", id="too-large"),
    pytest.param(-2**31 - 1, OverflowError, "value too large to convert to int", id="too-small"),
])
def test_unconvertible_status_logs_nothing(core, logger, status, error, message):
    with pytest.raises(error, match="^%s$" % message):
        c_sdk.c_status_fail(status)
    assert logger.lines == [] and core.journal() == []


def test_undecodable_error_text_logs_nothing(core, logger):
    core.script_text("vyi_strerror", b"\xff\xfe")
    with pytest.raises(UnicodeDecodeError):
        c_sdk.c_status_fail(1)
    assert logger.lines == []


@pytest.mark.parametrize("logger_object, error", [
    pytest.param(object(), AttributeError, id="no-debug"),
    pytest.param(type("Raising", (), {"debug": lambda self, message: 1 / 0})(), ZeroDivisionError, id="raising"),
])
def test_logger_failures_propagate(core, logger_object, error):
    c_sdk.vysdklogger = logger_object
    with pytest.raises(error):
        c_sdk.c_status_fail(1)


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda: c_sdk.c_status_fail(), "c_status_fail() takes at least 1 positional argument (0 given)", id="none"),
    pytest.param(lambda: c_sdk.c_status_fail(1, "a", 3), "c_status_fail() takes at most 2 positional arguments (3 given)", id="three"),
    pytest.param(lambda: c_sdk.c_status_fail(1, other=2), "c_status_fail() got an unexpected keyword argument 'other'", id="unknown"),
    pytest.param(lambda: c_sdk.c_status_fail(1, status=2), "c_status_fail() got multiple values for keyword argument 'status'", id="twice"),
    pytest.param(lambda: c_sdk.c_status_fail(1, cfunname="f", other=2), "c_status_fail() got an unexpected keyword argument 'other'",
                 id="unknown-beside-the-last"),
    pytest.param(lambda: c_sdk.c_status_fail(cfunname="x"), "c_status_fail() takes at least 1 positional argument (0 given)", id="only-name"),
    pytest.param(lambda: c_sdk.c_status_ok(), "c_status_ok() takes exactly one argument (0 given)", id="ok-none"),
    pytest.param(lambda: c_sdk.c_status_ok(status=0), "c_status_ok() takes no keyword arguments", id="ok-keyword"),
])
def test_binding_messages(core, call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == interpreter_message(message)
    if message.startswith("c_status_fail"):  # c_status_ok's come from the interpreter's own check
        assert "c_sdk.c_status_fail" in [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]


class TestErrorTexts:
    @pytest.mark.parametrize("argument, expected", [(2, 2), (2.9, 2), (-2.9, -2), (True, 1), (-2**31, -2**31)])
    def test_strerror_converts_and_copies(self, core, argument, expected):
        core.script_text("vyi_strerror", b"text\x00after nul")
        assert c_sdk.py_vyi_strerror(argument) == b"text"
        assert core.journal() == [("vyi_strerror", (expected,))]

    def test_strerror_null_text_gives_empty_bytes(self, core):
        core.script_text("vyi_strerror", None)
        assert c_sdk.py_vyi_strerror(1) == b""

    def test_strerror_refuses_before_calling(self, core):
        with pytest.raises(TypeError, match="^an integer is required$") as raised:
            c_sdk.py_vyi_strerror("0")
        assert core.journal() == []
        assert "c_sdk.py_vyi_strerror" in [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]

    def test_traceback_entry_reads_as_the_module_file_and_function_below_the_caller(self):
        with pytest.raises(TypeError) as raised:
            c_sdk.py_vyi_strerror("0")
        entries = [(frame.filename, frame.lineno, frame.name) for frame in traceback.extract_tb(raised.value.__traceback__)]
        assert entries[-1] == ("c_sdk", 0, "c_sdk.py_vyi_strerror")
        assert [name for _, _, name in entries[:-1]] == [
            "test_traceback_entry_reads_as_the_module_file_and_function_below_the_caller"]

    def test_ext_errormsg_is_bytes(self, core):
        core.script_text("vyi_get_ext_errormsg", b"\xffextended")
        assert c_sdk.py_vyi_get_ext_errormsg() == b"\xffextended"
        with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
            c_sdk.py_vyi_get_ext_errormsg(1)

    def test_log_request_returns_the_status_unchanged(self, core):
        core.script_status("vyi_log_pb", 12)
        assert c_sdk.py_vyi_log(b"") == 12
        assert core.journal() == [("vyi_log_pb", (b"", 0))]
