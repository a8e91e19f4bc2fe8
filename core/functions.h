// The list of every core function, grouped by calling shape. The families share one body each;
// the others are written out in core_api.cpp. Each list entry drives the function table.
#ifndef STANDIN_FUNCTIONS_H
#define STANDIN_FUNCTIONS_H

// The formatter would pack the lists; one entry a line reads better.
// clang-format off
// int f(void* req, int req_len, void** res, int* res_len)
#define STANDIN_REQUEST_RESPONSE(X)                  \
    X(vyi_get_parameters_pb)                         \
    X(vyi_current_price_pb)                          \
    X(vyi_last_tick_pb)                              \
    X(vyi_history_ticks_l2_pb)                       \
    X(vyi_history_bars_l2_pb)                        \
    X(vyi_history_transaction_l2_pb)                 \
    X(vyi_history_order_l2_pb)                       \
    X(vyi_history_order_queue_l2_pb)                 \
    X(vyi_history_ticks_pb)                          \
    X(vyi_history_bars_pb)                           \
    X(vyi_history_ticks_n_pb)                        \
    X(vyi_history_bars_n_pb)                         \
    X(vyi_place_order_pb)                            \
    X(vyi_close_all_positions_pb)                    \
    X(vyi_get_orders_pb)                             \
    X(vyi_get_unfinished_orders_pb)                  \
    X(vyi_get_execution_reports_pb)                  \
    X(vyi_get_cash_pb)                               \
    X(vyi_get_positions_pb)                          \
    X(vyi_get_account_status_pb)                     \
    X(vyi_raw_func_pb)                               \
    X(vyi_get_cash_pb_v2)                            \
    X(vyi_get_positions_pb_v2)                       \
    X(vyi_place_algo_orders_pb)                      \
    X(vyi_get_algo_orders_pb)                        \
    X(vyi_get_entrustable_volume_by_symbol_pb)       \
    X(vyi_repay_cash_directly_pb)                    \
    X(vyi_get_collateral_instruments_pb)             \
    X(vyi_get_borrowable_instruments_pb)             \
    X(vyi_get_borrowable_instruments_positions_pb)   \
    X(vyi_get_credit_contracts_pb)                   \
    X(vyi_get_credit_cash_pb)                        \
    X(vyi_get_ipo_quota_pb)                          \
    X(vyi_get_ipo_instruments_pb)                    \
    X(vyi_get_ipo_match_number_pb)                   \
    X(vyi_get_ipo_lot_info_pb)                       \
    X(vyi_option_comb_entrust_pb)                    \
    X(vyi_option_sep_entrust_pb)                     \
    X(vyi_get_option_combinable_pb)                  \
    X(vyi_get_option_comb_position_pb)               \
    X(vyi_get_instrument_pool_by_name_pb)            \
    X(vyi_get_instrument_pools_pb)                   \
    X(vyi_get_open_call_auction)                     \
    X(vyi_get_instruments)                           \
    X(vyi_get_history_instruments)                   \
    X(vyi_get_instrumentInfos)                       \
    X(vyi_get_fuzzy_match_instrumentInfos)           \
    X(vyi_get_symbol_infos)                          \
    X(vyi_get_symbols_v2)                            \
    X(vyi_get_history_symbol)                        \
    X(vyi_get_trading_dates)                         \
    X(vyi_get_trading_dates_by_year)                 \
    X(vyi_get_previous_trading_date)                 \
    X(vyi_get_next_trading_date)                     \
    X(vyi_get_previous_n_trading_dates)              \
    X(vyi_get_next_n_trading_dates)                  \
    X(vyi_get_trading_session)                       \
    X(vyi_get_trading_time)                          \
    X(vyi_get_trading_times_ext)                     \
    X(vyi_get_sector)                                \
    X(vyi_get_industry)                              \
    X(vyi_get_concept)                               \
    X(vyi_get_constituents)                          \
    X(vyi_get_fundamentals)                          \
    X(vyi_get_fundamentals_n)                        \
    X(vyi_get_dividends)                             \
    X(vyi_get_dividends_snapshot)                    \
    X(vyi_get_continuous_contracts)                  \
    X(vyi_get_varietyinfos)                          \
    X(vyi_get_contract_expire_rest_days)             \
    X(vyi_option_get_symbols_by_exchange)            \
    X(vyi_option_get_symbols_by_in_at_out)           \
    X(vyi_option_get_delisted_dates)                 \
    X(vyi_option_get_exercise_prices)                \
    X(vyi_get_convertible_bond_call_info)            \
    X(vyi_stk_get_industry_category)                 \
    X(vyi_stk_get_industry_constituents)             \
    X(vyi_stk_get_symbol_industry)                   \
    X(vyi_stk_get_sector_category)                   \
    X(vyi_stk_get_sector_constituents)               \
    X(vyi_stk_get_symbol_sector)                     \
    X(vyi_stk_get_index_constituents)                \
    X(vyi_stk_get_index_history_constituents)        \
    X(vyi_stk_get_dividend)                          \
    X(stk_get_ration)                                \
    X(vyi_stk_get_adj_factor)                        \
    X(vyi_stk_get_shareholder_num)                   \
    X(vyi_stk_get_top_shareholder)                   \
    X(vyi_stk_get_share_change)                      \
    X(vyi_stk_get_fundamentals_balance)              \
    X(vyi_stk_get_fundamentals_balance_pt)           \
    X(vyi_stk_get_fundamentals_cashflow)             \
    X(vyi_stk_get_fundamentals_cashflow_pt)          \
    X(vyi_stk_get_fundamentals_income)               \
    X(vyi_stk_get_fundamentals_income_pt)            \
    X(vyi_stk_get_finance_prime)                     \
    X(vyi_stk_get_finance_prime_pt)                  \
    X(vyi_stk_get_finance_deriv)                     \
    X(vyi_stk_get_finance_deriv_pt)                  \
    X(vyi_stk_get_daily_valuation)                   \
    X(vyi_stk_get_daily_valuation_pt)                \
    X(vyi_stk_get_daily_mktvalue)                    \
    X(vyi_stk_get_daily_mktvalue_pt)                 \
    X(vyi_stk_get_daily_basic)                       \
    X(vyi_stk_get_daily_basic_pt)                    \
    X(vyi_stk_abnor_change_stocks)                   \
    X(vyi_stk_abnor_change_detail)                   \
    X(vyi_stk_quota_shszhk_infos)                    \
    X(vyi_stk_hk_inst_holding_detail_info)           \
    X(vyi_stk_hk_inst_holding_info)                  \
    X(vyi_stk_active_stock_top10_shszhk_info)        \
    X(vyi_stk_get_money_flow)                        \
    X(vyi_stk_get_finance_audit)                     \
    X(vyi_stk_get_finance_forecast)                  \
    X(vyi_fnd_get_etf_components)                    \
    X(vyi_fnd_get_portfolio)                         \
    X(vyi_fnd_get_net_value)                         \
    X(vyi_fnd_get_adj_factor)                        \
    X(vyi_fnd_get_dividend)                          \
    X(vyi_fnd_get_split)                             \
    X(vyi_fnd_get_share)                             \
    X(vyi_bnd_get_conversion_price)                  \
    X(vyi_bnd_get_call_info)                         \
    X(vyi_bnd_get_put_info)                          \
    X(vyi_bnd_get_amount_change)                     \
    X(vyi_bnd_get_analysis)                          \
    X(vyi_fut_get_continuous_contracts)              \
    X(vyi_fut_get_contract_info)                     \
    X(vyi_fut_get_transaction_ranking)               \
    X(vyi_fut_get_transaction_rankings)              \
    X(vyi_fut_get_warehouse_receipt)

// int f(void* req, int req_len)
#define STANDIN_REQUEST_ONLY(X)             \
    X(vyi_log_pb)                           \
    X(vyi_add_parameters_pb)                \
    X(vyi_set_parameters_pb)                \
    X(vyi_cancel_orders_pb)                 \
    X(vyi_cancel_all_orders_pb)             \
    X(vyi_cancel_algo_orders_pb)            \
    X(vyi_pause_algo_orders_pb)             \
    X(vyi_set_instrument_pool_symbols_pb)   \
    X(vyi_del_instrument_pool_by_name_pb)

// Every other function, with what a test may script for it: S status, R response, T text; Q a
// request function, P one whose first parameters are a request.
#define STANDIN_OTHERS(X)               \
    X(vyi_strerror, T)                  \
    X(vyi_get_ext_errormsg, T)          \
    X(vyi_get_c_version, T)             \
    X(vyi_set_event_callback_pb, 0)     \
    X(vyi_init, S)                      \
    X(vyi_set_mode, 0)                  \
    X(vyi_poll, S)                      \
    X(vyi_now, 0)                       \
    X(vyi_now_plus, 0)                  \
    X(vyi_run, S)                       \
    X(vyi_stop, S)                      \
    X(vyi_get_stop_error_code, S)       \
    X(vyi_set_timer, 0)                 \
    X(vyi_set_max_wait_time, 0)         \
    X(vyi_user_timer, S)                \
    X(vyi_user_timer_stop, 0)           \
    X(vyi_schedule, S)                  \
    X(vyi_set_token, S)                 \
    X(vyi_get_encrypted_token, T)       \
    X(vyi_get_orgcode, T)               \
    X(vyi_set_mfp, 0)                   \
    X(vyi_set_apitoken, 0)              \
    X(vyi_set_serv_addr, 0)             \
    X(vyi_set_serv_addr_v5, 0)          \
    X(vyi_get_serv_addr, S | T)         \
    X(vyi_set_strategy_id, 0)           \
    X(vyi_set_account_id, 0)            \
    X(vyi_set_version, 0)               \
    X(vyi_use_dsproxy, S)               \
    X(vyi_set_simtrade_only, 0)         \
    X(vyi_set_ctp_md_info, 0)           \
    X(vyi_set_backtest_config, S)       \
    X(vyi_set_backtest_intraday, 0)     \
    X(vyi_set_backtest_threadnum, 0)    \
    X(vyi_set_bus_info, 0)              \
    X(vyi_set_bus_secure, 0)            \
    X(vyi_add_bus_topic, 0)             \
    X(vyi_send_msg_to_bus, S)           \
    X(vyi_subscribe, S)                 \
    X(vyi_unsubscribe, S)               \
    X(vyi_current_pb, S | R | Q)            \
    X(vyi_get_account_info_pb, S | R | Q)   \
    X(vyi_algo_order_batch_pb, S | R | Q | P) \
    X(vyi_get_child_orders_pb, S | R | Q)   \
    X(vyi_smart_reorder, S)             \
    X(vyi_smart_reorder_cancel, S)

// clang-format on

#endif
