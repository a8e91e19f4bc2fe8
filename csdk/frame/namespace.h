// The module namespace: the one module object of the process and name lookups in its globals,
// falling back to the builtins, the way module-level code of the module reads its names.
#pragma once

#include "frame/python.h"

#include <cstdint>

namespace csdk {

// The module object of the process once the execute step has recorded it; null before and after a
// failed load. Its dictionary and the builtins dictionary are kept beside it.
PyObject* module_object();
PyObject* module_globals();
void set_module_object(PyObject* module);  // null clears

namespace detail {
extern PyObject* globals;   // the module's dictionary
extern PyObject* builtins;  // the builtins dictionary
#if PY_VERSION_HEX >= 0x030C0000
extern std::uint64_t changes;  // counted by a dictionary watcher on both
#else
// The version tags of the module's and the builtins' dictionaries, where the versions below are read;
// both a constant 0 while there is no module, so that a read needs no test.
extern const std::uint64_t* module_tag;
extern const std::uint64_t* builtins_tag;
#endif
}  // namespace detail

// The version of the module and builtins namespaces, which changes whenever either changes; 0
// before the module is made. Inline: the hot paths read it at every call.
inline std::uint64_t namespace_version() {
#if PY_VERSION_HEX >= 0x030C0000
    return detail::changes;
#else
    // Each dictionary's version tag comes from one interpreter-wide counter, so the sum changes
    // whenever either dictionary changes.
    return *detail::module_tag + *detail::builtins_tag;
#endif
}

// The version a cache of values read at `version` is kept for: without a module (version 0) no change
// of the builtins would be seen, so nothing read then is kept, and a cache holding nothing current
// holds a version no namespace reaches. A kept cache is then current on one compare.
constexpr std::uint64_t never_current = UINT64_MAX;
inline std::uint64_t kept_version(std::uint64_t version) { return version ? version : never_current; }

// The version of the module namespace alone, which is all a name found there depends on: on 3.12 and
// later the namespaces' version above; before, the module dictionary's own version tag, one read
// fewer than the sum (0 without a module).
inline std::uint64_t module_version() {
#if PY_VERSION_HEX >= 0x030C0000
    return detail::changes;
#else
    return *detail::module_tag;
#endif
}

// A module-level name read at every use. The value is cached only while neither the module
// namespace nor the builtins namespace has changed, so rebinding the attribute takes effect on the
// next read. A missing name raises NameError "name '<name>' is not defined".
class GlobalName {
public:
    constexpr explicit GlobalName(const char* name) : name_(name) {}
    // A borrowed reference, valid until the namespaces change; null with NameError set.
    PyObject* get() {
        if (namespace_version() == version_) return value_;  // never current while there is no value
        return refresh();
    }
    // Whether the value as last read is `value` and still current; reads neither namespace.
    bool cached(PyObject* value) const { return value_ == value && namespace_version() == version_; }
    // A new reference, safe to hold across calls that may run Python code.
    PyObject* get_new() {
        PyObject* value = get();
        Py_XINCREF(value);
        return value;
    }
    // The truth of the value. Its __bool__ may rebind the name and so drop the value: it is held
    // while its truth is taken.
    bool truth(bool& out) {
        PyObject* value = get();
        if (!value) return false;
        if (value == Py_True || value == Py_False || value == Py_None) {  // a test that runs no Python code
            out = value == Py_True;
            return true;
        }
        return held_truth(value, out);
    }
    PyObject* key();
    const char* name() const { return name_; }
    // Whether the value as last read came from the module namespace rather than the builtins.
    bool found_in_module() const { return in_module_; }

private:
    PyObject* refresh();
    static bool held_truth(PyObject* value, bool& out);

    const char* name_;
    PyObject* key_ = nullptr;                // interned name, created at first use
    PyObject* value_ = nullptr;              // the cached value, borrowed from the namespace
    std::uint64_t version_ = never_current;  // namespace version the cache belongs to; never_current without a value
    bool in_module_ = false;
};

// Interns a C string once; the object lives for the process.
PyObject* interned(const char* text);

}  // namespace csdk
