#pragma once
// Text for widgets: a job of formatted sections, laid out by kestrine into a shared
// galley, and the block the widgets place and paint.

#include "kestrine/src/text/utf8.hpp"
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style.hpp"
#include "gui/types.hpp"
#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {
class FontSystem;
}

namespace gui {

using Galley = kestrine::text::Galley;
using TextLayoutRequest = kestrine::text::TextLayoutRequest;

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
    // The painting library's request for this job.
    TextLayoutRequest to_request() const;
    uint64_t hash() const;
};

// One laid-out row: its rect in the block and the bytes of the job's text it shows.
struct TextRow {
    Rect rect;
    size_t byte_start = 0;
    size_t byte_end = 0;
    bool ends_with_newline = false;
};

struct TextBlock {
    std::shared_ptr<const Galley> galley;
    std::vector<TextRow> rows;
    Vec2 size;
    bool elided = false;
    std::string shown;  // the text as painted (with the elision character when cut)

    Rect rect() const { return Rect::from_min_size({0, 0}, size); }
};

// Lays a job out with the font system at this scale.
std::shared_ptr<const TextBlock> layout_text(kestrine::text::FontSystem& fonts, float pixels_per_point,
                                             const TextJob& job);
// Wraps a request (for callers that build their own) or a finished galley.
std::shared_ptr<const TextBlock> layout_request(kestrine::text::FontSystem& fonts, float pixels_per_point,
                                                TextLayoutRequest request);
std::shared_ptr<const TextBlock> block_from_galley(std::shared_ptr<const Galley> galley);

// Decodes one UTF-8 code point at `i`, advancing it; a broken sequence is one byte read as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i);
using kestrine::text::append_utf8;

}  // namespace gui
