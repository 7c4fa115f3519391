/*
 * Draws the sidebar's list of sessions, grouped under their folders, and the menu that belongs to
 * each session. session_list groups the sessions anew on every call and draws a row for each one
 * in an open section. The groups hold pointers into code.sessions, so clicks are only noted while
 * the rows are drawn and take effect after the loop. Renaming and deleting are not done here: the
 * menu sets app.modal and leaves the rest to that dialog.
 */
#include "src/ui/code_mode/code_mode.hpp"

#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/ui/code_mode/paths.hpp"
#include "src/preview/preview.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

namespace corvane::ui::code_mode {

using icons::IconKind;

namespace {

constexpr gui::Color WAITING_DOT{245, 158, 11, 255};
constexpr gui::Color WORKING_DOT{14, 165, 233, 255};

// Folders compared by their components: "/x/a/" and "/x//a" are "/x/a".
std::string folder_key(std::string_view path) {
    // Works on the text alone and never touches the disk. Empty and "." parts are dropped, so
    // "/x/./a" also becomes "/x/a", while ".." is kept and links are not followed. A relative path
    // stays relative.
    std::string key;
    if (path.starts_with('/')) key = "/";
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            // The root's own slash already separates the first part, so "/" plus "x" becomes "/x"
            // and not "//x".
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        pos = end + 1;
    }
    return key;
}

struct RowResult {
    bool selected = false;
};

// Draws one row and reports whether it was clicked, leaving the selection to the caller. The row's
// ids are built from the session id, so its menu stays with it when the list order changes.
RowResult session_row(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session) {
    RowResult result;
    const auto& code = app.code;
    const bool working = code.is_working(session.id);
    const bool waiting = code.pending_approvals.contains(session.id);
    const float width = ui.available_width();
    // This reserves the space only; the click is taken by the interaction below, which has an id
    // tied to the session and a role and label of its own.
    auto [rect, ignored] = ui.allocate_exact_size({width, 40}, gui::Sense::hover_only());
    (void)ignored;
    gui::Response row = ui.interact_with_role(rect, gui::Id::make(std::string_view("code_session_row")).with(session.id),
                                              gui::Sense::click_only(), gui::WidgetRole::Button,
                                              sidebar::display_text(session.title),
                                              code.current_session_id == session.id);
    const gui::Id menu_id = gui::Id::make(std::string_view("code_session_menu")).with(session.id);
    const bool menu_open = ui.ctx().memory().is_popup_open(menu_id) || gui::context_menu_open(row);
    // An open menu counts as hovering. The popup is shown only inside the hovered branch, so
    // without this it would vanish as soon as the pointer left the row for the menu.
    const bool hovered = ui.rect_contains_pointer(rect) || menu_open;
    if (code.current_session_id == session.id || hovered)
        ui.painter().rect_filled(rect, gui::CornerRadius::same(12), pal[RowHover]);
    const bool dot = working || waiting;
    // Space kept free at the right for the button and the dot. With both it is 44, so a row 240
    // wide leaves 240 - 14 - 44 = 182 for the title; with neither it is 8.
    const float reserve = (hovered ? 30.0f : 8.0f) + (dot ? 14.0f : 0.0f);
    auto title = ui.ctx().layout(elided_text_job(sidebar::display_text(session.title), pal[Text],
                                                 std::max(width - 14 - reserve, 10.0f), 15.5f));
    ui.painter().galley({rect.min.x + 14, rect.center().y - title->size.y / 2}, title, pal[Text]);
    if (dot) {
        // The button's square reaches 33 in from the right edge. On a hovered row the dot, with
        // radius 3, is centred at 36 and so ends just beside it.
        const float x = rect.max.x - (hovered ? 36.0f : 12.0f);
        // A session can be working and waiting at once; waiting wins, because it needs the user.
        ui.painter().circle_filled({x, rect.center().y}, 3, waiting ? WAITING_DOT : WORKING_DOT);
    }
    if (waiting) row.on_hover_text("Waiting for your approval");
    const std::string folder = session.folder.native();
    gui::context_menu(row, [&](gui::Ui& menu) { session_menu(menu, app, session.id, session.title, folder); }, 200.0f);
    bool more_clicked = false;
    if (hovered) {
        const gui::Rect square = gui::rect_from_center_size({rect.max.x - 20, rect.center().y}, {26, 26});
        gui::Response more = ui.interact_with_role(square, gui::Id::make(std::string_view("code_session_btn")).with(session.id),
                                                   gui::Sense::click_only(), gui::WidgetRole::Button, "More");
        icons::draw_icon(ui, IconKind::More, square.expand(-4), more.hovered() ? pal[Text] : pal[Muted]);
        if (more.clicked()) {
            ui.ctx().memory().toggle_popup(menu_id);
            more_clicked = true;
        }
        gui::PopupOptions options;
        options.width = 200;
        // Clicks inside leave the popup open, which is why session_menu closes it itself after
        // each choice.
        options.close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside;
        gui::popup_below_widget(ui, menu_id, more, options,
                                [&](gui::Ui& menu) { session_menu(menu, app, session.id, session.title, folder); });
    }
    // The button lies on top of the row, so a click on it must not also select the session.
    result.selected = row.clicked() && !more_clicked;
    return result;
}

}  // namespace

// Groups appear in the order of their first session, and sessions keep their order within a group.
// Folders "/x/a" and "/x/a/" share one group, which shows the spelling met first. The pointers are
// valid only while the vector passed in is neither changed nor destroyed.
std::vector<SessionGroup> group_sessions(const std::vector<Session>& sessions) {
    std::vector<SessionGroup> groups;
    // Runs parallel to groups: keys[i] belongs to groups[i], so both must grow together.
    std::vector<std::string> keys;
    for (const Session& session : sessions) {
        const std::string key = folder_key(session.folder.native());
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            groups.push_back({session.folder.native(), {}});
            // push_back may have moved the keys, so the iterator is taken afresh before its
            // distance is used as the index.
            it = keys.end() - 1;
        }
        groups[static_cast<size_t>(it - keys.begin())].sessions.push_back(&session);
    }
    return groups;
}

// Shared by the right-click menu and the "More" popup, so both offer the same entries.
void session_menu(gui::Ui& ui, app::App& app, const std::string& id, const std::string& title,
                  const std::string& folder) {
    const Palette pal = palette(ui.ctx());
    ui.spacing_mut().item_spacing.y = 1;
    if (menu_item(ui, IconKind::Edit, "Rename").clicked()) {
        app.modal = app::Modal::RenameSession{id, title};
        gui::close_menu(ui);
    }
    if (menu_item(ui, IconKind::Folder, "Open folder").clicked()) {
        ui.ctx().open_url({preview::file_url(folder), true});
        gui::close_menu(ui);
    }
    if (menu_item(ui, IconKind::Delete, "Delete", pal[Danger]).clicked()) {
        app.modal = app::Modal::DeleteSession{id, title};
        gui::close_menu(ui);
    }
}

void session_list(app::App& app, gui::Ui& ui, float height) {
    const Palette pal = palette(ui.ctx());
    auto& code = app.code;
    if (nav_row(ui, IconKind::NewChat, "New session", !code.current_session_id, 15.5f)
            .on_hover_text("Ctrl+Shift+O")
            .clicked()) {
        // No current session is what makes the screen show its empty state, from which a new
        // session is started.
        code.current_session_id.reset();
        code.focus_composer = true;
    }
    ui.add_space(10);
    // Both are copies of strings, so they remain usable whatever happens to the groups they came
    // from.
    std::optional<std::string> selected;
    std::optional<std::string> new_in;
    const std::vector<SessionGroup> groups = group_sessions(code.sessions);
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make(std::string_view("code_session_list")))
        .max_height(std::max(height - 58, 60.0f))
        .show(ui, [&](gui::Ui& list) {
            list.spacing_mut().item_spacing.y = 1;
            if (groups.empty()) {
                list.add_space(12);
                list.add(gui::Label(gui::RichText("No sessions yet. Choose a folder and describe a task to start.")
                                        .size(13)
                                        .color(pal[Muted]))
                             .wrap(true));
                return;
            }
            for (const SessionGroup& group : groups) {
                // The section's key uses the full folder path, so two folders that show the same
                // name still open and close separately.
                const auto header = sidebar::section_header(list, fmt::format("code:{}", group.folder),
                                                            folder_name(group.folder), "New session in this folder");
                if (header.add_clicked) new_in = group.folder;
                if (header.open) {
                    for (const Session* session : group.sessions)
                        if (session_row(app, list, pal, *session).selected) selected = session->id;
                }
                list.add_space(6);
            }
        });
    if (selected) {
        code.current_session_id = *selected;
        // session_view uses these flags in the next frame to jump to the end of the chosen
        // conversation and follow it.
        code.focus_composer = code.scroll_to_end = code.stick_to_end = true;
    }
    if (new_in) {
        code.current_session_id.reset();
        app::code_mode::add_folder(app, *new_in);
        code.focus_composer = true;
    }
}

}  // namespace corvane::ui::code_mode
