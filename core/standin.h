// Internals shared by the parts of the stand-in core library: the function table, the journal,
// the scripts and the event loop. Nothing here is exported.
#ifndef STANDIN_H
#define STANDIN_H

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "functions.h"
#include "vycsdk.h"

namespace standin {

// What a test may script for a function: S status, R response, T text. Q marks a request
// function (it sends a request or answers with a response), whose unscripted calls strict tests
// list; P a function whose first two parameters are a request and its length.
enum Capability : unsigned { S = 1, R = 2, T = 4, Q = 8, P = 16 };

enum class Fn : int {
#define STANDIN_ENUM(name, ...) name,
    STANDIN_REQUEST_RESPONSE(STANDIN_ENUM) STANDIN_REQUEST_ONLY(STANDIN_ENUM) STANDIN_OTHERS(STANDIN_ENUM)
#undef STANDIN_ENUM
        count
};

constexpr int function_count = static_cast<int>(Fn::count);
constexpr int bad_argument = 1;     // status of a call the stand-in cannot make sense of
constexpr int internal_error = -2;  // status of a call in which the stand-in itself failed

// Runs the body of an entry point called from C, so that no C++ exception unwinds into C frames:
// a failure (memory exhausted, a thread that cannot start) gives the entry point's fallback.
template <class Result, class Body>
Result guarded(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

const char* function_name(Fn fn);
unsigned capabilities(Fn fn);
int find_function(std::string_view name);  // -1 when unknown

// Set once the control interface is used: a process that never uses it runs the stand-in as if
// it were the real library, which vyi_init warns about.
extern std::atomic<bool> attached;

// Benchmarks switch the journal and the status scripts off; see fast mode in README.md.
extern std::atomic<bool> fast_mode;
inline bool fast() { return fast_mode.load(std::memory_order_relaxed); }
// Fast mode in a strict test: fast mode's answers, given on the recorded path, which counts each
// call for the strict report (the fast path stays as benchmarks measure it).
extern std::atomic<bool> fast_counted;
inline bool counted_fast() { return fast_counted.load(std::memory_order_relaxed); }

namespace journal {

struct Text {
    const char* text;
};
struct Request {
    const void* data;
    int length;
};
struct Callback {
    EventCallback callback;
};

// One journal line, written under the journal lock while it lives.
class Line {
public:
    explicit Line(Fn fn);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    Line& operator<<(int value);
    Line& operator<<(double value);
    Line& operator<<(bool value);
    Line& operator<<(Text value);
    Line& operator<<(Request value);
    Line& operator<<(Callback value);
    void finish();

private:
    std::lock_guard<std::mutex> lock_;
    std::size_t start_;
    Fn fn_;
    bool finished_ = false;
};

template <class... Args>
void record(Fn fn, const Args&... args) {
    Line line(fn);
    (void)(line << ... << args);
    line.finish();
}

std::string snapshot();
void clear();

}  // namespace journal

namespace scripts {

// Scripted bytes: a response (with the length it claims) or a text; never changed once made.
struct Payload {
    std::string bytes;
    bool null = false;
    int length = 0;
    const char* data() const { return null ? nullptr : bytes.c_str(); }
};

// What a call hands out stays alive here, one per nesting depth on each thread, until the next
// call at the same depth: its caller copies it before making another call at that depth.
struct Kept {
    std::shared_ptr<const Payload> response;
    std::shared_ptr<const Payload> text;
    std::string natural;  // a text the function makes itself
};

// The answer to one call: a status, a response, a text, each scripted or not (null).
struct Answer {
    std::optional<int> status;
    const Payload* response = nullptr;
    const Payload* text = nullptr;
    std::string* natural = nullptr;  // where the function may make its own text (null in fast mode)
};

struct SequenceAnswer {
    std::optional<int> status;
    std::shared_ptr<const Payload> response;
};

// One function's scripts: the standing ones, and a sequence taken one answer per call.
struct Slot {
    std::optional<int> status;
    std::shared_ptr<const Payload> response;
    std::shared_ptr<const Payload> text;
    bool status_used = false;
    bool response_used = false;
    bool text_used = false;
    std::deque<SequenceAnswer> sequence;
    std::size_t sequence_length = 0;  // answers added, for the report
    unsigned long long unscripted_calls = 0;
};
extern std::array<Slot, function_count> slots;

// The one place a call's answer comes from: the next answer of a scripted sequence, else the
// standing scripts, else nothing (the function's default). Notes unscripted request calls and
// scripts used for strict tests.
Answer take(Fn fn, Kept& kept);
// Fast mode: the standing response and text without the lock, statuses ignored, no natural text
// storage. Inline, as the whole fast path is: a benchmark measures the binding, not the stand-in.
inline Answer peek(Fn fn) {
    const Slot& source = slots[static_cast<int>(fn)];
    return {std::nullopt, source.response.get(), source.text.get(), nullptr};
}

// Fast mode's answer in a strict test: peek's, with the used scripts and unscripted calls noted.
Answer take_fast(Fn fn);

int set_status(Fn fn, int status);
int set_response(Fn fn, const char* data, std::size_t size, int length);
int set_text(Fn fn, const char* text, std::size_t size);
// Sequences: clear the function's answers, then add one answer after another.
int clear_sequence(Fn fn, Capability kind);
int add_to_sequence(Fn fn, const int* status, const char* data, std::size_t size, int length, bool response);
// Unscripted request calls and unused scripts, one per line (see standin_script_report).
std::string report();
void clear();

}  // namespace scripts

namespace loop {

void set_callback(EventCallback callback);
int run();
int poll();
int stop();
int stop_error_code();
void set_timer(int interval);
void set_max_wait_time(int max_wait_time);
int user_timer(int period, int start_delay);
void user_timer_stop(int timer_id);
int schedule(const char* date_rule, const char* time_rule);
long long now_ms();
void set_mode(int mode);
void subscribed(const char* symbols);
// Delivers the queued events when a test named fn with deliver_during.
void after_call(Fn fn);

// from_thread: when its turn comes the event is raised as raise_from_thread raises it, and the
// delivering call goes on at once.
int push_event(const char* type, const char* payload, std::size_t size, int length, bool from_thread);
std::size_t pending_events();
int add_market_data(const char* symbol, const char* type, const char* payload, std::size_t size);
int clear_market_data(const char* symbol);
void deliver_during(int fn);
void set_event_budget(long long budget);
long long event_budget();  // what is left of it, -1 for no limit
// Leftovers for strict tests (see standin_event_report).
std::string report();
void set_now_ms(long long now);
int mode();
bool stop_requested();
int raise_from_thread(const char* type, const char* payload, std::size_t size, int length);
// Calls the registered callback, without the lock held.
void call_back(const char* type, const void* payload, int length);
// Runs work on a new thread of the library's own, joined by join_threads.
void spawn(std::function<void()> work);
void join_threads();
void reset();

}  // namespace loop

// Replay of a recorded session (replay.cpp): while one runs, every call is matched against the
// session and answered from it, and only the session's events are delivered.
namespace replay {

extern std::atomic<bool> replaying;
inline bool active() { return replaying.load(std::memory_order_relaxed); }

// A call starts (its journal fields) and ends; the call's recorded events are delivered in leave.
void enter(Fn fn, std::string_view fields);
void leave(Fn fn);
// The recorded answer of the current call of fn on this thread, while the session answers it.
// Its bytes are kept in kept, with the call's other answers, until the caller has copied them.
std::optional<scripts::Answer> answer(Fn fn, scripts::Kept& kept);
std::optional<long long> integer(Fn fn);
std::optional<double> real(Fn fn);
// The clock functions' recorded values, which their answer cannot carry.
template <class Result>
void recorded_result(Fn fn, Result& result) {
    if constexpr (std::is_same_v<Result, long long>) result = integer(fn).value_or(result);
    if constexpr (std::is_same_v<Result, double>) result = real(fn).value_or(result);
}
// Starts the due event of the core library's own thread, if any (see replay.cpp).
void start_due();
// Waits until the events of the core library's threads that are due have been delivered.
void wait_for_events();

// start: nullptr, or why the session is refused (a replay already running included). finish: the
// departure report, empty when the session was replayed in full; deliver_due while Python runs (the
// events due are delivered first), not at exit.
const char* start(const char* data, std::size_t size);
const char* finish(std::size_t* size, bool deliver_due);
// The departure report so far (empty: none yet).
const char* current_report(std::size_t* size);

}  // namespace replay

}  // namespace standin

#endif
