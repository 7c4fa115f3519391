// Whole agent runs against the loopback server playing the model, in real
// temporary project folders, with the App's side of approvals scripted.

#include "src/agent/run.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "src/agent/reply_helpers.hpp"
#include "src/agent/tools/run_command.hpp"
#include "tests/agent/support/command_gate.hpp"
#include "tests/agent/support/fixtures.hpp"
#include "tests/api/support/server_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace corvane::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandGate;
using testing::read_file;
using testing::write_file;

// What the App would see: the events in order, with approvals answered by a policy.
struct Asked {
    std::string call_id;
    // Copied from the request: set when the call is an edit_file, empty for a run_command.
    std::optional<std::string> diff;
};

// Stands in for the App as the run's event sink. One mutex guards both lists, and the readers
// return copies, so a test can look at results while a run is still emitting.
struct Recorder {
    std::mutex mutex;
    std::vector<AgentEvent> events;
    std::vector<Asked> asked;
    // Answers an approval request by the call's id; nullopt drops the sender.
    std::function<std::optional<ApprovalAnswer>(const std::string& call_id)> policy =
        [](const std::string&) { return ApprovalAnswer::Allow; };

    // An approval is answered inside the emit call itself, so the run has its answer, or has lost
    // the sender, by the time this returns.
    void operator()(AgentEvent event) {
        if (auto* asked = event.get<AgentEvent::ApprovalNeeded>()) {
            // Declared before the lock, so an unused sender is destroyed after the mutex is
            // released. That destruction without an answer is how a test plays an App that went
            // away.
            auto sender = std::move(asked->answer);
            std::lock_guard lock(mutex);
            // The policy runs with the mutex held, so it must not call names, approvals or all:
            // they lock the same non-recursive mutex and would deadlock.
            if (auto answer = policy(asked->call_id)) std::move(sender).send(*answer);
            // asked points into event, so its fields have to be copied before event is moved on
            // the next line.
            this->asked.push_back({asked->call_id, asked->diff});
            events.push_back(std::move(event));
            return;
        }
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Short names of the events, for comparing sequences.
    std::vector<std::string> names() {
        // Indexed by the position of the event's type in the kind variant, so the order must match
        // it: 0 is AssistantStarted, 13 is Finished. A new event type needs its name at the same
        // position, or later names shift and the last index reads past the array.
        static const char* kNames[] = {"AssistantStarted", "TextDelta",  "ReasoningDelta", "TextReplaced",
                                       "Usage",            "ReplyDone",  "ApprovalNeeded", "ToolPreparing",
                                       "ToolStarted",      "ToolFinished", "Error",        "Reconnecting",
                                       "ContextFull",      "Finished",     "CommandOutput"};
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(kNames[e.kind.index()]);
        return out;
    }
    std::vector<Asked> approvals() {
        std::lock_guard lock(mutex);
        return asked;
    }
    // Picks out the events of one type in order of arrival, so at(0) is the first one emitted. T
    // must be copyable.
    template <class T>
    std::vector<T> all() {
        std::lock_guard lock(mutex);
        std::vector<T> out;
        for (const auto& e : events) {
            if (const T* v = e.get<T>()) out.push_back(*v);
        }
        return out;
    }
};

// A test scripts the model with turns, builds a run with make_run, drives it with run_to_end and
// then checks the recorder, the server's log and the project folder. These are shared by all runs
// within one test, so a test that loops replaces recorder_ or clears the log where earlier passes
// would be counted.
class AgentRunTest : public test::ServerTest {
protected:
    void SetUp() override {
        // Comes first because the seeding below needs the server.
        ServerTest::SetUp();
        // The token T and the model m are the ones make_run uses, so the two places have to change
        // together.
        server_->seed({{"users", json::array({{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"},
                                                {"name", "Ann"}, {"role", "user"}, {"token", "T"}}})},
                       {"models", json::array({{{"id", "m"}}})}});
        permissions_ = std::make_shared<SharedPermissions>();
    }

    // Replaces the model: an entry answers one completion request, in list order, so a run with
    // one round of tool calls needs two entries.
    void turns(const json& list) const { server_->admin("POST", "/__admin/model_turns", {{"turns", list}}); }

    // Gives a run with defaults that a test may change before starting it. emit looks up recorder_
    // at the time of an event, so a recorder swapped in between runs is picked up without
    // rebuilding anything; it must not be swapped during one.
    AgentRun make_run() {
        // Designated initialisers must follow the order in which AgentRun declares its members, so
        // a new field goes in at its declared place.
        AgentRun run{.client = api::Client::create(server_->base_url(), std::string("T")),
                     .model = "m",
                     .folder = project_.path(),
                     .messages = {{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "go"}}},
                     .queue_tag = "session-1",
                     .live_sid = live_,
                     .reasoning_effort = std::nullopt,
                     .permissions = permissions_,
                     .budget = 100000,
                     .emit = [this](AgentEvent e) { (*recorder_)(std::move(e)); },
                     .retry_delay = 1ms};
        return run;
    }

    // Runs to the end; returns the run's messages afterwards.
    std::vector<json> run_to_end(AgentRun run) {
        // The run is passed as a parameter, which the coroutine's frame owns across suspensions; a
        // capture would live in the lambda object instead.
        auto out = rt::block_on(*runtime_, [](AgentRun r) -> rt::Task<std::vector<json>> {
            // The run adds its replies and tool results to r.messages, so they are read only after
            // it has ended.
            co_await run_agent(r);
            co_return r.messages;
        }(std::move(run)));
        // ASSERT_TRUE needs a function returning void, so a missing result is recorded as a
        // failure and the caller goes on with an empty list.
        EXPECT_TRUE(out.has_value());
        return out.value_or(std::vector<json>{});
    }

    // Bodies of the completion requests, in order.
    std::vector<json> completion_requests() const {
        std::vector<json> out;
        for (const auto& e : server_->log()) {
            // Other requests to the server are left out, so sizes and indices count model requests
            // only. An entry is the whole log record, with method and headers beside the body,
            // which is still text and has to be parsed.
            if (e["path"] == "/api/chat/completions") out.push_back(e);
        }
        return out;
    }

    testing::TempDir project_;
    std::shared_ptr<SharedText> live_ = std::make_shared<SharedText>();
    std::shared_ptr<SharedPermissions> permissions_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// Arguments travel as text, so an object is dumped: {{"path", "a"}} becomes {"path":"a"}. A JSON
// string goes through unchanged, which lets a test send arguments that do not parse.
json call(std::string id, std::string name, json args) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"arguments", args.is_string() ? args : json(args.dump())}};
}

TEST_F(AgentRunTest, PlainReplySendsTheRequestAndStreamsTheText) {
    turns({{{"text", "Hi"}}});
    run_to_end(make_run());
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"AssistantStarted", "TextDelta", "ReplyDone", "Finished"}));
    auto requests = completion_requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"]["accept"], "text/event-stream");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer T");
    // live_ was left unset, so the request names no queue session; the tool turn test sets it and
    // expects the headers.
    EXPECT_FALSE(r["headers"].contains("x-model-queue-session"));
    // Compared as text because parsing sorts the keys and would hide their order on the wire.
    const std::string body = r["body"].get<std::string>();
    EXPECT_TRUE(body.starts_with("{\"messages\":[")) << body.substr(0, 40);
    EXPECT_NE(body.find("\"model\":\"m\",\"stream\":true,\"stream_options\":{\"include_usage\":true},\"tools\":["),
              std::string::npos);
    const json parsed = json::parse(body);
    // The number of tools offered to the model; adding or removing one means changing it here.
    EXPECT_EQ(parsed["tools"].size(), 7u);
    // With no effort set the key is left out altogether, not sent as null.
    EXPECT_FALSE(parsed.contains("reasoning_effort"));
}

TEST_F(AgentRunTest, RepliesAreReadAsEventsLinesOrOneDocument) {
    struct Case {
        const char* name;
        json turn;
        std::vector<std::string> texts;
    };
    // In the event stream, the comment, the event line and the empty data line give no text, and
    // [DONE] counts without a space after the colon, so "after" is not delivered. Among lines of
    // JSON, the one that does not parse is skipped, and both the delta and the message shape give
    // text.
    const std::vector<Case> cases = {
        {"event stream",
         json{{"lines",
           {": comment", "event: message", "data:", R"(data: {"choices":[{"delta":{"content":"A"}}]})", "data:[DONE]",
            R"(data: {"choices":[{"delta":{"content":"after"}}]})"}}},
         {"A"}},
        {"lines of JSON",
         json{{"format", "ndjson"},
          {"lines", {R"({"choices":[{"delta":{"content":"N"}}]})", "not json", R"({"message":{"content":"D"}})"}}},
         {"N", "D"}},
        {"one document", json{{"format", "json"}, {"text", "X"}}, {"X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder keeps the texts of the earlier cases out of this one's comparison.
        recorder_ = std::make_shared<Recorder>();
        turns(json::array({c.turn}));
        run_to_end(make_run());
        std::vector<std::string> texts;
        for (const auto& d : recorder_->all<AgentEvent::TextDelta>()) texts.push_back(d.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(recorder_->names().back(), "Finished");
        EXPECT_TRUE(recorder_->all<AgentEvent::Error>().empty());
    }
}

TEST_F(AgentRunTest, AnEmptyReplyWithStreamErrorsReportsThemAll) {
    turns({{{"errors", {"quota exceeded", "try later"}}}});
    run_to_end(make_run());
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"AssistantStarted", "ReplyDone", "Error", "Finished"}));
    // Both messages arrive in a single Error event, joined by a line break.
    EXPECT_EQ(recorder_->all<AgentEvent::Error>().at(0).text, "quota exceeded\ntry later");
}

TEST_F(AgentRunTest, EffortIsSentInBothPlacesWithMaxAsXhigh) {
    for (auto [effort, sent] : {std::pair{"max", "xhigh"}, std::pair{"low", "low"}}) {
        // Without clearing, at(0) below would find the request of the first effort again in the
        // second pass.
        server_->admin("POST", "/__admin/log/clear");
        AgentRun run = make_run();
        run.reasoning_effort = effort;
        run_to_end(std::move(run));
        const json body = json::parse(completion_requests().at(0)["body"].get<std::string>());
        EXPECT_EQ(body["reasoning_effort"], sent);
        // The whole object is compared, so params may hold nothing but the effort.
        EXPECT_EQ(body["params"], json({{"reasoning_effort", sent}}));
    }
}

TEST_F(AgentRunTest, ToolTurnAppendsTheReplyAndResultsAndAsksAgainWithQueueHeaders) {
    // A live session id is what makes the run send the queue headers checked below.
    live_->set("S1");
    write_file(project_ / "notes.txt", "alpha\n");
    // The first turn calls a tool, so the run asks again; the second has no call, which ends it.
    turns({{{"text", "Reading."}, {"tool_calls", {call("c1", "read_file", {{"path", "notes.txt"}})}}},
           {{"text", "It says alpha."}}});
    auto messages = run_to_end(make_run());
    // ToolPreparing comes while the reply is still arriving, ToolStarted only after ReplyDone,
    // once the reply is complete.
    EXPECT_EQ(recorder_->names(),
              (std::vector<std::string>{"AssistantStarted", "TextDelta", "ToolPreparing", "ReplyDone", "ToolStarted",
                                        "ToolFinished", "AssistantStarted", "TextDelta", "ReplyDone", "Finished"}));
    auto finished = recorder_->all<AgentEvent::ToolFinished>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, ToolCallStatus::Done);
    EXPECT_NE(finished[0].result->find("alpha"), std::string::npos);

    auto requests = completion_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["x-model-queue-session"], "S1");
    EXPECT_EQ(requests[0]["headers"]["x-model-queue-tag"], "session-1");
    // 0 marks the first request of the run and 1 the follow-up after the tool.
    EXPECT_EQ(requests[0]["headers"]["x-model-queue-continue"], "0");
    EXPECT_EQ(requests[1]["headers"]["x-model-queue-continue"], "1");
    const json second = json::parse(requests[1]["body"].get<std::string>())["messages"];
    // The system and user messages from make_run, then the assistant's reply and the tool's
    // result. The final reply comes after this request, which is why the run ends with five
    // messages.
    ASSERT_EQ(second.size(), 4u);
    // The call goes back with its arguments as the text the model sent, not as a parsed object,
    // and with the id that the tool message then refers to.
    EXPECT_EQ(second[2], json({{"role", "assistant"},
                               {"content", "Reading."},
                               {"tool_calls", {{{"id", "c1"},
                                                {"type", "function"},
                                                {"function", {{"name", "read_file"},
                                                              {"arguments", "{\"path\":\"notes.txt\"}"}}}}}}}));
    EXPECT_EQ(second[3]["role"], "tool");
    EXPECT_EQ(second[3]["tool_call_id"], "c1");
    EXPECT_EQ(second[3]["name"], "read_file");
    EXPECT_EQ(messages.size(), 5u);
}

struct ModeCase {
    PermissionMode mode;
    // The ids of the calls expected to need approval, in order; empty when the mode asks for none.
    std::vector<std::string> asked;
};

TEST_F(AgentRunTest, PermissionModeDecidesWhichCallsAreAsked) {
    const std::vector<ModeCase> cases = {
        {PermissionMode::Ask, {"c2", "c3"}}, {PermissionMode::AutoEdit, {"c3"}}, {PermissionMode::Auto, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(permission_mode_name(c.mode)));
        recorder_ = std::make_shared<Recorder>();
        permissions_->set_mode(c.mode);
        // Written again in each pass because the edit left "two" behind, and old_string "one"
        // would no longer be found.
        write_file(project_ / "a.txt", "one\n");
        // One read, one edit and one command, so the modes can be told apart. The command copies
        // the file that the edit changed, so seen.txt also shows that the calls ran in order.
        turns({{{"tool_calls",
                 {call("c1", "read_file", {{"path", "a.txt"}}),
                  call("c2", "edit_file", {{"path", "a.txt"}, {"old_string", "one"}, {"new_string", "two"}}),
                  call("c3", "run_command", {{"command", "cat a.txt > seen.txt"}})}}},
               {{"text", "ok"}}});
        run_to_end(make_run());
        auto asked = recorder_->approvals();
        std::vector<std::string> ids;
        for (const auto& a : asked) ids.push_back(a.call_id);
        EXPECT_EQ(ids, c.asked);
        for (const auto& a : asked) {
            if (a.call_id == "c2") {
                ASSERT_TRUE(a.diff.has_value());
                // The question already shows the change, with the removed line marked by a minus,
                // while the edit itself waits for the answer.
                EXPECT_NE(a.diff->find("-one"), std::string::npos);
            }
            if (a.call_id == "c3") {
                EXPECT_FALSE(a.diff.has_value());
            }
        }
        // The recorder's default policy allows what is asked, so the files end up the same in all
        // three modes.
        EXPECT_EQ(read_file(project_ / "a.txt"), "two\n");
        EXPECT_EQ(read_file(project_ / "seen.txt"), "two\n");
        // Otherwise the next mode could pass on the copy this one left behind.
        std::filesystem::remove(project_ / "seen.txt");
    }
}

TEST_F(AgentRunTest, AllowAllForAnEditStopsAskingForEditsButNotForCommands) {
    // Only e1 is answered with AllowAll, so a missing question for e2 can come from nothing but
    // that answer.
    recorder_->policy = [](const std::string& id) { return id == "e1" ? ApprovalAnswer::AllowAll : ApprovalAnswer::Allow; };
    turns({{{"tool_calls",
             {call("e1", "write_file", {{"path", "x.txt"}, {"content", "1"}}),
              call("e2", "write_file", {{"path", "y.txt"}, {"content", "2"}}),
              call("r1", "run_command", {{"command", "true"}})}}},
           {{"text", "done"}}});
    run_to_end(make_run());
    std::vector<std::string> ids;
    for (const auto& a : recorder_->approvals()) ids.push_back(a.call_id);
    // e2 is covered by the answer to e1, while r1 is still asked, because edits and commands have
    // separate flags.
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "r1"}));
    EXPECT_TRUE(permissions_->get().allow_all_edits);
    EXPECT_FALSE(permissions_->get().allow_all_commands);
}

TEST_F(AgentRunTest, DenyingTheFirstCallSkipsTheRestAndEndsTheRun) {
    // Both passes expect the same outcome: a sender dropped without an answer has to count as a
    // denial.
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped sender" : "deny");
        recorder_ = std::make_shared<Recorder>();
        recorder_->policy = [drop](const std::string&) -> std::optional<ApprovalAnswer> {
            if (drop) return std::nullopt;
            return ApprovalAnswer::Deny;
        };
        // The log is kept between passes, and the check for a single request below would otherwise
        // count both.
        server_->admin("POST", "/__admin/log/clear");
        // One turn is enough, because a denial ends the run without asking the model again.
        turns({{{"tool_calls",
                 {call("d1", "write_file", {{"path", "x.txt"}, {"content", "1"}}),
                  call("d2", "write_file", {{"path", "y.txt"}, {"content", "2"}}),
                  call("d3", "run_command", {{"command", "touch z.txt"}})}}}});
        auto messages = run_to_end(make_run());
        auto finished = recorder_->all<AgentEvent::ToolFinished>();
        // The calls that were skipped get a result too, so all three ids in the reply are answered
        // in the history.
        ASSERT_EQ(finished.size(), 3u);
        EXPECT_EQ(*finished[0].result, "The user denied this action. Do not retry it; wait for their instructions.");
        EXPECT_EQ(*finished[1].result, "Skipped: the user denied an earlier action in this step.");
        EXPECT_EQ(*finished[2].result, "Skipped: the user denied an earlier action in this step.");
        // Skipped calls also report Denied; only their text tells them from the one the user
        // refused.
        for (const auto& f : finished) EXPECT_EQ(f.status, ToolCallStatus::Denied);
        EXPECT_TRUE(recorder_->all<AgentEvent::ToolStarted>().empty());
        EXPECT_EQ(recorder_->names().back(), "Finished");
        EXPECT_EQ(recorder_->all<AgentEvent::Finished>().size(), 1u);
        EXPECT_EQ(completion_requests().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(project_ / "x.txt"));
        EXPECT_FALSE(std::filesystem::exists(project_ / "z.txt"));
        // The history stops at the tool results, with no assistant reply after them.
        EXPECT_EQ(messages.back()["role"], "tool");
    }
}

TEST_F(AgentRunTest, BadCallsGetToolErrorsAndNothingOutsideTheProjectIsTouched) {
    // In Auto mode no approval is asked, so the checks on paths alone have to stop these calls.
    permissions_->set_mode(PermissionMode::Auto);
    testing::TempDir outside;
    write_file(outside / "secret.txt", "keep\n");
    // A linked folder and a linked file: their own names lie inside the project and only their
    // targets outside, so comparing path text would not be enough.
    std::filesystem::create_symlink(outside.path(), project_ / "out");
    std::filesystem::create_symlink(outside / "secret.txt", project_ / "link.txt");
    // b1 has the wrong letter case, b2 stops in the middle of its JSON, b3 is absolute and b4
    // climbs out with dots. b5 to b7 go through the links, for writing as well as editing.
    turns({{{"tool_calls",
             {call("b1", "Read_File", {{"path", "a"}}), call("b2", "read_file", json("{\"path\": ")),
              call("b3", "read_file", {{"path", "/etc/passwd"}}), call("b4", "read_file", {{"path", "../x"}}),
              call("b5", "write_file", {{"path", "out/secret.txt"}, {"content", "gone"}}),
              call("b6", "write_file", {{"path", "link.txt"}, {"content", "gone"}}),
              call("b7", "edit_file", {{"path", "out/secret.txt"}, {"old_string", "keep"}, {"new_string", "x"}})}}},
           {{"text", "sorry"}}});
    run_to_end(make_run());
    auto finished = recorder_->all<AgentEvent::ToolFinished>();
    ASSERT_EQ(finished.size(), 7u);
    for (const auto& f : finished) {
        SCOPED_TRACE(f.call_id + ": " + f.result.value_or(""));
        EXPECT_EQ(f.status, ToolCallStatus::Error);
        EXPECT_TRUE(f.result->starts_with("Error: "));
        // Nothing was changed, so there is nothing to undo.
        EXPECT_FALSE(f.undo.has_value());
    }
    EXPECT_EQ(*finished[0].result, "Error: unknown tool \"Read_File\"");
    EXPECT_TRUE(finished[1].result->starts_with("Error: the arguments are not valid JSON ("));
    EXPECT_TRUE(finished[1].result->ends_with(". Call the tool again with valid JSON."));
    // Indices 2 to 6 are b3 to b7, the calls whose name and JSON are fine but whose path is not.
    for (size_t i = 2; i < 7; ++i) EXPECT_NE(finished[i].result->find("outside the project folder"), std::string::npos);
    EXPECT_EQ(read_file(outside / "secret.txt"), "keep\n");
    EXPECT_EQ(completion_requests().size(), 2u) << "the run goes on after tool errors";
}

TEST_F(AgentRunTest, TransientFailuresAreRetriedTenTimesPerTurn) {
    // Eleven failures cover the first attempt and ten retries, so the run gives up. With ten, the
    // last retry would get through.
    server_->fault({{"path", "/api/chat/completions"}, {"status", 503}, {"json", {{"detail", "busy"}}}, {"times", 11}});
    run_to_end(make_run());
    auto retries = recorder_->all<AgentEvent::Reconnecting>();
    ASSERT_EQ(retries.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        // Attempts count from 1, so the last event reads 10 of 10.
        EXPECT_EQ(retries[i].attempt, i + 1);
        EXPECT_EQ(retries[i].limit, 10u);
        // The event announces ten seconds even though make_run sets retry_delay to 1 ms to keep
        // the test quick.
        EXPECT_EQ(retries[i].delay_secs, 10u);
    }
    auto names = recorder_->names();
    ASSERT_GE(names.size(), 3u);
    // Only the end is compared, as the ten Reconnecting events come before it. The Error appears
    // once, after the last retry, not for each failure.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"ReplyDone", "Error", "Finished"}));
    EXPECT_TRUE(recorder_->all<AgentEvent::Error>().at(0).text.starts_with("503 "));
}

TEST_F(AgentRunTest, BrokenStreamIsRetriedAndTheRetryContinuesTheQueue) {
    live_->set("S1");
    // The first turn breaks off in the middle of its text; the second one answers the retry.
    turns({{{"text", "partial answer that breaks"}, {"pieces", 6}, {"cut", true}}, {{"text", "whole"}}});
    run_to_end(make_run());
    EXPECT_EQ(recorder_->all<AgentEvent::Reconnecting>().size(), 1u);
    auto requests = completion_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["x-model-queue-continue"], "0");
    // A retry counts as a continuation just as a follow-up after a tool does, although its body is
    // new to nobody.
    EXPECT_EQ(requests[1]["headers"]["x-model-queue-continue"], "1");
    // The partial text is not added to the history, so the retry repeats the request exactly.
    EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
    EXPECT_EQ(recorder_->names().back(), "Finished");
    // A break that a retry makes good is reported by Reconnecting alone.
    EXPECT_TRUE(recorder_->all<AgentEvent::Error>().empty());
}

TEST_F(AgentRunTest, FullContextEndsTheRunWithContextFull) {
    // Reported by the server.
    server_->fault({{"path", "/api/chat/completions"},
                    {"status", 400},
                    {"json", {{"detail", "This model's Maximum Context length is 8192"}}},
                    {"times", 1}});
    run_to_end(make_run());
    // The capitals in the server's message do not matter: it ends in ContextFull, not in Error.
    // There is no Reconnecting either, as asking again with the same history could not help.
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"AssistantStarted", "ReplyDone", "ContextFull", "Finished"}));

    // Estimated before sending: an estimate equal to the budget sends nothing.
    recorder_ = std::make_shared<Recorder>();
    server_->admin("POST", "/__admin/log/clear");
    AgentRun run = make_run();
    // Sets the budget exactly on the limit, counting three characters to a unit with the remainder
    // dropped. If the run's estimate is changed, this division has to follow.
    run.budget = history_chars(run.messages) / 3;
    run_to_end(std::move(run));
    // The estimate is checked before the reply is announced, so there is no AssistantStarted here,
    // unlike in the first half.
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"ContextFull", "Finished"}));
    EXPECT_TRUE(completion_requests().empty());
}

TEST_F(AgentRunTest, ToolCallsWrittenAsTextAreCutOutAndRun) {
    write_file(project_ / "a.txt", "A\n");
    // One call names its input "arguments" and the other "parameters"; both forms have to be
    // understood.
    turns({{{"text", "Let me look.\n<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"a.txt\"}}</tool_call>"
                     "<tool_call>{\"name\":\"list_files\",\"parameters\":{}}</tool_call>"}},
           {{"text", "done"}}});
    run_to_end(make_run());
    auto replaced = recorder_->all<AgentEvent::TextReplaced>();
    ASSERT_EQ(replaced.size(), 1u);
    // The text is cut at the first tag, and the line break before it goes too.
    EXPECT_EQ(replaced[0].text, "Let me look.");
    auto done = recorder_->all<AgentEvent::ReplyDone>();
    ASSERT_EQ(done[0].tool_calls.size(), 2u);
    // Calls written as text carry no id, so one is made up: "call_" is 5 characters and 12 more
    // follow, 17 in all.
    for (const auto& c : done[0].tool_calls) EXPECT_TRUE(c.id.starts_with("call_") && c.id.size() == 17) << c.id;
    EXPECT_EQ(done[0].tool_calls[0].arguments, "{\"path\":\"a.txt\"}");
    EXPECT_EQ(recorder_->all<AgentEvent::ToolFinished>().size(), 2u);
}

TEST_F(AgentRunTest, StreamedArgumentsArePreviewedEvery200Bytes) {
    const std::string content(430, 'x');
    // 32 characters stand before the content and 2 after it, so 32 + 430 + 2 = 464 in all. In
    // fragments of 10 the length reaches 200 and 400 exactly, and 600 is out of reach.
    const std::string args = "{\"path\": \"big.txt\", \"content\": \"" + content + "\"}";
    permissions_->set_mode(PermissionMode::Auto);
    turns({{{"tool_calls", {{{"id", "w1"}, {"name", "write_file"}, {"arguments", args}, {"fragment", 10}}}}},
           {{"text", "ok"}}});
    run_to_end(make_run());
    auto previews = recorder_->all<AgentEvent::ToolPreparing>();
    std::vector<size_t> lengths;
    for (const auto& p : previews) lengths.push_back(p.arguments_length);
    // The preview at 0 announces the call before its arguments arrive.
    EXPECT_EQ(lengths, (std::vector<size_t>{0, 200, 400}));
    EXPECT_EQ(previews.front().detail, std::nullopt) << "the path is not complete yet";
    // The path ends within the first 20 characters, so it can be shown long before the content is
    // complete.
    EXPECT_EQ(previews.back().detail, "big.txt");
    EXPECT_EQ(read_file(project_ / "big.txt"), content);
}

TEST_F(AgentRunTest, AModelThatNeverStopsCallingToolsIsStopped) {
    permissions_->set_mode(PermissionMode::Auto);
    json loop = json::array();
    // Five turns against a limit of three, so the run must stop by its own count and not because
    // the script ran out.
    for (int i = 0; i < 5; ++i) loop.push_back({{"tool_calls", {call("l" + std::to_string(i), "list_files", json::object())}}});
    turns(loop);
    AgentRun run = make_run();
    run.request_limit = 3;
    run_to_end(std::move(run));
    EXPECT_EQ(completion_requests().size(), 3u);
    auto errors = recorder_->all<AgentEvent::Error>();
    ASSERT_EQ(errors.size(), 1u);
    // The message names the limit that was set, here 3.
    EXPECT_NE(errors[0].text.find("3 requests"), std::string::npos);
    EXPECT_EQ(recorder_->names().back(), "Finished");
}

TEST_F(AgentRunTest, AFloodOfOutputIsCutAndTheRunGoesOn) {
    permissions_->set_mode(PermissionMode::Auto);
    // Past what the command keeps in memory (its first and last mebibytes, the last
    // one trimmed back when it doubles), so the middle is dropped and only counted.
    const size_t flood = 8'000'000;
    // head and tr write 8,000,000 letters, then the two echo commands add a line break and "end"
    // with its own: 5 characters more.
    turns({{{"tool_calls",
             {call("f1", "run_command",
                   {{"command", "head -c " + std::to_string(flood) + " /dev/zero | tr '\\0' a; echo; echo end"}})}}},
           {{"text", "ok"}}});
    run_to_end(make_run());
    auto finished = recorder_->all<AgentEvent::ToolFinished>();
    ASSERT_EQ(finished.size(), 1u);
    // The kept tail is half the limit long and includes the 5 characters of "\nend\n", which
    // leaves half minus 5 for the letters.
    const std::string kept = std::string(tools::COMMAND_OUTPUT_CHARS / 2 - 5, 'a') + "\nend\n";
    // The first half, a mark with the count of what was dropped, then the tail. The count is the
    // full output, flood + 5, less the two halves that were kept.
    const std::string expected = std::string(tools::COMMAND_OUTPUT_CHARS / 2, 'a') + "\n\u2026 [" +
                                 std::to_string(flood + 5 - tools::COMMAND_OUTPUT_CHARS) +
                                 " characters omitted] \u2026\n" + kept + "\n[exit code 0]";
    EXPECT_EQ(finished[0].result, expected);
    // What was shown while it ran was cut the same way.
    for (const auto& output : recorder_->all<AgentEvent::CommandOutput>())
        EXPECT_LE(output.text.size(), tools::COMMAND_OUTPUT_CHARS + 100);
    EXPECT_EQ(recorder_->names().back(), "Finished");
}

TEST_F(AgentRunTest, ARunningCommandsOutputIsSentBetweenItsStartAndItsEnd) {
    permissions_->set_mode(PermissionMode::Auto);
    // The gate's wait follows each tick, so the command cannot print the next one before it is let
    // go.
    const std::string command = "for i in 1 2 3; do echo tick$i; " + std::string(CommandGate::WAIT) + "; done";
    turns({{{"tool_calls", {call("p1", "run_command", {{"command", command}})}}}, {{"text", "ok"}}});
    {
        // Each tick waits until the output so far was sent.
        CommandGate gate(project_ / "gate", 3,
                         [&](int n) { return recorder_->all<AgentEvent::CommandOutput>().size() >= size_t(n); });
        ASSERT_TRUE(gate.made());
        // Has to run while the gate is alive, since the command waits on it; the block ends the
        // gate before the results are checked.
        run_to_end(make_run());
    }
    std::vector<std::string> names = recorder_->names();
    const auto started = std::find(names.begin(), names.end(), "ToolStarted");
    const auto finished = std::find(names.begin(), names.end(), "ToolFinished");
    ASSERT_TRUE(started != names.end() && finished != names.end());
    // Output may only be reported between the start and the end of the command, so the stretch
    // before the start and the one from the end onwards must have none.
    EXPECT_EQ(std::count(names.begin(), started, "CommandOutput"), 0);
    EXPECT_EQ(std::count(finished, names.end(), "CommandOutput"), 0);
    auto outputs = recorder_->all<AgentEvent::CommandOutput>();
    const auto result = recorder_->all<AgentEvent::ToolFinished>().at(0).result.value_or("");
    std::string shown;
    for (const auto& output : outputs) shown += "[" + output.text + "]";
    // Three ticks give three events only because of the gate; without it, quick ticks could be
    // reported together.
    ASSERT_EQ(outputs.size(), 3u) << shown << " of " << result;
    EXPECT_EQ(outputs.front().call_id, "p1");
    EXPECT_EQ(outputs.front().text, "tick1\n");
    EXPECT_EQ(result, "tick1\ntick2\ntick3\n\n[exit code 0]");
    // An event carries the output from the beginning, not just what is new, so it has to be a
    // prefix of the final result: "tick1\n", then "tick1\ntick2\n".
    for (const auto& output : outputs) EXPECT_EQ(result.substr(0, output.text.size()), output.text);
}

TEST_F(AgentRunTest, StoppingTheRunKillsTheCommandsProcessGroupAtOnce) {
    permissions_->set_mode(PermissionMode::Auto);
    // The pid is that of a sleep the shell started in the background, so killing the shell alone
    // would leave it running. Neither the 60 seconds of sleep nor the 600 of timeout run out
    // within the 20 allowed for stopping.
    turns({{{"tool_calls",
             {call("s1", "run_command", {{"command", "sleep 60 & echo $! > child.pid; wait"}, {"timeout_secs", 600}})}}}});
    // Spawned instead of using run_to_end, which would block until the command ended and leave no
    // chance to cancel.
    rt::TaskHandle task = runtime_->spawn(agent_task(make_run()));
    const auto pid_file = project_ / "child.pid";
    // The line break is written last, so waiting for it keeps stoi from reading an empty or
    // half-written pid.
    ASSERT_TRUE(corvane::testing::eventually([&] { return read_file(pid_file).ends_with('\n'); }));
    const pid_t child = std::stoi(read_file(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. Without this check, a
    // child that had already ended would pass the test below.
    ASSERT_EQ(::kill(child, 0), 0);
    task.cancel();
    ASSERT_TRUE(task.wait(20s));
    // Polled because a killed process keeps its pid until it is reaped, and kill succeeds until
    // then.
    EXPECT_TRUE(corvane::testing::eventually([&] { return ::kill(child, 0) != 0; }))
        << "the command's group was killed, not left to end by itself";
    // A cancelled run falls silent: neither the command nor the run reports an end, so whoever
    // cancels must not wait for Finished.
    EXPECT_TRUE(recorder_->all<AgentEvent::ToolFinished>().empty());
    EXPECT_TRUE(recorder_->all<AgentEvent::Finished>().empty());
}

}  // namespace
}  // namespace corvane::agent
