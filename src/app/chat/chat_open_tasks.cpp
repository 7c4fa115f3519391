/*
 * Runs the server calls behind opening, forking and rating a chat, and turns each answer into the
 * message the app's inbox handles. The coroutines take their arguments by value, so the ids stay
 * valid in the frame while a request is awaited. Opening and rating fold failures into their
 * messages, because the inbox must clear a waiting state either way; forking returns its failure
 * as a plain error.
 */
#include "src/app/chat/chat_open_tasks.hpp"

#include "src/chat/chat_state.hpp"

#include <fmt/core.h>

#include <utility>

namespace corvane::app {

AppMessage opened_chat_message(const std::string& chat_id, Result<api::ChatRecord> record) {
    if (!record) return AppMessage{AppMessage::ChatOpenFailed{chat_id, record.error().to_string()}};
    // show_opened_chat compares this id with awaited_chat_id, so a record without one could not
    // match and the wait would not end.
    if (record->id.empty()) return AppMessage{AppMessage::ChatOpenFailed{chat_id, "the server returned no chat"}};
    AppMessage::ChatOpened opened{std::move(record).value()};
    // The state takes the large chat object over, here rather than on the GUI thread.
    opened.state = std::make_shared<chat::ChatState>(chat::ChatState::take_chat_object(opened.record));
    opened.state->mark_empty_replies();
    return AppMessage{std::move(opened)};
}

TaskWork open_chat_task(api::Client client, std::string chat_id) {
    auto record = co_await client.get_chat(chat_id);
    co_return opened_chat_message(chat_id, std::move(record));
}

TaskWork fork_chat_task(api::Client client, std::string chat_id, std::string message_id) {
    json::Value body = json::Value::object();
    body["message_id"] = std::move(message_id);
    auto record = co_await client.post_json<api::ChatRecord>(fmt::format("/api/v1/chats/{}/fork", chat_id),
                                                             std::move(body));
    // A server without the route answers 405: that is said in words, not as the status.
    if (!record && record.error().to_string().starts_with("405")) co_return Error(kForkUnsupported);
    if (!record) co_return std::move(record).error();
    co_return AppMessage{AppMessage::ChatForked{std::move(record->id)}};
}

std::string feedback_id_of(const json::Value& answer) {
    if (!answer.is_object()) return {};
    auto id = answer.find("id");
    return id != answer.end() && id->is_string() ? id->get<std::string>() : std::string();
}

TaskWork send_feedback_task(api::Client client, std::string message_id, json::Value feedback) {
    auto answer = co_await client.post_json<json::Value>("/api/v1/evaluations/feedback", std::move(feedback));
    // A failure leaves the id empty, so a rating that waited for this answer is sent as a new
    // record.
    if (!answer) co_return AppMessage{AppMessage::FeedbackSaved{std::move(message_id), {}, answer.error().to_string()}};
    co_return AppMessage{AppMessage::FeedbackSaved{std::move(message_id), feedback_id_of(*answer)}};
}

TaskWork update_feedback_task(api::Client client, std::string message_id, std::string feedback_id,
                              json::Value feedback) {
    auto answer = co_await client.post_json<json::Value>(fmt::format("/api/v1/evaluations/feedback/{}", feedback_id),
                                                         std::move(feedback));
    // The known id goes back on failure as well, so a waiting rating still updates this record
    // instead of creating a second one.
    std::optional<std::string> error;
    if (!answer) error = answer.error().to_string();
    co_return AppMessage{AppMessage::FeedbackSaved{std::move(message_id), std::move(feedback_id), std::move(error)}};
}

}  // namespace corvane::app
