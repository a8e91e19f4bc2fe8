// A record's mapping (the object in its one slot `data`) and the few operations the records apply to
// it: `get` of one key, item assignment, `in`, and its own `__str__` / `__repr__`. An exact `dict` is
// served by the dictionary API, which gives the same results as calling its methods.
#pragma once

#include "frame/ref.h"

namespace csdk::records {

enum RecordClass { quote_item, tick, bar, object_like, class_count };

// The four classes once created; they share one layout (object plus the slot), so the slot follows
// the object's header, as type() lays out a class with one slot on object (checked as each is made).
extern PyTypeObject* classes[class_count];
constexpr Py_ssize_t data_offset = sizeof(PyObject);

// Interned names, made before the first class.
extern PyObject* data_name;     // "data"
extern PyObject* get_name;      // "get"
extern PyObject* str_name;      // "__str__"
extern PyObject* repr_name;     // "__repr__"
extern PyObject* setattr_name;  // "__setattr__"

inline bool is_record(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    for (PyTypeObject* known : classes)
        if (type == known) return true;
    for (PyTypeObject* known : classes)
        if (known && PyType_IsSubtype(type, known)) return true;
    return false;
}

inline PyObject*& slot_of(PyObject* record) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(record) + data_offset);
}

// The mapping as a new reference, held while the mapping runs code that may replace the slot. An
// empty slot (an instance made by __new__ alone, or after `del record.data`) raises AttributeError:
// falling through to __getattr__ would need the mapping again and never end. Any other object (a
// record method called explicitly on it) is asked for its attribute `data`, as a Python method would.
inline Ref mapping_of(PyObject* record) {
    if (!is_record(record)) return Ref(PyObject_GetAttr(record, data_name));
    PyObject* mapping = slot_of(record);
    if (!mapping) {
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute 'data'", Py_TYPE(record)->tp_name);
        return Ref();
    }
    return Ref::borrow(mapping);
}

// Any mapping but an exact dict runs code of its own, which may be a record (or a chain of them, or
// the record itself) whose slots reach the next mapping directly, with no checked call between: each
// such step enters the recursion check. A dict runs no code that comes back here unchecked.

// mapping.get(key)
inline PyObject* mapping_get(PyObject* mapping, PyObject* key) {
    if (PyDict_CheckExact(mapping)) {
        PyObject* value = PyDict_GetItemWithError(mapping, key);
        if (value) return Ref::borrow(value).release();
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    RecursionGuard guard;
    return guard ? PyObject_CallMethodObjArgs(mapping, get_name, key, nullptr) : nullptr;
}

// mapping.__str__() or mapping.__repr__(); a dict's two are its display.
inline PyObject* mapping_text(PyObject* mapping, PyObject* method_name) {
    if (PyDict_CheckExact(mapping)) return PyObject_Repr(mapping);
    RecursionGuard guard;
    return guard ? PyObject_CallMethodObjArgs(mapping, method_name, nullptr) : nullptr;
}

// mapping[key] = value
inline int mapping_set(PyObject* mapping, PyObject* key, PyObject* value) {
    if (PyDict_CheckExact(mapping)) return PyDict_SetItem(mapping, key, value);
    RecursionGuard guard;
    return guard ? PyObject_SetItem(mapping, key, value) : -1;
}

// `key in mapping`: 1, 0, or -1 with an error.
inline int mapping_contains(PyObject* mapping, PyObject* key) {
    if (PyDict_CheckExact(mapping)) return PyDict_Contains(mapping, key);
    RecursionGuard guard;
    return guard ? PySequence_Contains(mapping, key) : -1;
}

inline PyObject* record_get(PyObject* record, PyObject* key) {
    Ref mapping = mapping_of(record);
    return mapping ? mapping_get(mapping.get(), key) : nullptr;
}

inline int record_set(PyObject* record, PyObject* key, PyObject* value) {
    Ref mapping = mapping_of(record);
    return mapping ? mapping_set(mapping.get(), key, value) : -1;
}

inline PyObject* record_text(PyObject* record, PyObject* method_name) {
    Ref mapping = mapping_of(record);
    return mapping ? mapping_text(mapping.get(), method_name) : nullptr;
}

// `key in mapping`: 1, 0, or -1 with an error.
inline int record_contains(PyObject* record, PyObject* key) {
    Ref mapping = mapping_of(record);
    return mapping ? mapping_contains(mapping.get(), key) : -1;
}

}  // namespace csdk::records
