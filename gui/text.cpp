/*
 * Turns a job of formatted sections into a layout request, has it laid out, and wraps the finished
 * galley in a block whose rows know their byte ranges. A job passes from layout_text through
 * to_request and layout_request to block_from_galley, which also takes a galley laid out
 * elsewhere. Sections and rows count bytes of the same string, so the block can be matched back to
 * the job's text.
 */
#include "gui/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <utf8proc.h>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"

namespace gui {

// Empty text still gets one section, from 0 to 0, so the font and colour reach the request.
TextJob TextJob::simple(std::string text, FontSelection font, Color color, float wrap_width) {
    TextJob job;
    job.wrap_width = wrap_width;
    job.append(text, TextFormat{font, color});
    return job;
}

TextJob TextJob::single_row_elided(std::string text, FontSelection font, Color color, float max_width) {
    TextJob job = simple(std::move(text), font, color, max_width);
    job.max_rows = 1;
    // Lets the cut fall inside a word, so a long first word is shortened where the width ends.
    job.break_anywhere = true;
    return job;
}

void TextJob::append(std::string_view more, TextFormat format) {
    // Read before the text grows: appending "ab" and then "cde" gives sections 0 to 2 and 2 to 5,
    // with no gap between them.
    size_t start = text.size();
    text += more;
    sections.push_back({start, text.size(), format});
}

TextLayoutRequest TextJob::to_request() const {
    TextLayoutRequest r;
    r.text = text;
    for (const TextSection& s : sections) {
        kestrine::text::TextSpan span;
        span.text_range = {std::min(s.byte_start, text.size()), std::clamp(s.byte_end, s.byte_start, text.size())};
        span.format.font = s.format.font;
        span.format.colour = s.format.color;
        span.format.background_colour = s.format.background;
        Color line = s.format.color == Color::PLACEHOLDER ? Color::PLACEHOLDER : s.format.color;
        if (s.format.underline) span.format.underline = {1, line};
        if (s.format.strikethrough) span.format.strike_line = {1, line};
        r.spans.push_back(std::move(span));
    }
    r.wrap.width_limit = wrap_width;
    r.wrap.row_limit = max_rows;
    r.wrap.break_at_any_char = break_anywhere;
    if (overflow_character.empty()) {
        r.wrap.elision_char.reset();
    } else {
        size_t i = 0;
        // Only the first code point is taken, so an overflow string of "..." cuts with a single
        // dot.
        r.wrap.elision_char = next_code_point(overflow_character, i);
    }
    return r;
}

// Each field is mixed into the running value in a fixed order. A new field must be added here too,
// or jobs that differ only in it hash alike.
uint64_t TextJob::hash() const {
    uint64_t h = hash_value(0, std::string_view(text));
    for (const TextSection& s : sections) {
        const TextFormat& f = s.format;
        h = hash_value(h, s.byte_start);
        h = hash_value(h, s.byte_end);
        // Floats are hashed by their bits, so 0.0 and -0.0 count as different.
        h = hash_value(h, std::bit_cast<uint32_t>(f.font.size));
        h = hash_value(h, static_cast<uint8_t>(f.font.family.tag()));
        h = hash_value(h, f.font.family.text());
        h = hash_value(h, std::bit_cast<uint32_t>(f.color));
        h = hash_value(h, std::bit_cast<uint32_t>(f.background));
        h = hash_value(h, (f.underline ? 1 : 0) | (f.strikethrough ? 2 : 0));
    }
    h = hash_value(h, std::bit_cast<uint32_t>(wrap_width));
    h = hash_value(h, max_rows);
    h = hash_value(h, break_anywhere ? 1 : 0);
    return hash_value(h, std::string_view(overflow_character));
}

// `i` must be below the size of `s`, as the first byte is read unchecked.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The decoder of the character index and of text layout, so that a sequence it rejects
    // (cut off, overlong, a surrogate, past U+10FFFF) is one character of one byte here too.
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                                static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    // Stepping one byte on failure keeps callers' loops moving: E2 82 at the end of the text reads
    // as two U+FFFD.
    if (n <= 0 || c < 0) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(n);
    return static_cast<char32_t>(c);
}

std::shared_ptr<const TextBlock> block_from_galley(std::shared_ptr<const Galley> galley) {
    auto block = std::make_shared<TextBlock>();
    // A null galley gives an empty block whose own galley is null too.
    if (!galley) return block;
    block->size = galley->size();
    block->elided = galley->truncated;
    if (!galley->truncated && galley->request) {
        block->shown = galley->request->text;
    } else {
        // Cut text is rebuilt from the glyphs, since the request still holds the part that was
        // dropped.
        for (const kestrine::text::RowPlacement& row : galley->rows) {
            if (row.row)
                for (const kestrine::text::PlacedGlyph& g : row.row->glyphs) append_utf8(block->shown, g.ch);
            if (row.newline_after) block->shown += '\n';
        }
    }
    // Rows with their byte ranges: the galley has one record per character, line feeds
    // that end paragraphs excepted; an elision character matches no byte of the text.
    const std::string empty;
    const std::string& text = galley->request ? galley->request->text : empty;
    size_t byte = 0;
    for (const kestrine::text::RowPlacement& row : galley->rows) {
        TextRow tr;
        tr.rect = row.rect();
        tr.byte_start = byte;
        if (row.row) {
            for (const kestrine::text::PlacedGlyph& g : row.row->glyphs) {
                // Spaces dropped at a wrap are skipped over.
                size_t probe = byte;
                // `byte` moves only on a match. With "ab cd" wrapped and its space dropped, 'c' is
                // sought from byte 2 and found at 3, so the second row runs from 2 to 5 and
                // includes the space.
                while (probe < text.size()) {
                    size_t next = probe;
                    char32_t c = next_code_point(text, next);
                    if (c == g.ch) {
                        byte = next;
                        break;
                    }
                    // Any other mismatch ends the search: in "abcdef" cut to "abc…", the ellipsis
                    // meets 'd' and `byte` stays at 3.
                    if (c != ' ' && c != '\t') break;
                    probe = next;
                }
            }
        }
        tr.byte_end = byte;
        tr.ends_with_newline = row.newline_after;
        // The line feed belongs to neither row: "a\nb" gives 0 to 1 and 2 to 3.
        if (row.newline_after && byte < text.size() && text[byte] == '\n') ++byte;
        block->rows.push_back(tr);
    }
    block->galley = std::move(galley);
    return block;
}

std::shared_ptr<const TextBlock> layout_request(kestrine::text::FontSystem& fonts, float ppp, TextLayoutRequest request) {
    return block_from_galley(kestrine::text::layout_galley(fonts, std::move(request), ppp));
}

std::shared_ptr<const TextBlock> layout_text(kestrine::text::FontSystem& fonts, float ppp, const TextJob& job) {
    return layout_request(fonts, ppp, job.to_request());
}

}  // namespace gui
