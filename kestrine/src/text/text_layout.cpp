#include "kestrine/src/text/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include <hb.h>
#include <utf8proc.h>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/face_metrics.hpp"

namespace kestrine::text::text_layout {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at pos; a bad sequence is one byte standing for U+FFFD.
size_t decode(std::string_view s, size_t pos, char32_t& c) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n <= 0 || cp < 0) {
        c = kReplacement;
        return 1;
    }
    c = static_cast<char32_t>(cp);
    return static_cast<size_t>(n);
}

bool is_char_start(std::string_view s, size_t pos) {
    return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

bool is_mark(char32_t c) {
    if (c > 0x10FFFF) return false;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

float round_px(float v) { return static_cast<float>(saturating_cast<int32_t>(std::round(v))); }

// Scratch kept in the font system between layouts.
struct Scratch {
    hb_buffer_t* buffer = hb_buffer_create();
    ~Scratch() { hb_buffer_destroy(buffer); }
};

// A face's metrics at the span's size, with its variation coordinates.
struct FaceScale {
    FaceKey key = 0;
    FontFace* face = nullptr;
    FontMetrics metrics;
    std::vector<int> hb_coords;
    float ascent = 0;  // points
    float height = 0;  // points
};

FaceScale face_scale(FontSystem& fonts, FaceKey key, const TextSpanFormat& format, float ppp) {
    FaceScale fs;
    fs.key = key;
    fs.face = fonts.faces().face(key);
    if (!fs.face) return fs;
    fs.metrics = face_metrics(fonts, key, format.font_variations, ppp, format.font.size);
    fs.ascent = fs.metrics.ascent;
    fs.height = fs.metrics.row_height;
    fs.hb_coords.assign(fs.metrics.coordinates.begin(), fs.metrics.coordinates.end());
    return fs;
}

struct Run {
    size_t start = 0;  // bytes into the request text
    size_t end = 0;
    bool image = false;
    FaceKey face = 0;
    std::optional<RasterizedGlyph> glyph;  // image runs
};

class ParagraphBuilder {
public:
    ParagraphBuilder(FontSystem& fonts, const TextLayoutRequest& request, float ppp, hb_buffer_t* buffer)
        : fonts_(fonts), request_(request), text_(request.text), ppp_(ppp), buffer_(buffer) {
        paragraphs.push_back(LayoutParagraph{});
        paragraphs.back().glyphs.reserve(4);
    }

    void add_span(uint32_t index) {
        const TextSpan& span = request_.spans[index];
        format_ = &span.format;
        family_ = fonts_.family_index(span.format.font.family);
        FontMetrics fm = fonts_.font_metrics(family_, span.format.font_variations, ppp_, span.format.font.size);
        span_metrics_ = fm;
        consts_.span = index;
        consts_.pixels_per_point = ppp_;
        consts_.font_ascent = fm.ascent;
        consts_.font_height = fm.row_height;
        consts_.line_height = span.format.line_height_override.value_or(fm.row_height);
        letter_spacing_ = span.format.letter_spacing * ppp_;
        faces_.clear();
        space_advance_.reset();

        LayoutParagraph& para = paragraphs.back();
        if (para.glyphs.empty()) para.empty_height = consts_.line_height;
        para.pen_x += span.leading_gap * ppp_;

        size_t start = std::min(span.text_range.start, text_.size());
        size_t end = std::clamp(span.text_range.end, start, text_.size());
        bool first_piece = true;
        size_t piece_start = start;
        while (true) {
            size_t piece_end = end;
            if (request_.split_on_newline) {
                const void* nl = std::memchr(text_.data() + piece_start, '\n', end - piece_start);
                if (nl) piece_end = static_cast<size_t>(static_cast<const char*>(nl) - text_.data());
            }
            if (!first_piece) {
                LayoutParagraph next;
                next.glyphs.reserve(4);
                next.first_span = index;
                next.empty_height = consts_.line_height;
                paragraphs.push_back(std::move(next));
            }
            add_piece(piece_start, piece_end);
            first_piece = false;
            if (piece_end >= end) break;
            piece_start = piece_end + 1;
        }
    }

    std::vector<LayoutParagraph> paragraphs;

private:
    LayoutParagraph& para() { return paragraphs.back(); }

    const FaceScale& scale_of(FaceKey key) {
        for (const FaceScale& fs : faces_) {
            if (fs.key == key) return fs;
        }
        faces_.push_back(face_scale(fonts_, key, *format_, ppp_));
        return faces_.back();
    }

    void add_piece(size_t start, size_t end) {
        if (start >= end) return;
        runs_.clear();
        // Graphemes grouped into runs.
        size_t pos = start;
        utf8proc_int32_t state = 0;
        char32_t prev = 0;
        size_t g_start = start;
        char32_t g_first = 0;
        bool have = false;
        while (pos < end) {
            char32_t c;
            size_t n = decode(std::string_view(text_.data(), end), pos, c);
            if (have && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                         static_cast<utf8proc_int32_t>(c), &state)) {
                add_grapheme(g_start, pos, g_first);
                g_start = pos;
                have = false;
            }
            if (!have) {
                g_first = c;
                have = true;
            }
            prev = c;
            pos += n;
        }
        if (have) add_grapheme(g_start, end, g_first);
        for (size_t i = 0; i < runs_.size(); ++i) shape_run(runs_[i], i == 0, i + 1 == runs_.size());
    }

    void add_grapheme(size_t start, size_t end, char32_t first) {
        std::string_view grapheme(text_.data() + start, end - start);
        float size = format_->font.size;
        if (auto img = fonts_.rasterizer_glyph(0, family_, grapheme, ppp_, size)) {
            runs_.push_back(Run{start, end, true, 0, img});
            return;
        }
        FaceKey key = fonts_.font_key_for_char(family_, first);
        bool loaded = key == last_loaded_key_ || fonts_.faces().face(key) != nullptr;
        if (loaded) {
            last_loaded_key_ = key;
            if (!runs_.empty() && !runs_.back().image && runs_.back().face == key && runs_.back().end == start) {
                runs_.back().end = end;
            } else {
                runs_.push_back(Run{start, end, false, key, std::nullopt});
            }
            return;
        }
        runs_.push_back(Run{start, end, true, 0, fonts_.glyph_for_char(family_, grapheme, ppp_, size)});
    }

    void push_image(char32_t ch, const std::optional<RasterizedGlyph>& img, std::string_view grapheme) {
        LayoutParagraph& p = para();
        if (!p.glyphs.empty()) p.pen_x += letter_spacing_;
        PlacedGlyph g;
        g.ch = ch;
        g.pos = {round_px(p.pen_x) / ppp_, NAN};
        float advance = img ? img->advance : 0.0f;
        g.advance = advance / ppp_;
        g.line_height = consts_.line_height;
        g.font_ascent = g.face_ascent = consts_.font_ascent;
        g.font_height = g.face_height = consts_.font_height;
        if (img) g.uv = img->uv;
        g.span = consts_.span;
        g.colour_image = img && img->color;
        p.glyphs.push_back(g);
        p.pen_x += advance;
        p.push_cluster_tail(consts_, grapheme, 1, consts_.font_ascent, consts_.font_height);
    }

    float space_advance_units() {
        if (!space_advance_) space_advance_ = fonts_.glyph_info(family_, U' ', span_metrics_).advance;
        return *space_advance_;
    }

    void shape_run(const Run& run, bool first, bool last) {
        std::string_view run_text(text_.data() + run.start, run.end - run.start);
        if (run.image) {
            char32_t ch;
            decode(run_text, 0, ch);
            push_image(ch, run.glyph, run_text);
            return;
        }
        const FaceScale& fs = scale_of(run.face);
        FontFace& face = *fs.face;
        const float ppu = fs.metrics.pixels_per_font_unit;

        hb_buffer_clear_contents(buffer_);
        hb_buffer_add_utf8(buffer_, run_text.data(), static_cast<int>(run_text.size()), 0,
                           static_cast<int>(run_text.size()));
        hb_buffer_guess_segment_properties(buffer_);
        unsigned flags = HB_BUFFER_FLAG_DEFAULT;
        if (first) flags |= HB_BUFFER_FLAG_BOT;
        if (last) flags |= HB_BUFFER_FLAG_EOT;
        hb_buffer_set_flags(buffer_, static_cast<hb_buffer_flags_t>(flags));
        hb_font_t* font = face.shaping_font();
        hb_font_set_var_coords_normalized(font, fs.hb_coords.empty() ? nullptr : fs.hb_coords.data(),
                                          static_cast<unsigned>(fs.hb_coords.size()));
        hb_shape(font, buffer_, nullptr, 0);

        unsigned count = 0;
        hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer_, &count);
        hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer_, &count);

        // Cluster starts in text order, to find where each cluster's text ends.
        cluster_starts_.clear();
        for (unsigned i = 0; i < count; ++i) cluster_starts_.push_back(infos[i].cluster);
        std::sort(cluster_starts_.begin(), cluster_starts_.end());
        cluster_starts_.erase(std::unique(cluster_starts_.begin(), cluster_starts_.end()), cluster_starts_.end());
        auto cluster_text = [&](uint32_t cluster) {
            auto it = std::upper_bound(cluster_starts_.begin(), cluster_starts_.end(), cluster);
            size_t end = it == cluster_starts_.end() ? run_text.size() : *it;
            size_t start = std::min<size_t>(cluster, run_text.size());
            return run_text.substr(start, std::max(end, start) - start);
        };

        std::optional<uint32_t> prev_cluster;
        size_t records = 0;
        float tail_ascent = fs.ascent, tail_height = fs.height;
        for (unsigned i = 0; i < count; ++i) {
            uint32_t cluster = infos[i].cluster;
            bool new_cluster = !prev_cluster || *prev_cluster != cluster;
            if (new_cluster) {
                if (prev_cluster) {
                    para().push_cluster_tail(consts_, cluster_text(*prev_cluster), records, tail_ascent, tail_height);
                }
                records = 0;
                tail_ascent = fs.ascent;
                tail_height = fs.height;
                if (!para().glyphs.empty()) para().pen_x += letter_spacing_;
            }
            prev_cluster = cluster;
            char32_t ch = kReplacement;
            if (is_char_start(run_text, cluster)) decode(run_text, cluster, ch);
            uint32_t gid = infos[i].codepoint;

            if (gid == 0 && (!new_cluster || is_mark(ch))) continue;
            if (gid == 0) {
                auto [a, h] = fallback_char(run_text, cluster, ch);
                tail_ascent = a;
                tail_height = h;
                ++records;
                continue;
            }
            float advance = static_cast<float>(positions[i].x_advance) * ppu;
            if (ch == 0x0009) {
                advance = space_advance_units() * face.adjust().tab_factor * ppu;
            } else if (ch == 0x2009 || ch == 0x202F) {
                advance = space_advance_units() * face.adjust().thin_space_factor * ppu;
            }
            LayoutParagraph& p = para();
            GlyphAllocation alloc = fonts_.allocate_glyph(
                fs.key, fs.metrics,
                GlyphRequest{gid, p.pen_x + static_cast<float>(positions[i].x_offset) * ppu, is_cjk(ch)});
            alloc.uv.offset.y += -(static_cast<float>(positions[i].y_offset) * ppu) / ppp_;
            push_glyph(ch, static_cast<float>(alloc.x) / ppp_, advance, fs.ascent, fs.height, alloc.uv, alloc.color);
            ++records;
        }
        if (prev_cluster) {
            para().push_cluster_tail(consts_, cluster_text(*prev_cluster), records, tail_ascent, tail_height);
        }
    }

    void push_glyph(char32_t ch, float x, float advance_px, float face_ascent, float face_height, const GlyphUv& uv,
                    bool colour) {
        LayoutParagraph& p = para();
        PlacedGlyph g;
        g.ch = ch;
        g.pos = {x, NAN};
        g.advance = advance_px / ppp_;
        g.line_height = consts_.line_height;
        g.font_ascent = consts_.font_ascent;
        g.font_height = consts_.font_height;
        g.face_ascent = face_ascent;
        g.face_height = face_height;
        g.uv = uv;
        g.span = consts_.span;
        g.colour_image = colour;
        p.glyphs.push_back(g);
        p.pen_x += advance_px;
    }

    // A character the run's face has no glyph for: a fallback rasterizer, else another
    // face of the family. Returns the face metrics of what was placed.
    std::pair<float, float> fallback_char(std::string_view run_text, size_t offset, char32_t ch) {
        std::string_view grapheme;
        if (is_char_start(run_text, offset)) {
            size_t end = offset;
            utf8proc_int32_t state = 0;
            char32_t prev = 0;
            while (end < run_text.size()) {
                char32_t c;
                size_t n = decode(run_text, end, c);
                if (end > offset && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                                     static_cast<utf8proc_int32_t>(c), &state)) {
                    break;
                }
                prev = c;
                end += n;
            }
            grapheme = run_text.substr(offset, end - offset);
        }
        float size = format_->font.size;
        if (auto img = fonts_.rasterizer_glyph(1, family_, grapheme, ppp_, size)) {
            LayoutParagraph& p = para();
            push_glyph(ch, round_px(p.pen_x) / ppp_, img->advance, consts_.font_ascent, consts_.font_height, img->uv,
                       img->color);
            return {consts_.font_ascent, consts_.font_height};
        }
        FaceKey key = fonts_.font_key_for_char(family_, ch);
        const FaceScale& fs = scale_of(key);
        float ascent = fs.face ? fs.ascent : consts_.font_ascent;
        float height = fs.face ? fs.height : consts_.font_height;
        GlyphInfo info = fonts_.glyph_info(family_, ch, fs.face ? fs.metrics : span_metrics_);
        float ppu = fs.face ? fs.metrics.pixels_per_font_unit : span_metrics_.pixels_per_font_unit;
        float advance = info.advance * ppu;
        LayoutParagraph& p = para();
        if (info.glyph && fs.face) {
            if (*info.glyph == 0) fonts_.missing_glyph_message(family_, grapheme);
            GlyphAllocation alloc =
                fonts_.allocate_glyph(fs.key, fs.metrics, GlyphRequest{*info.glyph, p.pen_x, is_cjk(ch)});
            push_glyph(ch, static_cast<float>(alloc.x) / ppp_, advance, ascent, height, alloc.uv, alloc.color);
        } else {
            push_glyph(ch, round_px(p.pen_x) / ppp_, advance, ascent, height, GlyphUv{}, false);
        }
        return {ascent, height};
    }

    FontSystem& fonts_;
    const TextLayoutRequest& request_;
    std::string_view text_;
    float ppp_;
    hb_buffer_t* buffer_;
    const TextSpanFormat* format_ = nullptr;
    size_t family_ = 0;
    FontMetrics span_metrics_;
    SpanConstants consts_;
    float letter_spacing_ = 0;
    std::deque<FaceScale> faces_;  // references stay valid while it grows
    std::optional<float> space_advance_;
    std::vector<Run> runs_;
    std::optional<FaceKey> last_loaded_key_;
    std::vector<uint32_t> cluster_starts_;
};

Vector natural_size_of(const std::vector<LayoutParagraph>& paragraphs, const TextLayoutRequest& request,
                       float ppp) {
    Vector size;
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        const LayoutParagraph& p = paragraphs[i];
        float h = p.empty_height;
        if (!p.glyphs.empty()) {
            h = NAN;
            for (const PlacedGlyph& g : p.glyphs) {
                if (std::isnan(h) || g.line_height > h) h = g.line_height;
            }
        }
        if (i == 0) h = std::fmax(h, request.min_first_row_height);
        size.y += std::round(h * ppp) / ppp;
        size.x = std::fmax(size.x, p.pen_x / ppp);
    }
    size.x = std::fmax(size.x, 0.0f);
    return size;
}

}  // namespace

FontMetrics face_metrics(FontSystem& fonts, uint64_t key, const std::vector<FontVariation>& variations, float ppp,
                         float size_points) {
    FontMetrics m;
    m.pixels_per_point = ppp;
    FontFace* face = fonts.faces().face(key);
    if (!face) return m;
    const FontAdjust& adjust = face->adjust();
    scale_face_metrics(m, *face, ppp, size_points);
    if (!adjust.variations.empty() || !variations.empty()) {
        std::vector<FontVariation> all(adjust.variations.begin(), adjust.variations.end());
        all.insert(all.end(), variations.begin(), variations.end());
        std::vector<int16_t> coords = face->normalize_variations(all);
        if (std::any_of(coords.begin(), coords.end(), [](int16_t v) { return v != 0; })) {
            m.coordinates = std::move(coords);
            m.coordinate_hash = coordinate_hash(m.coordinates);
        }
    }
    return m;
}

void LayoutParagraph::push_cluster_tail(const SpanConstants& span, std::string_view cluster, size_t skip,
                                        float face_ascent, float face_height) {
    if (cluster.empty() || !is_char_start(cluster, 0)) return;
    size_t pos = 0;
    size_t seen = 0;
    float x = round_px(pen_x) / span.pixels_per_point;
    while (pos < cluster.size()) {
        char32_t c;
        pos += decode(cluster, pos, c);
        if (++seen <= skip) continue;
        PlacedGlyph g;
        g.ch = c;
        g.pos = {x, NAN};
        g.advance = 0;
        g.line_height = span.line_height;
        g.font_ascent = span.font_ascent;
        g.font_height = span.font_height;
        g.face_ascent = face_ascent;
        g.face_height = face_height;
        g.span = span.span;
        glyphs.push_back(g);
    }
}

Galley layout(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, float pixels_per_point) {
    const TextLayoutRequest& req = *request;
    if (req.wrap.row_limit == 0) {
        Galley g;
        g.request = std::move(request);
        g.truncated = true;
        g.pixels_per_point = pixels_per_point;
        return g;
    }
    std::shared_ptr<Scratch> scratch = std::static_pointer_cast<Scratch>(std::move(fonts.layout_scratch));
    if (!scratch) scratch = std::make_shared<Scratch>();
    ParagraphBuilder builder(fonts, req, pixels_per_point, scratch->buffer);
    for (uint32_t i = 0; i < req.spans.size(); ++i) builder.add_span(i);
    fonts.layout_scratch = std::move(scratch);

    Vector natural = natural_size_of(builder.paragraphs, req, pixels_per_point);
    BrokenRows broken = break_rows(builder.paragraphs, req, pixels_per_point);
    elide(fonts, broken, req, pixels_per_point);
    return assemble(std::move(request), std::move(broken), natural, pixels_per_point);
}

}  // namespace kestrine::text::text_layout
