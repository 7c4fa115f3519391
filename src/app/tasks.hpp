#pragma once
// Server tasks: each makes its request with its own copy of the API client and
// yields the one AppMessage that reports the outcome. `report` sends that message
// to the App and asks the window for a redraw.

#include "src/api/client.hpp"
#include "src/system/gui_handle.hpp"
#include "src/app/message.hpp"
#include "src/app/task_work.hpp"
#include "src/app/server_config.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::app {


// Space as "+"; letters, digits and "*-._" stay; every other byte "%XX".
std::string form_encode(std::string_view text);

// The Done message that reloads the list a change made stale.
AppMessage done(ReloadKind kind);
// POSTs the body and drops the answer once it has parsed.
rt::Task<Status> post_dropped(const api::Client& client, std::string path, json::Value body);

// [SECTION] Sign-in and session
// What the login card shows for a failed sign-in or session check: the server's own message
// without the status in front, or one sentence naming the address and the status when the
// answer was a web page or nothing (a server that is not Open WebUI, or a proxy).
std::string login_error_text(std::string_view address, std::string_view error);

// These never fail: their failures are messages of their own. The clients they
// build give up on a server silent for `silence` and on answers past `answer_limit`.
TaskWork sign_in_task(std::string server_url, std::string email, std::string password,
                      std::chrono::milliseconds silence = http::DEFAULT_SILENCE,
                      size_t answer_limit = http::MAX_ANSWER_BYTES);
// The start-up session check, given up after `limit` of silence. Only a 401
// expires the session; any other failure is SignInFailed with the token kept.
TaskWork restore_session_task(api::Client client, std::chrono::milliseconds limit);
// The check after a 401 from another call: SessionChecked, expired only on a 401.
TaskWork check_session_task(api::Client client);
// Tells the server by POST, or by GET when the server answers 405 (older
// servers); the outcome is not looked at otherwise.
rt::Task<void> sign_out_task(api::Client client);

// [SECTION] Server configuration and user settings
ServerConfig server_config_from_value(const json::Value& answer);
TaskWork load_server_config_task(api::Client client);
TaskWork load_user_settings_task(api::Client client);
TaskWork save_user_settings_task(api::Client client, json::Value settings);

// [SECTION] Workspace lists
TaskWork load_models_task(api::Client client);
TaskWork load_tools_task(api::Client client);
TaskWork load_prompts_task(api::Client client);
TaskWork load_knowledge_task(api::Client client);
TaskWork load_folders_task(api::Client client);
TaskWork load_notes_task(api::Client client);
TaskWork load_memories_task(api::Client client);

// [SECTION] Chat lists
// What the sidebar says when one of its lists could not be read, before the error.
inline constexpr std::string_view kChatsFailed = "Could not load your chats";
inline constexpr std::string_view kPinnedFailed = "Could not load your pinned chats";
inline constexpr std::string_view kFoldersFailed = "Could not load your folders";
TaskWork load_chat_page_task(api::Client client, int32_t page);
TaskWork load_pinned_chats_task(api::Client client);
// Every page of the folder's chats (pages of ten), read until one comes back short.
TaskWork load_folder_chats_task(api::Client client, std::string folder_id);
TaskWork search_chats_task(api::Client client, std::string query);
// Every page of the archived chats (pages of 60), read until one comes back short.
TaskWork load_archived_chats_task(api::Client client);
TaskWork load_chat_tags_task(api::Client client, std::string chat_id);

// [SECTION] Chat status
// Whether the server still runs tasks for the chat (absent when that could not
// be read), and the chat itself when it could be read. Never fails.
TaskWork check_chat_tasks_task(api::Client client, std::string chat_id);

}  // namespace corvane::app
