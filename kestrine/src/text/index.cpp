#include "kestrine/src/text/index.hpp"

#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine::text::index {

namespace {
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

size_t char_count(std::string_view text, size_t byte_end) {
    size_t chars = 0;
    for (size_t b = 0; b < byte_end; ++chars) b += sequence_length(static_cast<unsigned char>(text[b]));
    return chars;
}
}  // namespace

size_t byte_offset(std::string_view text, size_t char_index) {
    size_t b = 0;
    for (size_t i = 0; i < char_index && b < text.size(); ++i) {
        b += sequence_length(static_cast<unsigned char>(text[b]));
    }
    // A truncated last sequence must not reach past the end.
    return b < text.size() ? b : text.size();
}

size_t line_start(std::string_view text, size_t char_index) {
    size_t b = byte_offset(text, char_index);
    size_t p = text.substr(0, b).rfind('\n');
    if (p == std::string_view::npos) return 0;
    return char_count(text, p + 1);
}

std::string_view slice_char_range(std::string_view text, size_t start, size_t end) {
    if (start > end) {
        programmer_error("Invalid range, start must be less than end, but start = " + std::to_string(start) +
                         ", end = " + std::to_string(end));
    }
    size_t a = byte_offset(text, start);
    size_t b = byte_offset(text, end);
    return text.substr(a, b - a);
}

}  // namespace kestrine::text::index
