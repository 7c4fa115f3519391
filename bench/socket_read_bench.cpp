// The live connection's reading of a reply's full-state frames on the io thread: the frame
// reader over a burst of bytes as one read brings them (headers, the UTF-8 check) and the copy of
// each text into a string the App keeps. Mixed text: ASCII Markdown with accents and CJK.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "src/socket/protocol.hpp"
#include "src/socket/state_frame.hpp"
#include "src/socket/ws_frames.hpp"

namespace {

std::string server_frame(std::string_view payload) {
    std::string out(1, '\x81');
    if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    return out + std::string(payload);
}

// Frames of a reply of `size` bytes, each holding the reply so far, 64 bytes more each time.
std::string reply_frames(std::size_t size, std::size_t& frames) {
    const std::string prose = "The parser reads the file once and keeps **every** token. Grüße aus Köln — 日本語のテキスト. ";
    std::string reply;
    while (reply.size() < size) reply += prose;
    std::string wire;
    frames = 0;
    for (std::size_t n = 64; n <= size; n += 64) {
        std::string cut = reply.substr(0, n);
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
        wire += server_frame(R"(42["events",{"chat_id":"c","message_id":"m","data":{"type":"chat:completion","data":{"content":")" +
                             cut + "\"}}}]");
        ++frames;
    }
    return wire;
}

void BM_ReadReplyFrames(benchmark::State& state) {
    std::size_t frames = 0;
    const std::string wire = reply_frames(static_cast<std::size_t>(state.range(0)), frames);
    corvane::socket::ConnectionLogic logic("tok", 1);
    corvane::socket::WsReader reader(corvane::socket::kMaxFrameBytes);
    std::size_t read = 0;
    for (auto _ : state) {
        std::size_t at = 0;
        while (at < wire.size()) {
            const std::span<char> room = reader.prepare();
            const std::size_t n = std::min(room.size(), wire.size() - at);
            std::memcpy(room.data(), wire.data() + at, n);
            reader.commit(n);
            at += n;
            for (;;) {
                auto next = reader.next();
                if (!next || !*next) break;
                auto reaction = logic.on_frame(logic.copy_frame((*next)->payload));
                benchmark::DoNotOptimize(reaction);
                ++read;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
    state.counters["frames"] = static_cast<double>(read) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadReplyFrames)->Arg(80 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

