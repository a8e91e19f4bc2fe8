// The members of the record classes as native functions, and the direct type slots that serve the
// common operations on the classes themselves without a method call.
#pragma once

#include "records/mapping.h"

#include <cstddef>

namespace csdk::records {

// Interns the names the members use; called once before the first class is made.
bool prepare_members();

// The definition of the method `name` for a class (they differ only in __setattr__, where each class
// names itself), or null.
PyMethodDef* method_definition(RecordClass owner, const char* name);

struct PropertyFunctions {
    PyMethodDef* getter;
    PyMethodDef* setter;  // null for a read-only property
};
std::size_t property_count(RecordClass owner);
PropertyFunctions property_functions(RecordClass owner, std::size_t index);

// Points the slots of a freshly made class at direct implementations of its own methods. CPython
// puts its generic slots back whenever a subclass or an assignment on the class redefines one of
// them, so an override is never bypassed.
bool install_direct_slots(PyTypeObject* type, RecordClass owner);

}  // namespace csdk::records
