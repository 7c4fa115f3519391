#pragma once
// Small text helpers of the chat engine: Unicode white space, trimming,
// lossy UTF-8 decoding and lower-casing.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::chat {

// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at both ends (or only at the start).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
// True when the text is empty or holds only white space.
bool is_blank(std::string_view text);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lower-cases every character (simple case mapping); invalid bytes pass unchanged.
std::string to_lower(std::string_view text);

}  // namespace corvane::chat
