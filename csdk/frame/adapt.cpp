// Text argument adaptation: adapt_to_python3 wraps a function so that every str argument reaches it
// as ASCII bytes; and the two platform predicates.
#include "frame/module.h"

namespace csdk {
namespace {

GlobalName is_py2{"IS_PY2"};
GlobalName platform_module{"platform"};

// The object adapt_to_python3 returns: a function-like object that binds like a Python function
// and keeps only the wrapped callable, with no attribute leading back to it. Like a Python function
// it takes arbitrary attributes and weak references.
struct Adapted {
    PyObject_HEAD
    PyObject* function;
    vectorcallfunc vectorcall;
    // A one-argument built-in's C function and its self, read once when the wrapper is made (a
    // built-in's method table and self never change); null for any other function.
    PyCFunction c_function;
    PyObject* c_self;
    PyObject* attributes;  // __dict__, made at first use
    PyObject* weak_references;
};

// str -> bytes through the object's own encode("ascii"); exact str takes the direct route.
PyObject* encode_ascii(PyObject* text) {
    if (PyUnicode_CheckExact(text)) return PyUnicode_AsASCIIString(text);
    return PyObject_CallMethod(text, "encode", "s", "ascii");
}

bool keywords_are_strings(PyObject* kwnames) {
    if (!kwnames) return true;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
        if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, i))) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", "wrapper");
            return false;
        }
    }
    return true;
}

// The common case, one argument for a one-argument built-in of the module, goes straight to its C
// function; everything else through the interpreter's call.
PyObject* forward(PyObject* function, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (!kwnames && csdk_vectorcall_nargs(nargsf) == 1 && Py_TYPE(function) == &PyCFunction_Type &&
        PyCFunction_GET_FLAGS(function) == METH_O)
        return PyCFunction_GET_FUNCTION(function)(PyCFunction_GET_SELF(function), args[0]);
    return call_vector(function, args, nargsf, kwnames);
}

// Calls the wrapped function with every str among the arguments (positional, then keyword values)
// replaced by its encoding; the first text that does not encode raises before the call. Out of line:
// its argument buffer would otherwise make every call's frame larger.
[[gnu::noinline]] PyObject* call_encoded(PyObject* function, PyObject* const* args, Py_ssize_t total, Py_ssize_t nargs,
                                         PyObject* kwnames, Py_ssize_t first_text) {
    constexpr Py_ssize_t on_stack = 16;
    PyObject* small[on_stack];
    PyObject** converted = total <= on_stack ? small : static_cast<PyObject**>(PyMem_Malloc(total * sizeof(PyObject*)));
    if (!converted) return PyErr_NoMemory();
    Py_ssize_t done = 0;
    PyObject* result = nullptr;
    for (; done < total; ++done) {
        PyObject* argument = args[done];
        if (done >= first_text && PyUnicode_Check(argument)) {
            converted[done] = encode_ascii(argument);
            if (!converted[done]) break;
        } else {
            converted[done] = Ref::borrow(argument).release();
        }
    }
    if (done == total) result = forward(function, converted, nargs, kwnames);
    for (Py_ssize_t i = 0; i < done; ++i) Py_DECREF(converted[i]);
    if (converted != small) PyMem_Free(converted);
    return result;
}

// Neither a call of another wrapper nor the direct call of a built-in's C function passes a checked
// call of the interpreter, so the wrapper checks the depth itself around `body`.
template <typename Body>
[[gnu::always_inline]] inline PyObject* checked_call(Body body) {
    PyObject* result = nullptr;
    if (RecursionGuard guard; guard) result = body();
    if (!result) add_traceback("c_sdk.adapt_to_python3.wrapper");
    return result;
}

// IS_PY2's truth, then the arguments as they are or with their texts encoded. Out of line like the
// encoding: the usual call (no keywords, IS_PY2 False) stays in the small frame of adapted_call.
[[gnu::noinline]] PyObject* call_adapted(PyObject* function, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return checked_call([&]() -> PyObject* {
        Py_ssize_t nargs = csdk_vectorcall_nargs(nargsf);
        Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
        bool python2 = false;
        if (!keywords_are_strings(kwnames)) return nullptr;
        if (!is_py2.truth(python2)) return nullptr;
        if (python2) return call_vector(function, args, nargsf, kwnames);
        Py_ssize_t first_text = 0;
        while (first_text < total && !PyUnicode_Check(args[first_text])) ++first_text;
        return first_text == total ? forward(function, args, nargsf, kwnames)
                                   : call_encoded(function, args, total, nargs, kwnames, first_text);
    });
}

// The usual call: one positional argument, a one-argument built-in as the function, whose C function
// is then called directly, and IS_PY2 False as last read for the namespace version.
inline bool usual_call(const Adapted* adapted, size_t nargsf, PyObject* kwnames) {
    return !kwnames && csdk_vectorcall_nargs(nargsf) == 1 && adapted->c_function && is_py2.cached(Py_False);
}

// The usual call with a str subclass: the C function receives what the text's own encode gives.
[[gnu::noinline]] PyObject* call_with_encoding(PyCFunction c_function, PyObject* c_self, PyObject* text) {
    Ref encoded(encode_ascii(text));
    return encoded ? c_function(c_self, encoded.get()) : nullptr;
}

// The usual call: the C function receives the argument, or an exact str's ASCII encoding, made in
// line (a call of its own cost a str argument a tenth of the time the wrapper adds to the call).
inline PyObject* usual_call_of(PyCFunction c_function, PyObject* c_self, PyObject* argument) {
    if (!PyUnicode_Check(argument)) return c_function(c_self, argument);
    if (!PyUnicode_CheckExact(argument)) return call_with_encoding(c_function, c_self, argument);
    Ref encoded(PyUnicode_AsASCIIString(argument));
    return encoded ? c_function(c_self, encoded.get()) : nullptr;
}

// The usual call's test reads only what is kept, so it comes before the depth check, and what the
// call needs is read before it too: the built-in is held by the wrapper and the wrapper by its caller.
PyObject* adapted_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto adapted = reinterpret_cast<Adapted*>(self);
    if (!usual_call(adapted, nargsf, kwnames)) return call_adapted(adapted->function, args, nargsf, kwnames);
    PyCFunction c_function = adapted->c_function;
    PyObject* c_self = adapted->c_self;
    PyObject* argument = args[0];
    return checked_call([&] { return usual_call_of(c_function, c_self, argument); });
}

PyObject* adapted_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) return Ref::borrow(self).release();
    return PyMethod_New(self, instance);
}

int adapted_traverse(PyObject* self, visitproc visit, void* arg) {
    auto adapted = reinterpret_cast<Adapted*>(self);
    Py_VISIT(adapted->function);
    Py_VISIT(adapted->attributes);
    return 0;
}

int adapted_clear(PyObject* self) {
    auto adapted = reinterpret_cast<Adapted*>(self);
    adapted->c_function = nullptr;
    adapted->c_self = nullptr;
    Py_CLEAR(adapted->function);
    Py_CLEAR(adapted->attributes);
    return 0;
}

void adapted_free(PyObject* self) {
    if (reinterpret_cast<Adapted*>(self)->weak_references) PyObject_ClearWeakRefs(self);
    adapted_clear(self);
    PyObject_GC_Del(self);
}

void adapted_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    free_through_trashcan<adapted_dealloc>(self, adapted_free);
}

PyObject* adapted_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function adapt_to_python3.<locals>.wrapper at %p>", self);
}

PyObject* constant_text(PyObject*, void* text) { return PyUnicode_FromString(static_cast<const char*>(text)); }
PyObject* no_docstring(PyObject*, void*) { Py_RETURN_NONE; }

PyGetSetDef adapted_attributes[] = {
    {"__name__", constant_text, nullptr, nullptr, const_cast<char*>("wrapper")},
    {"__qualname__", constant_text, nullptr, nullptr, const_cast<char*>("adapt_to_python3.<locals>.wrapper")},
    {"__module__", constant_text, nullptr, nullptr, const_cast<char*>("c_sdk")},
    {"__doc__", no_docstring, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject adapted_type = [] {
    PyTypeObject type = blank_type();
    type.tp_name = "c_sdk.adapted_function";
    type.tp_basicsize = sizeof(Adapted);
    type.tp_dealloc = adapted_dealloc;
    type.tp_vectorcall_offset = offsetof(Adapted, vectorcall);
    type.tp_repr = adapted_repr;
    type.tp_call = PyVectorcall_Call;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | CSDK_HAVE_VECTORCALL_FLAG | Py_TPFLAGS_METHOD_DESCRIPTOR;
    type.tp_traverse = adapted_traverse;
    type.tp_clear = adapted_clear;
    type.tp_getset = adapted_attributes;
    type.tp_descr_get = adapted_get;
    type.tp_dictoffset = offsetof(Adapted, attributes);
    type.tp_weaklistoffset = offsetof(Adapted, weak_references);
    return type;
}();

PyObject* adapt_to_python3(PyObject*, PyObject* function) {
    if (PyType_Ready(&adapted_type) < 0) return nullptr;
    Adapted* adapted = PyObject_GC_New(Adapted, &adapted_type);
    if (!adapted) return nullptr;
    adapted->function = Ref::borrow(function).release();
    adapted->vectorcall = adapted_call;
    bool one_argument_builtin = Py_TYPE(function) == &PyCFunction_Type && PyCFunction_GET_FLAGS(function) == METH_O;
    adapted->c_function = one_argument_builtin ? PyCFunction_GET_FUNCTION(function) : nullptr;
    adapted->c_self = one_argument_builtin ? PyCFunction_GET_SELF(function) : nullptr;
    adapted->attributes = nullptr;
    adapted->weak_references = nullptr;
    PyObject_GC_Track(adapted);
    return reinterpret_cast<PyObject*>(adapted);
}

// platform.uname()[0].lower() == system
PyObject* system_is(const char* system, const char* qualified) {
    Ref platform(platform_module.get_new());
    Ref uname(platform ? PyObject_GetAttrString(platform.get(), "uname") : nullptr);
    Ref result(uname ? call_none(uname.get()) : nullptr);
    Ref zero(PyLong_FromLong(0));
    Ref name(result && zero ? PyObject_GetItem(result.get(), zero.get()) : nullptr);
    Ref lowered(name ? PyObject_CallMethod(name.get(), "lower", nullptr) : nullptr);
    Ref expected(lowered ? PyUnicode_FromString(system) : nullptr);
    PyObject* equal = expected ? PyObject_RichCompare(lowered.get(), expected.get(), Py_EQ) : nullptr;
    if (!equal) add_traceback(qualified);
    return equal;
}

PyObject* is_windows(PyObject*, PyObject*) { return system_is("windows", "c_sdk.is_windows"); }
PyObject* is_linux(PyObject*, PyObject*) { return system_is("linux", "c_sdk.is_linux"); }

Row platform_helper_rows[] = {
    {{"is_windows", is_windows, METH_NOARGS, nullptr}, false},
    {{"is_linux", is_linux, METH_NOARGS, nullptr}, false},
    {{"adapt_to_python3", adapt_to_python3, METH_O, "让本模块同时支持 Python 3 和 Python 2。"}, false},
};

}  // namespace

Table platform_helpers{platform_helper_rows, std::size(platform_helper_rows)};

}  // namespace csdk
