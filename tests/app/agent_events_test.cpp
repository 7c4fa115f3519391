// How the App applies the events of an agent run to its session, checked
// event by event with a run registered as running.

#include "src/app/code_mode/control.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "src/app/code_mode/session_store.hpp"
#include "tests/app/support/signed_in_app.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using agent::AgentEvent;
using code_mode::Item;
using code_mode::Session;
using nlohmann::json;

// Feeds agent events by hand into App::handle_message and reads the outcome from three places: the
// session's items, the maps in app_->code keyed by session id, and the file the saver writes.
// SetUp leaves a session with one user item, shown as the current one and registered as running,
// so items.size() starts at 1 and a first reply makes it 2. No agent takes part, which leaves the
// order of the events wholly to the test.
class AgentEventsTest : public test::SignedInAppTest {
protected:
    void SetUp() override {
        SignedInAppTest::SetUp();
        sign_in({{"models", json::array({{{"id", "m"}}, {{"id", "w100k"}, {"info", {{"params", {{"num_ctx", 100000}}}}}}})}});
        // The model list arrives in the background. The compaction test needs the window of w100k,
        // so no test begins before both models are there.
        pump([&] { return app_->models.size() == 2; });
        Session s = code_mode::new_session(dir_.path(), "m", "task");
        s.items.push_back(Item{Item::User{"task", 1}});
        // Copied before the session is moved into the App two lines below; afterwards the local
        // one must not be read.
        id_ = s.id;
        app_->code.sessions.push_back(std::move(s));
        app_->code.current_session_id = id_;
        running();
    }
    // Registers a run for the session, as starting one does.
    void running() { app_->code.tasks[id_] = code_mode::RunningTask{{}, std::make_shared<code_mode::RunGate>()}; }
    // Handles the event before it returns, so the next line of a test can check the effect. An
    // event for a session without an entry in code.tasks is dropped, which is why running() must
    // come first.
    void send(AgentEvent event) { app_->handle_message(AppMessage{AppMessage::Agent{id_, std::move(event)}}); }
    // Looked up anew at each call. The session has to exist, since the result is dereferenced
    // unchecked.
    Session& session() { return *app_->code.find_session(id_); }
    // std::get throws when the last item is the user's, so call this only after AssistantStarted
    // or Error has put a reply at the end.
    Item::Assistant& reply() { return std::get<Item::Assistant>(session().items.back().kind); }
    // Flushes the saver first, so that the file holds what the last event changed, and then reads
    // the session back from it. A file that cannot be opened is read as empty text.
    std::optional<Session> saved() {
        app_->code.saver->flush();
        auto text = [&] {
            std::ifstream in(*code_mode::sessions_dir() / (id_ + ".json"));
            std::ostringstream out;
            out << in.rdbuf();
            return out.str();
        }();
        auto read = code_mode::read_session(text);
        if (!read) return std::nullopt;
        return std::move(read).value();
    }
    // The agent's side is played by send(), which asks the server for nothing, so a completion in
    // the log is the App's own request for a summary.
    size_t summary_requests() const {
        size_t n = 0;
        for (const auto& e : server_->log()) n += e["path"] == "/api/chat/completions";
        return n;
    }

    std::string id_;
};

TEST_F(AgentEventsTest, TextBeforeAnyReplyChangesNothing) {
    // The last item is the user's, so there is no reply to add to; the text is dropped and no
    // reply is made for it.
    send(AgentEvent::TextDelta{"lost"});
    EXPECT_EQ(session().items.size(), 1u);
    send(AgentEvent::AssistantStarted{});
    send(AgentEvent::TextDelta{"Hel"});
    send(AgentEvent::TextDelta{"lo"});
    EXPECT_EQ(reply().text, "Hello");
    EXPECT_EQ(reply().model, "m");
    EXPECT_FALSE(reply().done);
}

TEST_F(AgentEventsTest, ReasoningTimeIsTakenWhenTheAnswerBegins) {
    send(AgentEvent::AssistantStarted{});
    send(AgentEvent::ReasoningDelta{"thinking"});
    // The reasoning began 42 s ago, without the test waiting for it (a busy machine adds
    // at most a little to that).
    app_->code.reasoning_started.at(id_) -= std::chrono::seconds(42);
    // The first text of the answer closes the reasoning, and the seconds are set at this point,
    // not when the reply is done.
    send(AgentEvent::TextDelta{"answer"});
    EXPECT_EQ(reply().reasoning, "thinking");
    ASSERT_TRUE(reply().reasoning_secs);
    EXPECT_GE(*reply().reasoning_secs, 42u);
    EXPECT_LE(*reply().reasoning_secs, 45u);

    // This reply gets no answer text, so ReplyDone has to close the reasoning. Far less than a
    // second has passed, which is stored as 1 and not as 0.
    send(AgentEvent::AssistantStarted{});
    send(AgentEvent::ReasoningDelta{"again"});
    send(AgentEvent::ReplyDone{{}});
    EXPECT_EQ(reply().reasoning_secs, 1u) << "at least one second";
    EXPECT_TRUE(reply().done);
}

TEST_F(AgentEventsTest, ReconnectNoticeStaysForUsageAndGoesWithText) {
    send(AgentEvent::AssistantStarted{});
    send(AgentEvent::TextDelta{"partial"});
    // The reply is sent again from its start after a reconnect, so the text received so far is
    // cleared; otherwise the end of the test would read "partialagain".
    send(AgentEvent::Reconnecting{10, 1, 10});
    EXPECT_EQ(app_->code.notices.at(id_), "Connection lost - reconnecting in 10s (try 1 of 10)");
    EXPECT_EQ(reply().text, "");
    // Usage is no text of the reply, so it does not show that the reply goes on, and the notice
    // has to survive it.
    send(AgentEvent::Usage{json{{"total_tokens", 3}}});
    EXPECT_TRUE(app_->code.notices.count(id_));
    send(AgentEvent::TextDelta{"again"});
    EXPECT_FALSE(app_->code.notices.count(id_));
    EXPECT_EQ(reply().text, "again");
}

TEST_F(AgentEventsTest, ToolCallsMoveThroughTheirStatesAndAreSaved) {
    send(AgentEvent::AssistantStarted{});
    agent::ToolCall c{"c1", "read_file", "{}", std::nullopt, std::nullopt, agent::ToolCallStatus::Pending, {}};
    send(AgentEvent::ToolPreparing{"read_file", "a.txt", 12});
    EXPECT_EQ(app_->code.tool_previews.at(id_).argument, "a.txt");
    // ReplyDone brings the complete calls, which take the place of the preview, and it saves the
    // session: the user's item and the reply make 2.
    send(AgentEvent::ReplyDone{{c}});
    EXPECT_FALSE(app_->code.tool_previews.count(id_));
    EXPECT_EQ(saved()->items.size(), 2u) << "saved when the reply is done";
    send(AgentEvent::ToolStarted{"c1"});
    EXPECT_EQ(reply().tool_calls[0].status, agent::ToolCallStatus::Running);
    send(AgentEvent::ToolFinished{"c1", agent::ToolCallStatus::Done, "A", std::nullopt, std::nullopt});
    EXPECT_EQ(reply().tool_calls[0].result, "A");
    EXPECT_EQ(std::get<Item::Assistant>(saved()->items.back().kind).tool_calls[0].status, agent::ToolCallStatus::Done);

    // A time far in the past, so that the new one is greater even if the whole test runs within
    // one tick of the clock.
    session().updated_at = 5;
    send(AgentEvent::ToolFinished{"unknown", agent::ToolCallStatus::Done, "x", std::nullopt, std::nullopt});
    EXPECT_GT(session().updated_at, 5) << "an unknown call still marks the session changed";
    EXPECT_EQ(saved()->updated_at, session().updated_at);
}

TEST_F(AgentEventsTest, CommandOutputFollowsTheRunningCallAndNeverBecomesItsResult) {
    send(AgentEvent::AssistantStarted{});
    agent::ToolCall c{"c1", "run_command", "{}", std::nullopt, std::nullopt, agent::ToolCallStatus::Pending, {}};
    send(AgentEvent::ReplyDone{{c}});
    send(AgentEvent::CommandOutput{"c1", "early"});
    EXPECT_FALSE(app_->code.command_output.count(id_)) << "not before the call runs";
    send(AgentEvent::ToolStarted{"c1"});
    send(AgentEvent::CommandOutput{"c1", "one\n"});
    // An event carries the whole output so far, not just the new part. The text is replaced, so it
    // ends as "one\ntwo\n" and not as "one\none\ntwo\n".
    send(AgentEvent::CommandOutput{"c1", "one\ntwo\n"});
    // Output for another call id must not overwrite that of the running call.
    send(AgentEvent::CommandOutput{"other", "stray"});
    EXPECT_EQ(app_->code.command_output.at(id_).text, "one\ntwo\n");
    EXPECT_FALSE(reply().tool_calls[0].result);
    send(AgentEvent::ToolFinished{"c1", agent::ToolCallStatus::Done, "one\ntwo\n[exit code 0]", std::nullopt, std::nullopt});
    EXPECT_FALSE(app_->code.command_output.count(id_));
    EXPECT_EQ(reply().tool_calls[0].result, "one\ntwo\n[exit code 0]");

    // Stopped while printing: the call is interrupted, and what it printed is not taken for its result.
    send(AgentEvent::AssistantStarted{});
    agent::ToolCall d{"d1", "run_command", "{}", std::nullopt, std::nullopt, agent::ToolCallStatus::Pending, {}};
    send(AgentEvent::ReplyDone{{d}});
    send(AgentEvent::ToolStarted{"d1"});
    send(AgentEvent::CommandOutput{"d1", "half"});
    code_mode::stop_run(*app_, id_);
    EXPECT_FALSE(app_->code.command_output.count(id_));
    EXPECT_EQ(reply().tool_calls[0].status, agent::ToolCallStatus::Interrupted);
    EXPECT_EQ(reply().tool_calls[0].result, "Interrupted by the user before it finished.");
}

TEST_F(AgentEventsTest, ErrorsToastOnlyForSessionsNotShown) {
    // No reply has been started, so the error adds one of its own, already done, to have a place
    // in the session.
    send(AgentEvent::Error{"shown in place"});
    EXPECT_FALSE(has_toast("shown in place"));
    const auto& failed = std::get<Item::Assistant>(session().items.back().kind);
    EXPECT_EQ(failed.error, "shown in place");
    EXPECT_TRUE(failed.done);
    // With no session shown, the error's place in the session is out of sight and a toast has to
    // carry it.
    app_->code.current_session_id.reset();
    send(AgentEvent::Error{"elsewhere"});
    EXPECT_TRUE(has_toast("elsewhere"));
}

TEST_F(AgentEventsTest, FinishRepairsUnfinishedCallsAndEndsTheRun) {
    send(AgentEvent::AssistantStarted{});
    agent::ToolCall running{"r", "run_command", "{}", std::nullopt, std::nullopt, agent::ToolCallStatus::Pending, {}};
    // Unfinished like the other call, but it already has a result. The repair fills in the
    // interruption text only where a result is missing, so "partial" stays.
    agent::ToolCall kept{"k", "run_command", "{}", std::string("partial"), std::nullopt, agent::ToolCallStatus::Pending, {}};
    send(AgentEvent::ReplyDone{{running, kept}});
    send(AgentEvent::ToolStarted{"r"});
    send(AgentEvent::Finished{});
    EXPECT_FALSE(app_->code.is_working(id_));
    EXPECT_EQ(reply().tool_calls[0].status, agent::ToolCallStatus::Interrupted);
    EXPECT_EQ(reply().tool_calls[0].result, "Interrupted by the user before it finished.");
    EXPECT_EQ(reply().tool_calls[1].result, "partial");
    EXPECT_EQ(saved()->items.back(), session().items.back());

    send(AgentEvent::AssistantStarted{});
    EXPECT_EQ(session().items.size(), 2u) << "events after the end are dropped";
}

TEST_F(AgentEventsTest, CompactionStartsAtNinetyPercentOfTheWindow) {
    session().model = "w100k";
    struct Case {
        std::uint64_t used;
        size_t requests;
    };
    // Ninety percent of 100000 is 90000: with 89999 tokens used nothing is asked, with 90000 one
    // summary is.
    for (const Case c : {Case{89999, 0}, Case{90000, 1}}) {
        SCOPED_TRACE(c.used);
        // summary_requests() counts over the whole log, so the requests of the round before must
        // be gone.
        server_->admin("POST", "/__admin/log/clear");
        // Finished ended the run of the round before, and without a new one the events below would
        // be dropped.
        running();
        send(AgentEvent::AssistantStarted{});
        send(AgentEvent::Usage{json{{"total_tokens", c.used}}});
        send(AgentEvent::Finished{});
        // The summary is asked for in the background; a count taken right after Finished could
        // miss it.
        settle();
        EXPECT_EQ(summary_requests(), c.requests);
    }
}

}  // namespace
}  // namespace corvane::app
