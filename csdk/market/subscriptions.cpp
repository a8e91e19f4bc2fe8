// Subscriptions (their data arrives as events) and snapshots queried now.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

Row rows[] = {
    row<"py_vyi_subscribe", vyi_subscribe, Names<"symbols", "frequency", "unsubscribe_previous">>(decorated),
    row<"py_vyi_unsubscribe", vyi_unsubscribe, Names<"symbols", "frequency">>(decorated),
    // Python takes (symbols, fields, include_call_auction); the core library, and so the
    // conversions, run in the order (symbols, include_call_auction, fields).
    row<"py_vyi_current", vyi_current_pb, Names<"symbols", "include_call_auction", "fields">,
        Names<"symbols", "fields", "include_call_auction">>(decorated),
    row<"py_vyi_current_price", vyi_current_price_pb>(decorated),
    row<"py_vyi_last_tick", vyi_last_tick_pb>(decorated),
};

}  // namespace

Table subscription_wrappers{rows, std::size(rows)};

}  // namespace csdk
