#pragma once
// Text helpers of the agent's tools: lossy UTF-8 decoding, counting and
// cutting by characters (Unicode scalar values), Unicode white-space trimming
// and the line splitting every tool shares.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent::tools {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence (each maximal subpart) with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Characters of valid UTF-8 text.
size_t char_count(std::string_view text);
// The first / last `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count);
std::string_view last_chars(std::string_view text, size_t count);

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lines end at "\n" or "\r\n" (neither belongs to the line); a final line
// break does not start another line, so "" has no line and "\n" one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace corvane::agent::tools
