// The composer's toolbar row: the "+" menu (upload files, attach a knowledge
// base), the "Integrations" switches, the "Tools" choice, one chip per feature
// that is on, and the composer buttons at the right end.

#include "src/api/record_helpers.hpp"
#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/popup.hpp"
#include "gui/widgets.hpp"

#include <fmt/core.h>

namespace corvane::ui::chat_view {

namespace {

constexpr gui::Color CHIP_TEXT{96, 165, 250, 255};
constexpr gui::Color CHIP_FILL{8, 17, 33, 34};

// The server's configuration decides which features are offered at all; whether one is on is kept
// apart, in the App flag that feature_switch returns.
bool feature_available(const app::ServerConfig& config, Feature feature) {
    switch (feature) {
        case Feature::WebSearch: return config.enable_web_search;
        case Feature::Image: return config.enable_image_generation;
        case Feature::CodeInterpreter: return config.enable_code_interpreter;
    }
    return false;
}

// Hands out a reference to the App's own flag, so a checkbox or a chip that writes to it changes
// the setting directly. CodeInterpreter leaves the switch to reach the final return, which gives
// every path a valid reference.
bool& feature_switch(app::App& app, Feature feature) {
    switch (feature) {
        case Feature::WebSearch: return app.web_search;
        case Feature::Image: return app.image_generation;
        case Feature::CodeInterpreter: break;
    }
    return app.code_interpreter;
}

// Keeps the order of FEATURE_TOGGLES, which is then the order of both the switches and the chips.
// The copies point to string literals, so their texts stay valid.
std::vector<FeatureToggle> available_features(const app::ServerConfig& config) {
    std::vector<FeatureToggle> out;
    for (const FeatureToggle& toggle : FEATURE_TOGGLES) {
        if (feature_available(config, toggle.feature)) out.push_back(toggle);
    }
    return out;
}

// One row per base. A click adds a ready record to the attachments and closes the menu.
void attach_knowledge(const std::vector<api::Knowledge>& bases, app::App& app, gui::Ui& ui) {
    ui.with_layout(gui::Layout::top_down_justified(gui::Align::Min), [&](gui::Ui& list) {
        for (const api::Knowledge& base : bases) {
            gui::Response button = list.selectable_label(false, base.name);
            if (!base.description.empty()) button.on_hover_text(base.description);
            if (button.clicked()) {
                // A second click on the same base attaches it again.
                app.attachments.push_back(knowledge_attachment(base));
                gui::close_menu(list);
            }
        }
    });
}

// The submenu row "Knowledge"; dimmed and inert while no base is loaded.
void knowledge_menu(gui::Ui& ui, bool enabled, const std::vector<api::Knowledge>& bases, app::App& app) {
    ui.add_enabled_ui(enabled, [&](gui::Ui& area) {
        const gui::Response entry = area.selectable_label(false, "\xF0\x9F\x93\x9A  Knowledge");
        const float side = area.style().spacing.icon_width;
        // The chevron is painted over the row and is not part of its label. Its centre lies one
        // icon width in from the right edge: with a side of 14 and an edge at 200 it covers 179 to
        // 193.
        icons::draw_icon(area, IconKind::ChevronRight,
                         gui::rect_from_center_size({entry.rect.max.x - side, entry.rect.center().y}, {side, side}),
                         area.visuals().weak_text_color());
        gui::submenu_beside(area, entry, [&](gui::Ui& sub) { attach_knowledge(bases, app, sub); }, 240.0f);
    });
}

// Both entries are rows of one kind, so their icons and labels line up.
void upload_menu(app::App& app, gui::Ui& ui) {
    ui.set_width(210);
    // The rows are built from a copy, so the list being walked does not depend on the App, which
    // the click handlers may change.
    const std::vector<api::Knowledge> bases = app.knowledge;
    ui.with_layout(gui::Layout::top_down_justified(gui::Align::Min), [&](gui::Ui& list) {
        if (list.selectable_label(false, "\xF0\x9F\x93\x8E  Upload files").clicked()) {
            app.pick_files();
            gui::close_menu(list);
        }
        knowledge_menu(list, !bases.empty(), bases, app);
    });
}

// Each checkbox edits the App's flag in place, so there is no result to write back.
void integrations_menu(gui::Ui& ui, const std::vector<FeatureToggle>& features, app::App& app) {
    ui.set_width(220);
    for (const FeatureToggle& toggle : features) {
        ui.checkbox(feature_switch(app, toggle.feature), fmt::format("{}  {}", toggle.icon, toggle.label));
    }
}

// The selection is a set of tool ids, not names, so two tools with the same name are still ticked
// separately.
void tools_menu(gui::Ui& ui, const std::vector<api::Tool>& tools, std::set<std::string>& selected) {
    ui.set_width(240);
    for (const api::Tool& tool : tools) {
        // A set has no bool to bind to, so the checkbox edits this local copy, and the set is
        // updated only when it reports a change. Clicking a ticked tool turns the copy false and
        // erases its id.
        bool ticked = selected.count(tool.id) != 0;
        gui::Response box = ui.checkbox(ticked, tool.name);
        const std::string description = api::json_description(tool);
        if (!description.empty()) box.on_hover_text(description);
        if (box.changed()) {
            if (ticked) selected.insert(tool.id);
            else selected.erase(tool.id);
        }
    }
}

gui::Response feature_chip(gui::Ui& ui, const FeatureToggle& toggle) {
    auto chip_button = [](const std::string& text) {
        return gui::Button(gui::RichText(text).size(13).color(CHIP_TEXT))
            .fill(CHIP_FILL)
            .corner_radius(gui::CornerRadius::same(14));
    };
    const std::string whole = fmt::format("{} {}", toggle.icon, toggle.label);
    // Measured at the same size, 13, as the button's text; if the two differ, the fit test below
    // is wrong.
    const float text = ui.painter().layout_no_wrap(whole, {13, gui::FontFamily::proportional()}, CHIP_TEXT)->size.x;
    // The padding counts on both sides: a text of 90 with a padding of 8 needs 106, so with 100
    // left only the icon is shown.
    const bool fits = text + 2 * ui.spacing().button_padding.x <= ui.available_width();
    gui::Response chip = ui.add(chip_button(fits ? whole : std::string(toggle.icon)));
    return chip.on_hover_text("Turn off");
}

}  // namespace

// Works out the widths first, then draws the menu buttons, the composer buttons and the chips.
// composer_buttons runs once per call, in the row or on a line below, and receives send by
// reference.
void plus_menu(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool& send) {
    const std::vector<FeatureToggle> features = available_features(app.server_config);
    const size_t tool_count = app.selected_tool_ids.size();
    const std::string tool_label = tool_count == 0 ? std::string() : std::to_string(tool_count);

    // The buttons at the right end go onto a row of their own when the row cannot hold
    // them beside the menu buttons; the feature chips take what is left between.
    const float gap = 2;
    // These sums must follow the buttons drawn below: 34 is the size given to each icon button,
    // and a button that is left out adds nothing. With both menus and a Tools button 50 wide the
    // total is 34 + 36 + 52 = 122.
    float menus = 34;
    if (!features.empty()) menus += gap + 34;
    if (!app.tools.empty()) menus += gap + icons::icon_text_button_width(ui, tool_label);
    const float width = ui.available_width();
    const bool one_row = menus + 6 + composer_buttons_min_width(app, ui) <= width;
    // Shared by both placements, so the composer buttons keep their id when a change of width
    // moves them to the other row.
    const gui::Id right_id = gui::Id::make(std::string_view("composer_buttons"));

    ui.allocate_ui_with_layout({width, 36}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = gap;

        const gui::Id upload_popup = row.make_persistent_id(std::string_view("composer_upload_menu"));
        gui::Response plus = icons::icon_button(row, IconKind::Plus, "Upload files, add knowledge", std::nullopt, 34);
        if (plus.clicked()) row.ctx().memory().toggle_popup(upload_popup);
        gui::popup_below_widget(row, upload_popup, plus, gui::PopupOptions{},
                                [&](gui::Ui& menu) { upload_menu(app, menu); });

        if (!features.empty()) {
            const gui::Id popup = row.make_persistent_id(std::string_view("composer_integrations"));
            gui::Response button = icons::icon_button(row, IconKind::Integrations, "Integrations", std::nullopt, 34);
            if (button.clicked()) row.ctx().memory().toggle_popup(popup);
            // Stays open while boxes are ticked, so several switches can be changed in one visit.
            // The upload menu closes itself after a choice instead.
            gui::popup_below_widget(row, popup, button,
                                    gui::PopupOptions{.close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
                                    [&](gui::Ui& menu) { integrations_menu(menu, features, app); });
        }

        if (!app.tools.empty()) {
            const gui::Id popup = row.make_persistent_id(std::string_view("composer_tools"));
            gui::Response button = icons::icon_text_button(row, IconKind::Tools, tool_label, "Tools");
            if (button.clicked()) row.ctx().memory().toggle_popup(popup);
            gui::popup_below_widget(row, popup, button,
                                    gui::PopupOptions{.close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
                                    [&](gui::Ui& menu) { tools_menu(menu, app.tools, app.selected_tool_ids); });
        }

        gui::Rect rest = row.available_rect_before_wrap();
        if (one_row) {
            // Made from ui and not from row, as on the separate line below, so the parent is the
            // same in both placements.
            gui::Ui right = ui.child_ui_with_id(rest, gui::Layout::right_to_left(gui::Align::Center), right_id);
            composer_buttons(app, right, pal, send);
            // The buttons fill from the right, so the left edge of their used area is where the
            // chips must stop, less a gap of 6. If they start at 500, the chips end at 494; the
            // max keeps the width from going negative.
            rest.max.x = std::max(rest.min.x, right.min_rect().min.x - 6);
        }
        // Each chip that is on shows whole where it fits, else as its icon alone.
        gui::Ui chips = row.child_ui_with_id(rest, gui::Layout::left_to_right(gui::Align::Center),
                                             gui::Id::make(std::string_view("composer_feature_chips")));
        // Even an icon alone may not fit; the clip then cuts it off instead of letting it run over
        // the composer buttons.
        chips.set_clip_rect(gui::intersect(chips.clip_rect(), rest));
        chips.spacing_mut().item_spacing.x = gap;
        for (const FeatureToggle& toggle : features) {
            bool& on = feature_switch(app, toggle.feature);
            // The order matters: feature_chip draws the chip as well as reporting the click, so
            // testing the flag first keeps chips of switched-off features from appearing.
            if (on && feature_chip(chips, toggle).clicked()) on = false;
        }
        // The child areas were placed by rectangle, so the row is told here that this space is
        // taken.
        row.advance_cursor_after_rect(rest);
    });
    if (!one_row) {
        ui.add_space(4);
        const gui::Rect line = ui.allocate_space({width, 36});
        gui::Ui right = ui.child_ui_with_id(line, gui::Layout::right_to_left(gui::Align::Center), right_id);
        composer_buttons(app, right, pal, send);
    }
}

}  // namespace corvane::ui::chat_view
