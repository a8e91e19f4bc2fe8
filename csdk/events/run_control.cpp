// Run control, timers and schedules: thin wrappers that hand their values to the core library's
// loop and return its result unchanged. The interpreter lock stays held, also around vyi_run.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

Row rows[] = {
    row<"py_vyi_run", vyi_run>(),
    row<"py_vyi_stop", vyi_stop>(),
    row<"py_vyi_set_timer", vyi_set_timer>(),
    row<"py_vyi_user_timer", vyi_user_timer, Names<"period", "start_delay">>(decorated),
    row<"py_vyi_user_timer_stop", vyi_user_timer_stop>(decorated),
    row<"py_vyi_schedule", vyi_schedule, Names<"date_rule", "time_rule">>(decorated),
    row<"py_vyi_get_stop_error_code", vyi_get_stop_error_code>(),
    row<"py_vyi_set_max_wait_time", vyi_set_max_wait_time>(),
};

}  // namespace

Table run_control_wrappers{rows, std::size(rows)};

}  // namespace csdk
