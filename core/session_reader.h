// The one reader of session files (docs/sessions.md is the contract it enforces). Replay reads a
// session through it before a single call is answered, and `show` reads through it too (the
// standin_session_* control functions), so both give one verdict on every file. A file is untrusted:
// every length, count, index, thread and call number is checked against the record that holds it
// and the records before it; the first fault ends the reading, naming the record and its offset.
#ifndef STANDIN_SESSION_READER_H
#define STANDIN_SESSION_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_format.h"

namespace standin::session_reader {

// The response or the text out-parameter of a result: its state (session::OutState), the length
// the core library gave (a response's), and the bytes when the state is pointer_set.
struct OutParameter {
    unsigned char state = session::left_alone;
    std::int64_t length = 0;
    std::string_view bytes;
};

// One record as read; its views point into the file's bytes.
struct Record {
    char kind = 0;
    std::size_t index = 0;   // the record's number, the header being 0
    std::size_t offset = 0;  // the byte offset of its frame
    std::uint64_t thread = 0;
    // the header
    std::uint64_t flags = 0;
    std::optional<std::string_view> core;
    std::vector<std::string_view> names;
    // a call, and a result (the function of the call it closes)
    int fn = -1;
    std::uint64_t number = 0;    // a call's number, counting call records from 1
    std::string_view fields;     // a call's arguments, as the journal writes them
    std::size_t call_index = 0;  // a result: the record number of its call
    // a result's items, in the function's order; which ones a result has follows from its function
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<std::string_view> text;  // a returned text (nullopt: NULL)
    OutParameter response;
    OutParameter address;
    // an event
    std::uint64_t call = 0;
    std::optional<std::string_view> type;
    std::optional<std::string_view> payload;
    std::int64_t length = 0;
    // an exit record: its thread (0: unknown) is `thread`
    // the closing record
    std::uint64_t calls = 0;
    std::uint64_t events = 0;
};

// What a function's call and result records hold, derived from its prototype in vycsdk.h.
struct Signature {
    std::string fields;       // per journal item: t text, i int, f double, b bool or callback, q request + length
    std::string items;        // the result's items: i, d, t (the function's result), r, a (out-parameters)
    bool int_result = false;  // an `int` result, whose value must fit one
};
const Signature& signature(int fn);

class Reader {
public:
    // data must outlive the reader and every record it returns.
    explicit Reader(std::string_view data) : data_(data) {}

    // The next record, checked against the format and every record before it; nullopt at the end
    // of a valid session, or at the first fault, when error() says why and where.
    std::optional<Record> next();
    const std::string& error() const { return error_; }
    // Core functions by the header's index (-1: a name this stand-in does not have).
    const std::vector<int>& functions() const { return functions_; }
    std::size_t threads() const { return threads_.size(); }

private:
    struct Open {
        std::size_t index;
        std::size_t offset;
        std::uint64_t number;
        int fn;
    };
    struct Thread {
        std::vector<Open> open;
        bool library = false;  // its first record is an event: a thread of the core library's own
    };

    std::optional<Record> fail(const std::string& why, bool at_record = true);
    bool read_preamble();
    std::string read_body(Record& record, session::Reader& body);
    std::string read_header(Record& record, session::Reader& body);
    std::string read_call(Record& record, session::Reader& body, Thread& thread);
    std::string read_result(Record& record, session::Reader& body, Thread& thread);
    std::string read_event(Record& record, session::Reader& body, Thread& thread);
    std::string read_exit(Record& record, session::Reader& body);
    std::string read_end(Record& record, session::Reader& body);

    std::string_view data_;
    std::size_t offset_ = 0;
    std::size_t index_ = 0;
    std::string error_;
    bool ended_ = false;
    bool exited_ = false;  // an exit record was read: only the closing record may follow
    bool done_ = false;
    std::vector<int> functions_;
    std::vector<Thread> threads_;
    std::uint64_t calls_ = 0;
    std::uint64_t events_ = 0;
};

// A record's items decoded again from its offset, for a session the reader has accepted.
Record decode(std::string_view data, std::size_t offset, const std::vector<int>& functions, int result_fn = -1);

// One line of `show`'s input for a record: tab-separated fields, numbers and bytes written as the
// journal writes them (csdk_standin.session reads it).
void put_line(std::string& out, const Record& record);

// show's reading: the lines of a session's records a batch at a time, so that a large session is
// never held twice; after the last good record, "!\t" and why the reading stopped, if it did.
class Lines {
public:
    Lines(const char* data, std::size_t size) : data_(data, size), reader_(data_) {}
    const char* next(std::size_t* size);

private:
    std::string data_;
    Reader reader_;
    std::string batch_;
    bool done_ = false;
};

}  // namespace standin::session_reader

#endif
