#pragma once
// Text helpers of the chat engine: the shared Unicode helpers, and lossy
// UTF-8 decoding of bytes from the network.

#include <string>
#include <string_view>

#include "src/core/text.hpp"

namespace corvane::chat {

using core::is_blank;
using core::is_white_space;
using core::trim;
using core::trim_start;

// The bytes as UTF-8, every byte that does not start a valid sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

inline std::string to_lower(std::string_view text) { return core::to_lower_full(text); }

}  // namespace corvane::chat
