// Replay of a recorded session (the recorder writes it, session_format.h frames it). Each call is
// matched against the session on its own thread's stream of records: the same function with the
// same journal fields (credentials: the function alone); it is answered with the recorded
// result, and the events recorded inside it are delivered before it returns. An event that came
// on a thread of the core library's own is raised from a new thread once every record before it
// has been replayed. The first departure ends the replay: later calls get the stand-in's own
// answers, and the report says where and shows both sides.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fields.h"
#include "session_format.h"
#include "standin.h"

namespace standin::replay {

std::atomic<bool> replaying{false};

namespace {

struct Record {
    char kind = 0;
    std::uint32_t thread = 0;
    std::size_t offset = 0;
    // a call
    int fn = -1;
    std::string_view fields;
    std::size_t result = 0;  // the index of its result record
    // a result
    std::optional<long long> integer;
    std::optional<double> real;
    std::optional<scripts::Payload> response;  // unset: left alone
    std::optional<scripts::Payload> text;      // a returned text or the address out-parameter
    // an event
    std::uint64_t call = 0;
    std::optional<std::string> type;
    std::optional<std::string_view> payload;
    int length = 0;
};

struct Session {
    std::string data;
    std::vector<Record> records;
    std::map<std::uint32_t, std::vector<std::size_t>> streams;  // each thread's records, in order
    bool secrets_kept = false;
};

// ---- reading ----------------------------------------------------------------------------------

std::string where(std::size_t index, std::size_t offset) {
    return "record " + std::to_string(index) + " at byte " + std::to_string(offset) + ": ";
}

scripts::Payload payload(std::optional<std::string_view> bytes, int length = 0) {
    scripts::Payload made;
    made.null = !bytes;
    if (bytes) made.bytes = std::string(*bytes);
    made.length = length;
    return made;
}

bool read_result(session::Reader& body, Record& record) {
    while (body.ok() && !body.done()) {
        switch (body.byte()) {
            case session::integer:
                record.integer = body.signed_number();
                break;
            case session::real: {
                std::uint64_t bits = body.fixed(8);
                double value;
                std::memcpy(&value, &bits, sizeof value);
                record.real = value;
                break;
            }
            case session::text:
                record.text = payload(body.optional());
                break;
            case session::response: {
                auto state = static_cast<unsigned char>(body.byte());
                int length = static_cast<int>(body.signed_number());
                if (state == session::pointer_set)
                    record.response = payload(body.bytes(body.unsigned_number()), length);
                if (state == session::set_null) record.response = payload(std::nullopt, length);
                break;
            }
            case session::address: {
                auto state = static_cast<unsigned char>(body.byte());
                if (state == session::pointer_set) record.text = payload(body.optional());
                if (state == session::set_null) record.text = payload(std::nullopt);
                break;
            }
            default:
                return false;
        }
    }
    return body.ok();
}

// Fills session from its bytes; returns the reason it is refused, or "".
std::string read(Session& session) {
    std::string_view data = session.data;
    if (data.size() < session::preamble_size ||
        data.substr(0, sizeof session::magic) != std::string_view(session::magic, sizeof session::magic))
        return "not a session file (it does not start with CSDKSESS)";
    unsigned found_version = static_cast<unsigned char>(data[8]) | static_cast<unsigned char>(data[9]) << 8;
    if (found_version != session::version)
        return "session format version " + std::to_string(found_version) + "; csdk_standin reads version " +
               std::to_string(session::version);
    std::vector<int> functions;
    std::map<std::uint32_t, std::vector<std::size_t>> open;
    std::uint64_t calls = 0, events = 0;
    bool ended = false, exited = false;  // exited: the process exited inside the calls still open
    std::size_t offset = session::preamble_size;
    while (offset < data.size()) {
        std::size_t index = session.records.size();
        std::string at = where(index, offset);
        if (ended) return at + "a record after the closing record";
        if (data.size() - offset < session::frame_size) return at + "truncated: the record's frame is cut short";
        session::Reader frame(data.substr(offset, session::frame_size));
        auto size = frame.fixed(4);
        auto checksum = static_cast<std::uint32_t>(frame.fixed(4));
        if (size > data.size() - offset - session::frame_size)
            return at + "truncated: the record claims " + std::to_string(size) + " bytes, " +
                   std::to_string(data.size() - offset - session::frame_size) + " remain";
        std::string_view bytes = data.substr(offset + session::frame_size, size);
        if (session::crc32(bytes.data(), bytes.size()) != checksum) return at + "checksum mismatch (damaged)";
        session::Reader body(bytes);
        Record record;
        record.offset = offset;
        record.kind = body.byte();
        if (index == 0 && record.kind != session::header) return at + "the session has no header";
        if (exited && record.kind != session::end) return at + "a record after the exit record";
        switch (record.kind) {
            case session::header: {
                if (index != 0) return at + "a second header";
                session.secrets_kept = body.unsigned_number() & session::secrets_kept;
                body.optional();  // the core library's path
                std::uint64_t count = body.unsigned_number();
                for (std::uint64_t i = 0; i < count && body.ok(); ++i) {
                    auto name = body.optional();
                    functions.push_back(name ? find_function(*name) : -1);
                }
                break;
            }
            case session::call: {
                record.thread = static_cast<std::uint32_t>(body.unsigned_number());
                std::uint64_t fn = body.unsigned_number();
                record.fields = body.rest();
                if (!body.ok() || fn >= functions.size() || functions[fn] < 0)
                    return at + "a call of a function this stand-in does not have";
                record.fn = functions[fn];
                open[record.thread].push_back(index);
                ++calls;
                break;
            }
            case session::result: {
                record.thread = static_cast<std::uint32_t>(body.unsigned_number());
                auto& stack = open[record.thread];
                if (stack.empty()) return at + "a result with no call open on its thread";
                record.fn = session.records[stack.back()].fn;
                session.records[stack.back()].result = index;
                stack.pop_back();
                if (!read_result(body, record)) return at + "malformed result";
                break;
            }
            case session::event: {
                record.thread = static_cast<std::uint32_t>(body.unsigned_number());
                record.call = body.unsigned_number();
                if (auto type = body.optional()) record.type = std::string(*type);
                record.payload = body.optional();
                record.length = static_cast<int>(body.signed_number());
                ++events;
                break;
            }
            case session::exited:
                record.thread = static_cast<std::uint32_t>(body.unsigned_number());
                exited = true;
                break;
            case session::end:
                if (body.fixed(8) != calls || body.fixed(8) != events)
                    return at + "the closing record's counts differ from the records";
                ended = true;
                break;
            default:
                return at + "unknown record kind";
        }
        if (!body.ok() || !body.done()) return at + "malformed record";
        if (record.kind != session::header && record.kind != session::end)
            session.streams[record.thread].push_back(index);
        session.records.push_back(std::move(record));
        offset += session::frame_size + size;
    }
    if (!ended)
        return "incomplete: no closing record after record " + std::to_string(session.records.size() - 1) +
               " (the recording was interrupted); a session is replayed whole or not at all";
    for (const auto& [thread, stack] : open)
        if (!stack.empty() && !exited)
            return where(stack.back(), session.records[stack.back()].offset) + "the call never returns";
    return "";
}

// ---- the replay -------------------------------------------------------------------------------

std::mutex replay_mutex;
std::unique_ptr<Session> current;
std::vector<bool> consumed;
std::size_t watermark = 0;
std::optional<std::size_t> due;  // an event of the core library's own thread, to start
std::map<std::uint32_t, std::size_t> cursor;
std::map<std::uint32_t, std::vector<std::size_t>> open_calls;
std::set<std::uint32_t> bound;
std::uint64_t generation = 0;
bool departed = false;
std::string report;
std::string refusal;
std::string report_path;  // the replay command's report file

struct Binding {
    std::uint64_t generation = 0;
    std::uint32_t thread = 0;
};
thread_local Binding binding;

void write_report_file() {
    if (report_path.empty()) return;
    std::ofstream(report_path, std::ios::binary | std::ios::trunc) << report;
}

std::string call_line(int fn, std::string_view fields) {
    return std::string(function_name(static_cast<Fn>(fn))) + std::string(fields);
}

std::string describe(std::optional<std::size_t> index) {
    if (!index) return "session\tend\n";
    const Record& record = current->records[*index];
    switch (record.kind) {
        case session::call:
            return "session\tcall\t" + call_line(record.fn, record.fields) + "\n";
        case session::result:
            return "session\treturn\t" + std::string(function_name(static_cast<Fn>(record.fn))) + "\n";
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
void depart(std::optional<std::size_t> index, std::uint32_t thread, const std::string& strategy) {
    departed = true;
    std::size_t at = index ? *index : current->records.size() - 1;
    report =
        "record\t" + std::to_string(at) + "\nthread\t" + std::to_string(thread) + "\n" + strategy + describe(index);
    write_report_file();
}

std::optional<std::size_t> peek(std::uint32_t thread) {
    const auto& stream = current->streams[thread];
    std::size_t position = cursor[thread];
    if (position >= stream.size()) return std::nullopt;
    return stream[position];
}

void deliver(const Record& record) {
    loop::call_back(record.type ? record.type->c_str() : nullptr, record.payload ? record.payload->data() : nullptr,
                    record.length);
}

void take(std::size_t index);

// Raised from a new thread, as the core library's own thread raised it.
void raise_on_thread(std::size_t index) {
    const Record& record = current->records[index];
    loop::spawn([&record, thread = record.thread, ticket = generation] {
        binding = {ticket, thread};
        deliver(record);
        std::lock_guard lock(replay_mutex);
        if (!current || departed || generation != ticket) return;
        auto next = peek(thread);
        if (next && current->records[*next].kind == session::call) depart(next, thread, "strategy\tevent-returned\n");
    });
}

// Marks a record replayed. When every record before an event of the core library's own thread
// has been replayed, that event is due: it starts at the next call into the library.
void take(std::size_t index) {
    consumed[index] = true;
    auto& records = current->records;
    while (watermark < records.size() && consumed[watermark]) ++watermark;
    if (watermark == records.size()) return;
    const Record& record = records[watermark];
    // Left only the exit record: the report is written now, for a process that ends without its exit
    // handlers (os._exit) as the recorded one may have.
    if (record.kind == session::exited) write_report_file();
    if (record.kind == session::event && record.call == 0 && peek(record.thread) == watermark) due = watermark;
}

void start_due_locked() {
    if (!current || departed || !due) return;
    std::size_t index = *std::exchange(due, std::nullopt);
    ++cursor[current->records[index].thread];
    raise_on_thread(index);
    take(index);
}

std::uint32_t this_thread() {
    if (binding.generation == generation) return binding.thread;
    for (const auto& [thread, stream] : current->streams) {
        if (bound.count(thread) || current->records[stream.front()].kind != session::call) continue;
        bound.insert(thread);
        binding = {generation, thread};
        return thread;
    }
    return 0;
}

const Record* current_result(Fn fn) {
    if (!active()) return nullptr;
    std::lock_guard lock(replay_mutex);
    if (!current || departed || binding.generation != generation) return nullptr;
    const auto& stack = open_calls[binding.thread];
    if (stack.empty()) return nullptr;
    const Record& call = current->records[stack.back()];
    if (call.fn != static_cast<int>(fn)) return nullptr;
    return &current->records[call.result];
}

void finish_at_exit() {
    std::size_t size;
    finish(&size);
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
    std::uint32_t thread = this_thread();
    // Credentials are compared as the session holds them: redacted unless it keeps them.
    unsigned secrets = current->secrets_kept ? 0 : session::secret_parameters(function_name(fn));
    std::string redacted = secrets ? session::redacted_fields(fields, secrets) : std::string();
    std::string_view compared = secrets ? std::string_view(redacted) : fields;
    std::string strategy = "strategy\tcall\t" + call_line(static_cast<int>(fn), compared) + "\n";
    if (thread == 0) return depart(std::nullopt, 0, strategy);
    auto next = peek(thread);
    if (next) {
        const Record& record = current->records[*next];
        if (record.kind == session::call && record.fn == static_cast<int>(fn) && record.fields == compared) {
            ++cursor[thread];
            open_calls[thread].push_back(*next);
            take(*next);
            return;
        }
    }
    depart(next, thread, strategy);
}

void leave(Fn fn) {
    for (;;) {
        const Record* event;
        {
            std::lock_guard lock(replay_mutex);
            if (!current || departed || binding.generation != generation) return;
            std::uint32_t thread = binding.thread;
            auto& stack = open_calls[thread];
            if (stack.empty() || current->records[stack.back()].fn != static_cast<int>(fn)) return;
            auto next = peek(thread);
            if (!next) return;  // cannot happen: reading checked that every call returns
            const Record& record = current->records[*next];
            if (record.kind == session::call || record.kind == session::exited)
                return depart(next, thread, "strategy\treturn\t" + std::string(function_name(fn)) + "\n");
            ++cursor[thread];
            take(*next);
            if (record.kind == session::result) {
                stack.pop_back();
                return;
            }
            event = &record;
        }
        deliver(*event);
    }
}

void start_due() {
    std::lock_guard lock(replay_mutex);
    start_due_locked();
}

std::optional<long long> integer(Fn fn) {
    const Record* result = current_result(fn);
    return result ? result->integer : std::nullopt;
}

std::optional<double> real(Fn fn) {
    const Record* result = current_result(fn);
    return result ? result->real : std::nullopt;
}

std::optional<scripts::Answer> answer(Fn fn) {
    const Record* result = current_result(fn);
    if (!result) return std::nullopt;
    scripts::Answer answer;
    if (result->integer) answer.status = static_cast<int>(*result->integer);
    if (result->response) answer.response = &*result->response;
    if (result->text) answer.text = &*result->text;
    return answer;
}

const char* start(const char* data, std::size_t size) {
    auto session = std::make_unique<Session>();
    session->data.assign(data, size);
    refusal = read(*session);
    if (!refusal.empty()) return refusal.c_str();
    std::lock_guard lock(replay_mutex);
    current = std::move(session);
    consumed.assign(current->records.size(), false);
    consumed.front() = consumed.back() = true;  // the header and the closing record
    watermark = 0;
    due.reset();
    cursor.clear();
    open_calls.clear();
    bound.clear();
    ++generation;
    departed = false;
    report.clear();
    fast_mode = false;
    attached = true;  // a replay uses the stand-in on purpose: no warning that it is not the real library
    replaying = true;
    take(0);
    return nullptr;
}

const char* finish(std::size_t* size) {
    loop::join_threads();  // the session's thread events finish first
    std::lock_guard lock(replay_mutex);
    if (current && !departed) {
        auto first = std::find(consumed.begin(), consumed.end(), false);
        if (first != consumed.end()) {
            auto index = static_cast<std::size_t>(first - consumed.begin());
            // Left only the exit record: the strategy went as far as the recorded process went.
            if (current->records[index].kind != session::exited)
                depart(index, current->records[index].thread, "strategy\tend\n");
        }
    }
    replaying = false;
    current.reset();
    ++generation;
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
