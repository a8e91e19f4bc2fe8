// The recording library. c_sdk loads it under the core library's file name; it loads the real core
// library privately (CSDK_RECORD_CORE), forwards every core function unchanged and writes the
// session (CSDK_RECORD_OUT) as things happen: each call with its arguments (as the stand-in's
// journal writes them) when it starts, its result and out-parameters when it returns, and each
// event with its thread and the call it arrived in. Started by `python -m csdk_standin record`.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fields.h"
#include "session_format.h"
#include "standin.h"

#define RECORDER_API extern "C" __attribute__((visibility("default")))

namespace recorder {
namespace {

using standin::Fn;
using standin::function_count;
namespace fields = standin::fields;

[[noreturn]] void fatal(const char* what, const char* detail) {
    std::fprintf(stderr, "csdk recorder: %s%s\n", what, detail);
    std::_Exit(70);
}

// ---- the session file ---------------------------------------------------------------------------

class Writer {
public:
    bool open(const char* path, bool keep_secrets, const std::string& core_path) {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        std::string body(1, session::header);
        session::put_unsigned(body, keep_secrets ? session::secrets_kept : 0);
        session::put_optional(body, core_path.data(), core_path.size());
        session::put_unsigned(body, function_count);
        for (int i = 0; i < function_count; ++i) {
            std::string_view name = standin::function_name(static_cast<Fn>(i));
            session::put_optional(body, name.data(), name.size());
        }
        buffer_ = session::preamble();
        session::put_record(buffer_, body);
        flush_locked();
        flusher_ = std::thread([this] { flush_periodically(); });
        return true;
    }

    // Writes a record begun by start_record: framed (its checksum made) before the lock is taken.
    // Returns the number of a call record (1, 2, ...); 0 for others and once the session is closed.
    std::uint64_t write(std::string& record) {
        session::frame_in_place(record);
        char kind = record[session::frame_size];
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return 0;
        buffer_.append(record);
        std::uint64_t number = 0;
        if (kind == session::call) number = ++calls_;
        else if (kind == session::event) ++events_;
        if (buffer_.size() >= buffer_limit) flush_locked();
        return number;
    }

    void flush() noexcept {
        std::lock_guard lock(mutex_);
        flush_locked();
    }

    // Writes the closing record; later records are dropped.
    void close() {
        {
            std::lock_guard lock(mutex_);
            if (fd_ >= 0) {
                std::string body(1, session::end);
                session::put_u64(body, calls_);
                session::put_u64(body, events_);
                session::put_record(buffer_, body);
                flush_locked();
                ::close(fd_);
                fd_ = -1;
            }
        }
        stop_.notify_all();
        if (flusher_.joinable()) flusher_.join();
    }

    // Ends the session where it is, without its closing record, so that replay refuses it.
    void abandon() noexcept {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        flush_locked();
        ::close(fd_);
        fd_ = -1;
        std::fprintf(stderr, "csdk recorder: recording failed (memory exhausted); the session ends after %llu calls\n",
                     static_cast<unsigned long long>(calls_));
    }

    // A forked child shares the file: it must neither write nor close it.
    void forget() {
        fd_ = -1;
        buffer_.clear();
        if (flusher_.joinable()) flusher_.detach();
    }

private:
    static constexpr std::size_t buffer_limit = 1 << 16;

    void flush_locked() noexcept {
        std::size_t written = 0;
        while (fd_ >= 0 && written < buffer_.size()) {
            ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a full disk: the records stay complete up to here
            written += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

    // Records reach the file within 50 ms even while the strategy waits in the core library.
    void flush_periodically() {
        std::unique_lock lock(mutex_);
        while (fd_ >= 0) {
            stop_.wait_for(lock, std::chrono::milliseconds(50));
            flush_locked();
        }
    }

    std::mutex mutex_;
    std::condition_variable stop_;
    std::string buffer_;
    std::thread flusher_;
    int fd_ = -1;
    std::uint64_t calls_ = 0;
    std::uint64_t events_ = 0;
};

Writer writer;
std::atomic<bool> recording{false};
bool keep_secrets = false;
std::string core_path;
void* targets[function_count];
std::atomic<EventCallback> strategy_callback{nullptr};

struct ThreadState {
    std::uint32_t id = 0;
    std::vector<std::uint64_t> open_calls;  // numbers of the calls this thread is inside
    std::string body;                       // scratch, reused for every record
};
thread_local ThreadState this_thread;
std::atomic<std::uint32_t> next_thread_id{1};

// Each record reaches this thread's state once: a thread_local of a shared library costs a call.
// Recording never breaks the call it records: a failure ends the session (see abandon) and the
// calls go on, forwarded as before.
template <class Body>
void safely(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        recording = false;
        writer.abandon();
    }
}

std::string& start_record(ThreadState& self, char kind) {
    if (self.id == 0) self.id = next_thread_id++;
    std::string& body = self.body;
    body.assign(session::frame_size, '\0');
    body += kind;
    session::put_unsigned(body, self.id);
    return body;
}

// ---- arguments, as the journal writes them ------------------------------------------------------

struct Arguments {
    std::string& out;
    int secret;  // the parameter stored as "redacted", or -1
    int position = 0;
};

inline void put(Arguments&) {}

template <class... Rest>
void put(Arguments& to, void* request, int length, Rest... rest) {
    fields::put_request(to.out, request, length);
    to.position += 2;
    put(to, rest...);
}

template <class... Rest>
void put(Arguments& to, const char* text, Rest... rest) {
    fields::put_text(to.out, to.position++ == to.secret && text != nullptr ? "redacted" : text);
    put(to, rest...);
}

template <class Value, class... Rest>
void put(Arguments& to, Value value, Rest... rest) {
    if constexpr (std::is_same_v<Value, EventCallback>) fields::put_callback(to.out, value);
    else if constexpr (std::is_arithmetic_v<Value>) fields::put(to.out, value);
    // else an out-parameter, which the journal leaves out
    ++to.position;
    put(to, rest...);
}

int secret_of(Fn fn) {
    static const auto table = [] {
        std::array<int, function_count> secrets{};
        for (int i = 0; i < function_count; ++i)
            secrets[i] = session::secret_parameter(standin::function_name(static_cast<Fn>(i)));
        return secrets;
    }();
    return keep_secrets ? -1 : table[static_cast<int>(fn)];
}

// ---- parameters passed on: out-parameters are watched, the callback is wrapped ------------------

char left_alone_marker;

void recorded_event(const char* type, const void* data, int length) noexcept {
    if (recording.load(std::memory_order_relaxed))
        safely([&] {
            ThreadState& self = this_thread;
            std::string& body = start_record(self, session::event);
            session::put_unsigned(body, self.open_calls.empty() ? 0 : self.open_calls.back());
            session::put_optional(body, type, type ? std::strlen(type) : 0);
            session::put_optional(body, data, data && length > 0 ? static_cast<std::size_t>(length) : 0);
            session::put_signed(body, length);
            writer.write(body);
        });
    if (EventCallback callback = strategy_callback.load()) callback(type, data, length);
}

template <class T>
struct Pass {
    T value;
    T get() { return value; }
    void write_back() {}
};

// The core library's buffer pointers: passed a local, so the session can tell whether it was set.
template <class Pointer>
struct Watched {
    Pointer* caller;
    Pointer seen = reinterpret_cast<Pointer>(&left_alone_marker);
    Pointer* get() { return &seen; }
    bool set() const { return seen != reinterpret_cast<Pointer>(&left_alone_marker); }
    void write_back() {
        if (set()) *caller = seen;
    }
};
template <>
struct Pass<void**> : Watched<void*> {};
template <>
struct Pass<char**> : Watched<char*> {};

template <>
struct Pass<EventCallback> {
    EventCallback value;
    EventCallback get() {
        strategy_callback = value;
        return value ? recorded_event : nullptr;
    }
    void write_back() {}
};

void put_out_state(std::string& body, bool set, const void* pointer) {
    body += static_cast<char>(!set ? session::left_alone : pointer ? session::pointer_set : session::set_null);
}

template <std::size_t I, class Passes>
void put_out_parameter(std::string& body, Passes& passes) {
    using P = std::tuple_element_t<I, Passes>;
    if constexpr (std::is_same_v<P, Pass<void**>>) {
        auto& response = std::get<I>(passes);
        int* length_out = std::get<I + 1>(passes).value;
        int length = length_out ? *length_out : 0;
        body.push_back(session::response);
        put_out_state(body, response.set(), response.seen);
        session::put_signed(body, length);
        if (response.set() && response.seen) {
            std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
            session::put_unsigned(body, size);
            body.append(static_cast<const char*>(response.seen), size);
        }
    } else if constexpr (std::is_same_v<P, Pass<char**>>) {
        auto& address = std::get<I>(passes);
        body.push_back(session::address);
        put_out_state(body, address.set(), address.seen);
        if (address.set() && address.seen) session::put_optional(body, address.seen, std::strlen(address.seen));
    }
}

template <class Passes, std::size_t... I>
void put_out_parameters(std::string& body, Passes& passes, std::index_sequence<I...>) {
    (put_out_parameter<I>(body, passes), ...);
}

template <class R>
void put_result(std::string& body, R result) {
    if constexpr (std::is_same_v<R, double>) {
        std::uint64_t bits;
        std::memcpy(&bits, &result, sizeof bits);
        body.push_back(session::real);
        session::put_u64(body, bits);
    } else if constexpr (std::is_same_v<R, const char*>) {
        body.push_back(session::text);
        session::put_optional(body, result, result ? std::strlen(result) : 0);
    } else {
        body.push_back(session::integer);
        session::put_signed(body, result);
    }
}

// ---- one forwarder per core function, derived from its prototype ------------------------------

template <Fn id, class Signature>
struct Forward;

template <Fn id, class R, class... A>
struct Forward<id, R(A...)> {
    static R call(A... args) noexcept {
        auto target = reinterpret_cast<R (*)(A...)>(targets[static_cast<int>(id)]);
        if (!recording.load(std::memory_order_relaxed)) return target(args...);
        safely([&] { open_call(args...); });
        std::tuple<Pass<A>...> passes{{args}...};
        auto forward = [&](auto&... pass) { return target(pass.get()...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(forward, passes);
            close_call(passes, [](std::string&) {});
        } else {
            R result = std::apply(forward, passes);
            close_call(passes, [result](std::string& body) { put_result(body, result); });
            return result;
        }
    }

private:
    static void open_call(A... args) {
        ThreadState& self = this_thread;
        std::string& body = start_record(self, session::call);
        session::put_unsigned(body, static_cast<unsigned>(id));
        Arguments to{body, secret_of(id)};
        put(to, args...);
        self.open_calls.push_back(writer.write(body));
    }

    template <class Passes, class PutResult>
    static void close_call(Passes& passes, PutResult put_result) {
        safely([&] {
            ThreadState& self = this_thread;
            if (!self.open_calls.empty()) self.open_calls.pop_back();
            std::string& body = start_record(self, session::result);
            put_result(body);
            put_out_parameters(body, passes, std::make_index_sequence<sizeof...(A)>{});
            writer.write(body);
        });
        std::apply([](auto&... pass) { (pass.write_back(), ...); }, passes);
    }
};

// The header declares the core functions noexcept for C++ callers: the same forwarder serves.
template <Fn id, class R, class... A>
struct Forward<id, R(A...) noexcept> : Forward<id, R(A...)> {};

// ---- loading ----------------------------------------------------------------------------------

struct Recorder {
    Recorder() {
        const char* core = std::getenv("CSDK_RECORD_CORE");
        const char* out = std::getenv("CSDK_RECORD_OUT");
        if (core == nullptr || out == nullptr)
            fatal("CSDK_RECORD_CORE and CSDK_RECORD_OUT are not set; run the command with ",
                  "python -m csdk_standin record");
        core_path = core;
        void* handle = dlopen(core, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fatal("cannot load the core library: ", dlerror());
        for (int i = 0; i < function_count; ++i) {
            const char* name = standin::function_name(static_cast<Fn>(i));
            targets[i] = dlsym(handle, name);
            if (targets[i] == nullptr) fatal("the core library lacks the function ", name);
        }
        const char* keep = std::getenv("CSDK_RECORD_KEEP_SECRETS");
        keep_secrets = keep != nullptr && std::strcmp(keep, "1") == 0;
        if (!writer.open(out, keep_secrets, core_path)) {
            if (errno != EEXIST) fatal("cannot create the session file: ", std::strerror(errno));
            // A child process of the recorded command: the parent's session is not ours to write.
            std::fprintf(stderr, "csdk recorder: %s belongs to another process; process %d is not recorded\n", out,
                         static_cast<int>(getpid()));
            return;
        }
        pthread_atfork(nullptr, nullptr, [] {
            recording = false;
            writer.forget();
        });
        recording = true;
    }
    ~Recorder() {
        recording = false;
        writer.close();
    }
};

Recorder instance;

}  // namespace
}  // namespace recorder

// Each core function is exported through an indirect symbol that resolves to its forwarder, so no
// parameter list is written twice: the prototype in vycsdk.h drives it.
#define RECORDER_EXPORT(name, ...)                                          \
    extern "C" decltype(&name) recorder_resolve_##name() noexcept {         \
        return &recorder::Forward<standin::Fn::name, decltype(name)>::call; \
    }                                                                       \
    extern "C" decltype(name) name __attribute__((ifunc("recorder_resolve_" #name)));
STANDIN_REQUEST_RESPONSE(RECORDER_EXPORT)
STANDIN_REQUEST_ONLY(RECORDER_EXPORT)
STANDIN_OTHERS(RECORDER_EXPORT)

// The core library behind the recorder, so that csdk_standin can bind the same loaded copy.
RECORDER_API const char* recorder_core_path(void) noexcept { return recorder::core_path.c_str(); }

// Writes the buffered records now (before a deliberate kill, say).
RECORDER_API void recorder_flush(void) noexcept { recorder::writer.flush(); }
