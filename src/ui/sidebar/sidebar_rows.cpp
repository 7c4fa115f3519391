/*
 * Draws the chat and folder rows of the sidebar with their menus, and later carries out what was
 * chosen there. Chat rows, chat menus and drops on folders only push ChatActions onto the caller's
 * list; apply_chat_action then turns each one into App calls, changes to the open chat or a
 * dialog. Folder clicks and the folder menu take a shorter path and write expanded_folders and
 * modal on the App directly. Labels, menu entries, drop decisions and row geometry come from the
 * rules functions, so the code here mostly paints and routes input.
 */
#include "src/app/app.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/drag_and_drop.hpp"
#include "gui/popup.hpp"
#include "gui/scroll_area.hpp"

#include <algorithm>

// [SECTION] Chat rows
// [SECTION] Chat menu
// [SECTION] Carrying out chat actions
// [SECTION] Folder rows and the folder menu

namespace corvane::ui::sidebar {

using icons::IconKind;

namespace {

constexpr gui::Color BUSY_DOT = gui::rgb(0x0e, 0xa5, 0xe9);
// Title ink on frosted rows, one for each theme, in place of the palette's text colour.
constexpr gui::Color TINTED_TITLE_DARK = gui::rgb(0xcf, 0xdb, 0xec);
constexpr gui::Color TINTED_TITLE_LIGHT = gui::rgb(0x4a, 0x74, 0xa8);
// Shared by the chat menu, from either way of opening it, and the folder menu.
constexpr float CHAT_MENU_WIDTH = 200;
// A long "Move to folder" list scrolls instead of running off the screen.
constexpr float MOVE_MENU_MAX_HEIGHT = 420;

// Paints the title of the dragged chat beside the pointer; without a pointer position there is
// nothing to anchor it to, so nothing is drawn.
void paint_ghost(gui::Context& ctx, const std::string& title) {
    const auto pointer = ctx.pointer_hover_pos();
    if (!pointer) return;
    const Palette pal = palette(ctx);
    gui::Painter painter = gui::dnd_ghost_painter(ctx);
    auto text = ctx.layout(elided_text_job(title, pal[Text], 220, 14.5f));
    const gui::Rect box = gui::Rect::from_min_size(*pointer + gui::Vec2{12, 6}, text->size + gui::Vec2{24, 14});
    painter.rect(box, kestrine::CornerRadius::same(10), pal[Raised], gui::Stroke{1, pal[Border]});
    // The box starts at (12, 6) from the pointer and is 24 by 14 larger than the text. Half of
    // that, (12, 7), is the padding, which puts the text at (24, 13).
    painter.galley(*pointer + gui::Vec2{24, 13}, text, pal[Text]);
}

// The winter frost behind a row, or its thaw while the chat was just opened.
void paint_row_tint(gui::Ui& ui, app::App& app, const std::string& chat_id, const gui::Rect& row, bool tinted) {
    // Seeding from the chat id gives a row the same seed in every frame and in every section.
    const uint32_t seed = seasonal::fnv1a(chat_id);
    if (app.thawing_chat && app.thawing_chat->first == chat_id) {
        const double elapsed = ui.input().time - app.thawing_chat->second;
        // Outside this window the row falls through to the plain frost, if it is tinted at all.
        // Inside it the early return keeps frost and thaw from being painted over each other.
        if (elapsed >= 0 && elapsed < seasonal::THAW_SECONDS) {
            const gui::Pos2 origin = app.last_row_click.value_or(row.center());
            seasonal::thaw_effect(ui.painter(), row, seed, origin.x, origin.y, static_cast<float>(elapsed));
            // The thaw depends on elapsed time, so each frame asks for the next one instead of
            // waiting for input.
            ui.ctx().request_repaint();
            return;
        }
    }
    if (tinted) seasonal::paint_frost(ui.painter(), row, seed, 1.0f);
}

}  // namespace

// Looks through the background chats first, then the current chat. A chat without a server id
// matches nothing.
bool chat_busy(const app::App& app, std::string_view chat_id) {
    for (const auto& chat : app.background_chats) {
        if (chat.id && *chat.id == chat_id) return true;
    }
    return app.current_chat.id && *app.current_chat.id == chat_id && app.current_chat_busy();
}

// [SECTION] Chat rows

void chat_row(gui::Ui& ui, app::App& app, const api::ChatListItem& chat, const RowPlace& place,
              std::vector<ChatAction>& actions) {
    gui::Context& ctx = ui.ctx();
    const Palette pal = palette(ctx);
    // The open chat is highlighted only in the chat view; on another page no row is selected.
    const bool selected = app.current_chat.id && *app.current_chat.id == chat.id && app.view == app::View::Chat;
    const bool busy = chat_busy(app, chat.id);
    const std::string title = chat_row_title(chat.title);

    const gui::Rect row = ui.allocate_space({ui.available_width(), CHAT_ROW_HEIGHT});
    gui::Response response = ui.interact_with_role(row, ui.id().with("row"), gui::Sense::click_and_drag(),
                                                   gui::WidgetRole::Button, title, selected);
    if (response.dragged()) {
        // The payload's folder is looked up in the loaded folder lists, not taken from `place`. A
        // chat dragged from Pinned or Chats therefore still carries its folder if a loaded list
        // holds it.
        gui::dnd_set_drag_payload(response, drag_payload(chat.id, app.folder_chats));
        paint_ghost(ctx, title);
    }

    // The id is needed before the button exists, because an open menu has to keep the row hot. It
    // includes the chat id, so each chat's popup has its own state.
    const gui::Id menu_id = ui.id().with(std::pair<std::string_view, std::string_view>("chat_menu", chat.id));
    const bool menu_open = ctx.memory().is_popup_open(menu_id) || gui::context_menu_open(response);
    // The plain rectangle test keeps the row hot even when another widget on it, such as the menu
    // button, has the hover.
    const bool hot = response.hovered() || menu_open || ui.rect_contains_pointer(row);
    if (hot || selected) ui.painter().rect_filled(row, kestrine::CornerRadius::same(12), pal[RowHover]);

    const bool tinted = seasonal::chat_row_frosted(app.config, chat.id, chat.updated_at);
    paint_row_tint(ui, app, chat.id, row, tinted);
    const gui::Color ink = tinted ? (ctx.dark_mode() ? TINTED_TITLE_DARK : TINTED_TITLE_LIGHT) : pal[Text];
    // With a 260 point row that is hot and busy, 44 points are kept free on the right and the
    // title gets 260 - 14 - 44 = 202. Neither hot nor busy, it keeps 8 free and the title gets
    // 238.
    const ChatRowLayout layout = chat_row_layout(row.width(), hot, busy);
    auto text = ctx.layout(elided_text_job(title, ink, layout.title_width, 15.5f));
    ui.painter().galley({row.min.x + 14, row.center().y - text->size.y / 2}, text, ink);
    if (busy) ui.painter().circle_filled({row.max.x - layout.busy_dot_from_right, row.center().y}, 3, BUSY_DOT);

    if (response.clicked()) {
        // Remembered as the point from which paint_row_tint lets the thaw spread.
        app.last_row_click = ui.ctx().pointer_interact_pos();
        actions.push_back(ChatAction{ChatAction::Open{chat.id}});
    }

    // Only an open menu needs the folder list.
    gui::context_menu(
        response, [&](gui::Ui& menu) { chat_menu(menu, place.in_pinned, chat, actions, folder_rows(app.folders)); },
        CHAT_MENU_WIDTH);

    // menu_button equals `hot`, so other rows end here without button or popup. An open popup
    // keeps `hot` true, and so is still drawn after the pointer has left the row.
    if (!layout.menu_button) return;
    // The square covers 33 to 7 points from the right edge. The busy dot of a hot row, centred 36
    // from the edge with radius 3, ends just where the square begins.
    const gui::Rect square = gui::rect_from_center_size({row.max.x - 20, row.center().y}, {26, 26});
    const gui::Id button_id = ui.id().with(std::pair<std::string_view, std::string_view>("chat_menu_btn", chat.id));
    gui::Response button =
        ui.interact_with_role(square, button_id, gui::Sense::click_only(), gui::WidgetRole::Button, "Chat menu");
    icons::draw_icon(ui, IconKind::More, square.expand(-4), button.hovered() ? pal[Text] : pal[Muted]);
    if (button.clicked()) ctx.memory().toggle_popup(menu_id);
    gui::popup_below_widget(
        ui, menu_id, button,
        gui::PopupOptions{.width = CHAT_MENU_WIDTH, .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
        [&](gui::Ui& menu) { chat_menu(menu, place.in_pinned, chat, actions, folder_rows(app.folders)); });
}

// [SECTION] Chat menu

void chat_menu(gui::Ui& ui, bool in_pinned, const api::ChatListItem& chat, std::vector<ChatAction>& actions,
               const std::vector<FolderRow>& folders) {
    const Palette pal = palette(ui.ctx());
    ui.spacing_mut().item_spacing.y = 1;
    for (const ChatMenuEntry& entry : chat_menu_entries(in_pinned)) {
        // This entry has no action of its own, since the target folder is known only once a
        // submenu entry is picked.
        if (entry.item == ChatMenuItem::MoveToFolder) {
            submenu_item(
                ui, entry.icon.value_or(IconKind::Folder), std::string(entry.label),
                [&](gui::Ui& sub) { move_to_folder_menu(sub, actions, chat.id, folders); }, move_menu_width(ui, folders));
            continue;
        }
        const auto colour = entry.danger ? std::optional<gui::Color>(pal[Danger]) : std::nullopt;
        // The icon is read unchecked because every entry of chat_menu_entries has one; an entry
        // added without an icon would break this.
        if (menu_item(ui, *entry.icon, std::string(entry.label), colour).clicked()) {
            if (auto action = chat_menu_action(entry.item, chat)) actions.push_back(std::move(*action));
            // The popup under the button closes on clicks outside it, so a choice inside has to
            // close it explicitly.
            gui::close_menu(ui);
        }
    }
}

void move_to_folder_menu(gui::Ui& ui, std::vector<ChatAction>& actions, const std::string& chat_id,
                         const std::vector<FolderRow>& folders) {
    // Each entry already carries its finished action. The first is "No folder", which moves the
    // chat out of its folder, so the list is never empty.
    const auto entries = move_to_folder_entries(chat_id, folders);
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("move_to_folder"))
        .max_height(MOVE_MENU_MAX_HEIGHT)
        .show(ui, [&](gui::Ui& list) {
            list.spacing_mut().item_spacing.y = 1;
            for (const MoveMenuEntry& entry : entries) {
                if (menu_item(list, entry.icon, entry.label).clicked()) {
                    actions.push_back(entry.action);
                    gui::close_menu(list);
                }
            }
        });
}

// Fits the submenu to its widest label. A label of 210 points gives 210 + 56 = 266; one of 100 is
// raised to 200 and one of 300 is cut to 320. The chat id is left empty because it goes into the
// actions, not the labels.
float move_menu_width(gui::Ui& ui, const std::vector<FolderRow>& folders) {
    constexpr float MIN_WIDTH = 200, MAX_WIDTH = 320;
    const gui::FontSelection font{15.5f, gui::FontFamily::proportional()};
    float widest = 0;
    for (const MoveMenuEntry& entry : move_to_folder_entries({}, folders)) {
        widest = std::max(widest, ui.painter().layout_no_wrap(entry.label, font, gui::Color::WHITE)->size.x);
        // Wider labels could not change the clamped result, so the rest of a long folder list need
        // not be measured.
        if (widest >= MAX_WIDTH) break;
    }
    // The label starts 40 points in; the menu's own margins come on top.
    return std::clamp(widest + 40 + 16, MIN_WIDTH, MAX_WIDTH);
}

// [SECTION] Carrying out chat actions

void open_new_folder(app::App& app, std::optional<std::string> parent_id) {
    // Assigning modal replaces whatever dialog was set before.
    app.modal = app::Modal::NewFolder{{}, std::move(parent_id), {}};
}
void open_edit_folder(app::App& app, const std::string& folder_id, const std::string& name) {
    app.modal = app::Modal::EditFolder{folder_id, name, {}};
}
void open_delete_folder(app::App& app, const std::string& folder_id, const std::string& name) {
    app.modal = app::Modal::DeleteFolder{folder_id, name};
}

// Meant to run after the sidebar is drawn: opening, moving or archiving a chat may change the
// lists the rows are drawn from.
void apply_chat_action(app::App& app, const ChatAction& action) {
    const auto is_open = [&](const std::string& chat_id) {
        return app.current_chat.id && *app.current_chat.id == chat_id;
    };
    // The chain has no final else, so a new ChatAction alternative without a branch would compile
    // and silently do nothing.
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ChatAction::Open>) {
                // Also the open chat: from another page it brings the chat back.
                app.open_chat(a.chat_id);
            } else if constexpr (std::is_same_v<A, ChatAction::TogglePin>) {
                // The open chat has its own pinned flag, flipped here to stay in step with
                // toggle_pin.
                if (is_open(a.chat_id)) app.current_chat.pinned = !app.current_chat.pinned;
                app.toggle_pin(a.chat_id);
            } else if constexpr (std::is_same_v<A, ChatAction::Clone>) {
                app.clone_chat(a.chat_id, a.title);
            } else if constexpr (std::is_same_v<A, ChatAction::MoveToFolder>) {
                // An empty folder_id means no folder. The open chat's own copy is updated along
                // with the move.
                if (is_open(a.chat_id)) app.current_chat.folder_id = a.folder_id;
                app.move_chat(a.chat_id, a.folder_id);
            } else if constexpr (std::is_same_v<A, ChatAction::Share>) {
                app.share_chat(a.chat_id);
            } else if constexpr (std::is_same_v<A, ChatAction::Download>) {
                app.save_chat_file(a.chat_id, a.title);
            } else if constexpr (std::is_same_v<A, ChatAction::Archive>) {
                // The archived chat leaves the screen first.
                if (is_open(a.chat_id)) app.new_chat();
                app.archive_chat(a.chat_id);
            } else if constexpr (std::is_same_v<A, ChatAction::Rename>) {
                // Rename and Delete change no chat here; they only open the dialog.
                app.modal = app::Modal::RenameChat{a.chat_id, a.title, {}};
            } else if constexpr (std::is_same_v<A, ChatAction::Delete>) {
                app.modal = app::Modal::DeleteChat{a.chat_id, a.title};
            }
        },
        action.value);
}

// [SECTION] Folder rows and the folder menu

void folder_row(gui::Ui& ui, app::App& app, const api::Folder& folder, bool open, std::vector<ChatAction>& actions) {
    const Palette pal = palette(ui.ctx());
    const std::string name = display_text(folder.name);
    const gui::Rect row = ui.allocate_space({ui.available_width(), FOLDER_ROW_HEIGHT});
    gui::Response response =
        ui.interact_with_role(row, ui.id().with("row"), gui::Sense::click_only(), gui::WidgetRole::Button, name, open);
    if (response.hovered()) ui.painter().rect_filled(row, kestrine::CornerRadius::same(12), pal[RowHover]);
    const float middle = row.center().y;
    icons::draw_icon(ui, open ? IconKind::ChevronDown : IconKind::ChevronRight,
                     gui::rect_from_center_size({row.min.x + 14, middle}, {12, 12}), pal[Muted]);
    icons::draw_icon(ui, IconKind::Folder, gui::rect_from_center_size({row.min.x + 32, middle}, {16, 16}), pal[Text]);
    // The name starts 46 points in and leaves 10 free at the right: a 260 point row gives it 204.
    auto text = ui.ctx().layout(elided_text_job(name, pal[Text], row.width() - 56, 15.5f));
    ui.painter().galley({row.min.x + 46, middle - text->size.y / 2}, text, pal[Text]);

    // A chat dragged here from anywhere but this folder moves into it.
    auto hovering = gui::dnd_hover_payload<ChatDragPayload>(response);
    if (hovering && folder_accepts_drop(*hovering, folder.id)) {
        ui.painter().rect(row, kestrine::CornerRadius::same(12), scaled(pal[Accent], 0.14f),
                          gui::Stroke{1.5f, pal[Accent]});
    }
    if (auto dropped = gui::dnd_release_payload<ChatDragPayload>(response)) {
        // Yields nothing when the chat came from this same folder, so dropping it back neither
        // queues a move nor opens the folder.
        if (auto action = folder_drop_action(*dropped, folder.id)) {
            actions.push_back(std::move(*action));
            // The move waits in `actions`, but the folder is opened at once so that the user sees
            // where the chat went.
            app.expanded_folders.insert(folder.id);
            app.load_folder_chats(folder.id);
            ui.ctx().request_repaint();
        }
    }

    if (response.clicked()) {
        // `open` is the state this frame was drawn with. The click changes only the stored set,
        // and the repaint shows the result.
        if (open) {
            app.expanded_folders.erase(folder.id);
        } else {
            app.expanded_folders.insert(folder.id);
            app.load_folder_chats(folder.id);
        }
        ui.ctx().request_repaint();
    }
    // The menu gets the stored name rather than the cleaned display text, so the rename dialog
    // starts from the real one.
    gui::context_menu(
        response, [&](gui::Ui& menu) { folder_menu(menu, app, folder.id, folder.name); }, CHAT_MENU_WIDTH);
}

void folder_menu(gui::Ui& ui, app::App& app, const std::string& folder_id, const std::string& name) {
    const Palette pal = palette(ui.ctx());
    for (const FolderMenuEntry& entry : folder_menu_entries()) {
        const auto colour = entry.danger ? std::optional<gui::Color>(pal[Danger]) : std::nullopt;
        if (!menu_item(ui, entry.icon, std::string(entry.label), colour).clicked()) continue;
        switch (entry.item) {
            // The clicked folder becomes the parent of the new one.
            case FolderMenuItem::NewSubfolder: open_new_folder(app, folder_id); break;
            case FolderMenuItem::Rename: open_edit_folder(app, folder_id, name); break;
            case FolderMenuItem::Delete: open_delete_folder(app, folder_id, name); break;
        }
        gui::close_menu(ui);
    }
}

}  // namespace corvane::ui::sidebar
