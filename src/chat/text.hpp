#pragma once
// Text helpers of the chat engine: the shared Unicode helpers, and lossy
// UTF-8 decoding of bytes from the network.

#include <string>
#include <string_view>

#include "src/app/text.hpp"

namespace corvane::chat {

using app::is_blank;
using app::is_white_space;
using app::trim;
using app::trim_start;

// The bytes as UTF-8, every byte that does not start a valid sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

inline std::string to_lower(std::string_view text) { return app::to_lower_full(text); }

}  // namespace corvane::chat
