// Strategy parameters held by the core library: one query and two requests.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

Row rows[] = {
    row<"py_vyi_get_parameters", vyi_get_parameters_pb>(),
    row<"py_vyi_add_parameters", vyi_add_parameters_pb>(),
    row<"py_vyi_set_parameters", vyi_set_parameters_pb>(),
};

}  // namespace

Table parameter_wrappers{rows, std::size(rows)};

}  // namespace csdk
