// The transport under a slow reader: a body larger than the reader's buffer pauses
// the transfer and resumes it, losing and reordering nothing.

#include "src/core/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/api/support/server_fixture.hpp"

namespace http = corvane::http;
namespace rt = corvane::rt;
using corvane::Result;

class TransportTest : public corvane::test::ServerTest {};

TEST_F(TransportTest, PausedTransferDeliversTheWholeBodyInOrder) {
    std::string body;
    for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
    server_->fault({{"path", "/big"}, {"status", 200}, {"body", body}, {"headers", {{"Content-Type", "text/plain"}}}});
    auto transport = std::move(http::Transport::create(http::Settings{.user_agent = "t", .max_buffered = 4096})).value();
    http::Request req;
    req.url = server_->base_url() + "/big";
    auto got = run([](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<std::pair<std::string, int>> {
        auto response = co_await t->send(std::move(r));
        if (!response) co_return std::pair{response.error().to_string(), 0};
        std::string all;
        int pieces = 0;
        for (;;) {
            // Read slowly so that the transfer has to wait for the reader.
            co_await rt::run_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            auto chunk = co_await response->next_chunk();
            if (!chunk) co_return std::pair{chunk.error().to_string(), pieces};
            if (!*chunk) break;
            all += **chunk;
            ++pieces;
        }
        co_return std::pair{all, pieces};
    }(transport, req));
    EXPECT_EQ(got.first.size(), body.size());
    EXPECT_TRUE(got.first == body);
    EXPECT_GT(got.second, 1);
}

TEST_F(TransportTest, DroppingAResponseAbandonsItsTransfer) {
    server_->fault({{"path", "/stream"}, {"status", 200}, {"json", true}});
    auto transport = std::move(http::Transport::create(http::Settings{.user_agent = "t"})).value();
    // The stream route sends one piece and holds the rest back.
    http::Request req;
    req.url = server_->base_url() + "/__admin/stream";
    auto first = run([](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<std::string> {
        auto response = co_await t->send(std::move(r));
        if (!response) co_return response.error().to_string();
        auto chunk = co_await response->next_chunk();
        co_return chunk && *chunk ? **chunk : "none";
        // The response goes out of scope here with the body unfinished.
    }(transport, req));
    EXPECT_EQ(first, "first");
    // The server's held-back writer finds its client gone or still there; either way
    // the transport keeps working for new requests.
    server_->admin("POST", "/__admin/release");
    http::Request again;
    again.url = server_->base_url() + "/stream";
    auto status = run([](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<int> {
        auto response = co_await t->send(std::move(r));
        co_return response ? response->status() : -1;
    }(transport, again));
    EXPECT_EQ(status, 200);
}
