// The Keyboard tab (a read-only list of shortcuts) and the Personalization
// tab (the server-side memory switch and the user's memories).

#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/settings/settings.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "src/core/text.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <utility>
#include <vector>

namespace corvane::ui::settings {

// A filled box with rounded corners around the key names, which stay on one line.
void shortcut_badge(gui::Ui& ui, std::string_view keys) {
    const Palette pal = palette(ui.ctx());
    gui::Frame::none()
        .set_fill(pal[ToastFill])
        .set_inner_margin({8, 8, 3, 3})
        .set_corner_radius(kestrine::CornerRadius::same(6))
        .show(ui, [&](gui::Ui& inner) {
            inner.add(gui::Label(gui::RichText(std::string(keys)).size(13).color(pal[Text])).wrap(false));
        });
}

void keyboard_tab(gui::Ui& ui) {
    for (const auto& [action, keys] : shortcut_rows()) {
        // The rows come from a fixed table and have no editing control.
        setting_row(ui, action, [&](gui::Ui& row) { shortcut_badge(row, keys); });
        ui.add_space(4);
    }
}

void memory_row(app::App& app, gui::Ui& ui, const api::Memory& memory) {
    const Palette pal = palette(ui.ctx());
    // The id comes from the memory itself, not from its place in the list, so the widgets of the
    // remaining rows keep their ids when one is deleted.
    ui.push_id(std::pair<std::string_view, std::string_view>("memory", memory.id), [&](gui::Ui& scope) {
        // Laid out from the right, so the delete button takes its place at the edge first and the
        // text gets the width that is left.
        scope.allocate_ui_with_layout({scope.available_width(), 32}, gui::Layout::right_to_left(gui::Align::Center),
                                      [&](gui::Ui& row) {
                                          row.set_min_height(32);
                                          if (icons::icon_button(row, IconKind::Delete, "Delete", std::nullopt, 28).clicked()) {
                                              // The row disappears once app.memories no longer
                                              // holds the entry; nothing is removed from the list
                                              // being drawn.
                                              app.delete_memory(memory.id);
                                          }
                                          row.with_layout(gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& text) {
                                              text.add(gui::Label(gui::RichText(memory.content).size(13.5f).color(pal[Text])));
                                          });
                                      });
    });
}

void personalization_tab(app::App& app, app::SettingsForm& form, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    // A local copy that the switch flips. The change takes hold through set_ui_setting, as the
    // next frame reads the settings again.
    bool on = memory_enabled(app.user_settings);
    setting_row(ui, "Memory", [&](gui::Ui& row) {
        if (toggle_switch(row, on).changed()) app.set_ui_setting("memory", on);
    });
    description(ui,
                "You can personalize your interactions with LLMs by adding memories, making them more helpful and "
                "tailored to you.",
                12, 0);

    section_title(ui, "Memories");
    ui.horizontal([&](gui::Ui& row) {
        // Leaves 80 points for the button, with a minimum of 60 for the field: a row of 300 gives
        // 220, a row of 100 gives 60.
        row.allocate_ui_with_layout({std::max(row.available_width() - 80, 60.0f), 36},
                                    gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& field) {
                                        text_field(field, form.new_memory, "Enter a detail about yourself", false);
                                    });
        // The button call stands first because it also draws the button; testing the text first
        // would hide it while the field is blank. On a click the field is emptied at once, without
        // waiting for the server's answer.
        if (secondary_button(row, "Add").clicked() && !core::is_blank(form.new_memory)) {
            // Sent as typed; only a blank text is refused.
            app.add_memory(std::exchange(form.new_memory, std::string()));
        }
    });
    ui.add_space(4);

    // The hint stands in for the list. This return means that anything meant to show without
    // memories has to be drawn above it.
    if (app.memories.empty()) {
        ui.add(gui::Label(gui::RichText("Memories accessible by LLMs will be shown here.").size(13).color(pal[Muted])));
        return;
    }
    // Iterates over a copy because a delete click inside a row may change app.memories during the
    // loop. The reference each row holds, and the id it passes on, stay valid until the loop ends.
    const std::vector<api::Memory> memories = app.memories;
    for (const auto& memory : memories) memory_row(app, ui, memory);
}

}  // namespace corvane::ui::settings
