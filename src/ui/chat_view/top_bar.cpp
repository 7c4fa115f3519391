/*
 * Lays out the bar above a chat and the menus that hang from it. top_bar_row() places the sidebar
 * button and title on the left and passes the remaining width to top_bar(), which adds the
 * controls button, the "More" menu and the temporary-chat switch. Menu entries that act on the
 * chat as a whole fill one optional ChatAction, applied after the popup has been drawn, while
 * scrolling, copying and tag edits work on the app directly. App state is shared throughout, and
 * most changes made by a click show on the next frame.
 */
#include "src/ui/chat_view/top_bar.hpp"
#include "src/app/rules/helpers.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

namespace corvane::ui::chat_view {

using icons::IconKind;

namespace {

constexpr float BAR_BUTTON = 36;

gui::Id chat_menu_id() { return gui::Id::make("top_bar_chat_menu"); }

// The state is read once at the top, so the icon and tip match what was current when drawing
// began, and a click shows on the next frame.
void temporary_switch(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    chat::ChatState& chat = app.current_chat;
    const bool on = chat.temporary;
    gui::Rect square = ui.allocate_exact_size({BAR_BUTTON, BAR_BUTTON}, gui::Sense::none()).first;
    // Rounds to steps of 1/32: 10.02 * 32 is 320.64, which rounds to 321 and gives 10.03125.
    const auto snap = [](float v) { return std::round(v * 32.0f) / 32.0f; };
    square = gui::Rect{{snap(square.min.x), snap(square.min.y)}, {snap(square.max.x), snap(square.max.y)}};
    const std::string tip = on ? "Temporary chat is on: this chat won't be saved" : "Temporary chat";
    gui::Response response = ui.interact_with_role(square, ui.id().with("temporary_chat"), gui::Sense::click_only(),
                                                   gui::WidgetRole::Button, "Temporary chat", on);
    // The round background stays while the switch is on, and otherwise appears only under the
    // pointer.
    if (on || response.hovered()) ui.painter().circle_filled(square.center(), BAR_BUTTON / 2, pal[IconHover]);
    icons::draw_icon(ui, IconKind::TemporaryChat, square.expand(-0.22f * BAR_BUTTON), on ? pal[Text] : pal[Muted]);
    response.on_hover_text(tip);
    // Only a chat without messages can still change what it is.
    if (response.clicked() && chat.messages.empty()) chat.temporary = !chat.temporary;
}

}  // namespace

// An empty chat gets the switch but no title or menu. A normal chat with messages gets its title,
// and the menu once it has an id. A temporary chat with messages keeps the switch and gets neither
// title nor menu.
TopBarItems top_bar_items(const chat::ChatState& chat, bool sidebar_open, bool controls_open) {
    const bool has_messages = !chat.messages.empty();
    TopBarItems items;
    items.sidebar_button = !sidebar_open;
    items.title = has_messages && !chat.temporary;
    items.controls_button = !controls_open;
    items.more_button = has_messages && !chat.temporary && chat.id.has_value();
    items.temporary_switch = !has_messages || chat.temporary;
    return items;
}

// Only the messages on the path to the current one are taken, not everything in `messages`. Their
// entries are joined with a blank line between them.
std::string conversation_text(const chat::ChatState& chat) {
    auto entries = app::transcript_entries(chat.path_to(chat.current_id), chat.messages,
                                           [](const chat::Message& m) { return chat::plain_text(m); });
    return fmt::format("{}", fmt::join(entries, "\n\n"));
}

// Returns its own string instead of a view, because the caller clears the field the input points
// into before using the tag.
std::optional<std::string> submitted_tag(std::string_view input) {
    std::string_view tag = core::trim(input);
    if (tag.empty()) return std::nullopt;
    return std::string(tag);
}

// Changes the open chat's list as well as calling the app, so the menu can show the tag without
// waiting for the chat to be loaded again. `chat_id` must be the id of the current chat, as it is
// for remove_tag().
void add_tag(app::App& app, const std::string& chat_id, const std::string& tag) {
    app.current_chat.tags.push_back(tag);
    app.add_chat_tag(chat_id, tag);
}

void remove_tag(app::App& app, const std::string& chat_id, const std::string& tag) {
    app::remove_string(app.current_chat.tags, tag);
    app.remove_chat_tag(chat_id, tag);
}

void tag_entry(gui::Ui& ui, app::App& app, const std::string& chat_id) {
    gui::Response field = text_field(ui, app.tag_input, "Add a tag and press Enter", false);
    // Enter ends editing in the field, so focus loss and the key arrive together. Focus lost by
    // clicking elsewhere adds nothing and leaves the typed text.
    if (!field.lost_focus() || !ui.input().key_pressed(gui::Key::Enter)) return;
    auto tag = submitted_tag(app.tag_input);
    if (!tag) return;  // blanks stay in the field
    app.tag_input.clear();
    add_tag(app, chat_id, *tag);
}

void top_bar_row(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_min_height(BAR_BUTTON);
        const TopBarItems items = top_bar_items(app.current_chat, app.config.sidebar_open, app.controls_open);
        if (items.sidebar_button &&
            icons::icon_button(row, IconKind::Sidebar, "Open sidebar (Ctrl+Shift+S)", std::nullopt, BAR_BUTTON)
                .clicked()) {
            app.config.sidebar_open = true;
        }
        if (items.title) {
            row.add_space(4);
            // The title gives way to the buttons on the right.
            const float right_group = 3 * (BAR_BUTTON + row.spacing().item_spacing.x) + 8;
            const float room = std::max(row.available_width() - right_group, 10.0f);
            row.label(gui::WidgetText(elided_text_job(app.current_chat.title, pal[Muted], room,
                                                      row.style().text_styles.at(gui::TextStyle::Body).size)));
        }
        // Right to left puts the first widget at the far right, so the order of calls in top_bar()
        // is the order from the window's edge inwards.
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& rest) { top_bar(rest, app, pal); });
    });
}

void top_bar(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    if (!app.controls_open && icons::icon_button(ui, IconKind::Controls, "Controls", std::nullopt, BAR_BUTTON).clicked())
        app.controls_open = true;

    const chat::ChatState& chat = app.current_chat;
    // The same condition as `more_button` in top_bar_items(); the two must change together. It
    // also guarantees that the id dereferenced below exists.
    if (!chat.messages.empty() && !chat.temporary && chat.id) {
        // Copies, so the menu and the chosen action do not depend on the chat's own strings while
        // the app changes.
        const std::string chat_id = *chat.id;
        const std::string title = chat.title;
        const std::vector<sidebar::FolderRow> folders = sidebar::folder_rows(app.folders);
        const gui::Id menu_id = chat_menu_id();
        gui::Response more = icons::icon_button(ui, IconKind::More, "More", std::nullopt, BAR_BUTTON);
        if (more.clicked()) ui.ctx().memory().toggle_popup(menu_id);
        std::optional<sidebar::ChatAction> chosen;
        gui::popup_below_widget(
            ui, menu_id, more,
            gui::PopupOptions{.width = CHAT_MENU_WIDTH, .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
            [&](gui::Ui& menu) { chat_menu(menu, app, chosen, chat_id, title, folders, pal); });
        // Applied after the popup has returned, so an action such as deleting the chat does not
        // alter the app while the menu is still reading it.
        if (chosen) sidebar::apply_chat_action(app, *chosen);
    }

    // Tested after the action, so the switch follows the chat's state as it is then.
    const chat::ChatState& now = app.current_chat;
    if (now.messages.empty() || now.temporary) temporary_switch(ui, app, pal);
}

// Draws the entries in order and reports a choice through `chosen`, which stays untouched if
// nothing is clicked. Each plain entry closes the menu itself after its click; the two submenus
// are handed their own content to draw.
void chat_menu(gui::Ui& ui, app::App& app, std::optional<sidebar::ChatAction>& chosen, const std::string& chat_id,
               const std::string& title, const std::vector<sidebar::FolderRow>& folders, const ChatPalette& pal) {
    using sidebar::ChatAction;
    ui.spacing_mut().item_spacing.y = 1;
    const auto entry = [&](IconKind icon, const char* label, std::optional<gui::Color> colour = std::nullopt) {
        return menu_item(ui, icon, label, colour).clicked();
    };
    if (entry(IconKind::ArrowUp, "Scroll to Top")) {
        // Only raises a flag here; the menu does no scrolling itself.
        app.scroll_to_top = true;
        gui::close_menu(ui);
    }
    ui.separator();
    if (entry(IconKind::Share, "Share")) {
        chosen = ChatAction{ChatAction::Share{chat_id}};
        gui::close_menu(ui);
    }
    if (entry(IconKind::Download, "Download")) {
        chosen = ChatAction{ChatAction::Download{chat_id, title}};
        gui::close_menu(ui);
    }
    if (entry(IconKind::Edit, "Rename")) {
        chosen = ChatAction{ChatAction::Rename{chat_id, title}};
        gui::close_menu(ui);
    }
    if (entry(IconKind::Copy, "Copy")) {
        // Copied at once from the current chat rather than through `chosen`, which is why this
        // entry also shows its own toast.
        ui.ctx().copy_text(conversation_text(app.current_chat));
        app.push_toast(app::ToastKind::Success, "Copied the chat");
        gui::close_menu(ui);
    }
    ui.separator();
    submenu_item(
        ui, IconKind::Folder, "Move", [&](gui::Ui& sub) { move_to_folder_menu(sub, chosen, chat_id, folders); },
        sidebar::move_menu_width(ui, folders));
    if (entry(IconKind::Archive, "Archive")) {
        chosen = ChatAction{ChatAction::Archive{chat_id}};
        gui::close_menu(ui);
    }
    if (entry(IconKind::Delete, "Delete", pal[Danger])) {
        chosen = ChatAction{ChatAction::Delete{chat_id, title}};
        gui::close_menu(ui);
    }
    ui.separator();
    submenu_item(
        ui, IconKind::Tag, "Tags", [&](gui::Ui& sub) { tags_menu(sub, app, pal, chat_id); }, TAGS_MENU_WIDTH);
}

void move_to_folder_menu(gui::Ui& ui, std::optional<sidebar::ChatAction>& chosen, const std::string& chat_id,
                         const std::vector<sidebar::FolderRow>& folders) {
    // The sidebar's menu reports into a list, while this one has a single slot, so the last pick
    // wins and an empty list leaves `chosen` as it was.
    std::vector<sidebar::ChatAction> picked;
    sidebar::move_to_folder_menu(ui, picked, chat_id, folders);
    if (!picked.empty()) chosen = std::move(picked.back());
}

void tags_menu(gui::Ui& ui, app::App& app, const ChatPalette& pal, const std::string& chat_id) {
    ui.set_min_width(200);
    // The rows walk over a copy, so their references do not depend on the app's list, which
    // tag_entry() may grow.
    const std::vector<std::string> tags = app.current_chat.tags;
    std::optional<std::string> removed;
    for (const std::string& tag : tags) tag_menu_row(ui, pal, tag, removed);
    tag_entry(ui, app, chat_id);
    // Removal waits until the rows and the field are drawn; the removed tag's row is gone on the
    // next frame.
    if (removed) remove_tag(app, chat_id, *removed);
}

// The row changes no tags itself: a click on its button only passes the tag's name back through
// `removed`.
void tag_menu_row(gui::Ui& ui, const ChatPalette& pal, const std::string& tag, std::optional<std::string>& removed) {
    ui.horizontal([&](gui::Ui& row) {
        gui::Rect cell = row.allocate_exact_size({16, 16}, gui::Sense::none()).first;
        icons::draw_icon(row, IconKind::Tag, cell, pal[Muted]);
        row.label(tag);
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center),
                        [&](gui::Ui& rest) { remove_tag_button(rest, tag, removed); });
    });
}

void remove_tag_button(gui::Ui& ui, const std::string& tag, std::optional<std::string>& removed) {
    if (icons::icon_button(ui, IconKind::Close, "Remove tag", std::nullopt, 20).clicked()) removed = tag;
}

}  // namespace corvane::ui::chat_view
