#pragma once
// One code line too long to lay out whole, shown unwrapped a stretch at a time. The line is
// cut into stretches of a few kilobytes at places where shaping apart gives what shaping the
// whole line gives (after a space before a word, else between characters that join nothing:
// no mark, joiner or right-to-left text on either side). Each stretch's width is estimated
// from its characters' advances until the stretch is laid out near the view; from then on its
// laid-out width stands. Places along the line are in physical pixels as doubles: a row of
// millions of pixels has no room for a glyph's place in a float, so a stretch is laid out on
// its own from the fraction of a pixel its pen starts at and placed by the whole pixels.

#include "kestrine/src/text/text_layout_types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrine::text {
class FontSystem;
}

namespace corvane::ui::code {

// Lines longer than this are shown a stretch at a time.
inline constexpr size_t LONG_LINE_BYTES = 8 * 1024;
// Bytes a stretch aims at; a stretch ends at the first place after that where it may.
// Small enough that the float pen inside a stretch keeps every glyph's pixel.
inline constexpr size_t STRETCH_BYTES = 256;

// Whether some line of `code` is longer than LONG_LINE_BYTES.
bool has_long_line(std::string_view code);

class UnwrappedLine {
public:
    // The line is the text [begin, end) of `source` (no line feed in it), with its formats.
    UnwrappedLine(std::shared_ptr<const kestrine::text::TextLayoutRequest> source, size_t begin, size_t end,
                  size_t stretch_bytes = STRETCH_BYTES);

    // Where the stretches begin, in bytes of the line; the last entry is its length.
    const std::vector<size_t>& cuts() const { return cuts_; }
    // The line's width in physical pixels at the scale (estimates for stretches not laid out).
    double width(kestrine::text::FontSystem& fonts, float pixels_per_point);

    struct Piece {
        size_t begin = 0, end = 0;  // bytes of the line
        double pen = 0;             // physical pixels from the line's start where the stretch begins
        // Laid out alone from the pen's fraction of a pixel: a glyph of it stands at
        // floor(pen) + its x × pixels_per_point physical pixels from the line's start.
        std::shared_ptr<const kestrine::text::Galley> galley;
    };
    // The stretches that reach into [x0, x1) physical pixels, laid out.
    std::vector<Piece> pieces_between(kestrine::text::FontSystem& fonts, float pixels_per_point, double x0, double x1);

    // Bytes laid out since the line was made (tests and benchmarks).
    size_t laid_out_bytes() const { return laid_out_; }

private:
    struct Stretch {
        double estimate = 0;
        std::optional<double> measured;
        std::shared_ptr<const kestrine::text::Galley> galley;
        float galley_pen = -1;  // the fraction of a pixel `galley` starts at
        uint64_t used = 0;      // the call that last used the galley
        double width() const { return measured.value_or(estimate); }
    };
    void prepare(kestrine::text::FontSystem& fonts, float pixels_per_point);
    void sum_from(size_t i);
    double advance_of(kestrine::text::FontSystem& fonts, float pixels_per_point, char32_t c);

    std::shared_ptr<const kestrine::text::TextLayoutRequest> source_;
    size_t begin_ = 0, end_ = 0;
    std::vector<size_t> cuts_;
    std::vector<Stretch> stretches_;
    std::vector<double> starts_;  // the pen at each stretch's start, one more for the end
    float scale_ = 0;             // the scale the widths are for (0: none yet)
    uint64_t atlas_ = 0;          // the font system's view the galleys were placed in
    uint64_t calls_ = 0;
    size_t laid_out_ = 0;
    double ascii_[128] = {};
    bool ascii_known_[128] = {};
    std::vector<std::pair<char32_t, double>> other_;  // sorted
};

}  // namespace corvane::ui::code
