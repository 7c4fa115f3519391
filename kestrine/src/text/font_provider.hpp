#pragma once
// Sources of fonts: for a whole family, or on demand for text the family cannot draw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrine/src/text/font_face.hpp"
#include "kestrine/src/text/font_records.hpp"

namespace kestrine::text {

// One font as a provider hands it out. The name is its identity in the face
// store: a name already loaded is never loaded again.
struct ProvidedFont {
    std::string name;
    std::vector<std::pair<FontFamily, uint8_t>> families;  // families it has joined
    FontData bytes;
    FontAdjust adjust;
    uint32_t index = 0;
};

class FontProvider {
public:
    virtual ~FontProvider() = default;
    // Fonts for a family, most preferred first; possibly none.
    virtual std::vector<ProvidedFont> fonts_for_family(const FontFamily& family) = 0;
    // A font able to draw the text (a grapheme or one character), if any.
    virtual std::optional<ProvidedFont> font_for_text(std::string_view text) = 0;
};

}  // namespace kestrine::text
