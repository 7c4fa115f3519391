#pragma once
// The App's side of previews: writes the page and opens it in the helper's
// window, or in the browser, or asks for the engine pack first.

#include "src/preview/pack.hpp"

#include <optional>
#include <string_view>

namespace corvane::app {
class App;
}

namespace corvane::preview {

// The code block's Preview button. `pack` is the engine pack that may be fetched
// when the machine has no engine: the one this build was given.
void open_preview(app::App& app, std::string_view language, std::string_view content,
                  std::optional<PackSource> pack = published_pack());

}  // namespace corvane::preview
