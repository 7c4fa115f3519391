#pragma once
// Server tasks that change chats, folders and prompts. A change ends in
// AppMessage::Done naming the list it made stale; the App reloads that list
// rather than guessing the server's new state.

#include "src/api/client.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/tasks.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// [SECTION] Chats
// Sends {"chat": {"title": title}}.
TaskWork rename_chat_task(api::Client client, std::string chat_id, std::string title);
TaskWork toggle_pin_task(api::Client client, std::string chat_id);
// Asks for the title "Clone of {title}".
TaskWork clone_chat_task(api::Client client, std::string chat_id, std::string title);
// No folder sends "folder_id": null.
TaskWork move_chat_task(api::Client client, std::string chat_id, std::optional<std::string> folder_id);
// The server flips the archived state; the two differ in the list they reload.
TaskWork toggle_archive_task(api::Client client, std::string chat_id);
TaskWork unarchive_chat_task(api::Client client, std::string chat_id);
TaskWork unarchive_all_chats_task(api::Client client);
TaskWork archive_all_chats_task(api::Client client);
TaskWork delete_chat_task(api::Client client, std::string chat_id);
TaskWork delete_archived_chat_task(api::Client client, std::string chat_id);
TaskWork delete_all_chats_task(api::Client client);
TaskWork add_chat_tag_task(api::Client client, std::string chat_id, std::string tag);
TaskWork remove_chat_tag_task(api::Client client, std::string chat_id, std::string tag);
// ShareLink with "{base}/s/{share id}".
TaskWork share_chat_task(api::Client client, std::string chat_id, std::string base_url);

// [SECTION] Folders
// "parent_id" is sent only for a subfolder.
TaskWork create_folder_task(api::Client client, std::string name, std::optional<std::string> parent_id);
TaskWork rename_folder_task(api::Client client, std::string folder_id, std::string name);
TaskWork delete_folder_task(api::Client client, std::string folder_id);

// [SECTION] Prompts
// Servers before 0.8 key prompts by command and name them "title"; `legacy`
// selects that form. Otherwise exactly "command", "name" and "content" go out.
json::Value prompt_body(const api::Prompt& prompt, bool legacy);
TaskWork create_prompt_task(api::Client client, api::Prompt prompt, bool legacy = false);
// A prompt without an id (an older server's) is addressed by its command;
// with neither it fails with "prompt has no id" before any request.
TaskWork update_prompt_task(api::Client client, api::Prompt prompt);
TaskWork delete_prompt_task(api::Client client, api::Prompt prompt);


}  // namespace corvane::app
