// libFuzzer target: the settings reader and the text helpers on arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/app/config.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace corvane;

    if (auto config = app::Config::read(text)) {
        // Whatever reads must write a file that reads back the same.
        auto again = app::Config::read(config->to_file_text());
        if (!again) std::abort();
        if (std::isfinite(config->ui_scale) && std::isfinite(config->scroll_speed) && !(*again == *config)) {
            std::abort();
        }
    }

    std::string cut = app::take_chars(text, size / 2);
    if (!std::string_view(text).starts_with(cut)) std::abort();
    if (core::is_valid_utf8(text) && !core::is_valid_utf8(cut)) std::abort();
    (void)core::to_lower_full(text);
    (void)core::to_upper_full(text);
    (void)core::trim(text);
    (void)app::quote_lines(text);
    return 0;
}
