"""What importing the module gives, and how loading fails."""

import os
import re
import shutil
import subprocess
import sys
import types

import pytest

import c_sdk
from conftest import ROOT, run_python
from interpreter import interpreter_message
from surface import ALL_WRAPPERS, DECORATED, HELPERS, NATIVE_CALLABLES, OTHER_WRAPPERS, RECORD_CLASSES

BUILTIN_FUNCTION = type(len)
STANDARD = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__",
            "__cached__", "__path__"}
CONSTANTS = {"functools", "platform", "CSDK_OPERATE_SUCCESS", "vysdklogger", "IS_PY2", "IS_PY3", "f"}


def test_exports_exactly_the_index():
    names = set(vars(c_sdk)) - STANDARD - CONSTANTS
    expected = set(ALL_WRAPPERS) | set(HELPERS) | set(NATIVE_CALLABLES) | set(RECORD_CLASSES)
    assert names == expected
    assert len(ALL_WRAPPERS) == 180 and len(DECORATED) == 59


def test_constants_of_the_load():
    import functools
    import platform

    from vy import constant, utils

    assert c_sdk.IS_PY2 is False and c_sdk.IS_PY3 is True
    assert c_sdk.functools is functools and c_sdk.platform is platform
    assert c_sdk.CSDK_OPERATE_SUCCESS is constant.CSDK_OPERATE_SUCCESS
    assert c_sdk.vysdklogger is utils.vysdklogger
    assert c_sdk.__doc__ is None


@pytest.mark.parametrize("name", sorted(set(ALL_WRAPPERS) | set(HELPERS)))
def test_object_kinds(name):
    function = getattr(c_sdk, name)
    assert function.__module__ == "c_sdk"
    if name in DECORATED:
        assert function.__name__ == "wrapper"
        assert function.__qualname__ == "adapt_to_python3.<locals>.wrapper"
        assert function.__doc__ is None
    else:
        assert type(function) is BUILTIN_FUNCTION
        assert function.__name__ == name
        if name not in ("c_status_ok", "c_status_fail", "adapt_to_python3"):
            assert function.__doc__ is None


def calling_form(function):
    """'none', 'one' or the tuple of named parameters, read off the message for 20 arguments."""
    try:
        function(*range(20))
    except TypeError as error:
        message = str(error)
    if "takes no arguments (20 given)" in message:
        return "none"
    if "takes exactly one argument (20 given)" in message:
        return "one"
    assert "positional argument" in message, message
    return "named"


def test_calling_form_counts():
    names = set(ALL_WRAPPERS) | set(HELPERS)
    forms = {name: calling_form(getattr(c_sdk, name)) for name in names}
    counts = {form: sum(1 for value in forms.values() if value == form) for form in ("none", "one", "named")}
    # 181 bindings: the twice-defined wrapper counts once here and once more in the load order.
    assert counts == {"none": 11, "one": 158, "named": 16}
    for name, (core, parameters) in OTHER_WRAPPERS.items():
        expected = "none" if parameters == () else "one" if parameters is None else "named"
        assert forms[name] == expected, name


def test_reimport_gives_the_same_object_with_its_attributes():
    run_python("""
        import sys, importlib, importlib.util, c_sdk
        c_sdk.marker = 1
        del sys.modules["c_sdk"]
        again = importlib.import_module("c_sdk")
        assert again is c_sdk and again.marker == 1
        spec = importlib.util.find_spec("c_sdk")
        assert importlib.util.module_from_spec(spec) is c_sdk
    """)


def test_load_makes_no_core_call_and_f_is_absent():
    run_python("""
        import csdk_standin, c_sdk
        assert csdk_standin.journal() == [], csdk_standin.journal()
        assert not hasattr(c_sdk, "f")
        c_sdk.py_vyi_set_data_callback(print)
        assert c_sdk.f is print
    """)


def test_executing_into_another_module_object_is_refused():
    run_python("""
        import ctypes, types, c_sdk
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        definition = api.PyModule_GetDef(c_sdk)
        try:
            api.PyModule_ExecDef(types.ModuleType("c_sdk"), definition)
        except RuntimeError as error:
            assert str(error) == "Module 'c_sdk' has already been imported. Re-initialisation is not supported.", error
        else:
            raise AssertionError("no RuntimeError")
        assert api.PyModule_ExecDef(c_sdk, definition) == 0  # the module's own object: nothing runs again
    """)


def test_a_second_interpreter_is_refused():
    process = run_python("""
        import c_sdk
        try:
            import _testcapi
        except ImportError:
            raise SystemExit(77)
        print("status", _testcapi.run_in_subinterp("import c_sdk"))
    """, check=False)
    if process.returncode == 77:
        pytest.skip("the interpreter has no _testcapi")
    assert "status -1" in process.stdout
    assert "Interpreter change detected - this module can only be loaded into one interpreter per process." in process.stderr


LOAD_FAILURES = [
    pytest.param("vy/utils.py", "value = 1\n", ImportError, "cannot import name vysdklogger", id="no-logger"),
    pytest.param("vy/constant.py", "", ImportError, "cannot import name CSDK_OPERATE_SUCCESS", id="no-success"),
    pytest.param("vy/__init__.py", None, ModuleNotFoundError, "No module named 'vy'", id="no-vy"),
]


@pytest.mark.parametrize("path, content, error, message", LOAD_FAILURES)
def test_load_failures_leave_nothing_behind(tmp_path, path, content, error, message):
    """A failing body raises the import system's error with an "init c_sdk" traceback entry, leaves no
    sys.modules entry, and a later import runs the whole body again."""
    fake = tmp_path / "fake"
    if content is not None:
        shutil.copytree(os.path.join(os.path.dirname(os.path.dirname(__file__)), "vy"), fake / "vy")
        (fake / path).write_text(content)
    else:
        fake.mkdir()
    process = run_python("""
        import sys, traceback
        sys.path[:0] = [%r]
        try:
            import c_sdk
        except %s as error:
            assert str(error) == %r, str(error)
            entries = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            assert "init c_sdk" in entries, entries
        else:
            raise AssertionError("loaded")
        assert "c_sdk" not in sys.modules
        sys.path[0] = %r
        for name in [name for name in sys.modules if name == "vy" or name.startswith("vy.")]:
            del sys.modules[name]
        import c_sdk
        assert c_sdk.IS_PY3 is True and callable(c_sdk.py_vyi_get_cash)
    """ % (str(fake), error.__name__, message, ROOT), env={"PYTHONPATH": ""}, check=False)
    assert process.returncode == 0, process.stderr


def test_module_records_the_core_library_as_needed_beside_it():
    readelf = shutil.which("readelf")
    if not readelf:
        pytest.skip("readelf is not installed")
    dynamic = subprocess.run([readelf, "-d", c_sdk.__file__], capture_output=True, text=True, check=True).stdout
    assert "Shared library: [libdadaz3-o.so]" in dynamic
    assert "$ORIGIN" in dynamic
    assert os.path.exists(os.path.join(os.path.dirname(c_sdk.__file__), "libdadaz3-o.so"))


def test_decorated_one_argument_wrapper_rejects_keywords_after_the_closure_accepts():
    with pytest.raises(TypeError, match="^%s$" % re.escape(interpreter_message("py_vyi_get_cash() takes no keyword arguments"))):
        c_sdk.py_vyi_get_cash(req=b"")


def test_twice_defined_wrapper_calls_its_core_function(core):
    c_sdk.py_vyi_stk_active_stock_top10_shszhk_info(b"q")
    assert core.journal() == [("vyi_stk_active_stock_top10_shszhk_info", (b"q", 1))]
