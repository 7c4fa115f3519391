/*
 * Checks reading a chat message from JSON and writing it back: which input is accepted, which is
 * refused and with what text, and what the output holds. The inputs are mostly JSON text that goes
 * through parse and then message_from_value; to_json and a writer lead back to text. The expected
 * texts list keys in byte order, capitals first, because that is how they are written. The last
 * test sends a whole chat history through, one message at a time.
 */
#include "src/api/message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. Bad text is therefore reported here, and the caller goes on with an empty value.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

// Reads a message object and writes it back as compact text.
std::string round_trip(const std::string& text) {
    // A refused message comes back as "error: " and the reason, so a failing comparison shows why.
    auto m = message_from_value(parse(text));
    if (!m.ok()) return "error: " + m.error().to_string();
    return json::write_compact(m->to_json());
}

// No key is required. A message without "done" counts as finished, so only an explicit false marks
// one as still running.
TEST(MessageRead, EmptyObjectGivesDefaults) {
    auto m = message_from_value(json::Value::object());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->id, "");
    EXPECT_EQ(m->timestamp, 0);
    EXPECT_TRUE(m->done);
    EXPECT_TRUE(m->extra.empty());
    EXPECT_TRUE(m->raw_text.empty());
    EXPECT_FALSE(m->reasoning_seconds.has_value());
    EXPECT_FALSE(m->sent_at.has_value());
    // These seven keys are written even when nothing was read for them, with parentId as null.
    // Fields such as raw_text and sent_at do not appear.
    EXPECT_EQ(json::write_compact(m->to_json()),
              R"({"childrenIds":[],"content":"","done":true,"id":"","parentId":null,"role":"","timestamp":0})");
}

// Content is the lenient field: any JSON type is accepted and turned into text.
TEST(MessageRead, ContentForms) {
    struct Case {
        std::string content;
        std::string text;
    };
    // In the list case the text part A, the bare string B and the untyped part C are joined by
    // newlines, while the image part and the part whose text is the number 5 are skipped. An
    // object becomes compact JSON with its keys sorted.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {"null", ""},
        {R"([{"type":"text","text":"A"},"B",{"text":"C"},{"type":"image_url"},{"text":5}])", "A\nC"},
        {"[]", ""},
        {"5", "5"},
        {"1.5", "1.5"},
        {"true", "true"},
        {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
    };
    for (const auto& c : cases) {
        // The content is pasted in as raw JSON, so a string case has to bring its own quotes.
        auto m = message_from_value(parse(R"({"content":)" + c.content + "}"));
        ASSERT_TRUE(m.ok()) << c.content;
        EXPECT_EQ(m->content, c.text) << c.content;
    }
}

// One bad field fails the whole message. Null is no substitute for leaving out done, timestamp,
// role, childrenIds or statusHistory, although it is accepted for fields that are optional, such
// as modelIdx.
TEST(MessageRead, BrokenRulesFailTheMessage) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The texts separate a wrong type from a value out of range. 9223372036854775808 is one more
    // than a signed 64-bit integer can hold, and -1 is below an unsigned one, so both are invalid
    // values; 1.0 is a wrong type even though it is whole.
    const Case cases[] = {
        {R"({"done":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"done":null})", "invalid type: null, expected a boolean"},
        {R"({"timestamp":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"timestamp":"1"})", "invalid type: string \"1\", expected i64"},
        {R"({"timestamp":null})", "invalid type: null, expected i64"},
        {R"({"timestamp":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"modelIdx":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"modelIdx":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"role":null})", "invalid type: null, expected a string"},
        {R"({"parentId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"feedbackId":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"childrenIds":null})", "invalid type: null, expected a sequence"},
        {R"({"childrenIds":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"followUps":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"files":{}})", "invalid type: map, expected a sequence"},
        {R"({"statusHistory":null})", "invalid type: null, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct Message"},
        {"[]", "invalid type: sequence, expected struct Message"},
        {"null", "invalid type: null, expected struct Message"},
    };
    for (const auto& c : cases) {
        auto m = message_from_value(parse(c.text));
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error().to_string(), c.error) << c.text;
    }
}

// Pins down what is dropped and what is kept. Optional fields that are null or empty lists
// disappear, but modelIdx 0 stays, since zero is a real index. Unknown keys are kept as they are,
// and matching is case-sensitive: "ID" is an unknown key and leaves id empty.
TEST(MessageWrite, WhatComesBack) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The shared start of the output, ending in a comma so that timestamp can follow. It only fits
    // rows that add no key sorting before timestamp; the others, such as those with modelIdx or
    // error, spell out the whole text.
    const std::string base = R"("childrenIds":[],"content":"","done":true,"id":"","parentId":null,"role":"",)";
    const Case cases[] = {
        {R"({"timestamp":-3})", "{" + base + R"("timestamp":-3})"},
        {R"({"modelIdx":0})",
         R"({"childrenIds":[],"content":"","done":true,"id":"","modelIdx":0,"parentId":null,"role":"","timestamp":0})"},
        {R"({"modelIdx":null})", "{" + base + R"("timestamp":0})"},
        {R"({"statusHistory":[],"files":[],"followUps":[]})", "{" + base + R"("timestamp":0})"},
        {R"({"error":null,"usage":null,"model":null,"feedbackId":null})", "{" + base + R"("timestamp":0})"},
        {R"({"error":{"content":"boom"}})",
         R"({"childrenIds":[],"content":"","done":true,"error":{"content":"boom"},"id":"","parentId":null,"role":"","timestamp":0})"},
        {R"({"x":{"y":[1]},"ID":"other"})",
         R"({"ID":"other","childrenIds":[],"content":"","done":true,"id":"","parentId":null,"role":"","timestamp":0,"x":{"y":[1]}})"},
        {R"({"done":false,"parentId":"p","childrenIds":["c"],"models":["a"],"followUps":["f"]})",
         R"({"childrenIds":["c"],"content":"","done":false,"followUps":["f"],"id":"","models":["a"],"parentId":"p","role":"","timestamp":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

// A chat history as a server keeps it: a regenerated reply, an edited user
// turn, tool output items, sources, ratings and keys this client never reads.
const char* HISTORY = R"({
  "currentId": "a2",
  "messages": {
    "u1": {"id": "u1", "parentId": null, "childrenIds": ["a1", "a1b"], "role": "user",
           "content": "Weather in Oslo?", "timestamp": 1700000000, "models": ["llama3:8b"],
           "files": [{"type": "image", "url": "data:image/png;base64,AAA", "name": "x.png"}],
           "done": true},
    "a1": {"id": "a1", "parentId": "u1", "childrenIds": ["u2"], "role": "assistant",
           "content": "<details type=\"reasoning\" done=\"true\">\n> think\n</details>\nSunny.",
           "timestamp": 1700000005, "model": "llama3:8b", "modelName": "Llama 3", "modelIdx": 0,
           "done": true, "usage": {"prompt_tokens": 12, "eval_duration": 1.25e9},
           "sources": [{"source": {"name": "met.no"}, "document": ["..."], "metadata": [{}]}],
           "statusHistory": [{"action": "web_search", "done": true, "urls": ["https://met.no"]}],
           "output": [
             {"type": "function_call", "call_id": "c1", "name": "weather", "arguments": "{\"city\":\"Oslo\"}", "status": "completed"},
             {"type": "function_call_output", "call_id": "c1", "output": [{"type": "input_text", "text": "18C"}]},
             {"type": "message", "content": [{"type": "output_text", "text": "Sunny."}]}
           ],
           "followUps": ["And tomorrow?"], "annotation": {"rating": 1, "comment": ""},
           "feedbackId": "fb1", "lastSentence": "Sunny.", "info": {"total_duration": 3}, "arena": false},
    "a1b": {"id": "a1b", "parentId": "u1", "childrenIds": [], "role": "assistant", "content": "",
            "timestamp": 1700000009, "model": "qwen", "modelIdx": 1, "done": true,
            "error": {"content": "model not found"}, "merged": {"status": true, "content": "x"}},
    "u2": {"id": "u2", "parentId": "a1", "childrenIds": ["a2"], "role": "user",
           "content": "Thanks — ✓ ok", "timestamp": 1700000100, "models": ["llama3:8b"], "done": true},
    "a2": {"id": "a2", "parentId": "u2", "childrenIds": [], "role": "assistant", "content": "You're welcome.",
           "timestamp": 1700000101, "model": "llama3:8b", "modelName": "Llama 3", "modelIdx": 0,
           "done": false, "Content": "differently cased", "x-custom": [1, 2.5, null, {"deep": [[]]}]}
  }
})";

// Any message added to HISTORY must hold the seven keys that are written every time and no empty
// or null optional field. Otherwise the rebuilt text differs although nothing is wrong.
TEST(MessageRoundTrip, RealHistoryComesBackByteForByte) {
    json::Value history = parse(HISTORY);
    // Rebuilding in a copy leaves history unchanged, both for the loop that walks it and as the
    // reference for the final comparison.
    json::Value rebuilt = history;
    for (auto& [id, value] : history["messages"].items()) {
        auto m = message_from_value(value);
        ASSERT_TRUE(m.ok()) << id << ": " << m.error().to_string();
        rebuilt["messages"][id] = m->to_json();
    }
    // Both sides go through the same writer, so the spacing and key order of the literal do not
    // count, but a lost, added or altered key does.
    EXPECT_EQ(json::write_pretty(rebuilt), json::write_pretty(history));
}

}  // namespace
}  // namespace corvane::api
