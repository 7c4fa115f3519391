/*
 * Resolves a font family into an ordered list of loaded faces and picks the face for a character.
 * build asks each provider for the family's fonts and loads them through the FaceStore, which
 * yields the keys kept in fonts. font_for_char searches that list, then asks the providers for a
 * font on demand and appends what it accepts, so the list can grow while text is laid out. The
 * small UTF-8 helpers serve this search and its log messages.
 */
#include "kestrine/src/text/family.hpp"

#include <algorithm>
#include <cstdio>

#include <utf8proc.h>

#include "kestrine/src/log.hpp"

namespace kestrine::text {

namespace {
constexpr const char* kFamilyTarget = "kestrine::text::family";
constexpr const char* kProviderTarget = "kestrine::text::font_provider";

bool is_mark(char32_t c) {
    if (c > 0x10FFFF) return false;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

// An invisible character counts as covered, since just Kind::None is refused. Zero-width
// characters therefore do not pull in a fallback font.
bool covers(FaceStore& faces, FaceKey key, char32_t c) {
    FontFace* face = faces.face(key);
    return face && face->glyph_for_char(c).kind != GlyphLookup::Kind::None;
}

// A key already present keeps its earlier place, so a font named twice does not change the order
// of preference.
void add_unique(std::vector<FaceKey>& fonts, FaceKey key) {
    if (std::find(fonts.begin(), fonts.end(), key) == fonts.end()) fonts.push_back(key);
}
}  // namespace

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string hex_code_point(char32_t c) {
    // Eight digits are the most a 32-bit value needs, so 16 bytes leave room for the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
    return buf;
}

char32_t first_char(std::string_view text) {
    if (text.empty()) return 0xFFFD;
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // Decoding reports bad UTF-8 with a negative count, which ends up as U+FFFD here.
    return n > 0 && cp >= 0 ? static_cast<char32_t>(cp) : 0xFFFD;
}

std::string utf8_char(char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    // The encoder returns 0 for a value that is not a valid code point; the bytes used instead are
    // U+FFFD in UTF-8.
    if (n <= 0) return "\xEF\xBF\xBD";
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

FamilyFonts FamilyFonts::build(const FontFamily& family, FaceStore& faces,
                               std::span<const std::shared_ptr<FontProvider>> providers) {
    FamilyFonts out;
    out.family = family;
    for (const auto& provider : providers) {
        for (const ProvidedFont& font : provider->fonts_for_family(family)) {
            // The store finds fonts by name, so one that another family has already loaded gives
            // the same key without being parsed again.
            FontResult<FaceKey> key = faces.face_by_name(font.name, font.bytes, font.index, font.adjust);
            if (!key.ok()) {
                // The font stays out of the family; the others still serve.
                log::write(log::Level::Error, kFamilyTarget,
                           "Error parsing " + font.name + " TTF/OTF font file: " + key.error().message);
                continue;
            }
            add_unique(out.fonts, key.value());
        }
    }
    if (out.fonts.empty()) {
        log::write(log::Level::Error, kFamilyTarget, "No font provider has any font for FontFamily::" + family.debug());
    }
    return out;
}

FaceKey FamilyFonts::font_for_char(FaceStore& faces, std::span<const std::shared_ptr<FontProvider>> providers,
                                   std::string_view text, char32_t c) {
    std::optional<FaceKey> answer;
    for (FaceKey key : fonts) {
        if (covers(faces, key, c)) {
            answer = key;
            break;
        }
    }
    // Control characters and combining marks do not justify loading another font; they take the
    // tofu path below if the family lacks them.
    if (!answer && !text.empty() && !is_control_char(c) && !is_mark(c)) {
        for (const auto& provider : providers) {
            std::optional<ProvidedFont> font = provider->font_for_text(text);
            if (!font) continue;
            FontResult<FaceKey> key = faces.face_by_name(font->name, font->bytes, font->index, font->adjust);
            if (!key.ok()) {
                log::warn(kProviderTarget,
                          "Failed to parse font " + font->name + " from a font provider: " + key.error().message);
                continue;
            }
            // The provider was asked about text, so its answer is checked against the first
            // character of text. A font that fails stays in the store but does not join the
            // family.
            if (!covers(faces, key.value(), first_char(text))) {
                log::warn(kProviderTarget, "Font " + font->name + " from a font provider has no glyph for '" +
                                               utf8_char(first_char(text)) + "'");
                continue;
            }
            auto joined = std::find_if(font->families.begin(), font->families.end(),
                                       [&](const auto& p) { return p.first == family; });
            if (joined == font->families.end()) font->families.emplace_back(family, 1);
            // Once appended, the font is found by the loop at the top for later characters,
            // without asking a provider.
            add_unique(fonts, key.value());
            answer = key.value();
            break;
        }
    }
    if (!answer) {
        log::write(log::Level::Debug, kFamilyTarget,
                   "No font for '" + utf8_char(c) + "' (U+" + hex_code_point(c) + ") in " + family.debug() +
                       ": rendering the tofu glyph instead");
        // The family's preferred font supplies the tofu glyph.
        answer = fonts.empty() ? FaceKey{0} : fonts.front();
    }
    // The tofu answer is stored as well, not just real matches.
    char_cache[c] = *answer;
    return *answer;
}

std::vector<std::string> FamilyFonts::font_names(const FaceStore& faces) const {
    std::vector<std::string> names;
    for (FaceKey key : fonts) {
        if (const FontFace* face = faces.face(key)) names.push_back(face->name());
    }
    return names;
}

}  // namespace kestrine::text
