#pragma once
// The workspace page (models, knowledge bases, prompts and tools), the notes
// page and the admin page, with the page parts they share. Everything is drawn
// anew each frame from the App; the lists are filtered by the free functions
// below, and rows act on the App while they are drawn from copies.

#include "src/api/workspace_records.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/app/workspace/workspace_state.hpp"
#include "src/core/json.hpp"
#include "src/ui/widgets/icons.hpp"

#include "gui/response.hpp"
#include "gui/ui.hpp"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::workspace {

// [SECTION] Filters and texts (no drawing)

// A model's name, or its id when the name is empty.
std::string model_title(const api::Model& model);
// "/meta/description" of the model's info when it is a string.
std::optional<std::string> model_description(const api::Model& model);
// "/meta/hidden" is the boolean true.
bool model_hidden(const api::Model& model);

// The rows of each list are app/list_building's collect_workspace_rows: an empty
// query matches everything, otherwise a case-insensitive substring of one of
// the record's search fields (name or id of a model, name or command of a
// prompt, the name of a tool or base, the title of a note).

// "/" and the command without its leading slashes.
std::string prompt_subtitle(std::string_view command);
// The command a prompt is saved with: trimmed, leading slashes removed; none
// when nothing is left (the editor then stays open).
std::optional<std::string> prompt_command_to_save(std::string_view typed);

// A file record's name: "filename" when it is a string ("file" when it is
// another value), else "/meta/name", else "file".
std::string file_display_name(const json::Value& file);
// "/meta/size" when it is a non-negative integer.
std::optional<uint64_t> file_size(const json::Value& file);
// "512 B", "2 KB", "2.5 MB".
std::string size_text(uint64_t bytes);
// How far the server got with the file, when it is not done: "Processing…",
// or "Failed: <reason>"; none for a processed file or one without a status.
std::optional<std::string> file_status_text(const json::Value& file);

// The note's title, or "Untitled".
std::string note_title(const api::Note& note);
// The first line of its Markdown that is not blank, cut to 90 characters.
std::string note_preview_line(const api::Note& note);

// "a few seconds ago" … "3 years ago" for a time `t` seen at `now` (Unix seconds).
std::string relative_time(int64_t now, int64_t t);
// "admin" → "Admin": the first character upper-cased when it is ASCII.
std::string role_label(std::string_view role);
// "%B %-d, %Y" in local time; empty below 1 or when the calendar cannot hold it.
std::string created_text(int64_t created_at);
// Name and e-mail not blank, and a password when adding.
bool user_form_ready(const app::UserEdit& form);

// [SECTION] Page parts shared by the three pages

// The header row with the tab labels; the index of the label clicked this frame.
std::optional<size_t> page_header(app::App& app, gui::Ui& ui, const std::vector<std::string>& labels, size_t current);
// Title, muted count, then from the right the "+ label" button and the search
// box; true when the button was clicked.
bool list_header(gui::Ui& ui, const std::string& title, size_t count, std::string* search,
                 const std::optional<std::string>& create_label);
void empty_state(gui::Ui& ui, const std::string& message);
void list_icon(gui::Ui& ui, IconKind kind);

struct RowParts {
    std::function<void(gui::Ui&)> leading;
    std::string title;
    std::string subtitle;  // left out when empty
    std::function<void(gui::Ui&)> trailing;  // may be empty
};
// One list row in its own id scope `key`; the response of the whole row.
gui::Response list_row(gui::Ui& ui, const std::string& key, const RowParts& parts);

// [SECTION] Pages

// The workspace page: header, then the body of the current tab.
void show(app::App& app, gui::Ui& ui);
void tab_body(app::WorkspaceTab tab, app::App& app, gui::Ui& ui);

void notes_page(app::App& app, gui::Ui& ui);
void admin_page(app::App& app, gui::Ui& ui);

// The admin page's dialogs, each in a modal window of its own while its state
// is held in App::workspace (user_edit, delete_user); drawn by the admin page
// after the users list.
void user_dialogs(app::App& app, gui::Context& ctx);
void user_edit_dialog(gui::Ui& ui, app::App& app, bool& open, app::UserDialog& dialog);
void delete_user_dialog(gui::Ui& ui, app::App& app, bool& open, const std::string& user_id);
gui::Id user_edit_window_id();
gui::Id delete_user_window_id();

}  // namespace corvane::ui::workspace
