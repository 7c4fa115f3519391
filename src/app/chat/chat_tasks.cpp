/*
 * Sends the chat engine's requests and turns their outcomes into app messages. Creating a chat,
 * saving it before a reply, starting a reply and answering a question build a message for failures
 * too, while stopping, refreshing, deleting and plain saving return the server error itself.
 * Starting a reply and answering a question both read task ids through one helper. The coroutines
 * own their arguments and may move them into the request, but whatever the result message needs
 * must stay unmoved until then.
 */
#include "src/app/chat/chat_tasks.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace corvane::app {

TaskWork create_chat_task(api::Client client, std::string local_id, json::Value chat,
                          std::optional<std::string> folder_id) {
    json::Value body = json::Value::object();
    body["chat"] = std::move(chat);
    // Without a folder the key is still sent, as an explicit null.
    body["folder_id"] = folder_id ? json::Value(*folder_id) : json::Value();
    auto record = co_await client.post_json<api::ChatRecord>("/api/v1/chats/new", std::move(body));
    if (!record) {
        co_return AppMessage{AppMessage::Toast{"Could not create chat: " + record.error().to_string(), ToastKind::Warning}};
    }
    co_return AppMessage{AppMessage::ChatCreated{std::move(local_id), std::move(record).value()}};
}

namespace {

// Only the task ids of the answer matter, and an answer that is not JSON is no failure. A web
// page is: a proxy or sign-in page took the request, and no reply will ever come for it.
rt::Task<Result<std::optional<std::vector<std::string>>>> hand_over(api::Client client, json::Value body) {
    // The result has three outcomes: an error when the request failed, an empty optional for a web
    // page, and a list, possibly empty, when the completion counts as accepted.
    auto request = client.request(http::Method::Post, "/api/chat/completions");
    request.json_body(json::write_compact(body));
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::move(response).error();
    auto type = response->header("content-type");
    auto text = co_await response->text();
    if (type && type->find("text/html") != std::string::npos) co_return std::optional<std::vector<std::string>>();
    std::vector<std::string> ids;
    // A body that cannot be read is treated like one that is not JSON: the list stays empty and
    // the completion still counts as accepted.
    if (text) {
        if (auto answer = json::parse(*text)) ids = resolve_task_ids(*answer);
    }
    co_return std::optional<std::vector<std::string>>(std::move(ids));
}

}  // namespace

TaskWork send_chat_task(api::Client client, json::Value body, std::string reply_id) {
    auto sent = co_await hand_over(std::move(client), std::move(body));
    std::string error;
    if (!sent) {
        error = sent.error().to_string();
    } else if (!*sent) {
        error = "unexpected response from /api/chat/completions";
    }
    // Shown in the reply: what failed, then the server's own words.
    if (!error.empty()) {
        co_return AppMessage{AppMessage::ChatSendFailed{std::move(reply_id), "Could not start the reply: " + error}};
    }
    // The branches above ruled out both the error and the empty optional, so both dereferences
    // find a value.
    co_return AppMessage{AppMessage::CompletionAccepted{std::move(reply_id), std::move(**sent)}};
}

TaskWork save_before_reply_task(api::Client client, std::string local_id, std::string chat_id, json::Value chat) {
    auto record = co_await client.update_chat(std::move(chat_id), std::move(chat));
    if (!record) {
        co_return AppMessage{
            AppMessage::Toast{"Could not save the chat: " + record.error().to_string(), ToastKind::Warning}};
    }
    // Uses the same message as create_chat_task, keyed by local_id, though this chat already has a
    // server id.
    co_return AppMessage{AppMessage::ChatCreated{std::move(local_id), std::move(record).value()}};
}

std::vector<std::string> resolve_task_ids(const json::Value& answer) {
    std::vector<std::string> ids;
    if (!answer.is_object()) return ids;
    // The list counts as a whole or not at all: ["a", 1] adds nothing, since one entry is not
    // text. With ["a", "b"] and a "task_id" of "c" the result is a, b, c; an id named in both
    // places appears twice.
    if (auto list = answer.find("task_ids"); list != answer.end() && list->is_array() &&
                                             std::all_of(list->begin(), list->end(),
                                                         [](const json::Value& e) { return e.is_string(); })) {
        for (const auto& id : *list) ids.push_back(id.get<std::string>());
    }
    if (auto one = answer.find("task_id"); one != answer.end() && one->is_string()) ids.push_back(one->get<std::string>());
    return ids;
}

TaskWork resolve_question_task(api::Client client, std::string chat_id, std::string message_id,
                               std::string call_id, std::string action, std::optional<json::Value> answers) {
    json::Value body = json::Value::object();
    // Copied, not moved, because the result message names the call again below.
    body["call_id"] = call_id;
    body["action"] = std::move(action);
    // Without answers the key is left out rather than sent as null.
    if (answers) body["answers"] = std::move(*answers);
    auto answer = co_await client.post_json<json::Value>(
        fmt::format("/api/v1/chats/{}/messages/{}/resolve", chat_id, message_id), std::move(body));
    AppMessage::AnswerResolved resolved;
    resolved.failed = !answer;
    if (answer) {
        // result holds either task ids or the error text, and failed tells which one.
        resolved.result = resolve_task_ids(*answer);
    } else {
        resolved.result = answer.error().to_string();
    }
    // The ids move only here, after the path above was built from them.
    resolved.chat_id = std::move(chat_id);
    resolved.message_id = std::move(message_id);
    resolved.call_id = std::move(call_id);
    co_return AppMessage{std::move(resolved)};
}

TaskWork stop_generation_task(api::Client client, std::string chat_id) {
    // Only whether the request succeeded matters; the answer's body is not read.
    auto answer = co_await client.send(client.request(http::Method::Post, fmt::format("/api/tasks/chat/{}/stop", chat_id)));
    if (!answer) co_return std::move(answer).error();
    co_return AppMessage{AppMessage::Ack{}};
}

TaskWork stop_task_task(api::Client client, std::string task_id) {
    auto answer = co_await client.send(client.request(http::Method::Post, fmt::format("/api/tasks/stop/{}", task_id)));
    // A task that already ended is no failure of the stop.
    if (!answer && !answer.error().to_string().starts_with("404")) co_return std::move(answer).error();
    co_return AppMessage{AppMessage::Ack{}};
}

TaskWork refresh_chat_task(api::Client client, std::string chat_id) {
    auto record = co_await client.get_chat(std::move(chat_id));
    if (!record) co_return std::move(record).error();
    co_return AppMessage{AppMessage::ChatRefreshed{std::move(record).value()}};
}

TaskWork delete_message_task(api::Client client, std::string chat_id, std::string message_id) {
    auto done = co_await client.del(fmt::format("/api/v1/chats/{}/messages/{}", chat_id, message_id));
    if (!done) co_return std::move(done).error();
    co_return AppMessage{AppMessage::Done{ReloadKind::Chats}};
}

TaskWork save_chat_task(api::Client client, std::string chat_id, json::Value chat) {
    auto saved = co_await client.update_chat(std::move(chat_id), std::move(chat));
    if (!saved) co_return std::move(saved).error();
    co_return AppMessage{AppMessage::Ack{}};
}

}  // namespace corvane::app
