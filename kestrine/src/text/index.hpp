#pragma once
// Character indices (Unicode scalar values) over UTF-8 text, for text editing.

#include <cstddef>
#include <string_view>

namespace kestrine::text::index {

// Byte offset of character index i; the text's length for an index at or past its end.
size_t byte_offset(std::string_view text, size_t char_index);
// Character index of the first character of the line that holds character i.
size_t line_start(std::string_view text, size_t char_index);
// The text between two character indices, borrowed. start > end is a programmer error.
std::string_view slice_char_range(std::string_view text, size_t start, size_t end);

}  // namespace kestrine::text::index
