/*
 * Runs stream_completion_task against a local server whose next answer each test scripts
 * beforehand through an admin request. The task reads the stream, sends its outcome over a channel
 * as a Compacted message and asks for a redraw; the tests cover a full answer, a broken stream and
 * an answer holding only an error.
 */
#include "src/app/chat/stream_completion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "tests/api/support/server_fixture.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

class StreamCompletionTaskTest : public test::ServerTest {
protected:
    // Runs the task and returns its one message; `redraws` counts redraw requests.
    std::optional<AppMessage> run(std::atomic<int>& redraws) {
        auto [tx, rx] = rt::unbounded_channel<AppMessage>();
        auto handle = runtime_->spawn(stream_completion_task(
            tx, [&redraws] { ++redraws; }, api::Client::create(server_->base_url(), "tok"), "session-9",
            json::Value{{"model", "m"}, {"stream", true}}));
        // The wait has to come before the receive, which does not block and would find the channel
        // empty while the task still runs.
        EXPECT_TRUE(handle.wait(20s));
        auto message = rx.try_receive();
        EXPECT_FALSE(rx.try_receive().has_value()) << "exactly one message";
        return message;
    }
};

// The text is split over two events, "Sum" and "mary", and must arrive joined; the reasoning delta
// "r" is left out of it.
TEST_F(StreamCompletionTaskTest, SendsTheAnswerTextThenRedraws) {
    server_->admin("POST", "/__admin/completion_script",
                   {{"contentType", "text/event-stream"},
                    {"pieces", {"data: {\"choices\":[{\"delta\":{\"reasoning\":\"r\",\"content\":\"Sum\"}}]}\n",
                                "data: {\"choices\":[{\"delta\":{\"content\":\"mary\"}}]}\n", "data: [DONE]\n"}}});
    std::atomic<int> redraws = 0;
    auto message = run(redraws);
    ASSERT_TRUE(message);
    auto* compacted = message->get<AppMessage::Compacted>();
    ASSERT_NE(compacted, nullptr);
    EXPECT_EQ(compacted->session_id, "session-9");
    ASSERT_TRUE(compacted->result.ok());
    EXPECT_EQ(*compacted->result, "Summary");
    EXPECT_EQ(redraws, 1);
}

// The connection ends in the middle of an event's JSON. The failure still arrives as a message and
// still triggers one redraw, so the interface can show it.
TEST_F(StreamCompletionTaskTest, FailureIsSentWithItsChain) {
    server_->admin("POST", "/__admin/completion_script",
                   {{"contentType", "text/event-stream"}, {"cut", true}, {"pauseMs", 100}, {"pieces", {"data: {\"cho"}}});
    std::atomic<int> redraws = 0;
    auto message = run(redraws);
    ASSERT_TRUE(message);
    auto* compacted = message->get<AppMessage::Compacted>();
    ASSERT_NE(compacted, nullptr);
    ASSERT_FALSE(compacted->result.ok());
    EXPECT_TRUE(compacted->result.error().to_string().starts_with("stream interrupted: "));
    EXPECT_EQ(redraws, 1);
}

// A JSON body with only an error counts as a successful result with empty text, so whoever handles
// the message must expect an empty string.
TEST_F(StreamCompletionTaskTest, ErrorOnlyAnswerGivesEmptyText) {
    server_->admin("POST", "/__admin/completion_script",
                   {{"contentType", "application/json"}, {"pieces", {R"({"error":{"message":"quota"}})"}}});
    std::atomic<int> redraws = 0;
    auto message = run(redraws);
    ASSERT_TRUE(message);
    auto* compacted = message->get<AppMessage::Compacted>();
    ASSERT_NE(compacted, nullptr);
    ASSERT_TRUE(compacted->result.ok());
    EXPECT_EQ(*compacted->result, "");
}

}  // namespace
}  // namespace corvane::app
