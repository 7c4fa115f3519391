/*
 * Builds the requests behind the knowledge, notes, memories, account and user pages, and turns
 * each answer into one AppMessage. A change to a list ends in a Done message that makes the App
 * reload it; reads carry their data in the message, and account changes end in a toast. An error
 * is normally returned as it came, for the App to show or act on. Parameters are taken by value,
 * so they live in the coroutine while it waits, whatever happens to the caller's variables. The
 * App's state is not touched here, apart from the NoteSave record that watch_note_save shares with
 * it.
 */
#include "src/app/workspace/workspace_tasks.hpp"

#include "src/core/text.hpp"

#include <fmt/core.h>

#include <utility>
#include <vector>

namespace corvane::app {

namespace {

std::string text_member(const json::Value& v, const char* key) {
    // Gives an empty string for a value that is not an object, a missing key or a member that is
    // not a string, so callers need no checks of their own.
    if (!v.is_object()) return {};
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// [SECTION] Knowledge

TaskWork create_knowledge_task(api::Client client, std::string name, std::string description) {
    json::Value body = json::Value::object();
    // Trimmed here because the caller only checks that the name is not blank.
    body["name"] = std::string(core::trim(name));
    body["description"] = std::string(core::trim(description));
    auto ok = co_await post_dropped(client, "/api/v1/knowledge/create", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Knowledge);
}

TaskWork delete_knowledge_task(api::Client client, std::string knowledge_id) {
    auto ok = co_await client.del(fmt::format("/api/v1/knowledge/{}/delete", knowledge_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Knowledge);
}

TaskWork load_knowledge_files_task(api::Client client, std::string knowledge_id) {
    auto files = co_await client.knowledge_files(knowledge_id);
    if (!files) co_return std::move(files).error();
    // The id travels with the files so that the receiver can tell which base they belong to;
    // another one may have been opened meanwhile. It is moved only now, after the request that
    // used it.
    co_return AppMessage{AppMessage::KnowledgeFiles{std::move(knowledge_id), std::move(files).value()}};
}

TaskWork add_knowledge_file_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string knowledge_id) {
    // The dialog blocks until the user answers, so it runs through run_blocking and not in the
    // coroutine itself. Capturing by reference works because `dialogs` belongs to this coroutine,
    // which stays suspended until the call returns.
    auto chosen = co_await rt::run_blocking([&] { return dialogs->open_files({}); });
    if (!chosen) co_return std::move(chosen).error();
    // A cancelled dialog is no error: the empty toast satisfies the rule that a task yields a
    // message.
    if (chosen->empty()) co_return AppMessage{AppMessage::Toast{"", ToastKind::Info}};
    // One at a time, so the links reach the server in the order chosen.
    for (const auto& path : *chosen) {
        // The first failure ends the task and skips the remaining files. With three files chosen
        // and the second refused, the first stays linked and the third is never uploaded.
        auto record = co_await client.upload_file(path.string());
        if (!record) co_return std::move(record).error();
        // A file the server could not read is not added: the base would answer with nothing from it.
        if (const json::Value* status = json::pointer(*record, "/data/status"); status && *status == "failed") {
            // The server's reason is used only when it is a string. The file name stands in front,
            // as in "report.pdf: <reason>", because several files may have been chosen.
            const json::Value* reason = json::pointer(*record, "/data/error");
            co_return Error(fmt::format("{}: {}", path.filename().string(),
                                        reason && reason->is_string() ? reason->get<std::string>()
                                                                      : std::string("the server could not process it")));
        }
        // Uploading only creates a file record; this second request ties it to the knowledge base
        // by the record's id.
        json::Value link = json::Value::object();
        link["file_id"] = text_member(*record, "id");
        auto ok = co_await post_dropped(client, fmt::format("/api/v1/knowledge/{}/file/add", knowledge_id),
                                        std::move(link));
        if (!ok) co_return std::move(ok).error();
    }
    auto files = co_await client.knowledge_files(knowledge_id);
    std::vector<json::Value> list = files ? std::move(files).value() : std::vector<json::Value>{};
    co_return AppMessage{AppMessage::KnowledgeFiles{std::move(knowledge_id), std::move(list)}};
}

// [SECTION] Notes and memories

json::Value note_body(const std::string& title, const std::string& markdown) {
    // Makes the body that creating and updating a note share, nested as title and data.content.
    // Only "md" carries the text; "html" is sent empty and "json" as null. A title "A" with text
    // "x" gives {"title":"A","data":{"content":{"md":"x","html":"","json":null}}}.
    json::Value content = json::Value::object();
    content["md"] = markdown;
    content["html"] = "";
    content["json"] = json::Value();
    json::Value data = json::Value::object();
    data["content"] = std::move(content);
    json::Value body = json::Value::object();
    body["title"] = title;
    body["data"] = std::move(data);
    return body;
}

TaskWork load_note_task(api::Client client, std::string note_id) {
    auto note = co_await client.get_json<api::Note>(fmt::format("/api/v1/notes/{}", note_id));
    if (!note) co_return std::move(note).error();
    // The same message as for a newly created note, so both take one path into the editor.
    co_return AppMessage{AppMessage::NoteOpened{std::move(note).value()}};
}

TaskWork create_note_task(api::Client client, std::string title) {
    // The note starts without text. The server's answer is used rather than the local title, since
    // it carries the id that later saves need.
    auto note = co_await client.post_json<api::Note>("/api/v1/notes/create", note_body(title, ""));
    if (!note) co_return std::move(note).error();
    co_return AppMessage{AppMessage::NoteOpened{std::move(note).value()}};
}

TaskWork update_note_task(api::Client client, std::string note_id, std::string title, std::string markdown) {
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/notes/{}/update", note_id),
                                    note_body(title, markdown));
    // The added context says what failed, as an automatic save can fail without any click the user
    // would connect it with.
    if (!ok) co_return std::move(ok).error().context("Could not save the note");
    // start_note_save wraps this task, and for automatic saves this toast is replaced by an empty
    // one.
    co_return AppMessage{AppMessage::Toast{"Note saved", ToastKind::Success}};
}

TaskWork delete_note_task(api::Client client, std::string note_id) {
    auto ok = co_await client.del(fmt::format("/api/v1/notes/{}/delete", note_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Notes);
}

TaskWork add_memory_task(api::Client client, std::string text) {
    json::Value body = json::Value::object();
    // Sent as typed; the caller has already refused blank text.
    body["content"] = std::move(text);
    auto ok = co_await post_dropped(client, "/api/v1/memories/add", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Memories);
}

TaskWork delete_memory_task(api::Client client, std::string memory_id) {
    auto ok = co_await client.del(fmt::format("/api/v1/memories/{}", memory_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Memories);
}

// [SECTION] Account

TaskWork change_password_task(api::Client client, std::string password, std::string new_password) {
    json::Value body = json::Value::object();
    // The current password goes along with the new one in the same request.
    body["password"] = std::move(password);
    body["new_password"] = std::move(new_password);
    auto ok = co_await post_dropped(client, "/api/v1/auths/update/password", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return AppMessage{AppMessage::Toast{"Password changed", ToastKind::Success}};
}

TaskWork update_profile_task(api::Client client, std::string name, std::string profile_image_url) {
    json::Value body = json::Value::object();
    body["name"] = std::move(name);
    body["profile_image_url"] = std::move(profile_image_url);
    auto ok = co_await post_dropped(client, "/api/v1/auths/update/profile", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return AppMessage{AppMessage::Toast{"Profile updated", ToastKind::Success}};
}

namespace {

// An answer that is not an object, or whose "api_key" is missing, null or not a string, counts as
// no key. load_api_key_task passes that on as a normal state, while create_api_key_task makes it
// an error.
std::optional<std::string> key_of(const json::Value& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("api_key");
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

TaskWork load_api_key_task(api::Client client) {
    auto answer = co_await client.get_json<json::Value>("/api/v1/auths/api_key");
    // The server answers 404 while the user has no key; anything else that fails is shown as a failure.
    if (!answer && std::string_view(answer.error().to_string()).starts_with("404 ")) {
        // Recognised by the start of the error text, so this depends on the status standing first:
        // context added in front of the error would turn "no key yet" into a failure. The space
        // after 404 makes sure the whole number is matched.
        co_return AppMessage{AppMessage::ApiKey{std::nullopt}};
    }
    // Unwrapped, so that a 401 leads to the session check as other refusals do.
    if (!answer) co_return std::move(answer).error();
    co_return AppMessage{AppMessage::ApiKey{key_of(*answer)}};
}

TaskWork create_api_key_task(api::Client client) {
    // The request needs no fields, so the body is an empty object.
    auto answer = co_await client.post_json<json::Value>("/api/v1/auths/api_key", json::Value::object());
    if (!answer) co_return std::move(answer).error();
    auto key = key_of(*answer);
    // A creation that succeeds without returning a key would otherwise look the same as having
    // none.
    if (!key) co_return Error("no key returned");
    co_return AppMessage{AppMessage::ApiKey{std::move(key)}};
}

// [SECTION] Admin users

TaskWork load_users_task(api::Client client, std::string query) {
    std::string path = "/api/v1/users/?page=1";
    // Encoded so that the search text cannot break up the query string: "ann lee&co" is sent as
    // "ann+lee%26co". Without a search text the parameter is left out altogether.
    if (!query.empty()) path += "&query=" + form_encode(query);
    // Sent and read by hand to control the error text. The request, the reading of the body and
    // the decoding can each fail, and each ends the task with its own error.
    auto response = co_await client.send(client.request(http::Method::Get, path));
    if (!response) co_return std::move(response).error();
    auto body = co_await response->text();
    if (!body) co_return std::move(body).error();
    // The decode error is the whole chain here: no context in front.
    auto users = api::JsonReader<std::vector<api::UserRow>>::read(*body);
    if (!users) co_return std::move(users).error();
    co_return AppMessage{AppMessage::Users{std::move(users).value()}};
}

TaskWork set_user_role_task(api::Client client, api::UserRow row, std::string role) {
    json::Value body = json::Value::object();
    // Name and email are repeated from the row unchanged; only the role is new.
    body["name"] = row.name;
    body["email"] = row.email;
    body["role"] = std::move(role);
    // The picture the server keeps: older servers refuse null.
    body["profile_image_url"] = row.profile_image_url ? json::Value(*row.profile_image_url) : json::Value();
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/users/{}/update", row.id), std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Users);
}

TaskWork add_user_task(api::Client client, std::string name, std::string email, std::string password,
                       std::string role) {
    json::Value body = json::Value::object();
    body["name"] = std::string(core::trim(name));
    body["email"] = std::string(core::trim(email));
    // Unlike the name and email, the password is not trimmed, as spaces at its ends belong to it.
    body["password"] = std::move(password);
    body["role"] = std::move(role);
    auto ok = co_await post_dropped(client, "/api/v1/auths/add", std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Users);
}

TaskWork edit_user_task(api::Client client, std::string user_id, std::string name, std::string email,
                        std::string role, std::optional<std::string> password,
                        std::optional<std::string> profile_image_url) {
    json::Value body = json::Value::object();
    body["name"] = std::string(core::trim(name));
    body["email"] = std::string(core::trim(email));
    body["role"] = std::move(role);
    // The picture the server keeps: older servers refuse null.
    body["profile_image_url"] = profile_image_url ? json::Value(std::move(*profile_image_url)) : json::Value();
    // The key is left out when no password was given or the field was empty, which keeps the
    // current one; an empty string is never sent as a new password.
    if (password && !password->empty()) body["password"] = std::move(*password);
    auto ok = co_await post_dropped(client, fmt::format("/api/v1/users/{}/update", user_id), std::move(body));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Users);
}

TaskWork delete_user_task(api::Client client, std::string user_id) {
    auto ok = co_await client.del(fmt::format("/api/v1/users/{}", user_id));
    if (!ok) co_return std::move(ok).error();
    co_return done(ReloadKind::Users);
}

}  // namespace corvane::app

namespace corvane::app {

TaskWork watch_note_save(TaskWork work, std::shared_ptr<NoteSave> save) {
    Result<AppMessage> outcome = co_await std::move(work);
    // Written before the result is passed on, because the App settles saves when the message
    // arrives and would otherwise still find 0, meaning running. Here 1 stands for saved and 2 for
    // failed; the outcome itself goes on unchanged.
    save->outcome = outcome ? 1 : 2;
    co_return std::move(outcome);
}

}  // namespace corvane::app
