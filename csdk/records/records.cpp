// The four record classes: light wrappers that let strategy code read a mapping's entries by item or
// as attributes. Each is an ordinary class made by calling `type` with a namespace like the one a
// class statement gives; its members are native functions, its common operations direct slots.
#include "frame/module.h"
#include "records/members.h"

#include <structmember.h>

#include <cstring>

namespace csdk {
namespace {

using namespace records;

struct ClassLayout {
    RecordClass id;
    const char* name;
    const char* methods[8];  // in definition order, after __slots__; the properties follow
};

// In the order the module creates them.
constexpr ClassLayout layouts[] = {
    {quote_item,
     "QuoteItemLikeDict2",
     {"__init__", "__getitem__", "__setitem__", "__getattr__", "__setattr__", "__str__", "__repr__"}},
    {tick,
     "TickLikeDict2",
     {"__init__", "__getitem__", "__setitem__", "__getattr__", "__setattr__", "__str__", "__repr__"}},
    {bar,
     "BarLikeDict2",
     {"__init__", "__getitem__", "__setitem__", "__contains__", "__getattr__", "__setattr__", "__str__", "__repr__"}},
    {object_like,
     "ObjectLikeDict2",
     {"__init__", "__getitem__", "__getattr__", "__setitem__", "__setattr__", "__str__", "__repr__"}},
};

// A native function that binds like a Python function: plain on the class, a bound method on an instance.
Ref method_object(PyMethodDef* definition, PyObject* module_name) {
    Ref function(PyCFunction_NewEx(definition, nullptr, module_name));
    return function ? Ref(PyInstanceMethod_New(function.get())) : Ref();
}

Ref property_object(PropertyFunctions functions, PyObject* module_name) {
    Ref getter(PyCFunction_NewEx(functions.getter, nullptr, module_name));
    if (!getter) return Ref();
    Ref setter =
        functions.setter ? Ref(PyCFunction_NewEx(functions.setter, nullptr, module_name)) : Ref::borrow(Py_None);
    if (!setter) return Ref();
    return Ref(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.get(), setter.get(),
                                            nullptr));
}

Ref class_namespace(const ClassLayout& layout, PyObject* module_name) {
    Ref members(PyDict_New());
    Ref qualname(PyUnicode_FromString(layout.name));
    Ref slots(Py_BuildValue("[O]", data_name));
    if (!members || !qualname || !slots || PyDict_SetItemString(members.get(), "__module__", module_name) < 0 ||
        PyDict_SetItemString(members.get(), "__qualname__", qualname.get()) < 0 ||
        PyDict_SetItemString(members.get(), "__slots__", slots.get()) < 0)
        return Ref();
    for (const char* name : layout.methods) {
        if (!name) break;
        Ref method = method_object(method_definition(layout.id, name), module_name);
        if (!method || PyDict_SetItemString(members.get(), name, method.get()) < 0) return Ref();
    }
    for (std::size_t i = 0; i < property_count(layout.id); ++i) {
        PropertyFunctions functions = property_functions(layout.id, i);
        Ref property = property_object(functions, module_name);
        if (!property || PyDict_SetItemString(members.get(), functions.getter->ml_name, property.get()) < 0)
            return Ref();
    }
    return members;
}

// Checks that the class keeps its slot where the members read it directly, right after the object's
// header. The class's member table (public, made by type() from __slots__) gives the slot's offset.
bool check_slot_offset(PyTypeObject* type) {
    const PyMemberDef* member = type->tp_members;
    while (member && member->name && std::strcmp(member->name, "data") != 0) ++member;
    if (!member || !member->name) {
        PyErr_Format(PyExc_SystemError, "%s has no slot 'data'", type->tp_name);
        return false;
    }
    if (member->offset != data_offset) {
        PyErr_Format(PyExc_SystemError, "%s keeps its slot 'data' apart from the other records", type->tp_name);
        return false;
    }
    return true;
}

bool define_class(const ClassLayout& layout, PyObject* globals, PyObject* module_name) {
    Ref members = class_namespace(layout, module_name);
    if (!members) return false;
    Ref made(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", layout.name,
                                   reinterpret_cast<PyObject*>(&PyBaseObject_Type), members.get()));
    if (!made) return false;
    auto type = reinterpret_cast<PyTypeObject*>(made.get());
    if (!check_slot_offset(type)) return false;
    classes[layout.id] = reinterpret_cast<PyTypeObject*>(Ref::borrow(made.get()).release());
    return install_direct_slots(type, layout.id) && PyDict_SetItemString(globals, layout.name, made.get()) == 0;
}

}  // namespace

bool define_record_classes(PyObject* globals) {
    if (!prepare_members()) return false;
    PyObject* module_name = PyDict_GetItemString(globals, "__name__");
    if (!module_name) {
        PyErr_SetString(PyExc_SystemError, "module namespace without __name__");
        return false;
    }
    for (const ClassLayout& layout : layouts)
        if (!define_class(layout, globals, module_name)) return false;
    return true;
}

}  // namespace csdk
