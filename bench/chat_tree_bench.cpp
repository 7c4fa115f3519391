// Speed of the chat engine's hot paths: reading a long completion stream,
// keeping a reply's output items in step with stream events, and splitting
// a growing reply into display blocks as the chat view does every frame.

#include <benchmark/benchmark.h>

#include <string>

#include "src/chat/chat_state.hpp"
#include "src/chat/completion_stream.hpp"
#include "src/chat/markup.hpp"
#include "src/chat/output_items.hpp"

namespace {

using corvane::chat::Json;

// About 80 KB of Markdown reply, with a reasoning block in front.
std::string reply_text() {
    std::string text = "<think>Let me work through the question step by step.</think>\n";
    while (text.size() < 80 * 1024) {
        text += "Here is a paragraph of the answer with `code`, **bold** text and a list:\n- one\n- two\n\n";
    }
    return text;
}

// 20,000 server-sent events carrying the reply in small deltas.
std::string event_stream(const std::string& reply, size_t events) {
    std::string body;
    size_t piece = reply.size() / events + 1;
    for (size_t pos = 0; pos < reply.size(); pos += piece) {
        Json chunk{{"choices", Json::array({Json{{"delta", Json{{"content", reply.substr(pos, piece)}}}}})}};
        body += "data: " + chunk.dump() + "\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

void BM_ReadLongEventStream(benchmark::State& state) {
    const std::string body = event_stream(reply_text(), 20000);
    constexpr size_t kPiece = 16 * 1024;  // a typical body piece from the transport
    for (auto _ : state) {
        corvane::chat::CompletionStreamReader reader(corvane::chat::StreamFormat::Lines);
        for (size_t pos = 0; pos < body.size(); pos += kPiece) {
            if (!reader.feed(std::string_view(body).substr(pos, kPiece))) break;
        }
        (void)reader.finish();
        benchmark::DoNotOptimize(reader.text().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadLongEventStream)->Unit(benchmark::kMillisecond);

void BM_ApplyOutputTextDeltas(benchmark::State& state) {
    const std::string reply = reply_text();
    std::vector<Json> events;
    size_t piece = reply.size() / 20000 + 1;
    for (size_t pos = 0; pos < reply.size(); pos += piece) {
        events.push_back(Json{{"type", "response.output_text.delta"},
                              {"item_id", "msg_1"},
                              {"output_index", 0},
                              {"content_index", 0},
                              {"delta", reply.substr(pos, piece)}});
    }
    for (auto _ : state) {
        corvane::chat::OutputList output;
        for (const Json& event : events) corvane::chat::apply_responses_event(output, event);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_ApplyOutputTextDeltas)->Unit(benchmark::kMillisecond);

// The server sends a running reply as full-state events, each carrying the
// whole text so far. Each event replaces the reply's content in the chat,
// and the reply is split into display blocks as the view draws it.
void BM_ApplyGrowingReplyEvents(benchmark::State& state) {
    const std::string reply = reply_text();
    constexpr size_t kEvents = 20000;
    corvane::chat::ChatState chat = corvane::chat::ChatState::create({"m"});
    auto user = corvane::chat::new_message("user", "Question", std::nullopt);
    auto placeholder = corvane::chat::new_message("assistant", "", user.id);
    placeholder.done = false;
    chat.insert_message(user);
    const std::string reply_id = chat.insert_message(placeholder);
    for (auto _ : state) {
        size_t blocks = 0;
        for (size_t i = 1; i <= kEvents; ++i) {
            corvane::chat::Message& message = chat.messages.at(reply_id);
            message.content.assign(reply, 0, reply.size() * i / kEvents);
            blocks += corvane::chat::output_to_markdown(message.output, message.content).size();
        }
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_ApplyGrowingReplyEvents)->Unit(benchmark::kMillisecond);

// A chat of 2,000 messages: user and assistant turns, each user message with a
// second, older reply beside the current one.
corvane::chat::ChatState long_chat() {
    corvane::chat::ChatState state = corvane::chat::ChatState::create({"m"});
    std::optional<std::string> parent;
    for (int turn = 0; state.messages.size() < 2000; ++turn) {
        auto user = corvane::chat::new_message("user", "Question " + std::to_string(turn), parent);
        std::string user_id = state.insert_message(user);
        auto older = corvane::chat::new_message("assistant", "<think>draft</think>An older answer.", user_id);
        state.insert_message(older);
        auto reply = corvane::chat::new_message("assistant", "<think>why</think>The **answer** to " + user_id, user_id);
        parent = state.insert_message(reply);
    }
    state.current_id = parent;
    return state;
}

// What the message list needs each time the chat changes: the visible branch
// and the display blocks of every message on it.
void BM_DisplayPathOfLongChat(benchmark::State& state) {
    const corvane::chat::ChatState chat = long_chat();
    for (auto _ : state) {
        size_t blocks = 0;
        for (const std::string& id : chat.path_to(chat.current_id)) {
            const auto& message = chat.messages.at(id);
            blocks += corvane::chat::output_to_markdown(message.output, message.content).size();
            blocks += chat.siblings_of(id).size();
        }
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_DisplayPathOfLongChat)->Unit(benchmark::kMillisecond);

void BM_SaveAndReadLongChat(benchmark::State& state) {
    const corvane::chat::ChatState chat = long_chat();
    corvane::api::ChatRecord record;
    record.id = "c";
    for (auto _ : state) {
        record.chat = chat.to_chat_object();
        auto read = corvane::chat::ChatState::from_chat_object(record);
        benchmark::DoNotOptimize(read.messages.size());
    }
}
BENCHMARK(BM_SaveAndReadLongChat)->Unit(benchmark::kMillisecond);

}  // namespace
