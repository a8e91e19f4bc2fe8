// Data queries of one kind of security: equities, funds, bonds and futures. Every one is a
// request-response wrapper.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// Binds Python-visible names to the core library's equity, futures, fund and bond query functions,
// one row per name, and hands the whole array to the exported table below. Each row<name, fn>()
// pairs a name text with a function from vycsdk.h. Every function used here has the signature
// (void* req, int req_len, void** res, int* res_len). Unlike the trading files, no row here passes
// decorated. Each exported name is the core name with py_ in front, except the ETF row, whose name
// and function differ in their last word. Order matters only where a name repeats, as the final
// row shows.
Row rows[] = {
    row<"py_vyi_stk_get_industry_category", vyi_stk_get_industry_category>(),
    row<"py_vyi_stk_get_industry_constituents", vyi_stk_get_industry_constituents>(),
    row<"py_vyi_stk_get_symbol_industry", vyi_stk_get_symbol_industry>(),
    row<"py_vyi_stk_get_sector_category", vyi_stk_get_sector_category>(),
    row<"py_vyi_stk_get_sector_constituents", vyi_stk_get_sector_constituents>(),
    row<"py_vyi_stk_get_symbol_sector", vyi_stk_get_symbol_sector>(),
    row<"py_vyi_stk_get_index_constituents", vyi_stk_get_index_constituents>(),
    row<"py_vyi_stk_get_index_history_constituents", vyi_stk_get_index_history_constituents>(),
    row<"py_vyi_stk_get_dividend", vyi_stk_get_dividend>(),
    row<"py_stk_get_ration", stk_get_ration>(),  // the one core function without the vyi_ prefix
    row<"py_vyi_stk_get_adj_factor", vyi_stk_get_adj_factor>(),
    row<"py_vyi_stk_get_shareholder_num", vyi_stk_get_shareholder_num>(),
    row<"py_vyi_stk_get_top_shareholder", vyi_stk_get_top_shareholder>(),
    row<"py_vyi_stk_get_share_change", vyi_stk_get_share_change>(),
    row<"py_vyi_stk_get_fundamentals_balance", vyi_stk_get_fundamentals_balance>(),
    row<"py_vyi_stk_get_fundamentals_balance_pt", vyi_stk_get_fundamentals_balance_pt>(),
    row<"py_vyi_stk_get_fundamentals_cashflow", vyi_stk_get_fundamentals_cashflow>(),
    row<"py_vyi_stk_get_fundamentals_cashflow_pt", vyi_stk_get_fundamentals_cashflow_pt>(),
    row<"py_vyi_stk_get_fundamentals_income", vyi_stk_get_fundamentals_income>(),
    row<"py_vyi_stk_get_fundamentals_income_pt", vyi_stk_get_fundamentals_income_pt>(),
    row<"py_vyi_stk_get_finance_prime", vyi_stk_get_finance_prime>(),
    row<"py_vyi_stk_get_finance_prime_pt", vyi_stk_get_finance_prime_pt>(),
    row<"py_vyi_stk_get_finance_deriv", vyi_stk_get_finance_deriv>(),
    row<"py_vyi_stk_get_finance_deriv_pt", vyi_stk_get_finance_deriv_pt>(),
    row<"py_vyi_stk_get_daily_valuation", vyi_stk_get_daily_valuation>(),
    row<"py_vyi_stk_get_daily_valuation_pt", vyi_stk_get_daily_valuation_pt>(),
    row<"py_vyi_stk_get_daily_mktvalue", vyi_stk_get_daily_mktvalue>(),
    row<"py_vyi_stk_get_daily_mktvalue_pt", vyi_stk_get_daily_mktvalue_pt>(),
    row<"py_vyi_stk_get_daily_basic", vyi_stk_get_daily_basic>(),
    row<"py_vyi_stk_get_daily_basic_pt", vyi_stk_get_daily_basic_pt>(),
    row<"py_vyi_fut_get_continuous_contracts", vyi_fut_get_continuous_contracts>(),
    row<"py_vyi_fut_get_contract_info", vyi_fut_get_contract_info>(),
    row<"py_vyi_fut_get_transaction_ranking", vyi_fut_get_transaction_ranking>(),
    row<"py_vyi_fut_get_transaction_rankings", vyi_fut_get_transaction_rankings>(),
    row<"py_vyi_fut_get_warehouse_receipt", vyi_fut_get_warehouse_receipt>(),
    row<"py_vyi_fnd_get_etf_constituents", vyi_fnd_get_etf_components>(),  // constituents / components
    row<"py_vyi_fnd_get_portfolio", vyi_fnd_get_portfolio>(),
    row<"py_vyi_fnd_get_net_value", vyi_fnd_get_net_value>(),
    row<"py_vyi_fnd_get_adj_factor", vyi_fnd_get_adj_factor>(),
    row<"py_vyi_fnd_get_dividend", vyi_fnd_get_dividend>(),
    row<"py_vyi_fnd_get_split", vyi_fnd_get_split>(),
    row<"py_vyi_bnd_get_conversion_price", vyi_bnd_get_conversion_price>(),
    row<"py_vyi_bnd_get_call_info", vyi_bnd_get_call_info>(),
    row<"py_vyi_bnd_get_put_info", vyi_bnd_get_put_info>(),
    row<"py_vyi_bnd_get_amount_change", vyi_bnd_get_amount_change>(),
    row<"py_vyi_stk_abnor_change_stocks", vyi_stk_abnor_change_stocks>(),
    row<"py_vyi_stk_abnor_change_detail", vyi_stk_abnor_change_detail>(),
    row<"py_vyi_stk_quota_shszhk_infos", vyi_stk_quota_shszhk_infos>(),
    row<"py_vyi_stk_hk_inst_holding_detail_info", vyi_stk_hk_inst_holding_detail_info>(),
    row<"py_vyi_stk_hk_inst_holding_info", vyi_stk_hk_inst_holding_info>(),
    row<"py_vyi_stk_active_stock_top10_shszhk_info", vyi_stk_active_stock_top10_shszhk_info>(),
    row<"py_vyi_stk_get_money_flow", vyi_stk_get_money_flow>(),
    row<"py_vyi_stk_get_finance_audit", vyi_stk_get_finance_audit>(),
    row<"py_vyi_stk_get_finance_forecast", vyi_stk_get_finance_forecast>(),
    row<"py_vyi_fnd_get_share", vyi_fnd_get_share>(),
    row<"py_vyi_bnd_get_analysis", vyi_bnd_get_analysis>(),
    // The load order defines this wrapper a second time; the second binding replaces the first.
    row<"py_vyi_stk_active_stock_top10_shszhk_info", vyi_stk_active_stock_top10_shszhk_info>(),
};

}  // namespace

// std::size(rows) counts the array's elements at compile time, so adding or removing a row needs
// no other edit. The repeated top10 row is counted too, so the count is one more than the number
// of distinct names. rows sits in an unnamed namespace and so has internal linkage: other files
// reach these bindings only through security_data_wrappers. The array has static storage duration,
// so it exists for the whole run of the program.
Table security_data_wrappers{rows, std::size(rows)};

}  // namespace csdk
