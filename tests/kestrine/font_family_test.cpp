/*
 * Follows a font family from its definition to the face chosen for a character. Building a family
 * asks the providers in order for its fonts and loads them by name into a shared FaceStore;
 * looking up a character then tries those fonts, next the providers' on-demand fonts, and finally
 * settles for the first font of the family. Fake providers make each step visible by recording the
 * text they were asked for. Log lines are checked too, since a font that fails to load is skipped
 * rather than stopping the lookup.
 */
#include "kestrine/src/text/family.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/font_definitions.hpp"
#include "tests/kestrine/support/font_support.hpp"

namespace kestrine::text {
namespace {

using test::builtin_font;

// Hands out fonts by family, and one font (or none) for any text; remembers what it was asked.
class FakeProvider : public FontProvider {
public:
    std::map<FontFamily, std::vector<ProvidedFont>> family_fonts;
    std::optional<ProvidedFont> on_demand;
    std::vector<std::string> asked;

    std::vector<ProvidedFont> fonts_for_family(const FontFamily& family) override {
        auto it = family_fonts.find(family);
        // An unlisted family gives an empty list rather than an error, so the provider can stand
        // behind others that do know the family.
        return it == family_fonts.end() ? std::vector<ProvidedFont>{} : it->second;
    }
    std::optional<ProvidedFont> font_for_text(std::string_view text) override {
        // The text is recorded before answering, so a request shows up even when there is no font
        // to give. The answer ignores the text, which lets a test offer a font that lacks the
        // character.
        asked.emplace_back(text);
        return on_demand;
    }
};

// Wraps font bytes as face 0 with default adjustments, the form in which a provider hands out a
// font.
ProvidedFont provided(const std::string& name, FontData bytes) { return {name, {}, std::move(bytes), {}, 0}; }

std::shared_ptr<FontDefinitions> definitions_with(std::map<FontFamily, std::vector<std::string>> families) {
    // Starting from the built-in set means that its three names already have data, so a test can
    // list them in its own families. The result is shared but still mutable, and a test may add
    // font data before building a family from it.
    auto defs = std::make_shared<FontDefinitions>(FontDefinitions::builtin());
    for (auto& [family, names] : families) defs->families[family] = names;
    return defs;
}

FontOptions options() {
    FontOptions o;
    o.hinting = false;
    return o;
}

TEST(FontDefinitions, BuiltinSetHasThreeFontsInTwoFamilies) {
    FontDefinitions defs = FontDefinitions::builtin();
    std::vector<std::string> names;
    for (const auto& [name, bytes] : defs.font_data) names.push_back(name);
    // The font names come out in byte order, upper case before lower, while the family lists below
    // are in order of preference and must not be sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"Hack", "Ubuntu-Light", "builtin-icons"}));
    EXPECT_EQ(defs.families.at(FontFamily::proportional()), (std::vector<std::string>{"Ubuntu-Light", "builtin-icons"}));
    EXPECT_EQ(defs.families.at(FontFamily::monospace()),
              (std::vector<std::string>{"Hack", "Ubuntu-Light", "builtin-icons"}));
    for (const auto& [name, bytes] : defs.font_data) {
        EXPECT_EQ(bytes->index, 0u);
        EXPECT_FLOAT_EQ(bytes->adjust.scale, name == "builtin-icons" ? 0.9f : 1.0f);
        EXPECT_EQ(bytes->adjust.tab_factor, 4.0f);
        EXPECT_EQ(bytes->adjust.thin_space_factor, 0.5f);
        EXPECT_EQ(bytes->adjust.hinting_target, (HintingTarget{1, 1, 1}));
        EXPECT_FALSE(bytes->adjust.hinting.has_value());
        EXPECT_FALSE(bytes->adjust.subpixel_positioning.has_value());
        EXPECT_TRUE(bytes->adjust.variations.empty());
    }
    // The definitions also act as a provider, but they offer nothing on demand, not even for a
    // letter that their fonts cover.
    EXPECT_FALSE(defs.font_for_text("a").has_value());
}

TEST(FamilyFonts, BuiltinFamiliesPickTheFirstCoveringFont) {
    // Both families draw on one store, so Ubuntu-Light and the icons, which appear in both, are
    // each loaded once and share a key.
    FaceStore faces(options());
    std::vector<std::shared_ptr<FontProvider>> providers{std::make_shared<FontDefinitions>(FontDefinitions::builtin())};
    FamilyFonts mono = FamilyFonts::build(FontFamily::monospace(), faces, providers);
    FamilyFonts prop = FamilyFonts::build(FontFamily::proportional(), faces, providers);
    EXPECT_EQ(mono.font_names(faces), (std::vector<std::string>{"Hack", "Ubuntu-Light", "builtin-icons"}));
    EXPECT_EQ(prop.font_names(faces), (std::vector<std::string>{"Ubuntu-Light", "builtin-icons"}));
    struct Case {
        FamilyFonts* family;
        char32_t c;
        const char* font;
    };
    // U+200B counts as covered because an invisible character needs no glyph, so the first font
    // takes it. When no font covers a character the answer is again the first font of the family,
    // which is why U+4E00 goes to Ubuntu-Light here.
    for (Case k : {Case{&mono, U'a', "Hack"}, Case{&mono, 0xE618, "builtin-icons"}, Case{&prop, U'a', "Ubuntu-Light"},
                   Case{&prop, 0xF8FF, "builtin-icons"}, Case{&mono, 0x200B, "Hack"},
                   Case{&prop, 0x4E00, "Ubuntu-Light"},  // nothing covers it: the first font
                   Case{&mono, 0xF200, "Hack"}}) {       // refused by every built-in font
        FaceKey key = k.family->font_for_char(faces, providers, utf8_char(k.c), k.c);
        EXPECT_EQ(faces.face(key)->name(), k.font) << std::hex << uint32_t(k.c);
        // The choice is cached under the character, and that includes a fallback to the first
        // font.
        EXPECT_EQ(k.family->char_cache.at(k.c), key);
    }
}

TEST(FamilyFonts, ANameListedTwiceKeepsItsFirstPlace) {
    FaceStore faces(options());
    auto defs = definitions_with({{FontFamily::name("x"), {"builtin-icons", "Hack", "builtin-icons"}}});
    FamilyFonts fam = FamilyFonts::build(FontFamily::name("x"), faces, std::vector<std::shared_ptr<FontProvider>>{defs});
    EXPECT_EQ(fam.font_names(faces), (std::vector<std::string>{"builtin-icons", "Hack"}));
}

TEST(FamilyFonts, TheFirstDataLoadedUnderANameWins) {
    FaceStore faces(options());
    auto a = std::make_shared<FakeProvider>();
    auto b = std::make_shared<FakeProvider>();
    a->family_fonts[FontFamily::name("x")] = {provided("Shared", builtin_font("Hack"))};
    b->family_fonts[FontFamily::name("x")] = {provided("Shared", builtin_font("builtin-icons"))};
    // The definitions in front know no family x and contribute nothing. Then a and b offer
    // different bytes under one name: the store keeps a's, b's entry resolves to the same key, and
    // the family ends up with one font.
    std::vector<std::shared_ptr<FontProvider>> providers{std::make_shared<FontDefinitions>(), a, b};
    FamilyFonts fam = FamilyFonts::build(FontFamily::name("x"), faces, providers);
    ASSERT_EQ(fam.fonts.size(), 1u);
    EXPECT_EQ(faces.face(fam.fonts[0])->glyph_for_char(U'a').kind, GlyphLookup::Kind::Glyph);
    // Hack has the letter and not the icon, so this pair of checks identifies whose bytes were
    // kept.
    EXPECT_EQ(faces.face(fam.fonts[0])->glyph_for_char(0xE618).kind, GlyphLookup::Kind::None);
}

TEST(FamilyFonts, OnlyDrawableCharactersReachTheProviders) {
    struct Case {
        const char* what;
        std::string text;
        char32_t c;
        bool asked;
        const char* font;
    };
    // None of these characters is in the icon font, so each lookup gets past the family's own
    // fonts. Marks, control characters and empty text then stop at the first font, while the
    // letters go on to the provider.
    for (const Case& k : {Case{"combining mark", "\u0301", 0x0301, false, "builtin-icons"},
                          Case{"bell", "\a", 0x0007, false, "builtin-icons"},
                          Case{"next line", "\u0085", 0x0085, false, "builtin-icons"},
                          Case{"delete", "\x7f", 0x007F, false, "builtin-icons"},
                          Case{"empty text", "", U'a', false, "builtin-icons"},
                          Case{"letter", "a", U'a', true, "Extra"},
                          Case{"grapheme", "e\u0301", U'e', true, "Extra"}}) {
        // A fresh store and family for each case matter: once Extra has joined a family, the next
        // letter would be found there without asking.
        FaceStore faces(options());
        auto defs = definitions_with({{FontFamily::name("icons"), {"builtin-icons"}}});
        auto extra = std::make_shared<FakeProvider>();
        extra->on_demand = provided("Extra", builtin_font("Hack"));
        std::vector<std::shared_ptr<FontProvider>> providers{defs, extra};
        FamilyFonts fam = FamilyFonts::build(FontFamily::name("icons"), faces, providers);
        FaceKey key = fam.font_for_char(faces, providers, k.text, k.c);
        EXPECT_EQ(!extra->asked.empty(), k.asked) << k.what;
        if (k.asked) {
            // The provider is asked exactly once and sees the whole grapheme, not just its first
            // character, so it can choose a font for the letter and its accent together.
            EXPECT_EQ(extra->asked, std::vector<std::string>{k.text}) << k.what;
        }
        EXPECT_EQ(faces.face(key)->name(), k.font) << k.what;
        // The font found on demand is appended to the family, so 1 becomes 2.
        EXPECT_EQ(fam.fonts.size(), k.asked ? 2u : 1u) << k.what;
    }
}

TEST(FamilyFonts, ProviderFontsThatFailOrLackTheCharacterAreSkipped) {
    test::LogCapture log;
    FaceStore faces(options());
    auto defs = definitions_with({{FontFamily::name("plain"), {"Hack"}}});
    auto broken = std::make_shared<FakeProvider>();
    broken->on_demand = provided("Broken", test::bytes_font(std::vector<uint8_t>(64, 'x')));
    auto lacking = std::make_shared<FakeProvider>();
    lacking->on_demand = provided("Lacking", builtin_font("Ubuntu-Light"));
    auto good = std::make_shared<FakeProvider>();
    good->on_demand = provided("Icons", builtin_font("builtin-icons"));
    // The order is the test: the lookup has to get past a font that does not parse and one without
    // the glyph before it reaches the good one.
    std::vector<std::shared_ptr<FontProvider>> providers{defs, broken, lacking, good};
    FamilyFonts fam = FamilyFonts::build(FontFamily::name("plain"), faces, providers);

    FaceKey key = fam.font_for_char(faces, providers, "\uE618", 0xE618);
    EXPECT_EQ(faces.face(key)->name(), "Icons");
    // Lacking stays out of the family although its bytes loaded, because a font joins just when it
    // has the character.
    EXPECT_EQ(fam.font_names(faces), (std::vector<std::string>{"Hack", "Icons"}));
    bool parse_warning = false;
    for (const auto& l : log.lines()) {
        // The message is matched by its beginning, since what follows the colon comes from the
        // font reader.
        parse_warning |= l.level == log::Level::Warn && l.target == "kestrine::text::font_provider" &&
                         l.message.rfind("Failed to parse font Broken from a font provider: cannot read the font: ", 0) == 0;
    }
    EXPECT_TRUE(parse_warning);
    EXPECT_TRUE(log.has(log::Level::Warn, "kestrine::text::font_provider",
                        "Font Lacking from a font provider has no glyph for '\uE618'"));
    // The broken font never entered the store; the lacking one did, for reuse by name.
    EXPECT_FALSE(faces.key_of("Broken").has_value());
    EXPECT_TRUE(faces.key_of("Lacking").has_value());
}

TEST(FamilyFonts, UnparsableFamilyFontStaysOutAndTheRestServe) {
    test::LogCapture log;
    FaceStore faces(options());
    auto defs = definitions_with({{FontFamily::name("x"), {"Broken", "Hack"}}});
    auto bad = std::make_shared<FontBytes>();
    bad->bytes = test::bytes_font({1, 2, 3});
    // The broken font needs an entry of its own, because a family naming a font without data stops
    // the program instead of skipping it.
    defs->font_data["Broken"] = bad;
    FamilyFonts fam = FamilyFonts::build(FontFamily::name("x"), faces, std::vector<std::shared_ptr<FontProvider>>{defs});
    EXPECT_EQ(fam.font_names(faces), (std::vector<std::string>{"Hack"}));
    bool reported = false;
    for (const auto& l : log.lines()) {
        // A bad font listed in a family is logged as an error, whereas a bad on-demand font is
        // just a warning.
        reported |= l.level == log::Level::Error && l.target == "kestrine::text::family" &&
                    l.message.rfind("Error parsing Broken TTF/OTF font file: ", 0) == 0;
    }
    EXPECT_TRUE(reported);
}

TEST(FamilyFonts, UnknownFamilyHasNoFontsAndAnswersZero) {
    test::LogCapture log;
    FaceStore faces(options());
    std::vector<std::shared_ptr<FontProvider>> providers{std::make_shared<FontDefinitions>(FontDefinitions::builtin())};
    FamilyFonts fam = FamilyFonts::build(FontFamily::name("nothing"), faces, providers);
    EXPECT_TRUE(fam.fonts.empty());
    EXPECT_TRUE(log.has(log::Level::Warn, "kestrine::text::font_definitions",
                        "FontFamily::Name(\"nothing\") is not bound to any fonts"));
    EXPECT_TRUE(log.has(log::Level::Error, "kestrine::text::family",
                        "No font provider has any font for FontFamily::Name(\"nothing\")"));
    // With no fonts in the family and none on demand, there is no first font to fall back to. The
    // answer is key 0, and the debug line records that the tofu glyph is drawn.
    EXPECT_EQ(fam.font_for_char(faces, providers, "a", U'a'), 0u);
    EXPECT_TRUE(log.has(log::Level::Debug, "kestrine::text::family",
                        "No font for 'a' (U+0061) in Name(\"nothing\"): rendering the tofu glyph instead"));
}

TEST(FontDefinitionsDeathTest, FamilyNamingFontWithoutDataStops) {
    auto defs = definitions_with({{FontFamily::name("x"), {"Hack", "Nope"}}});
    // EXPECT_DEATH runs the statement in a child process and matches its error output against a
    // regular expression, hence the escaped brackets. The names are listed in the same byte order
    // as above.
    EXPECT_DEATH(defs->fonts_for_family(FontFamily::name("x")),
                 "No font data found for Nope. Configured fonts: \\[\"Hack\", \"Ubuntu-Light\", \"builtin-icons\"\\]");
}

TEST(FontFamily, OrdersByTagThenNameBytes) {
    // The list is already in the expected order. The kind is compared first, so even the empty
    // name comes after Monospace; names then compare by bytes, which puts A before Ab and Ab
    // before b.
    std::vector<FontFamily> sorted{FontFamily::proportional(), FontFamily::monospace(), FontFamily::name(""),
                                   FontFamily::name("A"), FontFamily::name("Ab"), FontFamily::name("b")};
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(sorted[i] < sorted[i + 1]) << sorted[i].debug() << " < " << sorted[i + 1].debug();
        // Checking the reverse as well proves the order strict, which a std::map keyed by family
        // depends on.
        EXPECT_FALSE(sorted[i + 1] < sorted[i]);
    }
    EXPECT_EQ(FontFamily::name("x"), FontFamily::name("x"));
    // An empty name is still a named family and must not be confused with a built-in one.
    EXPECT_FALSE(FontFamily::name("") == FontFamily::proportional());
    EXPECT_EQ(FontFamily::proportional().debug(), "Proportional");
    EXPECT_EQ(FontFamily::monospace().debug(), "Monospace");
    EXPECT_EQ(FontFamily::name("a\"b").debug(), "Name(\"a\\\"b\")");
}

}  // namespace
}  // namespace kestrine::text
