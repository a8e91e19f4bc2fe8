// The recording library. c_sdk loads it under the core library's file name; it loads the real core
// library privately (CSDK_RECORD_CORE), forwards every core function unchanged and writes the
// session (CSDK_RECORD_OUT) as things happen: each call with its arguments (as the stand-in's
// journal writes them) when it starts, its result and out-parameters when it returns, and each
// event with its thread and the call it arrived in. Started by `python -m csdk_standin record`.
// It is invisible to the core library: every argument is passed on as given (out-parameters
// included, NULL ones too), and what the core library hands out is read only where the module reads
// it, on success. The session belongs to the first process of the command that makes a core call.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fields.h"
#include "session_format.h"
#include "standin.h"

// Linux 5.14's advice; the headers of older C libraries (glibc 2.31 of Debian 11) lack the name, and
// older kernels refuse the advice, which only costs the speed it buys.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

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

// ---- what the record command learns -------------------------------------------------------------

std::string processes_path;  // CSDK_RECORD_PROCESSES

// Adds "<what> <process id>" (recorded, refused, abandoned) to the record command's list, from which
// it tells what the session holds.
void note(const char* what) noexcept {
    if (processes_path.empty()) return;
    int fd = ::open(processes_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[64];
    int size = std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(getpid()));
    (void)!::write(fd, line, static_cast<std::size_t>(size));
    ::close(fd);
}

// ---- the session file ---------------------------------------------------------------------------

// Records are copied into a shared mapping of the file, so that each one is in the file (the page
// cache) as soon as it is made: a process that is killed, or ends by os._exit, loses none, with no
// write call and no thread of the recorder's own. The file grows in steps reserved beforehand, so a
// full disk is an error at the step, never a fault on a page; it is cut to its records when the
// session closes, and by the record command when the process ends without closing it.
class Writer {
public:
    // Creates the file, readable by its owner only: a session holds what the strategy sent and got.
    // False when it cannot be created.
    bool open(const char* path, bool keep_secrets, const std::string& core_path) {
        fd_ = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        std::string body(1, session::header);
        session::put_unsigned(body, keep_secrets ? session::secrets_kept : 0);
        session::put_optional(body, core_path.data(), core_path.size());
        session::put_unsigned(body, function_count);
        for (int i = 0; i < function_count; ++i) {
            std::string_view name = standin::function_name(static_cast<Fn>(i));
            session::put_optional(body, name.data(), name.size());
        }
        std::string start = session::preamble();
        session::put_record(start, body);
        std::lock_guard lock(mutex_);
        append_locked(start);  // where it fails, the session is abandoned, as at any later record
        return true;
    }

    // Writes a record begun by start_record: framed (its checksum made) before the lock is taken.
    // Returns the number of a call record (1, 2, ...); 0 for others and once the session is closed.
    std::uint64_t write(std::string& record) {
        session::frame_in_place(record);
        char kind = record[session::frame_size];
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || !append_locked(record)) return 0;
        if (kind == session::call) return ++calls_;
        if (kind == session::event) ++events_;
        return 0;
    }

    // Asks the kernel to write the session's pages to the disk now.
    void flush() noexcept {
        std::lock_guard lock(mutex_);
        if (map_ != nullptr) msync(map_, used_, MS_ASYNC);
    }

    // Writes the closing record, after `last` when it is not empty (the exit record of a process that
    // exits inside core calls); later records are dropped.
    void close(const std::string& last) {
        std::string tail;
        if (!last.empty()) session::put_record(tail, last);
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        std::string body(1, session::end);
        session::put_u64(body, calls_);
        session::put_u64(body, events_);
        session::put_record(tail, body);
        if (append_locked(tail)) end_locked();
    }

    // Ends the session where it is, without its closing record, so that replay refuses it.
    void abandon(const char* why) noexcept {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) abandon_locked(why);
    }

private:
    static constexpr std::size_t first_size = 1 << 20;
    static constexpr std::size_t largest_step = 64 << 20;

    bool append_locked(std::string_view bytes) noexcept {
        if (bytes.size() > size_ - used_ && !grow_locked(used_ + bytes.size())) return false;
        std::memcpy(map_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return true;
    }

    bool grow_locked(std::size_t needed) noexcept {
        std::size_t size = std::max({needed, first_size, size_ + std::min(size_, largest_step)});
        int error = posix_fallocate(fd_, 0, static_cast<off_t>(size));
        void* map = MAP_FAILED;
        if (error == 0) {
            map = map_ != nullptr ? mremap(map_, size_, size, MREMAP_MAYMOVE)
                                  : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            if (map == MAP_FAILED) error = errno;
        }
        if (map == MAP_FAILED) {
            abandon_locked(std::strerror(error));
            return false;
        }
        // The new pages made writable in one go (where the kernel can): a fault on each first write
        // made recording an event 10% to 15% slower.
        madvise(static_cast<char*>(map) + size_, size - size_, MADV_POPULATE_WRITE);
        map_ = static_cast<char*>(map);
        size_ = size;
        return true;
    }

    // Cuts the file to its records and closes it.
    void end_locked() noexcept {
        if (map_ != nullptr) munmap(map_, size_);
        map_ = nullptr;
        size_ = 0;
        (void)!ftruncate(fd_, static_cast<off_t>(used_));
        ::close(fd_);
        fd_ = -1;
    }

    void abandon_locked(const char* why) noexcept {
        end_locked();
        std::fprintf(stderr, "csdk recorder: recording failed (%s); the session ends after %llu calls\n", why,
                     static_cast<unsigned long long>(calls_));
        note("abandoned");
    }

    std::mutex mutex_;
    int fd_ = -1;
    char* map_ = nullptr;
    std::size_t size_ = 0;  // of the file and the mapping
    std::size_t used_ = 0;  // by the records
    std::uint64_t calls_ = 0;
    std::uint64_t events_ = 0;
};

// Never destroyed: a forked child must not touch the lock it inherited in whatever state the fork
// caught it, nor may a thread of the core library still recording while the process exits find the
// writer gone; the recording process closes the session itself at exit.
Writer& writer = *new Writer;

// ---- whose session it is ----------------------------------------------------------------------

enum State : int {
    unclaimed,     // no core call yet: the first one takes the session if no other process has
    recording,     // this process writes the session
    forked,        // a child forked from the recording process: refused at its first core call
    not_recorded,  // refused, or recording failed
};
std::atomic<int> state{unclaimed};
std::mutex claim_mutex;
bool keep_secrets = false;
std::string core_path;
std::string out_path;
void* targets[function_count];
std::atomic<EventCallback> strategy_callback{nullptr};

// Says why this process is not recorded, on standard error and to the record command.
void refuse(const char* why, const char* detail = "") noexcept {
    std::fprintf(stderr, "csdk recorder: %s%s%s; process %d is not recorded\n", out_path.c_str(), why, detail,
                 static_cast<int>(getpid()));
    note("refused");
}

// Taken at the first core call, not at load: a process that only imports c_sdk (a set-up step of
// a wrapper script, say) leaves the session to the process that uses the core library.
[[gnu::noinline]] bool claim() noexcept {
    std::lock_guard lock(claim_mutex);
    int now = state.load();
    if (now == forked) {
        refuse(" belongs to the process this one was forked from");
        state = not_recorded;
        return false;
    }
    if (now != unclaimed) return now == recording;
    bool opened = false;
    try {
        opened = writer.open(out_path.c_str(), keep_secrets, core_path);
    } catch (...) {
        errno = ENOMEM;
    }
    if (opened) note("recorded");
    else if (errno == EEXIST) refuse(" belongs to another process");
    else refuse(": cannot create the file: ", std::strerror(errno));
    state = opened ? recording : not_recorded;
    return opened;
}

inline bool recorded() {
    int now = state.load(std::memory_order_relaxed);
    return now == recording || (now != not_recorded && claim());
}

inline bool still_recording() { return state.load(std::memory_order_relaxed) == recording; }

// ---- what is recorded, per thread -----------------------------------------------------------------

struct ThreadState {
    std::vector<std::uint64_t> open_calls;  // numbers of the calls this thread is inside
    std::string body;                       // scratch, reused for every record
};
thread_local ThreadState this_thread;
// Apart from ThreadState, so that it can still be read while the process exits (it has no destructor).
thread_local std::uint32_t thread_number = 0;
std::atomic<std::uint32_t> next_thread_number{1};
std::atomic<long> calls_open{0};  // on every thread: a process that exits with some open says so

// Each record reaches this thread's state once: a thread_local of a shared library costs a call.
// Recording never breaks the call it records: a failure ends the session (see abandon) and the
// calls go on, forwarded as before.
template <class Body>
void safely(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        state = not_recorded;
        writer.abandon("memory exhausted");
    }
}

std::string& start_record(std::string& body, char kind) {
    if (thread_number == 0) thread_number = next_thread_number++;
    body.assign(session::frame_size, '\0');
    body += kind;
    session::put_unsigned(body, thread_number);
    return body;
}

// ---- arguments, as the journal writes them ------------------------------------------------------

inline void put(std::string&) {}
template <class Value, class... Rest>
void put(std::string& out, Value value, Rest... rest);

template <class... Rest>
void put(std::string& out, void* request, int length, Rest... rest) {
    fields::put_request(out, request, length);
    put(out, rest...);
}

template <class Value, class... Rest>
void put(std::string& out, Value value, Rest... rest) {
    if constexpr (std::is_same_v<Value, EventCallback>) fields::put_callback(out, value);
    else if constexpr (std::is_same_v<Value, const char*>) fields::put_text(out, value);
    else if constexpr (std::is_arithmetic_v<Value>) fields::put(out, value);
    // else an out-parameter, which the journal leaves out
    put(out, rest...);
}

struct Secrets {
    unsigned parameters = 0;
    bool result = false;
};

Secrets secrets_of(Fn fn) {
    static const auto table = [] {
        std::array<Secrets, function_count> made{};
        for (int i = 0; i < function_count; ++i) {
            const char* name = standin::function_name(static_cast<Fn>(i));
            made[i] = {session::secret_parameters(name), session::secret_result(name)};
        }
        return made;
    }();
    return keep_secrets ? Secrets{} : table[static_cast<int>(fn)];
}

// ---- parameters passed on: out-parameters are watched, the callback is wrapped ------------------

void recorded_event(const char* type, const void* data, int length) noexcept {
    if (still_recording())
        safely([&] {
            ThreadState& self = this_thread;
            std::string& body = start_record(self.body, session::event);
            session::put_unsigned(body, self.open_calls.empty() ? 0 : self.open_calls.back());
            session::put_optional(body, type, type ? std::strlen(type) : 0);
            session::put_optional(body, data, data && length > 0 ? static_cast<std::size_t>(length) : 0);
            session::put_signed(body, length);
            writer.write(body);
        });
    if (EventCallback callback = strategy_callback.load()) callback(type, data, length);
}

// An argument as it is passed on: unchanged.
template <class T>
struct Pass {
    T value;
    T get() { return value; }
};

// An out-parameter is passed on as the caller gave it (NULL stays NULL); what it held before the
// call tells, afterwards, whether the core library changed it.
template <class Value>
struct Watched {
    Value* value;
    Value before{};
    Value* get() {
        if (value) before = *value;
        return value;
    }
    Value after() const { return value ? *value : Value{}; }
    bool changed() const { return value && *value != before; }
};
template <>
struct Pass<void**> : Watched<void*> {};
template <>
struct Pass<int*> : Watched<int> {};
template <>
struct Pass<char**> : Watched<char*> {};

template <>
struct Pass<EventCallback> {
    EventCallback value;
    EventCallback get() {
        strategy_callback = value;
        return value ? recorded_event : nullptr;
    }
};

// What the core library left in an out-parameter. The caller's own variable is read after every
// call, but what it points to only on success, where the module reads it: a core library may leave
// a stale pointer behind on failure. A failure's pointer is recorded as set only where nothing has
// to be read through it (an empty response); else as left alone, which the module cannot tell apart.
session::OutState out_state(bool caller_gave_one, bool changed, const void* after, bool success, bool empty) {
    if (!caller_gave_one || (!success && !changed)) return session::left_alone;
    if (after == nullptr) return session::set_null;
    return success || empty ? session::pointer_set : session::left_alone;
}

template <std::size_t I, class Passes>
void put_out_parameter(std::string& body, Passes& passes, bool success) {
    using P = std::tuple_element_t<I, Passes>;
    if constexpr (std::is_same_v<P, Pass<void**>>) {
        auto& response = std::get<I>(passes);
        auto& length_out = std::get<I + 1>(passes);
        int length = length_out.after();
        auto state = out_state(response.value, response.changed() || length_out.changed(), response.after(), success,
                               length <= 0);
        body.push_back(session::response);
        body.push_back(static_cast<char>(state));
        session::put_signed(body, length);
        if (state == session::pointer_set) {
            std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
            session::put_unsigned(body, size);
            body.append(static_cast<const char*>(response.after()), size);
        }
    } else if constexpr (std::is_same_v<P, Pass<char**>>) {
        auto& address = std::get<I>(passes);
        const char* text = address.after();
        auto state = out_state(address.value, address.changed(), text, success, false);
        body.push_back(session::address);
        body.push_back(static_cast<char>(state));
        if (state == session::pointer_set) session::put_optional(body, text, std::strlen(text));
    }
}

template <class Passes, std::size_t... I>
void put_out_parameters(std::string& body, Passes& passes, [[maybe_unused]] bool success, std::index_sequence<I...>) {
    (put_out_parameter<I>(body, passes, success), ...);
}

template <class R>
void put_result(std::string& body, R result, bool secret) {
    if constexpr (std::is_same_v<R, double>) {
        std::uint64_t bits;
        std::memcpy(&bits, &result, sizeof bits);
        body.push_back(session::real);
        session::put_u64(body, bits);
    } else if constexpr (std::is_same_v<R, const char*>) {
        if (secret && result != nullptr) result = session::redacted;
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
        if (!recorded()) return target(args...);
        safely([&] { open_call(args...); });
        std::tuple<Pass<A>...> passes{{args}...};
        auto forward = [&](auto&... pass) { return target(pass.get()...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(forward, passes);
            close_call(passes, true, [](std::string&) {});
        } else {
            R result = std::apply(forward, passes);
            bool success = true;
            if constexpr (std::is_same_v<R, int>) success = result == CSDK_OPERATE_SUCCESS;
            close_call(passes, success,
                       [result](std::string& body) { put_result(body, result, secrets_of(id).result); });
            return result;
        }
    }

private:
    static void open_call(A... args) {
        ThreadState& self = this_thread;
        std::string& body = start_record(self.body, session::call);
        session::put_unsigned(body, static_cast<unsigned>(id));
        std::size_t fields = body.size();
        put(body, args...);
        if (unsigned secrets = secrets_of(id).parameters)
            body.replace(fields, std::string::npos,
                         session::redacted_fields(std::string_view(body).substr(fields), secrets));
        self.open_calls.push_back(writer.write(body));
        ++calls_open;
    }

    // Nothing is written once the process is no longer recording: a child forked inside this call
    // returns from it too.
    template <class Passes, class PutResult>
    static void close_call(Passes& passes, bool success, PutResult put_result) {
        if (!still_recording()) return;
        safely([&] {
            ThreadState& self = this_thread;
            if (!self.open_calls.empty()) self.open_calls.pop_back();
            --calls_open;
            std::string& body = start_record(self.body, session::result);
            put_result(body);
            put_out_parameters(body, passes, success, std::make_index_sequence<sizeof...(A)>{});
            writer.write(body);
        });
    }
};

// The header declares the core functions noexcept for C++ callers: the same forwarder serves.
template <Fn id, class R, class... A>
struct Forward<id, R(A...) noexcept> : Forward<id, R(A...)> {};

// ---- loading and exit ---------------------------------------------------------------------------

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Recorder {
    Recorder() {
        const char* core = std::getenv("CSDK_RECORD_CORE");
        const char* out = std::getenv("CSDK_RECORD_OUT");
        if (core == nullptr || out == nullptr)
            fatal("CSDK_RECORD_CORE and CSDK_RECORD_OUT are not set; run the command with ",
                  "python -m csdk_standin record");
        core_path = core;
        out_path = out;
        processes_path = setting("CSDK_RECORD_PROCESSES");
        keep_secrets = std::strcmp(setting("CSDK_RECORD_KEEP_SECRETS"), "1") == 0;
        void* handle = dlopen(core, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fatal("cannot load the core library: ", dlerror());
        for (int i = 0; i < function_count; ++i) {
            const char* name = standin::function_name(static_cast<Fn>(i));
            targets[i] = dlsym(handle, name);
            if (targets[i] == nullptr) fatal("the core library lacks the function ", name);
        }
        // A child forked while the session is being taken sees it taken or not, never half-taken.
        pthread_atfork([] { claim_mutex.lock(); }, [] { claim_mutex.unlock(); },
                       [] {
                           claim_mutex.unlock();
                           if (state == recording) state = forked;
                       });
    }

    // A process that exits inside core calls (sys.exit from the event callable, inside vyi_run) says
    // so before the closing record: the calls still open never returned, and replay ends there too.
    ~Recorder() {
        if (state != recording) return;
        state = not_recorded;
        std::string exit_record;
        if (calls_open > 0) {
            exit_record.assign(1, session::exited);
            session::put_unsigned(exit_record, thread_number);
        }
        writer.close(exit_record);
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

// Records are in the file as soon as they are made; this starts writing them to the disk now.
RECORDER_API void recorder_flush(void) noexcept { recorder::writer.flush(); }
