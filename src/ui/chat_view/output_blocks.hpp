#pragma once
// Read-only text blocks of a fixed maximum height for tool cards: a command's output (or an
// error) in monospace, and a unified diff with added, removed and hunk-header lines coloured.
// Both scroll both ways inside their limit and never wrap; the card around them is the caller's.

#include "src/ui/frame/palette.hpp"

#include "gui/ui.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui::chat_view {

enum class DiffLineKind : uint8_t { Added, Removed, Hunk, Context };

struct DiffLine {
    std::string_view text;  // without its line ending
    DiffLineKind kind = DiffLineKind::Context;
};

// The lines of a diff as shown: file headers ("---"/"+++" before the first hunk) left out.
std::vector<DiffLine> diff_lines(std::string_view diff);

// Text as a label can show it: invalid UTF-8 becomes U+FFFD, carriage returns before a
// line feed go, and other control characters but tabs and line feeds become U+FFFD.
std::string shown_output_text(std::string_view text);

// A row of a text block: bytes [begin, end) of its text. `continued`: it carries on the line
// of the row above, a line too long for one row.
struct TextRow {
    size_t begin = 0;
    size_t end = 0;
    bool continued = false;
};
struct TextRows {
    std::vector<TextRow> rows;
    size_t widest = 0;  // the row with the most characters
};
// Longer lines are cut into rows of this many characters, so that no row is laid out wider
// than a few screens however long its line.
inline constexpr size_t kRowChars = 1000;
// The text's lines as rows; a line longer than `row_chars` characters is cut into rows of
// that many (never before a combining mark). A text ending in a line feed has no empty last row.
TextRows text_rows(std::string_view text, size_t row_chars = kRowChars);
// The rows of `text` in monospace, with a mark in the margin where a row carries on the line
// above; only the rows in view are laid out.
void rows_block(gui::Ui& ui, std::string_view text, const TextRows& rows, gui::Color colour, const Palette& pal,
                float max_height, bool follow_end = false);

// `follow_end`: the view keeps to the last line as the text grows, until scrolled up.
void output_block(gui::Ui& ui, std::string_view text, bool error, const Palette& pal, float max_height,
                  bool follow_end = false);
void diff_block(gui::Ui& ui, std::string_view diff, bool dark, const Palette& pal, float max_height);

}  // namespace corvane::ui::chat_view
