// Character references: the whole HTML5 named table, numeric ones, and what stays as written.
#include "gui/markdown/document.hpp"
#include "gui/markdown/text_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gui/markdown/viewer.hpp"
#include "gui/testing/harness.hpp"
#include "kestrine/src/text/fallback_fonts.hpp"
#include "kestrine/src/text/font_definitions.hpp"
#include "tests/markdown/support/dump.hpp"

namespace gui::markdown {
namespace {

// One row of the table: the bytes handed to append_entity and the UTF-8 bytes it must append.
// Where both are the same, as with "&ALPHA;", the text is expected to pass through undecoded.
struct EntityCase {
    const char* written;
    const char* decoded;
};

class Entity : public ::testing::TestWithParam<EntityCase> {};

TEST_P(Entity, Decodes) {
    // The buffer starts with "<" so that a call which overwrites the string instead of appending
    // to it also fails: "&#X41;" must give "<A", not "A".
    std::string out = "<";
    append_entity(out, GetParam().written);
    EXPECT_EQ(out, std::string("<") + GetParam().decoded) << GetParam().written;
}

// In the numeric rows 0, the surrogate D800, 110000 (one past the last code point, 10FFFF) and
// 123456789 become U+FFFD, whose bytes are EF BF BD. "&#xZZ;" has no hex digits, so it is no
// reference and stays as written.
INSTANTIATE_TEST_SUITE_P(
    Table, Entity,
    ::testing::Values(
        // Names from all over the table, first and last included.
        EntityCase{"&minus;", "\xE2\x88\x92"}, EntityCase{"&alpha;", "\xCE\xB1"},
        EntityCase{"&frac12;", "\xC2\xBD"}, EntityCase{"&rArr;", "\xE2\x87\x92"},
        EntityCase{"&oacute;", "\xC3\xB3"}, EntityCase{"&AElig;", "\xC3\x86"},
        EntityCase{"&zwnj;", "\xE2\x80\x8C"}, EntityCase{"&Afr;", "\xF0\x9D\x94\x84"},
        EntityCase{"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        // Names are case-sensitive.
        EntityCase{"&AMP;", "&"}, EntityCase{"&Alpha;", "\xCE\x91"}, EntityCase{"&ALPHA;", "&ALPHA;"},
        // Two characters for one name.
        EntityCase{"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"}, EntityCase{"&fjlig;", "fj"},
        // Without the semicolon: the legacy names only.
        EntityCase{"&copy", "\xC2\xA9"}, EntityCase{"&eacute", "\xC3\xA9"}, EntityCase{"&amp", "&"},
        EntityCase{"&alpha", "&alpha"}, EntityCase{"&minus", "&minus"}, EntityCase{"&#35", "&#35"},
        // Numeric references, and the ones that cannot stand for a character.
        EntityCase{"&#35;", "#"}, EntityCase{"&#x1F600;", "\xF0\x9F\x98\x80"}, EntityCase{"&#X41;", "A"},
        EntityCase{"&#0;", "\xEF\xBF\xBD"}, EntityCase{"&#xD800;", "\xEF\xBF\xBD"},
        EntityCase{"&#x110000;", "\xEF\xBF\xBD"}, EntityCase{"&#123456789;", "\xEF\xBF\xBD"},
        EntityCase{"&#xZZ;", "&#xZZ;"},
        // Unknown or malformed: as written, bad bytes made safe.
        EntityCase{"&nosuch;", "&nosuch;"}, EntityCase{"&;", "&;"}, EntityCase{"&", "&"}, EntityCase{"", ""},
        EntityCase{"&n\xFF;", "&n\xEF\xBF\xBD;"}),
    [](const ::testing::TestParamInfo<EntityCase>& info) {
        // Test names must be unique within the suite, and the filter below makes some rows equal:
        // "&#35" and "&#35;" both shrink to "35". The index keeps them apart as "19_35" and
        // "20_35", and gives the empty row a name too.
        std::string name = std::to_string(info.index) + "_";
        for (const char* c = info.param.written; *c; ++c) {
            // GoogleTest accepts only ASCII letters, digits and underscores in these names, so
            // "&", "#", ";" and the FF byte are dropped.
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) name += *c;
        }
        return name;
    });

TEST(Entities, DecodedInTextLinkTitlesAndCode) {
    // The expected literal is split before "1" because a hex escape takes in as many hex digits as
    // follow; unsplit, the compiler would read \x921 instead of the byte 92 and the digit.
    EXPECT_EQ(testing::dump(parse("&minus;1 &rArr; &frac12; &oacute; &alpha;&beta; &nosuch; `&alpha;`")),
              "P[\xE2\x88\x92" "1 \xE2\x87\x92 \xC2\xBD \xC3\xB3 \xCE\xB1\xCE\xB2 &nosuch; (c:&alpha;)]");
    // The destination is decoded as well as the label, so the link target holds a bare "&" between
    // its two parameters.
    EXPECT_EQ(testing::dump(parse("[a &rarr; b](https://x.org/?a=1&amp;b=2)")),
              "P[(:a \xE2\x86\x92 b->https://x.org/?a=1&b=2)]");
}

TEST(Entities, AReplyFullOfThemIsDrawnDecoded) {
    const std::string reply =
        "## Notes &ndash; r&eacute;sum&eacute;\n\n"
        "- &alpha; &rArr; &beta;, &frac12; &times; 4 &equals; 2, x &ne; &minus;1, &le; &infin;\n"
        "- caf&eacute; cr&egrave;me br&ucirc;l&eacute;e &mdash; &copy; 2024 &trade;\n"
        "- &oacute; &ntilde; &Ouml; &szlig; &hellip; &laquo;quoted&raquo; &sum;&int;&radic;\n\n"
        "Unknown stays: &nosuch; and `&alpha;` in code.\n";
    // The frame callback captures the cache by reference, so it is declared before the harness,
    // outlives it, and carries over from one frame to the next.
    Cache cache;
    auto harness = gui::testing::Harness::for_ui([&](Ui& ui) { show(ui, cache, reply); }, {520, 200});
    harness.ctx().set_fonts(kestrine::text::FontDefinitions::builtin(),
                            {std::make_shared<kestrine::text::FallbackFonts>(
                                std::vector<kestrine::text::FallbackFonts::File>{}, true)});
    harness.set_pixels_per_point(2);
    harness.run_frames(3);
    EXPECT_TRUE(harness.shows_text("Notes \xE2\x80\x93 r\xC3\xA9sum\xC3\xA9"));
    EXPECT_TRUE(harness.shows_text("\xCE\xB1 \xE2\x87\x92 \xCE\xB2, \xC2\xBD \xC3\x97 4 = 2"));
    EXPECT_TRUE(harness.shows_text("x \xE2\x89\xA0 \xE2\x88\x92" "1"));
    EXPECT_TRUE(harness.shows_text("\xE2\x88\x91\xE2\x88\xAB\xE2\x88\x9A"));
    EXPECT_TRUE(harness.shows_text("&nosuch;"));
    // In the reply "&alpha;" stands both in a list item and in a code span, so finding it raw is
    // right: the code span keeps it. "&rArr;" stands only in the list, so it must be gone.
    EXPECT_TRUE(harness.shows_text("&alpha;"));
    EXPECT_FALSE(harness.shows_text("&rArr;"));
    std::filesystem::path out = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
    // The directory has to exist before the picture is saved; one left by an earlier run is no
    // error.
    std::filesystem::create_directories(out);
    EXPECT_TRUE(harness.save_png((out / "markdown_entities.png").string()));
}

}  // namespace
}  // namespace gui::markdown
