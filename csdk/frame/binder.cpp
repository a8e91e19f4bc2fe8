#include "frame/binder.h"

#include "frame/namespace.h"
#include "frame/ref.h"

#include <new>

namespace csdk {
namespace {

void wrong_count(const Signature& s, Py_ssize_t given) {
    bool exact = s.required == s.count;
    Py_ssize_t expected = given < s.required ? s.required : s.count;
    const char* how = exact ? "exactly" : (given < s.required ? "at least" : "at most");
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", s.function, how,
                 expected, expected == 1 ? "" : "s", given);
}

PyObject** keys_of(const Signature& s) {
    if (s.keys) return s.keys;
    auto keys = new (std::nothrow) PyObject*[s.count];
    if (!keys) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < s.count; ++i) {
        keys[i] = interned(s.names[i]);
        if (!keys[i]) {
            delete[] keys;
            return nullptr;
        }
    }
    s.keys = keys;
    return keys;
}

// Index of the parameter named `key`, or -1; -2 with an error set.
Py_ssize_t find(PyObject* const* keys, Py_ssize_t count, PyObject* key) {
    for (Py_ssize_t i = 0; i < count; ++i)
        if (keys[i] == key) return i;
    for (Py_ssize_t i = 0; i < count; ++i) {
        int equal = PyObject_RichCompareBool(keys[i], key, Py_EQ);
        if (equal < 0) return -2;
        if (equal) return i;
    }
    return -1;
}

// Keyword values arrive either as vectorcall names with values after the positionals, or as a dict.
struct Keywords {
    PyObject* names = nullptr;  // tuple of names (vectorcall) or null
    PyObject* const* values = nullptr;
    PyObject* dict = nullptr;
    Ref* held = nullptr;  // with a dict: where the values found in it are held

    Py_ssize_t size() const {
        if (names) return PyTuple_GET_SIZE(names);
        return dict ? PyDict_GET_SIZE(dict) : 0;
    }
};

bool check_leftovers(const Signature& s, PyObject* const* keys, Py_ssize_t nargs, PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.function);
        return false;
    }
    Py_ssize_t index = find(keys, s.count, key);
    if (index == -2) return false;
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.function, key);
        return false;
    }
    if (index < nargs) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", s.function, key);
        return false;
    }
    return true;
}

// Index of the vectorcall keyword `key` (an interned parameter name), or -1; -2 with an error set.
// Callers mostly pass keywords in the parameters' order, so the one at `guess` is tried first; then
// every name by identity, and only then by Python's equality.
Py_ssize_t find_keyword(PyObject* names, PyObject* key, Py_ssize_t guess) {
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    if (guess < n && PyTuple_GET_ITEM(names, guess) == key) return guess;
    for (Py_ssize_t k = 0; k < n; ++k)
        if (PyTuple_GET_ITEM(names, k) == key) return k;
    for (Py_ssize_t k = 0; k < n; ++k) {
        int equal = PyObject_RichCompareBool(PyTuple_GET_ITEM(names, k), key, Py_EQ);
        if (equal < 0) return -2;
        if (equal) return k;
    }
    return -1;
}

bool bind_keywords(const Signature& s, Py_ssize_t nargs, const Keywords& keywords, PyObject** out) {
    PyObject** keys = keys_of(s);
    if (!keys) return false;
    Py_ssize_t unused = keywords.size();
    Py_ssize_t next_keyword = 0;  // the keyword after the last one matched
    // Parameters after the positionals are looked up in order; the first missing required one
    // reports how many arguments came before it.
    for (Py_ssize_t i = nargs; i < s.count; ++i) {
        PyObject* value = nullptr;
        if (unused > 0) {
            if (keywords.names) {
                Py_ssize_t k = find_keyword(keywords.names, keys[i], next_keyword);
                if (k == -2) return false;
                if (k >= 0) {
                    value = keywords.values[k];
                    next_keyword = k + 1;
                }
            } else {
                value = PyDict_GetItemWithError(keywords.dict, keys[i]);
                if (!value && PyErr_Occurred()) return false;
                keywords.held[i] = Ref::borrow(value);
            }
        }
        if (value) {
            --unused;
        } else if (i < s.required) {
            wrong_count(s, i);
            return false;
        }
        out[i] = value;
    }
    if (unused <= 0) return true;
    if (keywords.names) {
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(keywords.names); ++k)
            if (!check_leftovers(s, keys, nargs, PyTuple_GET_ITEM(keywords.names, k))) return false;
    } else {
        // The names are compared by Python's equality, which may change the dictionary: a list of them
        // holds each while it is compared.
        Ref names(PyDict_Keys(keywords.dict));
        if (!names) return false;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names.get()); ++k)
            if (!check_leftovers(s, keys, nargs, PyList_GET_ITEM(names.get(), k))) return false;
    }
    return true;
}

// The usual call by keyword: every parameter after the positionals named once, in order, by the very
// interned name (the interpreter interns the names a call spells out). Binds them in one pass; false
// leaves any other form to the general path.
bool binds_in_order(PyObject* const* keys, Py_ssize_t count, PyObject* const* values, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** out) {
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    if (n != count - nargs) return false;
    for (Py_ssize_t k = 0; k < n; ++k)
        if (PyTuple_GET_ITEM(kwnames, k) != keys[nargs + k]) return false;
    for (Py_ssize_t k = 0; k < n; ++k) out[nargs + k] = values[k];
    return true;
}

}  // namespace

bool bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (nargs > s.count) {
        wrong_count(s, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (!kwnames && nargs == s.count) return true;
    if (kwnames) {
        PyObject** keys = keys_of(s);
        if (!keys) return false;
        if (binds_in_order(keys, s.count, args + nargs, nargs, kwnames, out)) return true;
    }
    Keywords keywords;
    keywords.names = kwnames;
    keywords.values = args + nargs;
    return bind_keywords(s, nargs, keywords, out);
}

bool bind_tuple(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out, Ref* held) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > s.count) {
        wrong_count(s, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    Keywords keywords;
    keywords.dict = kwargs;
    keywords.held = held;
    return bind_keywords(s, nargs, keywords, out);
}

}  // namespace csdk
