// The event loop on a virtual clock. Events come from a queue the tests fill, then from the
// timers and schedules in order of their due time, the clock jumping to each. The callback is
// always called without the lock held, so it may call back into any core function.
#include <climits>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fields.h"
#include "standin.h"

namespace standin::loop {
namespace {

constexpr long long start_ms = 1767576600000;  // Monday 2026-01-05 09:30:00 at UTC+8
constexpr long long day_ms = 86'400'000;
constexpr long long local_offset_ms = 8LL * 3'600'000;
constexpr long long default_budget = 1'000'000;

enum StopCode : int { never_ended = -1, stopped = 0, went_idle = 1, budget_spent = 2 };

struct Event {
    std::optional<std::string> type;
    std::optional<std::string> payload;
    int length = 0;
    bool from_thread = false;  // raised from a thread of our own when its turn comes
};

struct Timer {
    long long due;
    long long period;  // <= 0: fires once
};

struct Schedule {
    std::string date_rule;
    std::string time_rule;
    long long every_ms;
    long long due;
};

enum class Source { none, timer, user_timer, schedule };

struct Due {
    Source source = Source::none;
    long long at = LLONG_MAX;
    int key = 0;
};

// A symbol's scripted market data, and whether a subscription has named it (strict tests list the
// symbols nobody subscribed to: a typo in a symbol leaves its data here).
struct MarketData {
    std::vector<std::pair<std::string, std::string>> events;
    bool subscribed = false;
};

// Strict tests list this many undelivered events, with the count of all.
constexpr std::size_t listed_events = 10;

struct State {
    EventCallback callback = nullptr;
    std::deque<Event> queue;
    long long timer_interval = 0;
    long long timer_due = 0;
    std::map<int, Timer> user_timers;
    int next_timer_id = 1;
    std::vector<Schedule> schedules;
    std::map<std::string, MarketData> market_data;
    bool stop_requested = false;
    int stop_code = never_ended;
    long long budget = default_budget;
    int mode = 0;
    int max_wait_time = 0;
};

std::mutex loop_mutex;
State state;
// Read without the lock by vyi_now and by the fast path.
std::atomic<long long> clock_ms{start_ms};
std::atomic<int> deliver_during_fn{-1};

// The threads of raise_from_thread. Never destroyed: a thread still running when the process
// exits must find them intact, and a joinable std::thread destroyed at exit would abort it.
struct Threads {
    std::mutex mutex;
    std::vector<std::thread> started;
};
Threads& threads = *new Threads;

Event make_event(std::string type, std::string payload) {
    int length = static_cast<int>(payload.size());
    return {std::move(type), std::move(payload), length};
}

Due next_due() {
    Due next;
    if (state.timer_interval > 0) next = {Source::timer, state.timer_due, 0};
    for (const auto& [id, timer] : state.user_timers)
        if (timer.due < next.at) next = {Source::user_timer, timer.due, id};
    for (std::size_t i = 0; i < state.schedules.size(); ++i)
        if (state.schedules[i].due < next.at) next = {Source::schedule, state.schedules[i].due, static_cast<int>(i)};
    return next;
}

Event fire(const Due& due) {
    // A clock moved forward by a test never runs backwards for a timer that was due earlier.
    long long now = std::max(due.at, clock_ms.load());
    clock_ms = now;
    switch (due.source) {
        case Source::timer:
            state.timer_due = now + state.timer_interval;
            return make_event("timer", std::to_string(now));
        case Source::user_timer: {
            Timer& timer = state.user_timers[due.key];
            if (timer.period > 0) timer.due = now + timer.period;
            else state.user_timers.erase(due.key);
            return make_event("user_timer", std::to_string(due.key));
        }
        case Source::schedule:
        case Source::none:
            break;
    }
    Schedule& schedule = state.schedules[static_cast<std::size_t>(due.key)];
    schedule.due = now + schedule.every_ms;
    return make_event("schedule", schedule.date_rule + "," + schedule.time_rule);
}

enum class Outcome { delivered, idle, budget };

// Calls the callback from a new thread of the library's own; the caller goes on at once.
void call_from_thread(EventCallback callback, Event event) {
    spawn([callback, event = std::move(event)] {
        if (callback != nullptr)
            callback(event.type ? event.type->c_str() : nullptr, event.payload ? event.payload->data() : nullptr,
                     event.length);
    });
}

Outcome deliver_one(bool include_timers) {
    if (replay::active()) return Outcome::idle;  // only the session's events, from replay.cpp
    Event event;
    EventCallback callback;
    {
        std::lock_guard lock(loop_mutex);
        if (state.budget == 0) return Outcome::budget;
        if (!state.queue.empty()) {
            event = std::move(state.queue.front());
            state.queue.pop_front();
        } else {
            Due due = include_timers ? next_due() : Due{};
            if (due.source == Source::none) return Outcome::idle;
            event = fire(due);
        }
        if (state.budget > 0) --state.budget;
        callback = state.callback;
    }
    if (event.from_thread) call_from_thread(callback, std::move(event));
    else if (callback != nullptr)
        callback(event.type ? event.type->c_str() : nullptr, event.payload ? event.payload->data() : nullptr,
                 event.length);
    return Outcome::delivered;
}

int end_run(int code) {
    std::lock_guard lock(loop_mutex);
    state.stop_code = code;
    return code;
}

bool take_stop_request() {
    std::lock_guard lock(loop_mutex);
    return std::exchange(state.stop_requested, false);
}

// "Nd": every N days.
std::optional<long long> parse_date_rule(std::string_view rule) {
    if (rule.size() < 2 || rule.size() > 4 || rule.back() != 'd') return std::nullopt;
    long long days = 0;
    for (char c : rule.substr(0, rule.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    if (days == 0) return std::nullopt;
    return days * day_ms;
}

std::optional<int> two_digits(std::string_view text, int limit) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
    int value = (text[0] - '0') * 10 + (text[1] - '0');
    if (value >= limit) return std::nullopt;
    return value;
}

// "HH:MM:SS" in UTC+8, as milliseconds after local midnight.
std::optional<long long> parse_time_rule(std::string_view rule) {
    if (rule.size() != 8 || rule[2] != ':' || rule[5] != ':') return std::nullopt;
    auto hours = two_digits(rule.substr(0, 2), 24);
    auto minutes = two_digits(rule.substr(3, 2), 60);
    auto seconds = two_digits(rule.substr(6, 2), 60);
    if (!hours || !minutes || !seconds) return std::nullopt;
    return ((*hours * 60LL + *minutes) * 60 + *seconds) * 1000;
}

// The first moment strictly after now at the given local time of day.
long long next_time_of_day(long long time_of_day_ms) {
    long long local = clock_ms + local_offset_ms;
    long long candidate = local - local % day_ms + time_of_day_ms;
    if (candidate <= local) candidate += day_ms;
    return candidate - local_offset_ms;
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::optional<Event> fault_event(const char* type, const char* payload, std::size_t size, int length) {
    // A NULL payload may claim any length (that is the fault); a real buffer must hold it.
    if (payload != nullptr && length > 0 && static_cast<std::size_t>(length) > size) return std::nullopt;
    Event event;
    if (type != nullptr) event.type = type;
    if (payload != nullptr) event.payload = std::string(payload, size);
    event.length = length;
    return event;
}

}  // namespace

void set_callback(EventCallback callback) {
    std::lock_guard lock(loop_mutex);
    state.callback = callback;
}

int run() {
    for (;;) {
        if (take_stop_request()) return end_run(stopped);
        switch (deliver_one(true)) {
            case Outcome::delivered:
                continue;
            case Outcome::idle:
                return end_run(went_idle);
            case Outcome::budget:
                return end_run(budget_spent);
        }
    }
}

int poll() { return deliver_one(true) == Outcome::delivered ? 1 : 0; }

int stop() {
    std::lock_guard lock(loop_mutex);
    state.stop_requested = true;
    return CSDK_OPERATE_SUCCESS;
}

int stop_error_code() {
    std::lock_guard lock(loop_mutex);
    return state.stop_code;
}

void set_timer(int interval) {
    std::lock_guard lock(loop_mutex);
    state.timer_interval = interval > 0 ? interval : 0;
    state.timer_due = clock_ms + state.timer_interval;
}

void set_max_wait_time(int max_wait_time) {
    std::lock_guard lock(loop_mutex);
    state.max_wait_time = max_wait_time;
}

int user_timer(int period, int start_delay) {
    std::lock_guard lock(loop_mutex);
    int id = state.next_timer_id++;
    state.user_timers[id] = {clock_ms + std::max(start_delay, 0), period};
    return id;
}

void user_timer_stop(int timer_id) {
    std::lock_guard lock(loop_mutex);
    state.user_timers.erase(timer_id);
}

int schedule(const char* date_rule, const char* time_rule) {
    if (date_rule == nullptr || time_rule == nullptr) return bad_argument;
    auto every = parse_date_rule(date_rule);
    auto time_of_day = parse_time_rule(time_rule);
    if (!every || !time_of_day) return bad_argument;
    std::lock_guard lock(loop_mutex);
    state.schedules.push_back({date_rule, time_rule, *every, next_time_of_day(*time_of_day)});
    return CSDK_OPERATE_SUCCESS;
}

long long now_ms() { return clock_ms; }

void set_mode(int mode) {
    std::lock_guard lock(loop_mutex);
    state.mode = mode;
}

void subscribed(const char* symbols) {
    // Fast mode counted for a strict test queues nothing either (the fast path does not come here).
    if (symbols == nullptr || counted_fast()) return;
    std::string_view rest = symbols;
    std::lock_guard lock(loop_mutex);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto found = state.market_data.find(trimmed(rest.substr(0, comma)));
        if (found != state.market_data.end()) {
            found->second.subscribed = true;
            for (const auto& [type, payload] : found->second.events) state.queue.push_back(make_event(type, payload));
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
}

void after_call(Fn fn) {
    if (replay::active()) replay::leave(fn);
    if (deliver_during_fn.load(std::memory_order_relaxed) != static_cast<int>(fn)) return;
    while (deliver_one(false) == Outcome::delivered) {
    }
}

int push_event(const char* type, const char* payload, std::size_t size, int length, bool from_thread) {
    auto event = fault_event(type, payload, size, length);
    if (!event) return -3;
    event->from_thread = from_thread;
    std::lock_guard lock(loop_mutex);
    state.queue.push_back(std::move(*event));
    return 0;
}

std::size_t pending_events() {
    std::lock_guard lock(loop_mutex);
    return state.queue.size();
}

int add_market_data(const char* symbol, const char* type, const char* payload, std::size_t size) {
    if (symbol == nullptr || type == nullptr || (payload == nullptr && size > 0)) return -4;
    std::lock_guard lock(loop_mutex);
    state.market_data[symbol].events.emplace_back(type, std::string(payload != nullptr ? payload : "", size));
    return 0;
}

int clear_market_data(const char* symbol) {
    if (symbol == nullptr) return -4;
    std::lock_guard lock(loop_mutex);
    state.market_data.erase(symbol);
    return 0;
}

void deliver_during(int fn) { deliver_during_fn = fn; }

void set_event_budget(long long budget) {
    std::lock_guard lock(loop_mutex);
    state.budget = budget < 0 ? -1 : budget;
}

long long event_budget() {
    std::lock_guard lock(loop_mutex);
    return state.budget;
}

void set_now_ms(long long now) { clock_ms = now; }

int mode() {
    std::lock_guard lock(loop_mutex);
    return state.mode;
}

bool stop_requested() {
    std::lock_guard lock(loop_mutex);
    return state.stop_requested;
}

int raise_from_thread(const char* type, const char* payload, std::size_t size, int length) {
    auto event = fault_event(type, payload, size, length);
    if (!event) return -3;
    EventCallback callback;
    {
        std::lock_guard lock(loop_mutex);
        callback = state.callback;
    }
    call_from_thread(callback, std::move(*event));
    return 0;
}

std::string report() {
    std::string out;
    std::lock_guard lock(loop_mutex);
    for (const auto& [symbol, data] : state.market_data) {
        if (data.subscribed) continue;
        out += "unsubscribed";
        fields::put_bytes(out, symbol.data(), symbol.size());
        fields::put(out, static_cast<int>(std::min<std::size_t>(data.events.size(), INT_MAX)));
        out += '\n';
    }
    out += "undelivered";
    fields::put(out, static_cast<int>(std::min<std::size_t>(state.queue.size(), INT_MAX)));
    out += '\n';
    for (std::size_t i = 0; i < state.queue.size() && i < listed_events; ++i) {
        const Event& event = state.queue[i];
        out += "event";
        fields::put_text(out, event.type ? event.type->c_str() : nullptr);
        if (event.payload) fields::put_bytes(out, event.payload->data(), event.payload->size());
        else out += "\tN";
        out += '\n';
    }
    return out;
}

void call_back(const char* type, const void* payload, int length) {
    EventCallback callback;
    {
        std::lock_guard lock(loop_mutex);
        callback = state.callback;
    }
    if (callback != nullptr) callback(type, payload, length);
}

void spawn(std::function<void()> work) {
    std::lock_guard lock(threads.mutex);
    threads.started.reserve(threads.started.size() + 1);  // so that a thread, once started, is always kept
    threads.started.emplace_back(std::move(work));
}

// A thread of ours may call this from its callback: it cannot join itself, so it stays for a
// later join.
void join_threads() {
    std::vector<std::thread> running;
    {
        std::lock_guard lock(threads.mutex);
        running.swap(threads.started);
    }
    std::vector<std::thread> kept;
    for (auto& thread : running) {
        if (thread.get_id() == std::this_thread::get_id()) kept.push_back(std::move(thread));
        else thread.join();
    }
    if (kept.empty()) return;
    std::lock_guard lock(threads.mutex);
    for (auto& thread : kept) threads.started.push_back(std::move(thread));
}

void reset() {
    join_threads();
    deliver_during_fn = -1;
    clock_ms = start_ms;
    std::lock_guard lock(loop_mutex);
    EventCallback kept = state.callback;
    state = State{};
    state.callback = kept;
}

}  // namespace standin::loop
