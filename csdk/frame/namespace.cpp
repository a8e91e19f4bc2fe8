#include "frame/namespace.h"

namespace csdk {
namespace {

PyObject* the_module = nullptr;
PyObject* the_globals = nullptr;
PyObject* the_builtins = nullptr;

#if PY_VERSION_HEX >= 0x030C0000
// 3.12 deprecated the per-dictionary version tag; a dictionary watcher counts changes instead.
std::uint64_t changes = 1;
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
#endif

}  // namespace

PyObject* module_object() { return the_module; }
PyObject* module_globals() { return the_globals; }

void set_module_object(PyObject* module) {
    Py_XINCREF(module);
    Py_XSETREF(the_module, module);
    the_globals = module ? PyModule_GetDict(module) : nullptr;
    if (!the_builtins) {
        PyObject* builtins = PyImport_AddModule("builtins");
        if (builtins) the_builtins = PyModule_GetDict(builtins);
    }
    if (the_globals && the_builtins) {
        watch(the_globals);
        watch(the_builtins);
    }
}

std::uint64_t namespace_version() {
#if PY_VERSION_HEX >= 0x030C0000
    return changes;
#else
    // Each dictionary's version tag comes from one interpreter-wide counter, so the sum changes
    // whenever either dictionary changes.
    if (!the_globals) return 0;
    return reinterpret_cast<PyDictObject*>(the_globals)->ma_version_tag +
           reinterpret_cast<PyDictObject*>(the_builtins)->ma_version_tag;
#endif
}

PyObject* interned(const char* text) { return PyUnicode_InternFromString(text); }

PyObject* GlobalName::key() {
    if (!key_) key_ = interned(name_);
    return key_;
}

PyObject* GlobalName::get() {
    std::uint64_t version = namespace_version();
    if (value_ && version == version_ && version != 0) return value_;
    return refresh();
}

PyObject* GlobalName::refresh() {
    PyObject* name = key();
    if (!name) return nullptr;
    value_ = nullptr;
    PyObject* value = the_globals ? PyDict_GetItemWithError(the_globals, name) : nullptr;
    if (!value && !PyErr_Occurred() && the_builtins) value = PyDict_GetItemWithError(the_builtins, name);
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        return nullptr;
    }
    // Borrowed: any change to either namespace changes the version and drops the cache, so the
    // module holds a value only through the namespace (a replaced callable is released at once).
    value_ = value;
    version_ = namespace_version();
    return value_;
}

}  // namespace csdk
