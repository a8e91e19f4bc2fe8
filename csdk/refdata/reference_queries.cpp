// Reference-data queries: instruments, calendars, sectors, fundamentals, dividends, option symbols.
// Every one is a request-response wrapper.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// Each entry pairs a name string with an SDK query function, both given as template arguments to
// row. The string is set apart from the function's own name: "py_get_trading_dates_by_year" binds
// vyi_get_trading_dates_by_year without the "vyi_" part. Adding a query means adding one row here;
// the table's length follows from it.
Row rows[] = {
    row<"py_vyi_get_symbol_infos", vyi_get_symbol_infos>(),
    row<"py_vyi_get_symbols_v2", vyi_get_symbols_v2>(),
    row<"py_vyi_get_history_symbol", vyi_get_history_symbol>(),
    row<"py_vyi_get_trading_session", vyi_get_trading_session>(),
    row<"py_vyi_get_contract_expire_rest_days", vyi_get_contract_expire_rest_days>(),
    row<"py_get_trading_dates_by_year", vyi_get_trading_dates_by_year>(),
    row<"py_vyi_get_fundamentals", vyi_get_fundamentals>(),
    row<"py_vyi_get_fundamentals_n", vyi_get_fundamentals_n>(),
    row<"py_vyi_get_instrumentInfos", vyi_get_instrumentInfos>(),
    row<"py_vyi_get_fuzzy_match_instrumentInfos", vyi_get_fuzzy_match_instrumentInfos>(),
    row<"py_vyi_get_history_instruments", vyi_get_history_instruments>(),
    row<"py_vyi_get_constituents", vyi_get_constituents>(),
    row<"py_vyi_get_sector", vyi_get_sector>(),
    row<"py_vyi_get_industry", vyi_get_industry>(),
    row<"py_vyi_get_concept", vyi_get_concept>(),
    row<"py_vyi_get_trading_dates", vyi_get_trading_dates>(),
    row<"py_vyi_get_previous_trading_date", vyi_get_previous_trading_date>(),
    row<"py_vyi_get_next_trading_date", vyi_get_next_trading_date>(),
    row<"py_vyi_get_dividends", vyi_get_dividends>(),
    row<"py_vyi_get_dividends_snapshot", vyi_get_dividends_snapshot>(),
    row<"py_vyi_get_continuous_contracts", vyi_get_continuous_contracts>(),
    row<"py_vyi_get_varietyinfos", vyi_get_varietyinfos>(),
    row<"py_vyi_get_trading_time", vyi_get_trading_time>(),
    row<"py_vyi_option_get_symbols_by_exchange", vyi_option_get_symbols_by_exchange>(),
    row<"py_vyi_option_get_symbols_by_in_at_out", vyi_option_get_symbols_by_in_at_out>(),
    row<"py_vyi_option_get_delisted_dates", vyi_option_get_delisted_dates>(),
    row<"py_vyi_option_get_exercise_prices", vyi_option_get_exercise_prices>(),
    row<"py_vyi_get_instruments", vyi_get_instruments>(),
    row<"py_vyi_get_trading_times_ext", vyi_get_trading_times_ext>(),
    row<"py_vyi_get_convertible_bond_call_info", vyi_get_convertible_bond_call_info>(),
    row<"py_vyi_get_previous_n_trading_dates", vyi_get_previous_n_trading_dates>(),
    row<"py_vyi_get_next_n_trading_dates", vyi_get_next_n_trading_dates>(),
};

}  // namespace

// Exposes the rows through a pointer and a count that std::size takes from the array at compile
// time, 32 for the list above. Adding or removing a row updates the count with no other edit.
Table reference_query_wrappers{rows, std::size(rows)};

}  // namespace csdk
