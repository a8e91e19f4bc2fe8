// The named-parameter binder shared by every function that takes its parameters by position or by
// keyword: it fills one slot per parameter and raises the exact binding messages.
#pragma once

#include "frame/python.h"

namespace csdk {

struct Signature {
    const char* function;               // the name the messages carry
    const char* const* names;           // parameter names, in Python order
    Py_ssize_t count;                   // number of parameters
    Py_ssize_t required;                // the first `required` have no default
    mutable PyObject** keys = nullptr;  // interned names, made at first use
};

// Binds vectorcall arguments to `out[0..count)`. A parameter with a default that was not given is
// left null. Returns false with TypeError set on a binding error.
bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// The same for a tuple and an optional keyword dictionary (tp_init and tp_call paths).
bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

}  // namespace csdk
