// The journal: one text line per call, "name" then the call's fields (fields.h), so that a
// million calls cost one growing string.
#include "fields.h"
#include "standin.h"

namespace standin::journal {
namespace {

std::mutex journal_mutex;
std::string entries;

}  // namespace

Line::Line(Fn fn) : lock_(journal_mutex), start_(entries.size()), fn_(fn) { entries += function_name(fn); }

// A line the stand-in failed to finish (memory exhausted) leaves no trace.
Line::~Line() {
    if (!finished_) entries.resize(start_);
}

void Line::finish() {
    if (replay::active()) {
        std::size_t fields = start_ + std::strlen(function_name(fn_));
        replay::enter(fn_, std::string_view(entries).substr(fields));
    }
    entries += '\n';
    finished_ = true;
}

Line& Line::operator<<(int value) {
    fields::put(entries, value);
    return *this;
}

Line& Line::operator<<(double value) {
    fields::put(entries, value);
    return *this;
}

Line& Line::operator<<(bool value) {
    fields::put(entries, value);
    return *this;
}

Line& Line::operator<<(Text value) {
    fields::put_text(entries, value.text);
    return *this;
}

Line& Line::operator<<(Request value) {
    fields::put_request(entries, value.data, value.length);
    return *this;
}

Line& Line::operator<<(Callback value) {
    fields::put_callback(entries, value.callback);
    return *this;
}

std::string snapshot() {
    std::lock_guard lock(journal_mutex);
    return entries;
}

void clear() {
    std::lock_guard lock(journal_mutex);
    entries.clear();
    entries.shrink_to_fit();
}

}  // namespace standin::journal
