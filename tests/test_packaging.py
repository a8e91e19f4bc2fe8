"""What the package installs besides the module: the type stub (beside the module and as c_sdk-stubs),
checked against the module's surface and against what the module accepts and returns, and the wheel
that scripts/wheel leaves in wheelhouse/ (skipped when none was built for this interpreter)."""

import ast
import glob
import io
import os
import platform
import re
import sys
import sysconfig
import zipfile

import pytest

import c_sdk
from surface import (ALL_WRAPPERS, DECORATED, HELPERS, NATIVE_CALLABLES, OTHER_WRAPPERS, RECORD_CLASSES,
                     REQUEST_ONLY, REQUEST_RESPONSE)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SITE = os.path.dirname(c_sdk.__file__)
SOURCE_STUB = os.path.join(ROOT, "stubs", "c_sdk.pyi")
INSTALLED_STUB = os.path.join(SITE, "c_sdk.pyi")
STUB_PACKAGE = os.path.join(SITE, "c_sdk-stubs", "__init__.pyi")

PAIR = "Tuple[int, Optional[bytes]]"


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def elements(subscript):
    """The elements inside the brackets of a subscript (3.8 wraps them in ast.Index)."""
    inner = subscript.slice
    if isinstance(inner, getattr(ast, "Index", ())):
        inner = inner.value
    return inner.elts if isinstance(inner, ast.Tuple) else [inner]


def source(node):
    """Source text of an annotation (ast.unparse appeared only in 3.9)."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Constant):
        return repr(node.value)
    if isinstance(node, ast.List):
        return "[%s]" % ", ".join(source(element) for element in node.elts)
    if isinstance(node, ast.Subscript):
        return "%s[%s]" % (source(node.value), ", ".join(source(element) for element in elements(node)))
    raise AssertionError("an annotation form the stub does not use: %s" % ast.dump(node))


def load_stub():
    """The installed stub: its top-level names, its functions, and its private type aliases."""
    names, functions, aliases = set(), {}, {}
    for node in ast.parse(read(INSTALLED_STUB)).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
            if isinstance(node, ast.FunctionDef):
                functions[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign) and node.targets[0].id.startswith("_"):
            aliases[node.targets[0].id] = node.value
        elif isinstance(node, ast.Import):
            names.update(alias.asname or alias.name for alias in node.names)
    return names, functions, aliases


STUB_NAMES, STUB_FUNCTIONS, ALIASES = load_stub()


def spelled_out(annotation):
    """The set of types an annotation admits, with the stub's aliases and unions resolved."""
    if isinstance(annotation, ast.Name) and annotation.id in ALIASES:
        return spelled_out(ALIASES[annotation.id])
    if isinstance(annotation, ast.Subscript) and source(annotation.value) == "Union":
        return set().union(*(spelled_out(element) for element in elements(annotation)))
    return {source(annotation)}


def parameters(function):
    """(positional-only names, other names, number of defaults) of a stub function."""
    arguments = function.args
    assert not arguments.kwonlyargs and not arguments.vararg and not arguments.kwarg, function.name
    return [a.arg for a in arguments.posonlyargs], [a.arg for a in arguments.args], len(arguments.defaults)


def annotations(function):
    """(name, admitted types) of each parameter, in order."""
    arguments = function.args
    return [(a.arg, spelled_out(a.annotation)) for a in arguments.posonlyargs + arguments.args]


def takes_text(name):
    return any("bytes" in types for _, types in annotations(STUB_FUNCTIONS[name]))


class TestInstalledStub:
    def test_installed_beside_the_module_and_as_the_stub_package(self):
        # Editors look beside the module; mypy only in c_sdk-stubs. Both are the repository's stub.
        assert read(INSTALLED_STUB) == read(SOURCE_STUB)
        assert read(STUB_PACKAGE) == read(SOURCE_STUB)

    def test_names_exactly_what_the_module_exports(self):
        exported = {name for name in dir(c_sdk) if not name.startswith("__")}
        # `f` exists only after an event callable was registered.
        assert {name for name in STUB_NAMES if not name.startswith("_")} == exported | {"f"}
        expected = set(ALL_WRAPPERS) | set(HELPERS) | set(NATIVE_CALLABLES) | set(RECORD_CLASSES)
        assert expected <= STUB_NAMES

    @pytest.mark.parametrize("name", sorted(ALL_WRAPPERS))
    def test_wrapper_form_and_result(self, name):
        positional_only, named, defaults = parameters(STUB_FUNCTIONS[name])
        form = OTHER_WRAPPERS[name][1] if name in OTHER_WRAPPERS else None
        if form is None:
            assert len(positional_only) == 1 and not named
        else:
            assert not positional_only and tuple(named) == form and defaults == 0
        returns = source(STUB_FUNCTIONS[name].returns)
        if name in REQUEST_RESPONSE:
            assert returns == PAIR
        elif name in REQUEST_ONLY:
            assert returns == "int"

    @pytest.mark.parametrize("name", sorted(ALL_WRAPPERS) + list(NATIVE_CALLABLES))
    def test_texts_take_str_exactly_where_the_wrapper_is_decorated(self, name):
        text = {"str", "bytes", "bytearray"} if name in DECORATED else {"bytes", "bytearray"}
        for parameter, types in annotations(STUB_FUNCTIONS[name]):
            assert types == text if "bytes" in types else "str" not in types, parameter


# One value of each annotated kind, chosen at the edge of what the stub promises: a str where the stub
# allows one, a float for an integer (truncated), an int for a real, None for a truth value.
SAMPLES = {
    frozenset({"bytes", "bytearray"}): bytearray(b"text"),
    frozenset({"str", "bytes", "bytearray"}): "text",
    frozenset({"SupportsInt"}): 2.9,
    frozenset({"SupportsFloat", "SupportsIndex"}): 1,
    frozenset({"object"}): None,
    frozenset({"Callable[[str, bytes], object]"}): lambda kind, payload: None,
}

RESULTS = {
    PAIR: lambda result: isinstance(result, tuple) and len(result) == 2 and type(result[0]) is int
    and (result[1] is None or type(result[1]) is bytes),
    "int": lambda result: type(result) is int,
    "float": lambda result: type(result) is float,
    "bytes": lambda result: type(result) is bytes,
    "Optional[bytes]": lambda result: result is None or type(result) is bytes,
    "None": lambda result: result is None,
}


@pytest.fixture
def keep_event_callable():
    """py_vyi_set_data_callback binds the module attribute `f`; it is put back as it was."""
    saved = c_sdk.__dict__.get("f", keep_event_callable)
    yield
    if saved is keep_event_callable:
        c_sdk.__dict__.pop("f", None)
    else:
        c_sdk.f = saved


@pytest.mark.parametrize("name", sorted(ALL_WRAPPERS) + list(NATIVE_CALLABLES))
def test_a_call_the_stub_allows_reaches_the_core_and_returns_the_stubs_type(core, keep_event_callable, name):
    function = STUB_FUNCTIONS[name]
    positional_only = parameters(function)[0]
    values = {parameter: SAMPLES[frozenset(types)] for parameter, types in annotations(function)}
    result = getattr(c_sdk, name)(*[values.pop(parameter) for parameter in positional_only], **values)
    assert RESULTS[source(function.returns)](result), result
    assert len(core.journal()) == 1


@pytest.mark.parametrize("name", [name for name in sorted(set(ALL_WRAPPERS) - DECORATED) + list(NATIVE_CALLABLES)
                                  if takes_text(name)])
def test_a_str_the_stub_refuses_is_refused_before_the_core(core, name):
    function = STUB_FUNCTIONS[name]
    values = {parameter: SAMPLES[frozenset(types)] for parameter, types in annotations(function)}
    first_text = next(parameter for parameter, types in annotations(function) if "bytes" in types)
    values[first_text] = "text"
    with pytest.raises(TypeError):
        getattr(c_sdk, name)(*[values.pop(parameter) for parameter in parameters(function)[0]], **values)
    assert core.journal() == []


def test_quote_properties_are_read_only_and_the_others_writable():
    tree = ast.parse(read(INSTALLED_STUB))
    setters = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and member.decorator_list:
                    decorator = member.decorator_list[0]
                    if isinstance(decorator, ast.Attribute) and decorator.attr == "setter":
                        setters.setdefault(node.name, set()).add(member.name)
    for name in ("TickLikeDict2", "BarLikeDict2", "QuoteItemLikeDict2"):
        runtime = {key for key, value in vars(getattr(c_sdk, name)).items() if isinstance(value, property)}
        with_setter = {key for key in runtime if getattr(c_sdk, name).__dict__[key].fset is not None}
        assert setters.get(name, set()) == with_setter, name
        assert with_setter == (set() if name == "QuoteItemLikeDict2" else runtime), name


# ---- the wheel scripts/wheel built, when there is one for this interpreter ---------------------

MACHINE = platform.machine()


def platform_tags(path):
    """The platform tags of a wheel's file name: auditwheel 6.1 writes manylinux_2_17_x86_64 first,
    later versions the legacy alias (manylinux2014_aarch64.manylinux_2_17_aarch64)."""
    return os.path.basename(path)[:-len(".whl")].split("-")[-1].split(".")


def built_wheel():
    """The wheel in wheelhouse/ for this interpreter and this machine (wheels of another architecture,
    from ARCH=aarch64 scripts/wheel, may lie beside it)."""
    tag = "cp%d%d" % sys.version_info[:2]
    wheels = [path for path in glob.glob(os.path.join(ROOT, "wheelhouse", "c_sdk-*-%s-%s-*.whl" % (tag, tag)))
              if any(platform_tag.endswith("_" + MACHINE) for platform_tag in platform_tags(path))]
    if not wheels:
        pytest.skip("no %s wheel for %s in wheelhouse/ (scripts/wheel builds one)" % (MACHINE, tag))
    return wheels[0]


def test_wheel_holds_module_core_library_stub_and_control_module_side_by_side():
    with zipfile.ZipFile(built_wheel()) as wheel:
        files = {name for name in wheel.namelist() if not name.endswith("/")}
        top_level = {name for name in files if ".dist-info/" not in name and not name.startswith("csdk_standin/")}
        assert top_level == {"c_sdk" + sysconfig.get_config_var("EXT_SUFFIX"), "libdadaz3-o.so",
                             "libdadaz3-o-recorder.so", "c_sdk.pyi", "c_sdk-stubs/__init__.pyi"}
        assert "csdk_standin/__init__.py" in files
        assert wheel.read("c_sdk.pyi").decode() == read(SOURCE_STUB)
        assert wheel.read("c_sdk-stubs/__init__.pyi").decode() == read(SOURCE_STUB)


def test_wheel_is_tagged_manylinux_and_keeps_the_core_library_lookup_beside_the_module():
    path = built_wheel()
    assert "manylinux_2_17_" + MACHINE in platform_tags(path)
    elffile = pytest.importorskip("elftools.elf.elffile")
    with zipfile.ZipFile(path) as wheel:
        module = wheel.read("c_sdk" + sysconfig.get_config_var("EXT_SUFFIX"))
        core_library = wheel.read("libdadaz3-o.so")
    dynamic = elffile.ELFFile(io.BytesIO(module)).get_section_by_name(".dynamic")
    assert "libdadaz3-o.so" in [tag.needed for tag in dynamic.iter_tags("DT_NEEDED")]
    assert [tag.runpath for tag in dynamic.iter_tags("DT_RUNPATH")] == ["$ORIGIN"]
    dynamic = elffile.ELFFile(io.BytesIO(core_library)).get_section_by_name(".dynamic")
    assert [tag.soname for tag in dynamic.iter_tags("DT_SONAME")] == ["libdadaz3-o.so"]


# ---- what the two libraries export and need, in the build installed here and in the wheel ----------

MODULE_FILE = "c_sdk" + sysconfig.get_config_var("EXT_SUFFIX")
CORE_FUNCTIONS = set(re.findall(r"^VYI_API\b[^(]*?\b(\w+)\(", read(os.path.join(ROOT, "include", "vycsdk.h")), re.M))
# Newest glibc symbol version a manylinux2014 library may need.
GLIBC_FLOOR = (2, 17)


def elf(data):
    return pytest.importorskip("elftools.elf.elffile").ELFFile(io.BytesIO(data))


def exported(data):
    symbols = elf(data).get_section_by_name(".dynsym").iter_symbols()
    return {symbol.name for symbol in symbols if symbol.name and symbol["st_shndx"] != "SHN_UNDEF"}


def needed_versions(data):
    section = elf(data).get_section_by_name(".gnu.version_r")
    return {aux.name for _, auxiliaries in section.iter_versions() for aux in auxiliaries}


def installed(name):
    return open(os.path.join(SITE, name), "rb").read()


def in_wheel(name):
    with zipfile.ZipFile(built_wheel()) as wheel:
        return wheel.read(name)


BUILDS = [pytest.param(installed, id="installed"), pytest.param(in_wheel, id="wheel")]


def test_the_header_names_the_core_functions():
    # The export checks below compare against this set: it must be the header's functions, not empty.
    assert {"vyi_init", "vyi_poll", "vyi_get_cash_pb", "stk_get_ration"} <= CORE_FUNCTIONS


@pytest.mark.parametrize("read_library", BUILDS)
def test_module_exports_only_its_init_function(read_library):
    assert exported(read_library(MODULE_FILE)) == {"PyInit_c_sdk"}


@pytest.mark.parametrize("read_library", BUILDS)
def test_core_library_exports_only_the_core_functions_and_its_control_functions(read_library):
    names = exported(read_library("libdadaz3-o.so"))
    assert CORE_FUNCTIONS <= names
    assert {name for name in names - CORE_FUNCTIONS if not name.startswith("standin_")} == set()
    assert "standin_push_event" in names


@pytest.mark.parametrize("read_library", BUILDS)
def test_recording_library_exports_only_the_core_functions_and_its_control_functions(read_library):
    names = exported(read_library("libdadaz3-o-recorder.so"))
    assert names == CORE_FUNCTIONS | {"recorder_core_path", "recorder_flush"}


@pytest.mark.parametrize("name", [MODULE_FILE, "libdadaz3-o.so", "libdadaz3-o-recorder.so"])
def test_wheel_libraries_need_glibc_2_17_at_most_and_no_cxx_runtime_of_the_system(name):
    data = in_wheel(name)
    versions = needed_versions(data)
    assert {version for version in versions if not version.startswith("GLIBC_")} == set()
    glibc = [tuple(map(int, version[len("GLIBC_"):].split("."))) for version in versions]
    assert glibc and max(glibc) <= GLIBC_FLOOR, sorted(versions)
    needed = {tag.needed for tag in elf(data).get_section_by_name(".dynamic").iter_tags("DT_NEEDED")}
    assert not {library for library in needed if library.startswith(("libstdc++", "libgcc_s", "libc++"))}, needed
