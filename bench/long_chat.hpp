/*
 * Builds a synthetic chat in one pass and returns it as JSON text. A loop makes the messages as
 * one unbranched chain, each linked to its neighbours by id, and the chat and outer record are
 * then wrapped around them. No clock or random source is used, so equal arguments describe the
 * same chat on every run.
 */
#pragma once
// A long chat record as the server returns it, for the benchmarks that read or open one.

#include <cstddef>
#include <string>

#include "src/core/json.hpp"

namespace corvane::bench {

// A chat record as the server returns it: a history of alternating user and
// assistant messages whose text mixes prose, code, escapes and non-ASCII.
inline std::string make_chat_text(int message_count, std::size_t content_size) {
    const std::string prose =
        "Here is the plan, step by step: \"first\" read the file, then parse it.\n"
        "```cpp\nint main() { return 0; }\n```\n"
        "Grüße — naïve café ✓ 日本語 \\ tab\there. ";
    json::Value messages = json::Value::object();
    std::string parent;
    for (int i = 0; i < message_count; ++i) {
        std::string id = "msg-" + std::to_string(i);
        // Grows by whole copies of the prose and is not trimmed, so it can end up to one copy less
        // a byte above content_size; a cut at a byte count could split a multi-byte character.
        std::string content;
        while (content.size() < content_size) content += prose;
        // With three messages, msg-0 has a null parent and child msg-1, while msg-2 has parent
        // msg-1 and no children. The child id is computed from i + 1 because that message does not
        // exist yet.
        json::Value m = {
            {"id", id},
            {"parentId", parent.empty() ? json::Value(nullptr) : json::Value(parent)},
            {"childrenIds", i + 1 < message_count ? json::Value::array({"msg-" + std::to_string(i + 1)}) : json::Value::array()},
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
            m["statusHistory"] = json::Value::array({{{"action", "web_search"}, {"done", true}}});
        } else {
            m["models"] = json::Value::array({"llama3:8b"});
        }
        messages[id] = std::move(m);
        parent = id;
    }
    // After the loop parent holds the last id, msg-1999 for 2000 messages, so currentId names the
    // end of the chain; with no messages it is empty.
    json::Value chat = {
        {"id", "chat-1"},
        {"title", "A long chat"},
        {"models", json::Value::array({"llama3:8b"})},
        {"params", json::Value::object()},
        {"history", {{"messages", std::move(messages)}, {"currentId", parent}}},
        {"tags", json::Value::array()},
        {"timestamp", 1700000000000},
    };
    json::Value record = {
        {"id", "chat-1"},          {"user_id", "u1"},      {"title", "A long chat"}, {"chat", std::move(chat)},
        {"updated_at", 1700000999}, {"created_at", 1700000000}, {"share_id", nullptr},   {"archived", false},
        {"pinned", false},         {"meta", json::Value::object()}, {"folder_id", nullptr}, {"tasks", nullptr},
    };
    return record.dump();
}

}  // namespace corvane::bench
