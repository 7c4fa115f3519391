#pragma once
// The thinking effort: its four levels, their labels and descriptions, the
// chip in the composers that shows the level, and the "Thinking" menu that
// opens from it (a four-stop slider with a "Default" link). At "max" the chip
// and the menu take the colours of the current glow style.

#include "src/app/config.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/text.hpp"
#include "gui/ui.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {
class App;
}

namespace corvane::ui::effort {

// The stored levels in slider order.
inline constexpr std::array<std::string_view, 4> LEVELS{"none", "low", "high", "max"};

// "none" 0, "low" 1, "high" 2, "max" 3; none for any other text.
std::optional<size_t> is_valid_effort(std::string_view text);
// Absent "Default", "" "", "none" "Off", else the text with its first character upper-cased.
std::string effort_label(const std::optional<std::string>& level);
// The menu's line for a level; empty for a text outside the table.
std::string_view effort_description(const std::optional<std::string>& level);
// Stores the level and writes the settings file.
void set_effort(app::App& app, std::optional<std::string> level);

// The accent pair of a glow style (opaque).
struct Accent {
    gui::Color a;
    gui::Color b;
};
Accent style_accent(app::GlowStyle style);
// The style the glow last drew with; the chip and the menu read it.
app::GlowStyle current_glow_style();
void set_current_glow_style(app::GlowStyle style);

// The three bar colours of the chip at "max".
std::array<gui::Color, 3> max_bar_colours(app::GlowStyle style);

// A label whose characters light up as a highlight sweeps across every 1.6 s.
gui::TextLayoutRequest shimmer_label(std::string_view text, float size, float time, float strength);

// The slider's magnetic pull toward the nearest of the four stops, for u in 0..1.
float magnetic_value(float u);
// The stop index (0..3) a pointer x picks on a slider row from `left`, `width` wide.
size_t picked_stop(float x, float left, float width);

// What the menu returns: a choice (absent inner value = "Default") and, while the
// slider is dragged, whether the glow should show.
struct MenuResult {
    std::optional<std::optional<std::string>> choice;
    std::optional<bool> preview;
};

// The chip without its label, as a row too narrow for the label shows it.
inline constexpr float EFFORT_CHIP_MIN_WIDTH = 36;
void effort_chip(app::App& app, gui::Ui& ui, const Palette& pal);
// The width of the chip with its label.
float effort_chip_width(const app::App& app, gui::Ui& ui);
void effort_popup(gui::Ui& ui, app::App& app, const Palette& pal, const std::optional<std::string>& level);
MenuResult effort_menu(gui::Ui& ui, const Palette& pal, const std::optional<std::string>& level);
// The "Default · description" row; true when "Default" was picked.
bool default_effort_row(gui::Ui& ui, const Palette& pal, const std::optional<std::string>& level);

inline constexpr float EFFORT_POPUP_WIDTH = 300;

}  // namespace corvane::ui::effort
