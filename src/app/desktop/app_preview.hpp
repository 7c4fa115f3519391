#pragma once
// The App's side of previews: writes the page and opens it in the helper's
// window, or in the browser, or asks for the engine pack first.

#include <string_view>

namespace corvane::app {
class App;
}

namespace corvane::preview {

// The code block's Preview button.
void open_preview(app::App& app, std::string_view language, std::string_view content);

}  // namespace corvane::preview
