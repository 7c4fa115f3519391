// Row breaking (word boundaries first, East Asian no-start rules, row limit) and elision.

#include <cmath>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text::text_layout {

// Stored as UTF-8 and decoded by is_no_line_start(), which handles sequences of one to three
// bytes. A character above U+FFFF would need a fourth case there.
const std::string_view NO_LINE_START_CHARS =
    ")]\uFF5D\u3015\u3009\u300B\u300D\u300F\u3011\u3019\u3017\u301F'\"\uFF60\u00BB\u30FD\u30FE\u30FC\u30A1\u30A3"
    "\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085"
    "\u3087\u308E\u3095\u3096\u31F0\u31F1\u31F2\u31F3\u31F4\u31F5\u31F6\u31F7\u31F8\u31F9\u31FA\u31FB\u31FC\u31FD"
    "\u31FE\u31FF\u3005\u303B\u2010\u30A0\u2013\u301C?!\u203C\u2047\u2048\u2049\u30FB\u3001:;,\u3002.\uFF01\uFF05"
    "\uFF09\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF3D\u201D\u2019\u2026";

// Covers ideographs, hiragana and katakana. Hangul is not included, so Korean text breaks at its
// spaces, and neither is East Asian punctuation such as U+3002.
bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x2B740 && c <= 0x2B81F) ||
           (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF);
}

// Includes the no-break space U+00A0, which alignment treats as a space; BreakCandidates::add()
// excludes it itself.
bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_no_line_start(char32_t c) {
    // The list holds only ASCII and BMP characters; compare against their encodings.
    static const std::vector<char32_t> chars = [] {
        std::vector<char32_t> out;
        std::string_view s = NO_LINE_START_CHARS;
        for (size_t i = 0; i < s.size();) {
            unsigned char b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                out.push_back(b);
                i += 1;
            } else if (b < 0xE0) {
                // U+00BB is stored as C2 BB: 0x02 shifted left by 6 is 0x80, and with 0x3B that
                // gives 0xBB.
                out.push_back(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
                i += 2;
            } else {
                out.push_back(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
                i += 3;
            }
        }
        return out;
    }();
    for (char32_t x : chars) {
        if (x == c) return true;
    }
    return false;
}

namespace {

bool is_ascii_punctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

}  // namespace

// Files the glyph under the first kind that matches, so the order of the tests counts: the hyphen
// is ASCII punctuation too and must be tested before it. A no-break space never counts as
// whitespace here. Whatever its kind, the glyph is also recorded in `any`.
void BreakCandidates::add(size_t i, char32_t c, bool last, char32_t next) {
    if (is_whitespace(c) && c != 0xA0) {
        whitespace = i;
    } else if (is_cjk(c) && (last || !is_no_line_start(next))) {
        cjk = i;
    } else if (c == U'-') {
        hyphen = i;
    } else if (is_ascii_punctuation(c)) {
        punctuation = i;
    } else if (!last && is_cjk(next)) {
        before_cjk = i;
    }
    any = i;
}

// Candidates at or after the new start stay valid: if the row broke after glyph 4 while glyph 9
// was being checked, a hyphen at 7 still serves the next row.
void BreakCandidates::forget_before(size_t row_start) {
    for (auto* c : {&whitespace, &cjk, &before_cjk, &hyphen, &punctuation, &any}) {
        if (*c && **c < row_start) c->reset();
    }
}

// Hyphens and other punctuation do not count as good; they are fallbacks that index() uses when a
// row offers nothing better.
bool BreakCandidates::has_good(bool any_char) const {
    return any_char ? any.has_value() : (whitespace || cjk || before_cjk);
}

// The latest of whitespace, CJK and before-CJK wins, even over a later hyphen: with whitespace at
// 3, CJK at 6 and a hyphen at 8 the answer is 6. Only without those three does it fall back to a
// hyphen, then punctuation, then the latest glyph.
std::optional<size_t> BreakCandidates::index(bool any_char) const {
    if (any_char) return any;
    std::optional<size_t> best;
    for (const auto& c : {whitespace, cjk, before_cjk}) {
        if (c && (!best || *c > *best)) best = c;
    }
    if (best) return best;
    if (hyphen) return hyphen;
    if (punctuation) return punctuation;
    return any;
}

namespace {

std::shared_ptr<GalleyRow> new_row(uint32_t first_span) {
    auto row = std::make_shared<GalleyRow>();
    row->first_span = first_span;
    return row;
}

// Fills rows greedily: when a glyph's right edge passes w, the row ends after the best candidate
// before that glyph. The paragraph must have at least one glyph, since g[0] is read at once. Glyph
// x stays in paragraph coordinates in g and is made relative to the row only in the copies.
void break_paragraph(LayoutParagraph& para, const TextLayoutRequest& request, float w, BrokenRows& out) {
    std::vector<PlacedGlyph>& g = para.glyphs;
    const size_t m = g.size();
    const bool any_char = request.wrap.break_at_any_char;
    const size_t limit = request.wrap.row_limit;
    // A paragraph that goes on from an earlier row starts a row at its first glyph.
    float first_indent = para.continues_row ? 0 : g[0].pos.x;
    float row_start_x = para.continues_row ? g[0].pos.x : 0;
    auto pen_at = [&para](size_t i) { return i < para.pens.size() ? para.pens[i] : 0.0; };
    size_t row_start = 0;
    BreakCandidates cands;
    for (size_t i = 0; i < m; ++i) {
        // Glyphs are still left when the limit is reached, so text is being cut off and elide()
        // will have work.
        if (out.rows.size() >= limit) {
            out.truncated = true;
            return;
        }
        if (g[i].pos.x + g[i].advance - row_start_x > w) {
            // The text begins after a gap and its first word does not fit beside it, so an empty
            // row is emitted and the word starts at the left edge below. With a gap of 40, w = 100
            // and a word 80 wide, the word ends at 120; after the shift it ends at 80. Clearing
            // first_indent keeps this from happening twice.
            if (first_indent > 0 && !cands.has_good(any_char)) {
                out.rows.push_back(RowPlacement{new_row(para.first_span), {0, NAN}, false});
                row_start_x += first_indent;
                // Without a candidate the glyph stays although it is too wide, so a very narrow
                // limit still leaves at least one glyph in a row.
                first_indent = 0;
            } else if (auto b = cands.index(any_char)) {
                auto row = new_row(g[row_start].span);
                row->glyphs.assign(g.begin() + static_cast<std::ptrdiff_t>(row_start),
                                   g.begin() + static_cast<std::ptrdiff_t>(*b + 1));
                for (PlacedGlyph& pg : row->glyphs) pg.pos.x -= row_start_x;
                row->size = {row->glyphs.back().pos.x + row->glyphs.back().advance, 0};
                row->pen_start = pen_at(row_start);
                out.rows.push_back(RowPlacement{std::move(row), {0, NAN}, false});
                row_start = *b + 1;
                // Glyph i is added to the candidates only after this check, so the break lies
                // before it and g[row_start] exists.
                row_start_x = g[row_start].pos.x;
                cands.forget_before(row_start);
            }
        }
        const bool last = i + 1 == m;
        cands.add(i, g[i].ch, last, last ? 0 : g[i + 1].ch);
    }
    if (row_start < m) {
        // The last glyph may itself have caused the break that filled the limit, which the check
        // in the loop no longer sees.
        if (out.rows.size() >= limit) {
            out.truncated = true;
            return;
        }
        auto row = new_row(g[row_start].span);
        row->glyphs.assign(g.begin() + static_cast<std::ptrdiff_t>(row_start), g.end());
        float min_x = g[row_start].pos.x;
        for (PlacedGlyph& pg : row->glyphs) pg.pos.x -= min_x;
        row->size = {row->glyphs.back().pos.x + row->glyphs.back().advance, 0};
        row->pen_start = pen_at(row_start);
        // The glyphs start at 0 and the origin carries what is left of the opening gap. After a
        // break row_start_x equals min_x, so the origin is 0.
        out.rows.push_back(RowPlacement{std::move(row), {min_x - row_start_x, 0}, false});
    }
}

}  // namespace

// Each paragraph takes one of three ways: an empty one gives a row without glyphs, one that fits
// gives its glyphs away whole, and the others go through break_paragraph(). The row limit is
// shared by all paragraphs.
BrokenRows break_rows(std::vector<LayoutParagraph>& paragraphs, const TextLayoutRequest& request,
                      float pixels_per_point) {
    BrokenRows out;
    // When sizes are rounded to the grid, half a point of slack lets text 100.4 wide stay on one
    // row at a limit of 100. elide() must use the same slack.
    const float w = request.wrap.width_limit + (request.round_to_ui_grid ? 0.5f : 0.0f);
    for (size_t k = 0; k < paragraphs.size(); ++k) {
        LayoutParagraph& para = paragraphs[k];
        if (out.rows.size() >= request.wrap.row_limit) {
            out.truncated = true;
            break;
        }
        if (para.glyphs.empty()) {
            auto row = new_row(para.first_span);
            // With no glyphs to take a line height from, the row brings its own height for
            // place_rows().
            row->size = {0, para.empty_height};
            // A paragraph that goes on from an earlier row is excluded even if it fits, because
            // its glyphs keep their old x and need the shift in break_paragraph().
            out.rows.push_back(RowPlacement{std::move(row), {0, NAN}, false});
        } else if (float width = static_cast<float>(para.pen_x / pixels_per_point); width <= w && !para.continues_row) {
            auto row = new_row(para.first_span);
            row->pen_start = para.pens.empty() ? 0.0 : para.pens.front();
            row->glyphs = std::move(para.glyphs);
            // Room made for a byte each is kept only while close to the count.
            if (row->glyphs.capacity() > row->glyphs.size() + row->glyphs.size() / 4) row->glyphs.shrink_to_fit();
            row->size = {width, 0};
            out.rows.push_back(RowPlacement{std::move(row), {0, NAN}, false});
        } else {
            break_paragraph(para, request, w, out);
        }
        // Marks the paragraph's last row, which justification must not stretch. The last paragraph
        // has no line feed after it.
        if (!out.rows.empty()) out.rows.back().newline_after = k + 1 != paragraphs.size();
    }
    return out;
}

// Runs between break_rows() and assemble(), which fills in the y left as NaN here. Glyphs are
// dropped from the end of the last row until the elision character fits after the rest. With w =
// 100, a row ending at 98 and a character 8 wide, 106 is too far; dropping a glyph 7 wide gives 91
// + 8 = 99.
void elide(FontSystem& fonts, BrokenRows& broken, const TextLayoutRequest& request, float pixels_per_point) {
    if (!broken.truncated || broken.rows.empty()) return;
    RowPlacement& last = broken.rows.back();
    if (last.row.use_count() > 1) last.row = std::make_shared<GalleyRow>(*last.row);
    GalleyRow& row = *last.row;
    const float ppp = pixels_per_point;
    const float w = request.wrap.width_limit + (request.round_to_ui_grid ? 0.5f : 0.0f);
    if (request.wrap.elision_char) {
        const char32_t ch = *request.wrap.elision_char;
        const std::string text = utf8_char(ch);
        // The character takes the format of the glyph it follows. On an empty row it uses the
        // row's first span, and a span index outside the request ends the loop with no character
        // added.
        uint32_t s = row.glyphs.empty() ? row.first_span : row.glyphs.back().span;
        while (s < request.spans.size()) {
            const TextSpanFormat& format = request.spans[s].format;
            size_t family = fonts.family_index(format.font.family);
            FontMetrics fm = fonts.font_metrics(family, format.font_variations, ppp, format.font.size);
            float line_height = format.line_height_override.value_or(fm.row_height);

            std::optional<RasterizedGlyph> img = fonts.rasterizer_glyph(0, family, text, ppp, format.font.size);
            FaceKey key = 0;
            FontMetrics fmetrics;
            GlyphInfo info;
            const FontFace* face = nullptr;
            if (!img) {
                key = fonts.font_key_for_char(family, ch);
                face = fonts.faces().face(key);
                if (face) fmetrics = face_metrics(fonts, key, format.font_variations, ppp, format.font.size);
                info = fonts.glyph_info(family, ch, face ? fmetrics : fm);
            }
            float x = row.glyphs.empty() ? 0.0f
                                         : row.glyphs.back().pos.x + row.glyphs.back().advance + format.letter_spacing;
            float width = img ? img->advance : info.advance * (face ? fmetrics.pixels_per_font_unit : 0.0f);
            // An empty row accepts the character at any width, so the loop ends before it could
            // drop a glyph that does not exist.
            if (x + width / ppp <= w || row.glyphs.empty()) {
                PlacedGlyph g;
                g.ch = ch;
                g.advance = width / ppp;
                g.line_height = line_height;
                g.font_ascent = fm.ascent;
                g.font_height = fm.row_height;
                // The font's metrics stand in for the face's until a glyph is allocated;
                // place_rows() computes the baseline from these fields.
                g.face_ascent = fm.ascent;
                g.face_height = fm.row_height;
                g.span = s;
                // Glyph 0 is the font's missing-glyph entry and is not drawn; the character then
                // only takes up its advance.
                bool has_glyph = !img && face && info.glyph && *info.glyph != 0;
                if (has_glyph) {
                    GlyphAllocation alloc =
                        fonts.allocate_glyph(key, fmetrics, GlyphRequest{*info.glyph, x * ppp, is_cjk(ch)});
                    g.pos = {static_cast<float>(alloc.x) / ppp, NAN};
                    g.uv = alloc.uv;
                    g.colour_image = alloc.color;
                    g.face_ascent = fmetrics.ascent;
                    g.face_height = fmetrics.row_height;
                } else {
                    g.pos = {static_cast<float>(saturating_cast<int32_t>(std::round(x * ppp))) / ppp, NAN};
                    if (img) {
                        g.uv = img->uv;
                        g.colour_image = img->color;
                    }
                }
                row.glyphs.push_back(g);
                break;
            }
            // Read before the glyph is dropped, so the next try uses the format of the text that
            // the character replaces.
            s = row.glyphs.back().span;
            row.glyphs.pop_back();
        }
    }
    // The row's width is measured again, since glyphs may have gone and the elision character may
    // have been added.
    if (!row.glyphs.empty()) row.size.x = row.glyphs.back().pos.x + row.glyphs.back().advance;
}

}  // namespace kestrine::text::text_layout
