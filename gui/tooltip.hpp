#pragma once
// Tooltips beyond the plain hover text: one that waits before showing, and an
// interactive one with its own contents that stays open while the pointer
// moves into it.

#include <functional>
#include <string>

#include "gui/response.hpp"
#include "gui/ui.hpp"

namespace gui {

// Seconds a pointer must rest on a widget before a delayed tooltip shows.
inline constexpr double kTooltipDelay = 0.5;

// Shows `text` once `response` has been hovered for `delay` seconds.
void on_hover_text_after(const Response& response, std::string text, double delay = kTooltipDelay);

// Shows `body` in a frame `gap` points below the widget while it is hovered
// (and enabled), or while the pointer is inside the tooltip itself.
// Returns whether it was shown.
bool on_hover_ui(const Response& response, const std::function<void(Ui&)>& body, float gap = 4);

}  // namespace gui
