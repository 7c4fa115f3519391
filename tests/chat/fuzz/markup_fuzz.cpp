// libFuzzer target: the reply markup readers on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/chat/markup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace corvane::chat;
    auto blocks = parse_content_blocks(text);
    (void)find_think_block(text);
    std::string stripped = strip_think_blocks(text);
    // Stripping never adds text.
    if (stripped.size() > text.size()) std::abort();
    // The stride grows with the text, so there are at most eight starts: 7 bytes give starts 0 to
    // 7, and 80 bytes give 0, 11, 22 and so on up to 77.
    for (size_t from = 0; from <= text.size(); from += 1 + text.size() / 8) {
        if (auto loc = locate_think_block(text, from)) {
            // The inner bounds are unsigned offsets, so subtracting a reversed pair would wrap to
            // a huge length.
            if (loc->start > loc->end || loc->end > text.size() || loc->inner_start() > loc->inner_end()) std::abort();
        }
    }
    (void)plain_content_text(text);
    (void)unescape_html(text);
    (void)tag_attribute(text, "type");
    (void)blocks;
    return 0;
}
