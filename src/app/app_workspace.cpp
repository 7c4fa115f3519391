// The App's side of the workspace, notes, memories, account and admin tasks.

#include "src/app/app.hpp"
#include "src/app/export_tasks.hpp"
#include "src/core/text.hpp"
#include "src/app/workspace_tasks.hpp"

#include <ctime>
#include <utility>

namespace corvane::app {

// [SECTION] Knowledge

void App::create_knowledge(std::string_view name, std::string_view description) {
    // A name of nothing but whitespace is dropped without a message; any other name goes on as
    // typed, since the check does not trim it.
    if (core::is_blank(name)) return;
    // The lambda borrows the arguments by reference, which works only if it is called before this
    // method returns. The strings are built inside it because a string_view must not outlive the
    // caller's text. The same pattern recurs in the methods below.
    spawn_api_task([&](api::Client c) {
        return create_knowledge_task(std::move(c), std::string(name), std::string(description));
    });
}

void App::open_knowledge(const std::string& knowledge_id) {
    // The id is switched and the old list emptied before the load starts, so the previous entry's
    // files are not listed under the new id while the answer is on its way.
    workspace.open_knowledge = knowledge_id;
    workspace.knowledge_files.clear();
    spawn_api_task([&](api::Client c) { return load_knowledge_files_task(std::move(c), knowledge_id); });
}

void App::delete_knowledge(const std::string& knowledge_id) {
    // Only the entry that is open takes its view down with it; deleting another one leaves the
    // open id and its files alone. This happens at once, without waiting for the server's answer.
    if (workspace.open_knowledge == knowledge_id) {
        workspace.open_knowledge.reset();
        workspace.knowledge_files.clear();
    }
    spawn_api_task([&](api::Client c) { return delete_knowledge_task(std::move(c), knowledge_id); });
}

void App::add_knowledge_files() {
    // Both are dereferenced in the next statement, so a missing client or no open entry has to end
    // the call here.
    if (!client || !workspace.open_knowledge) return;
    spawn_task(add_knowledge_file_task(*client, file_dialogs, *workspace.open_knowledge));
}

// [SECTION] Notes

void App::load_notes() {
    spawn_api_task([](api::Client c) { return load_notes_task(std::move(c)); });
}

void App::open_note(const std::string& note_id) {
    spawn_api_task([&](api::Client c) { return load_note_task(std::move(c), note_id); });
}

void App::new_note() {
    std::time_t t = std::time(nullptr);
    // localtime_r fills a buffer of our own, whereas localtime hands out storage shared by the
    // whole process.
    std::tm local{};
    localtime_r(&t, &local);
    char title[32];
    // The new note is titled with the local date, for example 2031-04-09: ten characters and the
    // terminator, well inside the 32 bytes.
    std::strftime(title, sizeof title, "%Y-%m-%d", &local);
    spawn_api_task([&](api::Client c) { return create_note_task(std::move(c), title); });
}

// Takes a snapshot of the id, title and text being sent and shares it between notes.saving and the
// watching task. settle_note_save later compares the editor with this snapshot, so the user can go
// on typing while the save runs. A second save replaces the first in notes.saving, and only the
// newer one is then settled.
void App::save_note() {
    if (!notes.open || !client) return;
    auto save = std::make_shared<NoteSave>();
    save->note_id = notes.open->id;
    save->title = notes.title;
    save->text = notes.text;
    notes.saving = save;
    spawn_task(watch_note_save(update_note_task(*client, save->note_id, save->title, save->text), save));
}

// Collects the result of the save begun by save_note. An outcome of 0 means there is no result
// yet, so calling this repeatedly while the save runs changes nothing.
void App::settle_note_save() {
    if (!notes.saving || notes.saving->outcome == 0) return;
    // The slot is emptied before the outcome is judged, so each result is settled once, whether
    // the save was accepted or refused.
    auto save = std::move(notes.saving);
    notes.saving.reset();
    // Only what the server confirmed is no longer unsaved; edits made while
    // the save ran, and the edits of a refused save, stay marked.
    if (save->outcome == 1 && notes.open && notes.open->id == save->note_id && notes.title == save->title &&
        notes.text == save->text) {
        notes.changed = false;
    }
}

void App::delete_note(const std::string& note_id) {
    // Deleting the open note also empties the editor and clears the changed mark, because text
    // left there would belong to a note that is being deleted.
    if (notes.open && notes.open->id == note_id) {
        notes.open.reset();
        notes.title.clear();
        notes.text.clear();
        notes.changed = false;
    }
    spawn_api_task([&](api::Client c) { return delete_note_task(std::move(c), note_id); });
}

// [SECTION] Memories

void App::load_memories() {
    spawn_api_task([](api::Client c) { return load_memories_task(std::move(c)); });
}

void App::add_memory(std::string_view text) {
    // Blank text is ignored; other text keeps its surrounding spaces.
    if (core::is_blank(text)) return;
    spawn_api_task([&](api::Client c) { return add_memory_task(std::move(c), std::string(text)); });
}

void App::delete_memory(const std::string& memory_id) {
    spawn_api_task([&](api::Client c) { return delete_memory_task(std::move(c), memory_id); });
}

// [SECTION] Account

void App::change_password(std::string password, std::string new_password) {
    // Only truly empty passwords stop here. Spaces count as password characters, so nothing is
    // trimmed.
    if (password.empty() || new_password.empty()) return;
    spawn_api_task([&](api::Client c) {
        return change_password_task(std::move(c), std::move(password), std::move(new_password));
    });
}

void App::update_profile(std::string_view name, std::string profile_image_url) {
    // The name is trimmed into its own string first, so the emptiness check and the task see the
    // same value. The image address is passed on unchecked.
    std::string clean(core::trim(name));
    if (clean.empty()) return;
    spawn_api_task([&](api::Client c) {
        return update_profile_task(std::move(c), std::move(clean), std::move(profile_image_url));
    });
}

void App::load_api_key() {
    spawn_api_task([](api::Client c) { return load_api_key_task(std::move(c)); });
}

void App::create_api_key() {
    spawn_api_task([](api::Client c) { return create_api_key_task(std::move(c)); });
}

// [SECTION] Admin users

void App::load_users() {
    // An empty search box gives an empty query, which is still sent; there is no early return
    // here.
    std::string query(core::trim(user_search_text));
    spawn_api_task([&](api::Client c) { return load_users_task(std::move(c), std::move(query)); });
}

void App::set_user_role(const api::UserRow& row, std::string role) {
    spawn_api_task([&](api::Client c) { return set_user_role_task(std::move(c), row, std::move(role)); });
}

void App::add_user(std::string name, std::string email, std::string password, std::string role) {
    // Name and email must hold something besides whitespace, while the password only has to be
    // non-empty, as in change_password.
    if (core::is_blank(name) || core::is_blank(email) || password.empty()) return;
    spawn_api_task([&](api::Client c) {
        return add_user_task(std::move(c), std::move(name), std::move(email), std::move(password), std::move(role));
    });
}

// The password stays optional all the way to the task, which can thus tell "none given" from an
// empty string. Unlike add_user, this checks none of the fields.
void App::edit_user(std::string user_id, std::string name, std::string email, std::string role,
                    std::optional<std::string> password) {
    spawn_api_task([&](api::Client c) {
        return edit_user_task(std::move(c), std::move(user_id), std::move(name), std::move(email), std::move(role),
                              std::move(password));
    });
}

void App::delete_user(const std::string& user_id) {
    spawn_api_task([&](api::Client c) { return delete_user_task(std::move(c), user_id); });
}

}  // namespace corvane::app

namespace corvane::app {

// [SECTION] Saving chats to files

void App::export_all_chats() {
    if (!client) return;
    // The proposed file name is fixed from the clock now, before the task starts, so time spent in
    // the task does not alter it.
    spawn_task(export_all_chats_task(*client, file_dialogs, export_file_name(std::time(nullptr))));
}

void App::save_chat_file(const std::string& chat_id, const std::string& title) {
    if (!client) return;
    spawn_task(save_chat_file_task(*client, file_dialogs, chat_id, title));
}

}  // namespace corvane::app
