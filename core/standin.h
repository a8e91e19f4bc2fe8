// Internals shared by the parts of the stand-in core library: the function table, the journal,
// the scripts and the event loop. Nothing here is exported.
#ifndef STANDIN_H
#define STANDIN_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "functions.h"
#include "vycsdk.h"

namespace standin {

// What a test may script for a function.
enum Capability : unsigned { S = 1, R = 2, T = 4 };

enum class Fn : int {
#define STANDIN_ENUM(name, ...) name,
    STANDIN_REQUEST_RESPONSE(STANDIN_ENUM) STANDIN_REQUEST_ONLY(STANDIN_ENUM) STANDIN_OTHERS(STANDIN_ENUM)
#undef STANDIN_ENUM
        count
};

constexpr int function_count = static_cast<int>(Fn::count);
constexpr int bad_argument = 1;  // status of a call the stand-in cannot make sense of

const char* function_name(Fn fn);
unsigned capabilities(Fn fn);
int find_function(std::string_view name);  // -1 when unknown

// Benchmarks switch the journal and the status scripts off; see fast mode in README.md.
extern std::atomic<bool> fast_mode;
inline bool fast() { return fast_mode.load(std::memory_order_relaxed); }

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

private:
    std::lock_guard<std::mutex> lock_;
};

template <class... Args>
void record(Fn fn, const Args&... args) {
    Line line(fn);
    (void)(line << ... << args);
}

const char* snapshot(std::size_t* size);
void clear();

}  // namespace journal

namespace scripts {

int status(Fn fn, int natural);
// Sets *res/*res_len when a response is scripted, else the empty response on success only.
void respond(Fn fn, int status, void** res, int* res_len);
void respond_unlocked(Fn fn, int status, void** res, int* res_len);
struct TextResult {
    bool scripted;
    const char* text;
};
TextResult text(Fn fn);
TextResult text_unlocked(Fn fn);

int set_status(Fn fn, int status);
int set_response(Fn fn, const char* data, std::size_t size, int length);
int set_text(Fn fn, const char* text, std::size_t size);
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

int push_event(const char* type, const char* payload, std::size_t size, int length);
std::size_t pending_events();
int add_market_data(const char* symbol, const char* type, const char* payload, std::size_t size);
void clear_market_data(const char* symbol);
void deliver_during(int fn);
void set_event_budget(long long budget);
void set_now_ms(long long now);
int mode();
bool stop_requested();
int raise_from_thread(const char* type, const char* payload, std::size_t size);
void join_threads();
void reset();

}  // namespace loop

}  // namespace standin

#endif
