#pragma once
// The scrolled lists of the workspace and notes pages: only the rows in view
// are built, so a list of thousands costs what a screenful costs.

#include "gui/ui.hpp"
#include "gui/virtual_list.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace corvane::ui::workspace {

// Fills the rest of the area with a virtualised list of `count` rows; `key`
// names each row (its height is kept under it), `build` draws it.
inline void show_rows(gui::Ui& ui, std::string_view list_id, size_t count,
                      const std::function<std::string(size_t)>& key,
                      const std::function<void(gui::Ui&, size_t)>& build) {
    const gui::Id id = gui::Id::make(list_id);
    gui::ListRows rows;
    rows.count = count;
    rows.key = [&](size_t i) { return gui::ListRowKey{id.with(key(i)), 0}; };
    rows.estimate = [](size_t, float) { return 52.0f; };
    rows.build = build;
    gui::VirtualList(id).row_spacing(2).max_height(ui.available_height()).show(ui, rows);
}

}  // namespace corvane::ui::workspace
