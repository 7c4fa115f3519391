// libFuzzer target: the completion stream reader in both formats. The first
// byte picks the piece size, so every split of the body gets exercised; the
// answer must not depend on how the body was split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/chat/completion_stream.hpp"

namespace {

std::string read_all(corvane::chat::StreamFormat format, std::string_view body, size_t step) {
    corvane::chat::CompletionStreamReader reader(format, [](corvane::chat::StreamDelta) {});
    for (size_t pos = 0; pos < body.size(); pos += step) {
        if (!reader.feed(body.substr(pos, step))) break;
    }
    (void)reader.finish();
    return reader.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::chat::StreamFormat;
    if (size == 0) return 0;
    size_t step = 1 + data[0] % 16;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (read_all(StreamFormat::Lines, body, step) != read_all(StreamFormat::Lines, body, body.size() + 1)) std::abort();
    (void)read_all(StreamFormat::Document, body, step);
    return 0;
}
