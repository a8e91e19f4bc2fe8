// The session file the recorder writes and the stand-in replays (docs/sessions.md describes it):
// a 12-byte preamble, then records, each framed as a little-endian u32 body length, the CRC-32 of
// the body, and the body, whose first byte says its kind. Numbers inside bodies are LEB128
// varints, signed ones zigzag-coded; an optional byte string is its length plus one (0: NULL) and
// the bytes. Framing and checksums make every complete record readable after a kill and let a
// reader refuse a cut or damaged file at the exact record.
#ifndef STANDIN_SESSION_FORMAT_H
#define STANDIN_SESSION_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fields.h"

namespace session {

constexpr char magic[8] = {'C', 'S', 'D', 'K', 'S', 'E', 'S', 'S'};
constexpr std::uint16_t version = 1;
constexpr std::size_t preamble_size = 12;  // magic, u16 version, u16 reserved
constexpr std::size_t frame_size = 8;      // u32 length, u32 CRC-32
constexpr std::uint64_t secrets_kept = 1;  // header flag

enum Kind : char { header = 'H', call = 'C', result = 'R', event = 'E', exited = 'X', end = 'Z' };

// Items of a result record, in the order of the function's result and out-parameters.
enum Item : char {
    integer = 'i',   // sv: an int or long long result
    real = 'd',      // 8 bytes: the bits of a double result, little-endian
    text = 't',      // optional bytes: a returned text
    response = 'r',  // u8 state, sv length, then the bytes when the state is pointer_set
    address = 'a',   // u8 state, then the bytes when set: the text out-parameter
};
enum OutState : unsigned char { left_alone = 0, set_null = 1, pointer_set = 2 };

// Credentials: the fields of a call that hold one (bit i: the call's field i, counted as the
// journal writes them), and whether a function's returned text is one. They are stored as
// "redacted" (NULL stays NULL) unless the recording keeps secrets; replay then compares a call
// with its credentials redacted the same way, else as given.
inline unsigned secret_parameters(std::string_view function) {
    if (function == "vyi_set_token" || function == "vyi_set_apitoken" || function == "vyi_set_mfp") return 1u << 0;
    if (function == "vyi_set_bus_info" || function == "vyi_set_ctp_md_info") return 1u << 2;  // the password
    if (function == "vyi_set_bus_secure") return 1u << 3;                                     // the TLS key
    return 0;
}
inline bool secret_result(std::string_view function) { return function == "vyi_get_encrypted_token"; }
constexpr char redacted[] = "redacted";

// A call's fields (as fields.h writes them, a tab before each) with the credentials among them
// replaced by "redacted"; a NULL one stays NULL.
inline std::string redacted_fields(std::string_view fields, unsigned secrets) {
    std::string out;
    for (unsigned index = 0; !fields.empty(); ++index) {
        std::string_view field = fields.substr(0, fields.find('\t', 1));
        if (index < 32 && (secrets >> index & 1) && field != "\tN") standin::fields::put_text(out, redacted);
        else out += field;
        fields.remove_prefix(field.size());
    }
    return out;
}

// CRC-32 (the zlib one, which Python checks with zlib.crc32), eight bytes a step: recording writes
// one per record, a million per million events.
inline std::uint32_t crc32(const void* data, std::size_t size) {
    static const auto tables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[0][n] = c;
        }
        for (std::uint32_t n = 0; n < 256; ++n)
            for (int t = 1; t < 8; ++t) made[t][n] = (made[t - 1][n] >> 8) ^ made[0][made[t - 1][n] & 0xFF];
        return made;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    auto bytes = static_cast<const unsigned char*>(data);
    for (; size >= 8; size -= 8, bytes += 8) {
        std::uint32_t low =
            c ^ (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
        std::uint32_t high = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
        c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
            tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
            tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; size > 0; --size, ++bytes) c = tables[0][(c ^ *bytes) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put_unsigned(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

inline void put_signed(std::string& out, std::int64_t value) {
    put_unsigned(out, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

inline void put_optional(std::string& out, const void* data, std::size_t size) {
    if (data == nullptr) {
        out += '\0';
        return;
    }
    put_unsigned(out, size + 1);
    out.append(static_cast<const char*>(data), size);
}

inline std::string preamble() {
    std::string out(magic, sizeof magic);
    out += static_cast<char>(version & 0xFF);
    out += static_cast<char>(version >> 8);
    out.append(2, '\0');
    return out;
}

// Appends body as one framed record.
inline void put_record(std::string& out, std::string_view body) {
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    put_u32(out, crc32(body.data(), body.size()));
    out.append(body);
}

// Frames a record built after frame_size placeholder bytes, in place.
inline void frame_in_place(std::string& record) {
    std::string_view body = std::string_view(record).substr(frame_size);
    std::uint32_t fields[2] = {static_cast<std::uint32_t>(body.size()), crc32(body.data(), body.size())};
    for (int i = 0; i < 8; ++i) record[i] = static_cast<char>((fields[i / 4] >> (8 * (i % 4))) & 0xFF);
}

// Reads a record body; every read checks the bounds and clears ok() when the body is too short.
class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    bool ok() const { return ok_; }
    bool done() const { return rest_.empty(); }
    std::size_t rest_size() const { return rest_.size(); }

    char byte() {
        if (rest_.empty()) return fail(), '\0';
        char value = rest_[0];
        rest_.remove_prefix(1);
        return value;
    }
    // One encoding per number, as the writer makes it: no trailing zero groups, nothing past 64 bits.
    std::uint64_t unsigned_number() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            auto part = static_cast<unsigned char>(byte());
            if (!ok_) return 0;
            if ((shift == 63 && part > 1) || (shift > 0 && part == 0)) return fail(), 0;
            value |= static_cast<std::uint64_t>(part & 0x7F) << shift;
            if (!(part & 0x80)) return value;
        }
        return fail(), 0;
    }
    std::int64_t signed_number() {
        std::uint64_t raw = unsigned_number();
        return static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
    }
    std::string_view bytes(std::uint64_t size) {
        if (size > rest_.size()) return fail(), std::string_view{};
        std::string_view value = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return value;
    }
    std::optional<std::string_view> optional() {
        std::uint64_t size = unsigned_number();
        if (size == 0 || !ok_) return std::nullopt;
        return bytes(size - 1);
    }
    std::uint64_t fixed(int size) {
        std::string_view raw = bytes(size);
        std::uint64_t value = 0;
        for (int i = ok_ ? size - 1 : -1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(raw[i]);
        return value;
    }
    std::string_view rest() {
        std::string_view value = rest_;
        rest_ = {};
        return value;
    }

private:
    void fail() {
        ok_ = false;
        rest_ = {};
    }
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace session

#endif
