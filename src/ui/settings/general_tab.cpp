// The General and Interface tabs: the look, the default system prompt and
// generation parameters (server-side), and the window and chat preferences
// (config.json).

#include "src/ui/settings/param_rows.hpp"
#include "src/ui/settings/settings.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"
#include "gui/slider.hpp"
#include "gui/widgets.hpp"

#include <string>

namespace corvane::ui::settings {

namespace {

// A combo box of names; `pick` runs for every click on an entry.
template <class T, class Pick>
void name_combo(gui::Ui& ui, std::string_view id, float width, std::string shown, std::span<const T> values,
                const T& current, Pick&& pick, const std::function<std::string(const T&)>& name_of,
                const std::function<bool(const T&, const T&)>& selected_when) {
    // The id is derived from the enclosing ui and the given name, so two combos in the same ui
    // need different names.
    gui::ComboBox(ui.make_persistent_id(id)).width(width).selected_text(std::move(shown)).show_ui(ui, [&](gui::Ui& list) {
        for (const T& value : values) {
            // The caller decides what counts as selected: the scale list passes scale_selected for
            // its floats, while the enum lists pass plain equality.
            if (list.selectable_label(selected_when(value, current), name_of(value)).clicked()) pick(value);
        }
    });
}

}  // namespace

// Theme changes go to the local config, while the prompt and the parameters go through
// set_ui_setting. The tab holds no state of its own: values are read from the app each frame, and
// the flag for the parameter section lives in the ui's temporary data.
void general_tab(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    section_title(ui, "WebUI Settings");

    setting_row(ui, "Theme", [&](gui::Ui& row) {
        name_combo<app::ThemeMode>(
            row, "settings_theme", 130, std::string(app::to_name(app.config.theme)), theme_choices(), app.config.theme,
            [&](app::ThemeMode mode) {
                // Picking the current theme writes nothing.
                if (mode == app.config.theme) return;
                app.config.theme = mode;
                // The theme is written out as soon as it is picked, without waiting for Save.
                app.save_config();
            },
            [](const app::ThemeMode& m) { return std::string(app::to_name(m)); },
            [](const app::ThemeMode& a, const app::ThemeMode& b) { return a == b; });
    });
    description(ui, "Choose the color theme used by the interface.");

    setting_row(ui, "Language", [&](gui::Ui& row) {
        // The list has a single entry that is permanently selected, and a click on it changes
        // nothing.
        gui::ComboBox(row.make_persistent_id(std::string_view("settings_lang")))
            .width(130)
            .selected_text(std::string("English (US)"))
            .show_ui(row, [&](gui::Ui& list) { list.selectable_label(true, "English (US)"); });
    });
    description(ui, "Choose the language used for interface text.");

    ui.add(gui::Label(gui::RichText("System Prompt").size(15).color(pal[Text])).wrap(false));
    ui.add_space(4);
    // A fresh copy each frame. An edit survives because it is handed to set_ui_setting in the
    // frame where it happens; without that the next frame would show the old text again.
    std::string prompt = system_prompt(app.user_settings);
    if (text_area(ui, prompt, "Enter system prompt here", 1).changed()) app.set_ui_setting("system", prompt);
    description(ui, "Set the default system prompt for new chats.");

    section_title(ui, "Advanced Parameters");
    // A fixed id that does not depend on the enclosing ui, so the read here and the write from
    // inside the row reach the same entry. With no entry yet, the parameters start hidden.
    const gui::Id flag = gui::Id::make("settings_show_params");
    bool shown = ui.data().get_temp<bool>(flag).value_or(false);
    setting_row(ui, "Model parameters", [&](gui::Ui& row) {
        const char* text = shown ? "Hide" : "Show";
        if (row.add(gui::Button(gui::RichText(text).size(14).color(pal[Muted])).frame(false)).clicked()) {
            // Flipping the local copy as well makes the rows below appear or disappear in this
            // frame; the stored flag serves the next one.
            shown = !shown;
            row.data().insert_temp(flag, shown);
        }
    });
    description(ui, "Show or hide custom generation parameters.");
    // The parameter rows have to stay last in this tab, since whatever follows this return is
    // skipped while they are hidden.
    if (!shown) return;

    json::Value params = default_params(app.user_settings);
    // Drawing the rows can itself change the object, because they clamp and convert what they
    // find: a stored temperature of 3 comes back as 2.0. Comparing the text before and after
    // catches this as well as edits by hand.
    const std::string before = params.dump();
    thinking_params(ui, params);
    // False leaves out the presence penalty, which belongs to the chat controls.
    generation_param_rows(ui, params, false);
    // Compared as text: 40 and 40.0 are different values to the server.
    if (params.dump() != before) app.set_ui_setting("params", std::move(params));
}

void interface_tab(app::App& app, gui::Ui& ui) {
    app::Config& config = app.config;
    // The switch edits the config field directly through the table's member pointer. Nothing is
    // written to disk here; that is left to Save.
    auto toggle_row = [&](const InterfaceToggle& t) {
        setting_row(ui, t.label, [&](gui::Ui& row) { toggle_switch(row, config.*t.flag); });
        description(ui, t.description);
    };

    section_title(ui, "UI");
    setting_row(ui, "UI Scale", [&](gui::Ui& row) {
        name_combo<float>(
            row, "ui_scale", 90, scale_label(config.ui_scale), ui_scale_choices(), config.ui_scale,
            [&](float scale) {
                config.ui_scale = scale;
                // The zoom is applied to the whole gui context at once, so the window itself
                // rescales as soon as a scale is picked.
                row.ctx().set_zoom_factor(scale);
                app.save_config();
            },
            [](const float& s) { return scale_label(s); }, [](const float& a, const float& b) { return scale_selected(a, b); });
    });
    description(ui, "Make everything bigger or smaller.");
    for (const auto& t : ui_toggles()) toggle_row(t);

    setting_row(ui, "Max Effort Glow", [&](gui::Ui& row) {
        name_combo<app::GlowStyle>(
            row, "max_glow", 130, std::string(app::to_name(config.max_glow)), glow_choices(), config.max_glow,
            [&](app::GlowStyle style) {
                config.max_glow = style;
                // Like the theme and the scale, the glow style is saved on the click.
                app.save_config();
            },
            [](const app::GlowStyle& g) { return std::string(app::to_name(g)); },
            [](const app::GlowStyle& a, const app::GlowStyle& b) { return a == b; });
    });
    description(ui, "How the message box glows when Thinking is at Max (shared with the terminal app).");

    setting_row(ui, "Scroll Speed", [&](gui::Ui& row) {
        // The slider edits the config value in place between 0.5 and 5 in steps of 0.25. As with
        // the switches, dragging does not save the file.
        gui::Slider(config.scroll_speed, 0.5f, 5.0f).step(0.25).suffix("\u00d7").ui(row);
    });
    description(ui, "How far the mouse wheel and touchpad scroll (shared with the terminal app).");

    section_title(ui, "Chat");
    for (const auto& t : chat_toggles()) toggle_row(t);
}

}  // namespace corvane::ui::settings
