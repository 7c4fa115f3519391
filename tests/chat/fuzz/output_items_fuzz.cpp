// libFuzzer target: Responses stream events applied to an output list, then
// turned into display blocks. The input is JSON lines, one event per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/chat/content.hpp"
#include "src/chat/output_items.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane::chat;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    OutputList output;
    size_t pos = 0;
    while (pos <= input.size()) {
        size_t end = input.find('\n', pos);
        if (end == std::string_view::npos) end = input.size();
        Json event = parse_json_or_null(input.substr(pos, end - pos));
        size_t before = output.size();
        apply_responses_event(output, event);
        // No event grows the list by more than the cap allows.
        if (output.size() > before + kMaxOutputIndexGap + 1 && !event.contains("response")) std::abort();
        pos = end + 1;
    }
    (void)output_to_markdown(output, input);
    std::string text;
    reasoning_details_text(Json(output), text);
    return 0;
}
