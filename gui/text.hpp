#pragma once
// Text for widgets: a job of formatted sections and the laid-out block of rows
// with its glyph mesh (positions relative to the block's top-left corner).

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style.hpp"
#include "gui/types.hpp"
#include "kestrine/src/mesh.hpp"
#include "kestrine/src/shape.hpp"

namespace kestrine::text {
class FontSystem;
}

namespace gui {

struct TextFormat {
    FontSelection font;
    Color color = Color::PLACEHOLDER;  // the placeholder takes the painter's fallback colour
    bool underline = false;
    bool strikethrough = false;
    Color background = Color::TRANSPARENT;
    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct TextSection {
    size_t byte_start = 0;
    size_t byte_end = 0;
    TextFormat format;
};

// What to lay out.
struct TextJob {
    std::string text;
    std::vector<TextSection> sections;
    float wrap_width = std::numeric_limits<float>::infinity();
    size_t max_rows = std::numeric_limits<size_t>::max();
    bool break_anywhere = false;
    std::string overflow_character = "\u2026";  // put at the end of the last row when text is cut

    static TextJob simple(std::string text, FontSelection font, Color color,
                          float wrap_width = std::numeric_limits<float>::infinity());
    // One row at most, cut with "…" at `max_width`.
    static TextJob single_row_elided(std::string text, FontSelection font, Color color, float max_width);
    void append(std::string_view text, TextFormat format);
    uint64_t hash() const;
};

struct TextRow {
    Rect rect;  // relative to the block
    size_t byte_start = 0;
    size_t byte_end = 0;
    bool ends_with_newline = false;
};

struct TextBlock {
    TextJob job;
    std::vector<TextRow> rows;
    Vec2 size;
    kestrine::Mesh mesh;  // glyph quads on the font atlas, colours premultiplied
    std::vector<kestrine::Shape> decorations;  // underlines, strike-throughs, backgrounds (relative)
    bool elided = false;
    std::string shown;  // the text as painted (with the overflow character when cut)

    Rect rect() const { return Rect::from_min_size({0, 0}, size); }
};

// Lays the job out with the font system at this scale.
std::shared_ptr<const TextBlock> layout_text(kestrine::text::FontSystem& fonts, float pixels_per_point,
                                             const TextJob& job);

// Decodes one UTF-8 code point at `i`, advancing it; malformed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace gui
