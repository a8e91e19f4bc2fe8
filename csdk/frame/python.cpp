// The traceback entry of the module's functions, from the interpreter's public API.
#include "frame/python.h"

#include <frameobject.h>  // PyFrame_New; Python.h includes it only from 3.11

namespace csdk {
namespace {

// The exception being raised, taken out and put back, as one object from 3.12 (which deprecated the
// three-part form).
#if PY_VERSION_HEX >= 0x030C0000
struct RaisedException {
    PyObject* exception = PyErr_GetRaisedException();
    void restore() { PyErr_SetRaisedException(exception); }
};
#else
struct RaisedException {
    PyObject *type, *value, *traceback;
    RaisedException() { PyErr_Fetch(&type, &value, &traceback); }
    void restore() { PyErr_Restore(type, value, traceback); }
};
#endif

}  // namespace

// As the interpreter does for C code: an empty code object of that name, a frame running it,
// PyTraceBack_Here. The objects are made with the exception set aside; if making them fails, the
// exception is kept without the entry.
void add_traceback(const char* qualified_function) {
    RaisedException raised;
    PyCodeObject* code = PyCode_NewEmpty("c_sdk", qualified_function, 0);
    PyObject* globals = code ? PyDict_New() : nullptr;
    PyFrameObject* frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    Py_XDECREF(globals);
    Py_XDECREF(code);
    PyErr_Clear();
    raised.restore();
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
}

}  // namespace csdk
