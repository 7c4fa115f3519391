#pragma once
// One fenced code block of a message: a framed box with the language tag and a toolbar
// (Run, Preview, Copy, Save, Collapse) above the highlighted code with line numbers. While
// the message is complete the code can be edited in place and saved back into the message.
// The header stays pinned to the top of the visible area while a tall block scrolls by.

#include "gui/ui.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::code {

// Lines of a buffer as the line-number column counts them: a final line feed starts one more.
size_t line_count(std::string_view buffer);
// The numbers first..last (both included) in decimal; none when first > last.
std::vector<std::string> collect_line_numbers(size_t first, size_t last);
// "1", "2", ... "n".
std::vector<std::string> line_number_strings(size_t n);

// Where the block keeps its state, under its scope's id.
gui::Id collapsed_id(const gui::Ui& ui);
gui::Id edit_buffer_id(const gui::Ui& ui);
gui::Id saved_at_id(const gui::Ui& ui);
// The same, from the scope's id.
gui::Id collapsed_id(gui::Id scope);
gui::Id edit_buffer_id(gui::Id scope);

// Draws the block in the scope `ui` (one per block). Returns the edited text when Save was
// pressed in this frame on an edit that differs from `code`.
std::optional<std::string> collapsible_code(app::App& app, gui::Ui& ui, std::string_view language,
                                            std::string_view code, bool editable);

}  // namespace corvane::ui::code
