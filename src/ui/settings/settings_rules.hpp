#pragma once
// The settings window's decisions, apart from drawing: the tab table, the
// window's size, the choices of its combo boxes, the shortcut list, and how
// the server-side values are read.

#include "src/app/app.hpp"
#include "src/app/config.hpp"
#include "src/core/json.hpp"
#include "src/ui/widgets/icons.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::ui::settings {

struct SettingsTabInfo {
    app::SettingsTab id;
    IconKind icon;
    std::string_view label;
};

// In display order: Data Controls comes before Account.
std::span<const SettingsTabInfo> tab_infos();
std::string_view tab_label(app::SettingsTab tab);

// The window's content width for a screen width, and the height its lower part keeps.
float window_width(float screen_width);
float body_height(float screen_height);
// The most the tab body's scroll area shows.
inline float body_scroll_height(float body_height) { return body_height - 80; }

// [SECTION] Combo boxes
std::span<const float> ui_scale_choices();
// "80%" for 0.8.
std::string scale_label(float scale);
bool scale_selected(float choice, float current);
std::span<const app::ThemeMode> theme_choices();
std::span<const app::GlowStyle> glow_choices();

// [SECTION] Interface toggles
struct InterfaceToggle {
    std::string_view label;
    std::string_view description;
    bool app::Config::*flag;
};
// The UI section's toggles (after UI Scale), then the Chat section's.
std::span<const InterfaceToggle> ui_toggles();
std::span<const InterfaceToggle> chat_toggles();

// [SECTION] Keyboard
std::span<const std::pair<std::string_view, std::string_view>> shortcut_rows();

// [SECTION] Server-side values
// The text at "/ui/system"; empty when missing or not a string.
std::string system_prompt(const json::Value& user_settings);
// A copy of the object at "/ui/params"; an empty object when missing or not an object.
json::Value default_params(const json::Value& user_settings);
// "/ui/memory" as a JSON boolean; anything else is off.
bool memory_enabled(const json::Value& user_settings);

// [SECTION] Account
// What the hidden key shows, whatever its length.
std::string hidden_key();
// "{e-mail} · {role}".
std::string account_line(const api::SessionUser& user);

// [SECTION] About
std::string_view client_version();
std::string server_version_text(std::string_view version);

}  // namespace corvane::ui::settings
