#pragma once
// Server tasks of opening, forking and rating chats. Opening builds the chat's
// state in the task, so the GUI thread only swaps it in.

#include "src/api/client.hpp"
#include "src/api/records.hpp"
#include "src/app/tasks.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"

#include <string>

namespace corvane::app {

// GET /api/v1/chats/{chat}; ChatOpened, or ChatOpenFailed with the error chain.
TaskWork open_chat_task(api::Client client, std::string chat_id);
// What open_chat_task sends for the server's answer: the chat's state ready to
// show, or ChatOpenFailed ("the server returned no chat" for a record without id).
AppMessage opened_chat_message(const std::string& chat_id, Result<api::ChatRecord> record);

// What a server without the fork route (before 0.11) is told as.
inline constexpr const char* kForkUnsupported = "This server does not support forking chats.";
// POST /api/v1/chats/{chat}/fork with {"message_id"}; ChatForked with the new chat's id, or
// kForkUnsupported for a 405.
TaskWork fork_chat_task(api::Client client, std::string chat_id, std::string message_id);
// POST /api/v1/evaluations/feedback; FeedbackSaved with the id the server gave it.
// Never fails: a refusal is FeedbackSaved with the error, so the next rating of
// the reply can go.
TaskWork send_feedback_task(api::Client client, std::string message_id, json::Value feedback);
// POST /api/v1/evaluations/feedback/{id}; FeedbackSaved with the same id, or with the error.
TaskWork update_feedback_task(api::Client client, std::string message_id, std::string feedback_id,
                              json::Value feedback);

// The text "id" of a feedback answer; empty for anything else.
std::string feedback_id_of(const json::Value& answer);

}  // namespace corvane::app
