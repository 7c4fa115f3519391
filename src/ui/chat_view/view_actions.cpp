/*
 * Centres the chat column in the width at hand, lets the caller draw in it and moves the parent's
 * cursor past what was drawn.
 */
#include "src/ui/chat_view/view_actions.hpp"

#include <algorithm>

namespace corvane::ui::chat_view {

Column chat_column(float available, bool widescreen) {
    // At 1000 available the normal column is 768 wide with 116 to its left; widescreen gives 952
    // and 24. Below 120 the left space is 0 and the column overhangs.
    float width = widescreen ? available - 48 : std::min(available - 32, 768.0f);
    width = std::max(width, 120.0f);
    return {std::max((available - width) / 2, 0.0f), width};
}

void in_column(gui::Ui& ui, bool widescreen, const std::function<void(gui::Ui&, float width)>& body) {
    const Column column = chat_column(ui.available_width(), widescreen);
    const gui::Rect avail = ui.available_rect_before_wrap();
    const gui::Rect rect{{avail.min.x + column.left, avail.min.y}, {avail.min.x + column.left + column.width, avail.max.y}};
    gui::Ui inner = ui.child_ui(rect, gui::Layout::top_down(gui::Align::Min));
    inner.set_width(column.width);
    body(inner, column.width);
    gui::Rect used = inner.min_rect();
    used.min.x = avail.min.x;
    ui.advance_cursor_after_rect(used);
}

}  // namespace corvane::ui::chat_view
