#pragma once
// The background task that has a model answer one completion body and hands
// the answer text to the App (code mode's session summary).

#include <functional>
#include <string>

#include "src/api/client.hpp"
#include "src/app/message.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app {

// Posts the body, reads the streamed or whole answer, sends exactly one
// AppMessage::Compacted with the code session's id and the answer text (or
// the failure), then asks for a redraw.
rt::Task<void> stream_completion_task(rt::Sender<AppMessage> sender, std::function<void()> request_redraw,
                                      api::Client client, std::string session_id, json::Value body);

}  // namespace corvane::app
