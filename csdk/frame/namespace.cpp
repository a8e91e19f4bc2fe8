#include "frame/namespace.h"

#include "frame/convert.h"

namespace csdk {
namespace detail {

PyObject* globals = nullptr;
PyObject* builtins = nullptr;
#if PY_VERSION_HEX >= 0x030C0000
std::uint64_t changes = 0;
#else
constexpr std::uint64_t no_module = 0;
const std::uint64_t* module_tag = &no_module;
const std::uint64_t* builtins_tag = &no_module;
#endif

}  // namespace detail
namespace {

using detail::builtins;
using detail::globals;
PyObject* the_module = nullptr;

#if PY_VERSION_HEX >= 0x030C0000
using detail::changes;
// 3.12 deprecated the per-dictionary version tag; a dictionary watcher counts changes instead.
int watcher_id = -1;

int count_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++changes;
    return 0;
}

void watch(PyObject* dictionary) {
    if (watcher_id < 0) watcher_id = PyDict_AddWatcher(count_change);
    if (watcher_id >= 0 && PyDict_Watch(watcher_id, dictionary) < 0) PyErr_Clear();
    ++changes;
}
#else
void watch(PyObject*) {}

const std::uint64_t* version_tag(PyObject* dictionary) {
    return &reinterpret_cast<PyDictObject*>(dictionary)->ma_version_tag;
}
#endif

}  // namespace

PyObject* module_object() { return the_module; }
PyObject* module_globals() { return globals; }

void set_module_object(PyObject* module) {
    Py_XINCREF(module);
    Py_XSETREF(the_module, module);
    globals = module ? PyModule_GetDict(module) : nullptr;
    if (!builtins) {
        PyObject* builtins_module = PyImport_AddModule("builtins");
        if (builtins_module) builtins = PyModule_GetDict(builtins_module);
    }
    if (globals && builtins) {
        watch(globals);
        watch(builtins);
    }
#if PY_VERSION_HEX >= 0x030C0000
    ++changes;  // a cleared or replaced module makes every cached value stale
#else
    bool both = globals && builtins;
    detail::module_tag = both ? version_tag(globals) : &detail::no_module;
    detail::builtins_tag = both ? version_tag(builtins) : &detail::no_module;
#endif
}

PyObject* interned(const char* text) { return PyUnicode_InternFromString(text); }

PyObject* GlobalName::key() {
    if (!key_) key_ = interned(name_);
    return key_;
}

bool GlobalName::held_truth(PyObject* value, bool& out) {
    Ref held = Ref::borrow(value);
    return to_bool(held.get(), out);
}

PyObject* GlobalName::refresh() {
    PyObject* name = key();
    if (!name) return nullptr;
    value_ = nullptr;
    version_ = never_current;
    PyObject* value = globals ? PyDict_GetItemWithError(globals, name) : nullptr;
    in_module_ = value != nullptr;
    if (!value && !PyErr_Occurred() && builtins) value = PyDict_GetItemWithError(builtins, name);
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        return nullptr;
    }
    // Borrowed: any change to either namespace changes the version and drops the cache, so the
    // module holds a value only through the namespace (a replaced callable is released at once).
    version_ = kept_version(namespace_version());
    value_ = version_ == never_current ? nullptr : value;
    return value;
}

}  // namespace csdk
