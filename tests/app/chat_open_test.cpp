// Opening, switching and parking chats, rating and forking, against the loopback server.

#include "src/app/app.hpp"
#include "src/app/chat/chat_open_tasks.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A message of the server's chat format; childrenIds are filled in by `chat_record`.
json message(const std::string& id, const std::string& parent, const std::string& role, const std::string& content,
             json extra = json::object()) {
    json m = {{"id", id},         {"parentId", parent.empty() ? json() : json(parent)},
              {"role", role},     {"content", content},
              {"timestamp", 1700000000}, {"childrenIds", json::array()}};
    for (auto& [key, value] : extra.items()) m[key] = value;
    return m;
}

// A stored chat of Ann's with these messages; the last one is current.
json chat_record(const std::string& id, const std::string& title, const std::vector<json>& messages,
                 json models = json::array({"m1"}), json extra = json::object()) {
    json history = json::object();
    for (const auto& m : messages) history[m["id"].get<std::string>()] = m;
    for (const auto& m : messages) {
        if (m["parentId"].is_string()) history[m["parentId"].get<std::string>()]["childrenIds"].push_back(m["id"]);
    }
    json chat = {{"title", title},
                 {"models", models},
                 {"history", {{"messages", history}, {"currentId", messages.empty() ? json() : messages.back()["id"]}}}};
    json record = {{"id", id}, {"user_id", "u1"}, {"title", title}, {"chat", chat}};
    for (auto& [key, value] : extra.items()) record[key] = value;
    return record;
}

// Two chats: "c1" (a question and an answer by m1) and "c2" (by a model the server no longer has).
json two_chats() {
    return {chat_record("c1", "First",
                        {message("u1", "", "user", "Hi"),
                         message("a1", "u1", "assistant", "Hello", {{"model", "m1"}, {"annotation", {{"tags", {"x"}}}}})}),
            chat_record("c2", "Second",
                        {message("u2", "", "user", "Old"), message("a2", "u2", "assistant", "Answer", {{"model", "gone"}})},
                        json::array({"gone"}))};
}

class ChatOpenTest : public test::SignedInAppTest {
protected:
    // Signed in with the models loaded and the live connection up; the log starts empty.
    App& signed_in(json chats = two_chats()) {
        auto& app = sign_in({{"models", {{{"id", "m1"}}, {{"id", "m2"}}}}, {"chats", std::move(chats)}});
        EXPECT_TRUE(pump([&] { return app.socket_session_id.has_value() && app.models.size() == 2; }));
        EXPECT_TRUE(finish_tasks());
        server_->admin("POST", "/__admin/log/clear");
        return app;
    }
    bool open(const std::string& id) {
        app_->open_chat(id);
        return pump([&] { return app_->current_chat.id == id && !app_->awaited_chat_id; });
    }
    long count(std::string_view line) const {
        auto all = requests();
        return std::count(all.begin(), all.end(), line);
    }
    std::vector<json> bodies(std::string_view line) const {
        std::vector<json> out;
        for (const auto& e : server_->log()) {
            if (e["method"].get<std::string>() + " " + e["url"].get<std::string>() == line) out.push_back(e["json"]);
        }
        return out;
    }
    const api::Message& shown(const std::string& id) const { return app_->current_chat.messages.at(id); }
    // Lets a held reply go on, also when the server has not reached the hold yet.
    void release() const { server_->admin("POST", "/__admin/reply/release"); }
    void script(json steps) const { server_->admin("POST", "/__admin/reply_script", {{"steps", std::move(steps)}, {"pauseMs", 5}}); }
    // Sends a message from a new chat; its reply follows `steps`.
    std::string send_with_reply(const std::string& text, json steps) {
        script(std::move(steps));
        app_->new_chat();
        app_->selected_models = {"m1"};
        app_->composer_text = text;
        app_->send_message();
        return app_->current_chat.current_id.value_or("");
    }
};

// [SECTION] Opening

TEST_F(ChatOpenTest, OpensASeededChatWithItsModelsAndTags) {
    auto& app = signed_in({chat_record("c1", "First",
                                       {message("u1", "", "user", "Hi"),
                                        message("a1", "u1", "assistant", "Hello", {{"model", "m2"}})},
                                       json::array({"gone", "m2"}), {{"tags", {"Work"}}})});
    const std::string shown_before = app.current_chat.local_id;
    app.open_chat("c1");
    // The chat on screen stays until the answer arrives.
    EXPECT_EQ(app.awaited_chat_id, "c1");
    EXPECT_EQ(app.current_chat.local_id, shown_before);
    app.scroll_to_bottom = app.focus_composer = false;
    ASSERT_TRUE(pump([&] { return app.current_chat.id == "c1" && !app.current_chat.tags.empty(); }));
    EXPECT_EQ(app.current_chat.title, "First");
    EXPECT_EQ(app.current_chat.current_id, "a1");
    EXPECT_EQ(shown("a1").content, "Hello");
    EXPECT_EQ(shown("u1").children_ids, std::vector<std::string>{"a1"});
    // Only the models the server still has are chosen.
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m2"});
    EXPECT_EQ(app.current_chat.tags, std::vector<std::string>{"Work"});
    EXPECT_TRUE(app.scroll_to_bottom);
    EXPECT_TRUE(app.focus_composer);
    EXPECT_FALSE(app.awaited_chat_id);
    EXPECT_EQ(count("GET /api/v1/chats/c1"), 1);
    EXPECT_EQ(count("GET /api/v1/chats/c1/tags"), 1);

    // The chat already shown in the chat view is not asked for again...
    app.open_chat("c1");
    settle();
    EXPECT_EQ(count("GET /api/v1/chats/c1"), 1);
    // ...but from another page it is read afresh.
    app.view = View::Workspace;
    app.open_chat("c1");
    EXPECT_EQ(app.view, View::Chat);
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/chats/c1") == 2 && !app.awaited_chat_id; }));
}

// A chat replaced by another, or by a new chat, gives its memory back a few frames later;
// the empty chat shown after sign-in is nothing to give back.
TEST_F(ChatOpenTest, ALeftChatsMemoryIsGivenBackOnceItsCachesWent) {
    auto& app = signed_in();
    size_t trims = 0;
    app.frame_trim = TrimAfterFrames([&] { ++trims; });
    ASSERT_TRUE(open("c1"));
    settle();
    EXPECT_EQ(trims, 0u);
    ASSERT_TRUE(open("c2"));
    // The trim's frames come by themselves: the window is asked for them.
    settle();
    EXPECT_EQ(trims, 1u);
    app.new_chat();
    settle();
    EXPECT_EQ(trims, 2u);
}

TEST_F(ChatOpenTest, AChatWhoseModelsAreAllGoneKeepsThemSelected) {
    auto& app = signed_in();
    ASSERT_TRUE(open("c2"));
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"gone"});
}

TEST_F(ChatOpenTest, OnlyTheAwaitedAnswerIsShown) {
    auto& app = signed_in();
    auto record = [](const std::string& id) {
        api::ChatRecord r;
        r.id = id;
        r.title = "T " + id;
        r.chat = json::object();
        return r;
    };
    app.awaited_chat_id = "B";
    app.handle_message(opened_chat_message("A", record("A")));
    EXPECT_NE(app.current_chat.id, "A");
    EXPECT_EQ(app.awaited_chat_id, "B");
    app.handle_message(opened_chat_message("B", record("B")));
    EXPECT_EQ(app.current_chat.id, "B");
    EXPECT_FALSE(app.awaited_chat_id);
    // Arriving when nothing is awaited, it is shown.
    app.handle_message(opened_chat_message("A", record("A")));
    EXPECT_EQ(app.current_chat.title, "T A");
}

TEST_F(ChatOpenTest, AnUnfinishedReplyIsFollowedAgainWhenOpened) {
    auto& app = signed_in({chat_record("c1", "Running",
                                       {message("u1", "", "user", "Hi"),
                                        message("a1", "u1", "assistant", "Half", {{"model", "m1"}, {"done", false}})})});
    app.chat_activity["c1"] = 1e9;
    ASSERT_TRUE(open("c1"));
    EXPECT_EQ(app.running_replies.at("a1"), "c1");
    EXPECT_FALSE(app.chat_activity.contains("c1"));
    // The status poll that follows finds no task on the server and ends the reply.
    ASSERT_TRUE(pump([&] { return app.running_replies.empty(); }));
    EXPECT_GE(count("GET /api/tasks/chat/c1"), 1);
    EXPECT_TRUE(shown("a1").done);
}

// [SECTION] Failures

TEST_F(ChatOpenTest, AChatThatVanishedLeavesTheShownChatAndTheSessionAlone) {
    auto& app = signed_in();
    ASSERT_TRUE(open("c1"));
    app.open_chat("deleted");
    // The server answers 401 for a missing chat; one session check tells it from an expired token.
    ASSERT_TRUE(pump([&] { return has_toast("Could not open the chat: 401 We could not find what you're looking for :/"); }));
    EXPECT_TRUE(requested("GET /api/v1/auths/"));
    EXPECT_TRUE(app.user.has_value());
    EXPECT_EQ(app.config.token, "T");
    EXPECT_FALSE(app.awaited_chat_id);
    EXPECT_EQ(app.current_chat.id, "c1");
    EXPECT_EQ(shown("a1").content, "Hello");
}

TEST_F(ChatOpenTest, UnreadableAnswersAreReportedAndChangeNothing) {
    answer_limit_ = 256 * 1024;  // crossed by the endless answer with kilobytes
    auto& app = signed_in();
    ASSERT_TRUE(open("c1"));
    struct Case {
        const char* name;
        json fault;
        std::string toast;
    };
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const Case cases[] = {
        {"not JSON", {{"body", "<html>gateway</html>"}},
         "Could not open the chat: unexpected response from /api/v1/chats/c2: "},
        {"nested past the limit", {{"body", "{\"id\":\"c2\",\"title\":\"x\",\"chat\":" + deep + "}"}},
         "Could not open the chat: unexpected response from /api/v1/chats/c2: "},
        {"no id", {{"json", {{"id", ""}, {"title", "x"}, {"chat", json::object()}}}},
         "Could not open the chat: the server returned no chat"},
        {"refused", {{"status", 500}, {"json", {{"detail", "boom"}}}}, "Could not open the chat: 500 boom"},
        // An answer that never ends stops at the size limit for a record.
        {"endless", {{"body", std::string(1 << 16, ' ')}, {"endless", true}},
         "Could not open the chat: unexpected response from /api/v1/chats/c2: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.toasts.clear();
        json fault = c.fault;
        fault["method"] = "GET";
        fault["path"] = "/api/v1/chats/c2";
        fault["times"] = 1;
        if (!fault.contains("status")) fault["status"] = 200;
        server_->fault(fault);
        app.open_chat("c2");
        ASSERT_TRUE(pump([&] { return !app.awaited_chat_id; }, 60s));
        ASSERT_EQ(app.toasts.size(), 1u);
        EXPECT_TRUE(app.toasts[0].text.starts_with(c.toast)) << app.toasts[0].text;
        EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);
        EXPECT_EQ(app.current_chat.id, "c1");
        EXPECT_EQ(shown("a1").content, "Hello");
    }
}

TEST_F(ChatOpenTest, UnreadableMessagesAreKeptAndTheRestIsShown) {
    json record = chat_record("c1", "Odd", {message("u1", "", "user", "Hi"), message("a1", "u1", "assistant", "Fine")});
    record["chat"]["history"]["messages"]["bad"] = {{"id", "bad"}, {"role", 5}, {"content", {1, 2}}};
    auto& app = signed_in({record});
    ASSERT_TRUE(open("c1"));
    EXPECT_EQ(shown("a1").content, "Fine");
    EXPECT_TRUE(app.current_chat.unreadable_messages.contains("bad"));
    // Saving writes the unreadable entry back unchanged.
    EXPECT_EQ(app.current_chat.to_chat_object()["history"]["messages"]["bad"]["content"], json({1, 2}));
}

// [SECTION] Switching and parking

TEST_F(ChatOpenTest, ARunningReplyIsParkedKeepsArrivingAndComesBack) {
    auto& app = signed_in();
    const std::string reply = send_with_reply("Tell me", {{{"delta", "Once"}}, {{"hold", true}}, {{"delta", " upon"}},
                                                          {{"hold", true}}, {{"delta", " a time"}}, {{"done", true}}});
    ASSERT_TRUE(pump([&] { return app.current_chat.id && shown(reply).content == "Once"; }));
    const std::string running_chat = *app.current_chat.id;
    const std::string local_id = app.current_chat.local_id;
    app.selected_models = {"m2"};

    ASSERT_TRUE(open("c1"));
    ASSERT_EQ(app.background_chats.size(), 1u);
    EXPECT_EQ(app.background_chats[0].local_id, local_id);
    EXPECT_EQ(app.find_chat_state(running_chat), &app.background_chats[0]);
    EXPECT_EQ(app.chat_state_with_message(reply), &app.background_chats[0]);

    // The parked reply goes on growing while another chat is shown.
    release();
    ASSERT_TRUE(pump([&] { return app.background_chats[0].messages.at(reply).content == "Once upon"; }));
    EXPECT_EQ(shown("a1").content, "Hello");

    // Opening it again brings the parked state back at once, without a request.
    server_->admin("POST", "/__admin/log/clear");
    app.scroll_to_bottom = false;
    app.open_chat(running_chat);
    EXPECT_EQ(app.current_chat.local_id, local_id);
    EXPECT_TRUE(app.background_chats.empty());
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m1"});
    EXPECT_TRUE(app.scroll_to_bottom);
    EXPECT_FALSE(app.awaited_chat_id);
    EXPECT_FALSE(requested("GET /api/v1/chats/" + running_chat));
    EXPECT_EQ(shown(reply).content, "Once upon");

    release();
    ASSERT_TRUE(pump([&] { return shown(reply).done; }));
    EXPECT_EQ(shown(reply).content, "Once upon a time");
}

TEST_F(ChatOpenTest, AReplyThatEndsWhileParkedIsReadAgainWhenOpened) {
    auto& app = signed_in();
    const std::string reply = send_with_reply("Tell me", {{{"delta", "Short"}}, {{"hold", true}}, {{"delta", " story"}},
                                                          {{"done", true}}});
    ASSERT_TRUE(pump([&] { return app.current_chat.id && shown(reply).content == "Short"; }));
    const std::string running_chat = *app.current_chat.id;
    app.new_chat();
    ASSERT_EQ(app.background_chats.size(), 1u);
    EXPECT_TRUE(app.current_chat.messages.empty());
    release();
    // Finished, it leaves the parked chats; the server keeps it.
    ASSERT_TRUE(pump([&] { return app.background_chats.empty() && app.running_replies.empty(); }));
    ASSERT_TRUE(open(running_chat));
    EXPECT_EQ(shown(reply).content, "Short story");
    EXPECT_TRUE(shown(reply).done);
}

TEST_F(ChatOpenTest, OpeningTheShownBusyChatFromAnotherPageKeepsIt) {
    auto& app = signed_in();
    const std::string reply = send_with_reply("Tell me", {{{"delta", "Wait"}}, {{"hold", true}}, {{"done", true}}});
    ASSERT_TRUE(pump([&] { return app.current_chat.id && shown(reply).content == "Wait"; }));
    const std::string id = *app.current_chat.id;
    const std::string local_id = app.current_chat.local_id;
    server_->admin("POST", "/__admin/log/clear");
    app.view = View::Notes;
    app.open_chat(id);
    // Parked and restored in one step: the same state, no request.
    EXPECT_EQ(app.view, View::Chat);
    EXPECT_EQ(app.current_chat.local_id, local_id);
    EXPECT_TRUE(app.background_chats.empty());
    EXPECT_FALSE(requested("GET /api/v1/chats/" + id));
    release();
    ASSERT_TRUE(pump([&] { return shown(reply).done; }));
}

TEST_F(ChatOpenTest, NewChatChoosesModelsAndKeepsOnlyWhatBelongsToIt) {
    auto& app = signed_in();
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"some models gone", {"gone", "m2", "m1"}, {"m2", "m1"}},
        {"all models gone", {"gone"}, app.default_chat_models()},
        {"all present", {"m2"}, {"m2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.selected_models = c.selected;
        app.new_chat();
        EXPECT_EQ(app.selected_models, c.want);
        EXPECT_EQ(app.current_chat.models, c.want);
    }
    // Without a model list the composer's models stay as they are.
    app.models.clear();
    app.selected_models = {"gone"};
    app.new_chat();
    EXPECT_EQ(app.current_chat.models, std::vector<std::string>{"gone"});

    // The temporary switch survives only from an empty chat.
    app.current_chat.temporary = true;
    app.new_chat();
    EXPECT_TRUE(app.current_chat.temporary);
    app.current_chat.insert_message(chat::new_message("user", "x", std::nullopt));
    app.new_chat();
    EXPECT_FALSE(app.current_chat.temporary);

    // The edit in place, the attachments and a tool-call question go; the draft and a
    // socket question stay.
    app.composer_text = "draft";
    app.inline_edit = std::make_pair(std::string("m"), std::string("text"));
    app.attachments.push_back(PendingAttachment{.local_id = "f", .name = "a.txt"});
    app.server_request = ServerRequest{.request_type = "confirmation",
                                       .tool_call = ServerRequest::ToolCall{"c1", "a1", "call"}};
    app.defaults_applied_for = "m1";
    app.focus_composer = false;
    app.new_chat();
    EXPECT_EQ(app.composer_text, "draft");
    EXPECT_FALSE(app.inline_edit);
    EXPECT_TRUE(app.attachments.empty());
    EXPECT_FALSE(app.server_request);
    EXPECT_FALSE(app.defaults_applied_for);
    EXPECT_TRUE(app.focus_composer);
    app.server_request = ServerRequest{.request_type = "input", .ack_id = 4};
    app.new_chat();
    EXPECT_TRUE(app.server_request);
}

// [SECTION] Rating

TEST_F(ChatOpenTest, RatingCreatesThenUpdatesOneFeedbackRecord) {
    auto& app = signed_in();
    ASSERT_TRUE(open("c1"));
    app.rate_message("a1", 1);
    EXPECT_EQ(shown("a1").annotation, json({{"rating", 1}, {"tags", {"x"}}}));
    ASSERT_TRUE(pump([&] { return shown("a1").feedback_id.has_value() && has_toast("Thanks for your feedback!"); }));
    auto created = bodies("POST /api/v1/evaluations/feedback");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], json::parse(R"({"data":{"comment":"","model_id":"m1","reason":"","rating":1,
        "sibling_model_ids":null},"meta":{"arena":false,"chat_id":"c1","message_id":"a1","message_index":"u1"},
        "snapshot":{"chat":{"id":"c1"}},"type":"rating","user_id":"u1"})"));
    const std::string feedback_id = *shown("a1").feedback_id;
    EXPECT_FALSE(feedback_id.empty());
    // The rating and the feedback id reach the stored chat in one save.
    ASSERT_TRUE(pump([&] { return bodies("POST /api/v1/chats/c1").size() == 1; }));
    ASSERT_TRUE(finish_tasks());
    EXPECT_EQ(bodies("POST /api/v1/chats/c1").size(), 1u) << "a rating saves the chat once";
    json stored = server_->state("chats")["c1"]["chat"]["history"]["messages"]["a1"];
    EXPECT_EQ(stored["annotation"]["rating"], 1);
    EXPECT_EQ(stored["feedbackId"], feedback_id);

    // The same rating again clears it; the record is updated, not created anew.
    app.toasts.clear();
    app.rate_message("a1", 1);
    EXPECT_EQ(shown("a1").annotation, json({{"rating", 0}, {"tags", {"x"}}}));
    app.rate_message("a1", -1);
    ASSERT_TRUE(pump([&] { return bodies("POST /api/v1/evaluations/feedback/" + feedback_id).size() == 2; }));
    auto updates = bodies("POST /api/v1/evaluations/feedback/" + feedback_id);
    EXPECT_EQ(updates[0]["data"]["rating"], 0);
    EXPECT_EQ(updates[1]["data"]["rating"], -1);
    EXPECT_EQ(bodies("POST /api/v1/evaluations/feedback").size(), 1u);
    ASSERT_TRUE(pump([&] { return has_toast("Thanks for your feedback!"); }));
    EXPECT_EQ(shown("a1").annotation, json({{"rating", -1}, {"tags", {"x"}}}));
}

TEST_F(ChatOpenTest, RatingEdgesAndRefusals) {
    json odd = chat_record("c3", "Odd", {message("r1", "", "assistant", "Root answer", {{"annotation", "great"}})});
    json chats = two_chats();
    chats.push_back(odd);
    auto& app = signed_in(chats);
    ASSERT_TRUE(open("c3"));
    // A root reply without a model; an annotation that is not an object becomes one.
    app.rate_message("r1", -1);
    EXPECT_EQ(shown("r1").annotation, json({{"rating", -1}}));
    ASSERT_TRUE(pump([&] { return shown("r1").feedback_id.has_value(); }));
    json sent = bodies("POST /api/v1/evaluations/feedback").at(0);
    EXPECT_EQ(sent["data"]["model_id"], "");
    EXPECT_EQ(sent["meta"]["message_index"], nullptr);

    // A refused record is a warning; the rating stays on the message and in the saved chat.
    server_->fault({{"method", "POST"}, {"path", "/api/v1/evaluations/feedback/" + *shown("r1").feedback_id},
                    {"status", 404}, {"json", {{"detail", "Not found"}}}, {"times", 1}});
    app.toasts.clear();
    app.rate_message("r1", 1);
    ASSERT_TRUE(pump([&] { return has_toast("404 Not found"); }));
    EXPECT_EQ(shown("r1").annotation, json({{"rating", 1}}));
    ASSERT_TRUE(pump([&] {
        return server_->state("chats")["c3"]["chat"]["history"]["messages"]["r1"]["annotation"]["rating"] == 1;
    }));

    // Unknown messages and chats that are not on the server are not rated.
    server_->admin("POST", "/__admin/log/clear");
    app.rate_message("nothing", 1);
    app.new_chat();
    app.current_chat.insert_message(chat::new_message("assistant", "local", std::nullopt));
    app.rate_message(app.current_chat.messages.begin()->first, 1);
    settle();
    EXPECT_TRUE(requests().empty());
}

// Ratings made while an earlier one is still on its way: the server ends with the
// newest rating in one record, whichever request it would have answered first.
TEST_F(ChatOpenTest, QuickRatingsReachTheServerOneAfterAnother) {
    struct Case {
        const char* name;
        bool rated_before;     // the reply already has its record on the server
        json first_fault;      // what happens to the first request of the burst
        std::vector<int64_t> clicks;
        std::vector<int64_t> sent;  // ratings the server receives, in order
        int64_t kept;
    };
    const json held = {{"pass", true}, {"delayMs", 400}, {"times", 1}};
    const json refused = {{"status", 500}, {"json", {{"detail", "Busy"}}}, {"times", 1}};
    const std::vector<Case> cases = {
        // Before the record exists: one record, updated with the second rating.
        {"new record", false, held, {1, -1}, {1, -1}, -1},
        // The clearing click replaces the waiting "good": only the newest goes.
        {"held update", true, held, {-1, 1, 1}, {-1, 0}, 0},
        // A refused first send still lets the waiting one go, as a new record.
        {"refused create", false, refused, {1, -1}, {1, -1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& app = signed_in();
        ASSERT_TRUE(open("c1"));
        std::string path = "/api/v1/evaluations/feedback";
        if (c.rated_before) {
            app.rate_message("a1", 1);
            ASSERT_TRUE(pump([&] { return shown("a1").feedback_id.has_value(); }));
            path += "/" + *shown("a1").feedback_id;
            server_->admin("POST", "/__admin/log/clear");
        }
        json fault = c.first_fault;
        fault["method"] = "POST";
        fault["path"] = path;
        server_->fault(fault);
        app.toasts.clear();
        for (int64_t rating : c.clicks) app.rate_message("a1", rating);
        ASSERT_TRUE(pump([&] { return app.feedback_in_flight.empty(); }));
        settle();

        std::vector<int64_t> sent;
        for (const auto& e : server_->log()) {
            if (e["path"].get<std::string>().starts_with("/api/v1/evaluations/feedback")) {
                sent.push_back(e["json"]["data"]["rating"].get<int64_t>());
            }
        }
        EXPECT_EQ(sent, c.sent);
        json records = server_->state("feedback");
        ASSERT_EQ(records.size(), 1u) << records.dump();
        const json& record = records.begin().value();
        EXPECT_EQ(record["data"]["rating"], c.kept);
        EXPECT_EQ(shown("a1").feedback_id, record["id"]);
        EXPECT_EQ(shown("a1").annotation.value()["rating"], c.kept);
        EXPECT_TRUE(has_toast("Thanks for your feedback!"));
        EXPECT_EQ(has_toast("500 Busy"), c.first_fault == refused);
        app_.reset();
        server_->reset();
    }
}

// [SECTION] Forking

TEST_F(ChatOpenTest, ForkingOpensTheCopy) {
    auto& app = signed_in();
    ASSERT_TRUE(open("c1"));
    app.toasts.clear();
    app.fork_chat("u1");
    ASSERT_TRUE(pump([&] { return has_toast("Chat forked") && app.current_chat.title == "First (fork)"; }));
    EXPECT_EQ(bodies("POST /api/v1/chats/c1/fork"), std::vector<json>{json({{"message_id", "u1"}})});
    EXPECT_NE(app.current_chat.id, "c1");
    // The copy ends at the message it was forked at.
    EXPECT_EQ(app.current_chat.messages.size(), 1u);
    EXPECT_EQ(app.current_chat.current_id, "u1");
    // The lists are reloaded once the asks stop coming.
    EXPECT_TRUE(pump([&] { return requested("GET /api/v1/chats/?page=1"); }));
}

TEST_F(ChatOpenTest, ForkRefusals) {
    auto& app = signed_in();
    // Temporary or not yet on the server.
    app.current_chat.temporary = true;
    app.fork_chat("x");
    EXPECT_TRUE(has_toast("Only saved chats can be forked."));
    app.toasts.clear();
    app.current_chat.temporary = false;
    app.fork_chat("x");
    EXPECT_TRUE(has_toast("Only saved chats can be forked."));

    // While a reply runs.
    const std::string reply = send_with_reply("Go", {{{"delta", "Busy"}}, {{"hold", true}}, {{"done", true}}});
    ASSERT_TRUE(pump([&] { return app.current_chat.id && shown(reply).content == "Busy"; }));
    app.toasts.clear();
    app.fork_chat(reply);
    EXPECT_TRUE(has_toast("Wait for the current response to finish before forking."));
    release();
    ASSERT_TRUE(pump([&] { return shown(reply).done; }));
    settle();
    EXPECT_EQ(count("POST /api/v1/chats/" + *app.current_chat.id + "/fork"), 0);

    // A server that has no fork route after all refuses it: that is told in words; the chat stays.
    server_->version("0.10.0");
    ASSERT_TRUE(open("c1"));
    app.toasts.clear();
    app.fork_chat("a1");
    ASSERT_TRUE(pump([&] { return has_toast("This server does not support forking chats."); }));
    EXPECT_FALSE(has_toast("405 Method Not Allowed"));
    EXPECT_EQ(app.current_chat.id, "c1");

    // A server known to be older is not asked.
    app.server_config.version = "0.9.6";
    app.toasts.clear();
    app.fork_chat("a1");
    EXPECT_TRUE(has_toast("This server does not support forking chats."));
    settle();
    EXPECT_EQ(count("POST /api/v1/chats/c1/fork"), 1);
}

}  // namespace
}  // namespace corvane::app
