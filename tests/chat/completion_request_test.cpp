/*
 * Runs read_completion against a local test server that answers with scripted pieces, and checks
 * the collected text or the error. Each test first tells the server what to send, then calls read,
 * which posts the request on the runtime and blocks until the result comes through a channel. The
 * scripts cover both answer forms, a cut connection, a refused request and answers that never end.
 */
#include "src/chat/completion_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/api/support/server_fixture.hpp"

namespace corvane::chat {
namespace {

using namespace std::chrono_literals;

class CompletionRequestTest : public test::ServerTest {
protected:
    void script(nlohmann::json s) const { server_->admin("POST", "/__admin/completion_script", s); }

    Result<std::string> read(std::vector<StreamDelta>* deltas = nullptr) const {
        api::Client client = api::Client::create(server_->base_url(), "tok-1");
        DeltaSink sink;
        // Without a vector the sink stays empty, so these tests also cover a request that nobody
        // listens to.
        if (deltas) sink = [deltas](StreamDelta d) { deltas->push_back(std::move(d)); };
        json::Value body{{"model", "m"}, {"stream", true}};
        auto [tx, rx] = rt::unbounded_channel<Result<std::string>>();
        // Everything is passed as a parameter because the coroutine keeps its own copies of those.
        // Captures would live in the temporary lambda, which is gone before the task finishes.
        runtime_->spawn([](api::Client c, json::Value b, DeltaSink s, rt::Sender<Result<std::string>> out) -> rt::Task<void> {
            out.send(co_await read_completion(std::move(c), std::move(b), std::move(s)));
        }(client, body, sink, tx));
        // A request that hangs becomes a failed test after 20 seconds instead of blocking the run.
        auto result = rx.receive_blocking(20s);
        if (!result) return Error("no answer in time");
        return std::move(*result);
    }
};

TEST_F(CompletionRequestTest, EventStreamReadAsItArrivesAndStopsAtDone) {
    // The second event is split in the middle of its JSON and must be joined again to give "llo".
    // The "!" after [DONE] must not reach the text.
    script({{"contentType", "text/event-stream; charset=utf-8"},
            {"pauseMs", 20},
            {"pieces",
             {"data: {\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\n",
              "data:{\"choices\":[{\"delta\":{\"con", "tent\":\"llo\"}}]}\r\n: ping\nevent: x\n",
              "data: [DONE]\n", "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\n"}}});
    auto text = read();
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    EXPECT_EQ(*text, "Hello");
    auto log = server_->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["accept"], "text/event-stream");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer tok-1");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(log[0]["json"], (nlohmann::json{{"model", "m"}, {"stream", true}}));
}

TEST_F(CompletionRequestTest, JsonLinesWithUnterminatedLastLine) {
    script({{"contentType", "application/x-ndjson"},
            {"pieces", {"{\"choices\":[{\"delta\":{\"reasoning\":\"r\",\"content\":\"a\"}}]}\n",
                        "{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"}}});
    std::vector<StreamDelta> deltas;
    auto text = read(&deltas);
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    EXPECT_EQ(*text, "ab");
    // The first line gives two deltas, reasoning before text, and the unterminated second line
    // gives one. Reasoning is reported but is not part of the returned text.
    ASSERT_EQ(deltas.size(), 3u);
    EXPECT_EQ(deltas[0], StreamDelta{StreamDelta::Reasoning{"r"}});
}

TEST_F(CompletionRequestTest, WholeDocumentWithoutStreamContentType) {
    script({{"contentType", "application/json"}, {"pieces", {R"({"choices":[{"message":{"content":"Hi"}}]})"}}});
    auto text = read();
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    EXPECT_EQ(*text, "Hi");

    script({{"pieces", {"not json"}}});  // no content type at all: one document
    auto broken = read();
    ASSERT_FALSE(broken.ok());
}

TEST_F(CompletionRequestTest, CutBodyIsStreamInterrupted) {
    script({{"contentType", "text/event-stream"},
            {"cut", true},
            {"pauseMs", 100},  // the answer's head arrives well before the cut
            {"pieces", {"data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n", "data: {\"cho"}}});
    auto text = read();
    ASSERT_FALSE(text.ok());
    // The text "par" had already arrived, but a cut body still gives an error and not a partial
    // answer.
    EXPECT_TRUE(text.error().to_string().starts_with("stream interrupted: ")) << text.error().to_string();
}

TEST_F(CompletionRequestTest, RefusalGivesStatusText) {
    server_->fault({{"method", "POST"}, {"path", "/api/chat/completions"}, {"status", 500}, {"json", {{"detail", "boom"}}}});
    auto text = read();
    ASSERT_FALSE(text.ok());
    // The message is the status code followed by the detail field of the JSON body.
    EXPECT_EQ(text.error().to_string(), "500 boom");
}

TEST_F(CompletionRequestTest, EndlessLineOrDocumentEndsTheRequest) {
    struct Case {
        const char* content_type;
        const char* piece;
        const char* error;
    };
    // Neither piece contains a line feed. The line form therefore stops at its limit for one line,
    // and the document form at its limit for the whole body.
    for (const Case& c : {Case{"text/event-stream", "data: aaaa", "a line of the answer is longer than 1 MiB"},
                          Case{"application/json", "[1,", "the answer is larger than 64 MiB"}}) {
        SCOPED_TRACE(c.content_type);
        server_->reset();
        server_->fault({{"path", "/api/chat/completions"},
                        {"endless", c.piece},
                        {"headers", {{"Content-Type", c.content_type}}}});
        auto text = read();
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().to_string(), c.error);
    }
}

}  // namespace
}  // namespace corvane::chat
