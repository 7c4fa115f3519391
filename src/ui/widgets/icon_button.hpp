#pragma once
// Icons painted into a UI area, and the two icon buttons built on them.

#include "src/ui/widgets/icons.hpp"

#include "gui/painter.hpp"
#include "gui/response.hpp"
#include "gui/ui.hpp"

#include <optional>
#include <string>

namespace corvane::ui::icons {

// Paints the icon into `rect` on the painter (or the UI area's painter); no space
// is allocated and no input sensed.
void draw_icon(gui::Painter& painter, IconKind kind, const gui::Rect& rect, gui::Color colour);
void draw_icon(gui::Ui& ui, IconKind kind, const gui::Rect& rect, gui::Color colour);
// A side × side square taken from the layout, the icon centred on the UI's 1/32 pt grid
// so that it stays crisp wherever the row puts it.
void grid_icon(gui::Ui& ui, IconKind kind, float side, gui::Color colour);

// A size × size clickable square with a hover fill and the icon inset by 22 %.
// A fully transparent colour paints nothing (the square still takes clicks).
gui::Response icon_button(gui::Ui& ui, IconKind kind, const std::string& tooltip,
                          std::optional<gui::Color> colour = std::nullopt, float size = 28);

// A pill with an icon and a short label to its right.
gui::Response icon_text_button(gui::Ui& ui, IconKind kind, const std::string& label, const std::string& tooltip);
// The width `icon_text_button` takes for this label.
float icon_text_button_width(gui::Ui& ui, const std::string& label);

}  // namespace corvane::ui::icons
