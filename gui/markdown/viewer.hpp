#pragma once
// The Markdown widget: shows a text in the current region at the available width, with the
// renderer's default look taken from the scope's style (an overridden text colour included).

#include <string_view>

#include "gui/markdown/cache.hpp"
#include "gui/markdown/layout.hpp"
#include "gui/response.hpp"
#include "gui/ui.hpp"

namespace gui::markdown {

// The default look in this scope's visuals.
Look look_for(const Ui& ui);

// Draws `text` under the scope's id with `cache` (one per application). A click on a link
// asks the platform to open it; only http, https and mailto targets are links at all.
Response show(Ui& ui, Cache& cache, std::string_view text);

}  // namespace gui::markdown
