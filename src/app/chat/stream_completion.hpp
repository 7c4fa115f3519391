#pragma once
// The background task that has a model answer one completion body and hands
// the answer text to the App (code mode's session summary).

#include <cstdint>
#include <functional>
#include <string>

#include "src/api/client.hpp"
#include "src/app/message.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app {

// Posts the body, reads the streamed or whole answer, sends exactly one
// AppMessage::Compacted with the code session's id and the answer text (or
// the failure), stamped with the sign-in that asked, then asks for a redraw.
rt::Task<void> stream_completion_task(rt::Sender<AppMessage> sender, std::function<void()> request_redraw,
                                      api::Client client, std::string session_id, json::Value body,
                                      std::uint64_t sign_in = 0);

}  // namespace corvane::app
