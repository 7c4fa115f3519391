// libFuzzer target: the bytes a server sends on the live connection. No input may crash the
// frame reader, and it must read the same messages however the bytes are cut into reads;
// whatever it hands on keeps the protocol's promises (UTF-8 texts, short control frames,
// nothing past the limit).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/text.hpp"
#include "src/socket/ws_frames.hpp"

namespace {

constexpr std::size_t kLimit = 1000;

// Messages as "<opcode>:<close code>:<payload>", then the fault if the reader stopped.
std::vector<std::string> read_in_chunks(std::string_view bytes, std::size_t chunk) {
    using namespace corvane::socket;
    WsReader reader(kLimit);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        auto next = reader.next();
        if (!next) {
            if (reader.fault() == WsReader::Fault::None) std::abort();
            out.push_back("fault " + std::to_string(static_cast<int>(reader.fault())));
            return out;
        }
        if (*next) {
            const WsMessage& m = **next;
            const bool control = static_cast<int>(m.opcode) >= 8;
            if (control && m.payload.size() > 125) std::abort();
            if (m.payload.size() > kLimit) std::abort();
            if (m.opcode == WsOpcode::Text && !corvane::core::is_valid_utf8(m.payload)) std::abort();
            if (m.opcode == WsOpcode::Continuation) std::abort();
            out.push_back(std::to_string(static_cast<int>(m.opcode)) + ":" + std::to_string(m.close_code) + ":" +
                          std::string(m.payload));
            continue;
        }
        if (at == bytes.size()) return out;
        const std::span<char> room = reader.prepare();
        if (room.empty()) std::abort();
        const std::size_t n = std::min({chunk, room.size(), bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, n);
        reader.commit(n);
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    // The first byte picks how many bytes each read brings.
    const std::size_t chunk = 1 + bytes[0] % 17;
    const std::string_view wire(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (read_in_chunks(wire, chunk) != read_in_chunks(wire, wire.size() + 1)) std::abort();
    return 0;
}
