// Conversions of arguments and results across the core-library boundary. Every argument conversion
// of the module lives here, each with the interpreter's exact message; nothing converts elsewhere.
#pragma once

#include "frame/ref.h"

#include <climits>
#include <cstring>

namespace csdk {

// Signed 32-bit integer: an int (or subclass) is taken as it is; any other object goes through its
// __int__, so a float is truncated toward zero.
inline PyObject* integer_conversion(PyObject* object) {
    PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    if (!number || !number->nb_int) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return nullptr;
    }
    PyObject* result = number->nb_int(object);
    if (!result || PyLong_CheckExact(result)) return result;
    if (PyLong_Check(result)) {
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be removed "
                             "in a future version of Python.",
                             Py_TYPE(result)->tp_name) == 0)
            return result;
    } else {
        PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                     Py_TYPE(result)->tp_name);
    }
    Py_DECREF(result);
    return nullptr;
}

inline bool to_int32(PyObject* object, int& out) {
    long value;
    if (PyLong_Check(object)) {
        value = PyLong_AsLong(object);
    } else {
        Ref number(integer_conversion(object));
        if (!number) return false;
        value = PyLong_AsLong(number.get());
    }
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Real: the interpreter's float conversion (an int is accepted).
inline bool to_double(PyObject* object, double& out) {
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

// Truth: True, False and None directly, anything else by the interpreter's truth test.
inline bool to_bool(PyObject* object, bool& out) {
    if (object == Py_True || object == Py_False || object == Py_None) {
        out = object == Py_True;
        return true;
    }
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
}

// A bytearray lent to the core library stays pinned (exported) until the call returns, so Python
// code that runs meanwhile (a later argument's conversion, an event callable) cannot resize it
// under the core library's pointer: the resize fails with BufferError instead.
class Pin {
public:
    Pin() { view_.obj = nullptr; }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
        if (view_.obj) PyBuffer_Release(&view_);
    }
    bool pin(PyObject* bytearray) { return PyObject_GetBuffer(bytearray, &view_, PyBUF_SIMPLE) == 0; }

private:
    Py_buffer view_;
};

// Text: bytes or bytearray (or a subclass of either); the core library sees the object's own
// NUL-terminated buffer up to its first zero byte. An empty bytearray gives "", never null.
inline bool to_text(PyObject* object, const char*& out, Pin& pin) {
    if (PyByteArray_Check(object)) {
        if (!pin.pin(object)) return false;
        out = PyByteArray_AS_STRING(object);
        return true;
    }
    out = PyBytes_AsString(object);
    return out != nullptr;
}

// Request: its length comes first, from len(); then its buffer, without a copy. The core library
// receives a signed 32-bit length, so a longer request is refused rather than cut to its low bits,
// and a subclass whose len() claims more than its buffer holds is refused rather than over-read.
inline bool to_request(PyObject* object, void*& data, int& length, Pin& pin) {
    Py_ssize_t size;
    char* buffer;
    if (PyBytes_CheckExact(object)) {
        size = PyBytes_GET_SIZE(object);
        buffer = PyBytes_AS_STRING(object);
    } else {
        size = PyObject_Size(object);
        if (size < 0) return false;
        Py_ssize_t available;
        if (PyByteArray_Check(object)) {
            if (!pin.pin(object)) return false;
            buffer = PyByteArray_AS_STRING(object);
            available = PyByteArray_GET_SIZE(object);
        } else if (PyBytes_AsStringAndSize(object, &buffer, &available) < 0) {
            return false;
        }
        if (size > available) {
            PyErr_Format(PyExc_ValueError, "len() of the request is %zd but its buffer holds %zd bytes", size,
                         available);
            return false;
        }
    }
    if (size > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "request of %zd bytes is too long for the core library (at most %d bytes)",
                     size, INT_MAX);
        return false;
    }
    data = buffer;
    length = static_cast<int>(size);
    return true;
}

// Returned text: a new bytes object up to the first zero byte. The core library promises a
// non-null text; a null one gives b"" rather than a read through null.
inline PyObject* from_text(const char* text) { return PyBytes_FromString(text ? text : ""); }

// Response: exactly `length` bytes, zero bytes included. A success that leaves the buffer null with
// a non-zero length is refused: there is nothing to copy and an empty result would be a lie.
inline PyObject* from_response(const void* data, int length, const char* core_function) {
    if (!data && length > 0) [[unlikely]] {
        PyErr_Format(PyExc_SystemError, "%s reported success with a null response of %d bytes", core_function, length);
        return nullptr;
    }
    return PyBytes_FromStringAndSize(static_cast<const char*>(data), length);
}

}  // namespace csdk
