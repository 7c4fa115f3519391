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

// `follow_end`: the view keeps to the last line as the text grows, until scrolled up.
void output_block(gui::Ui& ui, std::string_view text, bool error, const Palette& pal, float max_height,
                  bool follow_end = false);
void diff_block(gui::Ui& ui, std::string_view diff, bool dark, const Palette& pal, float max_height);

}  // namespace corvane::ui::chat_view
