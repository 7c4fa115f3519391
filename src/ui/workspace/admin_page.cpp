// The admin page: the server's user accounts with search, roles, activity and
// the add, edit and delete actions; the other admin tabs open the web UI.

#include "src/app/app.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/frame.hpp"
#include "gui/grid.hpp"
#include "gui/popup.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace corvane::ui::workspace {

namespace {

// Draws the admin screen afresh each frame: page_header reports a clicked tab, which goes into
// app.workspace.admin_tab, and the body then shows either the user table or a notice with a button
// for the web UI. Account data flows from app.users through a per-frame copy into the table cells.
// Clicks leave the rows alone; they call into App or fill app.workspace.user_edit and delete_user,
// and user_dialogs runs right after the table in the same frame. Entering the page and typing in
// the search field both ask for the list with the same ReloadKind::Users message.
struct AdminTabInfo {
    const char* title;
    const char* path;
};
// The position in this array is the tab number: admin_page casts a clicked index to app::AdminTab
// and later indexes the array with it. The order must therefore match that enum, and Users must
// stay first because tab 0 is the one drawn here. Its path is empty since the web notice is not
// drawn for it.
constexpr std::array<AdminTabInfo, 4> ADMIN_TABS = {{
    {"Users", ""},
    {"Evaluations", "/admin/evaluations"},
    {"Functions", "/admin/functions"},
    {"Settings", "/admin/settings"},
}};

// The raw strings that are compared with row.role and passed to set_user_role. The menu shows them
// in this lower-case form, while the table cell runs the role through role_label first.
constexpr std::array<const char*, 3> ROLES = {"pending", "user", "admin"};

// Anything other than admin and user, be it pending or a role this code has no name for, gets the
// muted colour, so an unexpected string still draws.
gui::Color role_colour(std::string_view role, gui::Color muted) {
    if (role == "admin") return gui::rgb(0x60, 0xa5, 0xfa);
    if (role == "user") return gui::rgb(0x4a, 0xde, 0x80);
    return muted;
}

// A row inside one grid cell, as wide as what it holds.
template <class F>
void cell_row(gui::Ui& ui, F&& body) {
    ui.allocate_ui_with_layout({0, 0}, gui::Layout::left_to_right(gui::Align::Center), std::forward<F>(body));
}

// Wrapping is off, so a long name or email widens its column and is reached by scrolling sideways,
// and the rows keep the height of one line.
gui::Response text(gui::Ui& ui, const std::string& s, float size, gui::Color colour) {
    return ui.add(gui::Label(gui::RichText(sidebar::display_text(s)).size(size).color(colour)).wrap(false));
}

void admin_web_notice(app::App& app, gui::Ui& ui, const AdminTabInfo& tab) {
    const Palette pal = palette(ui.ctx());
    ui.add_space(60);
    ui.vertical_centered([&](gui::Ui& centre) {
        text(centre, tab.title, 18, centre.visuals().text_color());
        centre.add_space(6);
        text(centre, "This part of the admin panel isn't in Corvane yet. Open it in the web UI:", 14, pal[Muted]);
        centre.add_space(12);
        // The client is tested after the click, so without one the button is still drawn and a
        // click does nothing.
        if (secondary_button(centre, "Open in browser").clicked() && app.client) {
            centre.ctx().open_url(gui::OpenUrl{app.client->base_url() + tab.path});
        }
    });
}

void role_menu(app::App& app, gui::Ui& ui, const api::UserRow& row) {
    for (const char* role : ROLES) {
        if (menu_item(ui, IconKind::User, role).clicked()) {
            // Closed even when the present role is picked; set_user_role is called only for a
            // different one.
            ui.ctx().memory().close_popup();
            if (row.role != role) app.set_user_role(row, role);
        }
    }
}

void user_name_cell(gui::Ui& ui, app::App& app, const api::UserRow& row, int64_t now) {
    cell_row(ui, [&](gui::Ui& cell) {
        user_avatar(app, cell, row.id, row.name, 28);
        text(cell, row.name, 15, cell.visuals().text_color());
        // The dot marks activity less than five minutes old: with now at 1000, a last activity at
        // 701 is 299 seconds back and shows it, one at 700 does not. Zero or a negative time
        // counts as no known activity. A time ahead of this clock gives a negative difference and
        // shows the dot.
        if (row.last_active_at > 0 && now - row.last_active_at < 300) {
            auto [dot, response] = cell.allocate_exact_size({8, 8}, gui::Sense::none());
            cell.painter().circle_filled(dot.center(), 4, gui::rgb(0x22, 0xc5, 0x5e));
        }
    });
}

void role_cell(app::App& app, gui::Ui& ui, const api::UserRow& row, bool own) {
    const Palette pal = palette(ui.ctx());
    const std::string label = role_label(row.role);
    const gui::Color colour = role_colour(row.role, pal[Muted]);
    // One's own role is plain text without a click sense, so administrators cannot change their
    // own role through this menu.
    if (own) {
        text(ui, label, 15, colour);
        return;
    }
    gui::Response role = ui.add(gui::Label(gui::RichText(label).size(15).color(colour)).wrap(false).sense(gui::Sense::click_only()));
    role.on_hover_cursor(gui::CursorIcon::PointingHand);
    // The account id is part of the popup id, which gives each row a menu of its own and keeps an
    // open menu with its account when the rows change order.
    const gui::Id popup = gui::Id::make("admin_role_menu").with(row.id);
    if (role.clicked()) ui.ctx().memory().toggle_popup(popup);
    // Called in every frame, not just on the click: the click only toggles the popup's state in
    // the toolkit's memory.
    gui::popup_below_widget(ui, popup, role, gui::PopupOptions{.width = 150.0f}, [&](gui::Ui& menu) {
        role_menu(app, menu, row);
    });
}

void user_actions_cell(app::App& app, gui::Ui& ui, const api::UserRow& row, bool own) {
    cell_row(ui, [&](gui::Ui& cell) {
        if (icons::icon_button(cell, IconKind::Edit, "Edit User", std::nullopt, 30).clicked()) {
            // The form starts from the row's present values with an empty password. Because it
            // also carries the id, user_form_ready accepts the password being left empty.
            app.workspace.user_edit = app::UserDialog{app::UserEdit{row.name, row.email, row.role, "", row.id}, {}};
        }
        // Nobody deletes their own account from here.
        if (!own && icons::icon_button(cell, IconKind::Delete, "Delete User", std::nullopt, 30).clicked()) {
            // The click only notes which account is meant; nothing is deleted here.
            app.workspace.delete_user = row.id;
        }
    });
}

void users_table(app::App& app, gui::Ui& ui, const std::vector<api::UserRow>& users, int64_t now,
                 const std::string& own_id) {
    const Palette pal = palette(ui.ctx());
    const gui::Color normal = ui.visuals().text_color();
    // The six columns match the six headings, the last of which is empty and stands over the
    // action buttons. Each row has to add exactly six cells before end_row, or its values no
    // longer stand under their headings.
    gui::Grid(gui::Id::make("admin_users_grid")).num_columns(6).min_col_width(40).spacing({30, 14}).show(ui, [&](gui::Ui& grid) {
        for (const char* head : {"Name", "Role", "Email", "Last Active", "Created at", ""}) text(grid, head, 14.5f, normal);
        grid.end_row();
        for (const api::UserRow& row : users) {
            const bool own = row.id == own_id;
            user_name_cell(grid, app, row, now);
            role_cell(app, grid, row, own);
            text(grid, row.email, 15, normal);
            text(grid, relative_time(now, row.last_active_at), 15, normal);
            text(grid, created_text(row.created_at), 15, normal);
            user_actions_cell(app, grid, row, own);
            grid.end_row();
        }
    });
    ui.add_space(10);
    ui.horizontal([&](gui::Ui& row) {
        // The interface font has no circled "i": the info icon stands in its place.
        const gui::Rect slot = row.allocate_exact_size({14, 14}, gui::Sense::none()).first;
        draw_icon(row, IconKind::Info, slot, pal[Muted]);
        text(row, "Click on the user role button to change a user's role.", 13.5f, pal[Muted]);
    });
}

void users_overview_row(gui::Ui& ui, size_t count, gui::Color muted) {
    ui.horizontal([&](gui::Ui& row) {
        text(row, "Overview", 16.5f, row.visuals().text_color());
        text(row, std::to_string(count), 16.5f, muted);
    });
}

void users_search_row(gui::Ui& ui, app::App& app, gui::Color muted) {
    ui.horizontal([&](gui::Ui& row) {
        auto [square, response] = row.allocate_exact_size({18, 18}, gui::Sense::none());
        icons::draw_icon(row, IconKind::Search, square, muted);
        // Leaves 130 points for the Add User button but keeps the field at 80 or more: 500 points
        // left give 370, while 150 left give 80 instead of 20.
        const float width = std::max(row.available_width() - 130.0f, 80.0f);
        // Typing goes straight into app.user_search_text, so the new text is already there when
        // the reload message below is sent; the message itself carries none.
        gui::Response search = row.add(gui::TextEdit::singleline(app.user_search_text)
                                           .id(gui::Id::make("admin_user_search"))
                                           .frame(false)
                                           .desired_width(width)
                                           .hint_text(gui::RichText("Search").color(muted)));
        // Searched on the server, at every keystroke.
        if (search.changed()) app.handle_message(app::AppMessage{app::AppMessage::Done{app::ReloadKind::Users}});
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            if (secondary_button(right, "Add User").clicked()) app.workspace.user_edit = app::UserDialog{};
        });
    });
}

void users_list(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    users_overview_row(ui, app.users.size(), pal[Muted]);
    ui.add_space(8);
    users_search_row(ui, app, pal[Muted]);
    ui.add_space(8);
    const std::string own_id = app.user ? app.user->id : std::string();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // A copy, because a click inside the table calls into App while the loop still holds
    // references to the rows; a change to app.users at that moment must not pull them away.
    const std::vector<api::UserRow> users = app.users;
    // Sideways too: on a narrow window the last columns scroll into view instead of being cut off.
    gui::ScrollArea::both()
        .id_salt(gui::Id::make("admin_users_scroll"))
        .max_height(std::max(ui.available_height() - 40.0f, 0.0f))
        .show(ui, [&](gui::Ui& inner) { users_table(app, inner, users, now, own_id); });
}

}  // namespace

// The role check covers only the body. The header is drawn for everyone, so a user without the
// admin role can still leave through its close button.
void admin_page(app::App& app, gui::Ui& ui) {
    std::vector<std::string> labels;
    for (const auto& tab : ADMIN_TABS) labels.emplace_back(tab.title);
    // Read before a click is stored: in the frame of the click the header still highlights the old
    // tab, while the body below already shows the new one.
    const size_t current = static_cast<size_t>(app.workspace.admin_tab);
    if (auto clicked = page_header(app, ui, labels, current)) {
        app.workspace.admin_tab = static_cast<app::AdminTab>(*clicked);
    }
    gui::Frame::none().set_inner_margin(gui::Margin{24, 24, 4, 12}).show(ui, [&](gui::Ui& body) {
        body.set_min_size(body.available_size());
        // Only administrators manage the server; the server refuses the others anyway.
        if (!app.user || app.user->role != "admin") {
            body.add_space(60);
            body.vertical_centered([&](gui::Ui& centre) {
                text(centre, "Only administrators can open the admin panel.", 14, palette(ui.ctx())[Muted]);
            });
            return;
        }
        // The list is asked for each time the page is entered, however it was reached: the
        // page was not drawn in the frame before.
        const gui::Id drawn = gui::Id::make("admin_users_drawn");
        const uint64_t frame = body.ctx().frame_number();
        const std::optional<uint64_t> last = body.data().get_temp<uint64_t>(drawn);
        // Drawn in frames 10 and 11, 10 + 1 is not below 11 and nothing is asked for. Left after
        // frame 11 and entered again in frame 40, 12 is below 40 and the list is reloaded. With no
        // number stored yet, the first visit reloads too.
        if (!last || *last + 1 < frame) app.handle_message(app::AppMessage{app::AppMessage::Done{app::ReloadKind::Users}});
        // Stored after the comparison, which needs the old number, and on every tab, so that
        // moving between tabs does not count as entering the page. The refusal above returns
        // earlier, so a user who becomes an administrator while looking at it gets the list at
        // once.
        body.data().insert_temp(drawn, frame);
        const size_t tab = static_cast<size_t>(app.workspace.admin_tab);
        if (tab == 0) {
            users_list(app, body);
            // Shown with the users only; they stay open across tabs and views.
            return user_dialogs(app, body.ctx());
        }
        // The clamp sends a tab number beyond the array to the last entry instead of reading past
        // the end. The 3 has to follow the size of ADMIN_TABS.
        admin_web_notice(app, body, ADMIN_TABS[std::min<size_t>(tab, 3)]);
    });
}

}  // namespace corvane::ui::workspace
