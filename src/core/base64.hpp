#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::base64 {

std::string encode(std::string_view bytes);
// None for anything but whole, padded Base64 of the standard alphabet.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace corvane::base64
