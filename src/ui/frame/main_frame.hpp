#pragma once
// The signed-in window, laid out once per frame: the global shortcuts, the
// sidebar in a resizable, collapsible side panel, and the central content
// chosen by mode and view. It keeps no state of its own.

#include "gui/context.hpp"
#include "gui/ui.hpp"

#include <optional>
#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui {

inline constexpr std::string_view SIDE_PANEL_ID = "side_panel";
inline constexpr float SIDEBAR_MIN_WIDTH = 230;
inline constexpr float SIDEBAR_MAX_WIDTH = 440;
// What a window too narrow for both leaves the page beside the sidebar, at least.
inline constexpr float CENTRAL_MIN_WIDTH = 290;

// The widest the sidebar may be in a window this wide.
float sidebar_max_width(float window_width);

// The next thinking-effort level of the Ctrl+T cycle: absent, "none", "low",
// "high", "max", absent again; any other text gives "none".
std::optional<std::string> next_effort(const std::optional<std::string>& level);

void main_frame(app::App& app, gui::Context& ctx);
// The central panel's body; `code_mode` is the mode read before the panels were drawn.
void central_content(gui::Ui& ui, app::App& app, bool code_mode);

}  // namespace corvane::ui
