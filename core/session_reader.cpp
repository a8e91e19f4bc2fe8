// The session reader: every rule of docs/sessions.md, checked record by record.
#include "session_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <type_traits>

#include "fields.h"
#include "standin.h"

namespace standin::session_reader {
namespace {

// ---- what each function's records hold, from its prototype -------------------------------------

template <class T>
constexpr char parameter_kind() {
    // Maps a parameter type to its journal field letter. Any other type fails the build through
    // the dependent `static_assert`. An `int*` yields '-', which `describe` drops from the fields.
    if constexpr (std::is_same_v<T, const char*>) return 't';
    else if constexpr (std::is_same_v<T, int>) return 'i';
    else if constexpr (std::is_same_v<T, double>) return 'f';
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, EventCallback>) return 'b';
    else if constexpr (std::is_same_v<T, void*>) return 'q';
    else if constexpr (std::is_same_v<T, void**>) return 'r';
    else if constexpr (std::is_same_v<T, char**>) return 'a';
    else if constexpr (std::is_same_v<T, int*>) return '-';  // the response's length, part of r
    else static_assert(!sizeof(T), "a parameter type the session format does not know");
}

// A void result yields 0, which `describe` treats as "no result item".
template <class R>
constexpr char result_kind() {
    if constexpr (std::is_void_v<R>) return 0;
    else if constexpr (std::is_same_v<R, int> || std::is_same_v<R, long long>) return 'i';
    else if constexpr (std::is_same_v<R, double>) return 'd';
    else if constexpr (std::is_same_v<R, const char*>) return 't';
    else static_assert(!sizeof(R), "a result type the session format does not know");
}

// Accepts only noexcept function pointers. For example, an int function taking (const char*,
// void*, int, void**, int*) has kinds "tqir-". 't' and 'q' go to `fields`, the int after 'q' is
// skipped, and 'r' follows the result in `items`. That gives `items` "ir" and `fields` "tq".
template <class R, class... A>
Signature describe(R (*)(A...) noexcept) {
    Signature made;
    if (char kind = result_kind<R>()) made.items += kind;
    made.int_result = std::is_same_v<R, int>;
    std::string kinds{parameter_kind<A>()...};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        char kind = kinds[i];
        if (kind == 'r' || kind == 'a') made.items += kind;
        else if (kind != '-') made.fields += kind;
        // A 'q' field stands for two journal items, the bytes and their int length, and
        // `fields_match` reads both.
        if (kind == 'q') ++i;  // the request's length is its second journal item
    }
    return made;
}

// Built once on first use, in the order of the STANDIN_* lists. `signature(fn)` indexes it by `Fn`
// value, so each entry belongs to the function at that position.
const std::array<Signature, function_count>& signatures() {
    static const std::array<Signature, function_count> table{{
#define SESSION_FAMILY(name) describe(&::name),
#define SESSION_OTHER(name, caps) describe(&::name),
        STANDIN_REQUEST_RESPONSE(SESSION_FAMILY) STANDIN_REQUEST_ONLY(SESSION_FAMILY) STANDIN_OTHERS(SESSION_OTHER)
#undef SESSION_FAMILY
#undef SESSION_OTHER
    }};
    return table;
}

// ---- the journal's fields, as the recorder writes a call's arguments ----------------------------

bool lower_hex(std::string_view digits) {
    // Accepts an even number of lowercase hex digits; an empty string passes, so "x" is a field of
    // zero bytes.
    if (digits.size() % 2 != 0) return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// x<hex> or N; a text (no NUL byte: the recorder reads it with strlen) or any bytes.
std::optional<std::optional<std::size_t>> bytes_field(std::string_view field, bool text) {
    // The outer optional empty means malformed, the inner empty means NULL, and otherwise it holds
    // the byte count. For example, "x6869" gives 2. For a text, `i` steps over whole byte pairs,
    // so only an actual 00 byte is refused.
    if (field == "N") return std::optional<std::size_t>();
    if (field.empty() || field[0] != 'x' || !lower_hex(field.substr(1))) return std::nullopt;
    if (text)
        for (std::size_t i = 1; i < field.size(); i += 2)
            if (field[i] == '0' && field[i + 1] == '0') return std::nullopt;
    return std::optional<std::size_t>((field.size() - 1) / 2);
}

// i<decimal>, written as std::to_chars writes an int.
std::optional<int> int_field(std::string_view field) {
    // Only the form `std::to_chars` would write passes. "i007" parses as 7, but "7" differs from
    // "007", so it is refused. Out-of-range digits fail in `from_chars`. `canonical` holds
    // INT_MIN's 11 characters.
    if (field.size() < 2 || field[0] != 'i') return std::nullopt;
    std::string_view digits = field.substr(1);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    char canonical[16];
    auto written = std::to_chars(canonical, canonical + sizeof canonical, value).ptr;
    if (std::string_view(canonical, static_cast<std::size_t>(written - canonical)) != digits) return std::nullopt;
    return value;
}

bool fields_match(std::string_view fields, std::string_view kinds) {
    // Each field must begin with a tab and runs to the next tab or the end; a missing leading tab
    // means fewer fields than kinds.
    auto take = [&fields](std::string_view& field) {
        if (fields.empty() || fields[0] != '\t') return false;
        fields.remove_prefix(1);
        std::size_t end = std::min(fields.find('\t'), fields.size());
        field = fields.substr(0, end);
        fields.remove_prefix(end);
        return true;
    };
    for (char kind : kinds) {
        std::string_view field;
        if (!take(field)) return false;
        switch (kind) {
            case 't':
                if (!bytes_field(field, true)) return false;
                break;
            case 'i':
                if (!int_field(field)) return false;
                break;
            case 'f':
                // 'f' followed by 16 hex digits: the 64 bits of a double.
                if (field.size() != 17 || field[0] != 'f' || !lower_hex(field.substr(1))) return false;
                break;
            case 'b':
                if (field != "T" && field != "F") return false;
                break;
            case 'q': {
                auto data = bytes_field(field, false);
                std::string_view length_field;
                if (!data || !take(length_field)) return false;
                // For example, "x616263" then "i3" passes, and "x61" then "i3" does not. With
                // "i-1" only "x" passes, and N passes for any length.
                auto length = int_field(length_field);
                if (!length) return false;
                // The bytes read at the request: its length of them, none for a negative length.
                if (*data && **data != static_cast<std::size_t>(std::max(*length, 0))) return false;
                break;
            }
        }
    }
    // Leftover fields mean the call has more arguments than its function.
    return fields.empty();
}

// ---- bodies -----------------------------------------------------------------------------------

bool fits_int(std::int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// ASCII letters, digits and underscore, not empty, not starting with a digit.
bool identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Reads a result's items as its function's signature lists them; "" or what is wrong.
std::string read_items(Record& record, session::Reader& body, const Signature& signature) {
    // Items must come in the signature's order, each led by its kind byte. On a short read a case
    // may simply break; `next` then reports the cleared `ok()` as a malformed record.
    for (char expected : signature.items) {
        char kind = body.byte();
        if (!body.ok()) return "the result lacks its items";
        if (kind != expected) return "a result item that its function does not have";
        switch (kind) {
            case session::integer:
                record.integer = body.signed_number();
                // Only int-returning functions are range-checked; long long results keep all 64
                // bits.
                if (body.ok() && signature.int_result && !fits_int(*record.integer))
                    return "an int result out of the int range";
                break;
            case session::real: {
                std::uint64_t bits = body.fixed(8);
                double value;
                // `memcpy` turns the stored bits back into the double exactly, NaN payloads
                // included.
                std::memcpy(&value, &bits, sizeof value);
                record.real = value;
                break;
            }
            case session::text:
                record.text = body.optional();
                if (record.text && has_nul(*record.text)) return "a text with a NUL byte";
                break;
            case session::response: {
                auto& out = record.response;
                out.state = static_cast<unsigned char>(body.byte());
                out.length = body.signed_number();
                if (!body.ok()) break;
                if (out.state > session::pointer_set) return "an out-parameter state that is not 0, 1 or 2";
                if (!fits_int(out.length)) return "a response length out of the int range";
                if (out.state != session::pointer_set) break;
                std::uint64_t size = body.unsigned_number();
                // For example, a length of -1 with `pointer_set` needs 0 bytes, while a length of
                // 5 needs exactly 5.
                if (body.ok() && size != static_cast<std::uint64_t>(std::max<std::int64_t>(out.length, 0)))
                    return "a response whose bytes differ from its length";
                out.bytes = body.bytes(size);
                break;
            }
            case session::address: {
                auto& out = record.address;
                out.state = static_cast<unsigned char>(body.byte());
                if (!body.ok()) break;
                if (out.state > session::pointer_set) return "an out-parameter state that is not 0, 1 or 2";
                if (out.state != session::pointer_set) break;
                auto text = body.optional();
                // A set text out-parameter must carry bytes, because a NULL out-value is the
                // separate `set_null` state.
                if (body.ok() && !text) return "a text out-parameter set to a NULL text";
                if (text && has_nul(*text)) return "a text with a NUL byte";
                out.bytes = text.value_or(std::string_view{});
                break;
            }
        }
    }
    return "";
}

std::string where(std::size_t index, std::size_t offset) {
    // For example, "record 3 at byte 120: ", put before record-level messages.
    return "record " + std::to_string(index) + " at byte " + std::to_string(offset) + ": ";
}

}  // namespace

const Signature& signature(int fn) { return signatures()[static_cast<std::size_t>(fn)]; }

// Setting `done_` makes every later `next` return nothing, so the first error is the one kept.
// `at_record` false is for whole-file problems with no record to name.
std::optional<Record> Reader::fail(const std::string& why, bool at_record) {
    error_ = at_record ? where(index_, offset_) + why : why;
    done_ = true;
    return std::nullopt;
}

// The magic is followed by the version as a little-endian u16 at bytes 8–9, then two reserved zero
// bytes. Moving `offset_` to 12 is how `next` knows the preamble was read.
bool Reader::read_preamble() {
    if (data_.size() < session::preamble_size ||
        data_.substr(0, sizeof session::magic) != std::string_view(session::magic, sizeof session::magic))
        return fail("not a session file (it does not start with CSDKSESS)", false), false;
    session::Reader preamble(data_.substr(sizeof session::magic, 4));
    auto version = preamble.fixed(2);
    if (version != session::version)
        return fail("session format version " + std::to_string(version) + "; csdk_standin reads version " +
                        std::to_string(session::version),
                    false),
               false;
    if (preamble.fixed(2) != 0) return fail("the preamble's reserved bytes are not 0", false), false;
    offset_ = session::preamble_size;
    return true;
}

// Returns one checked record per call and nothing at the end or on failure; `error()` tells the
// two apart.
std::optional<Record> Reader::next() {
    if (done_) return std::nullopt;
    if (offset_ == 0 && !read_preamble()) return std::nullopt;
    // Running out of data exactly at a record boundary is fine only after the closing record.
    if (offset_ == data_.size()) {
        done_ = true;
        if (!ended_)
            return fail(index_ == 0 ? std::string("incomplete: the session has no records")
                                    : "incomplete: no closing record after record " + std::to_string(index_ - 1) +
                                          " (the recording was interrupted); a session is replayed whole or not at "
                                          "all",
                        false);
        return std::nullopt;
    }
    if (ended_) return fail("a record after the closing record");
    std::size_t remaining = data_.size() - offset_;
    // For example, a frame claiming 100 bytes with 40 left gives "truncated: the record claims 100
    // bytes, 40 remain".
    if (remaining < session::frame_size) return fail("truncated: the record's frame is cut short");
    session::Reader frame(data_.substr(offset_, session::frame_size));
    auto size = frame.fixed(4);
    auto checksum = static_cast<std::uint32_t>(frame.fixed(4));
    remaining -= session::frame_size;
    if (size > remaining)
        return fail("truncated: the record claims " + std::to_string(size) + " bytes, " + std::to_string(remaining) +
                    " remain");
    std::string_view bytes = data_.substr(offset_ + session::frame_size, size);
    // The checksum is checked before any body parsing, so a damaged body is named as damaged
    // rather than malformed.
    if (session::crc32(bytes.data(), bytes.size()) != checksum) return fail("checksum mismatch (damaged)");
    Record record;
    record.index = index_;
    record.offset = offset_;
    session::Reader body(bytes);
    std::string why = read_body(record, body);
    // The `read_` functions return "" on a failed read so that this one message covers every short
    // or non-canonical field.
    if (why.empty() && !body.ok()) why = "malformed record (a field cut short or not in its one encoding)";
    if (why.empty() && !body.done()) why = "malformed record (bytes after its last field)";
    if (!why.empty()) return fail(why);
    // Index and offset advance only past accepted records, so a failure names the record that
    // caused it.
    offset_ += session::frame_size + size;
    ++index_;
    return record;
}

std::string Reader::read_body(Record& record, session::Reader& body) {
    record.kind = body.byte();
    if (!body.ok()) return "an empty record";
    // The header must be record 0, and only record 0.
    if ((index_ == 0) != (record.kind == session::header))
        return index_ == 0 ? "the session has no header" : "a second header";
    if (record.kind == session::header) return read_header(record, body);
    if (exited_ && record.kind != session::end) return "a record after the exit record";
    if (record.kind == session::end) return read_end(record, body);
    if (record.kind == session::exited) return read_exit(record, body);
    if (record.kind != session::call && record.kind != session::result && record.kind != session::event)
        return "unknown record kind";
    // Threads are numbered 1, 2, ... in the order they first make a record.
    record.thread = body.unsigned_number();
    if (!body.ok()) return "";
    // For example, with 2 threads seen, thread 3 opens a new one, while 0 and 4 are refused.
    if (record.thread == 0 || record.thread > threads_.size() + 1)
        return "thread " + std::to_string(record.thread) + " out of order (" + std::to_string(threads_.size()) +
               " threads so far)";
    bool first = record.thread > threads_.size();
    // A thread whose first record is an event is marked as the core library's own; only such
    // threads may carry events outside any call.
    if (first) threads_.emplace_back().library = record.kind == session::event;
    Thread& thread = threads_[record.thread - 1];
    if (record.kind == session::call) return read_call(record, body, thread);
    if (record.kind == session::result)
        return first ? "a result with no call open on its thread" : read_result(record, body, thread);
    return read_event(record, body, thread);
}

std::string Reader::read_header(Record& record, session::Reader& body) {
    record.flags = body.unsigned_number();
    record.core = body.optional();
    std::uint64_t count = body.unsigned_number();
    if (!body.ok()) return "";
    if (record.flags & ~session::secrets_kept) return "unknown header flags";
    // Each name takes a byte at least: a count beyond the bytes left is a lie, not a reason to allocate.
    if (count > body.rest_size()) return "the header claims " + std::to_string(count) + " function names";
    for (std::uint64_t i = 0; i < count && body.ok(); ++i) {
        auto name = body.optional();
        if (!body.ok()) break;
        if (!name || !identifier(*name)) return "a function name that is not a C identifier";
        record.names.push_back(*name);
        functions_.push_back(find_function(*name));
    }
    return "";
}

std::string Reader::read_call(Record& record, session::Reader& body, Thread& thread) {
    std::uint64_t fn = body.unsigned_number();
    if (!body.ok()) return "";
    // The call's function number indexes the header's name list.
    if (fn >= functions_.size() || functions_[fn] < 0) return "a call of a function this stand-in does not have";
    record.fn = functions_[fn];
    record.fields = body.rest();
    if (!fields_match(record.fields, signature(record.fn).fields))
        return "the arguments are not those of " + std::string(function_name(static_cast<Fn>(record.fn)));
    // Calls are numbered 1, 2, ... across all threads in file order; the closing record's call
    // count is checked against `calls_`.
    record.number = ++calls_;
    // Each thread keeps a stack of open calls: a result always closes the innermost one.
    thread.open.push_back({record.index, record.offset, record.number, record.fn});
    return "";
}

std::string Reader::read_result(Record& record, session::Reader& body, Thread& thread) {
    if (thread.open.empty()) return "a result with no call open on its thread";
    const Open& call = thread.open.back();
    record.fn = call.fn;
    record.call_index = call.index;
    record.number = call.number;
    thread.open.pop_back();
    return read_items(record, body, signature(record.fn));
}

std::string Reader::read_event(Record& record, session::Reader& body, Thread& thread) {
    record.call = body.unsigned_number();
    record.type = body.optional();
    record.payload = body.optional();
    record.length = body.signed_number();
    if (!body.ok()) return "";
    // An event belongs to its thread's innermost open call; outside any call, it came on a thread
    // of the core library's own.
    std::uint64_t innermost = thread.open.empty() ? 0 : thread.open.back().number;
    // For example, with calls 4 and 7 open on the thread the event must name 7; with none open it
    // must name 0.
    if (record.call != innermost)
        return "an event numbered for call " + std::to_string(record.call) + " where its thread's innermost call is " +
               std::to_string(innermost);
    if (innermost == 0 && !thread.library)
        return "an event outside any call on a thread that is not the core library's own";
    if (record.type && has_nul(*record.type)) return "an event type with a NUL byte";
    if (!fits_int(record.length)) return "an event length out of the int range";
    if (record.payload &&
        record.payload->size() != static_cast<std::uint64_t>(std::max<std::int64_t>(record.length, 0)))
        return "an event payload whose bytes differ from its length";
    // Only accepted events count toward the total the closing record must match.
    ++events_;
    return "";
}

// The process exited inside the calls still open (sys.exit from the event callable inside vyi_run):
// they never return, and only the closing record follows.
std::string Reader::read_exit(Record& record, session::Reader& body) {
    // The exit record opens no thread of its own: its number must be one already seen.
    record.thread = body.unsigned_number();
    if (!body.ok()) return "";
    if (record.thread > threads_.size())
        return "thread " + std::to_string(record.thread) + " out of order (" + std::to_string(threads_.size()) +
               " threads so far)";
    // At least one thread, on any thread, must have a call still open.
    if (std::none_of(threads_.begin(), threads_.end(), [](const Thread& thread) { return !thread.open.empty(); }))
        return "an exit record with no call open";
    exited_ = true;
    return "";
}

std::string Reader::read_end(Record& record, session::Reader& body) {
    // Both counts are fixed 8-byte little-endian numbers, not varints.
    record.calls = body.fixed(8);
    record.events = body.fixed(8);
    if (!body.ok()) return "";
    // Calls still open are allowed only where an exit record said the process exited inside them.
    for (const Thread& thread : threads_)
        if (!exited_ && !thread.open.empty()) {
            const Open& call = thread.open.back();
            // Moving `index_` and `offset_` to the unreturned call makes the error name that
            // call's record, not the closing one.
            index_ = call.index;
            offset_ = call.offset;
            return "the call never returns";
        }
    if (record.calls != calls_ || record.events != events_)
        return "the closing record's counts differ from the records";
    ended_ = true;
    return "";
}

// Decodes the record at `offset` without the Reader's checks. A result body does not name its
// function, so the caller supplies it as `result_fn`; a negative one leaves the items unread. A
// call's function number indexes `functions` directly.
Record decode(std::string_view data, std::size_t offset, const std::vector<int>& functions, int result_fn) {
    session::Reader frame(data.substr(offset, session::frame_size));
    auto size = frame.fixed(4);
    session::Reader body(data.substr(offset + session::frame_size, size));
    Record record;
    record.offset = offset;
    record.kind = body.byte();
    record.thread = body.unsigned_number();
    switch (record.kind) {
        case session::call:
            record.fn = functions[body.unsigned_number()];
            record.fields = body.rest();
            break;
        case session::result:
            record.fn = result_fn;
            if (result_fn >= 0) read_items(record, body, signature(result_fn));
            break;
        case session::event:
            record.call = body.unsigned_number();
            record.type = body.optional();
            record.payload = body.optional();
            record.length = body.signed_number();
            break;
        default:
            break;
    }
    return record;
}

// ---- show's lines ------------------------------------------------------------------------------

namespace {

// Numbers are written as "i" then decimal, the same form `int_field` reads.
void put_number(std::string& out, long long value) {
    out += "\ti";
    out += std::to_string(value);
}

void put_unsigned(std::string& out, std::uint64_t value) {
    out += "\ti";
    out += std::to_string(value);
}

// Bytes go out through `fields::put_bytes`; NULL goes out as "N".
void put_optional(std::string& out, std::optional<std::string_view> bytes) {
    if (bytes) fields::put_bytes(out, bytes->data(), bytes->size());
    else out += "\tN";
}

}  // namespace

// Writes one line: the kind letter, index and offset, then tab-led fields for that kind. A call's
// journal fields already start with tabs, so they are appended as they are.
void put_line(std::string& out, const Record& record) {
    out += record.kind;
    put_unsigned(out, record.index);
    put_unsigned(out, record.offset);
    switch (record.kind) {
        case session::header:
            put_unsigned(out, record.flags);
            put_optional(out, record.core);
            for (auto name : record.names) put_optional(out, name);
            break;
        case session::call:
            put_unsigned(out, record.thread);
            put_unsigned(out, record.number);
            put_optional(out, std::string_view(function_name(static_cast<Fn>(record.fn))));
            out += record.fields;
            break;
        case session::result:
            put_unsigned(out, record.thread);
            put_unsigned(out, record.number);
            put_optional(out, std::string_view(function_name(static_cast<Fn>(record.fn))));
            // Each item: its kind as a field of its own, then its values.
            for (char item : signature(record.fn).items) {
                out += '\t';
                out += item;
                if (item == session::integer) put_number(out, *record.integer);
                if (item == session::real) fields::put(out, *record.real);
                if (item == session::text) put_optional(out, record.text);
                // Only response and address items have an out-parameter; the other items are
                // finished here.
                const OutParameter* parameter = item == session::response  ? &record.response
                                                : item == session::address ? &record.address
                                                                           : nullptr;
                if (parameter == nullptr) continue;
                // The state comes first, then the response's length, and the bytes only when the
                // pointer was set.
                put_number(out, parameter->state);
                if (item == session::response) put_number(out, parameter->length);
                if (parameter->state == session::pointer_set) put_optional(out, parameter->bytes);
            }
            break;
        case session::event:
            put_unsigned(out, record.thread);
            put_unsigned(out, record.call);
            put_optional(out, record.type);
            put_optional(out, record.payload);
            put_number(out, record.length);
            break;
        case session::exited:
            put_unsigned(out, record.thread);
            break;
        case session::end:
            put_unsigned(out, record.calls);
            put_unsigned(out, record.events);
            break;
    }
    out += '\n';
}

// Fills one batch until it reaches 1 MiB or the reader stops, so a batch can exceed 1 MiB by one
// line. A reader error becomes a final "!" line. Once done, every later call returns an empty
// batch. The pointer stays valid only until the next call reuses `batch_`.
const char* Lines::next(std::size_t* size) {
    constexpr std::size_t batch_bytes = 1 << 20;
    batch_.clear();
    while (!done_ && batch_.size() < batch_bytes) {
        auto record = reader_.next();
        if (record) {
            put_line(batch_, *record);
            continue;
        }
        done_ = true;
        if (!reader_.error().empty()) batch_ += "!\t" + reader_.error() + "\n";
    }
    *size = batch_.size();
    return batch_.c_str();
}

}  // namespace standin::session_reader
