/*
 * Converts between character indices and byte offsets in UTF-8 text. Both conversions go through
 * walk(), which starts at the text's first byte and keeps no state between calls, so a lookup
 * costs time in proportion to the distance walked. Line starts and slices are built from two such
 * walks.
 */
#include "kestrine/src/text/index.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine::text::index {

namespace {

size_t sequence_length(std::string_view text, size_t at) {
    // Needs at < text.size(). The result is at least 1 even for a bad sequence, otherwise walk()
    // would never end.
    if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                    static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

// Eight ASCII bytes at `at`: one character each. Long texts are mostly ASCII, so the
// walk skips such words at once and decodes only the rest.
bool ascii8(std::string_view text, size_t at) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    return (word & 0x8080808080808080ull) == 0;
}

}  // namespace

Walked walk(std::string_view text, size_t byte_end, size_t char_limit) {
    Walked w;
    byte_end = std::min(byte_end, text.size());
    while (w.chars < char_limit && w.bytes < byte_end) {
        // Both limits must have room for the whole word: with char_limit 10, one word step reaches
        // 8 and two single steps finish.
        if (char_limit - w.chars >= 8 && w.bytes + 8 <= byte_end && ascii8(text, w.bytes)) {
            w.bytes += 8;
            w.chars += 8;
            continue;
        }
        w.bytes += sequence_length(text, w.bytes);
        ++w.chars;
    }
    return w;
}

size_t byte_offset(std::string_view text, size_t char_index) { return walk(text, text.size(), char_index).bytes; }

size_t char_index(std::string_view text, size_t offset) { return walk(text, offset, NO_LIMIT).chars; }

size_t line_start(std::string_view text, size_t char_index) {
    const size_t b = byte_offset(text, char_index);
    // The search stops before the character itself, so a newline belongs to the line it ends. In
    // "ab\ncd", index 4 finds the newline at byte 2 and gives 3.
    const size_t p = text.substr(0, b).rfind('\n');
    if (p == std::string_view::npos) return 0;
    return index::char_index(text, p + 1);
}

std::string_view slice_char_range(std::string_view text, size_t start, size_t end) {
    if (start > end) {
        programmer_error("Invalid range, start must be less than end, but start = " + std::to_string(start) +
                         ", end = " + std::to_string(end));
    }
    const size_t a = byte_offset(text, start);
    const size_t b = byte_offset(text, end);
    return text.substr(a, b - a);
}

}  // namespace kestrine::text::index
