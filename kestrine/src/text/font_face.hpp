#pragma once
// Parsed font faces (FreeType for outlines and hinting, HarfBuzz for variation
// data and shaping) and the store that loads each font name once.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine/src/text/font_records.hpp"

struct hb_font_t;

namespace kestrine::text {

// A font's bytes, read-only and shared by every user of the font.
class FontByteSource {
public:
    virtual ~FontByteSource() = default;
    virtual std::span<const uint8_t> bytes() const = 0;
};
using FontData = std::shared_ptr<const FontByteSource>;

// Bytes owned by the source.
FontData font_data_from_vector(std::vector<uint8_t> bytes);
// Bytes that live for the whole program (arrays compiled in).
FontData font_data_from_static(std::span<const uint8_t> bytes);
// A font file mapped read-only, shared with the page cache rather than copied; nothing for
// a file that cannot be opened, is not a regular file, is empty or is larger than max_bytes.
FontData font_data_from_file(const std::string& path, size_t max_bytes = size_t{256} << 20);

struct FontError {
    std::string message;
};

// A value or the font reader's error.
template <class T>
class FontResult {
public:
    FontResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    FontResult(FontError error) : v_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const FontError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, FontError> v_;
};

// The outline hinter's target. mode 0: bi-level, 1: smooth, 2: no target.
struct HintingTarget {
    uint8_t mode = 1;
    uint8_t symmetric_rendering = 1;
    uint8_t preserve_linear_metrics = 1;

    friend bool operator==(const HintingTarget&, const HintingTarget&) = default;
};

// Per-font adjustments that travel with the font data.
struct FontAdjust {
    std::vector<std::pair<uint32_t, float>> variations;  // (axis tag, value)
    float scale = 1.0f;
    float y_offset_factor = 0.0f;
    float y_offset = 0.0f;  // points
    float thin_space_factor = 0.5f;
    float tab_factor = 4.0f;
    HintingTarget hinting_target;
    std::optional<bool> hinting;
    std::optional<bool> subpixel_positioning;
};

using FaceKey = uint64_t;

// What a face answers for a character.
struct GlyphLookup {
    enum class Kind : uint8_t { Glyph, Invisible, None };
    Kind kind = Kind::None;
    uint32_t id = 0;

    static GlyphLookup glyph(uint32_t id) { return {Kind::Glyph, id}; }
    static GlyphLookup invisible() { return {Kind::Invisible, 0}; }
    static GlyphLookup none() { return {Kind::None, 0}; }
    friend bool operator==(const GlyphLookup&, const GlyphLookup&) = default;
};

// Collects an outline as path elements in pixels, y down, shifted right by x_offset.
class GlyphOutlinePen {
public:
    enum class Verb : uint8_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CurveTo = 3, Close = 4 };
    struct Element {
        Verb verb;
        double points[6];  // (x, y) pairs: 1 for move and line, 2 for quad, 3 for cubic
    };

    explicit GlyphOutlinePen(double x_offset = 0.0) : x_offset_(x_offset) {}

    void move_to(double x, double y);
    void line_to(double x, double y);
    void quad_to(double cx, double cy, double x, double y);
    void curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void close();

    const std::vector<Element>& path() const { return path_; }
    void clear() { path_.clear(); }

private:
    double x_offset_;
    std::vector<Element> path_;
};

// The parsed font shared by a face: reader handles, metrics and the hinter state.
struct FontHandle;

class FontFace {
public:
    static FontResult<FontFace> load(const FontOptions& options, std::string name, FontData bytes,
                                     uint32_t index, const FontAdjust& adjust);

    FontFace(FontFace&&) noexcept;
    FontFace& operator=(FontFace&&) noexcept;
    ~FontFace();

    const std::string& name() const { return name_; }
    const FontAdjust& adjust() const { return adjust_; }
    bool subpixel_positioning() const { return subpixel_positioning_; }

    // Global metrics in font units at the default variation location.
    float ascent() const;
    float descent() const;  // negative: below the baseline
    float line_gap() const;
    uint16_t units_per_em() const;

    GlyphLookup glyph_for_char(char32_t c);
    // Advance of a character in font units at normalised coordinates.
    float advance_units(char32_t c, std::span<const int16_t> coordinates, uint64_t coordinate_hash);
    // Advance of a glyph id in font units; nothing when the font has none for it.
    std::optional<float> glyph_advance_units(uint32_t glyph, std::span<const int16_t> coordinates);

    // Normalises (axis tag, value) settings, later ones overriding earlier ones,
    // into one 2.14 coordinate per axis; empty for a font without variations.
    std::vector<int16_t> normalize_variations(std::span<const std::pair<uint32_t, float>> settings) const;

    // Draws a glyph's outline at a pixel size into the pen; false when there is none.
    bool draw_outline(uint32_t glyph, float pixel_size, std::span<const int16_t> coordinates,
                      GlyphOutlinePen& pen);

    // Re-applies the options' defaults under this face's overrides.
    void apply_options(const FontOptions& options);
    bool hinting_in_effect() const;

    // The text shaper's font, for layout.
    hb_font_t* shaping_font() const;

private:
    FontFace() = default;

    std::string name_;
    std::shared_ptr<FontHandle> font_;
    FontAdjust adjust_;
    bool subpixel_positioning_ = true;
    bool builtin_ = false;
    std::unordered_map<char32_t, GlyphLookup> glyph_cache_;
    std::map<std::pair<char32_t, uint64_t>, float> advance_cache_;
};

// The font system's faces, each font name loaded once.
class FaceStore {
public:
    explicit FaceStore(FontOptions options) : options_(options) {}

    // The key of an already loaded name (the arguments are then unused), or the
    // key of the newly loaded face; the reader's error leaves the store unchanged.
    FontResult<FaceKey> face_by_name(const std::string& name, const FontData& bytes, uint32_t index,
                                     const FontAdjust& adjust);

    FontFace* face(FaceKey key);
    const FontFace* face(FaceKey key) const;
    std::optional<FaceKey> key_of(const std::string& name) const;

    const FontOptions& options() const { return options_; }
    // Stores new options and re-applies them to every face.
    void set_options(const FontOptions& options);
    size_t size() const { return faces_.size(); }

private:
    struct KeyHash {
        size_t operator()(FaceKey k) const { return static_cast<size_t>(k); }
    };
    FontOptions options_;
    std::unordered_map<FaceKey, FontFace, KeyHash> faces_;
    std::unordered_map<std::string, FaceKey> names_;
};

// A 64-bit hash of normalised coordinates; 0 when there are none.
uint64_t coordinate_hash(std::span<const int16_t> coordinates);

}  // namespace kestrine::text
