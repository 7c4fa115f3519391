#pragma once
// A message text drawn as runs: Markdown runs through the CommonMark renderer and fenced
// code blocks as code blocks. The split is a line scanner of its own, not a Markdown parser:
// it knows fences by a few line rules and leaves everything else to the renderer.

#include "gui/ui.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::code {

struct Segment {
    enum class Kind : uint8_t { Markdown, Code };
    Kind kind = Kind::Markdown;
    // Markdown: the run's lines with their line feeds. Code: the lines between the fences,
    // less one final line feed. Both are slices of the split text.
    std::string_view text;
    size_t offset = 0;     // where `text` starts in the split text
    std::string language;  // code: the info string's first word, lower-cased
};

// One pass over the text; an unclosed fence runs to the end (a reply still being written).
std::vector<Segment> split_segments(std::string_view text);

// A code block saved with changed text. `offset` is where the block's code starts in the text
// handed to split_markdown and `occurrence` which occurrence of `old_text` in that text it is
// (0: the first; occurrences counted without overlap), so the edit changes this block and
// not an earlier equal text.
struct CodeEdit {
    std::string old_text;
    std::string new_text;
    size_t offset = 0;
    size_t occurrence = 0;
};

// What makes the runs' scope ids unique on the screen, with the run index: the message id
// and the index of the text block within the message.
struct SplitKey {
    std::string_view name;
    uint64_t number = 0;
};

// The scope id salt of run `index`.
gui::Id run_id(const gui::Ui& ui, std::string_view kind, SplitKey key, size_t index);

// Draws the runs of `text` in order; code blocks offer an editor and Save when `editable`.
// Returns the saves of this frame, in drawing order.
std::vector<CodeEdit> split_markdown(app::App& app, gui::Ui& ui, SplitKey key, std::string_view text,
                                     bool editable);

}  // namespace corvane::ui::code
