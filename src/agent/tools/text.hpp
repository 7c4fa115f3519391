#pragma once
// Text helpers of the agent's tools: lossy UTF-8 decoding, and counting and
// cutting by characters (Unicode scalar values).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/text.hpp"

namespace corvane::agent::tools {

// Shared with the rest of the client: validity, Unicode white space and the
// line splitting every tool uses ("\n" or "\r\n" end a line; a final line
// break starts no further line).
using core::is_valid_utf8;
using core::is_white_space;
using core::split_lines;
using core::trim;
using core::trim_end;

// Replaces every ill-formed sequence (each maximal subpart) with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Characters of valid UTF-8 text.
size_t char_count(std::string_view text);
// The first / last `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count);
std::string_view last_chars(std::string_view text, size_t count);

}  // namespace corvane::agent::tools
