// Record classes: placeholder until the classes land.
#include "frame/module.h"

namespace csdk {

bool define_record_classes(PyObject*) { return true; }

}  // namespace csdk
