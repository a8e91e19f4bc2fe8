// History and level-2 queries: request-response wrappers.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// Each row pairs a function name with the core-library call it wraps; the five level-2 queries
// pass `decorated`, while the four others take row's default.
Row rows[] = {
    row<"py_vyi_history_ticks_l2", vyi_history_ticks_l2_pb>(decorated),
    row<"py_vyi_history_bars_l2", vyi_history_bars_l2_pb>(decorated),
    row<"py_vyi_history_transaction_l2", vyi_history_transaction_l2_pb>(decorated),
    row<"py_vyi_history_order_l2", vyi_history_order_l2_pb>(decorated),
    row<"py_vyi_history_order_queue_l2", vyi_history_order_queue_l2_pb>(decorated),
    row<"py_vyi_history_ticks_pb", vyi_history_ticks_pb>(),
    row<"py_vyi_history_bars_pb", vyi_history_bars_pb>(),
    row<"py_vyi_history_ticks_n_pb", vyi_history_ticks_n_pb>(),
    row<"py_vyi_history_bars_n_pb", vyi_history_bars_n_pb>(),
};

}  // namespace

// The count comes from std::size of the array, so a row added above needs no change here.
Table history_wrappers{rows, std::size(rows)};

}  // namespace csdk
