// The named-parameter binder shared by every function that takes its parameters by position or by
// keyword: it fills one slot per parameter and raises the exact binding messages.
#pragma once

#include "frame/ref.h"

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

// The same for a tuple and an optional keyword dictionary (the tp_init path). The dictionary may be
// the caller's own, and Python code that runs during the binding (a keyword name's __eq__) or after
// it can take entries out of it: every value found there is held in `held[0..count)` from the moment
// it is found, for as long as the caller keeps `held`. (Vectorcall arguments are the caller's for
// the whole call.)
bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out, Ref* held);

}  // namespace csdk
