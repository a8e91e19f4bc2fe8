// Scripted statuses, responses and texts, one slot per core function. The fast path reads a
// slot without the lock: benchmarks script before they start and not while they run.
#include <array>
#include <optional>

#include "standin.h"

namespace standin::scripts {
namespace {

struct Slot {
    std::optional<int> status;
    bool response_scripted = false;
    bool response_null = false;
    std::string response;
    int response_length = 0;
    bool text_scripted = false;
    bool text_null = false;
    std::string text;
};

std::mutex scripts_mutex;
std::array<Slot, function_count> slots;
constexpr char empty_response[1] = {0};

Slot& slot(Fn fn) { return slots[static_cast<int>(fn)]; }

int check(Fn fn, Capability needed) { return (capabilities(fn) & needed) ? 0 : -2; }

}  // namespace

int status(Fn fn, int natural) {
    std::lock_guard lock(scripts_mutex);
    return slot(fn).status.value_or(natural);
}

void respond_unlocked(Fn fn, int status, void** res, int* res_len) {
    const Slot& scripted = slot(fn);
    if (scripted.response_scripted) {
        *res = scripted.response_null ? nullptr : const_cast<char*>(scripted.response.data());
        *res_len = scripted.response_length;
    } else if (status == CSDK_OPERATE_SUCCESS) {
        *res = const_cast<char*>(empty_response);
        *res_len = 0;
    }
}

void respond(Fn fn, int status, void** res, int* res_len) {
    std::lock_guard lock(scripts_mutex);
    respond_unlocked(fn, status, res, res_len);
}

TextResult text_unlocked(Fn fn) {
    const Slot& scripted = slot(fn);
    if (!scripted.text_scripted) return {false, nullptr};
    return {true, scripted.text_null ? nullptr : scripted.text.c_str()};
}

TextResult text(Fn fn) {
    std::lock_guard lock(scripts_mutex);
    return text_unlocked(fn);
}

int set_status(Fn fn, int status) {
    if (int error = check(fn, S)) return error;
    std::lock_guard lock(scripts_mutex);
    slot(fn).status = status;
    return 0;
}

int set_response(Fn fn, const char* data, std::size_t size, int length) {
    if (int error = check(fn, R)) return error;
    // A buffer shorter than the length it claims would let the reader run past our memory.
    if (data != nullptr && length > 0 && static_cast<std::size_t>(length) > size) return -3;
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    target.response_scripted = true;
    target.response_null = data == nullptr;
    target.response.assign(data ? data : "", data ? size : 0);
    target.response_length = length;
    return 0;
}

int set_text(Fn fn, const char* text, std::size_t size) {
    if (int error = check(fn, T)) return error;
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    target.text_scripted = true;
    target.text_null = text == nullptr;
    target.text.assign(text ? text : "", text ? size : 0);
    return 0;
}

void clear() {
    std::lock_guard lock(scripts_mutex);
    slots = {};
}

}  // namespace standin::scripts
