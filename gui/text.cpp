#include "gui/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kestrine/src/shape.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui {

TextJob TextJob::simple(std::string text, FontSelection font, Color color, float wrap_width) {
    TextJob job;
    job.wrap_width = wrap_width;
    job.append(text, TextFormat{font, color});
    return job;
}

TextJob TextJob::single_row_elided(std::string text, FontSelection font, Color color, float max_width) {
    TextJob job = simple(std::move(text), font, color, max_width);
    job.max_rows = 1;
    job.break_anywhere = true;
    return job;
}

void TextJob::append(std::string_view more, TextFormat format) {
    size_t start = text.size();
    text += more;
    sections.push_back({start, text.size(), format});
}

uint64_t TextJob::hash() const {
    uint64_t h = hash_value(0, std::string_view(text));
    for (const TextSection& s : sections) {
        const TextFormat& f = s.format;
        h = hash_value(h, s.byte_start);
        h = hash_value(h, s.byte_end);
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

char32_t next_code_point(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char n = byte(i + k);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (n & 0x3F);
    }
    i += len;
    return c;
}

namespace {

struct SectionFont {
    size_t family = 0;
    kestrine::text::FontMetrics metrics;
};

struct Glyph {
    char32_t c = 0;
    size_t byte = 0;
    size_t byte_end = 0;
    uint16_t section = 0;
    float advance = 0;  // points
    kestrine::text::GlyphInfo info;
    float x = 0;  // within its row
};

struct Row {
    size_t begin = 0, end = 0;  // glyph indices
    bool newline = false;
    float width = 0;
};

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

}  // namespace

std::shared_ptr<const TextBlock> layout_text(kestrine::text::FontSystem& fonts, float ppp, const TextJob& job) {
    auto block = std::make_shared<TextBlock>();
    block->job = job;

    std::vector<SectionFont> section_fonts;
    section_fonts.reserve(job.sections.size());
    for (const TextSection& s : job.sections) {
        SectionFont f;
        f.family = fonts.family_index(s.format.font.family);
        f.metrics = fonts.font_metrics(f.family, {}, ppp, s.format.font.size);
        section_fonts.push_back(std::move(f));
    }
    if (section_fonts.empty()) {
        SectionFont f;
        f.family = fonts.family_index(FontFamily::proportional());
        f.metrics = fonts.font_metrics(f.family, {}, ppp, 12.5f);
        section_fonts.push_back(std::move(f));
    }

    auto measure = [&](std::string_view text, size_t base, uint16_t section, std::vector<Glyph>& out) {
        const SectionFont& sf = section_fonts[section];
        for (size_t i = 0; i < text.size();) {
            Glyph g;
            g.byte = base + i;
            g.c = next_code_point(text, i);
            g.byte_end = base + i;
            g.section = section;
            if (g.c == '\n') {
                out.push_back(g);
                continue;
            }
            char32_t shown = g.c == '\t' ? U' ' : g.c;
            g.info = fonts.glyph_info(sf.family, shown, sf.metrics);
            g.advance = g.info.advance * sf.metrics.pixels_per_font_unit / ppp;
            if (g.c == '\t') g.advance *= 4;
            out.push_back(g);
        }
    };

    std::vector<Glyph> glyphs;
    glyphs.reserve(job.text.size());
    for (size_t si = 0; si < job.sections.size(); ++si) {
        const TextSection& s = job.sections[si];
        size_t b = std::min(s.byte_start, job.text.size());
        size_t e = std::clamp(s.byte_end, b, job.text.size());
        measure(std::string_view(job.text).substr(b, e - b), b, static_cast<uint16_t>(si), glyphs);
    }

    // Rows: break at newlines, and at the wrap width after the last space (or anywhere).
    std::vector<Row> rows;
    Row row;
    float x = 0;
    size_t last_break = SIZE_MAX;  // index of the glyph after a space
    for (size_t i = 0; i < glyphs.size(); ++i) {
        Glyph& g = glyphs[i];
        if (g.c == '\n') {
            row.end = i;
            row.newline = true;
            rows.push_back(row);
            row = Row{i + 1, i + 1};
            x = 0;
            last_break = SIZE_MAX;
            continue;
        }
        if (x + g.advance > job.wrap_width && i > row.begin && !is_space(g.c)) {
            size_t cut = (!job.break_anywhere && last_break != SIZE_MAX && last_break > row.begin) ? last_break : i;
            row.end = cut;
            rows.push_back(row);
            row = Row{cut, cut};
            x = 0;
            for (size_t k = cut; k < i; ++k) {
                glyphs[k].x = x;
                x += glyphs[k].advance;
            }
            last_break = SIZE_MAX;
        }
        g.x = x;
        x += g.advance;
        if (is_space(g.c)) last_break = i + 1;
    }
    row.end = glyphs.size();
    rows.push_back(row);

    // Cut to the row limit, ending the last kept row with the overflow character.
    std::vector<Glyph> overflow;
    if (rows.size() > job.max_rows && job.max_rows > 0) {
        rows.resize(job.max_rows);
        block->elided = true;
    } else if (job.max_rows == 0) {
        rows.clear();
        block->elided = !glyphs.empty();
    }
    if (block->elided && !rows.empty()) {
        Row& last = rows.back();
        uint16_t section = last.end > last.begin ? glyphs[last.end - 1].section : 0;
        if (glyphs.empty() && !job.sections.empty()) section = 0;
        measure(job.overflow_character, job.text.size(), section, overflow);
        float ow = 0;
        for (const Glyph& g : overflow) ow += g.advance;
        last.newline = false;
        while (last.end > last.begin) {
            const Glyph& g = glyphs[last.end - 1];
            if (g.x + g.advance + ow <= job.wrap_width && !is_space(g.c)) break;
            --last.end;
        }
    }

    const auto atlas_size = fonts.texture_atlas().size();
    float y = 0;
    float width = 0;
    block->mesh.texture = kestrine::TextureId::managed(0);
    auto place = [&](const Glyph& g, float gx, float row_top, float ascent) {
        const TextSection* sec = job.sections.empty() ? nullptr : &job.sections[g.section];
        const SectionFont& sf = section_fonts[g.section];
        if (!g.info.glyph) return;
        kestrine::text::GlyphAllocation a =
            fonts.allocate_glyph(g.info.face, sf.metrics, {*g.info.glyph, gx * ppp, false});
        if (a.uv.is_empty()) return;
        float left = static_cast<float>(a.x) / ppp + a.uv.offset.x;
        float top = row_top + ascent + sf.metrics.y_offset + a.uv.offset.y;
        Rect r = Rect::from_min_size({left, top}, a.uv.size);
        Rect uv{{a.uv.min[0] / float(atlas_size[0]), a.uv.min[1] / float(atlas_size[1])},
                {a.uv.max[0] / float(atlas_size[0]), a.uv.max[1] / float(atlas_size[1])}};
        Color c = sec ? sec->format.color : Color::PLACEHOLDER;
        if (a.color) c = Color::WHITE;
        block->mesh.add_rect_with_uv(r, uv, c);
    };
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        const Row& r = rows[ri];
        float ascent = 0, height = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            const auto& m = section_fonts[glyphs[i].section].metrics;
            ascent = std::max(ascent, m.ascent);
            height = std::max(height, m.row_height);
        }
        if (height == 0) {
            uint16_t s = r.begin < glyphs.size() ? glyphs[r.begin].section : (r.begin > 0 ? glyphs[r.begin - 1].section : 0);
            ascent = section_fonts[s].metrics.ascent;
            height = section_fonts[s].metrics.row_height;
        }
        float rw = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            const Glyph& g = glyphs[i];
            const TextSection* sec = job.sections.empty() ? nullptr : &job.sections[g.section];
            place(g, g.x, y, ascent);
            if (sec && (sec->format.underline || sec->format.strikethrough || !sec->format.background.is_transparent())) {
                const auto& m = section_fonts[g.section].metrics;
                Color c = sec->format.color;
                if (!sec->format.background.is_transparent()) {
                    kestrine::RectShape bg;
                    bg.rect = Rect{{g.x, y}, {g.x + g.advance, y + height}};
                    bg.fill = sec->format.background;
                    block->decorations.push_back(bg);
                }
                if (sec->format.underline) {
                    float uy = y + ascent + 1.5f;
                    block->decorations.push_back(kestrine::Shape::line_segment({g.x, uy}, {g.x + g.advance, uy}, {1, c}));
                }
                if (sec->format.strikethrough) {
                    float sy = y + ascent - m.ascent * 0.3f;
                    block->decorations.push_back(kestrine::Shape::line_segment({g.x, sy}, {g.x + g.advance, sy}, {1, c}));
                }
            }
            if (!is_space(g.c) || i + 1 < r.end) rw = std::max(rw, g.x + g.advance);
        }
        size_t byte_start = r.begin < glyphs.size() ? glyphs[r.begin].byte : job.text.size();
        size_t byte_end = r.end > r.begin ? glyphs[r.end - 1].byte_end : byte_start;
        block->shown.append(job.text, byte_start, byte_end - byte_start);
        if (ri + 1 == rows.size() && block->elided) {
            float ox = r.end > r.begin ? glyphs[r.end - 1].x + glyphs[r.end - 1].advance : 0;
            for (const Glyph& g : overflow) {
                place(g, ox, y, ascent);
                ox += g.advance;
            }
            rw = ox;
            block->shown += job.overflow_character;
        } else if (r.newline) {
            block->shown += '\n';
        }
        TextRow tr;
        tr.rect = Rect{{0, y}, {rw, y + height}};
        tr.byte_start = byte_start;
        tr.byte_end = byte_end;
        tr.ends_with_newline = r.newline;
        block->rows.push_back(tr);
        width = std::max(width, rw);
        y += height;
    }
    block->size = {round_to_grid(width), round_to_grid(y)};
    return block;
}

}  // namespace gui
