/*
 * Coroutines that send one change of a chat, folder or prompt to the server and turn the outcome
 * into a task result. A failed request ends the task with the client's error; a successful one
 * yields Done with the kind of list to read again, or ShareLink for a shared chat. The tasks share
 * no state and do not touch the App: their arguments come by value, so the coroutine still owns
 * them after the caller has returned. For prompts, prompt_path chooses the address and prompt_body
 * the field names, and both must follow the same form.
 */
#include "src/app/chat/change_tasks.hpp"

#include "src/api/record_helpers.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace corvane::app {

// [SECTION] Chats

TaskWork rename_chat_task(api::Client client, std::string chat_id, std::string title) {
    json::Value chat = json::Value::object();
    // The object holds the title alone, so a rename does not send the chat's messages.
    chat["title"] = std::move(title);
    auto record = co_await client.update_chat(std::move(chat_id), std::move(chat));
    if (!record) co_return std::move(record).error();
    co_return done(ReloadKind::Chats);
}

TaskWork toggle_pin_task(api::Client client, std::string chat_id) {
    // The request names no wanted state, only the chat; the reload afterwards shows which state
    // the server settled on.
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/chats/{}/pin", chat_id), json::Value::object());
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Chats);
}

TaskWork clone_chat_task(api::Client client, std::string chat_id, std::string title) {
    json::Value body = json::Value::object();
    body["title"] = fmt::format("Clone of {}", title);
    // The returned record only decides between success and failure. Its contents are dropped, as
    // the reloaded list brings the copy in.
    auto record = co_await client.post_json<api::ChatRecord>(fmt::format("/api/v1/chats/{}/clone", chat_id),
                                                             std::move(body));
    if (!record) co_return std::move(record).error();
    co_return done(ReloadKind::Chats);
}

TaskWork move_chat_task(api::Client client, std::string chat_id, std::optional<std::string> folder_id) {
    json::Value body = json::Value::object();
    // The key stays in the body even without a folder: a default json::Value is null, which takes
    // the chat out of its folder. create_folder_task differs and leaves its key out.
    body["folder_id"] = folder_id ? json::Value(std::move(*folder_id)) : json::Value();
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/chats/{}/folder", chat_id), std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

TaskWork toggle_archive_task(api::Client client, std::string chat_id) {
    auto ok = co_await client.toggle_chat_archive(std::move(chat_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Chats);
}

// Sends the same flip as toggle_archive_task, so it must be called only for a chat that is
// archived now; on another chat the flip would go the other way.
TaskWork unarchive_chat_task(api::Client client, std::string chat_id) {
    auto ok = co_await client.toggle_chat_archive(std::move(chat_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Archived);
}

TaskWork unarchive_all_chats_task(api::Client client) {
    auto ok = co_await post_dropped(client, "/api/v1/chats/unarchive/all", json::Value::object());
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Archived);
}

TaskWork archive_all_chats_task(api::Client client) {
    auto ok = co_await post_dropped(client, "/api/v1/chats/archive/all", json::Value::object());
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Chats);
}

TaskWork delete_chat_task(api::Client client, std::string chat_id) {
    auto ok = co_await client.delete_chat(std::move(chat_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

// The same request as in delete_chat_task, but started from the archived list, so that is the list
// to read again.
TaskWork delete_archived_chat_task(api::Client client, std::string chat_id) {
    auto ok = co_await client.delete_chat(std::move(chat_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Archived);
}

TaskWork delete_all_chats_task(api::Client client) {
    auto ok = co_await client.del("/api/v1/chats/");
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

TaskWork add_chat_tag_task(api::Client client, std::string chat_id, std::string tag) {
    auto ok = co_await client.add_chat_tag(std::move(chat_id), std::move(tag));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Chats);
}

TaskWork remove_chat_tag_task(api::Client client, std::string chat_id, std::string tag) {
    auto ok = co_await client.remove_chat_tag(std::move(chat_id), std::move(tag));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Chats);
}

TaskWork share_chat_task(api::Client client, std::string chat_id, std::string base_url) {
    auto record = co_await client.post_json<api::ChatRecord>(fmt::format("/api/v1/chats/{}/share", chat_id),
                                                             json::Value::object());
    if (!record) co_return std::move(record).error();
    // A successful answer may still lack the id, or hold an empty one. Either would give a link
    // that ends in "/s/", so both count as a failure.
    if (!record->share_id || record->share_id->empty()) co_return Error("server did not return a share id");
    // base_url is joined as it stands and should come without a trailing slash: the share id "abc"
    // adds "/s/abc" to it.
    co_return AppMessage{AppMessage::ShareLink{fmt::format("{}/s/{}", base_url, *record->share_id)}};
}

// [SECTION] Folders

TaskWork create_folder_task(api::Client client, std::string name, std::optional<std::string> parent_id) {
    json::Value body = json::Value::object();
    body["name"] = std::move(name);
    // For a top-level folder the key is left out altogether rather than sent as null.
    if (parent_id) body["parent_id"] = std::move(*parent_id);
    auto ok = co_await post_dropped(client, "/api/v1/folders/", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

TaskWork rename_folder_task(api::Client client, std::string folder_id, std::string name) {
    json::Value body = json::Value::object();
    body["name"] = std::move(name);
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/folders/{}/update", folder_id), std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

TaskWork delete_folder_task(api::Client client, std::string folder_id) {
    auto ok = co_await client.del(fmt::format("/api/v1/folders/{}", folder_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Folders);
}

// [SECTION] Prompts

json::Value prompt_body(const api::Prompt& prompt, bool legacy) {
    json::Value body = json::Value::object();
    body["command"] = prompt.command;
    // Only this key differs between the two forms; command and content keep their names.
    body[legacy ? "title" : "name"] = prompt.name;
    body["content"] = prompt.content;
    return body;
}

namespace {

// The path of an existing prompt: by id, or by command for an older server's
// prompt, which has none. `action` is "update" or "delete".
Result<std::string> prompt_path(const api::Prompt& prompt, std::string_view action) {
    // An id wins even when a command is set as well: id "p1" with "update" gives
    // "/api/v1/prompts/id/p1/update".
    if (prompt.id) return fmt::format("/api/v1/prompts/id/{}/{}", *prompt.id, action);
    // The view points into the caller's prompt, so removing leading slashes leaves the stored
    // command as it was.
    std::string_view command = prompt.command;
    while (!command.empty() && command.front() == '/') command.remove_prefix(1);
    // Checked after the slashes are gone, so a command of "/" alone also counts as missing and
    // cannot produce a path with an empty segment.
    if (command.empty()) return Error("prompt has no id");
    // Encoding keeps the command within one path segment: "/sum up" is sent as "sum%20up".
    return fmt::format("/api/v1/prompts/command/{}/{}", api::percent_encode(command), action);
}

}  // namespace

// A new prompt has no id to tell the server's form by, so the caller has to pass `legacy`.
TaskWork create_prompt_task(api::Client client, api::Prompt prompt, bool legacy) {
    auto ok = co_await post_dropped(client, "/api/v1/prompts/create", prompt_body(prompt, legacy));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Prompts);
}

TaskWork update_prompt_task(api::Client client, api::Prompt prompt) {
    auto path = prompt_path(prompt, "update");
    // No request has been made at this point; the prompt cannot be addressed.
    if (!path) co_return std::move(path).error();
    // A missing id selects the old field names, the same test by which prompt_path selects the
    // command address, so address and body agree.
    auto ok = co_await post_dropped(client, std::move(path).value(), prompt_body(prompt, !prompt.id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Prompts);
}

TaskWork delete_prompt_task(api::Client client, api::Prompt prompt) {
    auto path = prompt_path(prompt, "delete");
    if (!path) co_return std::move(path).error();
    auto ok = co_await client.del(std::move(path).value());
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Prompts);
}

}  // namespace corvane::app
