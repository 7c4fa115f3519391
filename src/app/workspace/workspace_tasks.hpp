#pragma once
// Server tasks of the workspace, the notes page, the settings window's account
// and personalization tabs and the admin users page.

#include "src/api/client.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/app/tasks.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace corvane::app {

// [SECTION] Knowledge
// Name and description are sent trimmed.
TaskWork create_knowledge_task(api::Client client, std::string name, std::string description);
TaskWork delete_knowledge_task(api::Client client, std::string knowledge_id);
TaskWork load_knowledge_files_task(api::Client client, std::string knowledge_id);
// Asks for files, then uploads and links them one at a time; the first
// failure ends it. A cancelled dialog sends an empty toast.
TaskWork add_knowledge_file_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string knowledge_id);

// [SECTION] Notes and memories
// {"title": title, "data": {"content": {"md": md, "html": "", "json": null}}}
json::Value note_body(const std::string& title, const std::string& markdown);
TaskWork load_note_task(api::Client client, std::string note_id);
TaskWork create_note_task(api::Client client, std::string title);
TaskWork update_note_task(api::Client client, std::string note_id, std::string title, std::string markdown);
TaskWork delete_note_task(api::Client client, std::string note_id);
TaskWork add_memory_task(api::Client client, std::string text);
TaskWork delete_memory_task(api::Client client, std::string memory_id);

// [SECTION] Account
TaskWork change_password_task(api::Client client, std::string password, std::string new_password);
TaskWork update_profile_task(api::Client client, std::string name, std::string profile_image_url);
// No key when the server has none for the user (404); other failures are errors.
TaskWork load_api_key_task(api::Client client);
TaskWork create_api_key_task(api::Client client);

// [SECTION] Admin users
TaskWork load_users_task(api::Client client, std::string query);
TaskWork set_user_role_task(api::Client client, api::UserRow row, std::string role);
TaskWork add_user_task(api::Client client, std::string name, std::string email, std::string password,
                       std::string role);
// The password is sent only when one is given and not empty.
// `profile_image_url`: the user's stored picture, sent back unchanged (null when unknown).
TaskWork edit_user_task(api::Client client, std::string user_id, std::string name, std::string email,
                        std::string role, std::optional<std::string> password,
                        std::optional<std::string> profile_image_url);
TaskWork delete_user_task(api::Client client, std::string user_id);

}  // namespace corvane::app

namespace corvane::app {

// A note save waiting for the server: what was sent, and the outcome once the
// server answered. The editor's unsaved mark is cleared only on a confirmed
// save of exactly what is still shown.
struct NoteSave {
    std::string note_id, title, text;
    std::atomic<int> outcome{0};  // 0 waiting, 1 saved, 2 refused
};
// Records the outcome of the save in `save` before its message is sent.
TaskWork watch_note_save(TaskWork work, std::shared_ptr<NoteSave> save);

}  // namespace corvane::app
