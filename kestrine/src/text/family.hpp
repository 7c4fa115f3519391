#pragma once
// The resolved font list of one family, and which of its fonts draws a character.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrine/src/text/font_face.hpp"
#include "kestrine/src/text/font_provider.hpp"

namespace kestrine::text {

using ProviderList = std::vector<std::shared_ptr<FontProvider>>;

struct FamilyFonts {
    FontFamily family = FontFamily::proportional();
    std::vector<FaceKey> fonts;  // preferred first; on-demand fonts appended
    std::unordered_map<char32_t, FaceKey> char_cache;

    // Collects the family's fonts from every provider in order, loading each by name.
    static FamilyFonts build(const FontFamily& family, FaceStore& faces, std::span<const std::shared_ptr<FontProvider>> providers);

    // The font for c (the first character of text), asking the providers on demand;
    // 0 when the family has no fonts. The answer is remembered in char_cache.
    FaceKey font_for_char(FaceStore& faces, std::span<const std::shared_ptr<FontProvider>> providers,
                          std::string_view text, char32_t c);

    // Names of the loaded fonts in family order.
    std::vector<std::string> font_names(const FaceStore& faces) const;
};

// Controls and C1 controls: below U+0020 or in U+007F..U+009F.
bool is_control_char(char32_t c);
// The code point in upper-case hexadecimal, at least four digits.
std::string hex_code_point(char32_t c);
// The first character of UTF-8 text; U+FFFD for a bad or missing one.
char32_t first_char(std::string_view text);
// One character as UTF-8.
std::string utf8_char(char32_t c);

}  // namespace kestrine::text
