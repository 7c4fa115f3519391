#pragma once
// Installed fonts: named font data and, per family, the font names to try.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrine/src/text/font_provider.hpp"

namespace kestrine::text {

struct FontBytes {
    FontData bytes;
    FontAdjust adjust;
    uint32_t index = 0;  // face within a collection file
};

// The definitions are also the font system's first provider.
class FontDefinitions : public FontProvider {
public:
    std::map<std::string, std::shared_ptr<const FontBytes>> font_data;
    std::map<FontFamily, std::vector<std::string>> families;

    // Hack, Ubuntu Light and the icon font, in the Proportional and Monospace families.
    static FontDefinitions builtin();

    std::vector<ProvidedFont> fonts_for_family(const FontFamily& family) override;
    // Always none: the definitions take no part in on-demand fallback.
    std::optional<ProvidedFont> font_for_text(std::string_view text) override;
    // One entry per name; a name without font data stops the program.
    std::vector<ProvidedFont> provided_fonts(const std::vector<std::string>& names) const;
};

// ["a", "b"]: names quoted and escaped, for messages.
std::string debug_list(const std::vector<std::string>& names);

}  // namespace kestrine::text
