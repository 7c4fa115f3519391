#include "kestrine/src/text/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include <hb.h>
#include <utf8proc.h>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/face_metrics.hpp"
#include "kestrine/src/text/shape_cache.hpp"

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

double round_px(double v) { return static_cast<double>(saturating_cast<int64_t>(std::round(v))); }

// The last atlas placements of glyphs by (face scale, glyph, phase): a long text places the
// same few glyphs over and over, and the atlas hashes its whole key on each.
struct PlacedImage {
    uint32_t generation = 0;
    uint32_t glyph_bin = 0;
    const void* scale = nullptr;
    UvRect uv;
    bool color = false;
};

struct PlacedImages {
    static constexpr size_t kSlots = 512;
    std::vector<PlacedImage> slots = std::vector<PlacedImage>(kSlots);
    uint32_t generation = 1;

    // Forgets every placement: the face scales they were made for are gone.
    void forget() {
        if (++generation != 0) return;
        std::fill(slots.begin(), slots.end(), PlacedImage{});
        generation = 1;
    }
};

// Scratch kept in the font system between layouts, and the shaped words.
struct Scratch {
    hb_buffer_t* buffer = hb_buffer_create();
    ShapeCache shapes;
    PlacedImages placed;
    ~Scratch() { hb_buffer_destroy(buffer); }
};

std::shared_ptr<Scratch> take_scratch(FontSystem& fonts) {
    std::shared_ptr<Scratch> scratch = std::static_pointer_cast<Scratch>(std::move(fonts.layout_scratch));
    if (!scratch) scratch = std::make_shared<Scratch>();
    return scratch;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a run may be cut into separately shaped pieces: after a space that stands between
// two letters. Fonts do reach across spaces (Inter raises hyphens and brackets among
// capitals and turns the x in "2 x 3" into a multiplication sign), but not from a letter
// to a letter; the space stays with the word before it.
bool is_piece_start(std::string_view text, size_t pos) {
    return pos >= 2 && pos < text.size() && text[pos - 1] == ' ' && is_ascii_letter(text[pos]) &&
           is_ascii_letter(text[pos - 2]);
}

// The script and direction the shaper would guess for the whole text.
struct SegmentProps {
    hb_script_t script = HB_SCRIPT_INVALID;
    hb_direction_t direction = HB_DIRECTION_LTR;
};

SegmentProps props_of(hb_script_t script) {
    SegmentProps props;
    props.script = script;
    props.direction = hb_script_get_horizontal_direction(script);
    if (props.direction == HB_DIRECTION_INVALID) props.direction = HB_DIRECTION_LTR;
    return props;
}

SegmentProps guess_props(std::string_view text) {
    SegmentProps props;
    hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
    for (size_t pos = 0; pos < text.size();) {
        char32_t c;
        pos += decode(text, pos, c);
        hb_script_t script = hb_unicode_script(funcs, c);
        if (script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN) {
            props.script = script;
            break;
        }
    }
    props.direction = hb_script_get_horizontal_direction(props.script);
    if (props.direction == HB_DIRECTION_INVALID) props.direction = HB_DIRECTION_LTR;
    return props;
}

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

// A run of one face as it was shaped: its bytes and the script the shaper took for it.
struct ShapedRun {
    size_t start = 0;
    size_t end = 0;
    uint32_t script = 0;
};

struct Run {
    size_t start = 0;  // bytes into the request text
    size_t end = 0;
    bool image = false;
    FaceKey face = 0;
    std::optional<RasterizedGlyph> glyph;  // image runs
};

class ParagraphBuilder {
public:
    ParagraphBuilder(FontSystem& fonts, const TextLayoutRequest& request, float ppp, Scratch& scratch)
        : fonts_(fonts), request_(request), text_(request.text), ppp_(ppp), buffer_(scratch.buffer),
          shapes_(scratch.shapes), placed_(scratch.placed) {
        placed_.forget();
        paragraphs.push_back(LayoutParagraph{});
        paragraphs.back().glyphs.reserve(4);
    }

    // The text goes on from a row that began with the pen at `pen` (physical pixels).
    void continue_row(double pen) {
        paragraphs.back().pen_x = pen;
        paragraphs.back().continues_row = true;
    }

    // The text begins inside a run that the shaper took as `script` (its first letter's):
    // the rest of that run is shaped so, not as its own first letter would have it.
    void continue_run(uint32_t script) { lead_script_ = script; }

    // Notes each run shaped, with its script, in `runs`.
    void note_runs(std::vector<ShapedRun>* runs) { runs_shaped_ = runs; }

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
        placed_.forget();
        space_advance_.reset();

        LayoutParagraph& para = paragraphs.back();
        if (para.glyphs.empty()) para.empty_height = consts_.line_height;
        para.pen_x += static_cast<double>(span.leading_gap * ppp_);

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
        // At most a record per byte: room at once instead of doubling through long paragraphs.
        LayoutParagraph& p = para();
        if (const size_t want = p.glyphs.size() + (end - start); p.glyphs.capacity() < want) {
            p.glyphs.reserve(std::max(want, 2 * p.glyphs.capacity()));
            p.pens.reserve(std::max(want, 2 * p.pens.capacity()));
        }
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
        g.pos = {static_cast<float>(round_px(p.pen_x)) / ppp_, NAN};
        p.pens.push_back(p.pen_x);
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

        const SegmentProps props = run.start == 0 && lead_script_ != 0
                                       ? props_of(static_cast<hb_script_t>(lead_script_))
                                       : guess_props(run_text);
        if (runs_shaped_) runs_shaped_->push_back({run.start, run.end, static_cast<uint32_t>(props.script)});
        shape_text(fs, props, run_text, first, last);
        const size_t count = shaped_.size();

        // Cluster starts in text order, to find where each cluster's text ends.
        cluster_starts_.clear();
        for (const ShapedGlyph& g : shaped_) cluster_starts_.push_back(g.cluster);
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
        for (size_t i = 0; i < count; ++i) {
            const ShapedGlyph& shaped = shaped_[i];
            uint32_t cluster = shaped.cluster;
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
            uint32_t gid = shaped.glyph;

            if (gid == 0 && (!new_cluster || is_mark(ch))) continue;
            if (gid == 0) {
                auto [a, h] = fallback_char(run_text, cluster, ch);
                tail_ascent = a;
                tail_height = h;
                ++records;
                continue;
            }
            float advance = static_cast<float>(shaped.x_advance) * ppu;
            if (ch == 0x0009) {
                advance = space_advance_units() * face.adjust().tab_factor * ppu;
            } else if (ch == 0x2009 || ch == 0x202F) {
                advance = space_advance_units() * face.adjust().thin_space_factor * ppu;
            }
            LayoutParagraph& p = para();
            GlyphAllocation alloc = place_glyph(
                fs, GlyphRequest{gid, p.pen_x + static_cast<double>(static_cast<float>(shaped.x_offset) * ppu),
                                 is_cjk(ch)});
            alloc.uv.offset.y += -(static_cast<float>(shaped.y_offset) * ppu) / ppp_;
            push_glyph(ch, static_cast<float>(alloc.x) / ppp_, advance, fs.ascent, fs.height, alloc.uv, alloc.color);
            ++records;
        }
        if (prev_cluster) {
            para().push_cluster_tail(consts_, cluster_text(*prev_cluster), records, tail_ascent, tail_height);
        }
    }

    // Shapes the run into shaped_. Left-to-right text goes piece by piece through the
    // cache; pieces it lacks are shaped together, as one text, and kept.
    void shape_text(const FaceScale& fs, const SegmentProps& props, std::string_view text, bool first, bool last) {
        shaped_.clear();
        hb_font_t* font = fs.face->shaping_font();
        hb_font_set_var_coords_normalized(font, fs.hb_coords.empty() ? nullptr : fs.hb_coords.data(),
                                          static_cast<unsigned>(fs.hb_coords.size()));
        auto flags_of = [&](size_t start, size_t end) {
            uint32_t flags = HB_BUFFER_FLAG_DEFAULT;
            if (first && start == 0) flags |= HB_BUFFER_FLAG_BOT;
            if (last && end == text.size()) flags |= HB_BUFFER_FLAG_EOT;
            return flags;
        };
        if (shapes_.capacity() == 0 || props.direction != HB_DIRECTION_LTR) {
            shape_range(font, props, text, 0, text.size(), flags_of(0, text.size()));
            return;
        }
        auto key_of = [&](size_t start, size_t end) {
            return ShapeKey{fs.key, fs.metrics.coordinate_hash, static_cast<uint32_t>(props.script),
                            flags_of(start, end)};
        };
        // Pieces not in the cache are shaped from `missing` on.
        constexpr size_t kNone = static_cast<size_t>(-1);
        size_t missing = kNone;
        auto shape_missing = [&](size_t end) {
            if (missing == kNone) return;
            const size_t from = shaped_.size();
            shape_range(font, props, text, missing, end, flags_of(missing, end));
            keep_pieces(text, missing, end, from, key_of);
            missing = kNone;
        };
        size_t start = 0;
        while (start < text.size()) {
            size_t end = start + 1;
            while (end < text.size() && !is_piece_start(text, end)) ++end;
            const std::string_view piece = text.substr(start, end - start);
            if (const std::vector<ShapedGlyph>* hit =
                    shapes_.caches(piece) ? shapes_.find(key_of(start, end), piece) : nullptr) {
                shape_missing(start);
                for (ShapedGlyph g : *hit) {
                    g.cluster += static_cast<uint32_t>(start);
                    shaped_.push_back(g);
                }
            } else if (missing == kNone) {
                missing = start;
            }
            start = end;
        }
        shape_missing(text.size());
    }

    // Shapes text[start, end) without context, appending to shaped_ with clusters from the text's start.
    void shape_range(hb_font_t* font, const SegmentProps& props, std::string_view text, size_t start, size_t end,
                     uint32_t flags) {
        hb_buffer_clear_contents(buffer_);
        hb_buffer_add_utf8(buffer_, text.data() + start, static_cast<int>(end - start), 0,
                           static_cast<int>(end - start));
        hb_buffer_set_script(buffer_, props.script);
        hb_buffer_set_direction(buffer_, props.direction);
        hb_buffer_set_language(buffer_, hb_language_get_default());
        hb_buffer_set_flags(buffer_, static_cast<hb_buffer_flags_t>(flags));
        hb_shape(font, buffer_, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer_, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer_, &count);
        for (unsigned i = 0; i < count; ++i) {
            shaped_.push_back(ShapedGlyph{infos[i].codepoint, static_cast<uint32_t>(infos[i].cluster + start),
                                          positions[i].x_advance, positions[i].x_offset, positions[i].y_offset});
        }
    }

    // Puts the pieces of text[start, end), shaped into shaped_ from index `from`, into the
    // cache when it admits them. A piece that shares a cluster with a neighbour is left out.
    template <class KeyOf>
    void keep_pieces(std::string_view text, size_t start, size_t end, size_t from, const KeyOf& key_of) {
        size_t g = from;
        size_t piece = start;
        while (piece < end) {
            size_t piece_end = piece + 1;
            while (piece_end < end && !is_piece_start(text, piece_end)) ++piece_end;
            const size_t first = g;
            while (g < shaped_.size() && shaped_[g].cluster < piece_end) ++g;
            const std::string_view piece_text = text.substr(piece, piece_end - piece);
            const bool ends_clean = g < shaped_.size() ? shaped_[g].cluster == piece_end : piece_end == end;
            if (first < g && shaped_[first].cluster == piece && ends_clean &&
                shapes_.admits(key_of(piece, piece_end), piece_text)) {
                std::vector<ShapedGlyph> glyphs(shaped_.begin() + static_cast<std::ptrdiff_t>(first),
                                                shaped_.begin() + static_cast<std::ptrdiff_t>(g));
                bool whole = true;
                for (ShapedGlyph& glyph : glyphs) {
                    whole = whole && glyph.cluster >= piece;
                    glyph.cluster -= static_cast<uint32_t>(piece);
                }
                if (whole) shapes_.insert(key_of(piece, piece_end), piece_text, std::move(glyphs));
            }
            piece = piece_end;
        }
    }

    // The atlas's placement of a glyph, from the last one of the same glyph and phase.
    GlyphAllocation place_glyph(const FaceScale& fs, const GlyphRequest& request) {
        if (!fs.face) return fonts_.allocate_glyph(fs.key, fs.metrics, request);
        int32_t x = 0;
        SubpixelBin bin = SubpixelBin::Zero;
        if (request.no_subpixel || !fs.face->subpixel_positioning()) {
            x = snapped_position(request.x);
        } else {
            std::tie(x, bin) = subpixel_position(request.x);
        }
        const uint32_t glyph_bin = request.glyph << 2 | static_cast<uint32_t>(bin);
        PlacedImage& slot = placed_.slots[glyph_bin % PlacedImages::kSlots];
        if (slot.generation == placed_.generation && slot.scale == &fs && slot.glyph_bin == glyph_bin) {
            return {x, slot.uv, slot.color};
        }
        GlyphAllocation alloc = fonts_.allocate_glyph(fs.key, fs.metrics, request);
        slot = PlacedImage{placed_.generation, glyph_bin, &fs, alloc.uv, alloc.color};
        return alloc;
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
        p.pens.push_back(p.pen_x);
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
            push_glyph(ch, static_cast<float>(round_px(p.pen_x)) / ppp_, img->advance, consts_.font_ascent, consts_.font_height, img->uv,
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
            GlyphAllocation alloc = place_glyph(fs, GlyphRequest{*info.glyph, p.pen_x, is_cjk(ch)});
            push_glyph(ch, static_cast<float>(alloc.x) / ppp_, advance, ascent, height, alloc.uv, alloc.color);
        } else {
            push_glyph(ch, static_cast<float>(round_px(p.pen_x)) / ppp_, advance, ascent, height, GlyphUv{}, false);
        }
        return {ascent, height};
    }

    FontSystem& fonts_;
    const TextLayoutRequest& request_;
    std::string_view text_;
    float ppp_;
    hb_buffer_t* buffer_;
    ShapeCache& shapes_;
    PlacedImages& placed_;
    std::vector<ShapedGlyph> shaped_;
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
    uint32_t lead_script_ = 0;
    std::vector<ShapedRun>* runs_shaped_ = nullptr;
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
        size.x = std::fmax(size.x, static_cast<float>(p.pen_x / ppp));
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
    const float x = static_cast<float>(round_px(pen_x)) / span.pixels_per_point;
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
        pens.push_back(pen_x);
    }
}

namespace {

// Spans that cover the text from its start to its end one after another, as the text's rows
// then cover it.
bool spans_cover_text(const TextLayoutRequest& request) {
    size_t at = 0;
    for (const TextSpan& span : request.spans) {
        if (span.text_range.start != at || span.text_range.end < at) return false;
        at = span.text_range.end;
    }
    return at == request.text.size();
}

// Notes where each row's text begins; rows stay without when their characters do not follow
// the text one by one.
void mark_row_starts(std::vector<RowPlacement>& rows, const TextLayoutRequest& request, size_t base) {
    if (!spans_cover_text(request)) return;
    std::string_view text(request.text);
    size_t pos = 0;
    bool follows = true;
    for (const RowPlacement& placed : rows) {
        placed.row->text_start = base + pos;
        for (const PlacedGlyph& g : placed.row->glyphs) {
            char32_t c = 0;
            if (pos >= text.size()) {
                follows = false;
                break;
            }
            pos += decode(text, pos, c);
            follows = follows && c == g.ch;
        }
        if (!follows) break;
        if (placed.newline_after && request.split_on_newline) ++pos;
    }
    if (follows && pos == text.size()) return;
    for (const RowPlacement& placed : rows) placed.row->text_start = GalleyRow::kNoText;
}

// Shapes and breaks the request; a text that goes on from an earlier row starts at that
// row's pen, and one that begins inside a run shapes it as `run_script` (0: as its own).
// The runs shaped are noted in `runs` when given.
BrokenRows shape_and_break(FontSystem& fonts, const TextLayoutRequest& req, float pixels_per_point,
                           std::optional<double> continued_pen, Vector& natural, uint32_t run_script = 0,
                           std::vector<ShapedRun>* runs = nullptr) {
    std::shared_ptr<Scratch> scratch = take_scratch(fonts);
    ParagraphBuilder builder(fonts, req, pixels_per_point, *scratch);
    if (continued_pen) builder.continue_row(*continued_pen);
    builder.continue_run(run_script);
    builder.note_runs(runs);
    for (uint32_t i = 0; i < req.spans.size(); ++i) builder.add_span(i);
    fonts.layout_scratch = std::move(scratch);

    natural = natural_size_of(builder.paragraphs, req, pixels_per_point);
    return break_rows(builder.paragraphs, req, pixels_per_point);
}

bool same_settings(const TextLayoutRequest& a, const TextLayoutRequest& b) {
    return a.wrap == b.wrap && a.min_first_row_height == b.min_first_row_height &&
           a.split_on_newline == b.split_on_newline && a.row_align == b.row_align && a.justify_rows == b.justify_rows &&
           a.round_to_ui_grid == b.round_to_ui_grid && a.align_trailing_space == b.align_trailing_space;
}

bool one_paragraph(const TextLayoutRequest& r) {
    return !r.split_on_newline || r.text.find('\n') == std::string::npos;
}

// The first byte at which the two requests may lay out differently: where their texts part,
// or where a span's format, gap or extent first differs.
size_t first_difference(const TextLayoutRequest& a, const TextLayoutRequest& b) {
    const size_t n = std::min(a.text.size(), b.text.size());
    size_t d = static_cast<size_t>(std::mismatch(a.text.begin(), a.text.begin() + static_cast<std::ptrdiff_t>(n),
                                                 b.text.begin())
                                       .first -
                                   a.text.begin());
    const size_t spans = std::min(a.spans.size(), b.spans.size());
    for (size_t i = 0; i < spans; ++i) {
        const TextSpan& x = a.spans[i];
        const TextSpan& y = b.spans[i];
        if (x.text_range.start >= d) return d;
        if (x.text_range.start != y.text_range.start || x.leading_gap != y.leading_gap || !(x.format == y.format)) {
            return std::min(d, std::min(x.text_range.start, y.text_range.start));
        }
        if (x.text_range.end != y.text_range.end) return std::min(d, std::min(x.text_range.end, y.text_range.end));
    }
    if (a.spans.size() != b.spans.size()) {
        const TextSpan& extra = a.spans.size() > spans ? a.spans[spans] : b.spans[spans];
        d = std::min(d, extra.text_range.start);
    }
    return d;
}

}  // namespace

namespace {

// Text is shaped a stretch at a time when rows are looked for, and this much text after a
// stretch or a run of rows goes with it, so the shaper sees what follows (kerning, context).
constexpr size_t kContextBytes = 64;

size_t char_floor(std::string_view s, size_t at) {
    at = std::min(at, s.size());
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

size_t chars_between(std::string_view s, size_t from, size_t to) {
    size_t n = 0;
    for (size_t pos = from; pos < to;) {
        char32_t c;
        pos += decode(s, pos, c);
        ++n;
    }
    return n;
}

}  // namespace

TextLayoutRequest request_between(const TextLayoutRequest& req, size_t begin, size_t end) {
    TextLayoutRequest out;
    out.text = req.text.substr(begin, end - begin);
    for (const TextSpan& span : req.spans) {
        if (span.text_range.end <= begin || span.text_range.start >= end) continue;
        TextSpan part = span;
        part.leading_gap = span.text_range.start > begin ? span.leading_gap : 0.0f;
        part.text_range.start = std::max(span.text_range.start, begin) - begin;
        part.text_range.end = std::min(span.text_range.end, end) - begin;
        out.spans.push_back(std::move(part));
    }
    out.wrap = req.wrap;
    out.min_first_row_height = begin == 0 ? req.min_first_row_height : 0.0f;
    out.split_on_newline = req.split_on_newline;
    out.row_align = req.row_align;
    out.justify_rows = req.justify_rows;
    out.round_to_ui_grid = req.round_to_ui_grid;
    out.align_trailing_space = req.align_trailing_space;
    return out;
}

namespace {

// A row's height as place_rows() gives it; `min_height` only for a text's first row.
float placed_height(const GalleyRow& row, float min_height, float ppp) {
    float h = std::fmax(min_height, row.size.y);
    for (const PlacedGlyph& g : row.glyphs) {
        if (std::isnan(h) || g.line_height > h) h = g.line_height;
    }
    return std::round(h * ppp) / ppp;
}

bool is_right_to_left(char32_t c) {
    if (c > 0x10FFFF) return false;
    const auto bidi = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->bidi_class;
    return bidi == UTF8PROC_BIDI_CLASS_R || bidi == UTF8PROC_BIDI_CLASS_AL || bidi == UTF8PROC_BIDI_CLASS_RLE ||
           bidi == UTF8PROC_BIDI_CLASS_RLO || bidi == UTF8PROC_BIDI_CLASS_RLI;
}

// Whether `pos` falls inside a right-to-left run or a cluster: the shaper takes such a run
// whole and gives its glyphs in the order they are shown, so text cut there shapes otherwise.
bool inside_run(std::string_view s, size_t pos) {
    if (pos == 0 || pos >= s.size()) return false;
    char32_t after = 0;
    decode(s, pos, after);
    if (is_mark(after)) return true;
    size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t before = 0;
    decode(s, b, before);
    return is_right_to_left(before) && is_right_to_left(after);
}

// The first place at or after `pos` where text can be cut without cutting a run.
size_t run_end(std::string_view s, size_t pos) {
    while (pos < s.size() && inside_run(s, pos)) {
        char32_t c;
        pos += decode(s, pos, c);
    }
    return pos;
}

// Notes where each row's text begins by counting its records, one per character (a cluster
// of several characters may repeat its first one), and in `whole` whether the row begins
// outside a run (inside_run()): only such a row can begin a stretch of text shaped apart. A
// right-to-left run comes in the order it is shown, so a row of whole runs holding one must
// hold its text's characters in some order. False when the rows cannot follow the text: a row
// that does not begin with its character or hold its text.
bool mark_stretch_rows(std::vector<RowPlacement>& rows, const TextLayoutRequest& request, size_t base,
                       std::vector<bool>& whole) {
    const std::string_view text(request.text);
    size_t pos = 0;
    std::u32string shown, written;
    whole.assign(rows.size(), true);
    for (size_t r = 0; r < rows.size(); ++r) {
        const RowPlacement& placed = rows[r];
        placed.row->text_start = base + pos;
        whole[r] = r == 0 || !inside_run(text, pos);
        const std::vector<PlacedGlyph>& glyphs = placed.row->glyphs;
        bool rtl = false;
        written.clear();
        for (size_t i = 0; i < glyphs.size(); ++i) {
            if (pos >= text.size()) return false;
            char32_t c = 0;
            pos += decode(text, pos, c);
            rtl = rtl || is_right_to_left(c);
            written.push_back(c);
        }
        if (!glyphs.empty() && !rtl && written[0] != glyphs[0].ch) return false;
        if (rtl && whole[r] && !inside_run(text, pos)) {
            shown.clear();
            for (const PlacedGlyph& g : glyphs) shown.push_back(g.ch);
            std::sort(shown.begin(), shown.end());
            std::sort(written.begin(), written.end());
            if (shown != written) return false;
        }
        if (placed.newline_after && request.split_on_newline) ++pos;
    }
    return !rows.empty() && pos == text.size();
}

// The rows of the text [from.byte, end) laid out from `from`, each with its start in the
// whole text; nothing when they do not follow the text. The first run is shaped as the
// whole text shapes the run `from` lies in; `runs` gets the runs shaped, from `from.byte`.
std::optional<BrokenRows> stretch_rows(FontSystem& fonts, const TextLayoutRequest& req, float ppp, RowStart from,
                                       size_t end, Vector& natural, std::vector<bool>& whole,
                                       std::vector<ShapedRun>* runs = nullptr) {
    const TextLayoutRequest sub = request_between(req, from.byte, end);
    std::optional<double> pen;
    if (!from.fresh) pen = from.pen;
    BrokenRows broken = shape_and_break(fonts, sub, ppp, pen, natural, from.script, runs);
    if (broken.truncated || !mark_stretch_rows(broken.rows, sub, from.byte, whole)) return std::nullopt;
    return broken;
}

// The script of the run that byte `at` lies inside (past its start), as shaped; 0 when a
// run begins there.
uint32_t script_inside(const std::vector<ShapedRun>& runs, size_t at) {
    auto it = std::upper_bound(runs.begin(), runs.end(), at,
                               [](size_t byte, const ShapedRun& run) { return byte < run.end; });
    return it != runs.end() && it->start < at ? it->script : 0;
}

// Where row j (> 0) of rows laid out from byte `base` begins, their text_start marked: a row
// that begins inside a run goes with the row before, and no stretch begins there.
RowStart start_of_row(const std::vector<RowPlacement>& rows, size_t j, const std::vector<ShapedRun>& runs,
                      size_t base) {
    RowStart next;
    next.byte = rows[j].row->text_start;
    next.fresh = rows[j - 1].newline_after;
    next.pen = next.fresh ? 0.0 : rows[j].row->pen_start;
    next.script = script_inside(runs, next.byte - base);
    return next;
}

}  // namespace

bool lays_out_in_stretches(const TextLayoutRequest& request) {
    return request.wrap.row_limit == std::numeric_limits<size_t>::max() && request.row_align == RowAlign::Left &&
           !request.justify_rows && spans_cover_text(request);
}

std::optional<FoundRows> find_row_starts(FontSystem& fonts, const TextLayoutRequest& request, float pixels_per_point,
                                         RowStart from, size_t until, size_t stretch_bytes) {
    if (!lays_out_in_stretches(request) || from.byte > request.text.size()) return std::nullopt;
    const std::string_view text(request.text);
    const size_t n = text.size();
    FoundRows found;
    found.starts.push_back(from);
    std::vector<RowStart>& out = found.starts;
    found.complete = from.byte == n && from.height > 0;
    stretch_bytes = std::max<size_t>(stretch_bytes, 2 * kContextBytes);
    size_t stretch = stretch_bytes;
    while (out.back().byte < until && out.back().byte < n) {
        const RowStart at = out.back();
        const size_t end =
            n - at.byte <= stretch ? n : run_end(text, std::max(char_floor(text, at.byte + stretch), at.byte + 1));
        Vector natural;
        std::vector<bool> whole;
        std::vector<ShapedRun> runs;
        std::optional<BrokenRows> broken =
            stretch_rows(fonts, request, pixels_per_point, at, end, natural, whole, &runs);
        if (!broken) return std::nullopt;
        const std::vector<RowPlacement>& rows = broken->rows;
        // A row's start is sure once the row after it starts well before the stretch's end:
        // the glyph that ended its row came before that. At the text's end all are sure.
        size_t sure = rows.size() - 1;
        if (end < n) {
            sure = 0;
            for (size_t j = 1; j + 1 < rows.size(); ++j) {
                if (whole[j] && rows[j + 1].row->text_start + kContextBytes <= end) sure = j;
            }
        }
        if (sure == 0 && end < n) {
            stretch *= 2;  // one row longer than the stretch
            continue;
        }
        stretch = stretch_bytes;
        const float min_height = at.byte == 0 ? request.min_first_row_height : 0.0f;
        out.back().height = placed_height(*rows[0].row, min_height, pixels_per_point);
        for (size_t j = 1; j <= sure; ++j) {
            RowStart& before = out.back();
            if (!whole[j]) {
                // A row that begins inside a run goes with the row before it: the start
                // stands for both, and its height reaches down to the next.
                const float y = std::round((before.y + before.height) * pixels_per_point) / pixels_per_point;
                const float h = placed_height(*rows[j].row, 0.0f, pixels_per_point);
                before.height = std::round((y + h) * pixels_per_point) / pixels_per_point - before.y;
                continue;
            }
            RowStart next = start_of_row(rows, j, runs, at.byte);
            // Placed down step by step as place_rows() does.
            next.y = std::round((before.y + before.height) * pixels_per_point) / pixels_per_point;
            // The last sure row's height is known only when the text ends with it.
            if (j < sure || end == n) next.height = placed_height(*rows[j].row, 0.0f, pixels_per_point);
            out.push_back(next);
        }
        if (end == n) {
            found.complete = true;
            break;
        }
    }
    return found;
}

std::optional<Galley> layout_rows(FontSystem& fonts, const TextLayoutRequest& request, float pixels_per_point,
                                  RowStart from, size_t to) {
    const std::string_view text(request.text);
    const size_t n = text.size();
    to = std::min(to, n);
    if (!lays_out_in_stretches(request) || from.byte > to) return std::nullopt;
    const size_t end = to == n ? n : run_end(text, std::max(char_floor(text, to + kContextBytes), to));
    Vector natural;
    std::vector<bool> whole;
    std::optional<BrokenRows> broken = stretch_rows(fonts, request, pixels_per_point, from, end, natural, whole);
    if (!broken) return std::nullopt;
    std::vector<RowPlacement>& rows = broken->rows;
    if (to < end) {
        // Only the rows before `to`; the last of them loses what the context added to it.
        while (rows.size() > 1 && rows.back().row->text_start >= to) rows.pop_back();
        RowPlacement& last = rows.back();
        const size_t start = last.row->text_start;
        const size_t keep = chars_between(text, start, to);
        if (keep < last.row->glyphs.size()) {
            GalleyRow& row = *last.row;
            row.glyphs.resize(keep);
            row.size.x = row.glyphs.empty() ? 0.0f : row.glyphs.back().pos.x + row.glyphs.back().advance;
            last.newline_after = false;
        }
    }
    for (RowPlacement& placed : rows) placed.row->text_start -= from.byte;
    auto piece = std::make_shared<const TextLayoutRequest>(request_between(request, from.byte, to));
    Galley galley = assemble(std::move(piece), std::move(*broken), natural, pixels_per_point, false, from.y);
    galley.bounds.min.y = from.y;
    finish_galley_ui_grid(galley);
    return galley;
}

ShapeCache& shape_cache(FontSystem& fonts) {
    std::shared_ptr<Scratch> scratch = take_scratch(fonts);
    ShapeCache& cache = scratch->shapes;
    fonts.layout_scratch = std::move(scratch);
    return cache;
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
    Vector natural;
    BrokenRows broken = shape_and_break(fonts, req, pixels_per_point, std::nullopt, natural);
    elide(fonts, broken, req, pixels_per_point);
    if (!broken.truncated) mark_row_starts(broken.rows, req, 0);
    return assemble(std::move(request), std::move(broken), natural, pixels_per_point);
}

Galley layout_continued(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, double pen,
                        float pixels_per_point) {
    return layout_from(fonts, std::move(request), RowStart{0, pen, false, 0, 0, 0}, pixels_per_point);
}

Galley layout_from(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, RowStart from,
                   float pixels_per_point, std::vector<std::optional<RowStart>>* starts) {
    const TextLayoutRequest& req = *request;
    if (starts) starts->clear();
    if (req.wrap.row_limit == 0 || req.text.empty() || (from.fresh && from.script == 0 && !starts)) {
        return layout(fonts, std::move(request), pixels_per_point);
    }
    Vector natural;
    std::vector<ShapedRun> runs;
    std::optional<double> pen;
    if (!from.fresh) pen = from.pen;
    BrokenRows broken = shape_and_break(fonts, req, pixels_per_point, pen, natural, from.script, starts ? &runs : nullptr);
    elide(fonts, broken, req, pixels_per_point);
    if (broken.truncated) return assemble(std::move(request), std::move(broken), natural, pixels_per_point);
    std::vector<bool> whole;
    if (starts && lays_out_in_stretches(req) && mark_stretch_rows(broken.rows, req, 0, whole)) {
        from.byte = 0;
        starts->push_back(from);
        for (size_t j = 1; j < broken.rows.size(); ++j) {
            if (whole[j]) starts->push_back(start_of_row(broken.rows, j, runs, 0));
            else starts->push_back(std::nullopt);
        }
    }
    mark_row_starts(broken.rows, req, 0);
    return assemble(std::move(request), std::move(broken), natural, pixels_per_point);
}

std::optional<Galley> layout_after(FontSystem& fonts, const Galley& before,
                                   std::shared_ptr<const TextLayoutRequest> request, float pixels_per_point) {
    const TextLayoutRequest& req = *request;
    if (!before.request || before.truncated || before.pixels_per_point != pixels_per_point) return std::nullopt;
    const TextLayoutRequest& old = *before.request;
    if (!same_settings(old, req) || req.wrap.row_limit != std::numeric_limits<size_t>::max() ||
        req.row_align != RowAlign::Left || req.justify_rows || !one_paragraph(old) || !one_paragraph(req) ||
        !spans_cover_text(req)) {
        return std::nullopt;
    }
    // A change at byte d can move the break that ends the row before the one holding d (the
    // glyph that overflowed it lies in the next row), so rows are kept up to that one.
    // One character more: the one before a change may be shaped with it.
    size_t d = first_difference(old, req);
    auto char_start = [&](size_t at) {
        while (at > 0 && at < req.text.size() && (static_cast<unsigned char>(req.text[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    d = char_start(d);
    if (d > 0) d = char_start(d - 1);
    const std::vector<RowPlacement>& rows = before.rows;
    size_t holding = 0;  // the last row that starts at or before d
    while (holding + 1 < rows.size() && rows[holding + 1].row && rows[holding + 1].row->text_start <= d) ++holding;
    if (holding < 2) return std::nullopt;
    const size_t keep = holding - 1;
    for (size_t r = 0; r <= keep; ++r) {
        if (!rows[r].row || rows[r].row->text_start == GalleyRow::kNoText) return std::nullopt;
    }
    const GalleyRow& resume = *rows[keep].row;
    const size_t start = resume.text_start;
    if (start == 0 || start > req.text.size()) return std::nullopt;

    // The rest of the text with its spans, the gap of a span begun before it already spent.
    TextLayoutRequest rest;
    rest.text = req.text.substr(start);
    for (const TextSpan& span : req.spans) {
        if (span.text_range.end <= start) continue;
        TextSpan part = span;
        part.leading_gap = span.text_range.start > start ? span.leading_gap : 0.0f;
        part.text_range.start = std::max(span.text_range.start, start) - start;
        part.text_range.end = span.text_range.end - start;
        rest.spans.push_back(std::move(part));
    }
    rest.wrap = req.wrap;
    rest.split_on_newline = req.split_on_newline;
    rest.row_align = req.row_align;
    rest.justify_rows = req.justify_rows;
    rest.round_to_ui_grid = req.round_to_ui_grid;
    rest.align_trailing_space = req.align_trailing_space;
    auto rest_request = std::make_shared<const TextLayoutRequest>(std::move(rest));

    Vector natural;
    BrokenRows broken = shape_and_break(fonts, *rest_request, pixels_per_point, resume.pen_start, natural);
    if (broken.truncated) return std::nullopt;
    mark_row_starts(broken.rows, *rest_request, start);
    if (broken.rows.empty() || broken.rows.front().row->text_start != start) return std::nullopt;
    // Sizes go on the grid once the rows are joined, as a fresh layout's do.
    Galley tail = assemble(rest_request, std::move(broken), natural, pixels_per_point, false);

    Galley out;
    out.request = std::move(request);
    out.pixels_per_point = pixels_per_point;
    out.rows.reserve(keep + tail.rows.size());
    out.rows.insert(out.rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
    // Placed down from the first row laid out again, step by step as a fresh layout places them.
    float y = rows[keep].origin.y;
    for (RowPlacement& placed : tail.rows) {
        placed.origin.y = y;
        y = std::round((y + placed.row->size.y) * pixels_per_point) / pixels_per_point;
        out.rows.push_back(std::move(placed));
    }
    out.natural_size = tail.natural_size;
    for (const RowPlacement& placed : out.rows) {
        const GalleyRow& row = *placed.row;
        if (&placed - out.rows.data() < static_cast<std::ptrdiff_t>(keep)) {
            out.natural_size.y = std::fmax(out.natural_size.y, row.size.y);
        }
        add_row_extent(out, placed);
    }
    finish_galley_ui_grid(out);
    return out;
}

}  // namespace kestrine::text::text_layout
