// Orders, cash, positions and accounts.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// Binds Python-visible names to the core's order, cash, position and account functions, published
// as order_wrappers. Most rows pass decorated; py_vyi_get_accounts and the two _v2 rows do not.
// The shapes in vycsdk.h differ: the two cancel calls are request-only, account info is
// response-only, and the rest are request-response.
Row rows[] = {
    row<"py_vyi_place_order", vyi_place_order_pb>(decorated),
    row<"py_vyi_cancel_order", vyi_cancel_orders_pb>(decorated),  // the core name is plural
    row<"py_vyi_cancel_all_orders", vyi_cancel_all_orders_pb>(decorated),
    row<"py_vyi_close_all_positions", vyi_close_all_positions_pb>(decorated),
    row<"py_vyi_get_orders", vyi_get_orders_pb>(decorated),
    row<"py_vyi_get_unfinished_orders", vyi_get_unfinished_orders_pb>(decorated),
    row<"py_vyi_get_execution_reports", vyi_get_execution_reports_pb>(decorated),
    row<"py_vyi_get_cash", vyi_get_cash_pb>(decorated),
    row<"py_vyi_get_positions", vyi_get_positions_pb>(decorated),
    row<"py_vyi_get_accounts", vyi_get_account_info_pb>(),  // no request: a response only
    row<"py_vyi_get_account_status", vyi_get_account_status_pb>(decorated),
    row<"py_vyi_raw_func", vyi_raw_func_pb>(decorated),
    row<"py_vyi_get_cash_pb_v2", vyi_get_cash_pb_v2>(),
    row<"py_vyi_get_positions_pb_v2", vyi_get_positions_pb_v2>(),
};

}  // namespace

// std::size keeps the count in step with the rows above.
Table order_wrappers{rows, std::size(rows)};

}  // namespace csdk
