/*
 * Loads font files and answers questions about their glyphs: which glyph draws a character, how
 * wide it is and what its outline looks like. FontFace::load opens the same bytes twice, with
 * FreeType for character lookup and outlines and with HarfBuzz for advances, variations and
 * shaping; a FontHandle keeps both and the bytes together. FaceStore loads each name once and
 * gives it a key. Lookups and advances are cached per face, and the handle remembers the size and
 * coordinates last set on FreeType, so calls on one face change shared state.
 */
#include "kestrine/src/text/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <hb-ot.h>
#include <hb.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "kestrine/src/text/font_hash.hpp"

namespace kestrine::text {

namespace {

// FreeType needs its face creation and destruction serialised per library.
std::mutex& library_mutex() {
    static std::mutex m;
    return m;
}

FT_Library library() {
    // The library starts on first use. A failed start is kept as null and load reports it each
    // time.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return lib;
}

// Including the FreeType error list with these macros expands it into a switch with one case per
// error. Undefining the header's guard allows it to be included again, and a code without a case
// falls through to the numeric text.
std::string error_text(FT_Error err) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) \
    case v:                  \
        return s;
#define FT_ERROR_START_LIST switch (err) {
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    return "FreeType error " + std::to_string(err);
}

// Owns its bytes, so spans from bytes() are good as long as this object lives.
class VectorBytes final : public FontByteSource {
public:
    explicit VectorBytes(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    std::span<const uint8_t> bytes() const override { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Borrows its bytes; the memory behind the span must outlive this object and every font made from
// it.
class StaticBytes final : public FontByteSource {
public:
    explicit StaticBytes(std::span<const uint8_t> b) : bytes_(b) {}
    std::span<const uint8_t> bytes() const override { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

// The built-in fonts' private-use and swastika code points are never theirs to draw.
bool builtin_refuses(char32_t c) {
    return c == 0x534D || c == 0x5350 || c == 0xE0FF || c == 0xEFFD || c == 0xF0FF || c == 0xF200;
}

// These characters are reported as invisible and not as missing, so they draw nothing and lead to
// neither a fallback font nor the tofu glyph.
bool is_invisible(char32_t c) {
    return c == 0x000D || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// Tab, thin space and narrow no-break space borrow the glyph of the ordinary space; advance_units
// gives them their own widths.
bool space_like(char32_t c) { return c == 0x0009 || c == 0x2009 || c == 0x202F; }

// FreeType load flags for a hinting target: bi-level -> MONO; smooth with linear
// metrics kept -> LIGHT (vertical snapping only, advances untouched, symmetric);
// other smooth targets and "no target" -> NORMAL, FreeType's default.
FT_Int32 hint_flags(const HintingTarget& t) {
    switch (t.mode) {
        case 0: return FT_LOAD_TARGET_MONO;
        case 1: return t.preserve_linear_metrics ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_NORMAL;
        default: return FT_LOAD_TARGET_NORMAL;
    }
}

}  // namespace

FontData font_data_from_vector(std::vector<uint8_t> bytes) {
    return std::make_shared<VectorBytes>(std::move(bytes));
}

FontData font_data_from_static(std::span<const uint8_t> bytes) { return std::make_shared<StaticBytes>(bytes); }

// Owns one opened font. FreeType and HarfBuzz both read straight from the bytes in source, so
// source has to stay until both have let go; the destructor body sees to that because members are
// destroyed after it.
struct FontHandle {
    FontData source;
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;
    bool has_cmap = false;
    float ascent = 0, descent = 0, line_gap = 0;
    uint16_t units_per_em = 0;
    std::optional<HintingTarget> hinter;  // present while hinting is in effect

    // What FreeType's face is currently set to.
    long char_size = -1;
    // Tells "never set" apart from "set to an empty list", so that the first outline sets the
    // coordinates in either case.
    bool coords_set = false;
    std::vector<int16_t> coords;

    FontHandle() = default;
    FontHandle(const FontHandle&) = delete;
    FontHandle& operator=(const FontHandle&) = delete;
    ~FontHandle() {
        if (hb_font) hb_font_destroy(hb_font);
        if (hb_face) hb_face_destroy(hb_face);
        if (blob) hb_blob_destroy(blob);
        if (face) {
            std::lock_guard lock(library_mutex());
            FT_Done_Face(face);
        }
    }
};

// ---- outline pen ----

void GlyphOutlinePen::move_to(double x, double y) {
    // Fonts measure y upwards and the path measures it downwards, so y changes sign. With an x
    // offset of 2, the point (3, 5) becomes (5, -5). The other pen methods treat control points
    // the same way.
    path_.push_back({Verb::MoveTo, {x + x_offset_, -y}});
}
void GlyphOutlinePen::line_to(double x, double y) {
    path_.push_back({Verb::LineTo, {x + x_offset_, -y}});
}
void GlyphOutlinePen::quad_to(double cx, double cy, double x, double y) {
    path_.push_back({Verb::QuadTo, {cx + x_offset_, -cy, x + x_offset_, -y}});
}
void GlyphOutlinePen::curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    path_.push_back({Verb::CurveTo, {c1x + x_offset_, -c1y, c2x + x_offset_, -c2y, x + x_offset_, -y}});
}
void GlyphOutlinePen::close() { path_.push_back({Verb::Close, {}}); }

// ---- faces ----

FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

FontResult<FontFace> FontFace::load(const FontOptions& options, std::string name, FontData bytes,
                                    uint32_t index, const FontAdjust& adjust) {
    if (!bytes) return FontError{"no font data"};
    std::span<const uint8_t> data = bytes->bytes();
    if (data.empty()) return FontError{"the font file is empty"};
    auto handle = std::make_shared<FontHandle>();
    // Stored before FreeType sees the data, so the bytes outlive the face opened on them.
    handle->source = bytes;
    {
        // The handle is declared outside this block on purpose: on an early return the lock is
        // released before the handle's destructor runs, and that destructor may take the same
        // mutex.
        std::lock_guard lock(library_mutex());
        if (!library()) return FontError{"the font reader could not start"};
        FT_Face probe = nullptr;
        // A face index of -1 opens no particular face and is a way to ask how many the file holds.
        FT_Error err = FT_New_Memory_Face(library(), data.data(), static_cast<FT_Long>(data.size()), -1, &probe);
        if (err) return FontError{"cannot read the font: " + error_text(err)};
        FT_Long count = probe->num_faces;
        FT_Done_Face(probe);
        // FreeType reads the bits above the lower 16 as a named instance number, so 0x10000 would
        // select an instance of face 0 instead of being refused.
        if (index > 0xFFFF || static_cast<FT_Long>(index) >= count) {
            return FontError{"face index " + std::to_string(index) + " is out of range: the file holds " +
                             std::to_string(count) + (count == 1 ? " face" : " faces")};
        }
        err = FT_New_Memory_Face(library(), data.data(), static_cast<FT_Long>(data.size()),
                                 static_cast<FT_Long>(index), &handle->face);
        if (err) {
            // Keeps the destructor from closing a face that was not opened.
            handle->face = nullptr;
            return FontError{"cannot read the font: " + error_text(err)};
        }
    }
    FT_Face face = handle->face;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return FontError{"not a scalable outline font"};

    if (FT_IS_SFNT(face)) {
        FT_ULong cmap_len = 0;
        // With no buffer and a length of 0, FreeType just reports the table's size. A font without
        // a usable 'cmap' still loads, but has_cmap stays false and ordinary characters are not
        // found in it.
        if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, nullptr, &cmap_len) == 0 && cmap_len >= 4) {
            // Symbol fonts often lack a Unicode map, so their own map is accepted as second
            // choice.
            if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 &&
                FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) != 0) {
                return FontError{"the 'cmap' table has no Unicode character map"};
            }
            handle->has_cmap = true;
        }
    } else {
        // Other formats may come without a Unicode map; that is not an error here.
        handle->has_cmap = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    }

    handle->units_per_em = face->units_per_EM;
    handle->ascent = face->ascender;
    handle->descent = face->descender;
    // height is the distance between baselines and descender is negative, so the gap is what
    // remains. Height 1100, ascender 800 and descender -200 give 100.
    handle->line_gap = static_cast<float>(face->height - face->ascender + face->descender);
    // Bit 7 of fsSelection says that the font wants its typographic metrics used for line spacing.
    // Version 0xFFFF is how FreeType marks a missing OS/2 table.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
        handle->ascent = os2->sTypoAscender;
        handle->descent = os2->sTypoDescender;
        handle->line_gap = os2->sTypoLineGap;
    }

    handle->blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                                  HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    handle->hb_face = hb_face_create(handle->blob, index);
    handle->hb_font = hb_font_create(handle->hb_face);

    FontFace out;
    out.name_ = std::move(name);
    out.font_ = std::move(handle);
    out.adjust_ = adjust;
    // Decided by name alone, so any font loaded under one of these names follows the built-in
    // refusals in glyph_for_char.
    out.builtin_ = out.name_ == "Hack" || out.name_ == "Ubuntu-Light" || out.name_ == "builtin-icons";
    // Needs adjust_ and font_ in place, because it reads the first and writes the hinting target
    // into the second.
    out.apply_options(options);
    return out;
}

void FontFace::apply_options(const FontOptions& options) {
    // A setting in the font's own adjust wins over the general option; the option applies where
    // the adjust leaves it open.
    subpixel_positioning_ = adjust_.subpixel_positioning.value_or(options.subpixel_positioning);
    bool hinting = adjust_.hinting.value_or(options.hinting);
    if (hinting) {
        font_->hinter = adjust_.hinting_target;
    } else {
        font_->hinter.reset();
    }
}

bool FontFace::hinting_in_effect() const { return font_->hinter.has_value(); }

float FontFace::ascent() const { return font_->ascent; }
float FontFace::descent() const { return font_->descent; }
float FontFace::line_gap() const { return font_->line_gap; }
uint16_t FontFace::units_per_em() const { return font_->units_per_em; }
hb_font_t* FontFace::shaping_font() const { return font_->hb_font; }

// The order matters: refusals and special characters are settled before the font's character map
// is asked. Found and invisible results are cached, while a missing character is looked up again
// on each call.
GlyphLookup FontFace::glyph_for_char(char32_t c) {
    if (auto it = glyph_cache_.find(c); it != glyph_cache_.end()) return it->second;
    if (builtin_ && builtin_refuses(c)) return GlyphLookup::none();
    if (space_like(c)) {
        // This recurses one level at most, since U+0020 is not itself space-like.
        GlyphLookup space = glyph_for_char(U' ');
        if (space.kind != GlyphLookup::Kind::None) glyph_cache_[c] = space;
        return space;
    }
    if (is_invisible(c)) {
        glyph_cache_[c] = GlyphLookup::invisible();
        return GlyphLookup::invisible();
    }
    if (!font_->has_cmap || c > 0x10FFFF) return GlyphLookup::none();
    FT_UInt id = FT_Get_Char_Index(font_->face, c);
    if (id == 0) return GlyphLookup::none();
    glyph_cache_[c] = GlyphLookup::glyph(id);
    return GlyphLookup::glyph(id);
}

// Returns the width in font units, because a new HarfBuzz font is scaled to its units per em. The
// coordinates stay set on the font that shaping_font returns; an empty span puts it back to the
// default instance.
std::optional<float> FontFace::glyph_advance_units(uint32_t glyph, std::span<const int16_t> coordinates) {
    if (glyph >= static_cast<uint32_t>(font_->face->num_glyphs)) return std::nullopt;
    std::vector<int> coords(coordinates.begin(), coordinates.end());
    hb_font_set_var_coords_normalized(font_->hb_font, coords.data(), static_cast<unsigned>(coords.size()));
    return static_cast<float>(hb_font_get_glyph_h_advance(font_->hb_font, glyph));
}

// The cache key holds the hash and not the coordinates, so hash must belong to exactly these
// coordinates, as coordinate_hash gives it.
float FontFace::advance_units(char32_t c, std::span<const int16_t> coordinates, uint64_t hash) {
    auto key = std::make_pair(c, hash);
    if (auto it = advance_cache_.find(key); it != advance_cache_.end()) return it->second;
    float advance = 0.0f;
    if (c == 0x0009) {
        // A tab is a multiple of the space: with a space of 500 units and a tab_factor of 4 it is
        // 2000 units wide.
        advance = advance_units(U' ', coordinates, hash) * adjust_.tab_factor;
    } else if (c == 0x2009 || c == 0x202F) {
        advance = advance_units(U' ', coordinates, hash) * adjust_.thin_space_factor;
    } else {
        GlyphLookup g = glyph_for_char(c);
        // Missing and invisible characters take no width, and this zero is not cached.
        if (g.kind != GlyphLookup::Kind::Glyph) return 0.0f;
        advance = glyph_advance_units(g.id, coordinates).value_or(0.0f);
    }
    advance_cache_[key] = advance;
    return advance;
}

// Turns axis settings in the user's units into normalized 2.14 values, one per axis, where 16384
// stands for 1.0. Axes not named in settings stay at their default, and a font without axes gives
// an empty list.
std::vector<int16_t> FontFace::normalize_variations(std::span<const std::pair<uint32_t, float>> settings) const {
    unsigned axes = hb_ot_var_get_axis_count(font_->hb_face);
    if (axes == 0) return {};
    std::vector<hb_variation_t> vars;
    vars.reserve(settings.size());
    for (auto [tag, value] : settings) vars.push_back({tag, value});
    std::vector<int> coords(axes, 0);
    hb_ot_var_normalize_variations(font_->hb_face, vars.data(), static_cast<unsigned>(vars.size()), coords.data(),
                                   axes);
    return {coords.begin(), coords.end()};
}

// Sets the face to the size and coordinates, loads the glyph and replays its outline into pen in
// pixels. The checks and the loading come before the pen is touched; a failure while replaying may
// leave part of a path in it.
bool FontFace::draw_outline(uint32_t glyph, float pixel_size, std::span<const int16_t> coordinates,
                            GlyphOutlinePen& pen) {
    FontHandle& f = *font_;
    if (glyph >= static_cast<uint32_t>(f.face->num_glyphs)) return false;
    // Sizes are 26.6 fixed point, so 13.5 pixels become 864. NaN, infinity and values that would
    // not fit in 32 bits are refused before the conversion.
    if (!std::isfinite(pixel_size) || pixel_size * 64.0f >= 2147483647.0f) return false;
    long size = std::lround(pixel_size * 64.0f);
    // Catches negative sizes and those below 1/128 pixel, which round to 0.
    if (size <= 0) return false;
    if (size != f.char_size) {
        // A width of 0 means "same as the height", and at 72 dpi one point is one pixel, so size
        // is the pixel size.
        if (FT_Set_Char_Size(f.face, 0, size, 72, 72) != 0) {
            // The face's size is now uncertain; -1 matches no valid size, so the next call sets it
            // again.
            f.char_size = -1;
            return false;
        }
        f.char_size = size;
    }
    // Setting coordinates makes FreeType rework the variation data, so it is skipped while they
    // are unchanged.
    if (FT_HAS_MULTIPLE_MASTERS(f.face) &&
        (!f.coords_set || !std::equal(coordinates.begin(), coordinates.end(), f.coords.begin(), f.coords.end()))) {
        std::vector<FT_Fixed> fixed;
        for (int16_t c : coordinates) fixed.push_back(static_cast<FT_Fixed>(c) * 4);  // 2.14 -> 16.16
        FT_Set_Var_Blend_Coordinates(f.face, static_cast<FT_UInt>(fixed.size()), fixed.empty() ? nullptr : fixed.data());
        f.coords.assign(coordinates.begin(), coordinates.end());
        f.coords_set = true;
    }
    // Without FT_LOAD_NO_BITMAP a font with embedded bitmaps could answer with one of them, which
    // has no outline to replay.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (f.hinter ? hint_flags(*f.hinter) : FT_LOAD_NO_HINTING);
    if (FT_Load_Glyph(f.face, glyph, flags) != 0) return false;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;

    // FreeType's callbacks are plain C function pointers, so the lambdas capture nothing and reach
    // the pen through the user pointer.
    struct Ctx {
        GlyphOutlinePen* pen;
        bool open = false;
    } ctx{&pen};
    constexpr double k = 1.0 / 64.0;
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        auto* c = static_cast<Ctx*>(user);
        // FreeType reports no end of contour, so a new start closes the contour before it. The
        // last one is closed after the decompose call.
        if (c->open) c->pen->close();
        c->pen->move_to(to->x * k, to->y * k);
        c->open = true;
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<Ctx*>(user)->pen->line_to(to->x * k, to->y * k);
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c1, const FT_Vector* to, void* user) {
        static_cast<Ctx*>(user)->pen->quad_to(c1->x * k, c1->y * k, to->x * k, to->y * k);
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        static_cast<Ctx*>(user)->pen->curve_to(c1->x * k, c1->y * k, c2->x * k, c2->y * k, to->x * k, to->y * k);
        return 0;
    };
    // An empty outline, such as a space, makes no callbacks and still counts as success.
    if (FT_Outline_Decompose(&slot->outline, &funcs, &ctx) != 0) return false;
    if (ctx.open) pen.close();
    return true;
}

// ---- store ----

uint64_t coordinate_hash(std::span<const int16_t> coordinates) {
    // 0 is kept for the default instance. A non-empty list that happens to hash to 0 gets 1
    // instead, so it cannot be mistaken for that.
    if (coordinates.empty()) return 0;
    Hasher64 h;
    for (int16_t c : coordinates) h.u32(static_cast<uint16_t>(c));
    uint64_t v = h.finish();
    return v == 0 ? 1 : v;
}

FontResult<FaceKey> FaceStore::face_by_name(const std::string& name, const FontData& bytes, uint32_t index,
                                            const FontAdjust& adjust) {
    // A known name returns its key without looking at bytes, index or adjust, so the first font
    // loaded under a name stays.
    if (auto it = names_.find(name); it != names_.end()) return it->second;
    FontResult<FontFace> loaded = FontFace::load(options_, name, bytes, index, adjust);
    if (!loaded.ok()) return loaded.error();
    // One counter serves all stores in the process, so two stores do not draw the same number, and
    // being atomic it needs no lock.
    static std::atomic<uint64_t> counter{0};
    FaceKey key = 0;
    while (key == 0) key = Hasher64::splitmix64(++counter);  // 0 means "no font"
    faces_.emplace(key, std::move(loaded.value()));
    names_.emplace(name, key);
    return key;
}

FontFace* FaceStore::face(FaceKey key) {
    auto it = faces_.find(key);
    return it == faces_.end() ? nullptr : &it->second;
}

const FontFace* FaceStore::face(FaceKey key) const {
    auto it = faces_.find(key);
    return it == faces_.end() ? nullptr : &it->second;
}

std::optional<FaceKey> FaceStore::key_of(const std::string& name) const {
    auto it = names_.find(name);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

// The options are kept for faces loaded later and applied at once to those already loaded.
void FaceStore::set_options(const FontOptions& options) {
    options_ = options;
    for (auto& [key, face] : faces_) face.apply_options(options);
}

}  // namespace kestrine::text
