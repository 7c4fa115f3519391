/*
 * Holds the fixed tables that the settings window draws from, with small functions that turn
 * sizes, scales and stored JSON into what it shows. The tables stay private and leave only as
 * read-only spans or string views, which remain valid for the whole run. No function keeps state,
 * so each result follows from its arguments and the constants. The readers of server-side values
 * check the JSON type before taking a value, and fall back to a default.
 */
#include "src/ui/settings/settings_rules.hpp"
#include "src/core/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane::ui::settings {

namespace {

using app::SettingsTab;

// The tab strip is drawn in this order, and tab_label searches the same rows. The row count is
// written out, so a new tab needs a larger number here as well as a case in tab_body's switch.
constexpr std::array<SettingsTabInfo, 7> TABS = {{
    {SettingsTab::General, IconKind::Settings, "General"},
    {SettingsTab::Interface, IconKind::Controls, "Interface"},
    {SettingsTab::Keyboard, IconKind::Keyboard, "Keyboard"},
    {SettingsTab::Personalization, IconKind::Sparkles, "Personalization"},
    {SettingsTab::DataControls, IconKind::Server, "Data Controls"},
    {SettingsTab::Account, IconKind::User, "Account"},
    {SettingsTab::About, IconKind::Info, "About"},
}};

// Neighbours lie at least 0.05 apart, far more than the tolerance in scale_selected, so a current
// scale can match no more than one choice.
constexpr std::array<float, 9> UI_SCALES = {0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f};
constexpr std::array<app::ThemeMode, 3> THEMES = {app::ThemeMode::System, app::ThemeMode::Light,
                                                  app::ThemeMode::Dark};
constexpr std::array<app::GlowStyle, 4> GLOWS = {app::GlowStyle::Magical, app::GlowStyle::Fire,
                                                 app::GlowStyle::Rainbow, app::GlowStyle::Radioactive};

// Each row names its setting by a pointer to a bool member, so one piece of drawing code can read
// and flip any of them on the Config it is given.
const std::array<InterfaceToggle, 3> UI_TOGGLES = {{
    {"Widescreen Mode", "Use the full window width for chats.", &app::Config::widescreen},
    {"Check for Updates", "On start, look for a newer release and offer to install it.",
     &app::Config::check_updates},
    {"Seasonal Touches",
     "Snow on the message box in winter, Christmas lights in December (shared with the terminal app).",
     &app::Config::seasonal},
}};

const std::array<InterfaceToggle, 6> CHAT_TOGGLES = {{
    {"Enter Key Behavior", "When off, press Ctrl+Enter to send and Enter for a new line.",
     &app::Config::send_on_enter},
    {"Title Auto-Generation", "Name new chats automatically from the first exchange.", &app::Config::auto_title},
    {"Follow-Up Auto-Generation", "Suggest follow-up questions after each reply.", &app::Config::follow_ups},
    {"Display Token Usage", "Show how many tokens each reply used.", &app::Config::show_usage},
    {"Notify When Done",
     "Show a desktop notification when a reply or a Code run finishes while the app is in the background.",
     &app::Config::notify_when_done},
    {"Keep Awake During Code",
     "Keep the computer awake while a Code session runs, even with the lid shut. When the run finishes it can "
     "sleep again. On a Mac, a shut lid stays awake only on mains power.",
     &app::Config::keep_awake},
}};

// Text for display only: nothing here binds a key, so a changed binding must be changed in this
// table by hand.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> SHORTCUTS = {{
    {"New Chat", "Ctrl+Shift+O"},
    {"Search Chats", "Ctrl+K"},
    {"Toggle Sidebar", "Ctrl+Shift+S"},
    {"Focus Chat Input", "Shift+Esc"},
    {"Thinking (cycle)", "Ctrl+T"},
    {"Send Message", "Enter"},
    {"New Line", "Shift+Enter"},
    {"Insert a Saved Prompt", "/"},
    {"Open Settings", "Ctrl+,"},
    {"Show Shortcuts", "Ctrl+/"},
    {"Zoom In / Out", "Ctrl+Plus / Ctrl+Minus"},
}};

const json::Value* ui_value(const json::Value& user_settings, const char* pointer) {
    return json::pointer(user_settings, pointer);
}

}  // namespace

std::span<const SettingsTabInfo> tab_infos() { return TABS; }

// Gives an empty label for a tab without a row. The view points at a string literal, so the caller
// may keep it.
std::string_view tab_label(app::SettingsTab tab) {
    auto it = std::find_if(TABS.begin(), TABS.end(), [&](const SettingsTabInfo& t) { return t.id == tab; });
    return it == TABS.end() ? std::string_view() : it->label;
}

// An 800-point screen gives 752; from 1048 points on, the width stays at 1000.
float window_width(float screen_width) { return std::min(screen_width - 48.0f, 1000.0f); }

// A 720-point screen gives 570. Below 510 the result stays at 360, and above 1050 it stays at 900.
float body_height(float screen_height) { return std::clamp(screen_height - 150.0f, 360.0f, 900.0f); }

std::span<const float> ui_scale_choices() { return UI_SCALES; }

// Rounds instead of cutting off: 0.7f is stored slightly below 0.7, so the product is about
// 69.999999, which has to read "70%".
std::string scale_label(float scale) { return fmt::format("{:.0f}%", static_cast<double>(scale) * 100.0); }

bool scale_selected(float choice, float current) { return std::fabs(choice - current) < 0.001f; }

std::span<const app::ThemeMode> theme_choices() { return THEMES; }
std::span<const app::GlowStyle> glow_choices() { return GLOWS; }

std::span<const InterfaceToggle> ui_toggles() { return UI_TOGGLES; }
std::span<const InterfaceToggle> chat_toggles() { return CHAT_TOGGLES; }

std::span<const std::pair<std::string_view, std::string_view>> shortcut_rows() { return SHORTCUTS; }

std::string system_prompt(const json::Value& user_settings) {
    const json::Value* v = ui_value(user_settings, "/ui/system");
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

json::Value default_params(const json::Value& user_settings) {
    const json::Value* v = ui_value(user_settings, "/ui/params");
    return v && v->is_object() ? *v : json::Value::object();
}

bool memory_enabled(const json::Value& user_settings) {
    const json::Value* v = ui_value(user_settings, "/ui/memory");
    // The order matters: the null test guards the type test, which guards the read. The number 1
    // or the text "true" therefore counts as off.
    return v && v->is_boolean() && v->get<bool>();
}

// Takes no key at all, so the 24 bullets cannot give away its length.
std::string hidden_key() {
    std::string dots;
    for (int i = 0; i < 24; ++i) dots += "\u2022";
    return dots;
}

std::string account_line(const api::SessionUser& user) { return fmt::format("{} \u00b7 {}", user.email, user.role); }

// The two literals are joined at compile time, so CORVANE_VERSION must be a string literal macro;
// the returned view then needs no owner.
std::string_view client_version() { return "v" CORVANE_VERSION; }

std::string server_version_text(std::string_view version) { return fmt::format("v{}", version); }

}  // namespace corvane::ui::settings
