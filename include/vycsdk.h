/* Interface of the core library dadaz3-o: every function the c_sdk module calls.
 *
 * Shapes (all calls are made on the calling thread, with the interpreter lock held):
 *   request-response  int f(void* req, int req_len, void** res, int* res_len)
 *   request-only      int f(void* req, int req_len)
 * The request is lent for the duration of the call and only read. On success the library sets
 * *res and *res_len to a buffer it owns, valid until the caller has copied it. Returned texts are
 * NUL-terminated, owned by the library, never freed by the caller. */
#ifndef VYCSDK_H
#define VYCSDK_H

#include "vydef.h"

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(_WIN32)
/* On Windows each declaration carries the DLL-import marking, so callers link to these functions
   through the library's import table. */
#define VYI_API __declspec(dllimport)
#elif defined(VYI_BUILDING_CORE)
/* When the core itself is built on other platforms, default visibility keeps these symbols
   exported even if the build hides symbols by default. For every other consumer, VYI_API expands
   to nothing. */
#define VYI_API __attribute__((visibility("default")))
#else
#define VYI_API
#endif

/* The stand-in core library promises that no C++ exception leaves any of its functions. */
#if defined(__cplusplus) && defined(VYI_BUILDING_CORE)
#define VYI_NOEXCEPT noexcept
#else
#define VYI_NOEXCEPT
#endif

/* Event callback: event-type text, payload pointer, payload length in bytes. Both pointers are
 * valid only for the duration of the call. */
typedef void (*EventCallback)(const char* msg_type, const void* data, int data_len) VYI_NOEXCEPT;

/* Status texts and logging */
VYI_API const char* vyi_strerror(int errorno) VYI_NOEXCEPT;
/* Takes no status code, unlike vyi_strerror above, so the text it returns comes from state held in
   the core rather than from an argument. */
VYI_API const char* vyi_get_ext_errormsg(void) VYI_NOEXCEPT;
/* Request-only shape: the log request is read and only a status comes back, CSDK_OPERATE_SUCCESS
   (0) when it succeeded. */
VYI_API int vyi_log_pb(void* req, int req_len) VYI_NOEXCEPT;
/* Returns a library-owned version text; compare it as a C string. */
VYI_API const char* vyi_get_c_version(void) VYI_NOEXCEPT;

/* Events and run control */
VYI_API void vyi_set_event_callback_pb(EventCallback callback) VYI_NOEXCEPT;
/* Returns an int status; any value other than CSDK_OPERATE_SUCCESS (0) from vydef.h means the call
   did not succeed. */
VYI_API int vyi_init(void) VYI_NOEXCEPT;
/* Takes one of the vydef.h modes, VYI_MODE_LIVE (1) or VYI_MODE_BACKTEST (2). It returns void, so
   an unaccepted value cannot be reported back. */
VYI_API void vyi_set_mode(int mode) VYI_NOEXCEPT;
VYI_API int vyi_poll(void) VYI_NOEXCEPT;
/* The integer and double forms of the time are separate functions, and neither returns a status. */
VYI_API long long vyi_now(void) VYI_NOEXCEPT;
VYI_API double vyi_now_plus(void) VYI_NOEXCEPT;
VYI_API int vyi_run(void) VYI_NOEXCEPT;
VYI_API int vyi_stop(void) VYI_NOEXCEPT;
/* vyi_stop returns its own status; the code that ended a run is fetched separately through this
   call. */
VYI_API int vyi_get_stop_error_code(void) VYI_NOEXCEPT;
VYI_API void vyi_set_timer(int interval) VYI_NOEXCEPT;
VYI_API void vyi_set_max_wait_time(int max_wait_time) VYI_NOEXCEPT;
/* The period and the start delay are separate ints. Stopping goes through vyi_user_timer_stop with
   an int timer_id. */
VYI_API int vyi_user_timer(int period, int start_delay) VYI_NOEXCEPT;
VYI_API void vyi_user_timer_stop(int timer_id) VYI_NOEXCEPT;
/* Both rules are passed as texts, and an int status comes back. */
VYI_API int vyi_schedule(const char* date_rule, const char* time_rule) VYI_NOEXCEPT;

/* Identity and server settings */
VYI_API int vyi_set_token(const char* token) VYI_NOEXCEPT;
/* Returns library-owned text, whereas vyi_set_token above takes the token in and reports a status. */
VYI_API const char* vyi_get_encrypted_token(void) VYI_NOEXCEPT;
VYI_API const char* vyi_get_orgcode(void) VYI_NOEXCEPT;
/* Most setters in this group return void, so a bad value cannot be reported. Only vyi_set_token,
   vyi_get_serv_addr and vyi_use_dsproxy return a status. */
VYI_API void vyi_set_mfp(const char* mfp) VYI_NOEXCEPT;
VYI_API void vyi_set_apitoken(const char* token) VYI_NOEXCEPT;
VYI_API void vyi_set_serv_addr(const char* addr) VYI_NOEXCEPT;
VYI_API void vyi_set_serv_addr_v5(const char* addr, const char* orgcode, const char* site_id) VYI_NOEXCEPT;
/* The address comes out through the char** addr argument and the int is the status. Read addr only
   when the status is CSDK_OPERATE_SUCCESS (0). */
VYI_API int vyi_get_serv_addr(const char* serv_id, char** addr) VYI_NOEXCEPT;
VYI_API void vyi_set_strategy_id(const char* strategy_id) VYI_NOEXCEPT;
VYI_API void vyi_set_account_id(const char* account_ids) VYI_NOEXCEPT;
/* The two reserved text parameters must still be passed, since C has no default arguments. */
VYI_API void vyi_set_version(const char* sdk_version, const char* sdk_lang, const char* reserved1,
                             const char* reserved2) VYI_NOEXCEPT;
VYI_API int vyi_use_dsproxy(void) VYI_NOEXCEPT;
VYI_API void vyi_set_simtrade_only(void) VYI_NOEXCEPT;
/* Market-data front addresses and login go in as plain texts; the function returns void. */
VYI_API void vyi_set_ctp_md_info(const char* front_addresses, const char* user_name, const char* password) VYI_NOEXCEPT;

/* Backtest configuration */
VYI_API int vyi_set_backtest_config(const char* start_time, const char* end_time, double initial_cash,
                                    double transaction_ratio, double commission_ratio, double commission_unit,
                                    double slippage_ratio, double option_float_margin_ratio1,
                                    double option_float_margin_ratio2, int adjust, int match_mode,
                                    int check_cache) VYI_NOEXCEPT;
/* Backtest settings beyond vyi_set_backtest_config are separate void setters, so they report no
   failure. */
VYI_API void vyi_set_backtest_intraday(int req) VYI_NOEXCEPT;
VYI_API void vyi_set_backtest_threadnum(int n) VYI_NOEXCEPT;

/* Message bus */
VYI_API void vyi_set_bus_info(const char* server_addr, const char* user_name, const char* password) VYI_NOEXCEPT;
/* bool is the C99 type from <stdbool.h>, included above only for C builds; in C++ it is the
   built-in type. Either way, callers see a bool parameter. */
VYI_API void vyi_set_bus_secure(int in_mode, const char* tlsca, const char* tlscert, const char* tlskey,
                                bool skip_verify) VYI_NOEXCEPT;
VYI_API void vyi_add_bus_topic(const char* topic) VYI_NOEXCEPT;
/* Unlike the other bus calls, sending returns a status; 0 means it succeeded. */
VYI_API int vyi_send_msg_to_bus(const char* topic, const char* msg) VYI_NOEXCEPT;

/* Strategy parameters */
VYI_API int vyi_get_parameters_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Adding and setting parameters are request-only: a request goes in and only a status comes out.
   vyi_get_parameters_pb above also fills a response. */
VYI_API int vyi_add_parameters_pb(void* req, int req_len) VYI_NOEXCEPT;
VYI_API int vyi_set_parameters_pb(void* req, int req_len) VYI_NOEXCEPT;

/* Subscriptions and snapshots */
VYI_API int vyi_subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous) VYI_NOEXCEPT;
/* Returns a status. Unlike subscribe above, it has no unsubscribe_previous flag. */
VYI_API int vyi_unsubscribe(const char* symbols, const char* frequency) VYI_NOEXCEPT;
/* Mixed shape: no request buffer. The symbols and fields texts and a bool go in directly, and the
   result comes out through res and res_len. */
VYI_API int vyi_current_pb(const char* symbols, bool include_call_auction, const char* fields, void** res,
                           int* res_len) VYI_NOEXCEPT;
/* vyi_current_price_pb and vyi_last_tick_pb use the ordinary request-response shape, unlike
   vyi_current_pb above. */
VYI_API int vyi_current_price_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_last_tick_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* History and level-2 queries */
VYI_API int vyi_history_ticks_l2_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Like vyi_history_ticks_l2_pb above, this and every history query below it take a request and
   fill a response. */
VYI_API int vyi_history_bars_l2_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_transaction_l2_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_order_l2_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_order_queue_l2_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_ticks_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_bars_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_ticks_n_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_history_bars_n_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* Orders, cash and positions */
VYI_API int vyi_place_order_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Request-only, unlike placing an order: cancelling reports only a status, with no response
   buffer. */
VYI_API int vyi_cancel_orders_pb(void* req, int req_len) VYI_NOEXCEPT;
VYI_API int vyi_cancel_all_orders_pb(void* req, int req_len) VYI_NOEXCEPT;
/* Closing all positions does fill a response, unlike the two cancel calls above it. */
VYI_API int vyi_close_all_positions_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_orders_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_unfinished_orders_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_execution_reports_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_cash_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_positions_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Response-only: no request goes in, and the result comes back through res and res_len. orders.cpp
   binds it under py_vyi_get_accounts. */
VYI_API int vyi_get_account_info_pb(void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_account_status_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_raw_func_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* The _v2 calls drop the _pb suffix yet keep the request-response shape. Because they are extern
   "C", these names are the exact linker symbols a binding must match. */
VYI_API int vyi_get_cash_pb_v2(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_positions_pb_v2(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* Algorithmic orders and smart re-ordering */
VYI_API int vyi_place_algo_orders_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Takes the request first, then algo_name and algo_params as texts, then the response outputs. The
   Names list in algo_orders.cpp gives the same order. */
VYI_API int vyi_algo_order_batch_pb(void* req, int req_len, const char* algo_name, const char* algo_params, void** res,
                                    int* res_len) VYI_NOEXCEPT;
/* Cancelling and pausing algo orders are request-only and return just a status. */
VYI_API int vyi_cancel_algo_orders_pb(void* req, int req_len) VYI_NOEXCEPT;
VYI_API int vyi_pause_algo_orders_pb(void* req, int req_len) VYI_NOEXCEPT;
VYI_API int vyi_get_algo_orders_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* No request buffer: the account id and algo id go in as texts, and the result comes back through
   res and res_len. */
VYI_API int vyi_get_child_orders_pb(const char* account_id, const char* algo_id, void** res, int* res_len) VYI_NOEXCEPT;
/* All inputs are scalars or texts, and only the int comes back. The argument order matches
   SmartReorderParameters in algo_orders.cpp, so a change here needs the same change there. */
VYI_API int vyi_smart_reorder(const char* symbol, double price, int volume, int side, int order_type,
                              int position_effect, int repeat_n, int max_price_offset, int time_out, int time_wait,
                              const char* account) VYI_NOEXCEPT;
/* Takes a single int id and, like vyi_smart_reorder, uses no buffers. */
VYI_API int vyi_smart_reorder_cancel(int reorder_id) VYI_NOEXCEPT;
/* Although it sits in the algo group, this has the plain request-response shape. */
VYI_API int vyi_get_entrustable_volume_by_symbol_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* Credit, IPO, options and instrument pools */
VYI_API int vyi_repay_cash_directly_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* This call and those down to vyi_get_ipo_lot_info_pb, like vyi_repay_cash_directly_pb above, take
   a request and fill a response. credit_ipo_options.cpp binds them with decorated. */
VYI_API int vyi_get_collateral_instruments_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_borrowable_instruments_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_borrowable_instruments_positions_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_credit_contracts_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_credit_cash_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_ipo_quota_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_ipo_instruments_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_ipo_match_number_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_ipo_lot_info_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* credit_ipo_options.cpp binds the option, pool and auction calls from here on without decorated. */
VYI_API int vyi_option_comb_entrust_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_option_sep_entrust_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_option_combinable_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_option_comb_position_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_instrument_pool_by_name_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_instrument_pools_pb(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Setting pool symbols and deleting a pool are request-only; only a status comes back. */
VYI_API int vyi_set_instrument_pool_symbols_pb(void* req, int req_len) VYI_NOEXCEPT;
VYI_API int vyi_del_instrument_pool_by_name_pb(void* req, int req_len) VYI_NOEXCEPT;
/* Has no _pb suffix, yet the request-response shape is the same. */
VYI_API int vyi_get_open_call_auction(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* Reference queries */
VYI_API int vyi_get_instruments(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Like vyi_get_instruments above, every reference query in this group takes a request and fills a
   response. */
VYI_API int vyi_get_history_instruments(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* The mixed-case name is the exact exported symbol: extern "C" keeps it unmangled, so a binding
   must spell it the same way. */
VYI_API int vyi_get_instrumentInfos(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_fuzzy_match_instrumentInfos(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_symbol_infos(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_symbols_v2(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_history_symbol(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* The trading-date calls differ only in the request they read; each answers through res and
   res_len. */
VYI_API int vyi_get_trading_dates(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_trading_dates_by_year(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_previous_trading_date(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_next_trading_date(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_previous_n_trading_dates(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_next_n_trading_dates(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_trading_session(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_trading_time(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_trading_times_ext(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* These sector and industry lookups are separate functions from the vyi_stk_ ones below, which
   security_data.cpp binds. */
VYI_API int vyi_get_sector(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_industry(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_concept(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_constituents(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_fundamentals(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_fundamentals_n(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_dividends(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_dividends_snapshot(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Separate from vyi_fut_get_continuous_contracts below; the two names differ only by fut_, so bind
   the one intended. */
VYI_API int vyi_get_continuous_contracts(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_varietyinfos(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_get_contract_expire_rest_days(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_option_get_symbols_by_exchange(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_option_get_symbols_by_in_at_out(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_option_get_delisted_dates(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_option_get_exercise_prices(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Separate from vyi_bnd_get_call_info below, although both names mention call info. */
VYI_API int vyi_get_convertible_bond_call_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

/* Equity, fund, bond and futures data queries */
VYI_API int vyi_stk_get_industry_category(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Like vyi_stk_get_industry_category above, every function in this group through
   vyi_fut_get_warehouse_receipt has the request-response shape. security_data.cpp binds each one
   without decorated. */
VYI_API int vyi_stk_get_industry_constituents(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_symbol_industry(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_sector_category(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_sector_constituents(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_symbol_sector(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_index_constituents(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_index_history_constituents(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_dividend(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* The only function here without the vyi_ prefix, so a symbol search for vyi_ misses it. */
VYI_API int stk_get_ration(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_adj_factor(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_shareholder_num(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_top_shareholder(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_share_change(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_fundamentals_balance(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Each _pt function is declared beside its plain form with the same shape, and the two are bound
   as separate rows. */
VYI_API int vyi_stk_get_fundamentals_balance_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_fundamentals_cashflow(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_fundamentals_cashflow_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_fundamentals_income(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_fundamentals_income_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_prime(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_prime_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_deriv(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_deriv_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_valuation(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_valuation_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_mktvalue(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_mktvalue_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_basic(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_daily_basic_pt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_abnor_change_stocks(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_abnor_change_detail(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_quota_shszhk_infos(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_hk_inst_holding_detail_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_hk_inst_holding_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* security_data.cpp lists this function twice under one name, so renaming it means changing both
   rows. */
VYI_API int vyi_stk_active_stock_top10_shszhk_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_money_flow(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_audit(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_stk_get_finance_forecast(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Bound in security_data.cpp under a name ending in etf_constituents, so a search by either name
   finds only one side. */
VYI_API int vyi_fnd_get_etf_components(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_portfolio(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_net_value(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_adj_factor(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_dividend(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_split(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fnd_get_share(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_bnd_get_conversion_price(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_bnd_get_call_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_bnd_get_put_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_bnd_get_amount_change(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_bnd_get_analysis(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Distinct from vyi_get_continuous_contracts in the reference group. */
VYI_API int vyi_fut_get_continuous_contracts(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fut_get_contract_info(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fut_get_transaction_ranking(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
VYI_API int vyi_fut_get_transaction_rankings(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;
/* Last declaration inside the extern "C" block. A function declared after the closing brace would
   get C++ linkage when this header is compiled as C++. */
VYI_API int vyi_fut_get_warehouse_receipt(void* req, int req_len, void** res, int* res_len) VYI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
