// Credit accounts, IPO, option combinations and instrument pools.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// Binds Python-visible names to the core's credit-account, IPO, option-combination,
// instrument-pool and call-auction functions, and publishes them as credit_wrappers. The first ten
// rows, the credit and IPO ones, pass decorated; the option, pool and auction rows do not. In
// vycsdk.h, set_instrument_pool_symbols and del_instrument_pool_by_name are request-only, while
// every other function here takes a request and fills a response.
Row rows[] = {
    row<"py_vyi_repay_cash_directly_pb", vyi_repay_cash_directly_pb>(decorated),
    row<"py_vyi_get_collateral_instruments_pb", vyi_get_collateral_instruments_pb>(decorated),
    row<"py_vyi_get_borrowable_instruments_pb", vyi_get_borrowable_instruments_pb>(decorated),
    row<"py_vyi_get_borrowable_instruments_positions_pb", vyi_get_borrowable_instruments_positions_pb>(decorated),
    row<"py_vyi_get_credit_contracts_pb", vyi_get_credit_contracts_pb>(decorated),
    row<"py_vyi_get_credit_cash_pb", vyi_get_credit_cash_pb>(decorated),
    row<"py_vyi_get_ipo_quota_pb", vyi_get_ipo_quota_pb>(decorated),
    row<"py_vyi_get_ipo_instruments_pb", vyi_get_ipo_instruments_pb>(decorated),
    row<"py_vyi_get_ipo_match_number_pb", vyi_get_ipo_match_number_pb>(decorated),
    row<"py_vyi_get_ipo_lot_info_pb", vyi_get_ipo_lot_info_pb>(decorated),
    row<"py_vyi_option_comb_entrust_pb", vyi_option_comb_entrust_pb>(),
    row<"py_vyi_option_sep_entrust_pb", vyi_option_sep_entrust_pb>(),
    row<"py_vyi_get_option_combinable_pb", vyi_get_option_combinable_pb>(),
    row<"py_vyi_get_option_comb_position_pb", vyi_get_option_comb_position_pb>(),
    row<"py_vyi_get_instrument_pool_by_name_pb", vyi_get_instrument_pool_by_name_pb>(),
    row<"py_vyi_get_instrument_pools_pb", vyi_get_instrument_pools_pb>(),
    row<"py_vyi_set_instrument_pool_symbols_pb", vyi_set_instrument_pool_symbols_pb>(),
    row<"py_vyi_del_instrument_pool_by_name_pb", vyi_del_instrument_pool_by_name_pb>(),
    row<"py_vyi_get_open_call_auction", vyi_get_open_call_auction>(),
};

}  // namespace

// The element count comes from the array itself, so it stays right as rows change. rows has
// internal linkage and is reached only through this table.
Table credit_wrappers{rows, std::size(rows)};

}  // namespace csdk
