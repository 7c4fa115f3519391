/*
 * Draws the panel that edits the current chat's prompt, parameters and tags. chat_controls works
 * directly on app.current_chat, so an edit is in the chat's params within the frame it is made.
 * The prompt and parameter edits make no save call here; controls_close_button saves the chat when
 * it closes the panel. Tag removal is collected while the chips are drawn and carried out
 * afterwards.
 */
#include "src/ui/chat_view/chat_controls.hpp"

#include "src/app/app.hpp"
#include "src/ui/chat_view/top_bar.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/settings/param_rows.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

namespace corvane::ui::chat_view {

using icons::IconKind;

namespace {

void heading(gui::Ui& ui, const char* text) {
    ui.label(gui::RichText(text).size(13.5f).color(ui.visuals().strong_text_color()));
}

// The parameter rows edit a JSON object; the chat keeps a bare object map.
template <class F>
void edit_params(json::Value::object_t& params, F&& rows) {
    // The map is moved out, so params holds nothing useful until the last line moves the result
    // back. The rows must work on the value they are given and not on the chat's params.
    json::Value value(std::move(params));
    rows(value);
    // If the rows turned the value into something other than an object, the chat ends up with
    // empty params.
    params = value.is_object() ? std::move(value.get_ref<json::Value::object_t&>()) : json::Value::object_t{};
}

}  // namespace

std::string system_prompt_text(const json::Value::object_t& params) {
    auto it = params.find("system");
    return it != params.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

void store_system_prompt(json::Value::object_t& params, std::string text) { params["system"] = std::move(text); }

void controls_header(gui::Ui& ui, app::App& app) {
    ui.horizontal([&](gui::Ui& row) {
        row.label(gui::RichText("Controls").size(17));
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center),
                        [&](gui::Ui& rest) { controls_close_button(rest, app); });
    });
}

void controls_close_button(gui::Ui& ui, app::App& app) {
    if (!icons::icon_button(ui, IconKind::Close, "Close", std::nullopt, 30).clicked()) return;
    app.controls_open = false;
    app.save_chat(app.current_chat);
}

void chat_controls(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    ui.spacing_mut().item_spacing.y = 4;
    chat::ChatState& chat = app.current_chat;
    heading(ui, "System Prompt");
    ui.add_space(2);
    std::string prompt = system_prompt_text(chat.params);
    // Stored only on a change, so merely showing the panel does not add a "system" entry to the
    // params.
    if (text_area(ui, prompt, "Enter system prompt", 4).changed()) store_system_prompt(chat.params, std::move(prompt));

    ui.add_space(10);
    heading(ui, "Advanced Params");
    edit_params(chat.params, [&](json::Value& params) {
        thinking_params(ui, params);
        generation_param_rows(ui, params, true);
    });

    // A chat without an id, or a temporary one, gets no tag section.
    if (!chat.id || chat.temporary) return;
    // A copy, so the id stays valid whatever the tag calls do to the current chat.
    const std::string chat_id = *chat.id;
    ui.add_space(10);
    heading(ui, "Tags");
    std::optional<std::string> removed;
    tag_chips(ui, chat.tags, pal, removed);
    tag_entry(ui, app, chat_id);
    // Runs after tag_chips has finished its loop over chat.tags; removing a tag inside that loop
    // could invalidate the iteration.
    if (removed) remove_tag(app, chat_id, *removed);
}

void tag_chips(gui::Ui& ui, const std::vector<std::string>& tags, const ChatPalette& pal,
               std::optional<std::string>& removed) {
    ui.horizontal_wrapped([&](gui::Ui& flow) {
        for (const std::string& tag : tags) {
            gui::Frame::none()
                .set_fill(pal[InputFill])
                .set_corner_radius(gui::CornerRadius::same(10))
                .set_inner_margin({10, 4, 2, 2})
                .show(flow, [&](gui::Ui& chip) { tag_chip(chip, tag, removed); });
        }
    });
}

void tag_chip(gui::Ui& ui, const std::string& tag, std::optional<std::string>& removed) {
    ui.horizontal([&](gui::Ui& row) {
        row.label(gui::RichText(tag).size(12.5f));
        if (icons::icon_button(row, IconKind::Close, "Remove tag", std::nullopt, 18).clicked()) removed = tag;
    });
}

}  // namespace corvane::ui::chat_view
