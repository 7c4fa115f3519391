#pragma once
// The signed-out window: a sign-in card in the middle with its glow, and a
// theme button in the top-right corner. All state lives in the App.

#include "src/ui/widgets/icons.hpp"
#include "src/core/version.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/context.hpp"
#include "gui/response.hpp"
#include "gui/ui.hpp"

#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui::login {

inline constexpr std::string_view LOGO_URI = "bytes://../../assets/icons/corvane.png";
inline constexpr std::string_view FOOTER = "Corvane v" CORVANE_VERSION "  \u00b7  your chats stay on your server";

// Card width for the available width, and the gap above it for the available height.
float card_width(float available_width);
float top_gap(float available_height);

void show(app::App& app, gui::Context& ctx);
void login_card(gui::Ui& column, app::App& app, float width, const Palette& pal, gui::ShapeIdx glow_slot);
// One labelled input; `show_password` is given only for the password.
gui::Response login_field(gui::Ui& column, const std::string& caption, IconKind icon, std::string& text,
                          const std::string& placeholder, bool* show_password);

}  // namespace corvane::ui::login
