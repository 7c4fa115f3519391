#pragma once
// The look of the client on the toolkit: the colour roles of the dark and light
// visuals (normal and festive), the spacing and text sizes, and following the
// theme setting.

#include "src/system/color_scheme.hpp"
#include "src/app/config.hpp"

#include "gui/context.hpp"
#include "gui/style.hpp"

namespace corvane::theme {

// The toolkit's dark or light defaults with the client's colour roles.
gui::Visuals visuals(bool dark, bool festive);
// Stores both palettes as the context's dark and light visuals.
void install_visuals(gui::Context& ctx, bool festive);
// Spacing, sizes, animation time and text styles; the same in both themes.
void apply_style_settings(gui::Context& ctx);
// The theme setting onto the toolkit's preference (changed only when it differs).
// With "System" the look follows the desktop's scheme through the toolkit; an
// Unknown scheme leaves the toolkit's own idea of the system (dark by default).
void apply_theme(gui::Context& ctx, app::ThemeMode mode, const SharedColorScheme& scheme);

// Whether the festive look is wanted for the seasonal setting and the day.
bool festive_wanted(bool seasonal, bool decorations_on, int month, int day);

}  // namespace corvane::theme
