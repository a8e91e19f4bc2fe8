// Replay of a recorded session (the recorder writes it, session_reader.cpp reads and checks it).
// Each call is matched against the session on its own thread's stream of records: the same
// function with the same journal fields (credentials: see same_call); it is answered with the
// recorded result, and the events recorded inside it are delivered before it returns. The events
// that came on threads of the core library's own are delivered in the session's order by one
// thread of the replay's, each once every record before it has been replayed and a call into the
// library has followed. The first departure ends the replay: later calls get the stand-in's own
// answers, and the report says where and shows both sides.
//
// What a replay holds: the file's bytes and 16 bytes a record (where it is, the next record of its
// thread, a call's result); records are decoded again when their turn comes.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "fields.h"
#include "session_format.h"
#include "session_reader.h"
#include "standin.h"

extern "C" {
// The thread that departed (its pthread_t, 0 before a departure), which csdk_standin's in-process
// replay reads to raise in that thread at the departing call.
__attribute__((visibility("default"))) std::atomic<unsigned long> standin_replay_departed{0};
}

namespace standin::replay {

std::atomic<bool> replaying{false};

namespace {

using session_reader::Record;

constexpr std::uint32_t none = UINT32_MAX;

struct Entry {
    std::uint64_t offset = 0;
    std::uint32_t next = none;    // the next record of its thread
    std::uint32_t result = none;  // a call's result record
};

struct Session {
    std::string data;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> first;   // each thread's first record; thread n at n - 1
    std::vector<bool> library;          // each thread: one of the core library's own (its first record an event)
    std::vector<int> functions;         // the header's function table
    bool secrets_kept = false;          // credentials stored as given, compared as any argument
    std::optional<std::uint32_t> exit;  // the exit record: the process exited inside its open calls
};

// The number of frames the bytes hold, so that the index is made at its size at once.
std::size_t frames(std::string_view data) {
    std::size_t count = 0;
    for (std::size_t offset = session::preamble_size;
         data.size() >= session::frame_size && offset <= data.size() - session::frame_size; ++count) {
        session::Reader frame(data.substr(offset, 4));
        offset += session::frame_size + frame.fixed(4);
    }
    return count;
}

// Fills session from its bytes; returns the reason it is refused, or "".
std::string read(Session& session) {
    session_reader::Reader reader(session.data);
    session.entries.reserve(frames(session.data));
    std::vector<std::uint32_t> last;
    while (auto record = reader.next()) {
        if (record->index >= none) return "more records than a replay can hold";
        auto index = static_cast<std::uint32_t>(record->index);
        session.entries.push_back({record->offset});
        if (record->kind == session::header) session.secrets_kept = record->flags & session::secrets_kept;
        if (record->kind == session::exited) session.exit = index;
        if (record->kind == session::header || record->kind == session::exited || record->kind == session::end)
            continue;
        std::size_t thread = record->thread - 1;
        if (thread == session.first.size()) {
            session.first.push_back(index);
            session.library.push_back(record->kind == session::event);
            last.push_back(index);
        } else {
            session.entries[last[thread]].next = index;
            last[thread] = index;
        }
        if (record->kind == session::result) session.entries[record->call_index].result = index;
    }
    if (!reader.error().empty()) return reader.error();
    session.functions = reader.functions();
    return "";
}

// An event's own copy: the session may end while a callable runs.
struct Event {
    std::optional<std::string> type;
    std::optional<std::string> payload;
    int length = 0;
};

struct OpenCall {
    std::uint32_t index;
    int fn;
};

// ---- the replay's state, under replay_mutex -----------------------------------------------------

// Never destroyed, as the loop's threads: a deliverer may still wait on them when the process exits.
std::mutex& replay_mutex = *new std::mutex;
std::condition_variable& changed = *new std::condition_variable;  // an event is ready, a delivery ended, or stop
std::unique_ptr<Session> current;
std::vector<bool> consumed;
std::size_t watermark = 0;
std::vector<std::uint32_t> cursor;  // each thread's next record
std::vector<std::vector<OpenCall>> open_calls;
std::vector<bool> bound;             // threads a live thread has taken
std::optional<std::uint32_t> due;    // an event of the core library's own thread whose turn has come
std::optional<std::uint32_t> ready;  // started: the deliverer raises it
bool delivering = false;
bool stopping = false;
std::thread& deliverer = *new std::thread;
std::thread::id deliverer_id;
std::uint64_t generation = 0;
bool departed = false;
std::string report;
std::string refusal;
std::string report_path;  // the replay command's report file

struct Binding {
    std::uint64_t generation = 0;
    std::uint64_t thread = 0;
};
thread_local Binding binding;

Record decoded(std::uint32_t index, int result_fn = -1) {
    return session_reader::decode(current->data, current->entries[index].offset, current->functions, result_fn);
}

char kind_of(std::uint32_t index) { return current->data[current->entries[index].offset + session::frame_size]; }

// A call's fields as the session holds them: its credentials redacted unless the session keeps them.
std::string as_recorded(Fn fn, std::string_view fields) {
    unsigned secrets = current->secrets_kept ? 0 : session::secret_parameters(function_name(fn));
    return secrets ? session::redacted_fields(fields, secrets) : std::string(fields);
}

// A call the strategy makes is the recorded one: the same function and arguments, credentials
// compared as the session holds them (redacted ones not at all, kept ones as any argument).
bool same_call(const Record& recorded, Fn fn, std::string_view fields) {
    return recorded.fn == static_cast<int>(fn) && recorded.fields == as_recorded(fn, fields);
}

void write_report_file() {
    if (report_path.empty()) return;
    std::ofstream(report_path, std::ios::binary | std::ios::trunc) << report;
}

std::string call_line(int fn, std::string_view fields) {
    return std::string(function_name(static_cast<Fn>(fn))) + std::string(fields);
}

std::string describe(std::optional<std::uint32_t> index) {
    if (!index) return "session\tend\n";
    Record record = decoded(*index);
    switch (record.kind) {
        case session::call:
            return "session\tcall\t" + call_line(record.fn, record.fields) + "\n";
        case session::result: {
            const auto& stack = open_calls[record.thread - 1];
            return "session\treturn\t" +
                   std::string(stack.empty() ? "" : function_name(static_cast<Fn>(stack.back().fn))) + "\n";
        }
        case session::exited:
            return "session\texit\n";
        default: {
            std::string line = "session\tevent";
            if (record.type) fields::put_bytes(line, record.type->data(), record.type->size());
            else line += "\tN";
            return line + "\t" + std::to_string(record.length) + "\n";
        }
    }
}

// The report, one tab-separated line per item, which csdk_standin turns into the text people read.
void depart(std::optional<std::uint32_t> index, std::uint64_t thread, const std::string& strategy) {
    departed = true;
    standin_replay_departed = static_cast<unsigned long>(pthread_self());
    std::size_t at = index ? *index : current->entries.size() - 1;
    report =
        "record\t" + std::to_string(at) + "\nthread\t" + std::to_string(thread) + "\n" + strategy + describe(index);
    write_report_file();
    changed.notify_all();
}

std::optional<std::uint32_t> peek(std::uint64_t thread) {
    std::uint32_t next = cursor[thread - 1];
    if (next == none) return std::nullopt;
    return next;
}

// What comes next on a thread for a departure's report: its next record, else the exit record where
// the recorded process exited inside the thread's calls.
std::optional<std::uint32_t> next_or_exit(std::uint64_t thread) {
    auto next = peek(thread);
    return next ? next : current->exit;
}

void advance(std::uint64_t thread) { cursor[thread - 1] = current->entries[cursor[thread - 1]].next; }

// Marks a record replayed. When every record before an event of the core library's own thread has
// been replayed, that event is due: it starts at the next call into the library.
void take(std::uint32_t index) {
    consumed[index] = true;
    while (watermark < consumed.size() && consumed[watermark]) ++watermark;
    if (watermark == consumed.size()) return;
    auto next = static_cast<std::uint32_t>(watermark);
    // Only the exit record is left: the report is written now, for a process that ends as the
    // recorded one may have, without its exit handlers (os._exit).
    if (current->exit == next) write_report_file();
    if (kind_of(next) == session::event && decoded(next).call == 0) due = next;
}

Event owned(const Record& record) {
    Event event;
    if (record.type) event.type = std::string(*record.type);
    if (record.payload) event.payload = std::string(*record.payload);
    event.length = static_cast<int>(record.length);
    return event;
}

void deliver(const Event& event) {
    loop::call_back(event.type ? event.type->c_str() : nullptr, event.payload ? event.payload->data() : nullptr,
                    event.length);
}

// The replay's one thread for the core library's own events: it raises each in the session's
// order, as the thread that recorded it (whose calls then match that thread's records), and departs
// when the callable returns where the session has it make a further call.
void deliver_in_order(std::uint64_t ticket) {
    std::unique_lock lock(replay_mutex);
    for (;;) {
        changed.wait(lock, [] { return stopping || ready; });
        if (stopping) return;
        std::uint32_t index = *std::exchange(ready, std::nullopt);
        Record record = decoded(index);
        advance(record.thread);
        take(index);
        Event event = owned(record);
        delivering = true;
        lock.unlock();
        binding = {ticket, record.thread};
        deliver(event);
        lock.lock();
        delivering = false;
        if (!departed && generation == ticket) {
            auto next = peek(record.thread);
            if (next && kind_of(*next) == session::call) depart(next, record.thread, "strategy\tevent-returned\n");
        }
        changed.notify_all();
    }
}

void start_due_locked() {
    if (!current || departed || stopping || !due || ready) return;
    ready = std::exchange(due, std::nullopt);
    if (!deliverer.joinable()) {
        deliverer = std::thread(deliver_in_order, generation);
        deliverer_id = deliverer.get_id();
    }
    changed.notify_all();
}

// Waits until no event of the core library's threads is ready or being delivered, starting each
// that falls due meanwhile when start is set. The deliverer's own callable cannot wait for itself.
void settle(std::unique_lock<std::mutex>& lock, bool start) {
    if (std::this_thread::get_id() == deliverer_id) return;
    for (;;) {
        if (start) start_due_locked();
        if (!delivering && (!ready || stopping)) return;
        changed.wait(lock);
    }
}

// The recorded thread a live thread replays: the one it took at its first call, else the first
// thread of the session not yet taken whose first call is this call (threads told apart by their
// own first call, whatever order they start in), else the first not yet taken (the report then
// shows the call it expected). 0: every thread of the session is taken.
std::uint64_t this_thread(Fn fn, std::string_view fields) {
    if (binding.generation == generation) return binding.thread;
    std::uint64_t fallback = 0;
    for (std::size_t thread = 0; thread < current->first.size(); ++thread) {
        if (bound[thread] || current->library[thread]) continue;
        if (fallback == 0) fallback = thread + 1;
        if (same_call(decoded(current->first[thread]), fn, fields)) {
            fallback = thread + 1;
            break;
        }
    }
    if (fallback == 0) return 0;
    bound[fallback - 1] = true;
    binding = {generation, fallback};
    return fallback;
}

// The result record of this thread's innermost open call, while it is a call of fn and returned.
std::optional<std::uint32_t> open_result(Fn fn) {
    if (!current || departed || binding.generation != generation) return std::nullopt;
    const auto& stack = open_calls[binding.thread - 1];
    if (stack.empty() || stack.back().fn != static_cast<int>(fn)) return std::nullopt;
    std::uint32_t result = current->entries[stack.back().index].result;
    if (result == none) return std::nullopt;  // the recorded process exited inside this call
    return result;
}

void finish_at_exit() {
    std::size_t size;
    finish(&size, false);
    write_report_file();
}

}  // namespace

void enter(Fn fn, std::string_view fields) {
    std::lock_guard lock(replay_mutex);
    if (!current || departed) return;
    // Registered on the first call, after every static of the library exists, so that it runs
    // before any of them is destroyed.
    static bool at_exit = !report_path.empty() && std::atexit(finish_at_exit) == 0;
    (void)at_exit;
    start_due_locked();
    std::uint64_t thread = this_thread(fn, fields);
    auto strategy = [&] {
        return "strategy\tcall\t" + call_line(static_cast<int>(fn), as_recorded(fn, fields)) + "\n";
    };
    if (thread == 0) return depart(std::nullopt, 0, strategy());
    auto next = peek(thread);
    if (next && kind_of(*next) == session::call && same_call(decoded(*next), fn, fields)) {
        advance(thread);
        open_calls[thread - 1].push_back({*next, static_cast<int>(fn)});
        take(*next);
        return;
    }
    depart(next_or_exit(thread), thread, strategy());
}

void leave(Fn fn) {
    for (;;) {
        Event event;
        {
            std::lock_guard lock(replay_mutex);
            if (!current || departed || binding.generation != generation) return;
            std::uint64_t thread = binding.thread;
            auto& stack = open_calls[thread - 1];
            if (stack.empty() || stack.back().fn != static_cast<int>(fn)) return;
            auto next = peek(thread);
            // No record left on the thread: the recorded process exited inside this call (reading
            // checked that every call returns otherwise).
            if (!next || kind_of(*next) == session::call)
                return depart(next_or_exit(thread), thread,
                              "strategy\treturn\t" + std::string(function_name(fn)) + "\n");
            char kind = kind_of(*next);
            advance(thread);
            take(*next);
            if (kind == session::result) {
                stack.pop_back();
                return;
            }
            event = owned(decoded(*next));
        }
        deliver(event);
    }
}

void start_due() {
    std::lock_guard lock(replay_mutex);
    start_due_locked();
}

void wait_for_events() {
    std::unique_lock lock(replay_mutex);
    settle(lock, true);
}

std::optional<long long> integer(Fn fn) {
    if (!active()) return std::nullopt;
    std::lock_guard lock(replay_mutex);
    auto index = open_result(fn);
    return index ? decoded(*index, static_cast<int>(fn)).integer : std::nullopt;
}

std::optional<double> real(Fn fn) {
    if (!active()) return std::nullopt;
    std::lock_guard lock(replay_mutex);
    auto index = open_result(fn);
    return index ? decoded(*index, static_cast<int>(fn)).real : std::nullopt;
}

// The recorded answer, its bytes kept with the call (kept) until its caller has copied them.
std::optional<scripts::Answer> answer(Fn fn, scripts::Kept& kept) {
    if (!active()) return std::nullopt;
    std::lock_guard lock(replay_mutex);
    auto index = open_result(fn);
    if (!index) return std::nullopt;
    Record result = decoded(*index, static_cast<int>(fn));
    auto payload = [](std::optional<std::string_view> bytes, std::int64_t length) {
        auto made = std::make_shared<scripts::Payload>();
        made->null = !bytes;
        if (bytes) made->bytes = std::string(*bytes);
        made->length = static_cast<int>(length);
        return made;
    };
    auto set = [](const session_reader::OutParameter& out) {
        return out.state == session::pointer_set ? std::optional(out.bytes) : std::nullopt;
    };
    scripts::Answer answer;
    if (result.integer) answer.status = static_cast<int>(*result.integer);
    if (result.response.state != session::left_alone) {
        kept.response = payload(set(result.response), result.response.length);
        answer.response = kept.response.get();
    }
    if (session_reader::signature(static_cast<int>(fn)).items.find(session::text) != std::string::npos)
        kept.text = payload(result.text, 0);
    else if (result.address.state != session::left_alone) kept.text = payload(set(result.address), 0);
    if (kept.text) answer.text = kept.text.get();
    return answer;
}

const char* current_report(std::size_t* size) {
    std::lock_guard lock(replay_mutex);
    *size = report.size();
    return report.c_str();
}

const char* start(const char* data, std::size_t size) {
    {
        std::lock_guard lock(replay_mutex);
        if (current) return "a session is replaying in this process already; replays do not nest";
    }
    auto session = std::make_unique<Session>();
    session->data.assign(data, size);
    refusal = read(*session);
    if (!refusal.empty()) return refusal.c_str();
    std::lock_guard lock(replay_mutex);
    if (current) return "a session is replaying in this process already; replays do not nest";
    current = std::move(session);
    std::size_t threads = current->first.size();
    consumed.assign(current->entries.size(), false);
    consumed.front() = consumed.back() = true;  // the header and the closing record
    watermark = 0;
    due.reset();
    ready.reset();
    cursor = current->first;
    open_calls.assign(threads, {});
    bound.assign(threads, false);
    ++generation;
    departed = false;
    stopping = false;
    standin_replay_departed = 0;
    report.clear();
    fast_mode = false;  // a replay answers every call from its session, which fast mode would bypass
    attached = true;    // a replay uses the stand-in on purpose: no warning that it is not the real library
    replaying = true;
    take(0);
    return nullptr;
}

const char* finish(std::size_t* size, bool deliver_due) {
    std::unique_lock lock(replay_mutex);
    if (current) {
        // While Python runs, the events that fall due are delivered first; at exit it has gone, and
        // only a delivery in flight is waited for.
        if (deliver_due) settle(lock, true);
        stopping = true;
        changed.notify_all();
        settle(lock, false);
        std::thread worker = std::move(deliverer);
        deliverer_id = {};
        lock.unlock();
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id()) worker.detach();  // exit called from its callable
            else worker.join();
        }
        lock.lock();
        if (!departed) {
            auto first = std::find(consumed.begin(), consumed.end(), false);
            auto index = static_cast<std::uint32_t>(first - consumed.begin());
            // Left only the exit record: the strategy went as far as the recorded process went.
            if (first != consumed.end() && current->exit != index)
                depart(index, decoded(index).thread, "strategy\tend\n");
        }
        replaying = false;
        current.reset();
        consumed = {};
        cursor = {};
        open_calls = {};
        bound = {};
        ++generation;
    }
    *size = report.size();
    return report.c_str();
}

namespace {

// `python -m csdk_standin replay` names the session and the report file in the environment; the
// report is written at a departure and at exit (empty: replayed in full).
struct FromEnvironment {
    FromEnvironment() {
        const char* path = std::getenv("CSDK_STANDIN_REPLAY");
        if (path == nullptr) return;
        const char* report_file = std::getenv("CSDK_STANDIN_REPLAY_REPORT");
        report_path = report_file ? report_file : "";
        std::ifstream file(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (const char* error = start(bytes.data(), bytes.size())) {
            report = std::string("refused\t") + error + "\n";
            write_report_file();
        }
    }
};

FromEnvironment from_environment;

}  // namespace

}  // namespace standin::replay
