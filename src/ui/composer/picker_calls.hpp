#pragma once
// The pieces of the composer's toolbar that the model picker, the effort
// picker and the holiday decorations provide.

#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <optional>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view::calls {

// Whether the model chip has a picker to open.
inline constexpr bool HAS_MODEL_PICKER = false;
inline void model_picker(app::App&, gui::Ui&, const ChatPalette&, gui::Id) {}

inline void effort_chip(app::App&, gui::Ui&, const ChatPalette&) {}

// Paints the holiday face of the Send button and returns its icon colour;
// none leaves the button its ordinary look.
inline std::optional<gui::Color> holiday_send_button(gui::Ui&, gui::Rect, bool, bool) { return std::nullopt; }

}  // namespace corvane::ui::chat_view::calls
