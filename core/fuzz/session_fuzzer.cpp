// A coverage-guided fuzz target (libFuzzer) for the session reader: every input is read the way
// `show` reads it (the standin_session_* lines) and the way a replay starts, and the two verdicts
// must agree. Each input is also tried with every frame's checksum made right, so that mutations of
// record bodies reach the body's checks instead of stopping at the checksum. scripts/fuzz-sessions
// builds it with the whole stand-in under ASan and UBSan and runs it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session_format.h"

extern "C" {
void* standin_session_open(const char* data, std::size_t size) noexcept;
const char* standin_session_next(void* lines, std::size_t* size) noexcept;
void standin_session_close(void* lines) noexcept;
const char* standin_replay_start(const char* data, std::size_t size) noexcept;
const char* standin_replay_finish(std::size_t* size) noexcept;
}

namespace {

// show's verdict: whether the lines end with a refusal ("!\t...").
bool shown_in_full(const char* data, std::size_t size) {
    void* lines = standin_session_open(data, size);
    if (lines == nullptr) std::abort();
    bool refused = false;
    std::size_t length = 0;
    while (const char* batch = standin_session_next(lines, &length)) {
        if (length == 0) break;
        std::string_view text(batch, length);
        refused = refused || text.substr(0, 2) == "!\t" || text.find("\n!\t") != std::string_view::npos;
    }
    standin_session_close(lines);
    return !refused;
}

// The input with each whole frame's checksum set to its body's.
std::string with_checksums(std::string data) {
    std::size_t offset = session::preamble_size;
    while (data.size() >= session::frame_size && offset <= data.size() - session::frame_size) {
        session::Reader frame(std::string_view(data).substr(offset, 4));
        auto size = frame.fixed(4);
        if (size > data.size() - offset - session::frame_size) break;
        std::uint32_t checksum = session::crc32(data.data() + offset + session::frame_size, size);
        for (int i = 0; i < 4; ++i) data[offset + 4 + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
        offset += session::frame_size + size;
    }
    return data;
}

void check(const char* data, std::size_t size) {
    bool shown = shown_in_full(data, size);
    const char* refusal = standin_replay_start(data, size);
    if (refusal == nullptr) {
        std::size_t report = 0;
        standin_replay_finish(&report);
    }
    if (shown != (refusal == nullptr)) {
        std::fprintf(stderr, "replay and show disagree: show %s the session, replay %s%s\n",
                     shown ? "reads" : "refuses", refusal ? "refuses it: " : "accepts it", refusal ? refusal : "");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string data(reinterpret_cast<const char*>(bytes), size);
    check(data.data(), data.size());
    std::string mended = with_checksums(data);
    if (mended != data) check(mended.data(), mended.size());
    return 0;
}
