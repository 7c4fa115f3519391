// An unwrapped code line laid out a stretch at a time against the same line laid out whole.

#include "src/ui/code/highlighting.hpp"
#include "src/ui/code/long_line.hpp"

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/text_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace corvane::ui::code {
namespace {

namespace kt = kestrine::text;

std::string repeated_to(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

std::shared_ptr<const kt::TextLayoutRequest> code_request(std::string text) {
    kt::TextSpanFormat format;
    format.font = {CODE_SIZE, kt::FontFamily::monospace()};
    format.colour = {200, 200, 200, 255};
    auto request = std::make_shared<kt::TextLayoutRequest>();
    request->append(text, 0, format);
    return request;
}

size_t chars_in(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

struct Script {
    const char* name;
    std::string line;
};

// Scripts of every kind the cuts have to respect, each a long line.
std::vector<Script> scripts(size_t bytes) {
    return {
        {"words", repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. gamma-ray delta ", bytes)},
        {"CJK", repeated_to("\xE6\x96\x87\xE5\xAD\x97\xE7\x9A\x84\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C\xE4\xB8\xAD"
                            "\xE6\x96\x87\xE6\xAE\xB5\xE8\x90\xBD\xE3\x80\x82",
                            bytes)},
        {"combining marks", repeated_to("e\xCC\x81\xCC\xA3o\xCC\x88 ", bytes)},
        {"right-to-left", repeated_to("shalom \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world, ", bytes)},
        {"no spaces", repeated_to("abcdefghijklmnopqrstuvwxyz0123456789", bytes)},
    };
}

// The whole line's layout sums its pen in a float, which holds a glyph's pixel only for the
// first few thousand pixels of a row; stretches are placed from a double. So the stretches
// of a line are compared with the whole layout glyph by glyph over a line short enough for
// its float pen, cut into small stretches (a glyph may still fall on the pixel beside where
// the float's last bits round otherwise); and over lines of 32 and 96 KB, the stretches'
// widths are the whole layout's glyph advances summed exactly.
TEST(UnwrappedLine, StretchesNearTheViewPlaceGlyphsAsTheWholeLine) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    for (const size_t kb : {32, 96}) {
        for (const float ppp : {1.0f, 2.0f}) {
            for (const Script& script : scripts(kb * 1024)) {
                SCOPED_TRACE(::testing::Message() << script.name << ", " << kb << " KB at scale " << ppp);
                fonts.begin_pass(kt::FontOptions{}, ppp);
                auto request = code_request(script.line);
                const kt::Galley whole = kt::text_layout::layout(fonts, request, ppp);
                double advances = 0;
                for (const kt::PlacedGlyph& g : whole.rows[0].row->glyphs) advances += static_cast<double>(g.advance) * ppp;
                UnwrappedLine line(request, 0, script.line.size());
                EXPECT_NEAR(line.width(fonts, ppp), advances, 0.05) << "estimated";
                // Laid out stretch by stretch, in view one after another.
                for (double at = 0; at < advances; at += 5000) (void)line.pieces_between(fonts, ppp, at, at + 1);
                EXPECT_NEAR(line.width(fonts, ppp), advances, 0.05) << "measured";
            }
        }
    }
    for (const float ppp : {1.0f, 2.0f}) {
        // Some 4,000 physical pixels: a float pen still holds every glyph's pixel.
        const size_t bytes = ppp == 1.0f ? 480 : 240;
        for (const Script& script : scripts(bytes)) {
            SCOPED_TRACE(::testing::Message() << script.name << " at scale " << ppp);
            fonts.begin_pass(kt::FontOptions{}, ppp);
            auto request = code_request(script.line);
            const kt::Galley whole = kt::text_layout::layout(fonts, request, ppp);
            ASSERT_EQ(whole.rows.size(), 1u);
            const std::vector<kt::PlacedGlyph>& glyphs = whole.rows[0].row->glyphs;
            ASSERT_EQ(glyphs.size(), chars_in(script.line));
            const double whole_width = static_cast<double>(whole.natural_size.x) * ppp;

            UnwrappedLine line(request, 0, script.line.size(), 32);
            ASSERT_GT(line.cuts().size(), 5u);
            EXPECT_NEAR(line.width(fonts, ppp), whole_width, 0.05) << "estimated";
            const double span = 60.0 * ppp;
            size_t compared = 0;
            // The far end first: the stretches before it are only estimated.
            for (const double at : {whole_width - span, 0.0, whole_width / 2, whole_width / 3}) {
                for (const UnwrappedLine::Piece& piece : line.pieces_between(fonts, ppp, at, at + span)) {
                    size_t k = chars_in(std::string_view(script.line).substr(0, piece.begin));
                    ASSERT_EQ(piece.galley->rows.size(), 1u);
                    for (const kt::PlacedGlyph& g : piece.galley->rows[0].row->glyphs) {
                        ASSERT_LT(k, glyphs.size());
                        ASSERT_EQ(g.ch, glyphs[k].ch) << "glyph " << k;
                        const double got = std::floor(piece.pen) + static_cast<double>(g.pos.x) * ppp;
                        const double want = static_cast<double>(glyphs[k].pos.x) * ppp;
                        // The float pen's last bits may round a glyph to the pixel beside.
                        ASSERT_LE(std::abs(got - want), 1.0) << "glyph " << k << " in the stretch at byte " << piece.begin;
                        ++k;
                        ++compared;
                    }
                }
            }
            EXPECT_GT(compared, 20u);
            EXPECT_LT(line.laid_out_bytes(), bytes) << "only stretches near the windows";
            EXPECT_NEAR(line.width(fonts, ppp), whole_width, 0.05);
        }
    }
}

// Far along a line of megabytes, where a float pen cannot hold a glyph's pixel, the
// stretches still place glyphs one advance apart, also across a stretch's cut.
TEST(UnwrappedLine, GlyphsFarAlongAMegabyteLineStandOneAdvanceApart) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const std::string text = repeated_to("abcdefghi ", 4 * 1024 * 1024);
    auto request = code_request(text);
    for (const float ppp : {1.0f, 2.0f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << ppp);
        fonts.begin_pass(kt::FontOptions{}, ppp);
        UnwrappedLine line(request, 0, text.size());
        const double advance = static_cast<double>(fonts.glyph_advance({CODE_SIZE, kt::FontFamily::monospace()}, 'a')) * ppp;
        const double width = line.width(fonts, ppp);
        EXPECT_NEAR(width, advance * static_cast<double>(text.size()), 0.01 * width / 1e6);
        std::vector<double> xs;
        std::u32string shown;
        for (const UnwrappedLine::Piece& piece : line.pieces_between(fonts, ppp, width - 3000 * ppp, width)) {
            for (const kt::PlacedGlyph& g : piece.galley->rows[0].row->glyphs) {
                xs.push_back(std::floor(piece.pen) + static_cast<double>(g.pos.x) * ppp);
                shown += g.ch;
            }
        }
        ASSERT_GT(xs.size(), 300u);
        EXPECT_EQ(shown.substr(shown.size() - 10), U"abcdefghi ");
        for (size_t i = 1; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], advance, 1.0) << "glyph " << i;
        EXPECT_LT(line.laid_out_bytes(), 16u * 1024);
    }
}

TEST(UnwrappedLine, LongLinesAreFoundByLength) {
    EXPECT_FALSE(has_long_line(""));
    EXPECT_FALSE(has_long_line(std::string(LONG_LINE_BYTES, 'x') + "\n" + std::string(LONG_LINE_BYTES, 'y')));
    EXPECT_TRUE(has_long_line("a\n" + std::string(LONG_LINE_BYTES + 1, 'x')));
    EXPECT_TRUE(has_long_line(std::string(LONG_LINE_BYTES + 1, 'x') + "\nb"));
}

}  // namespace
}  // namespace corvane::ui::code
