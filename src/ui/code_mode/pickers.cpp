/*
 * Draws the buttons that show the folder, permission mode and model of the code screen, and the
 * menus that open below them. Each button measures and paints its label within the room given,
 * toggles a popup under a fixed id and then shows that popup, whose rows note a click and act on
 * it after their loop. A session passed in fixes the folder and the model, so those two buttons
 * then only inform; without one they show and change the defaults in the config. The permission
 * button takes no session and can be clicked at any time. The text typed into the model search
 * lives in the gui's temporary store between frames.
 */
#include "src/ui/code_mode/code_mode.hpp"

#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/rules/json_lists.hpp"
#include "src/core/text.hpp"
#include "src/ui/code_mode/paths.hpp"
#include "src/ui/code_mode/slash_commands.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

namespace corvane::ui::code_mode {

using agent::PermissionMode;
using icons::IconKind;

namespace {

gui::FontSelection picker_font(float size) { return {size, gui::FontFamily::proportional()}; }

struct ModeTexts {
    PermissionMode mode;
    std::string_view label, title, description;
};
// The menu lists the modes in this order, and the first entry also serves as the fallback in
// mode_texts.
constexpr ModeTexts MODES[] = {
    {PermissionMode::Ask, "Ask", "Ask before changes", "Approve every file change and command."},
    {PermissionMode::AutoEdit, "Auto-edit", "Accept edits automatically",
     "Change files without asking; ask before commands."},
    {PermissionMode::Auto, "Auto", "Run everything automatically", "Never ask. Only for folders you trust it with."},
};

// The reference points into the constant table, so callers may keep it for as long as they like.
const ModeTexts& mode_texts(PermissionMode mode) {
    for (const ModeTexts& m : MODES)
        if (m.mode == mode) return m;
    return MODES[0];
}

// Only a click outside closes these popups by itself, so one can click into the search field
// without losing the menu. In return, each menu has to call close_menu once a choice is made.
gui::PopupOptions popup_width(float width) {
    gui::PopupOptions options;
    options.width = width;
    options.close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside;
    return options;
}

void paint_picker_text(gui::Ui& ui, const std::shared_ptr<const gui::TextBlock>& block, float x, float middle,
                    gui::Color colour) {
    ui.painter().galley({x, middle - block->size.y / 2}, block, colour);
}

void folder_menu(app::App& app, gui::Ui& ui) {
    ui.spacing_mut().item_spacing.y = 1;
    // The loop below walks the config's own list by reference, so the click is kept as a copy and
    // passed on afterwards; a change to the list in mid-loop would leave the iterator dangling.
    std::optional<std::filesystem::path> chosen;
    for (const auto& folder : app.config.code_folders) {
        if (menu_item(ui, IconKind::Folder, folder_name(folder.native()))
                .on_hover_text(agent::tools::lossy_utf8(folder.native()))
                .clicked())
            chosen = folder;
    }
    if (menu_item(ui, IconKind::Plus, "Choose a folder\u2026").clicked()) {
        app::code_mode::pick_folder(app);
        gui::close_menu(ui);
    }
    if (chosen) {
        app::code_mode::add_folder(app, *chosen);
        gui::close_menu(ui);
    }
}

// Each row is 54 high, with the title 8 below its top and the description 30 below. The current
// mode has the same fill as a hovered row and also a tick.
void permission_menu(app::App& app, gui::Ui& ui, const Palette& pal, PermissionMode current) {
    ui.spacing_mut().item_spacing.y = 2;
    std::optional<PermissionMode> chosen;
    for (const ModeTexts& m : MODES) {
        const float width = ui.available_width();
        auto [rect, response] = ui.allocate_exact_size({width, 54}, gui::Sense::click_only());
        response = ui.interact_with_role(rect, ui.id().with(std::string_view("permission_row")).with(static_cast<int>(m.mode)),
                                         gui::Sense::click_only(), gui::WidgetRole::Button, std::string(m.title),
                                         m.mode == current);
        if (response.hovered() || m.mode == current)
            ui.painter().rect_filled(rect, gui::CornerRadius::same(10), pal[SecondaryFill]);
        auto title = ui.ctx().layout(gui::TextJob::simple(std::string(m.title), picker_font(14.5f), pal[Text]));
        ui.painter().galley({rect.min.x + 12, rect.min.y + 8}, title, pal[Text]);
        // Starting at 12 and at most width - 50 wide, the description ends 38 before the right
        // edge, short of the tick, which begins about 25 from it.
        auto description = ui.ctx().layout(elided_text_job(std::string(m.description), pal[Muted], width - 50, 12.5f));
        ui.painter().galley({rect.min.x + 12, rect.min.y + 30}, description, pal[Muted]);
        if (m.mode == current)
            icons::draw_icon(ui, IconKind::Check, gui::rect_from_center_size({rect.max.x - 18, rect.center().y}, {15, 15}),
                             pal[Text]);
        response.on_hover_text(std::string(m.description));
        if (response.clicked()) chosen = m.mode;
    }
    if (chosen) {
        app::code_mode::set_permission_mode(app, *chosen);
        gui::close_menu(ui);
    }
}

// The one key under which the search text is stored. model_list reads and writes it, model_rows
// removes it, and the id of the text field is derived from it, so all three must go on using this
// function.
const gui::Id& model_search_id() {
    static const gui::Id id = gui::Id::make(std::string_view("code_model_search"));
    return id;
}

// Edits the caller's string in place; the caller has to store it, as nothing here outlives the
// frame.
void model_search_row(gui::Ui& ui, const Palette& pal, std::string& search) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_min_height(36);
        row.add_space(6);
        auto [icon, response] = row.allocate_exact_size({18, 18}, gui::Sense::hover_only());
        (void)response;
        icons::draw_icon(row, IconKind::Search, icon, pal[Muted]);
        gui::Response field = row.add(gui::TextEdit::singleline(search)
                                          .id(model_search_id().with(std::string_view("field")))
                                          .hint_text(gui::RichText("Search a model").color(pal[Muted]))
                                          .frame(false)
                                          .font_size(15.5f)
                                          .desired_width(row.available_width()));
        // Asked for on each frame the menu is drawn, so typing goes to the search without a click
        // on the field first.
        field.request_focus();
    });
}

// The pointers are borrowed and must stay valid for the whole call. The row whose id equals the
// preselected one is filled and ticked; with no preselection no row is.
void model_rows(app::App& app, gui::Ui& ui, const Palette& pal, const std::vector<const api::Model*>& models,
                const std::optional<std::string>& preselected) {
    std::optional<std::string> picked;
    for (const api::Model* model : models) {
        const float width = ui.available_width();
        // A model without a name is listed under its id, so no row is blank.
        const std::string name = model->name.empty() ? model->id : model->name;
        auto [rect, response] = ui.allocate_exact_size({width, 40}, gui::Sense::click_only());
        const bool chosen = preselected && *preselected == model->id;
        response = ui.interact_with_role(rect, ui.id().with(std::string_view("model_row")).with(model->id),
                                         gui::Sense::click_only(), gui::WidgetRole::Button, name, chosen);
        if (response.hovered() || chosen) ui.painter().rect_filled(rect, gui::CornerRadius::same(12), pal[SecondaryFill]);
        const gui::Rect picture = gui::rect_from_center_size({rect.min.x + 20, rect.center().y}, {20, 20});
        const auto image = app.model_image_url(model->id);
        // A model with no picture gets a plain square of the same size, which keeps the names
        // aligned.
        if (image && !image->empty()) {
            ui.put(picture, gui::UriImage(*image).fit_to_exact_size({20, 20}).corner_radius(gui::CornerRadius::same(6)));
        } else {
            ui.painter().rect_filled(picture, gui::CornerRadius::same(6), pal[IconHover]);
        }
        // Leaves 40 at each end: the picture takes the left, and the tick at the right begins 28
        // from the edge.
        auto text = ui.ctx().layout(elided_text_job(name, pal[Text], width - 80, 15.5f));
        paint_picker_text(ui, text, rect.min.x + 40, rect.center().y, pal[Text]);
        if (chosen)
            icons::draw_icon(ui, IconKind::Check, gui::rect_from_center_size({rect.max.x - 20, rect.center().y}, {16, 16}),
                             pal[Text]);
        if (response.clicked()) picked = model->id;
    }
    if (picked) {
        app.config.code_model = *picked;
        app.save_config();
        // Without this the menu would open next time still filtered by the old search.
        ui.data().remove_temp(model_search_id());
        gui::close_menu(ui);
    }
}

// On each frame the stored text is loaded, shown for editing and stored again before the models
// are filtered, so a typed letter already narrows the list in the same frame. The search row stays
// outside the scroll area and so remains in view.
void model_list(app::App& app, gui::Ui& ui, const Palette& pal, const std::optional<std::string>& preselected) {
    std::string search = ui.data().get_temp<std::string>(model_search_id()).value_or("");
    model_search_row(ui, pal, search);
    ui.data().insert_temp(model_search_id(), search);
    const std::string query = core::to_lower_full(search);
    const std::vector<api::Model> visible = app::collect_visible_code_models(app.models, query);
    std::vector<const api::Model*> kept;
    // These point into the vector above, which must live and stay unchanged until the rows are
    // drawn; that holds as the scroll area runs its closure before this function returns.
    for (const api::Model& model : visible) kept.push_back(&model);
    ui.spacing_mut().item_spacing.y = 2;
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make(std::string_view("code_model_list")))
        .max_height(360)
        .show(ui, [&](gui::Ui& list) { model_rows(app, list, pal, kept, preselected); });
}

}  // namespace

// The width dropdown_button takes when its label is not cut, for laying out a row in advance. A
// label 60 wide gives 114 when clickable and 102 when not. The sums and the font size must match
// those in dropdown_button.
float dropdown_button_width(gui::Ui& ui, const std::string& label, bool clickable) {
    return ui.ctx().layout(gui::TextJob::simple(label, picker_font(14), gui::Color{}))->size.x + 34 + (clickable ? 20 : 8);
}

gui::Response dropdown_button(gui::Ui& ui, const Palette& pal, uint8_t icon, const std::string& label,
                              const std::string& tooltip, bool clickable, float max_width) {
    // The room around the label: 30 before it for the icon, and after it 24 with an arrow or 12
    // without.
    const float frame = 34 + (clickable ? 20 : 8);
    // A label too long for the room is cut with "…"; the tooltip and the widget keep it whole.
    auto text_for = [&](gui::Color colour) {
        return ui.ctx().layout(elided_text_job(label, colour, std::max(max_width - frame, 12.0f), 14));
    };
    // With 120 to fill and an arrow, the label gets 66 and the button is at most 120 wide. With
    // only 50 the label still gets 12, so the button may reach 66 and exceed the room given.
    const float width = std::min(text_for(pal[Muted])->size.x + frame, std::max(max_width, frame + 12));
    auto [rect, response] = ui.allocate_exact_size({width, 34}, clickable ? gui::Sense::click_only() : gui::Sense::hover_only());
    // Label and icon are part of the id, so several of these buttons can share one parent. The id
    // therefore changes with the label, which is why the menus are kept under fixed ids of their
    // own.
    response = ui.interact_with_role(rect, ui.id().with(std::string_view("dropdown")).with(label).with(icon),
                                     clickable ? gui::Sense::click_only() : gui::Sense::hover_only(),
                                     gui::WidgetRole::Button, label);
    const bool lit = clickable && response.hovered();
    if (lit) ui.painter().rect_filled(rect, gui::CornerRadius::same(17), pal[IconHover]);
    const gui::Color colour = lit ? pal[Text] : pal[Muted];
    icons::draw_icon(ui, static_cast<IconKind>(icon), gui::rect_from_center_size({rect.min.x + 17, rect.center().y}, {18, 18}),
                     colour);
    paint_picker_text(ui, text_for(colour), rect.min.x + 30, rect.center().y, colour);
    if (clickable)
        icons::draw_icon(ui, IconKind::ChevronDown, gui::rect_from_center_size({rect.max.x - 12, rect.center().y}, {13, 13}),
                         colour);
    if (!tooltip.empty()) response.on_hover_text(tooltip);
    return response;
}

// A session's own folder comes first, then the front of the config's list, and a prompt when that
// is empty.
std::string folder_button_label(const app::App& app, const Session* session) {
    if (session) return folder_name(session->folder.native());
    const auto& folders = app.config.code_folders;
    return folders.empty() ? "Choose folder" : folder_name(folders.front().native());
}

std::string permission_button_label(const app::App& app) { return std::string(mode_texts(app.config.code_permission).label); }

// With a session the button is drawn as not clickable and the function returns before any popup,
// so the folder of a session cannot be switched from here.
void folder_button(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, float max_width) {
    const uint8_t icon = static_cast<uint8_t>(IconKind::Folder);
    const std::string label = folder_button_label(app, session);
    if (session) {
        dropdown_button(ui, pal, icon, label, agent::tools::lossy_utf8(session->folder.native()), false, max_width);
        return;
    }
    const auto& folders = app.config.code_folders;
    const std::string tip = folders.empty() ? "" : agent::tools::lossy_utf8(folders.front().native());
    gui::Response button = dropdown_button(ui, pal, icon, label, tip, true, max_width);
    const gui::Id popup = gui::Id::make(std::string_view("code_folder_menu"));
    // Toggled before the popup is drawn, so the menu reacts in the frame of the click.
    if (button.clicked()) ui.ctx().memory().toggle_popup(popup);
    gui::popup_below_widget(ui, popup, button, popup_width(320), [&](gui::Ui& menu) { folder_menu(app, menu); });
}

void permission_button(app::App& app, gui::Ui& ui, const Palette& pal) {
    // A copy, so the button and all the rows of the menu agree on the mode for this frame even
    // when a click changes it; the new label shows on the next one.
    const PermissionMode current = app.config.code_permission;
    const ModeTexts& texts = mode_texts(current);
    gui::Response button = dropdown_button(ui, pal, static_cast<uint8_t>(IconKind::Lock), std::string(texts.label),
                                           std::string(texts.title), true);
    const gui::Id popup = gui::Id::make(std::string_view("code_permission_menu"));
    // Another part of the window may ask for the menu to open.
    if (app.pending_popup && *app.pending_popup == "permission") {
        // The request is used up at once; left in place, it would reopen the menu on every frame
        // and the user could not close it.
        app.pending_popup.reset();
        ui.ctx().memory().open_popup_id(popup);
    }
    if (button.clicked()) ui.ctx().memory().toggle_popup(popup);
    gui::popup_below_widget(ui, popup, button, popup_width(380),
                            [&](gui::Ui& menu) { permission_menu(app, menu, pal, current); });
}

// Allows 26 characters: a name of 26 is kept whole, and one of 27 becomes its first 25 and "…",
// again 26. Invalid bytes are replaced before counting, so the cut falls between characters and
// not inside one.
std::string model_button_label(const std::optional<std::string>& name) {
    if (!name) return "Select a model";
    const std::string valid = agent::tools::lossy_utf8(*name);
    if (agent::tools::char_count(valid) <= 26) return valid;
    return std::string(agent::tools::first_chars(valid, 25)) + "\u2026";
}

// The id is turned into the name to display here, for both the button and its measured width. Only
// when there is neither a session nor a default model does the prompt to select one appear.
std::string model_picker_label(const app::App& app, const Session* session) {
    const std::optional<std::string> id = session ? std::optional<std::string>(session->model)
                                                  : app.default_code_model();
    return model_button_label(id ? std::optional<std::string>(app.model_display_name(*id)) : std::nullopt);
}

// Counterpart of model_picker for planning a row: the full label plus the same 20 or 34 that
// model_picker adds around it.
float model_picker_width(const app::App& app, gui::Ui& ui, const Session* session) {
    const std::string label = model_picker_label(app, session);
    return ui.ctx().layout(gui::TextJob::simple(label, picker_font(14.5f), gui::Color{}))->size.x + (session ? 20 : 34);
}

void model_picker(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, float max_width) {
    const std::optional<std::string> id = session ? std::optional<std::string>(session->model)
                                                  : app.default_code_model();
    const std::string label = model_picker_label(app, session);
    const bool clickable = session == nullptr;
    // The label starts at 10. A session leaves 10 after it as well, while the clickable form
    // leaves 24 for the arrow, which begins 21 from the right edge.
    const float frame = clickable ? 34 : 20;
    auto text_for = [&](gui::Color colour) {
        return ui.ctx().layout(elided_text_job(label, colour, std::max(max_width - frame, 12.0f), 14.5f));
    };
    // The same rule as in dropdown_button: the label never gets less than 12, so the clickable
    // button may grow to 46 even where less room is offered.
    const float width = std::min(text_for(pal[Muted])->size.x + frame, std::max(max_width, frame + 12));
    auto [rect, response] = ui.allocate_exact_size({width, 34}, gui::Sense::hover_only());
    response = ui.interact_with_role(rect, ui.id().with(std::string_view("code_model_button")),
                                     clickable ? gui::Sense::click_only() : gui::Sense::hover_only(),
                                     gui::WidgetRole::Button, label);
    const bool lit = clickable && response.hovered();
    if (lit) ui.painter().rect_filled(rect, gui::CornerRadius::same(17), pal[IconHover]);
    const gui::Color colour = lit ? pal[Text] : pal[Muted];
    paint_picker_text(ui, text_for(colour), rect.min.x + 10, rect.center().y, colour);
    // A session keeps the model it has: the tooltip says so, and neither the arrow nor the menu is
    // reached.
    if (!clickable) {
        response.on_hover_text("The model of this session");
        return;
    }
    icons::draw_icon(ui, IconKind::ChevronDown, gui::rect_from_center_size({rect.max.x - 13, rect.center().y}, {16, 16}),
                     colour);
    const gui::Id popup = gui::Id::make(std::string_view("code_model_menu"));
    if (response.clicked()) ui.ctx().memory().toggle_popup(popup);
    // The id passed on is the default model read at the top, so the ticked row matches the label
    // on the button, also in the frame in which another model is picked.
    gui::popup_below_widget(ui, popup, response, popup_width(400), [&](gui::Ui& menu) { model_list(app, menu, pal, id); });
}

}  // namespace corvane::ui::code_mode
