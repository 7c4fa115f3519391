// Code sessions driven through the App's commands against the loopback
// server playing the model: prompts, approvals, stops, undo, retries and
// compaction, with real project folders (a git repository among them) and
// the session files on disk.

#include "src/app/code_mode/control.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "src/app/code_mode/session_store.hpp"
#include "src/system/sleep_inhibit.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/app/support/signed_in_app.hpp"
#include "tests/support/eventually.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using code_mode::Item;
using code_mode::Session;
using nlohmann::json;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes the parent folders first, since a stream cannot create them. The temporary stream closes
// at the end of its statement, so the text can be read back as soon as this returns.
void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the raw wait status of the shell: 0 means success, but another value is not the exit code
// itself.
int sh(const std::string& command) { return std::system(command.c_str()); }

// The arguments travel as JSON text inside the JSON, the way chat completions carry tool calls,
// hence the dump().
json call(std::string id, std::string name, json args) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"arguments", args.dump()}};
}

class CodeAgentTest : public test::SignedInAppTest {
protected:
    void SetUp() override {
        SignedInAppTest::SetUp();
        // Only "small" states a context size, 100000 tokens; the test of compaction by usage
        // relies on that number.
        sign_in({{"models", json::array({{{"id", "m"}}, {{"id", "small"}, {"info", {{"params", {{"num_ctx", 100000}}}}}}})}});
        pump([&] { return app_->models.size() == 2; });
        // Keeps retries short; a test that has to see the notice in between sets a longer delay.
        app_->code.retry_delay = 50ms;
        // Folders are stored by their real path, so a temporary directory reached through a link
        // would make the comparisons with project_ fail.
        project_ = fs::canonical(dir_.path()) / "project";
        fs::create_directories(project_);
    }

    // Each element answers one completion request, in order. A request that a fault() answers
    // takes none of them.
    void turns(const json& list) const { server_->admin("POST", "/__admin/model_turns", {{"turns", list}}); }

    // A prompt in a new session in the project folder; the session's id.
    std::string start(const std::string& prompt) {
        code_mode::add_folder(*app_, project_);
        // Without this the prompt would go to the session that is already open, and tests with two
        // sessions would get only one.
        app_->code.current_session_id.reset();
        app_->config.code_model = "m";
        app_->code.composer_text = prompt;
        code_mode::send_prompt(*app_);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and the caller goes on with an empty id.
        EXPECT_TRUE(app_->code.current_session_id.has_value());
        return app_->code.current_session_id.value_or("");
    }
    bool wait_idle(const std::string& id) {
        return pump([&] { return !app_->code.is_working(id); });
    }
    // The id must exist, as the pointer is not checked. Take the reference anew after a
    // compaction, which puts another session at the front of the list.
    Session& session(const std::string& id) { return *app_->code.find_session(id); }
    // Bodies in the order they were sent, including requests that were answered by a fault.
    std::vector<json> completion_bodies() const {
        std::vector<json> out;
        for (const auto& e : server_->log()) {
            if (e["path"] == "/api/chat/completions") out.push_back(json::parse(e["body"].get<std::string>()));
        }
        return out;
    }
    // The session as the file on disk holds it.
    std::optional<Session> saved(const std::string& id) {
        // Saving is deferred, so without the flush the file could still hold an earlier state or
        // be missing.
        app_->code.saver->flush();
        auto folder = code_mode::sessions_dir();
        if (!folder) return std::nullopt;
        // slurp gives an empty text for a missing file, so it is left to read_session to refuse
        // that as well as a damaged one.
        auto read = code_mode::read_session(slurp(*folder / (id + ".json")));
        if (!read) return std::nullopt;
        return std::move(read).value();
    }

    fs::path project_;
};

TEST_F(CodeAgentTest, ApprovedEditInAGitProjectIsSavedAndUndone) {
    // The identity is passed on the command line, so the commit works on a machine where git has
    // none configured. The commit is what the undo is measured against later.
    ASSERT_EQ(sh("cd '" + project_.string() + "' && git init -q && printf 'one\\n' > a.txt && git add a.txt && "
                 "git -c user.email=t@t -c user.name=t commit -qm init"),
              0);
    // Two turns for one prompt: the first asks for the edit, the second is the model's reply once
    // it has the tool's result. With the prompt itself that makes the three items checked below.
    turns({{{"text", "Editing."},
            {"tool_calls", {call("c1", "edit_file", {{"path", "a.txt"}, {"old_string", "one"}, {"new_string", "two"}})}}},
           {{"text", "Changed a.txt."}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}});
    const std::string id = start("  change a.txt  ");
    EXPECT_EQ(session(id).title, "change a.txt");
    EXPECT_EQ(app_->code.composer_text, "");

    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    // This reference points into the map and is not to be used after the answer, which removes the
    // entry.
    const auto& pending = app_->code.pending_approvals.at(id);
    EXPECT_EQ(pending.call_id, "c1");
    ASSERT_TRUE(pending.diff.has_value());
    EXPECT_NE(pending.diff->find("+two"), std::string::npos);
    // Item 0 is the prompt, so the reply that carries the call is item 1.
    const auto& waiting = std::get<Item::Assistant>(session(id).items.at(1).kind);
    EXPECT_EQ(waiting.tool_calls.at(0).status, agent::ToolCallStatus::WaitingApproval);
    EXPECT_EQ(slurp(project_ / "a.txt"), "one\n") << "nothing changes before the answer";

    code_mode::answer_approval(*app_, id, agent::ApprovalAnswer::Allow);
    ASSERT_TRUE(wait_idle(id));
    EXPECT_EQ(slurp(project_ / "a.txt"), "two\n");
    const Session& s = session(id);
    ASSERT_EQ(s.items.size(), 3u);
    const auto& first = std::get<Item::Assistant>(s.items[1].kind);
    EXPECT_EQ(first.text, "Editing.");
    EXPECT_TRUE(first.done);
    ASSERT_EQ(first.tool_calls.size(), 1u);
    EXPECT_EQ(first.tool_calls[0].status, agent::ToolCallStatus::Done);
    EXPECT_TRUE(first.tool_calls[0].result->starts_with("Edited a.txt"));
    ASSERT_TRUE(first.tool_calls[0].undo.has_value());
    const auto& last = std::get<Item::Assistant>(s.items[2].kind);
    EXPECT_EQ(last.text, "Changed a.txt.");
    EXPECT_EQ(last.usage, json({{"prompt_tokens", 10}, {"completion_tokens", 5}}));
    EXPECT_TRUE(app_->code.pending_approvals.empty());

    // Compares the whole session, so the undo record, the usage and each call's status must
    // survive writing and reading.
    auto on_disk = saved(id);
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, s);

    code_mode::undo_last_turn(*app_);
    EXPECT_TRUE(has_toast("Undid changes to a.txt"));
    EXPECT_EQ(slurp(project_ / "a.txt"), "one\n");
    // An empty status means that the file is as committed and that neither the edit nor the undo
    // left a stray file in the project.
    EXPECT_EQ(sh("cd '" + project_.string() + "' && test -z \"$(git status --porcelain)\""), 0);
    // The undo record is used up, so the same change cannot be undone twice, and the call's result
    // now ends with a note about it.
    const auto& undone = std::get<Item::Assistant>(session(id).items[1].kind).tool_calls[0];
    EXPECT_FALSE(undone.undo.has_value());
    EXPECT_TRUE(undone.result->ends_with(
        "\n[Undone by the user with /undo: the file is back to how it was before this change.]"));
    EXPECT_FALSE(saved(id)->items.empty());
    EXPECT_FALSE(std::get<Item::Assistant>(saved(id)->items[1].kind).tool_calls[0].undo.has_value());

    // With the only record gone, a second undo finds nothing to do and says so, leaving the file
    // alone.
    code_mode::undo_last_turn(*app_);
    EXPECT_TRUE(has_toast("The last turn didn't change any files."));
}

TEST_F(CodeAgentTest, UndoRefusesARecordThatPointsOutOfTheProject) {
    test::TempDir outside;
    spit(outside.path() / "keep.txt", "keep\n");
    turns({{{"text", "ok"}}});
    const std::string id = start("hi");
    ASSERT_TRUE(wait_idle(id));
    // The record is put straight into the session in memory, marked Done and carrying undo data,
    // so that undo_last_turn takes it for a finished change.
    auto& reply = std::get<Item::Assistant>(session(id).items.back().kind);
    agent::ToolCall forged;
    forged.id = "x";
    forged.name = "write_file";
    forged.arguments = "{}";
    forged.status = agent::ToolCallStatus::Done;
    // An absolute path in another temporary directory: the undo must compare it with the project
    // folder before it touches anything.
    forged.undo = json{{"path", (outside.path() / "keep.txt").string()}, {"before", nullptr}};
    reply.tool_calls.push_back(forged);
    code_mode::undo_last_turn(*app_);
    EXPECT_EQ(slurp(outside.path() / "keep.txt"), "keep\n");
    ASSERT_FALSE(app_->toasts.empty());
    EXPECT_TRUE(app_->toasts.back().text.starts_with("Couldn't undo: "));
    EXPECT_NE(app_->toasts.back().text.find("outside the project folder"), std::string::npos);
}

TEST_F(CodeAgentTest, StoppingWhileAnApprovalWaitsInterruptsTheCall) {
    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "touch ran.txt"}})}}}});
    const std::string id = start("run it");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    // Remembered to show that a stop does not count as activity: the session keeps its time of
    // last update.
    const std::int64_t updated = session(id).updated_at;
    code_mode::stop_run(*app_, id);
    // Checked without pumping, because stop_run must have cleared the run's state by the time it
    // returns.
    EXPECT_FALSE(app_->code.is_working(id));
    EXPECT_TRUE(app_->code.pending_approvals.empty());
    const auto& stopped = std::get<Item::Assistant>(session(id).items.back().kind);
    EXPECT_TRUE(stopped.done);
    EXPECT_EQ(stopped.tool_calls.at(0).status, agent::ToolCallStatus::Interrupted);
    EXPECT_EQ(stopped.tool_calls.at(0).result, "Interrupted by the user before it finished.");
    EXPECT_EQ(session(id).updated_at, updated);
    EXPECT_TRUE(app_->code.permissions.count(id)) << "standing permissions outlive the run";
    // Gives a command that slipped through time to create its file; checking at once could pass
    // too early.
    settle();
    EXPECT_FALSE(fs::exists(project_ / "ran.txt"));
    EXPECT_EQ(saved(id)->items.back(), session(id).items.back());
}

// A running agent brings frames of its own, so its working indicator moves while no event
// arrives (here it waits for an approval), and they stop with it.
TEST_F(CodeAgentTest, AWorkingAgentKeepsTheFramesComingUntilItStops) {
    // The frames drawn below must be those of Code mode, where the working indicator is.
    app_->config.app_mode = app::AppMode::Code;
    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "touch ran.txt"}})}}}});
    const std::string id = start("run it");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    settle();
    // The first take throws away requests left by earlier frames. What remains after one frame are
    // its own, and any of at most 0.25 s counts as keeping the indicator moving.
    auto busy_redraw = [&] {
        gui_->take_repaint_after();
        app_->frame();
        const std::vector<double> asked = gui_->take_repaint_after();
        return std::any_of(asked.begin(), asked.end(), [](double s) { return s <= 0.25; });
    };
    ASSERT_TRUE(app_->code.is_working(id));
    EXPECT_TRUE(busy_redraw());
    code_mode::stop_run(*app_, id);
    settle();
    EXPECT_FALSE(busy_redraw());
}

TEST_F(CodeAgentTest, RetryShowsANoticeThatGoesWhenTextFlows) {
    // The 502 is served once and uses up no turn, so the retry is the request that gets "whole
    // answer".
    server_->fault({{"path", "/api/chat/completions"}, {"status", 502}, {"json", {{"detail", "bad gateway"}}}, {"times", 1}});
    // Longer than the fixture's 50 ms, so that the notice stays long enough for pump to see it
    // before the retry.
    app_->code.retry_delay = 400ms;
    turns({{{"text", "whole answer"}}});
    const std::string id = start("hello");
    ASSERT_TRUE(pump([&] { return app_->code.notices.count(id) > 0; }));
    // The wording says 10s although the delay here is 400 ms: the text does not follow
    // retry_delay.
    EXPECT_EQ(app_->code.notices.at(id), "Connection lost - reconnecting in 10s (try 1 of 10)");
    ASSERT_TRUE(wait_idle(id));
    EXPECT_FALSE(app_->code.notices.count(id));
    const auto& reply = std::get<Item::Assistant>(session(id).items.back().kind);
    EXPECT_EQ(reply.text, "whole answer");
    // A failure that a retry made good leaves no error in the reply.
    EXPECT_FALSE(reply.error.has_value());
}

TEST_F(CodeAgentTest, QueueStatusFromTheServerShowsUnderTheSessionUntilItIsDone) {
    // The prompt waits until the App has its live session id, so it does not race the start of the
    // live connection.
    ASSERT_TRUE(pump([&] { return app_->code.live_session_id->get().has_value(); }));
    turns({{{"queue", {{{"description", "Waiting in queue (1 ahead)"}, {"done", false}}, {{"done", true}}}},
            {"queueMs", 700},
            {"text", "answer"}}});
    const std::string id = start("hello");
    ASSERT_TRUE(pump([&] { return app_->code.notices.count(id) > 0; }));
    EXPECT_EQ(app_->code.notices.at(id), "Waiting in queue (1 ahead)");
    ASSERT_TRUE(pump([&] { return app_->code.notices.count(id) == 0; }));
    EXPECT_TRUE(app_->code.is_working(id)) << "the queue's own done ends the line before the answer";
    ASSERT_TRUE(wait_idle(id));
    EXPECT_EQ(std::get<Item::Assistant>(session(id).items.back().kind).text, "answer");
    // The request is tagged with the session's id, the same id under which the notice is kept.
    EXPECT_EQ(logged("POST /api/chat/completions")["headers"]["x-model-queue-tag"], id);
}

TEST_F(CodeAgentTest, StatusEventsOfACodeSessionCountOnlyWhileItWorks) {
    // The unanswered approval keeps the session working while the events are fed in by hand, with
    // no answer text to disturb the status line.
    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "true"}})}}}});
    const std::string id = start("run it");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    // Code sessions share the event channel with ordinary chats; the prefix tells them apart.
    const std::string chat = "code:" + id;
    auto event = [&](const std::string& chat_id, const std::string& type, const json& data) {
        app_->apply_chat_event({{"chat_id", chat_id}, {"message_id", ""}, {"data", {{"type", type}, {"data", data}}}});
    };
    struct Case {
        const char* what;
        std::string type;
        json data;
        std::optional<std::string> line;  // the session's status line afterwards
    };
    // The rows build on each other and their order matters: the third sets "Still", and the next
    // three expect it because their events must be ignored. The last row starts from no line at
    // all and expects 5000 characters to be cut to 300.
    const Case cases[] = {
        {"a status shows", "status", {{"description", "Queued"}}, "Queued"},
        {"a later one replaces it", "status", {{"description", "Running"}, {"done", false}}, "Running"},
        {"done as a text is not done", "status", {{"description", "Still"}, {"done", "true"}}, "Still"},
        {"a delta changes nothing", "chat:message:delta", {{"content", "x"}}, "Still"},
        {"data that is not an object", "status", "Queued", "Still"},
        {"a description that is not a text", "status", {{"description", 5}}, "Still"},
        {"done ends it", "status", {{"done", true}, {"description", "Other"}}, std::nullopt},
        {"an endless line is cut", "status", {{"description", std::string(5000, 'x')}}, std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        event(chat, c.type, c.data);
        auto found = app_->code.notices.find(id);
        // A missing notice is compared as nullopt, so that an ended line is told apart from an
        // empty one.
        EXPECT_EQ(found == app_->code.notices.end() ? std::nullopt : std::optional(found->second), c.line) << c.what;
    }
    // One id belongs to no session and the other is empty. The single notice left is the cut line
    // from the last row.
    event("code:other", "status", {{"description", "Queued"}});
    event("code:", "status", {{"description", "Queued"}});
    EXPECT_EQ(app_->code.notices.size(), 1u) << "sessions that do not work take no line";
    // Events with the code prefix must not end up as messages in the open ordinary chat.
    EXPECT_TRUE(app_->current_chat.messages.empty());

    code_mode::answer_approval(*app_, id, agent::ApprovalAnswer::Deny);
    ASSERT_TRUE(wait_idle(id));
    EXPECT_FALSE(app_->code.notices.count(id)) << "the end of the run ends the line";
    // An event that arrives after the run must not bring the line back, as nothing would clear it
    // again.
    event(chat, "status", {{"description", "Late"}});
    EXPECT_FALSE(app_->code.notices.count(id));
}

TEST_F(CodeAgentTest, SignOutStopsEveryRunAndForgetsTheAccountsCodeState) {
    ASSERT_TRUE(pump([&] { return app_->code.live_session_id->get().has_value(); }));
    const fs::path pids = dir_.path() / "pids";
    // The command writes its shell's pid and then that of a background sleep, and waits, so that
    // there are two processes to look for after the sign-out.
    turns({{{"tool_calls", {call("a1", "run_command", {{"command", "echo $$ > '" + pids.string() +
                                                                         "'; sleep 1000 & echo $! >> '" + pids.string() +
                                                                         "'; wait"}})}}},
           {{"tool_calls", {call("b1", "run_command", {{"command", "touch b.txt"}})}}}});
    const std::string a = start("long job");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(a) > 0; }));
    // AllowAll leaves a standing permission behind, which gives the check on permissions something
    // to find if the sign-out forgets it.
    code_mode::answer_approval(*app_, a, agent::ApprovalAnswer::AllowAll);
    // The two pids are written by separate commands, so the file can exist with only the first;
    // both must parse before going on.
    ASSERT_TRUE(pump([&] {
        std::istringstream in(slurp(pids));
        int shell = 0, child = 0;
        return static_cast<bool>(in >> shell >> child);
    }));
    std::istringstream in(slurp(pids));
    pid_t shell = 0, child = 0;
    in >> shell >> child;
    // The second session stops at its approval while the first is inside a running command, so the
    // sign-out meets both states.
    const std::string b = start("touch it");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(b) > 0; }));
    // Puts a notice in place by hand; without one the check that notices are empty would prove
    // nothing.
    app_->apply_chat_event({{"chat_id", "code:" + b}, {"data", {{"type", "status"}, {"data", {{"description", "Queued"}}}}}});
    ASSERT_TRUE(app_->code.notices.count(b));

    app_->sign_out();
    EXPECT_TRUE(app_->code.tasks.empty());
    EXPECT_TRUE(app_->code.pending_approvals.empty());
    EXPECT_TRUE(app_->code.notices.empty());
    EXPECT_TRUE(app_->code.run_started.empty());
    EXPECT_TRUE(app_->code.permissions.empty()) << "the next account's runs ask again";
    EXPECT_FALSE(app_->code.live_session_id->get().has_value());
    EXPECT_EQ(app_->code.sessions.size(), 2u) << "the sessions themselves stay";
    // Both the running and the waiting call end as Interrupted, and the files on disk must say the
    // same as memory.
    for (const std::string& id : {a, b}) {
        const auto& reply = std::get<Item::Assistant>(session(id).items.back().kind);
        EXPECT_TRUE(reply.done);
        EXPECT_EQ(reply.tool_calls.at(0).status, agent::ToolCallStatus::Interrupted) << id;
        EXPECT_EQ(saved(id)->items.back(), session(id).items.back());
    }
    // Signal 0 only asks whether a process exists. The check is repeated, since a killed process
    // can stay visible until it is reaped.
    EXPECT_TRUE(corvane::testing::eventually([&] { return ::kill(shell, 0) != 0 && ::kill(child, 0) != 0; }))
        << "the command dies with its whole process group";
    settle();
    EXPECT_FALSE(fs::exists(project_ / "b.txt"));
    // Both turns were taken before the sign-out. Together with the two logged requests this shows
    // that neither run went back to the model with its interrupted result.
    EXPECT_EQ(server_->admin("GET", "/__admin/model_turns")["left"], 0);
    EXPECT_EQ(completion_bodies().size(), 2u) << "no run asks the model again";
}

TEST_F(CodeAgentTest, ASummaryAskedBeforeSignOutIsNotApplied) {
    // Refusing the first request as too long is what starts the compaction; the queued turn then
    // serves as the summary.
    server_->fault({{"path", "/api/chat/completions"},
                    {"status", 400},
                    {"json", {{"detail", "context_length_exceeded"}}},
                    {"times", 1}});
    // The pause holds the summary back, so that the sign-out comes while it is still being
    // written.
    turns({{{"text", "- goal: rename"}, {"pauseMs", 200}}});
    const std::string id = start("rename things");
    ASSERT_TRUE(pump([&] { return app_->code.compacting.count(id) > 0; }));
    app_->sign_out();
    EXPECT_FALSE(app_->code.is_working(id));
    // No turn left means that the server has taken up the summary request, so an answer is really
    // on its way when the wait below begins.
    ASSERT_TRUE(pump([&] { return server_->admin("GET", "/__admin/model_turns")["left"] == 0; }));
    settle(1500ms);  // the summary arrives meanwhile
    EXPECT_EQ(app_->code.sessions.size(), 1u);
    EXPECT_FALSE(has_toast("Compacted: continuing in a new session (the old one is still in the list)"));
}

TEST_F(CodeAgentTest, FailureOfASessionNotShownIsAlsoAToast) {
    server_->fault({{"path", "/api/chat/completions"}, {"status", 400}, {"json", {{"detail", "nope"}}}, {"times", 1}});
    const std::string id = start("hello");
    // With no session open the error inside the reply would go unseen, hence the toast as well.
    app_->code.current_session_id.reset();
    ASSERT_TRUE(wait_idle(id));
    const auto& reply = std::get<Item::Assistant>(session(id).items.back().kind);
    // The status is followed by the server's detail. A 400 ends the run at once, whereas the 502
    // in the retry test is tried again.
    EXPECT_EQ(reply.error, "400 nope");
    EXPECT_TRUE(has_toast("400 nope"));
}

TEST_F(CodeAgentTest, FullContextIsSummarizedIntoAContinuedSessionThatRunsOn) {
    server_->fault({{"path", "/api/chat/completions"},
                    {"status", 400},
                    {"json", {{"detail", "context_length_exceeded"}}},
                    {"times", 1}});
    // The first turn is the summary, the second the answer in the new session. The thinking part
    // must be gone from the text carried over.
    turns({{{"text", "<think>hm</think>- goal: rename\n- done: nothing yet"}}, {{"text", "Continuing."}}});
    const std::string id = start("rename things");
    // Copied and not referenced, because the new session goes in at the front of the list.
    const std::string title = session(id).title;
    // The size comes first: until there are two sessions, index 0 is still the old one.
    ASSERT_TRUE(pump([&] { return app_->code.sessions.size() == 2 && !app_->code.is_working(app_->code.sessions[0].id) &&
                                  !app_->code.is_working(id); }));
    EXPECT_TRUE(has_toast("The context is nearly full: summarizing the session to continue in a new one…"));
    EXPECT_TRUE(has_toast("Compacted: continuing in a new session (the old one is still in the list)"));
    const Session& next = app_->code.sessions[0];
    EXPECT_NE(next.id, id);
    EXPECT_EQ(app_->code.current_session_id, next.id);
    EXPECT_EQ(next.title, title + " (continued)");
    // The first two items bring the summary over; the prompt to continue and the model's answer to
    // it follow.
    ASSERT_EQ(next.items.size(), 4u);
    EXPECT_EQ(std::get<Item::User>(next.items[0].kind).text,
              "Here is a summary of an earlier session in this folder. Continue from it.\n\n- goal: rename\n- done: "
              "nothing yet");
    EXPECT_EQ(std::get<Item::User>(next.items[2].kind).text, "Continue the task from where you left off.");
    EXPECT_EQ(std::get<Item::Assistant>(next.items[3].kind).text, "Continuing.");
    EXPECT_TRUE(app_->code.context_full.empty());

    auto bodies = completion_bodies();
    // The refused prompt, the request for the summary, and the continuation, in that order, so the
    // summary is index 1.
    ASSERT_EQ(bodies.size(), 3u);
    const json& summary = bodies[1];
    // Without tools the model can only answer in text, so summarizing cannot change the project.
    EXPECT_FALSE(summary.contains("tools"));
    EXPECT_EQ(summary["model"], "m");
    EXPECT_EQ(summary["messages"][0]["content"], "You summarize coding sessions so they can be continued later.");
    EXPECT_NE(summary["messages"][1]["content"].get<std::string>().find("<session>\nUSER: rename things\n\n"),
              std::string::npos);
}

TEST_F(CodeAgentTest, UsageNearTheWindowCompactsWithoutContinuing) {
    // 90000 tokens used of the 100000 that "small" states is 90 percent, enough to compact
    // although the request itself succeeded.
    turns({{{"text", "big"}, {"usage", {{"total_tokens", 90000}}}}, {{"text", "- summary"}}});
    code_mode::add_folder(*app_, project_);
    // start() would choose "m", which states no context size, so its steps are written out here
    // with the other model.
    app_->config.code_model = "small";
    app_->code.composer_text = "go";
    code_mode::send_prompt(*app_);
    const std::string id = *app_->code.current_session_id;
    ASSERT_TRUE(pump([&] { return app_->code.sessions.size() == 2 && !app_->code.is_working(id); }));
    // The answer was already complete, so the new session holds only the summary's two items.
    // After a refused prompt there would be work left to continue.
    EXPECT_EQ(app_->code.sessions[0].items.size(), 2u) << "no automatic continuation";
    EXPECT_TRUE(app_->code.tasks.empty());
}

TEST_F(CodeAgentTest, PromptsAreRefusedWithoutFolderOrModelOrWhileWorking) {
    app_->code.composer_text = "do it";
    code_mode::send_prompt(*app_);
    EXPECT_TRUE(has_toast("Choose a folder to work in first."));
    EXPECT_TRUE(app_->code.sessions.empty());

    // Clears the first obstacle, so that the next refusal can only be about the model.
    code_mode::add_folder(*app_, project_);
    // The list is set aside to be put back later. The selection and the configured model are
    // cleared too, as either could still name a model.
    auto models = std::exchange(app_->models, {});
    app_->selected_models.clear();
    app_->config.code_model.reset();
    code_mode::send_prompt(*app_);
    EXPECT_TRUE(has_toast("Select a model first."));
    EXPECT_TRUE(app_->code.sessions.empty());
    // A refused prompt stays in the composer, so the user does not have to type it again.
    EXPECT_EQ(app_->code.composer_text, "do it");
    app_->models = std::move(models);

    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "true"}})}}}});
    const std::string id = start("first");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    app_->code.composer_text = "second";
    code_mode::send_prompt(*app_);
    EXPECT_EQ(app_->code.composer_text, "second");
    // Still the first prompt and its waiting reply: the second prompt was neither added nor
    // queued.
    EXPECT_EQ(session(id).items.size(), 2u);
    code_mode::stop_run(*app_, id);
}

TEST_F(CodeAgentTest, LateApprovalRequestOfAStoppedRunIsDenied) {
    // The test holds the receiving end, in the place of an agent that asks just after its run was
    // stopped.
    auto [tx, rx] = rt::oneshot<agent::ApprovalAnswer>();
    app_->handle_message(AppMessage{AppMessage::Agent{"not-running", agent::AgentEvent::ApprovalNeeded{"c", {}, std::move(tx)}}});
    // The answer must be there as soon as the message is handled; an agent left without one would
    // go on waiting.
    EXPECT_EQ(rx.try_receive(), agent::ApprovalAnswer::Deny);
}

TEST_F(CodeAgentTest, FoldersAreAddedByPathOrByTheChooser) {
    fs::create_directories(dir_.path() / "other");
    fs::create_symlink(project_, dir_.path() / "link");
    code_mode::add_folder(*app_, dir_.path() / "other");
    code_mode::add_folder(*app_, dir_.path() / "link");
    EXPECT_EQ(app_->config.code_folders.front(), project_) << "a link is stored as its target";
    spit(dir_.path() / "file.txt", "x");
    code_mode::add_folder(*app_, dir_.path() / "file.txt");
    EXPECT_TRUE(has_toast((fs::canonical(dir_.path()) / "file.txt").string() + " is not a folder"));
    // Nine more after "other" and the project make eleven folders, of which eight are kept with
    // the newest, p8, in front. The file refused above does not count.
    for (int i = 0; i < 9; ++i) {
        fs::create_directories(dir_.path() / ("p" + std::to_string(i)));
        code_mode::add_folder(*app_, dir_.path() / ("p" + std::to_string(i)));
    }
    EXPECT_EQ(app_->config.code_folders.size(), 8u);
    EXPECT_EQ(app_->config.code_folders.front().filename(), "p8");

    auto dialogs = std::make_shared<test::FakeFileDialogs>();
    app_->file_dialogs = dialogs;
    dialogs->answer_folder(project_);
    code_mode::pick_folder(*app_);
    // Choosing a folder moves it to the front, the same as adding it by path.
    ASSERT_TRUE(pump([&] { return app_->config.code_folders.front() == project_; }));
    ASSERT_EQ(dialogs->folder_dialogs().size(), 1u);
    EXPECT_EQ(dialogs->folder_dialogs()[0].title, "Choose a project folder");
    // p8 was in front when the chooser opened, and the chooser starts in the folder that holds it.
    EXPECT_EQ(dialogs->folder_dialogs()[0].start, fs::canonical(dir_.path()));

    const auto before = app_->config.code_folders;
    code_mode::pick_folder(*app_);  // cancelled
    // A cancelled chooser changes nothing that could be waited for, so the test waits for the
    // dialog itself and then gives a wrong change time to show.
    ASSERT_TRUE(pump([&] { return dialogs->folder_dialogs().size() == 2; }));
    settle();
    EXPECT_EQ(app_->config.code_folders, before);

    // A desktop without any folder dialog asks for the path in the App, from where the last
    // chooser started.
    dialogs->fail_folder("no file dialog is available: install xdg-desktop-portal, zenity or kdialog");
    code_mode::pick_folder(*app_);
    // This failure opens the App's own dialog in place of an error toast, and the folder list
    // stays as it was.
    ASSERT_TRUE(pump([&] { return app_->modal.is<Modal::FolderPath>(); }));
    EXPECT_EQ(app_->modal.get<Modal::FolderPath>()->path, fs::canonical(dir_.path()).string() + "/");
    EXPECT_FALSE(has_toast("no file dialog is available: install xdg-desktop-portal, zenity or kdialog"));
    EXPECT_EQ(app_->config.code_folders, before);
}

// A fake systemd-inhibit first on PATH that records its arguments and waits.
class SleepInhibitTest : public CodeAgentTest {
protected:
    void SetUp() override {
        CodeAgentTest::SetUp();
        fake_ = dir_.path() / "bin";
        fs::create_directories(fake_);
        // Copied into a string, because the pointer from getenv may not outlive the setenv that
        // follows.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (fake_.string() + ":" + old_path_).c_str(), 1);
        // Far longer than a test runs, so a second start can only come from code that ignores the
        // wait.
        set_sleep_inhibit_backoff(60s);
        // The inhibitor belongs to the process and not to the App, so one left by an earlier test
        // would hide the start expected here.
        set_sleep_inhibited(false);
    }
    void TearDown() override {
        // The inhibitor goes first, while the fixture's folder and the App are still there; the
        // base class is torn down last.
        set_sleep_inhibited(false);
        ::setenv("PATH", old_path_.c_str(), 1);
        set_sleep_inhibit_backoff(2s);
        CodeAgentTest::TearDown();
    }
    void install(const std::string& body) {
        const fs::path program = fake_ / "systemd-inhibit";
        spit(program, "#!/bin/sh\n" + body);
        // A file written through a stream is not executable, and the program could not be started
        // without this.
        fs::permissions(program, fs::perms::owner_all);
    }
    std::vector<std::string> lines(const fs::path& path) {
        std::vector<std::string> out;
        std::istringstream in(slurp(path));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Signal 0 sends nothing and only checks that the process exists. A zombie still counts as
    // alive until it is reaped.
    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

    fs::path fake_;
    std::string old_path_;
};

TEST_F(SleepInhibitTest, OneInhibitorWhileWorkingKilledWithItsGroupAfterwards) {
    const fs::path log = dir_.path() / "argv";
    // The script appends its arguments one per line, so a second start would make the log longer.
    // The child's pid is written last: once it is there, the arguments and the script's own pid
    // are too.
    install("for a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\necho $$ > '" + log.string() +
            ".pid'\nsleep 1000 &\necho $! > '" + log.string() + ".child'\nwait\n");
    app_->config.keep_awake = true;
    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "true"}})}}}});
    const std::string id = start("work");
    // The shell creates the file before echo fills it, so existing is not enough.
    ASSERT_TRUE(pump([&] { return fs::exists(log.string() + ".child") && !slurp(log.string() + ".child").empty(); }));
    // The setting is looked at again with each frame; repeated frames must not start another
    // inhibitor.
    for (int i = 0; i < 5; ++i) app_->frame();
    // With --pid, tail ends when this process does, so the lock is given up even if the App dies
    // without cleaning up.
    EXPECT_EQ(lines(log), (std::vector<std::string>{"--what=sleep:idle:handle-lid-switch", "--who=Corvane",
                                                    "--why=A Code session is running", "--mode=block", "tail", "-f",
                                                    "/dev/null", "--pid=" + std::to_string(::getpid())}))
        << "started once, with exactly these arguments";
    const pid_t inhibitor = std::stoi(slurp(log.string() + ".pid"));
    const pid_t child = std::stoi(slurp(log.string() + ".child"));
    ASSERT_TRUE(alive(inhibitor));

    code_mode::stop_run(*app_, id);
    // The stop only ends the run; it is the next frame that finds nothing working and lets the
    // inhibitor go.
    app_->frame();
    EXPECT_FALSE(alive(inhibitor)) << "killed and reaped, no zombie left";
    // The sleep is the script's child and not ours, so this process cannot reap it and its end may
    // show a little later.
    EXPECT_TRUE(corvane::testing::eventually([&] { return !alive(child); })) << "the whole group goes";
}

TEST_F(SleepInhibitTest, NothingStartsWithTheSettingOffAndAFailingProgramIsNotRestartedEveryFrame) {
    const fs::path log = dir_.path() / "starts";
    // Each start leaves one line with its pid and fails at once, so the number of lines is the
    // number of starts.
    install("echo start $$ >> '" + log.string() + "'\nexit 1\n");
    turns({{{"tool_calls", {call("r1", "run_command", {{"command", "true"}})}}},
           {{"tool_calls", {call("r2", "run_command", {{"command", "true"}})}}}});
    const std::string id = start("work");
    ASSERT_TRUE(pump([&] { return app_->code.pending_approvals.count(id) > 0; }));
    for (int i = 0; i < 5; ++i) app_->frame();
    EXPECT_FALSE(fs::exists(log)) << "keep_awake is off";

    app_->config.keep_awake = true;
    // The first start, until the frame that sees its quick end has reaped it (a zombie
    // would still answer kill).
    ASSERT_TRUE(pump([&] {
        // The line reads "start 1234": the number after the blank is the pid. Waiting for the
        // newline keeps a half-written one from being parsed.
        const std::string text = slurp(log);
        return text.ends_with('\n') && !alive(std::stoi(text.substr(text.find(' ') + 1)));
    }));
    // Twenty frames over some 400 ms, well inside the 60 s wait set by the fixture.
    for (int i = 0; i < 20; ++i) {
        app_->frame();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(lines(log).size(), 1u) << "a program that fails at once waits before the next try";
    code_mode::stop_run(*app_, id);
}

}  // namespace
}  // namespace corvane::app
