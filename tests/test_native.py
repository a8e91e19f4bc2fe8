"""The fourteen core-library functions offered under their own names."""

import pytest

import c_sdk
from conftest import run_python
from interpreter import interpreter_message
from surface import NATIVE_CALLABLES

DOCSTRINGS = {
    "vyi_add_bus_topic": "wrap(topic: 'const char *') -> 'void'",
    "vyi_get_c_version": "wrap() -> 'const char *'",
    "vyi_get_encrypted_token": "wrap() -> 'const char *'",
    "vyi_get_ext_errormsg": "wrap() -> 'const char *'",
    "vyi_get_orgcode": "wrap() -> 'const char *'",
    "vyi_init": "wrap() -> 'int'",
    "vyi_now": "wrap() -> 'long long'",
    "vyi_now_plus": "wrap() -> float",
    "vyi_poll": "wrap() -> 'int'",
    "vyi_send_msg_to_bus": "wrap(topic: 'const char *', msg: 'const char *') -> 'int'",
    "vyi_set_bus_info": "wrap(server_addr: 'const char *', user_name: 'const char *', password: 'const char *') -> 'void'",
    "vyi_set_bus_secure": "wrap(in_mode: 'int', tlsca: 'const char *', tlscert: 'const char *', tlskey: 'const char *', skip_verify: 'bool') -> 'void'",
    "vyi_set_mode": "wrap(mode: 'int') -> 'void'",
    "vyi_strerror": "wrap(errorno: 'int') -> 'const char *'",
}


@pytest.mark.parametrize("name", NATIVE_CALLABLES)
def test_name_docstring_and_module(name):
    function = getattr(c_sdk, name)
    assert function.__name__ == "wrap"
    assert function.__doc__ == DOCSTRINGS[name]
    assert function.__module__ == "c_sdk"


def test_attached_last_in_alphabetical_order():
    # In a fresh interpreter: tests here rebind and restore attributes, which moves them to the end.
    run_python("""
        import c_sdk
        assert list(vars(c_sdk))[-14:] == %r
    """ % sorted(NATIVE_CALLABLES))


def test_each_attribute_is_its_own_object():
    assert c_sdk.vyi_init is not c_sdk.vyi_poll
    assert c_sdk.vyi_get_orgcode.__self__ is not c_sdk.vyi_get_c_version.__self__


CALLS = [
    pytest.param("vyi_add_bus_topic", (b"topic\x00cut",), {}, ("vyi_add_bus_topic", (b"topic",)), None, id="add-topic"),
    pytest.param("vyi_add_bus_topic", (bytearray(),), {}, ("vyi_add_bus_topic", (b"",)), None, id="empty-bytearray"),
    pytest.param("vyi_send_msg_to_bus", (), {"msg": b"m", "topic": b"t"}, ("vyi_send_msg_to_bus", (b"t", b"m")), 0, id="send-keywords"),
    pytest.param("vyi_set_bus_info", (), {"password": b"p", "user_name": b"u", "server_addr": b"s"},
                 ("vyi_set_bus_info", (b"s", b"u", b"p")), None, id="bus-info-keywords"),
    pytest.param("vyi_set_bus_secure", (1.9, b"a", b"b", b"c", [0]), {}, ("vyi_set_bus_secure", (1, b"a", b"b", b"c", True)),
                 None, id="secure-truthy"),
    pytest.param("vyi_set_bus_secure", (0, b"", b"", b"", None), {}, ("vyi_set_bus_secure", (0, b"", b"", b"", False)),
                 None, id="secure-none"),
    pytest.param("vyi_set_bus_secure", (0, b"", b"", b"", ""), {}, ("vyi_set_bus_secure", (0, b"", b"", b"", False)),
                 None, id="secure-empty-text"),
    pytest.param("vyi_set_mode", (2,), {}, ("vyi_set_mode", (2,)), None, id="mode"),
    pytest.param("vyi_strerror", (0,), {}, ("vyi_strerror", (0,)), b"error 0", id="strerror"),
    pytest.param("vyi_init", (), {}, ("vyi_init", ()), 0, id="init"),
]


@pytest.mark.parametrize("name, args, kwargs, seen, result", CALLS)
def test_calls_reach_the_core(core, name, args, kwargs, seen, result):
    core.script_text("vyi_strerror", b"error 0")
    assert getattr(c_sdk, name)(*args, **kwargs) == result
    assert core.journal() == [seen]


@pytest.mark.parametrize("name, args, kwargs, error, message", [
    pytest.param("vyi_strerror", ("0",), {}, TypeError, "an integer is required", id="str-int"),
    pytest.param("vyi_strerror", (2**31,), {}, OverflowError, "value too large to convert to int", id="overflow"),
    pytest.param("vyi_add_bus_topic", ("topic",), {}, TypeError, "expected bytes, str found", id="no-encoding"),
    pytest.param("vyi_set_mode", (), {"mode": 1}, TypeError, "wrap() takes no keyword arguments", id="one-keyword"),
    pytest.param("vyi_set_mode", (), {}, TypeError, "wrap() takes exactly one argument (0 given)", id="one-none"),
    pytest.param("vyi_init", (1,), {}, TypeError, "wrap() takes no arguments (1 given)", id="none-one"),
    pytest.param("vyi_set_bus_info", (b"a",), {}, TypeError, "wrap() takes exactly 3 positional arguments (1 given)", id="named-count"),
    pytest.param("vyi_send_msg_to_bus", (b"a", b"b"), {"other": 1}, TypeError,
                 "wrap() got an unexpected keyword argument 'other'", id="named-unknown"),
    pytest.param("vyi_send_msg_to_bus", (b"a", b"b"), {"topic": b"c"}, TypeError,
                 "wrap() got multiple values for keyword argument 'topic'", id="named-twice"),
    pytest.param("vyi_set_bus_secure", (None, b"", b"", b"", True), {}, TypeError, "an integer is required", id="secure-mode"),
    pytest.param("vyi_set_bus_secure", (1, b"", 5, b"", True), {}, TypeError, "expected bytes, int found", id="secure-text"),
])
def test_refusals_never_reach_the_core(core, name, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        getattr(c_sdk, name)(*args, **kwargs)
    assert str(raised.value) == interpreter_message(message, getattr(c_sdk, name))
    assert core.journal() == []


def test_truth_test_exception_propagates(core):
    class Undecided:
        def __bool__(self):
            raise ValueError("undecided")

    with pytest.raises(ValueError, match="undecided"):
        c_sdk.vyi_set_bus_secure(0, b"", b"", b"", Undecided())
    assert core.journal() == []


def test_clock_values(core):
    now = c_sdk.vyi_now()
    assert type(now) is int and now > 2**32  # milliseconds since the epoch need the full 64 bits
    assert type(c_sdk.vyi_now_plus()) is float


@pytest.mark.parametrize("name, core_function", [
    ("vyi_get_c_version", "vyi_get_c_version"), ("vyi_get_encrypted_token", "vyi_get_encrypted_token"),
    ("vyi_get_ext_errormsg", "vyi_get_ext_errormsg"), ("vyi_get_orgcode", "vyi_get_orgcode")])
def test_text_getters_copy_up_to_the_nul(core, name, core_function):
    core.script_text(core_function, b"\xfftext\x00rest")
    assert getattr(c_sdk, name)() == b"\xfftext"
    core.script_text(core_function, None)
    assert getattr(c_sdk, name)() == b""
