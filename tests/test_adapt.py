"""Text adaptation: adapt_to_python3 and the decorated wrappers; the platform predicates."""

import gc
import platform
import traceback
import weakref

import pytest

import c_sdk

DOC = c_sdk.adapt_to_python3.__doc__


class Recording:
    """A Python callable that records what it was called with."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return "result"


def test_the_wrapper_looks_like_a_closure_and_keeps_nothing_of_func():
    func = Recording()
    wrapper = c_sdk.adapt_to_python3(func)
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__module__, wrapper.__doc__) == (
        "wrapper", "adapt_to_python3.<locals>.wrapper", "c_sdk", None)
    assert not any(getattr(wrapper, name, None) is func for name in dir(wrapper))
    assert "\n" not in DOC and "Python 3" in DOC and "Python 2" in DOC


@pytest.mark.parametrize("make", [
    pytest.param(lambda: c_sdk.adapt_to_python3(Recording()), id="new-wrapper"),
    pytest.param(lambda: c_sdk.py_vyi_get_cash, id="decorated-wrapper-of-the-module"),
])
def test_the_wrapper_takes_weak_references_and_attributes_as_a_function_does(make):
    wrapper = make()
    reference = weakref.ref(wrapper)
    assert reference() is wrapper
    wrapper.marker = 1
    wrapper.__dict__["other"] = 2
    wrapper.__dict__["__name__"] = "shadowed"  # the names are the wrapper's own, never its attributes
    assert (wrapper.marker, wrapper.other, wrapper.__name__, wrapper.__qualname__) == (
        1, 2, "wrapper", "adapt_to_python3.<locals>.wrapper")
    for name in ("__name__", "__qualname__"):
        with pytest.raises(AttributeError):
            setattr(wrapper, name, "renamed")
    del wrapper.marker, wrapper.other, wrapper.__dict__["__name__"]
    assert wrapper.__dict__ == {}
    with pytest.raises(AttributeError):
        wrapper.marker


def test_a_wrapper_in_a_cycle_through_its_attributes_is_collected_and_its_weak_references_cleared():
    func = Recording()
    wrapper = c_sdk.adapt_to_python3(func)
    wrapper.itself = wrapper
    called = []
    reference = weakref.ref(wrapper, called.append)
    func_reference = weakref.ref(func)
    del wrapper, func
    gc.collect()
    assert reference() is None and func_reference() is None and called == [reference]


def test_adapt_accepts_anything_and_makes_a_new_wrapper_each_time():
    assert c_sdk.adapt_to_python3(42) is not c_sdk.adapt_to_python3(42)
    with pytest.raises(TypeError, match="'int' object is not callable"):
        c_sdk.adapt_to_python3(42)()


def test_str_arguments_become_ascii_bytes_and_nothing_else_changes():
    func = Recording()
    keep = [bytearray(b"ba"), b"by", 1, 2.5, None, True, print]
    mapping = {"text": "kw", "number": 3, "raw": b"r"}
    assert c_sdk.adapt_to_python3(func)("abc", *keep, **mapping) == "result"
    (args, kwargs), = func.calls
    assert args[0] == b"abc" and type(args[0]) is bytes
    assert all(a is b for a, b in zip(args[1:], keep))
    assert kwargs == {"text": b"kw", "number": 3, "raw": b"r"} and kwargs["raw"] is mapping["raw"]
    assert mapping == {"text": "kw", "number": 3, "raw": b"r"}  # the caller's mapping is untouched


@pytest.mark.parametrize("count", [1, 15, 16, 17, 40])
@pytest.mark.parametrize("keyword", [False, True], ids=["positional", "last-by-keyword"])
def test_every_argument_arrives_whatever_their_number(count, keyword):
    """Counts around the number of arguments the wrapper converts without allocating: texts first and
    last, everything else passed through as the same object."""
    arguments = ["first"] + [object() for _ in range(count - 2)] + ["last"] if count > 1 else ["only"]
    expected = [value.encode() if isinstance(value, str) else value for value in arguments]
    func = Recording()
    if keyword:
        c_sdk.adapt_to_python3(func)(*arguments[:-1], last=arguments[-1])
        expected_call = (tuple(expected[:-1]), {"last": expected[-1]})
    else:
        c_sdk.adapt_to_python3(func)(*arguments)
        expected_call = (tuple(expected), {})
    (args, kwargs), = func.calls
    assert (args, kwargs) == expected_call
    assert all(a is b for a, b in zip(args, arguments) if not isinstance(b, str))


def test_str_subclass_uses_its_own_encode():
    class Custom(str):
        def encode(self, *args):
            return ("encoded", args)

    func = Recording()
    c_sdk.adapt_to_python3(func)(Custom("x"), k=Custom("y"))
    assert func.calls == [((("encoded", ("ascii",)),), {"k": ("encoded", ("ascii",))})]


@pytest.mark.parametrize("args, kwargs", [(("中",), {}), ((b"ok",), {"k": "é"}), (("ok", "ok", "\x80"), {})])
def test_non_ascii_raises_before_the_call(args, kwargs):
    func = Recording()
    with pytest.raises(UnicodeEncodeError) as raised:
        c_sdk.adapt_to_python3(func)(*args, **kwargs)
    assert func.calls == []
    assert "c_sdk.adapt_to_python3.wrapper" in [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]


def test_is_py2_read_at_every_call(core):
    func = Recording()
    wrapper = c_sdk.adapt_to_python3(func)
    c_sdk.IS_PY2 = 1
    wrapper("as is", k="too")
    c_sdk.IS_PY2 = []
    wrapper("converted")
    assert func.calls == [(("as is",), {"k": "too"}), ((b"converted",), {})]
    del c_sdk.IS_PY2
    with pytest.raises(NameError, match="^name 'IS_PY2' is not defined$"):
        wrapper("x")


def test_exceptions_of_func_propagate_with_the_wrapper_entry():
    def failing(*args):
        raise KeyError("inner")

    with pytest.raises(KeyError) as raised:
        c_sdk.adapt_to_python3(failing)(b"")
    assert "c_sdk.adapt_to_python3.wrapper" in [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]


def test_non_string_keywords_are_refused():
    func = Recording()
    with pytest.raises(TypeError):
        c_sdk.adapt_to_python3(func)(**{1: 2})
    assert func.calls == []


def test_binds_like_a_function_on_a_class():
    class Holder:
        method = c_sdk.adapt_to_python3(lambda self, text: (self, text))

    holder = Holder()
    assert holder.method("s") == (holder, b"s")
    assert Holder.method(1, "t") == (1, b"t")


class TestDecoratedWrappers:
    def test_text_reaches_the_core_as_bytes(self, core):
        c_sdk.py_vyi_set_strategy_id("strategy-1")
        c_sdk.py_vyi_get_cash("q")
        assert core.journal() == [("vyi_set_strategy_id", (b"strategy-1",)), ("vyi_get_cash_pb", (b"q", 1))]

    def test_with_is_py2_the_plain_function_rejects_text(self, core):
        c_sdk.IS_PY2 = True
        with pytest.raises(TypeError, match="^expected bytes, str found$"):
            c_sdk.py_vyi_get_cash("q")
        assert core.journal() == []

    class OwnEncoding(str):
        def encode(self, *args):
            return b"own:" + str(self).encode(*args)

    class FailingEncoding(str):
        def encode(self, *args):
            raise LookupError("no encoding here")

    @pytest.mark.parametrize("argument, reaches, error", [
        pytest.param("plain", b"plain", None, id="exact-str"),
        pytest.param(b"raw", b"raw", None, id="bytes"),
        pytest.param(OwnEncoding("sub"), b"own:sub", None, id="str-subclass-own-encode"),
        pytest.param("\u4e2d", None, UnicodeEncodeError, id="non-ascii-str"),
        pytest.param(FailingEncoding("x"), None, LookupError, id="str-subclass-encode-raises"),
        pytest.param(1, None, TypeError, id="not-text"),
    ])
    def test_one_argument_reaches_the_core_as_its_encoding(self, core, argument, reaches, error):
        """The usual call (one positional argument of a one-argument wrapper) calls the built-in's C
        function directly: each kind of argument arrives as a call through the interpreter would
        deliver it, and a failure raises with the wrapper's entry before the core is reached."""
        if error is None:
            c_sdk.py_vyi_set_strategy_id(argument)
            assert core.journal() == [("vyi_set_strategy_id", (reaches,))]
            return
        with pytest.raises(error) as raised:
            c_sdk.py_vyi_set_strategy_id(argument)
        assert core.journal() == []
        assert "c_sdk.adapt_to_python3.wrapper" in [
            frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]

    def test_keywords_are_converted_too(self, core):
        c_sdk.py_vyi_send_msg_to_bus(msg="m", topic="t")
        assert core.journal() == [("vyi_send_msg_to_bus", (b"t", b"m"))]


@pytest.mark.parametrize("system, windows, linux", [
    ("Linux", False, True), ("WINDOWS", True, False), ("Darwin", False, False), ("linuxish", False, False)])
def test_platform_predicates(monkeypatch, system, windows, linux):
    fake = type("FakePlatform", (), {"uname": staticmethod(lambda: (system, "host"))})
    monkeypatch.setattr(c_sdk, "platform", fake)
    assert c_sdk.is_windows() is windows and c_sdk.is_linux() is linux


def test_platform_predicates_on_this_machine():
    assert c_sdk.is_linux() is (platform.system().lower() == "linux")
    assert not (c_sdk.is_linux() and c_sdk.is_windows())


def test_platform_missing_or_raising(monkeypatch):
    monkeypatch.delattr(c_sdk, "platform")
    with pytest.raises(NameError, match="^name 'platform' is not defined$"):
        c_sdk.is_linux()
    monkeypatch.setattr(c_sdk, "platform", type("Broken", (), {"uname": staticmethod(lambda: 1 / 0)}), raising=False)
    with pytest.raises(ZeroDivisionError):
        c_sdk.is_windows()
