/*
 * Draws the model popup: a search text filters the models into a list of rows, and clicks on the
 * rows change the app's selection directly. The search text lives in the toolkit's temporary
 * memory between frames; the popup reads it, lets the search row edit it and writes it back before
 * the list is drawn, because choosing a model removes it. Compare clicks leave the popup open,
 * while a choice or a stored default closes it. Chat and code mode share the row drawing, and both
 * lists need a skipped row to take the same height as a drawn one.
 */
#include "src/ui/chat_view/model_picker.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/json_lists.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/uri_image.hpp"

#include <algorithm>

namespace corvane::ui::chat_view {

using icons::IconKind;

namespace {

// Belongs to the space a row takes. The lists set the item spacing to zero, so a row is 40 + 2 =
// 42 high and no other gap is added.
constexpr float ROW_GAP = 2;

// The avatar: the model's picture once fetched, else a plain rounded square.
void paint_avatar(gui::Ui& ui, app::App& app, const std::string& model_id, gui::Rect row, const ChatPalette& pal) {
    // Centred 20 from the row's left edge, the avatar covers 10 to 30, and the name starts at 40.
    const gui::Rect square = gui::rect_from_center_size({row.min.x + 20, row.center().y}, {20, 20});
    if (auto uri = app.model_image_url(model_id)) {
        // Inside the row already taken: the picture takes no room of its own.
        gui::Ui cell = ui.child_ui(square, gui::Layout::top_down(gui::Align::Min));
        cell.add(gui::UriImage(*uri).fit_to_exact_size({20, 20}).corner_radius(gui::CornerRadius::same(6)));
    } else {
        ui.painter().rect_filled(square, gui::CornerRadius::same(6), pal[IconHover]);
    }
}

// `rect` is the row without the gap below it; the compare button is placed against its right edge.
struct RowDrawn {
    gui::Response row;
    gui::Rect rect;
};

// What the chat and code-mode rows share: the row, its fill, avatar, name and check.
RowDrawn model_row(gui::Ui& ui, app::App& app, const api::Model& model, bool selected, float name_room,
                   const ChatPalette& pal) {
    // The gap is allocated with the row but left out of `rect`, so the strip between two rows
    // neither lights up nor takes clicks.
    const gui::Rect slot = ui.allocate_space({ui.available_width(), MODEL_ROW_HEIGHT + ROW_GAP});
    const gui::Rect rect{slot.min, {slot.max.x, slot.min.y + MODEL_ROW_HEIGHT}};
    const std::string& label = model_label(model);
    // The id comes from the model and not from the row's position, so a row keeps its identity
    // when the search changes the list around it.
    gui::Response row = ui.interact_with_role(rect, ui.id().with(std::pair<std::string_view, std::string_view>("model_row", model.id)),
                                              gui::Sense::click_only(), gui::WidgetRole::Button, label, selected);
    if (selected || row.hovered()) ui.painter().rect_filled(rect, gui::CornerRadius::same(12), pal[SecondaryFill]);
    paint_avatar(ui, app, model.id, rect, pal);
    // `name_room` is all the width the name may not use, the 40 on its left included. With 110 in
    // a row 400 wide the name gets 290 and ends by 330, before the compare button at 340; code
    // mode's 80 lets it run to 360, before the check mark at 372.
    auto name = ui.ctx().layout(elided_text_job(label, pal[Text], rect.width() - name_room, 15.5f));
    ui.painter().galley({rect.min.x + 40, rect.center().y - name->size.y / 2}, name, pal[Text]);
    if (selected) {
        icons::draw_icon(ui, IconKind::Check, gui::rect_from_center_size({rect.max.x - 20, rect.center().y}, {16, 16}),
                         pal[Text]);
    }
    return {row, rect};
}

// Drops the search text so the next opening starts with an empty field. It has to run after the
// text was written back for this frame, or that write would bring it back.
void choose_and_close(gui::Ui& ui, gui::Id search_id) {
    ui.data().remove_temp(search_id);
    gui::close_menu(ui);
}

}  // namespace

const std::string& model_label(const api::Model& model) { return model.name.empty() ? model.id : model.name; }

// Info that is absent, lacks the path or holds another type there gives none; an empty string is
// returned as it is.
std::optional<std::string> model_description(const api::Model& model) {
    if (!model.info) return std::nullopt;
    const json::Value* text = json::pointer(*model.info, "/meta/description");
    if (!text || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

// With one model selected that model has no button, so comparing cannot empty the selection; with
// two, both have one.
bool compare_offered(bool selected, size_t selected_count) { return !selected || selected_count > 1; }

// A new id goes to the end, so the selection keeps the order in which models were added.
void toggle_compare(std::vector<std::string>& selected, const std::string& model_id) {
    if (std::find(selected.begin(), selected.end(), model_id) != selected.end()) {
        app::remove_string(selected, model_id);
    } else {
        selected.push_back(model_id);
    }
}

// The empty check comes first, so a stored default is not replaced by an empty list.
bool save_default_models(app::App& app) {
    if (app.selected_models.empty()) return false;
    json::Value list = json::Value::array();
    for (const std::string& id : app.selected_models) list.push_back(id);
    app.set_ui_setting("models", std::move(list));
    app.save_user_settings();
    return true;
}

void model_picker(gui::Ui& ui, app::App& app, const ChatPalette& pal, gui::Id search_id) {
    ui.spacing_mut().item_spacing.y = 2;
    std::string search = ui.data().get_temp<std::string>(search_id).value_or(std::string());
    ui.horizontal([&](gui::Ui& row) { model_search_row(row, pal, search); });
    ui.data().insert_temp(search_id, search);
    // Filtered after the search row has run, so a typed letter narrows the list in the same frame.
    const std::vector<api::Model> kept = app::collect_visible_models(app.models, core::to_lower_full(search));
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make(std::string_view("model_list")))
        .max_height(MODEL_LIST_MAX_HEIGHT)
        .auto_shrink(true, true)
        .show(ui, [&](gui::Ui& list) { model_list(list, kept, app, pal, search_id); });
    // Outside the scroll area, so the link stays in view however long the list is.
    ui.allocate_ui_with_layout({ui.available_width(), 24}, gui::Layout::right_to_left(gui::Align::Center),
                               [&](gui::Ui& row) { set_default_models(row, app, pal); });
}

void model_search_row(gui::Ui& ui, const ChatPalette& pal, std::string& search) {
    ui.set_min_height(36);
    ui.add_space(6);
    const gui::Rect cell = ui.allocate_exact_size({18, 18}, gui::Sense::none()).first;
    icons::draw_icon(ui, IconKind::Search, cell, pal[Text]);
    gui::Response field = gui::TextEdit::singleline(search)
                              .hint_text(gui::RichText("Search a model").color(pal[Muted]))
                              .font_size(15.5f)
                              .frame(false)
                              .desired_width(ui.available_width())
                              .ui(ui);
    // Typing always goes into the search while the popup is open.
    field.request_focus();
}

void model_list(gui::Ui& ui, const std::vector<api::Model>& models, app::App& app, const ChatPalette& pal,
                gui::Id search_id) {
    if (models.empty()) {
        ui.add_space(6);
        ui.label(gui::RichText("No results found").size(14).color(pal[Muted]));
        return;
    }
    ui.spacing_mut().item_spacing.y = 0;
    // Applied after the loop, so a choice does not change the selection under the rows still to be
    // drawn.
    std::optional<std::string> chosen;
    for (const api::Model& model : models) {
        // A reference, looked at anew for each row: a compare click on one row already shows in
        // the rows drawn after it.
        const auto& sel = app.selected_models;
        const bool selected = std::find(sel.begin(), sel.end(), model.id) != sel.end();
        // Rows outside the list's view only take their place.
        const gui::Rect next{ui.next_widget_position(), ui.next_widget_position() + gui::Vec2{1, MODEL_ROW_HEIGHT}};
        if (!ui.is_rect_visible(next)) {
            // The same 42 as a drawn row, so the scroll height and the places of later rows do not
            // depend on what is in view.
            ui.allocate_space({ui.available_width(), MODEL_ROW_HEIGHT + ROW_GAP});
            continue;
        }
        RowDrawn drawn = model_row(ui, app, model, selected, 110, pal);
        // Keeps a click on the button from also counting as a choice of the row under it, which
        // would replace the whole comparison with this one model.
        bool compare_clicked = false;
        // The row is cut to the clip rectangle first, so a half-hidden row shows no button for a
        // pointer outside the list.
        if (compare_offered(selected, sel.size()) && ui.rect_contains_pointer(gui::intersect(drawn.rect, ui.clip_rect()))) {
            // The box covers 36 to 60 from the right edge, clear of the check mark at 12 to 28.
            const gui::Rect box = gui::rect_from_center_size({drawn.rect.max.x - 48, drawn.rect.center().y}, {24, 24});
            const std::string tip = selected ? "Remove from comparison" : "Add to compare side by side";
            gui::Response compare = ui.interact_with_role(
                box, gui::Id::make(std::pair<std::string_view, std::string_view>("compare", model.id)),
                gui::Sense::click_only(), gui::WidgetRole::Button, tip);
            icons::draw_icon(ui, selected ? IconKind::Close : IconKind::Plus, box.expand(-5),
                             compare.hovered() ? pal[Text] : pal[Muted]);
            compare.on_hover_text(tip);
            if (compare.clicked()) {
                compare_clicked = true;
                toggle_compare(app.selected_models, model.id);
            }
        }
        if (auto description = model_description(model)) drawn.row.on_hover_text(*description);
        if (drawn.row.clicked() && !compare_clicked) chosen = model.id;
    }
    if (chosen) {
        // Replaces the whole selection, also when several models were being compared.
        app.selected_models = {*chosen};
        choose_and_close(ui, search_id);
    }
}

void set_default_models(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    ui.add_space(8);
    gui::Response link =
        ui.add(gui::Label(gui::RichText("Set as default").size(12.5f).color(pal[Muted])).sense(gui::Sense::click_only()));
    if (link.hovered()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
    // With an empty selection nothing is stored and the popup stays open.
    if (link.clicked() && save_default_models(app)) gui::close_menu(ui);
}

}  // namespace corvane::ui::chat_view

namespace corvane::ui::code_mode {

void model_rows(gui::Ui& ui, const std::vector<api::Model>& models, app::App& app, const chat_view::ChatPalette& pal,
                const std::optional<std::string>& selected, gui::Id search_id) {
    ui.spacing_mut().item_spacing.y = 0;
    for (const api::Model& model : models) {
        const float row = chat_view::MODEL_ROW_HEIGHT;
        const gui::Rect next{ui.next_widget_position(), ui.next_widget_position() + gui::Vec2{1, row}};
        if (!ui.is_rect_visible(next)) {
            ui.allocate_space(gui::Vec2{ui.available_width(), row + chat_view::ROW_GAP});
            continue;
        }
        // Without a selected model no row is marked.
        const bool is_selected = selected && *selected == model.id;
        auto drawn = chat_view::model_row(ui, app, model, is_selected, 80, pal);
        if (!drawn.row.clicked()) continue;
        // Set before saving, so the file gets the new model. The loop ends with the click, and no
        // later row is drawn after the change.
        app.config.code_model = model.id;
        app.config.save();
        chat_view::choose_and_close(ui, search_id);
        return;
    }
}

}  // namespace corvane::ui::code_mode
