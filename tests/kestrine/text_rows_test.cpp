// A long text's rows found and laid out a stretch at a time are its whole layout's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text {
namespace {

using text_layout::RowStart;

// Runs of (text, style): 0 body, 1 larger and brighter, 2 code on a background, 3 an
// underlined link with a gap before it.
struct StyledRun {
    // Adjacent runs in a list meet with no separator, so any space between them has to be part of
    // one run's text.
    std::string text;
    int style = 0;
};

// Joins the runs into one request, each appended as its own span. Sizes 13, 14 and 17 can meet on
// one row, so a row's height depends on which runs it holds.
TextLayoutRequest rows_request(const std::vector<StyledRun>& runs, float width) {
    TextLayoutRequest r;
    r.wrap.width_limit = width;
    for (const StyledRun& run : runs) {
        // The format and gap are built anew for each run, so nothing set for a code or link run
        // carries over to the next.
        TextSpanFormat f = TextSpanFormat::simple({14, FontFamily::proportional()}, Color{200, 200, 200, 255});
        float gap = 0;
        if (run.style == 1) {
            f.font = {17, FontFamily::proportional()};
            f.colour = Color::WHITE;
        } else if (run.style == 2) {
            f.font = {13, FontFamily::monospace()};
            f.background_colour = Color{64, 64, 64, 255};
        } else if (run.style == 3) {
            f.underline = {1, Color{90, 170, 255, 255}};
            gap = 3;
        }
        r.append(run.text, gap, f);
    }
    return r;
}

// Appends whole copies of `unit` until at least `bytes` bytes are there, so a multi-byte character
// is never cut and the result may run over by less than one unit: a 35-byte unit asked for 16000
// bytes gives 458 copies, 16030 bytes. An empty unit would loop forever.
std::string repeated(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// Kerning pairs (AV, Ty, Wa, LT), punctuation and hyphens, in three formats.
std::vector<StyledRun> kerned_prose(size_t bytes) {
    static const char* kWords[] = {"AVAWAY", "To", "Tyrant", "Wave,", "LT.", "x-ray", "Yo!", "the", "quick",
                                   "(brown)", "fox", "jumps", "AV-TeX", "over", "lazy", "dogs;"};
    // An empty body run comes first so that `runs.back()` exists from the start; word 0 has style
    // 0 and goes into it.
    std::vector<StyledRun> runs{{"", 0}};
    size_t total = 0;
    for (size_t i = 0; total < bytes; ++i) {
        // The first matching test wins: word 4 is larger, word 9 is code, word 11 is a link, and
        // word 43, which fits both of the first two tests, is larger. The periods 13, 17 and 29
        // share no factor with the 16 words, so a style falls on different words as the text goes
        // on.
        const int style = i % 13 == 4 ? 1 : i % 17 == 9 ? 2 : i % 29 == 11 ? 3 : 0;
        // A run starts only where the style changes. Each word carries its trailing space, so runs
        // meet just after a space.
        if (style != runs.back().style) runs.push_back({"", style});
        std::string word = std::string(kWords[i % 16]) + " ";
        total += word.size();
        runs.back().text += word;
    }
    return runs;
}

// Where each row of a galley begins in its text: a record per character, a line feed
// after a row that ends its paragraph. (Clusters of emoji repeat their first character.)
std::vector<size_t> row_bytes(const Galley& galley, std::string_view text) {
    std::vector<size_t> out;
    size_t pos = 0;
    for (const RowPlacement& placed : galley.rows) {
        out.push_back(pos);
        for (size_t i = 0; i < placed.row->glyphs.size(); ++i) {
            const auto lead = static_cast<unsigned char>(text[pos]);
            // The lead byte alone gives the length: E6 takes three bytes, CC takes two. Bytes 80
            // to C1 cannot start a character and count as one byte each.
            const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
            // Lead bytes from F5 up also pass the three-byte test above, so they are set back to
            // one here: FF FE is two records of one byte each.
            pos += lead >= 0xF5 ? 1 : n;
        }
        // The line feed has no glyph record and is counted here: after a row "ab" and its line
        // feed the next row begins at byte 3, not 2. An empty row between two line feeds moves on
        // by this byte alone.
        if (placed.newline_after) ++pos;
    }
    return out;
}

class RowsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each has its own FontSystem, set up from
    // the built-in definitions and not from the machine's fonts.
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};
};

// The whole layout is the reference for each text, width and scale. The row starts are checked
// against it first, then serve as the input of layout_rows and layout_from, whose results must
// match exactly, with no tolerance.
TEST_F(RowsTest, RowsFoundAndLaidOutInStretchesAreTheWholeLayoutsRows) {
    struct Case {
        const char* name;
        std::vector<StyledRun> runs;
    };
    const std::string emoji = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"  // family
                              "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"                                      // flag
                              "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ";                                    // thumb, tone
    // The accented run and the base64 blob go on for thousands of bytes without a space, so their
    // rows have to break inside a word.
    const Case cases[] = {
        {"English with kerning in three formats", kerned_prose(6000)},
        {"Chinese without spaces", {{repeated("\xE6\x96\x87\xE5\xAD\x97\xE7\x9A\x84\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C"
                                            "\xE4\xB8\xAD\xE6\x96\x87\xE6\xAE\xB5\xE8\x90\xBD\xE3\x80\x82",
                                            5000),
                                     0}}},
        {"a run of e and a combining acute", {{repeated("e\xCC\x81", 3000) + " " + repeated("ne\xCC\x81 ", 2000), 0}}},
        {"emoji sequences", {{repeated(emoji, 16000), 0}}},
        {"line feeds and broken bytes",
         {{repeated("first paragraph AVA words \xFF\xFE and more words ", 2500) + "\n\n" +
               repeated("second To Ty words ", 2500) + "\n",
           0}}},
        {"English with one Hebrew word",
         {{repeated("alpha beta AVAWAY To Tyrant ", 4000) + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D " +
               repeated("gamma delta Wave, LT. ", 4000),
           0}}},
        // Rows, and so stretches, begin at a Hebrew word: the English text's run goes on there.
        {"English with a Hebrew word in every line", {{repeated("shalom \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world, ", 6000), 0}}},
        {"a base64 blob", {{repeated("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0+/aGVsbG8gV29ybGQ=", 5000), 0}}},
    };
    for (const Case& c : cases) {
        for (const auto& [width, ppp] : {std::pair{180.0f, 1.0f}, {333.0f, 1.5f}, {251.0f, 2.0f}}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at width " << width << ", scale " << ppp);
            const TextLayoutRequest request = rows_request(c.runs, width);
            const Galley whole = text_layout::layout(fonts, std::make_shared<const TextLayoutRequest>(request), ppp);
            // More than 20 rows make at least three pieces of up to seven rows below, so no case
            // passes on a handful of rows.
            ASSERT_GT(whole.rows.size(), 20u);

            // Found in small stretches, so that many stretch ends fall inside the text.
            const auto found = text_layout::find_row_starts(fonts, request, ppp, RowStart{}, request.text.size(), 700);
            ASSERT_TRUE(found.has_value());
            EXPECT_TRUE(found->complete);
            const std::vector<RowStart>* starts = &found->starts;
            // This has to stop the test on failure, since the loop below indexes both lists with
            // one row number.
            ASSERT_EQ(starts->size(), whole.rows.size());
            const std::vector<size_t> bytes = row_bytes(whole, request.text);
            for (size_t r = 0; r < whole.rows.size(); ++r) {
                // A wrong byte ends the test here, because the pieces below are cut from the text
                // at these offsets.
                ASSERT_EQ((*starts)[r].byte, bytes[r]) << "row " << r;
                EXPECT_EQ((*starts)[r].y, whole.rows[r].origin.y) << "row " << r;
                // A found height is not yet snapped to the UI grid while a laid-out row's is, so
                // it is snapped before the exact comparison.
                EXPECT_EQ(snap_to_ui_grid((*starts)[r].height), whole.rows[r].row->size.y) << "row " << r;
            }

            // Runs of rows laid out alone, cut at every seventh row start.
            for (size_t first = 0; first < whole.rows.size(); first += 7) {
                // The last piece may be shorter: 24 rows give pieces from 0, 7, 14 and 21, the
                // last with three rows.
                const size_t last = std::min(first + 7, whole.rows.size());
                // No row start follows the last piece, so it ends with the text itself.
                const size_t to = last < whole.rows.size() ? (*starts)[last].byte : request.text.size();
                const auto piece = text_layout::layout_rows(fonts, request, ppp, (*starts)[first], to);
                ASSERT_TRUE(piece.has_value());
                // A piece runs up to the next row's start, so a line feed that ends its last row
                // belongs to its text.
                EXPECT_EQ(piece->text(), request.text.substr((*starts)[first].byte, to - (*starts)[first].byte));
                ASSERT_EQ(piece->rows.size(), last - first) << "rows from " << first;
                for (size_t r = first; r < last; ++r) {
                    SCOPED_TRACE(::testing::Message() << "row " << r);
                    const RowPlacement& got = piece->rows[r - first];
                    const RowPlacement& want = whole.rows[r];
                    EXPECT_EQ(got.origin.x, want.origin.x);
                    // The piece's rows keep the y they have in the whole layout instead of
                    // counting from zero, because the row start carries it in.
                    EXPECT_EQ(got.origin.y, want.origin.y);
                    EXPECT_EQ(got.newline_after, want.newline_after);
                    EXPECT_EQ(got.row->size, want.row->size);
                    ASSERT_EQ(got.row->glyphs.size(), want.row->glyphs.size());
                    for (size_t i = 0; i < got.row->glyphs.size(); ++i) {
                        EXPECT_EQ(got.row->glyphs[i].ch, want.row->glyphs[i].ch);
                        EXPECT_EQ(got.row->glyphs[i].pos, want.row->glyphs[i].pos);
                        EXPECT_EQ(got.row->glyphs[i].advance, want.row->glyphs[i].advance);
                    }
                    EXPECT_EQ(got.row->mesh, want.row->mesh);
                }
                // Laid out on from the start alone, its rows say where they begin as found.
                std::vector<std::optional<RowStart>> begins;
                const RowStart& from = (*starts)[first];
                // The request passed here holds just the bytes from this start up to `to`, so the
                // offsets in `begins` count from zero at `from.byte`.
                const Galley on = text_layout::layout_from(
                    fonts, std::make_shared<const TextLayoutRequest>(text_layout::request_between(request, from.byte, to)),
                    from, ppp, &begins);
                ASSERT_EQ(begins.size(), on.rows.size());
                // The first row is the start that was passed in, and the stretch's last row is
                // left out too: for rows 7 to 13, rows 8 to 12 are compared with `begins[1]` to
                // `begins[5]`.
                for (size_t r = first + 1; r + 1 < last && r - first < begins.size(); ++r) {
                    ASSERT_TRUE(begins[r - first].has_value()) << "row " << r;
                    RowStart want = (*starts)[r];
                    // With a stretch from byte 400, a row found at byte 420 is expected at 20.
                    want.byte -= from.byte;
                    // `begins` leaves y and height at zero. The other fields, the pen among them,
                    // are compared as found, not made relative to the stretch.
                    want.y = want.height = 0;
                    EXPECT_EQ(*begins[r - first], want) << "row " << r;
                }
            }
        }
    }
}

// Far along one long line (millions of pixels of pen) the rows found a stretch at a time and
// laid out from their starts are still the whole layout's, compared as they are.
TEST_F(RowsTest, RowsFarAlongALongLineAreTheWholeLayoutsRows) {
    // The prose has no line feed, so these 200 KiB are one paragraph and the pen keeps growing
    // from row to row.
    const std::vector<StyledRun> runs = kerned_prose(200 * 1024);
    for (const auto& [width, ppp] : {std::pair{251.0f, 2.0f}, {333.0f, 1.5f}}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << ", scale " << ppp);
        const TextLayoutRequest request = rows_request(runs, width);
        const Galley whole = text_layout::layout(fonts, std::make_shared<const TextLayoutRequest>(request), ppp);
        const auto found = text_layout::find_row_starts(fonts, request, ppp, RowStart{}, request.text.size());
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->complete);
        const std::vector<RowStart>& starts = found->starts;
        // Makes sure the text reaches far enough to matter: near 600000 a float moves in steps of
        // 0.0625, so rounding in a carried pen could shift glyphs.
        EXPECT_GT(starts.back().pen, 600000.0);
        ASSERT_EQ(starts.size(), whole.rows.size());
        const std::vector<size_t> bytes = row_bytes(whole, request.text);
        size_t differ = 0;
        for (size_t r = 0; r < whole.rows.size(); ++r) {
            // A row adds one however many of its fields differ, and the total is checked once
            // after the loop, so a drift gives one failure instead of one for each row.
            differ += starts[r].byte != bytes[r] || starts[r].y != whole.rows[r].origin.y ||
                      starts[r].pen != whole.rows[r].row->pen_start;
        }
        EXPECT_EQ(differ, 0u) << "of " << whole.rows.size() << " row starts";
        EXPECT_EQ(snap_to_ui_grid(starts.back().height), whole.rows.back().row->size.y);

        // Runs of rows laid out alone from starts far along.
        for (size_t first = whole.rows.size() / 4; first + 5 < whole.rows.size(); first += whole.rows.size() / 4) {
            // The loop condition keeps `last` a valid row, so `starts[last]` exists and no piece
            // needs the end of the text. With 4000 rows the pieces begin at 1000, 2000 and 3000.
            const size_t last = first + 5;
            const auto piece = text_layout::layout_rows(fonts, request, ppp, starts[first], starts[last].byte);
            ASSERT_TRUE(piece.has_value());
            ASSERT_EQ(piece->rows.size(), last - first) << "rows from " << first;
            for (size_t r = first; r < last; ++r) {
                SCOPED_TRACE(::testing::Message() << "row " << r << ", pen " << starts[r].pen);
                const RowPlacement& got = piece->rows[r - first];
                const RowPlacement& want = whole.rows[r];
                EXPECT_EQ(got.origin, want.origin);
                EXPECT_EQ(got.row->size, want.row->size);
                // The piece's pen also counts from the start of the paragraph, not from the piece.
                EXPECT_EQ(got.row->pen_start, want.row->pen_start);
                ASSERT_EQ(got.row->glyphs.size(), want.row->glyphs.size());
                for (size_t i = 0; i < got.row->glyphs.size(); ++i) {
                    EXPECT_EQ(got.row->glyphs[i].pos, want.row->glyphs[i].pos) << "glyph " << i;
                }
                EXPECT_EQ(got.row->mesh, want.row->mesh);
            }
        }
    }
}

}  // namespace
}  // namespace kestrine::text
