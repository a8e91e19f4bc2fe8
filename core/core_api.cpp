// Every function of the core library's interface. Each call is journaled, answers with its
// scripted status, response or text, and then delivers the queued events if a test asked for
// delivery during this function. Run control also does its real work on the event loop.
#include <cstdio>

#include "standin.h"

using namespace standin;
using journal::Callback;
using journal::Request;
using journal::Text;

namespace {

template <class... Args>
void setter(Fn fn, const Args&... args) {
    if (fast()) return;
    journal::record(fn, args...);
    loop::after_call(fn);
}

template <class... Args>
int status_call(Fn fn, const Args&... args) {
    if (fast()) return CSDK_OPERATE_SUCCESS;
    journal::record(fn, args...);
    int status = scripts::status(fn, CSDK_OPERATE_SUCCESS);
    loop::after_call(fn);
    return status;
}

template <class... Args>
int response_call(Fn fn, void** res, int* res_len, const Args&... args) {
    if (fast()) {
        scripts::respond_unlocked(fn, CSDK_OPERATE_SUCCESS, res, res_len);
        return CSDK_OPERATE_SUCCESS;
    }
    journal::record(fn, args...);
    int status = scripts::status(fn, CSDK_OPERATE_SUCCESS);
    scripts::respond(fn, status, res, res_len);
    loop::after_call(fn);
    return status;
}

// For run control: the loop's own result, which a scripted status replaces.
int finish(Fn fn, int natural) {
    if (fast()) return natural;
    int status = scripts::status(fn, natural);
    loop::after_call(fn);
    return status;
}

template <class... Args>
void record_unless_fast(Fn fn, const Args&... args) {
    if (!fast()) journal::record(fn, args...);
}

template <class... Args>
const char* text_call(Fn fn, const char* natural, const Args&... args) {
    scripts::TextResult scripted = fast() ? scripts::text_unlocked(fn) : scripts::text(fn);
    if (!fast()) {
        journal::record(fn, args...);
        loop::after_call(fn);
    }
    return scripted.scripted ? scripted.text : natural;
}

}  // namespace

#define STANDIN_DEFINE_REQUEST_RESPONSE(name)                                \
    int name(void* req, int req_len, void** res, int* res_len) {             \
        return response_call(Fn::name, res, res_len, Request{req, req_len}); \
    }
#define STANDIN_DEFINE_REQUEST_ONLY(name) \
    int name(void* req, int req_len) { return status_call(Fn::name, Request{req, req_len}); }

STANDIN_REQUEST_RESPONSE(STANDIN_DEFINE_REQUEST_RESPONSE)
STANDIN_REQUEST_ONLY(STANDIN_DEFINE_REQUEST_ONLY)

const char* vyi_strerror(int errorno) {
    // Per thread, so that a text stays put while its caller copies it.
    thread_local char message[24];
    std::snprintf(message, sizeof message, "error %d", errorno);
    return text_call(Fn::vyi_strerror, message, errorno);
}

const char* vyi_get_ext_errormsg(void) { return text_call(Fn::vyi_get_ext_errormsg, ""); }
const char* vyi_get_c_version(void) { return text_call(Fn::vyi_get_c_version, "1.0.0"); }
const char* vyi_get_encrypted_token(void) { return text_call(Fn::vyi_get_encrypted_token, ""); }
const char* vyi_get_orgcode(void) { return text_call(Fn::vyi_get_orgcode, ""); }

void vyi_set_event_callback_pb(EventCallback callback) {
    record_unless_fast(Fn::vyi_set_event_callback_pb, Callback{callback});
    loop::set_callback(callback);
    finish(Fn::vyi_set_event_callback_pb, 0);
}

int vyi_init(void) { return status_call(Fn::vyi_init); }

void vyi_set_mode(int mode) {
    record_unless_fast(Fn::vyi_set_mode, mode);
    loop::set_mode(mode);
    finish(Fn::vyi_set_mode, 0);
}

int vyi_poll(void) {
    record_unless_fast(Fn::vyi_poll);
    return finish(Fn::vyi_poll, loop::poll());
}

long long vyi_now(void) {
    record_unless_fast(Fn::vyi_now);
    long long now = loop::now_ms();
    finish(Fn::vyi_now, 0);
    return now;
}

double vyi_now_plus(void) {
    record_unless_fast(Fn::vyi_now_plus);
    double now = static_cast<double>(loop::now_ms()) / 1000.0;
    finish(Fn::vyi_now_plus, 0);
    return now;
}

int vyi_run(void) {
    record_unless_fast(Fn::vyi_run);
    return finish(Fn::vyi_run, loop::run());
}

int vyi_stop(void) {
    record_unless_fast(Fn::vyi_stop);
    return finish(Fn::vyi_stop, loop::stop());
}

int vyi_get_stop_error_code(void) {
    record_unless_fast(Fn::vyi_get_stop_error_code);
    return finish(Fn::vyi_get_stop_error_code, loop::stop_error_code());
}

void vyi_set_timer(int interval) {
    record_unless_fast(Fn::vyi_set_timer, interval);
    loop::set_timer(interval);
    finish(Fn::vyi_set_timer, 0);
}

void vyi_set_max_wait_time(int max_wait_time) {
    record_unless_fast(Fn::vyi_set_max_wait_time, max_wait_time);
    loop::set_max_wait_time(max_wait_time);
    finish(Fn::vyi_set_max_wait_time, 0);
}

int vyi_user_timer(int period, int start_delay) {
    record_unless_fast(Fn::vyi_user_timer, period, start_delay);
    return finish(Fn::vyi_user_timer, loop::user_timer(period, start_delay));
}

void vyi_user_timer_stop(int timer_id) {
    record_unless_fast(Fn::vyi_user_timer_stop, timer_id);
    loop::user_timer_stop(timer_id);
    finish(Fn::vyi_user_timer_stop, 0);
}

int vyi_schedule(const char* date_rule, const char* time_rule) {
    record_unless_fast(Fn::vyi_schedule, Text{date_rule}, Text{time_rule});
    return finish(Fn::vyi_schedule, loop::schedule(date_rule, time_rule));
}

int vyi_set_token(const char* token) { return status_call(Fn::vyi_set_token, Text{token}); }
void vyi_set_mfp(const char* mfp) { setter(Fn::vyi_set_mfp, Text{mfp}); }
void vyi_set_apitoken(const char* token) { setter(Fn::vyi_set_apitoken, Text{token}); }
void vyi_set_serv_addr(const char* addr) { setter(Fn::vyi_set_serv_addr, Text{addr}); }

void vyi_set_serv_addr_v5(const char* addr, const char* orgcode, const char* site_id) {
    setter(Fn::vyi_set_serv_addr_v5, Text{addr}, Text{orgcode}, Text{site_id});
}

// The text out-parameter follows the response rule: a scripted text is always set, the default
// address only on success.
int vyi_get_serv_addr(const char* serv_id, char** addr) {
    static char default_address[] = "127.0.0.1:7001";
    constexpr Fn fn = Fn::vyi_get_serv_addr;
    scripts::TextResult scripted = fast() ? scripts::text_unlocked(fn) : scripts::text(fn);
    int status = CSDK_OPERATE_SUCCESS;
    if (!fast()) {
        journal::record(fn, Text{serv_id});
        status = scripts::status(fn, CSDK_OPERATE_SUCCESS);
    }
    if (scripted.scripted) *addr = const_cast<char*>(scripted.text);
    else if (status == CSDK_OPERATE_SUCCESS) *addr = default_address;
    if (!fast()) loop::after_call(fn);
    return status;
}

void vyi_set_strategy_id(const char* strategy_id) { setter(Fn::vyi_set_strategy_id, Text{strategy_id}); }
void vyi_set_account_id(const char* account_ids) { setter(Fn::vyi_set_account_id, Text{account_ids}); }

void vyi_set_version(const char* sdk_version, const char* sdk_lang, const char* reserved1, const char* reserved2) {
    setter(Fn::vyi_set_version, Text{sdk_version}, Text{sdk_lang}, Text{reserved1}, Text{reserved2});
}

int vyi_use_dsproxy(void) { return status_call(Fn::vyi_use_dsproxy); }
void vyi_set_simtrade_only(void) { setter(Fn::vyi_set_simtrade_only); }

void vyi_set_ctp_md_info(const char* front_addresses, const char* user_name, const char* password) {
    setter(Fn::vyi_set_ctp_md_info, Text{front_addresses}, Text{user_name}, Text{password});
}

int vyi_set_backtest_config(const char* start_time, const char* end_time, double initial_cash, double transaction_ratio,
                            double commission_ratio, double commission_unit, double slippage_ratio,
                            double option_float_margin_ratio1, double option_float_margin_ratio2, int adjust,
                            int match_mode, int check_cache) {
    return status_call(Fn::vyi_set_backtest_config, Text{start_time}, Text{end_time}, initial_cash, transaction_ratio,
                       commission_ratio, commission_unit, slippage_ratio, option_float_margin_ratio1,
                       option_float_margin_ratio2, adjust, match_mode, check_cache);
}

void vyi_set_backtest_intraday(int req) { setter(Fn::vyi_set_backtest_intraday, req); }
void vyi_set_backtest_threadnum(int n) { setter(Fn::vyi_set_backtest_threadnum, n); }

void vyi_set_bus_info(const char* server_addr, const char* user_name, const char* password) {
    setter(Fn::vyi_set_bus_info, Text{server_addr}, Text{user_name}, Text{password});
}

void vyi_set_bus_secure(int in_mode, const char* tlsca, const char* tlscert, const char* tlskey, bool skip_verify) {
    setter(Fn::vyi_set_bus_secure, in_mode, Text{tlsca}, Text{tlscert}, Text{tlskey}, skip_verify);
}

void vyi_add_bus_topic(const char* topic) { setter(Fn::vyi_add_bus_topic, Text{topic}); }

int vyi_send_msg_to_bus(const char* topic, const char* msg) {
    return status_call(Fn::vyi_send_msg_to_bus, Text{topic}, Text{msg});
}

int vyi_subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous) {
    constexpr Fn fn = Fn::vyi_subscribe;
    if (fast()) return CSDK_OPERATE_SUCCESS;
    journal::record(fn, Text{symbols}, Text{frequency}, unsubscribe_previous);
    int status = scripts::status(fn, CSDK_OPERATE_SUCCESS);
    if (status == CSDK_OPERATE_SUCCESS) loop::subscribed(symbols);
    loop::after_call(fn);
    return status;
}

int vyi_unsubscribe(const char* symbols, const char* frequency) {
    return status_call(Fn::vyi_unsubscribe, Text{symbols}, Text{frequency});
}

int vyi_current_pb(const char* symbols, bool include_call_auction, const char* fields, void** res, int* res_len) {
    return response_call(Fn::vyi_current_pb, res, res_len, Text{symbols}, include_call_auction, Text{fields});
}

int vyi_get_account_info_pb(void** res, int* res_len) {
    return response_call(Fn::vyi_get_account_info_pb, res, res_len);
}

int vyi_algo_order_batch_pb(void* req, int req_len, const char* algo_name, const char* algo_params, void** res,
                            int* res_len) {
    return response_call(Fn::vyi_algo_order_batch_pb, res, res_len, Request{req, req_len}, Text{algo_name},
                         Text{algo_params});
}

int vyi_get_child_orders_pb(const char* account_id, const char* algo_id, void** res, int* res_len) {
    return response_call(Fn::vyi_get_child_orders_pb, res, res_len, Text{account_id}, Text{algo_id});
}

int vyi_smart_reorder(const char* symbol, double price, int volume, int side, int order_type, int position_effect,
                      int repeat_n, int max_price_offset, int time_out, int time_wait, const char* account) {
    return status_call(Fn::vyi_smart_reorder, Text{symbol}, price, volume, side, order_type, position_effect, repeat_n,
                       max_price_offset, time_out, time_wait, Text{account});
}

int vyi_smart_reorder_cancel(int reorder_id) { return status_call(Fn::vyi_smart_reorder_cancel, reorder_id); }
