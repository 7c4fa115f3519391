// Reading a large chat (about 5 MB, 2,000 messages) through the record readers.

#include <string>

#include <benchmark/benchmark.h>

#include "src/api/message.hpp"
#include "src/api/records.hpp"
#include "src/core/json.hpp"

namespace {

using corvane::json::Value;

// A chat record as the server returns it: a history of alternating user and
// assistant messages whose text mixes prose, code, escapes and non-ASCII.
std::string make_chat_text(int message_count, std::size_t content_size) {
    const std::string prose =
        "Here is the plan, step by step: \"first\" read the file, then parse it.\n"
        "```cpp\nint main() { return 0; }\n```\n"
        "Grüße — naïve café ✓ 日本語 \\ tab\there. ";
    Value messages = Value::object();
    std::string parent;
    for (int i = 0; i < message_count; ++i) {
        std::string id = "msg-" + std::to_string(i);
        std::string content;
        while (content.size() < content_size) content += prose;
        Value m = {
            {"id", id},
            {"parentId", parent.empty() ? Value(nullptr) : Value(parent)},
            {"childrenIds", i + 1 < message_count ? Value::array({"msg-" + std::to_string(i + 1)}) : Value::array()},
            {"role", i % 2 == 0 ? "user" : "assistant"},
            {"content", content},
            {"timestamp", 1700000000 + i},
            {"done", true},
        };
        if (i % 2 == 1) {
            m["model"] = "llama3:8b";
            m["modelName"] = "Llama 3";
            m["modelIdx"] = 0;
            m["usage"] = {{"prompt_tokens", 812}, {"completion_tokens", 420}, {"total_duration", 1.5e9}};
            m["statusHistory"] = Value::array({{{"action", "web_search"}, {"done", true}}});
        } else {
            m["models"] = Value::array({"llama3:8b"});
        }
        messages[id] = std::move(m);
        parent = id;
    }
    Value chat = {
        {"id", "chat-1"},
        {"title", "A long chat"},
        {"models", Value::array({"llama3:8b"})},
        {"params", Value::object()},
        {"history", {{"messages", std::move(messages)}, {"currentId", parent}}},
        {"tags", Value::array()},
        {"timestamp", 1700000000000},
    };
    Value record = {
        {"id", "chat-1"},          {"user_id", "u1"},      {"title", "A long chat"}, {"chat", std::move(chat)},
        {"updated_at", 1700000999}, {"created_at", 1700000000}, {"share_id", nullptr},   {"archived", false},
        {"pinned", false},         {"meta", Value::object()}, {"folder_id", nullptr}, {"tasks", nullptr},
    };
    return record.dump();
}

const std::string& chat_text() {
    static const std::string text = make_chat_text(2000, 2000);
    return text;
}

void BM_ReadChatRecord(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto record = corvane::api::JsonReader<corvane::api::ChatRecord>::read(text);
        if (!record.ok()) state.SkipWithError(record.error().to_string().c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadChatRecord)->Unit(benchmark::kMillisecond);

void BM_ParseChatValue(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto value = corvane::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseChatValue)->Unit(benchmark::kMillisecond);

// The whole road of an opened chat: the record, then every message of its history.
void BM_ReadChatRecordAndMessages(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto record = corvane::api::JsonReader<corvane::api::ChatRecord>::read(text);
        if (!record.ok()) state.SkipWithError(record.error().to_string().c_str());
        std::size_t count = 0;
        for (const auto& [id, value] : record->chat["history"]["messages"].items()) {
            auto message = corvane::api::message_from_value(value);
            count += message.ok();
            benchmark::DoNotOptimize(message);
        }
        if (count != 2000) state.SkipWithError("messages were lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatRecordAndMessages)->Unit(benchmark::kMillisecond);

}  // namespace
