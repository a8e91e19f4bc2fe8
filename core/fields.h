// How a call's arguments are written as text, one tab-separated field each: N null, T/F bool,
// i<decimal> int, f<16 hex digits> the big-endian bits of a double, x<hex> bytes. Exact for any
// bytes and any double. The journal writes its lines with these, and the recorder its calls, so
// that csdk_standin reads both with one decoder.
#ifndef STANDIN_FIELDS_H
#define STANDIN_FIELDS_H

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "vycsdk.h"

namespace standin::fields {

inline void put_hex(std::string& out, const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    auto bytes = static_cast<const unsigned char*>(data);
    std::size_t start = out.size();
    out.resize(start + 2 * size);
    char* cursor = out.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
        *cursor++ = digits[bytes[i] >> 4];
        *cursor++ = digits[bytes[i] & 15];
    }
}

inline void put_bytes(std::string& out, const void* data, std::size_t size) {
    out += "\tx";
    put_hex(out, data, size);
}

inline void put(std::string& out, int value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out += "\ti";
    out.append(digits, end);
}

inline void put(std::string& out, double value) {
    // Big-endian bit pattern, so the reader unpacks it with struct format ">d".
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char bytes[8];
    for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<unsigned char>(bits);
    out += "\tf";
    put_hex(out, bytes, sizeof bytes);
}

inline void put(std::string& out, bool value) { out += value ? "\tT" : "\tF"; }

inline void put_text(std::string& out, const char* text) {
    if (text == nullptr) out += "\tN";
    else put_bytes(out, text, std::strlen(text));
}

// A request is two items: the bytes read at data (none for a negative length), then the length.
inline void put_request(std::string& out, const void* data, int length) {
    if (data == nullptr) out += "\tN";
    else put_bytes(out, data, length < 0 ? 0 : static_cast<std::size_t>(length));
    put(out, length);
}

inline void put_callback(std::string& out, EventCallback callback) { put(out, callback != nullptr); }

}  // namespace standin::fields

#endif
