"""The module's expected surface, written down independently of the C++ tables: every wrapper's
Python name, the core-library function it must call, its calling form and whether it is decorated.
Tests run their tables of cases over these lists, so a wrapper added here is tested by them all."""

# Request-response wrappers: one positional request, the result pair back.
REQUEST_RESPONSE = {
    # strategy parameters, snapshots, history
    "py_vyi_get_parameters": "vyi_get_parameters_pb",
    "py_vyi_current_price": "vyi_current_price_pb",
    "py_vyi_last_tick": "vyi_last_tick_pb",
    "py_vyi_history_ticks_l2": "vyi_history_ticks_l2_pb",
    "py_vyi_history_bars_l2": "vyi_history_bars_l2_pb",
    "py_vyi_history_transaction_l2": "vyi_history_transaction_l2_pb",
    "py_vyi_history_order_l2": "vyi_history_order_l2_pb",
    "py_vyi_history_order_queue_l2": "vyi_history_order_queue_l2_pb",
    "py_vyi_history_ticks_pb": "vyi_history_ticks_pb",
    "py_vyi_history_bars_pb": "vyi_history_bars_pb",
    "py_vyi_history_ticks_n_pb": "vyi_history_ticks_n_pb",
    "py_vyi_history_bars_n_pb": "vyi_history_bars_n_pb",
    # orders, cash and positions
    "py_vyi_place_order": "vyi_place_order_pb",
    "py_vyi_close_all_positions": "vyi_close_all_positions_pb",
    "py_vyi_get_orders": "vyi_get_orders_pb",
    "py_vyi_get_unfinished_orders": "vyi_get_unfinished_orders_pb",
    "py_vyi_get_execution_reports": "vyi_get_execution_reports_pb",
    "py_vyi_get_cash": "vyi_get_cash_pb",
    "py_vyi_get_positions": "vyi_get_positions_pb",
    "py_vyi_get_account_status": "vyi_get_account_status_pb",
    "py_vyi_raw_func": "vyi_raw_func_pb",
    "py_vyi_get_cash_pb_v2": "vyi_get_cash_pb_v2",
    "py_vyi_get_positions_pb_v2": "vyi_get_positions_pb_v2",
    # algorithmic orders
    "py_vyi_place_algo_orders": "vyi_place_algo_orders_pb",
    "py_vyi_get_algo_orders": "vyi_get_algo_orders_pb",
    "py_vyi_get_entrustable_volume_by_symbol_pb": "vyi_get_entrustable_volume_by_symbol_pb",
    # credit, IPO, options, pools
    "py_vyi_repay_cash_directly_pb": "vyi_repay_cash_directly_pb",
    "py_vyi_get_collateral_instruments_pb": "vyi_get_collateral_instruments_pb",
    "py_vyi_get_borrowable_instruments_pb": "vyi_get_borrowable_instruments_pb",
    "py_vyi_get_borrowable_instruments_positions_pb": "vyi_get_borrowable_instruments_positions_pb",
    "py_vyi_get_credit_contracts_pb": "vyi_get_credit_contracts_pb",
    "py_vyi_get_credit_cash_pb": "vyi_get_credit_cash_pb",
    "py_vyi_get_ipo_quota_pb": "vyi_get_ipo_quota_pb",
    "py_vyi_get_ipo_instruments_pb": "vyi_get_ipo_instruments_pb",
    "py_vyi_get_ipo_match_number_pb": "vyi_get_ipo_match_number_pb",
    "py_vyi_get_ipo_lot_info_pb": "vyi_get_ipo_lot_info_pb",
    "py_vyi_option_comb_entrust_pb": "vyi_option_comb_entrust_pb",
    "py_vyi_option_sep_entrust_pb": "vyi_option_sep_entrust_pb",
    "py_vyi_get_option_combinable_pb": "vyi_get_option_combinable_pb",
    "py_vyi_get_option_comb_position_pb": "vyi_get_option_comb_position_pb",
    "py_vyi_get_instrument_pool_by_name_pb": "vyi_get_instrument_pool_by_name_pb",
    "py_vyi_get_instrument_pools_pb": "vyi_get_instrument_pools_pb",
    "py_vyi_get_open_call_auction": "vyi_get_open_call_auction",
}

# The reference query family.
REFERENCE_QUERIES = {
    "py_vyi_get_instruments": "vyi_get_instruments",
    "py_vyi_get_history_instruments": "vyi_get_history_instruments",
    "py_vyi_get_instrumentInfos": "vyi_get_instrumentInfos",
    "py_vyi_get_fuzzy_match_instrumentInfos": "vyi_get_fuzzy_match_instrumentInfos",
    "py_vyi_get_symbol_infos": "vyi_get_symbol_infos",
    "py_vyi_get_symbols_v2": "vyi_get_symbols_v2",
    "py_vyi_get_history_symbol": "vyi_get_history_symbol",
    "py_vyi_get_trading_dates": "vyi_get_trading_dates",
    "py_get_trading_dates_by_year": "vyi_get_trading_dates_by_year",
    "py_vyi_get_previous_trading_date": "vyi_get_previous_trading_date",
    "py_vyi_get_next_trading_date": "vyi_get_next_trading_date",
    "py_vyi_get_previous_n_trading_dates": "vyi_get_previous_n_trading_dates",
    "py_vyi_get_next_n_trading_dates": "vyi_get_next_n_trading_dates",
    "py_vyi_get_trading_session": "vyi_get_trading_session",
    "py_vyi_get_trading_time": "vyi_get_trading_time",
    "py_vyi_get_trading_times_ext": "vyi_get_trading_times_ext",
    "py_vyi_get_sector": "vyi_get_sector",
    "py_vyi_get_industry": "vyi_get_industry",
    "py_vyi_get_concept": "vyi_get_concept",
    "py_vyi_get_constituents": "vyi_get_constituents",
    "py_vyi_get_fundamentals": "vyi_get_fundamentals",
    "py_vyi_get_fundamentals_n": "vyi_get_fundamentals_n",
    "py_vyi_get_dividends": "vyi_get_dividends",
    "py_vyi_get_dividends_snapshot": "vyi_get_dividends_snapshot",
    "py_vyi_get_continuous_contracts": "vyi_get_continuous_contracts",
    "py_vyi_get_varietyinfos": "vyi_get_varietyinfos",
    "py_vyi_get_contract_expire_rest_days": "vyi_get_contract_expire_rest_days",
    "py_vyi_option_get_symbols_by_exchange": "vyi_option_get_symbols_by_exchange",
    "py_vyi_option_get_symbols_by_in_at_out": "vyi_option_get_symbols_by_in_at_out",
    "py_vyi_option_get_delisted_dates": "vyi_option_get_delisted_dates",
    "py_vyi_option_get_exercise_prices": "vyi_option_get_exercise_prices",
    "py_vyi_get_convertible_bond_call_info": "vyi_get_convertible_bond_call_info",
}

_SECURITY_DATA = """
stk_get_industry_category stk_get_industry_constituents stk_get_symbol_industry stk_get_sector_category
stk_get_sector_constituents stk_get_symbol_sector stk_get_index_constituents
stk_get_index_history_constituents stk_get_dividend stk_get_adj_factor stk_get_shareholder_num
stk_get_top_shareholder stk_get_share_change stk_get_fundamentals_balance stk_get_fundamentals_balance_pt
stk_get_fundamentals_cashflow stk_get_fundamentals_cashflow_pt stk_get_fundamentals_income
stk_get_fundamentals_income_pt stk_get_finance_prime stk_get_finance_prime_pt stk_get_finance_deriv
stk_get_finance_deriv_pt stk_get_daily_valuation stk_get_daily_valuation_pt stk_get_daily_mktvalue
stk_get_daily_mktvalue_pt stk_get_daily_basic stk_get_daily_basic_pt stk_abnor_change_stocks
stk_abnor_change_detail stk_quota_shszhk_infos stk_hk_inst_holding_detail_info stk_hk_inst_holding_info
stk_active_stock_top10_shszhk_info stk_get_money_flow stk_get_finance_audit stk_get_finance_forecast
fnd_get_portfolio fnd_get_net_value fnd_get_adj_factor fnd_get_dividend fnd_get_split fnd_get_share
bnd_get_conversion_price bnd_get_call_info bnd_get_put_info bnd_get_amount_change bnd_get_analysis
fut_get_continuous_contracts fut_get_contract_info fut_get_transaction_ranking fut_get_transaction_rankings
fut_get_warehouse_receipt
"""
SECURITY_DATA = {"py_vyi_" + name: "vyi_" + name for name in _SECURITY_DATA.split()}
SECURITY_DATA["py_stk_get_ration"] = "stk_get_ration"
SECURITY_DATA["py_vyi_fnd_get_etf_constituents"] = "vyi_fnd_get_etf_components"

REQUEST_RESPONSE.update(REFERENCE_QUERIES)
REQUEST_RESPONSE.update(SECURITY_DATA)

# Request-only wrappers: one positional request, the bare status back.
REQUEST_ONLY = {
    "py_vyi_log": "vyi_log_pb",
    "py_vyi_add_parameters": "vyi_add_parameters_pb",
    "py_vyi_set_parameters": "vyi_set_parameters_pb",
    "py_vyi_cancel_order": "vyi_cancel_orders_pb",
    "py_vyi_cancel_all_orders": "vyi_cancel_all_orders_pb",
    "py_vyi_cancel_algo_orders": "vyi_cancel_algo_orders_pb",
    "py_vyi_pause_algo_orders": "vyi_pause_algo_orders_pb",
    "py_vyi_set_instrument_pool_symbols_pb": "vyi_set_instrument_pool_symbols_pb",
    "py_vyi_del_instrument_pool_by_name_pb": "vyi_del_instrument_pool_by_name_pb",
}

# Every other wrapper: its core function, and its Python parameters (None: exactly one positional).
OTHER_WRAPPERS = {
    "py_vyi_strerror": ("vyi_strerror", None),
    "py_vyi_get_ext_errormsg": ("vyi_get_ext_errormsg", ()),
    "py_vyi_set_data_callback": ("vyi_set_event_callback_pb", None),
    "py_vyi_run": ("vyi_run", ()),
    "py_vyi_stop": ("vyi_stop", ()),
    "py_vyi_set_timer": ("vyi_set_timer", None),
    "py_vyi_user_timer": ("vyi_user_timer", ("period", "start_delay")),
    "py_vyi_user_timer_stop": ("vyi_user_timer_stop", None),
    "py_vyi_schedule": ("vyi_schedule", ("date_rule", "time_rule")),
    "py_vyi_get_stop_error_code": ("vyi_get_stop_error_code", ()),
    "py_vyi_set_max_wait_time": ("vyi_set_max_wait_time", None),
    "py_vyi_set_token": ("vyi_set_token", None),
    "py_vyi_get_encrypted_token": ("vyi_get_encrypted_token", ()),
    "py_vyi_get_orgcode": ("vyi_get_orgcode", ()),
    "py_vyi_set_mfp": ("vyi_set_mfp", None),
    "py_vyi_set_apitoken": ("vyi_set_apitoken", None),
    "py_vyi_set_serv_addr": ("vyi_set_serv_addr", None),
    "py_vyi_set_serv_addr_v5": ("vyi_set_serv_addr_v5", ("addr", "orgcode", "site_id")),
    "py_vyi_get_serv_addr": ("vyi_get_serv_addr", None),
    "py_vyi_set_strategy_id": ("vyi_set_strategy_id", None),
    "py_vyi_set_account_id": ("vyi_set_account_id", None),
    "py_vyi_set_version": ("vyi_set_version", ("sdk_version", "sdk_lang")),
    "py_vyi_use_dsproxy": ("vyi_use_dsproxy", ()),
    "py_vyi_set_simtrade_only": ("vyi_set_simtrade_only", ()),
    "py_vyi_set_ctp_md_info": ("vyi_set_ctp_md_info", ("front_addresses", "user_name", "password")),
    "py_vyi_set_backtest_config": ("vyi_set_backtest_config", (
        "start_time", "end_time", "initial_cash", "transaction_ratio", "commission_ratio", "commission_unit",
        "slippage_ratio", "option_float_margin_ratio1", "option_float_margin_ratio2", "adjust", "match_mode",
        "check_cache")),
    "py_vyi_set_backtest_intraday": ("vyi_set_backtest_intraday", None),
    "py_vyi_set_backtest_threadnum": ("vyi_set_backtest_threadnum", None),
    "py_vyi_set_bus_info": ("vyi_set_bus_info", ("server_addr", "user_name", "password")),
    "py_vyi_set_bus_secure": ("vyi_set_bus_secure", ("in_mode", "tlsca", "tlscert", "tlskey", "skip_verify")),
    "py_vyi_add_bus_topic": ("vyi_add_bus_topic", None),
    "py_vyi_send_msg_to_bus": ("vyi_send_msg_to_bus", ("topic", "msg")),
    "py_vyi_subscribe": ("vyi_subscribe", ("symbols", "frequency", "unsubscribe_previous")),
    "py_vyi_unsubscribe": ("vyi_unsubscribe", ("symbols", "frequency")),
    "py_vyi_current": ("vyi_current_pb", ("symbols", "fields", "include_call_auction")),
    "py_vyi_get_accounts": ("vyi_get_account_info_pb", ()),
    "py_vyi_algo_order_batch": ("vyi_algo_order_batch_pb", ("req", "algo_name", "algo_params")),
    "py_vyi_get_child_orders": ("vyi_get_child_orders_pb", ("account_id", "algo_id")),
    "py_vyi_smart_reorder": ("vyi_smart_reorder", (
        "symbol", "price", "volume", "side", "order_type", "position_effect", "repeat_n", "max_price_offset",
        "time_out", "time_wait", "account")),
    "py_vyi_smart_reorder_cancel": ("vyi_smart_reorder_cancel", None),
}

DECORATED = set("""
py_vyi_current py_vyi_current_price py_vyi_get_serv_addr py_vyi_set_bus_info py_vyi_set_bus_secure
py_vyi_add_bus_topic py_vyi_send_msg_to_bus py_vyi_schedule py_vyi_set_backtest_config py_vyi_place_order
py_vyi_set_backtest_intraday py_vyi_last_tick py_vyi_get_unfinished_orders py_vyi_get_orders
py_vyi_cancel_all_orders py_vyi_close_all_positions py_vyi_get_execution_reports py_vyi_get_cash
py_vyi_get_positions py_vyi_cancel_order py_vyi_set_strategy_id py_vyi_subscribe py_vyi_set_token
py_vyi_get_encrypted_token py_vyi_get_orgcode py_vyi_set_mfp py_vyi_set_apitoken py_vyi_unsubscribe
py_vyi_set_serv_addr py_vyi_set_ctp_md_info py_vyi_get_account_status py_vyi_raw_func
py_vyi_repay_cash_directly_pb py_vyi_get_collateral_instruments_pb py_vyi_get_borrowable_instruments_pb
py_vyi_get_borrowable_instruments_positions_pb py_vyi_get_credit_contracts_pb py_vyi_get_credit_cash_pb
py_vyi_get_ipo_quota_pb py_vyi_get_ipo_instruments_pb py_vyi_get_ipo_match_number_pb
py_vyi_get_ipo_lot_info_pb py_vyi_set_version py_vyi_history_ticks_l2 py_vyi_history_bars_l2
py_vyi_history_transaction_l2 py_vyi_place_algo_orders py_vyi_algo_order_batch py_vyi_cancel_algo_orders
py_vyi_pause_algo_orders py_vyi_get_algo_orders py_vyi_get_child_orders py_vyi_history_order_l2
py_vyi_history_order_queue_l2 py_vyi_get_entrustable_volume_by_symbol_pb py_vyi_smart_reorder
py_vyi_smart_reorder_cancel py_vyi_user_timer py_vyi_user_timer_stop
""".split())

HELPERS = ("is_windows", "is_linux", "adapt_to_python3", "c_status_ok", "c_status_fail")

NATIVE_CALLABLES = (
    "vyi_add_bus_topic", "vyi_get_c_version", "vyi_get_encrypted_token", "vyi_get_ext_errormsg",
    "vyi_get_orgcode", "vyi_init", "vyi_now", "vyi_now_plus", "vyi_poll", "vyi_send_msg_to_bus",
    "vyi_set_bus_info", "vyi_set_bus_secure", "vyi_set_mode", "vyi_strerror",
)

RECORD_CLASSES = ("QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2")

ALL_WRAPPERS = {**REQUEST_RESPONSE, **REQUEST_ONLY, **{name: core for name, (core, _) in OTHER_WRAPPERS.items()}}

