#pragma once
// What the workspace, notes and admin pages keep in the App between frames:
// the tab shown, the shared search text, the forms being filled in, and the
// note being edited with its saves.

#include "src/api/workspace_records.hpp"
#include "src/app/chat/change_watch.hpp"
#include "src/core/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct NoteSave;

enum class WorkspaceTab : uint8_t { Models, Knowledge, Prompts, Tools };
enum class AdminTab : uint8_t { Users, Evaluations, Functions, Settings };

// The prompt editor: a copy of the prompt, edited in place.
struct PromptForm {
    std::string command;  // without its leading "/", as typed
    std::string name;
    std::string content;
    std::optional<std::string> id;  // none for a new prompt
};

// The form of a new knowledge base.
struct KnowledgeForm {
    std::string name;
    std::string description;
};

// The add and edit user dialog.
struct UserEdit {
    std::string name;
    std::string email;
    std::string role = "user";  // "pending", "user" or "admin"
    std::string password;       // empty keeps the current one when editing
    std::optional<std::string> user_id;  // none when adding
};

// The add or edit dialog of the admin page while it is open.
struct UserDialog {
    UserEdit form;     // edited in place
    ChangeWatch save;  // the add or edit waiting for the server
};

// The workspace page.
struct WorkspaceState {
    std::optional<WorkspaceTab> tab;  // none until the page is first shown
    std::string query;                // shared by the four tabs and the notes list
    std::optional<PromptForm> prompt_editor;
    std::optional<KnowledgeForm> knowledge_form;
    std::optional<std::string> open_knowledge;
    std::vector<json::Value> knowledge_files;
    AdminTab admin_tab = AdminTab::Users;
    std::optional<UserDialog> user_edit;     // the admin page's add or edit dialog
    std::optional<std::string> delete_user;  // the user whose deletion waits for confirmation
};

// Edits of a note that left the editor before the server confirmed them. They
// are sent again until it does, and a note opened again shows them.
struct NoteDraft {
    std::string note_id;
    std::string title;
    std::string text;
    std::string owner;  // "<server> <user id>": sent only under the same account
    std::shared_ptr<NoteSave> saving;
    double retry_at = 0;  // GUI clock
    int failures = 0;
};

// The notes page.
struct NotesState {
    std::vector<api::Note> notes;
    std::optional<api::Note> open;
    std::string title;
    std::string text;
    bool changed = false;  // edits the server has not confirmed yet
    bool preview = false;
    bool focus_text = false;  // the editor takes the keyboard when it shows next
    std::shared_ptr<NoteSave> saving;  // the save waiting for the server
    double edited_at = 0;              // GUI clock of the last edit
    double retry_at = 0;               // no automatic save before this
    int failures = 0;                  // failed saves in a row
    std::vector<NoteDraft> drafts;
};

}  // namespace corvane::app
