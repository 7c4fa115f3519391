#pragma once
// UTF-8 and Unicode helpers shared by the list rules and the text helpers.
// Invalid bytes are never dropped or split: a byte that does not start a
// valid sequence is carried along as it is.

#include "kestrine/src/text/utf8.hpp"
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core {

bool is_valid_utf8(std::string_view text);
// The longest start of the text of at most `max_bytes` bytes that cuts no character
// in two (a byte of no valid sequence counts as a character of its own).
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Decodes the character at `pos` and advances past it. A byte that does not
// start a valid sequence yields nothing and advances by one byte.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos);
using kestrine::text::append_utf8;

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);
// True when the text is empty or only white space.
bool is_blank(std::string_view text);

// Full Unicode case mappings (a character may map to several).
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace corvane::core

namespace corvane::core {

// The lines of a text: split after each line feed; a line loses its line feed
// and a carriage return right before it; no empty last line after a final line
// feed; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// A count shown with its noun: "1 second", "2 seconds", "0 seconds". Every count the
// client shows with a word goes through this.
std::string counted(int64_t n, std::string_view one, std::string_view many);

}  // namespace corvane::core
