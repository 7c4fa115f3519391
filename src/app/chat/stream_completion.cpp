#include "src/app/chat/stream_completion.hpp"

#include "src/chat/completion_request.hpp"

namespace corvane::app {

rt::Task<void> stream_completion_task(rt::Sender<AppMessage> sender, std::function<void()> request_redraw,
                                      api::Client client, std::string session_id, json::Value body,
                                      std::uint64_t sign_in) {
    // Only the answer text counts here; reasoning, usage and tool calls are dropped.
    Result<std::string> answer = co_await chat::read_completion(std::move(client), std::move(body));
    AppMessage message = AppMessage::Compacted{std::move(answer), std::move(session_id)};
    message.sign_in = sign_in;
    sender.send(std::move(message));
    if (request_redraw) request_redraw();
}

}  // namespace corvane::app
