// The transport under a slow reader: a body larger than the reader's buffer pauses
// the transfer and resumes it, losing and reordering nothing. Redirects that would
// carry credentials elsewhere, silent servers and endless answers end the request.

#include "src/core/http.hpp"

#include "src/core/curl_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/api/support/server_fixture.hpp"

namespace http = corvane::http;
namespace rt = corvane::rt;
using corvane::Result;

using namespace std::chrono_literals;

class TransportTest : public corvane::test::ServerTest {
protected:
    // Sends one request through a client of the loopback server and reads the whole answer.
    static Result<std::string> fetch(const corvane::api::Client& c, http::Request req) {
        return run([](corvane::api::Client c, http::Request r) -> rt::Task<Result<std::string>> {
            auto response = co_await c.send(std::move(r));
            if (!response) co_return std::move(response).error();
            co_return co_await response->text();
        }(c, std::move(req)));
    }
    // The same server under another origin: "localhost" for "127.0.0.1".
    static std::string other_origin(std::string url) { return url.replace(url.find("127.0.0.1"), 9, "localhost"); }
};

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

// [SECTION] Redirects, silence and size limits


TEST_F(TransportTest, CredentialsAndBodiesNeverFollowARedirectToAnotherOrigin) {
    server_->seed({{"users", {{{"id", "u1"}, {"email", "a@b.c"}, {"password", "pw"}, {"token", "t1"}}}}});
    const std::string here = server_->base_url();
    const std::string away = other_origin(here);
    struct Case {
        const char* name;
        int status;
        std::string location;
        http::Method method;
        std::optional<std::string> token;
        bool body;
        std::string refused;  // the address named in the error; empty: followed
    };
    const Case cases[] = {
        {"sign-in re-posted elsewhere", 307, away + "/api/v1/auths/signin", http::Method::Post, std::nullopt, true,
         away + "/api/v1/auths/signin"},
        {"permanent move of a post", 308, away + "/api/v1/auths/signin", http::Method::Post, std::nullopt, true,
         away + "/api/v1/auths/signin"},
        {"token to plain http elsewhere", 302, away + "/api/v1/auths/", http::Method::Get, "t1", false,
         away + "/api/v1/auths/"},
        {"another port", 307, "http://127.0.0.1:1/api/v1/auths/", http::Method::Get, "t1", false,
         "http://127.0.0.1:1/api/v1/auths/"},
        {"same origin, relative", 307, "/api/v1/auths/signin", http::Method::Post, std::nullopt, true, ""},
        {"nothing to carry", 302, away + "/api/config", http::Method::Get, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->admin("POST", "/__admin/log/clear");
        server_->fault({{"path", "/moved"}, {"status", c.status}, {"headers", {{"Location", c.location}}}, {"times", 1}});
        auto client = corvane::api::Client::create(here, c.token);
        auto req = client.request(c.method, "/moved");
        if (c.body) req.json_body(R"({"email":"a@b.c","password":"pw"})");
        auto got = fetch(client, std::move(req));
        auto log = server_->log();
        if (c.refused.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().to_string();
            EXPECT_EQ(log.size(), 2u);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().to_string(), "network error: the server redirected to another address: " + c.refused);
            ASSERT_EQ(log.size(), 1u);  // nothing went to the other address
            EXPECT_EQ(log[0]["path"], "/moved");
        }
    }
}

// Every 3xx is judged by the client, not by the HTTP library: only a redirect with
// exactly one usable Location is taken, and one that would carry the sign-in
// elsewhere is refused before anything is sent there.
TEST_F(TransportTest, EveryRedirectStatusIsJudgedBeforeItIsFollowed) {
    const std::string here = server_->base_url();
    const std::string away = other_origin(here);
    auto followable = [](int status) { return status <= 303 || status == 307 || status == 308; };
    for (int status = 300; status <= 308; ++status) {
        for (bool sign_in : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (sign_in ? " sign-in" : " plain request"));
            server_->reset();
            const std::string path = sign_in ? "/api/v1/auths/signin" : "/api/config";
            server_->fault(
                {{"path", path}, {"status", status}, {"headers", {{"Location", away + "/api/config"}}}, {"times", 1}});
            auto client = corvane::api::Client::create(here, std::nullopt);
            auto req = client.request(sign_in ? http::Method::Post : http::Method::Get, path);
            if (sign_in) req.json_body(R"({"email":"a@b.c","password":"pw"})");
            auto got = fetch(client, std::move(req));
            auto log = server_->log();
            if (!followable(status)) {
                ASSERT_FALSE(got.ok());
                EXPECT_EQ(got.error().to_string(),
                          "network error: the server answered " + std::to_string(status) + " instead of an answer");
                EXPECT_EQ(log.size(), 1u);
            } else if (sign_in) {
                ASSERT_FALSE(got.ok());
                EXPECT_EQ(got.error().to_string(),
                          "network error: the server redirected to another address: " + away + "/api/config");
                ASSERT_EQ(log.size(), 1u) << "the password went on to " << log.back()["path"];
            } else {
                ASSERT_TRUE(got.ok()) << got.error().to_string();
                ASSERT_EQ(log.size(), 2u);
                EXPECT_EQ(log[1]["path"], "/api/config");
                EXPECT_EQ(log[1]["headers"]["host"], away.substr(away.find("//") + 2));
            }
        }
    }
}

TEST_F(TransportTest, RedirectsWithoutOneUsableAddressFail) {
    const std::string here = server_->base_url();
    const std::string away = other_origin(here);
    struct Case {
        const char* name;
        int status;
        nlohmann::json location;  // null: none
        std::string error;
    };
    const Case cases[] = {
        {"two addresses, the first one here", 307, {here + "/landed", away + "/landed"},
         "the server's redirect (307) has more than one address"},
        {"two addresses, the first one elsewhere", 302, {away + "/landed", here + "/landed"},
         "the server's redirect (302) has more than one address"},
        {"no address", 302, nullptr, "the server's redirect (302) has no address"},
        {"not modified without an address", 304, nullptr, "the server answered 304 instead of an answer"},
        {"a scheme that is not the web's", 302, "file:///etc/passwd",
         "the server redirected to an address that cannot be used: file:///etc/passwd"},
    };
    for (const Case& c : cases) {
        for (bool sign_in : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (sign_in ? ", sign-in" : ", plain request"));
            server_->reset();
            nlohmann::json fault = {{"path", "/moved"}, {"status", c.status}, {"times", 1}};
            if (!c.location.is_null()) fault["headers"] = {{"Location", c.location}};
            server_->fault(fault);
            auto client = corvane::api::Client::create(here, std::nullopt);
            auto req = client.request(sign_in ? http::Method::Post : http::Method::Get, "/moved");
            if (sign_in) req.json_body(R"({"email":"a@b.c","password":"pw"})");
            auto got = fetch(client, std::move(req));
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().to_string(), "network error: " + c.error);
            EXPECT_EQ(server_->log().size(), 1u);
        }
    }
    // A loop ends after ten hops.
    server_->reset();
    server_->fault({{"path", "/loop"}, {"status", 307}, {"headers", {{"Location", "/loop"}}}});
    auto got = fetch(client(std::nullopt), client(std::nullopt).request(http::Method::Get, "/loop"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "network error: the server redirected more than 10 times");
    EXPECT_EQ(server_->log().size(), 10u);
}

TEST_F(TransportTest, RedirectsChangeTheMethodAsBrowsersDo) {
    const std::string here = server_->base_url();
    struct Case {
        int status;
        http::Method method;
        const char* then;  // the method of the second request
        bool body;         // the body went along
    };
    const Case cases[] = {
        {303, http::Method::Post, "GET", false}, {303, http::Method::Put, "GET", false},
        {302, http::Method::Post, "GET", false}, {301, http::Method::Post, "GET", false},
        {307, http::Method::Post, "POST", true}, {308, http::Method::Put, "PUT", true},
        {302, http::Method::Delete, "DELETE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + http::method_name(c.method));
        server_->reset();
        server_->fault({{"path", "/moved"}, {"status", c.status}, {"headers", {{"Location", "/landed"}}}, {"times", 1}});
        server_->fault({{"path", "/landed"}, {"status", 200}, {"json", {{"ok", true}}}});
        auto cl = client();
        auto req = cl.request(c.method, "/moved");
        if (c.method != http::Method::Delete) req.json_body(R"({"a":1})");
        auto got = fetch(cl, std::move(req));
        ASSERT_TRUE(got.ok()) << got.error().to_string();
        auto log = server_->log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1]["path"], "/landed");
        EXPECT_EQ(log[1]["method"], c.then);
        EXPECT_EQ(log[1]["body"].is_string() && log[1]["body"] == R"({"a":1})", c.body);
        EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer t1");
    }
}

TEST_F(TransportTest, SilentServerEndsTheRequest) {
    server_->fault({{"path", "/silent"}, {"hang", true}});
    struct Case {
        const char* name;
        std::chrono::milliseconds transport_limit;
        std::optional<std::chrono::milliseconds> request_limit;
    };
    for (const Case& c : {Case{"transport's limit", 300ms, std::nullopt}, Case{"request's own limit", 60s, 300ms}}) {
        SCOPED_TRACE(c.name);
        auto transport =
            std::move(http::Transport::create(http::Settings{.user_agent = "t", .silence = c.transport_limit})).value();
        http::Request req;
        req.url = server_->base_url() + "/silent";
        req.silence_limit = c.request_limit;
        auto started = std::chrono::steady_clock::now();
        auto got = run([](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<Result<int>> {
            auto response = co_await t->send(std::move(r));
            if (!response) co_return std::move(response).error();
            co_return response->status();
        }(transport, req));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().to_string(), "the server stopped answering");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

// A port nothing listens on: the failure says which server cannot be reached, in words,
// through the client's "network error" as the sign-in form and the toasts show it.
TEST_F(TransportTest, AServerThatIsNotThereIsSaidInWords) {
    // A port that was free a moment ago: bound, read and closed again.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(probe);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto c = corvane::api::Client::create(base, std::nullopt);
    auto got = run([](corvane::api::Client c) -> rt::Task<Result<int>> {
        auto response = co_await c.send(c.request(http::Method::Get, "/api/config"));
        if (!response) co_return std::move(response).error();
        co_return response->status();
    }(c));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "network error: the server at " + base + " cannot be reached (nothing answers there)");

    // The other failures a person meets, and one the words leave to the HTTP client.
    const struct {
        CURLcode code;
        const char* url;
        const char* text;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "https://chat.example.invalid/api", "the server name chat.example.invalid was not found"},
        {CURLE_OPERATION_TIMEDOUT, "https://chat.example.com/x", "the server at https://chat.example.com:443 did not answer in time"},
        {CURLE_PEER_FAILED_VERIFICATION, "https://[::1]:8443/", "the server at https://[::1]:8443 did not show a certificate this computer trusts (cause)"},
        {CURLE_GOT_NOTHING, "http://h:1/", "the server at http://h:1 closed the connection without answering"},
        {CURLE_WRITE_ERROR, "http://h:1/", "cause"},
    };
    for (const auto& k : cases) EXPECT_EQ(http::transport_failure_text(k.code, k.url, "cause"), k.text) << k.url;
}

TEST_F(TransportTest, SlowReaderIsNotTakenForASilentServer) {
    // The body never ends; the reader waits longer than the limit between pieces,
    // so the transfer is paused most of the time.
    server_->fault({{"path", "/flow"}, {"endless", "x"}, {"headers", {{"Content-Type", "text/plain"}}}});
    auto transport = std::move(http::Transport::create(
                                   http::Settings{.user_agent = "t", .max_buffered = 4096, .silence = 200ms}))
                         .value();
    http::Request req;
    req.url = server_->base_url() + "/flow";
    auto got = run([](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<Result<size_t>> {
        auto response = co_await t->send(std::move(r));
        if (!response) co_return std::move(response).error();
        size_t bytes = 0;
        for (int i = 0; i < 4; ++i) {
            co_await rt::run_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
            auto chunk = co_await response->next_chunk();
            if (!chunk) co_return std::move(chunk).error();
            if (!*chunk) break;
            bytes += (*chunk)->size();
        }
        co_return bytes;
    }(transport, req));
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_GT(*got, 0u);
}

TEST_F(TransportTest, EndlessAnswerEndsAtTheRecordLimit) {
    // The production limit once at full size.
    server_->fault({{"path", "/api/v1/chats/pinned"}, {"endless", "[1,"}});
    auto got = run(client().get_json<nlohmann::json>("/api/v1/chats/pinned"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "unexpected response from /api/v1/chats/pinned: the answer is larger than 64 MiB");
    // A client with a smaller limit stops there.
    const corvane::api::Client small = corvane::api::Client::create(server_->base_url(), std::string("t1"), http::DEFAULT_SILENCE, 64 * 1024);
    server_->fault({{"path", "/api/v1/chats/pinned"}, {"endless", "[1,"}});
    got = run(small.get_json<nlohmann::json>("/api/v1/chats/pinned"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "unexpected response from /api/v1/chats/pinned: the answer is larger than 65536 bytes");
    // A refusal's body is bounded the same way.
    server_->fault({{"path", "/api/v1/folders/"}, {"status", 500}, {"endless", "x"}});
    auto refused = run(small.get_json<nlohmann::json>("/api/v1/folders/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "500 Internal Server Error");
}

// In a process of its own: the test program itself links libcurl for its fixtures, but what
// is checked here is when the transport asks for the library.
TEST(TransportStartDeathTest, TheLibraryIsLoadedByTheFirstRequestNotByMakingTheTransport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto transport = std::move(http::Transport::create(http::Settings{.user_agent = "t"})).value();
            if (corvane::curl::loaded()) std::exit(1);
            auto runtime = std::move(rt::Runtime::create()).value();
            http::Request req;
            req.url = "http://127.0.0.1:9/";  // refused: the library is needed all the same
            auto error = rt::block_on(*runtime, [](std::shared_ptr<http::Transport> t, http::Request r) -> rt::Task<bool> {
                auto response = co_await t->send(std::move(r));
                co_return !response;
            }(transport, req));
            std::exit(!corvane::curl::loaded() ? 2 : (error && *error) ? 0 : 3);
        },
        // Any message: no regular expression, since the test program links oniguruma, whose
        // regcomp and regexec stand in for the C library's that GoogleTest's expressions use.
        ::testing::ExitedWithCode(0), ::testing::A<const std::string&>());
}
