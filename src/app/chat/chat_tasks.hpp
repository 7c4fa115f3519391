#pragma once
// Server tasks of the chat engine: creating a chat, handing a completion to the server,
// answering a model's question, and the chat changes that ending or deleting a reply needs.

#include "src/api/client.hpp"
#include "src/app/tasks.hpp"
#include "src/core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

// POST /api/v1/chats/new; ChatCreated, or a Warning toast "Could not create chat: ...".
TaskWork create_chat_task(api::Client client, std::string local_id, json::Value chat,
                          std::optional<std::string> folder_id);
// POST /api/chat/completions; the reply itself comes over the live connection.
// CompletionAccepted with the answer's task ids, or ChatSendFailed for the reply.
TaskWork send_chat_task(api::Client client, json::Value body, std::string reply_id);
// POST /api/v1/chats/{chat} with the tree holding the new messages, for servers that do not
// store them with the completion; ChatCreated for the local id once saved, or a Warning toast
// "Could not save the chat: ...".
TaskWork save_before_reply_task(api::Client client, std::string local_id, std::string chat_id, json::Value chat);
// POST /api/v1/chats/{chat}/messages/{message}/resolve; AnswerResolved in every case.
TaskWork resolve_question_task(api::Client client, std::string chat_id, std::string message_id,
                               std::string call_id, std::string action, std::optional<json::Value> answers);

// POST /api/tasks/chat/{chat}/stop without a body; Ack.
TaskWork stop_generation_task(api::Client client, std::string chat_id);
// POST /api/tasks/stop/{task} without a body; Ack, also when the task is gone (404).
TaskWork stop_task_task(api::Client client, std::string task_id);
// GET /api/v1/chats/{chat}; ChatRefreshed.
TaskWork refresh_chat_task(api::Client client, std::string chat_id);
// DELETE /api/v1/chats/{chat}/messages/{message}; Done(Chats).
TaskWork delete_message_task(api::Client client, std::string chat_id, std::string message_id);
// POST /api/v1/chats/{chat} with {"chat": chat object}; Ack.
TaskWork save_chat_task(api::Client client, std::string chat_id, json::Value chat);

// The task ids of a resolve answer: "task_ids" texts first, then "task_id".
std::vector<std::string> resolve_task_ids(const json::Value& answer);

}  // namespace corvane::app
