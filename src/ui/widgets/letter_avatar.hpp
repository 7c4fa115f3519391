#pragma once
// What a letter avatar shows for a name: a colour from a hash of the name's
// bytes and the name's first letter or digit, upper-cased.

#include "kestrine/src/color.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::ui {

// h = 7, then h = h * 31 + byte over the UTF-8 bytes, wrapping.
uint32_t avatar_hash(std::string_view name);
// Hue (h mod 360) / 360 at saturation 0.45 and value 0.75, read as linear
// light and converted to sRGB bytes; opaque.
kestrine::Color avatar_colour(std::string_view name);
// The first alphabetic or numeric character, fully upper-cased ("ß" gives
// "SS"); "?" when there is none.
std::string avatar_letter(std::string_view name);

}  // namespace corvane::ui
