// Algorithmic orders and their child orders, and smart re-ordering.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

using SmartReorderParameters = Names<"symbol", "price", "volume", "side", "order_type", "position_effect", "repeat_n",
                                     "max_price_offset", "time_out", "time_wait", "account">;

Row rows[] = {
    row<"py_vyi_place_algo_orders", vyi_place_algo_orders_pb>(decorated),
    // A request-response call with two texts between the request and the response.
    row<"py_vyi_algo_order_batch", vyi_algo_order_batch_pb, Names<"req", "algo_name", "algo_params">>(decorated),
    row<"py_vyi_cancel_algo_orders", vyi_cancel_algo_orders_pb>(decorated),
    row<"py_vyi_pause_algo_orders", vyi_pause_algo_orders_pb>(decorated),
    row<"py_vyi_get_algo_orders", vyi_get_algo_orders_pb>(decorated),
    // Two texts and a response, no request.
    row<"py_vyi_get_child_orders", vyi_get_child_orders_pb, Names<"account_id", "algo_id">>(decorated),
    row<"py_vyi_smart_reorder", vyi_smart_reorder, SmartReorderParameters>(decorated),
    row<"py_vyi_smart_reorder_cancel", vyi_smart_reorder_cancel>(decorated),
    row<"py_vyi_get_entrustable_volume_by_symbol_pb", vyi_get_entrustable_volume_by_symbol_pb>(decorated),
};

}  // namespace

Table algo_order_wrappers{rows, std::size(rows)};

}  // namespace csdk
