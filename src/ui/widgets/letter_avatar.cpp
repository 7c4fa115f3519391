/*
 * Derives what an avatar shows from a name alone: a background colour and a letter, with no stored
 * state, so equal names look equal everywhere. The hash picks a hue, which becomes linear RGB and
 * then sRGB bytes; the letter is found by a separate scan of the UTF-8 text.
 */
#include "src/ui/widgets/letter_avatar.hpp"

#include "src/core/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

bool is_alphanumeric(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

uint8_t srgb_byte(float linear) {
    // Written as a negation so that NaN also gives 0.
    if (!(linear > 0)) return 0;
    if (linear >= 1) return 255;
    float v = linear <= 0.0031308f ? 3294.6f * linear : 269.025f * std::pow(linear, 1.0f / 2.4f) - 14.025f;
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

uint32_t avatar_hash(std::string_view name) {
    uint32_t h = 7;
    for (unsigned char byte : name) h = h * 31u + byte;
    return h;
}

kestrine::Color avatar_colour(std::string_view name) {
    const float hue = static_cast<float>(avatar_hash(name) % 360u) / 360.0f;
    const float s = 0.45f, v = 0.75f;
    const float h6 = hue * 6.0f;
    // The hue is below 1, so `h6` stays below 6. For "A" the hash is 7 * 31 + 65 = 282, `h6` is
    // 4.7, and sector 4 with `f` = 0.7 gives linear (0.649, 0.4125, 0.75).
    const int sector = static_cast<int>(std::floor(h6)) % 6;
    const float f = h6 - std::floor(h6);
    const float p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    float r = v, g = t, b = p;
    switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return {srgb_byte(r), srgb_byte(g), srgb_byte(b), 255};
}

std::string avatar_letter(std::string_view name) {
    size_t pos = 0;
    while (pos < name.size()) {
        size_t start = pos;
        // Moves `pos` past the character, so the slice from `start` is its bytes; undecodable
        // input is skipped.
        auto c = core::decode_utf8(name, pos);
        if (c && is_alphanumeric(*c)) return core::to_upper_full(name.substr(start, pos - start));
    }
    return "?";
}

}  // namespace corvane::ui
