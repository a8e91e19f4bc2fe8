// The control interface tests use to drive the stand-in (see csdk_standin). No control call
// delivers an event. Errors: -1 unknown function name, -2 nothing of that kind can be scripted
// for the function, -3 a length longer than the bytes given.
#include "standin.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

using namespace standin;

namespace {

template <class Action>
int with_function(const char* name, Action action) {
    int index = name == nullptr ? -1 : find_function(name);
    return index < 0 ? -1 : action(static_cast<Fn>(index));
}

}  // namespace

STANDIN_API void standin_reset(void) {
    loop::reset();
    journal::clear();
    scripts::clear();
    fast_mode = false;
}

STANDIN_API const char* standin_journal(std::size_t* size) { return journal::snapshot(size); }
STANDIN_API void standin_clear_journal(void) { journal::clear(); }

STANDIN_API int standin_function_count(void) { return function_count; }
STANDIN_API const char* standin_function_name(int index) {
    return index >= 0 && index < function_count ? function_name(static_cast<Fn>(index)) : nullptr;
}

STANDIN_API int standin_script_status(const char* fn, int status) {
    return with_function(fn, [=](Fn found) { return scripts::set_status(found, status); });
}

STANDIN_API int standin_script_response(const char* fn, const char* data, std::size_t size, int length) {
    return with_function(fn, [=](Fn found) { return scripts::set_response(found, data, size, length); });
}

STANDIN_API int standin_script_text(const char* fn, const char* text, std::size_t size) {
    return with_function(fn, [=](Fn found) { return scripts::set_text(found, text, size); });
}

STANDIN_API void standin_clear_scripts(void) { scripts::clear(); }

STANDIN_API int standin_push_event(const char* type, const char* payload, std::size_t size, int length) {
    return loop::push_event(type, payload, size, length);
}

STANDIN_API std::size_t standin_pending_events(void) { return loop::pending_events(); }

STANDIN_API void standin_clear_market_data(const char* symbol) { loop::clear_market_data(symbol); }

STANDIN_API int standin_add_market_data(const char* symbol, const char* type, const char* payload, std::size_t size) {
    return loop::add_market_data(symbol, type, payload, size);
}

STANDIN_API int standin_deliver_during(const char* fn) {
    if (fn == nullptr) {
        loop::deliver_during(-1);
        return 0;
    }
    return with_function(fn, [](Fn found) {
        loop::deliver_during(static_cast<int>(found));
        return 0;
    });
}

STANDIN_API void standin_set_event_budget(long long budget) { loop::set_event_budget(budget); }

STANDIN_API int standin_raise_from_thread(const char* type, const char* payload, std::size_t size) {
    return loop::raise_from_thread(type, payload, size);
}

STANDIN_API void standin_join_threads(void) { loop::join_threads(); }

STANDIN_API void standin_set_fast(int enabled) { fast_mode = enabled != 0; }
STANDIN_API long long standin_now_ms(void) { return loop::now_ms(); }
STANDIN_API void standin_set_now_ms(long long now) { loop::set_now_ms(now); }
STANDIN_API int standin_mode(void) { return loop::mode(); }
STANDIN_API int standin_stop_requested(void) { return loop::stop_requested() ? 1 : 0; }
STANDIN_API int standin_stop_error_code(void) { return loop::stop_error_code(); }
