// The control interface tests use to drive the stand-in (see csdk_standin). No control call
// delivers an event, and none lets a C++ exception out. Errors: -1 unknown function name, -2
// nothing of that kind can be scripted for the function, -3 a length longer than the bytes given,
// -4 NULL where a text is needed, -5 the stand-in itself failed (memory exhausted, a thread that
// could not start).
#include <new>

#include "session_reader.h"
#include "standin.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

using namespace standin;

namespace {

constexpr int failed = -5;

template <class Action>
int with_function(const char* name, Action action) noexcept {
    return guarded(failed, [&] {
        int index = name == nullptr ? -1 : find_function(name);
        return index < 0 ? -1 : action(static_cast<Fn>(index));
    });
}

template <class Action>
int checked(Action action) noexcept {
    return guarded(failed, [&] {
        action();
        return 0;
    });
}

// A snapshot handed to the caller: per thread, so another thread's call cannot free it.
thread_local std::string exported_text;

const char* exported(std::string text, std::size_t* size) {
    exported_text = std::move(text);
    *size = exported_text.size();
    return exported_text.data();
}

// Fast mode as a test asked for it, and strict counting: together they choose between the fast
// path and fast mode's answers counted on the recorded path.
std::atomic<bool> fast_asked{false};
std::atomic<bool> strict{false};

void apply_modes() {
    bool fast_now = fast_asked && !replay::active();
    fast_mode = fast_now && !strict;
    fast_counted = fast_now && strict;
}

}  // namespace

// The control interface is in use: vyi_init stays quiet.
STANDIN_API void standin_attach(void) noexcept { attached = true; }

// The callback is forgotten: no event reaches the caller until a callback is registered again.
STANDIN_API void standin_forget_callback(void) noexcept { loop::set_callback(nullptr); }

// What a test may script for the function and what kind it is: the bits S 1, R 2, T 4, Q 8
// (request function), P 16 (its first parameters are a request); -1 for an unknown index.
STANDIN_API int standin_function_flags(int index) noexcept {
    return index >= 0 && index < function_count ? static_cast<int>(capabilities(static_cast<Fn>(index))) : -1;
}

STANDIN_API int standin_reset(void) noexcept {
    return checked([] {
        loop::reset();
        journal::clear();
        scripts::clear();
        fast_asked = false;
        strict = false;
        apply_modes();
    });
}

STANDIN_API const char* standin_journal(std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [&] { return exported(journal::snapshot(), size); });
}

STANDIN_API int standin_clear_journal(void) noexcept { return checked(journal::clear); }

STANDIN_API int standin_function_count(void) noexcept { return function_count; }
STANDIN_API const char* standin_function_name(int index) noexcept {
    return index >= 0 && index < function_count ? function_name(static_cast<Fn>(index)) : nullptr;
}

STANDIN_API int standin_script_status(const char* fn, int status) noexcept {
    return with_function(fn, [=](Fn found) { return scripts::set_status(found, status); });
}

STANDIN_API int standin_script_response(const char* fn, const char* data, std::size_t size, int length) noexcept {
    return with_function(fn, [=](Fn found) { return scripts::set_response(found, data, size, length); });
}

STANDIN_API int standin_script_text(const char* fn, const char* text, std::size_t size) noexcept {
    return with_function(fn, [=](Fn found) { return scripts::set_text(found, text, size); });
}

// Sequences of answers: start one (responses: 1, statuses: 0), then add its answers in order.
STANDIN_API int standin_start_sequence(const char* fn, int responses) noexcept {
    return with_function(fn, [=](Fn found) { return scripts::clear_sequence(found, responses ? R : S); });
}

// has_status 0: the answer has no status (the function's own); response 0: no response.
STANDIN_API int standin_add_answer(const char* fn, int has_status, int status, int response, const char* data,
                                   std::size_t size, int length) noexcept {
    return with_function(fn, [=](Fn found) {
        return scripts::add_to_sequence(found, has_status ? &status : nullptr, data, size, length, response != 0);
    });
}

// Lines "unscripted\t<function>\t<calls>" for request functions answered without a script, and
// "unused\t<function>\t<what>" for scripts no call has used.
STANDIN_API const char* standin_script_report(std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [&] { return exported(scripts::report(), size); });
}

STANDIN_API int standin_clear_scripts(void) noexcept { return checked(scripts::clear); }

STANDIN_API int standin_push_event(const char* type, const char* payload, std::size_t size, int length) noexcept {
    return guarded(failed, [=] { return loop::push_event(type, payload, size, length, false); });
}

// An event raised, when its turn comes, from a new thread of the library's own.
STANDIN_API int standin_push_thread_event(const char* type, const char* payload, std::size_t size,
                                          int length) noexcept {
    return guarded(failed, [=] { return loop::push_event(type, payload, size, length, true); });
}

STANDIN_API std::size_t standin_pending_events(void) noexcept { return loop::pending_events(); }

STANDIN_API int standin_clear_market_data(const char* symbol) noexcept {
    return guarded(failed, [=] { return loop::clear_market_data(symbol); });
}

STANDIN_API int standin_add_market_data(const char* symbol, const char* type, const char* payload,
                                        std::size_t size) noexcept {
    return guarded(failed, [=] { return loop::add_market_data(symbol, type, payload, size); });
}

STANDIN_API int standin_deliver_during(const char* fn) noexcept {
    if (fn == nullptr) {
        loop::deliver_during(-1);
        return 0;
    }
    return with_function(fn, [](Fn found) {
        loop::deliver_during(static_cast<int>(found));
        return 0;
    });
}

STANDIN_API void standin_set_event_budget(long long budget) noexcept { loop::set_event_budget(budget); }
STANDIN_API long long standin_event_budget(void) noexcept { return loop::event_budget(); }

// The loop's leftovers, in the journal's fields (fields.h): "unsubscribed <symbol> <events>" for
// market data no successful subscription named, "undelivered <count>" for the queued events,
// then "event <type> <payload>" for the first of them.
STANDIN_API const char* standin_event_report(std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [&] { return exported(loop::report(), size); });
}

// While a session replays, its own thread events take the place of the ones a test raises: each
// starts at the next call into the library once its turn has come.
STANDIN_API int standin_raise_from_thread(const char* type, const char* payload, std::size_t size,
                                          int length) noexcept {
    return guarded(failed, [=] {
        if (!replay::active()) return loop::raise_from_thread(type, payload, size, length);
        replay::start_due();
        return 0;
    });
}

STANDIN_API int standin_join_threads(void) noexcept {
    return checked([] {
        replay::wait_for_events();
        loop::join_threads();
    });
}

// A replay answers every call from its session, which fast mode would bypass: asking for fast mode
// during one is refused, not ignored, so that a benchmark never measures the replay by mistake.
STANDIN_API int standin_set_fast(int enabled) noexcept {
    if (enabled != 0 && replay::active()) return -6;
    fast_asked = enabled != 0;
    apply_modes();
    return 0;
}

// A strict test: every call is counted for the report, fast mode included.
STANDIN_API void standin_set_strict(int enabled) noexcept {
    strict = enabled != 0;
    apply_modes();
}

// Replay of a session: start gives NULL or why the session is refused; finish the departure report
// (empty: replayed in full), in the form csdk_standin.session reads.
STANDIN_API const char* standin_replay_start(const char* data, std::size_t size) noexcept {
    return guarded<const char*>("the stand-in failed (memory exhausted)", [=] { return replay::start(data, size); });
}

STANDIN_API const char* standin_replay_finish(std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [=] { return replay::finish(size, true); });
}

STANDIN_API const char* standin_replay_report(std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [=] { return replay::current_report(size); });
}

// Reading a session for show: open gives a reader over a copy of the bytes, next the lines of the
// next records (session_reader.h), "!\t" and the refusal after the last good one, then nothing.
STANDIN_API void* standin_session_open(const char* data, std::size_t size) noexcept {
    return guarded<void*>(nullptr, [=] { return new (std::nothrow) session_reader::Lines(data, size); });
}

STANDIN_API const char* standin_session_next(void* lines, std::size_t* size) noexcept {
    *size = 0;
    return guarded<const char*>(nullptr, [=] { return static_cast<session_reader::Lines*>(lines)->next(size); });
}

STANDIN_API void standin_session_close(void* lines) noexcept { delete static_cast<session_reader::Lines*>(lines); }
STANDIN_API long long standin_now_ms(void) noexcept { return loop::now_ms(); }
STANDIN_API void standin_set_now_ms(long long now) noexcept { loop::set_now_ms(now); }
STANDIN_API int standin_mode(void) noexcept { return loop::mode(); }
STANDIN_API int standin_stop_requested(void) noexcept { return loop::stop_requested() ? 1 : 0; }
STANDIN_API int standin_stop_error_code(void) noexcept { return loop::stop_error_code(); }
