/*
 * Checks how a completion request is put together in two steps: build_chat_request makes a body
 * from the chat, the model, the last message's id and the inputs, then add_request_metadata writes
 * the ids, the user message and the background tasks into that same object. Most tests share a
 * small branchless chat and a Fixture that holds the inputs, and compare whole JSON values, so an
 * extra key fails as well as a missing one. The helpers for reasoning effort and for the time
 * variables are tested on their own at the end.
 */
#include "src/chat/request_body.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace corvane::chat {
namespace {

Message message(std::string id, std::optional<std::string> parent, std::string role, std::string content) {
    Message m;
    m.id = std::move(id);
    m.parent_id = std::move(parent);
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Attached to both user messages of the sample chat, so a request that covers both must drop the
// repeat.
const json::Value kPdf = json::Value::parse(R"({"type":"file","id":"f1","name":"a.pdf","content_type":"application/pdf"})");
const json::Value kImage = json::Value::parse(R"({"type":"image","url":"data:image/png;base64,AA=="})");
// The outer type says "file" while the nested content type says image/jpeg. Such a record goes out
// twice: as an image part of its message and as an entry of the file list.
const json::Value kMetaImage =
    json::Value::parse(R"({"type":"file","url":"/api/v1/files/f2","file":{"meta":{"content_type":"image/jpeg"}}})");

// A chat: u1 (image, PDF, meta-typed image) -> a1 (think only) -> u2 (same PDF) -> a2 (placeholder).
ChatState sample_chat() {
    ChatState chat;
    Message u1 = message("u1", std::nullopt, "user", "Look at these");
    u1.files = {kImage, kPdf, kMetaImage};
    Message a1 = message("a1", "u1", "assistant", "<think>only reasoning</think>  ");
    Message u2 = message("u2", "a1", "user", "And again");
    u2.files = {kPdf};
    Message a2 = message("a2", "u2", "assistant", "");
    a2.done = false;
    for (Message* m : {&u1, &a1, &u2, &a2}) chat.insert_message(*m);
    return chat;
}

// The inputs point at the settings member beside them, so a test may assign f.settings at any time
// and the next build sees it. A copied Fixture would still point at the settings of the first one;
// make a new one for each case instead.
struct Fixture {
    json::Value settings = json::Value::object();
    RequestInputs inputs;

    Fixture() {
        inputs.user_settings = &settings;
        inputs.user_name = "Ana";
        // A fixed time keeps the time variables the same from run to run; it is the instant that
        // the time zone test spells out.
        inputs.now = 1782900000;
    }
};

TEST(BuildChatRequest, ConversationAttachmentsAndKeys) {
    Fixture f;
    json::Value body = build_chat_request(sample_chat(), "llama3", "u2", f.inputs);
    EXPECT_EQ(body["model"], "llama3");
    EXPECT_EQ(body["stream"], true);
    // The first message becomes a list of parts because it carries images, while the second has
    // only a PDF and stays a plain string. The reply between them is gone, since nothing but
    // whitespace is left without its think block, and a2 lies below the requested u2, so it is not
    // on the path.
    json::Value expected_messages = json::Value::parse(R"([
      {"role":"user","content":[{"type":"text","text":"Look at these"},
                                {"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}},
                                {"type":"image_url","image_url":{"url":"/api/v1/files/f2"}}]},
      {"role":"user","content":"And again"}])");
    EXPECT_EQ(body["messages"], expected_messages);
    // The PDF once; the meta-typed image record is not an image for the file list.
    EXPECT_EQ(body["files"], json::Value::array({kPdf, kMetaImage}));
    // With no tools chosen the key is left out, not sent as an empty list.
    EXPECT_FALSE(body.contains("tool_ids"));
    EXPECT_EQ(body["features"], json::Value::parse(
                                    R"({"web_search":false,"image_generation":false,"code_interpreter":false,"memory":false})"));
    // Comparing the full key list also proves that the ids and background tasks are not there
    // before add_request_metadata runs.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"features", "files", "messages", "model", "params", "stream", "variables"}));
}

TEST(BuildChatRequest, OneBodyPerModelDifferOnlyInModelAndIds) {
    Fixture f;
    ChatState chat = sample_chat();
    std::vector<json::Value> bodies;
    for (const char* model : {"llama3", "qwen3"}) {
        json::Value body = build_chat_request(chat, model, "u2", f.inputs);
        // bodies.empty() holds only in the first round, so just one of the parallel requests asks
        // for a title and the chat is not titled once per model.
        add_request_metadata(body, chat, "u2", std::string("reply-") + model, bodies.empty(), false, f.inputs);
        bodies.push_back(std::move(body));
    }
    EXPECT_EQ(bodies[0]["model"], "llama3");
    EXPECT_EQ(bodies[1]["model"], "qwen3");
    EXPECT_EQ(bodies[1]["id"], "reply-qwen3");
    EXPECT_TRUE(bodies[0]["background_tasks"].contains("title_generation"));
    EXPECT_FALSE(bodies[1]["background_tasks"].contains("title_generation"));
    for (const char* key : {"messages", "params", "features", "files", "variables", "user_message", "parent_id"}) {
        EXPECT_EQ(bodies[0][key], bodies[1][key]) << key;
    }
}

// The image travels inside the message, which leaves nothing for the file list, and then the key
// itself must be absent. The tool ids are given as web, calc and expected as calc, web.
TEST(BuildChatRequest, NoFilesKeyWithoutNonImageAttachments) {
    Fixture f;
    ChatState chat;
    Message u = message("u", std::nullopt, "user", "hi");
    u.files = {kImage};
    chat.insert_message(u);
    f.inputs.tool_ids = {"web", "calc"};
    json::Value body = build_chat_request(chat, "m", "u", f.inputs);
    EXPECT_FALSE(body.contains("files"));
    EXPECT_EQ(body["tool_ids"], json::Value::parse(R"(["calc","web"])"));
}

// The chat's own prompt wins over the one in the settings unless it is blank or not a string: "  "
// falls back to "From settings ", and the number 5 counts as no prompt. The chosen text is sent
// untrimmed, and with no usable prompt there is no system message at all.
TEST(BuildChatRequest, SystemPrompt) {
    struct Row {
        std::optional<json::Value> chat_system;
        json::Value ui_system;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {json::Value("  "), json::Value("From settings "), "From settings "},
        {json::Value(" Chat "), json::Value("From settings"), " Chat "},
        {std::nullopt, json::Value(" "), std::nullopt},
        {json::Value(5), json::Value(), std::nullopt},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.settings = json::Value{{"ui", {{"system", row.ui_system}}}};
        ChatState chat;
        chat.insert_message(message("u", std::nullopt, "user", "q"));
        // Without a value the key stays absent, which is a different case from a key holding the
        // wrong type.
        if (row.chat_system) chat.params["system"] = *row.chat_system;
        json::Value messages = build_chat_request(chat, "m", "u", f.inputs)["messages"];
        if (row.expected) {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0], (json::Value{{"role", "system"}, {"content", *row.expected}}));
        } else {
            EXPECT_EQ(messages.size(), 1u);
        }
    }
}

TEST(BuildChatRequest, ParamsMergeAndReasoningEffort) {
    struct Row {
        const char* ui_params;
        const char* chat_params;
        std::optional<std::string> effort;
        const char* expected;
    };
    const Row rows[] = {
        {R"({"temperature":0.2,"system":"x"})", R"({"temperature":null,"top_p":0.9})", "max",
         R"({"reasoning_effort":"xhigh","temperature":0.2,"top_p":0.9})"},
        {R"({})", R"({})", "none", R"({"reasoning_effort":"none"})"},
        {R"({})", R"({})", std::nullopt, R"({})"},
        {R"({"reasoning_effort":"low"})", R"({})", "max", R"({"reasoning_effort":"low"})"},
        {R"([1])", R"({"reasoning_effort":"high","system":"s"})", "max", R"({"reasoning_effort":"high"})"},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.settings = json::Value{{"ui", {{"params", json::Value::parse(row.ui_params)}}}};
        f.inputs.reasoning_effort = row.effort;
        ChatState chat;
        chat.params = json::Value::parse(row.chat_params).get<json::Value::object_t>();
        // The id "none" names no message in this empty chat; the params are built regardless.
        EXPECT_EQ(build_chat_request(chat, "m", "none", f.inputs)["params"], json::Value::parse(row.expected))
            << row.ui_params << " " << row.chat_params;
    }
}

// Memory is on only for a JSON true; the string "yes" counts as off.
TEST(BuildChatRequest, FeaturesAndMemory) {
    Fixture f;
    f.settings = json::Value::parse(R"({"ui":{"memory":true}})");
    f.inputs.web_search = true;
    f.inputs.code_interpreter = true;
    EXPECT_EQ(build_chat_request(ChatState{}, "m", "x", f.inputs)["features"],
              json::Value::parse(R"({"web_search":true,"image_generation":false,"code_interpreter":true,"memory":true})"));
    f.settings = json::Value::parse(R"({"ui":{"memory":"yes"}})");
    EXPECT_EQ(build_chat_request(ChatState{}, "m", "x", f.inputs)["features"]["memory"], false);
    // Default inputs must still give a complete body, with an empty message array and an empty
    // user name.
    RequestInputs nothing;  // signed out: no settings
    json::Value body = build_chat_request(ChatState{}, "m", "x", nothing);
    EXPECT_EQ(body["messages"], json::Value::array());
    EXPECT_EQ(body["variables"]["{{USER_NAME}}"], "");
}

// When the last message is the assistant's own reply, it closes the conversation so that the model
// can go on from it. The think block and the trailing space are cut: "Partial answer " is sent as
// "Partial answer".
TEST(BuildChatRequest, ContinueSendsTheReplyTextWithoutMarkup) {
    Fixture f;
    ChatState chat = sample_chat();
    chat.messages.at("a2").content = "<think>hmm</think>Partial answer ";
    json::Value messages = build_chat_request(chat, "m", "a2", f.inputs)["messages"];
    EXPECT_EQ(messages.back(), (json::Value{{"role", "assistant"}, {"content", "Partial answer"}}));
}

TEST(AddRequestMetadata, NewReplyRegenerateAndContinue) {
    Fixture f;
    f.inputs.follow_ups = false;
    f.inputs.auto_title = false;
    ChatState chat = sample_chat();

    json::Value first = json::Value::object();
    // The parent_id is the id of the user message being answered, here u1, not that message's own
    // parent, which is empty. The switched-off title setting appears as false even though titles
    // and tags were requested.
    add_request_metadata(first, chat, "u1", "a1", /*title_and_tags=*/true, /*assistant_id=*/false, f.inputs);
    EXPECT_TRUE(first["session_id"].is_null());
    EXPECT_EQ(first["id"], "a1");
    EXPECT_EQ(first["parent_id"], "u1");
    EXPECT_EQ(first["user_message"], chat.messages.at("u1").to_json());
    EXPECT_FALSE(first.contains("assistant_message_id"));
    EXPECT_EQ(first["background_tasks"],
              json::Value::parse(R"({"follow_up_generation":false,"tags_generation":true,"title_generation":false})"));

    f.inputs.session_id = "sid-1";
    json::Value cont = json::Value::object();
    // Without the title and tags flag both of those keys disappear instead of turning false, and
    // the assistant flag repeats the reply id under a second key.
    add_request_metadata(cont, chat, "u2", "a2", false, true, f.inputs);
    EXPECT_EQ(cont["session_id"], "sid-1");
    EXPECT_EQ(cont["parent_id"], "u2");
    EXPECT_EQ(cont["assistant_message_id"], cont["id"]);
    EXPECT_EQ(cont["background_tasks"], json::Value::parse(R"({"follow_up_generation":false})"));

    // A user message id that the chat does not hold gives null for both the message and the
    // parent, without throwing.
    json::Value missing = json::Value::object();
    add_request_metadata(missing, chat, "gone", "r", false, false, f.inputs);
    EXPECT_TRUE(missing["user_message"].is_null());
    EXPECT_TRUE(missing["parent_id"].is_null());
}

TEST(AddRequestMetadata, WholeBodyKeysGoOutSorted) {
    Fixture f;
    ChatState chat = sample_chat();
    json::Value body = build_chat_request(chat, "m", "u2", f.inputs);
    add_request_metadata(body, chat, "u2", "a2", true, true, f.inputs);
    std::string wire = json::write_compact(body);
    const char* order[] = {"\"assistant_message_id\"", "\"background_tasks\"", "\"features\"", "\"files\"",
                           "\"id\"", "\"messages\"", "\"model\"", "\"params\"", "\"parent_id\"", "\"session_id\"",
                           "\"stream\"", "\"user_message\"", "\"variables\""};
    size_t last = 0;
    for (const char* key : order) {
        // The quotes and the colon make the search match a whole key, so "id" is not found inside
        // "parent_id". Adding one to each position lets even a match at the very start exceed the
        // initial zero.
        size_t at = wire.find(std::string(key) + ":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at + 1, last) << key;
        last = at + 1;
    }
}

TEST(ReasoningEffortValue, MaxBecomesXhigh) {
    EXPECT_EQ(reasoning_effort_value("max"), "xhigh");
    EXPECT_EQ(reasoning_effort_value("none"), "none");
    EXPECT_EQ(reasoning_effort_value("low"), "low");
}

// Sets the process-wide time zone for one scope and puts the old one back on exit, also when a
// failed assertion leaves the test early.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // Copied into a string because the pointer from getenv may not outlive the setenv that
        // follows.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was absent is removed again.
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Date, time, weekday and offset must all describe the same instant in local time. Berlin in
// summer turns 10:00 UTC into 12:00 with +02:00.
TEST(TemplateVariables, OneLocalTimeReading) {
    const std::time_t summer = 1782900000;  // 2026-07-01 10:00:00 UTC, a Wednesday
    {
        TimeZone berlin("Europe/Berlin");
        json::Value v = template_variables("Ana", summer);
        EXPECT_EQ(v, json::Value::parse(R"({
          "{{USER_NAME}}":"Ana","{{USER_LOCATION}}":"Unknown","{{USER_LANGUAGE}}":"en-US",
          "{{CURRENT_DATETIME}}":"2026-07-01 12:00:00","{{CURRENT_DATE}}":"2026-07-01",
          "{{CURRENT_TIME}}":"12:00:00","{{CURRENT_WEEKDAY}}":"Wednesday","{{CURRENT_TIMEZONE}}":"+02:00"})"));
    }
    {
        // A negative offset with a half hour checks the sign and the minutes together: 10:00 less
        // 2:30 is 07:30.
        TimeZone ny("America/St_Johns");
        json::Value v = template_variables("", summer);
        EXPECT_EQ(v["{{CURRENT_TIMEZONE}}"], "-02:30");
        EXPECT_EQ(v["{{CURRENT_TIME}}"], "07:30:00");
    }
}

}  // namespace
}  // namespace corvane::chat
