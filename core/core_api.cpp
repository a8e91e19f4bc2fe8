// Every function of the core library's interface. Each call runs through dispatch(): it is
// journaled, takes its answer (a replayed session's, else scripts::take: a scripted sequence, the
// standing scripts or the default), does its own work (run control drives the event loop), and then delivers the queued
// events if a test asked for delivery during this function.
#include <cstdio>
#include <deque>

#include "standin.h"

using namespace standin;
using journal::Callback;
using journal::Request;
using journal::Text;
using scripts::Answer;

namespace {

// The nesting depth of core calls on this thread, with what each depth has handed out: a call
// nested inside another (an event delivered during it) uses the next depth, so it cannot change
// or free what the outer call returns.
thread_local std::size_t depth = 0;
thread_local std::deque<scripts::Kept> kept_by_depth;

class CallDepth {
public:
    CallDepth() : kept_(enter()) { ++depth; }
    ~CallDepth() { --depth; }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;
    scripts::Kept& kept() { return kept_; }

private:
    static scripts::Kept& enter() {
        // A deque grows without moving what earlier depths hold.
        if (kept_by_depth.size() <= depth) kept_by_depth.emplace_back();
        return kept_by_depth[depth];
    }
    scripts::Kept& kept_;
};

// The recorded path of a call: journal, answer, the function's own work, events delivered
// during it, guarded as a whole. Out of line, so that the fast path stays small enough to inline;
// it takes its arguments by value, in registers, so that the fast path stores nothing before it
// branches. Fast mode in a strict test comes here too, for fast mode's answers with each call counted.
template <class Result, class Work, class... Args>
[[gnu::noinline]] Result recorded_call(Fn fn, Result failed, Work work, Args... args) noexcept {
    return guarded(failed, [&]() -> Result {
        if (counted_fast() && !replay::active()) return work(scripts::take_fast(fn));
        CallDepth call;
        journal::record(fn, args...);
        std::optional<Answer> replayed = replay::answer(fn, call.kept());
        if (replayed) replayed->natural = &call.kept().natural;
        Result result = work(replayed ? *replayed : scripts::take(fn, call.kept()));
        if (replayed) replay::recorded_result(fn, result);
        loop::after_call(fn);
        return result;
    });
}

// The one path of every call. work turns the answer into the function's result; a C++ failure
// anywhere gives failed, so no exception unwinds into the C caller. Fast mode delivers nothing
// during a call, so no call nests in it: no depth to keep. Its path is in line in every entry
// point (the compiler left it out of line in some, behind a closure built on the stack).
template <class Result, class Work, class... Args>
[[gnu::always_inline]] inline Result dispatch(Fn fn, Result failed, Work work, const Args&... args) noexcept {
    if (fast()) return guarded(failed, [&]() -> Result { return work(scripts::peek(fn)); });
    return recorded_call<Result>(fn, failed, work, args...);
}

// Fast mode keeps no depth (nothing nests there): one natural text per thread serves.
thread_local std::string fast_text;

int status_of(const Answer& answer) { return answer.status.value_or(CSDK_OPERATE_SUCCESS); }

constexpr char empty_response[1] = {0};

// A scripted response is set whatever the status; the default (empty) one on success only.
auto responder(void** res, int* res_len) {
    return [res, res_len](const Answer& answer) {
        int status = status_of(answer);
        if (answer.response != nullptr) {
            *res = const_cast<char*>(answer.response->data());
            *res_len = answer.response->length;
        } else if (status == CSDK_OPERATE_SUCCESS) {
            *res = const_cast<char*>(empty_response);
            *res_len = 0;
        }
        return status;
    };
}

template <class... Args>
int response_call(Fn fn, void** res, int* res_len, const Args&... args) {
    return dispatch(fn, internal_error, responder(res, res_len), args...);
}

template <class... Args>
int status_call(Fn fn, const Args&... args) {
    return dispatch(fn, internal_error, status_of, args...);
}

// Functions without a result, and run control: the loop's own work, whose result a scripted
// status replaces.
template <class Work, class... Args>
int loop_call(Fn fn, Work work, const Args&... args) {
    return dispatch(
        fn, internal_error,
        [&work](const Answer& answer) {
            int natural = work();
            return answer.status.value_or(natural);
        },
        args...);
}

template <class... Args>
void setter(Fn fn, const Args&... args) {
    loop_call(
        fn, [] { return 0; }, args...);
}

const char* text_of(const Answer& answer, const char* natural) {
    return answer.text != nullptr ? answer.text->data() : natural;
}

template <class... Args>
const char* text_call(Fn fn, const char* natural, const Args&... args) {
    return dispatch(
        fn, static_cast<const char*>(nullptr), [natural](const Answer& answer) { return text_of(answer, natural); },
        args...);
}

}  // namespace

#define STANDIN_DEFINE_REQUEST_RESPONSE(name)                                \
    int name(void* req, int req_len, void** res, int* res_len) noexcept {    \
        return response_call(Fn::name, res, res_len, Request{req, req_len}); \
    }
#define STANDIN_DEFINE_REQUEST_ONLY(name) \
    int name(void* req, int req_len) noexcept { return status_call(Fn::name, Request{req, req_len}); }

STANDIN_REQUEST_RESPONSE(STANDIN_DEFINE_REQUEST_RESPONSE)
STANDIN_REQUEST_ONLY(STANDIN_DEFINE_REQUEST_ONLY)

const char* vyi_strerror(int errorno) noexcept {
    return dispatch(
        Fn::vyi_strerror, static_cast<const char*>(nullptr),
        [errorno](const Answer& answer) {
            std::string& text = answer.natural != nullptr ? *answer.natural : fast_text;
            char message[24];
            std::snprintf(message, sizeof message, "error %d", errorno);
            text = message;
            return text_of(answer, text.c_str());
        },
        errorno);
}

const char* vyi_get_ext_errormsg(void) noexcept { return text_call(Fn::vyi_get_ext_errormsg, ""); }
const char* vyi_get_c_version(void) noexcept { return text_call(Fn::vyi_get_c_version, "1.0.0-standin"); }
const char* vyi_get_encrypted_token(void) noexcept { return text_call(Fn::vyi_get_encrypted_token, ""); }
const char* vyi_get_orgcode(void) noexcept { return text_call(Fn::vyi_get_orgcode, ""); }

void vyi_set_event_callback_pb(EventCallback callback) noexcept {
    loop_call(
        Fn::vyi_set_event_callback_pb,
        [callback] {
            loop::set_callback(callback);
            return 0;
        },
        Callback{callback});
}

// A production install that forgot to put the real library in place must not look like a
// working session: unless a test drives the stand-in, initialising it says what it is, once.
int vyi_init(void) noexcept {
    if (!attached.exchange(true))
        std::fputs(
            "dadaz3-o: this is the offline stand-in core library; nothing reaches a market "
            "(put the real libdadaz3-o.so in its place)\n",
            stderr);
    return status_call(Fn::vyi_init);
}

void vyi_set_mode(int mode) noexcept {
    loop_call(
        Fn::vyi_set_mode,
        [mode] {
            loop::set_mode(mode);
            return 0;
        },
        mode);
}

int vyi_poll(void) noexcept { return loop_call(Fn::vyi_poll, loop::poll); }

long long vyi_now(void) noexcept {
    return dispatch(Fn::vyi_now, 0LL, [](const Answer&) { return loop::now_ms(); });
}

double vyi_now_plus(void) noexcept {
    return dispatch(Fn::vyi_now_plus, 0.0, [](const Answer&) { return static_cast<double>(loop::now_ms()) / 1000.0; });
}

int vyi_run(void) noexcept { return loop_call(Fn::vyi_run, loop::run); }
int vyi_stop(void) noexcept { return loop_call(Fn::vyi_stop, loop::stop); }
int vyi_get_stop_error_code(void) noexcept { return loop_call(Fn::vyi_get_stop_error_code, loop::stop_error_code); }

void vyi_set_timer(int interval) noexcept {
    loop_call(
        Fn::vyi_set_timer,
        [interval] {
            loop::set_timer(interval);
            return 0;
        },
        interval);
}

void vyi_set_max_wait_time(int max_wait_time) noexcept {
    loop_call(
        Fn::vyi_set_max_wait_time,
        [max_wait_time] {
            loop::set_max_wait_time(max_wait_time);
            return 0;
        },
        max_wait_time);
}

int vyi_user_timer(int period, int start_delay) noexcept {
    return loop_call(
        Fn::vyi_user_timer, [=] { return loop::user_timer(period, start_delay); }, period, start_delay);
}

void vyi_user_timer_stop(int timer_id) noexcept {
    loop_call(
        Fn::vyi_user_timer_stop,
        [timer_id] {
            loop::user_timer_stop(timer_id);
            return 0;
        },
        timer_id);
}

int vyi_schedule(const char* date_rule, const char* time_rule) noexcept {
    return loop_call(
        Fn::vyi_schedule, [=] { return loop::schedule(date_rule, time_rule); }, Text{date_rule}, Text{time_rule});
}

int vyi_set_token(const char* token) noexcept { return status_call(Fn::vyi_set_token, Text{token}); }
void vyi_set_mfp(const char* mfp) noexcept { setter(Fn::vyi_set_mfp, Text{mfp}); }
void vyi_set_apitoken(const char* token) noexcept { setter(Fn::vyi_set_apitoken, Text{token}); }
void vyi_set_serv_addr(const char* addr) noexcept { setter(Fn::vyi_set_serv_addr, Text{addr}); }

void vyi_set_serv_addr_v5(const char* addr, const char* orgcode, const char* site_id) noexcept {
    setter(Fn::vyi_set_serv_addr_v5, Text{addr}, Text{orgcode}, Text{site_id});
}

// The text out-parameter follows the response rule: a scripted text is always set, the default
// address only on success.
int vyi_get_serv_addr(const char* serv_id, char** addr) noexcept {
    static char default_address[] = "127.0.0.1:7001";
    return dispatch(
        Fn::vyi_get_serv_addr, internal_error,
        [addr](const Answer& answer) {
            int status = status_of(answer);
            if (answer.text != nullptr) *addr = const_cast<char*>(answer.text->data());
            else if (status == CSDK_OPERATE_SUCCESS) *addr = default_address;
            return status;
        },
        Text{serv_id});
}

void vyi_set_strategy_id(const char* strategy_id) noexcept { setter(Fn::vyi_set_strategy_id, Text{strategy_id}); }
void vyi_set_account_id(const char* account_ids) noexcept { setter(Fn::vyi_set_account_id, Text{account_ids}); }

void vyi_set_version(const char* sdk_version, const char* sdk_lang, const char* reserved1,
                     const char* reserved2) noexcept {
    setter(Fn::vyi_set_version, Text{sdk_version}, Text{sdk_lang}, Text{reserved1}, Text{reserved2});
}

int vyi_use_dsproxy(void) noexcept { return status_call(Fn::vyi_use_dsproxy); }
void vyi_set_simtrade_only(void) noexcept { setter(Fn::vyi_set_simtrade_only); }

void vyi_set_ctp_md_info(const char* front_addresses, const char* user_name, const char* password) noexcept {
    setter(Fn::vyi_set_ctp_md_info, Text{front_addresses}, Text{user_name}, Text{password});
}

int vyi_set_backtest_config(const char* start_time, const char* end_time, double initial_cash, double transaction_ratio,
                            double commission_ratio, double commission_unit, double slippage_ratio,
                            double option_float_margin_ratio1, double option_float_margin_ratio2, int adjust,
                            int match_mode, int check_cache) noexcept {
    return status_call(Fn::vyi_set_backtest_config, Text{start_time}, Text{end_time}, initial_cash, transaction_ratio,
                       commission_ratio, commission_unit, slippage_ratio, option_float_margin_ratio1,
                       option_float_margin_ratio2, adjust, match_mode, check_cache);
}

void vyi_set_backtest_intraday(int req) noexcept { setter(Fn::vyi_set_backtest_intraday, req); }
void vyi_set_backtest_threadnum(int n) noexcept { setter(Fn::vyi_set_backtest_threadnum, n); }

void vyi_set_bus_info(const char* server_addr, const char* user_name, const char* password) noexcept {
    setter(Fn::vyi_set_bus_info, Text{server_addr}, Text{user_name}, Text{password});
}

void vyi_set_bus_secure(int in_mode, const char* tlsca, const char* tlscert, const char* tlskey,
                        bool skip_verify) noexcept {
    setter(Fn::vyi_set_bus_secure, in_mode, Text{tlsca}, Text{tlscert}, Text{tlskey}, skip_verify);
}

void vyi_add_bus_topic(const char* topic) noexcept { setter(Fn::vyi_add_bus_topic, Text{topic}); }

int vyi_send_msg_to_bus(const char* topic, const char* msg) noexcept {
    return status_call(Fn::vyi_send_msg_to_bus, Text{topic}, Text{msg});
}

// A successful subscription queues the symbols' scripted market data (not in fast mode).
int vyi_subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous) noexcept {
    return dispatch(
        Fn::vyi_subscribe, internal_error,
        [symbols](const Answer& answer) {
            int status = status_of(answer);
            if (status == CSDK_OPERATE_SUCCESS && !fast()) loop::subscribed(symbols);
            return status;
        },
        Text{symbols}, Text{frequency}, unsubscribe_previous);
}

int vyi_unsubscribe(const char* symbols, const char* frequency) noexcept {
    return status_call(Fn::vyi_unsubscribe, Text{symbols}, Text{frequency});
}

int vyi_current_pb(const char* symbols, bool include_call_auction, const char* fields, void** res,
                   int* res_len) noexcept {
    return response_call(Fn::vyi_current_pb, res, res_len, Text{symbols}, include_call_auction, Text{fields});
}

int vyi_get_account_info_pb(void** res, int* res_len) noexcept {
    return response_call(Fn::vyi_get_account_info_pb, res, res_len);
}

int vyi_algo_order_batch_pb(void* req, int req_len, const char* algo_name, const char* algo_params, void** res,
                            int* res_len) noexcept {
    return response_call(Fn::vyi_algo_order_batch_pb, res, res_len, Request{req, req_len}, Text{algo_name},
                         Text{algo_params});
}

int vyi_get_child_orders_pb(const char* account_id, const char* algo_id, void** res, int* res_len) noexcept {
    return response_call(Fn::vyi_get_child_orders_pb, res, res_len, Text{account_id}, Text{algo_id});
}

int vyi_smart_reorder(const char* symbol, double price, int volume, int side, int order_type, int position_effect,
                      int repeat_n, int max_price_offset, int time_out, int time_wait, const char* account) noexcept {
    return status_call(Fn::vyi_smart_reorder, Text{symbol}, price, volume, side, order_type, position_effect, repeat_n,
                       max_price_offset, time_out, time_wait, Text{account});
}

int vyi_smart_reorder_cancel(int reorder_id) noexcept { return status_call(Fn::vyi_smart_reorder_cancel, reorder_id); }
