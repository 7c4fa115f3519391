#pragma once
// Character indices (Unicode scalar values) over UTF-8 text, for text editing.
// A bad byte sequence is one character of one byte, as text layout reads it, so
// indices here and the characters of a laid-out text always agree.

#include <cstddef>
#include <limits>
#include <string_view>

namespace kestrine::text::index {

inline constexpr size_t NO_LIMIT = std::numeric_limits<size_t>::max();

struct Walked {
    size_t bytes = 0;
    size_t chars = 0;
};
// Steps over whole characters from the start until `byte_end` bytes or `char_limit`
// characters are passed (the last step may end past `byte_end`, at its character's end).
Walked walk(std::string_view text, size_t byte_end, size_t char_limit);

// Byte offset of character index i; the text's length for an index at or past its end.
size_t byte_offset(std::string_view text, size_t char_index);
// Character index of the character that holds byte `offset`, counted as ended; the
// number of characters for an offset at or past the end.
size_t char_index(std::string_view text, size_t offset);
// Character index of the first character of the line that holds character i.
size_t line_start(std::string_view text, size_t char_index);
// The text between two character indices, borrowed. start > end is a programmer error.
std::string_view slice_char_range(std::string_view text, size_t start, size_t end);

}  // namespace kestrine::text::index
