// libFuzzer target: live-connection frames from the server. No frame may
// crash the connection logic or hand on a value nested past the reader's
// limit; what is handed on must survive a copy, a comparison and a write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <stdlib.h>

#include "src/core/json.hpp"
#include "src/socket/protocol.hpp"
#include "src/socket/state_frame.hpp"

namespace {

// Containers on the deepest path; recursion is safe only while it is bounded.
int depth(const nlohmann::json& v) {
    int deepest = 0;
    if (v.is_array() || v.is_object())
        for (const auto& child : v) deepest = std::max(deepest, depth(child));
    return v.is_array() || v.is_object() ? deepest + 1 : 0;
}

void handed_on(const nlohmann::json& data) {
    if (depth(data) > corvane::json::MAX_DEPTH) std::abort();
    nlohmann::json copy = data;
    if (copy != data) std::abort();
    (void)corvane::json::write_compact(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace corvane::socket;
    if (size == 0) return 0;
    // The first byte picks the debug echo, which writes every event out.
    if (bytes[0] & 1)
        ::setenv("CORVANE_DEBUG_STREAM", "1", 1);
    else
        ::unsetenv("CORVANE_DEBUG_STREAM");
    std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    if (auto packet = parse_event_packet(text)) handed_on(packet->data);

    ConnectionLogic logic("secret-token", 7);
    for (int round = 0; round < 2; ++round) {  // the second round sees a joined connection
        auto reaction = logic.on_frame(std::string(text));
        for (const auto& event : reaction.report) {
            if (const auto* call = event.get<SocketEvent::Call>()) handed_on(call->data);
            if (const auto* plain = event.get<SocketEvent::Event>()) {
                handed_on(plain->data);
                if (plain->state) {
                    // A full-state event: decoded later, by the same limits.
                    if (auto state = decode_state_event(*plain->state); state && state->output)
                        handed_on(nlohmann::json(*state->output));
                }
            }
        }
        for (const auto& line : logic.echo())
            if (line.find("secret-token") != std::string::npos) std::abort();
        (void)logic.on_text("40{\"sid\":\"s\"}");
    }
    return 0;
}
