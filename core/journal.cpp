// The journal: one text line per call, "name" then a tab-separated field per argument, so that a
// million calls cost one growing string. Fields: N null, T/F bool, i<decimal> int,
// f<16 hex digits> the bits of a double, x<hex> bytes. Exact for any bytes and any double.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "standin.h"

namespace standin::journal {
namespace {

std::mutex journal_mutex;
std::string entries;

void put_hex(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    auto bytes = static_cast<const unsigned char*>(data);
    std::size_t start = entries.size();
    entries.resize(start + 2 * size);
    char* out = entries.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 15];
    }
}

void put_bytes(const void* data, std::size_t size) {
    entries += "\tx";
    put_hex(data, size);
}

}  // namespace

Line::Line(Fn fn) : lock_(journal_mutex), start_(entries.size()) { entries += function_name(fn); }

// A line the stand-in failed to finish (memory exhausted) leaves no trace.
Line::~Line() {
    if (!finished_) entries.resize(start_);
}

void Line::finish() {
    entries += '\n';
    finished_ = true;
}

Line& Line::operator<<(int value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    entries += "\ti";
    entries.append(digits, end);
    return *this;
}

Line& Line::operator<<(double value) {
    // Big-endian bit pattern, so the reader unpacks it with struct format ">d".
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);  // std::bit_cast needs GCC 11
    unsigned char bytes[8];
    for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<unsigned char>(bits);
    entries += "\tf";
    put_hex(bytes, sizeof bytes);
    return *this;
}

Line& Line::operator<<(bool value) {
    entries += value ? "\tT" : "\tF";
    return *this;
}

Line& Line::operator<<(Text value) {
    if (value.text == nullptr) entries += "\tN";
    else put_bytes(value.text, std::strlen(value.text));
    return *this;
}

Line& Line::operator<<(Request value) {
    if (value.data == nullptr) entries += "\tN";
    else put_bytes(value.data, value.length < 0 ? 0 : static_cast<std::size_t>(value.length));
    return *this << value.length;
}

Line& Line::operator<<(Callback value) { return *this << (value.callback != nullptr); }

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
