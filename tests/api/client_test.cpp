#include "src/api/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "tests/api/support/server_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace api = corvane::api;
namespace http = corvane::http;
namespace rt = corvane::rt;
using corvane::Result;
using corvane::Status;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- pure text rules

TEST(NormalizeServerUrl, CleansTypedAddresses) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" host/ ", "https://host"},
        {"\u00a0host/\u3000", "https://host"},
        {"http://host:8080/api/v1/", "http://host:8080"},
        {"https://host/auth", "https://host"},
        {"https://host/api/auth", "https://host"},
        {"https://host/c/abc-123", "https://host"},
        {"HTTPS://host", "https://HTTPS://host"},
        {"https://host/prefix/api", "https://host/prefix"},
        {"https://host/api/v1/auth", "https://host"},
        {"https://host/x/api/", "https://host/x"},
        {" / / ", ""},
        {"///", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(api::normalize_server_url(c.in), c.out) << "input: " << c.in;
}

TEST(ExtractJsonObject, FindsOneObjectInFreeText) {
    EXPECT_EQ(api::extract_json_object("call {'a': 1} now"), json({{"a", 1}}));
    EXPECT_EQ(api::extract_json_object("x {\"tool\": \"read\", \"args\": {\"p\": 2}} y"),
              json::parse(R"({"tool":"read","args":{"p":2}})"));
    EXPECT_EQ(api::extract_json_object("use {`name`: \u2018ls\u2019}"), json({{"name", "ls"}}));
    EXPECT_EQ(api::extract_json_object("no braces"), std::nullopt);
    EXPECT_EQ(api::extract_json_object("} then {"), std::nullopt);
    EXPECT_EQ(api::extract_json_object(R"({"a":1} and {"b":2})"), std::nullopt);
    EXPECT_EQ(api::extract_json_object("{not json at all}"), std::nullopt);
}

TEST(RefusalError, PicksTheDetailText) {
    std::string html = "<html>" + std::string(1994, 'x') + "</html>";
    std::string long_utf8;
    for (int i = 0; i < 400; ++i) long_utf8 += "\u00e9";
    struct Case {
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {404, "", "404 Not Found"},
        {401, R"({"detail":"Not authenticated"})", "401 Not authenticated"},
        {422, R"({"detail":[{"loc":["body"],"msg":"x"}]})", R"(422 [{"loc":["body"],"msg":"x"}])"},
        {500, R"({"error":{"message":"boom"}})", "500 boom"},
        {502, html, "502 " + html.substr(0, 300)},
        {502, "", "502 Bad Gateway"},
        {599, "", "599 "},
        {400, R"({"detail":""})", "400 Bad Request"},
        {400, "[1]", "400 [1]"},
        {400, R"({"detail":null})", "400 null"},
        {500, R"({"error":{"message":5}})", R"(500 {"error":{"message":5}})"},
        {503, long_utf8, "503 " + long_utf8.substr(0, 600)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::refusal_error(c.status, c.body).to_string(), c.text) << c.status << " " << c.body.substr(0, 40);
        EXPECT_EQ(api::refusal_error(c.status, c.body).chain().size(), 1u);
    }
}

// A "detail" nested past the shared reader's limit is not read as JSON (and
// so never written out recursively): the body's opening shows instead.
TEST(RefusalError, DeeplyNestedDetailIsNotFollowed) {
    const std::string deep = "{\"detail\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    EXPECT_EQ(api::refusal_error(400, deep).to_string(), "400 " + deep.substr(0, 300));
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(api::refusal_error(400, "{\"detail\":" + at_limit + "}").to_string(), "400 " + at_limit);
}

TEST(ClientRequest, JoinsPathsAndGuardsTheToken) {
    auto c = api::Client::create("https://host:8443/api/v1", std::string("tok"));
    EXPECT_EQ(c.base_url(), "https://host:8443");

    auto own = c.request(http::Method::Get, "/api/v1/chats/?page=2");
    EXPECT_EQ(own.url, "https://host:8443/api/v1/chats/?page=2");
    ASSERT_EQ(own.headers.size(), 1u);
    EXPECT_EQ(own.headers[0].name, "Authorization");
    EXPECT_EQ(own.headers[0].value, "Bearer tok");
    EXPECT_TRUE(own.headers[0].sensitive);
    EXPECT_THAT(own.describe(), Not(HasSubstr("tok")));

    auto same_origin = c.request(http::Method::Get, "https://HOST:8443/img.png");
    EXPECT_EQ(same_origin.url, "https://HOST:8443/img.png");
    EXPECT_EQ(same_origin.headers.size(), 1u);

    for (const char* other : {"https://host/img.png", "http://host:8443/img.png", "https://evil:8443/x",
                              "https://host:8443@evil/x"}) {
        auto r = c.request(http::Method::Get, other);
        EXPECT_EQ(r.url, other);
        EXPECT_TRUE(r.headers.empty()) << other;
        EXPECT_FALSE(r.failure.has_value());
    }
    for (const char* bad : {"@evil/x", "//evil/x", "api/v1/chats", ""}) {
        auto r = c.request(http::Method::Get, bad);
        EXPECT_TRUE(r.headers.empty()) << bad;
        EXPECT_TRUE(r.failure.has_value()) << bad;
    }
    auto anonymous = api::Client::create("host", std::nullopt);
    EXPECT_TRUE(anonymous.request(http::Method::Get, "/api/config").headers.empty());
}

// ---------------------------------------------------------------- against the loopback server

// A second server on another port plays another origin.
class ClientServerTest : public corvane::test::ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        other_ = std::make_unique<corvane::test::LoopbackServer>();
    }
    static void TearDownTestSuite() {
        other_.reset();
        ServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        ServerTest::SetUp();
        other_->reset();
    }

    // Sends and reads the whole answer: status and body, or the error text.
    static rt::Task<std::string> fetch(api::Client c, http::Request req) {
        auto r = co_await c.send(std::move(req));
        if (!r) co_return "error: " + r.error().to_string();
        auto body = co_await r->text();
        co_return std::to_string(r->status()) + " " + (body ? *body : "?");
    }

    static inline std::unique_ptr<corvane::test::LoopbackServer> other_;
};

TEST_F(ClientServerTest, SendsUserAgentAndBearerToItsOwnServer) {
    auto c = client();
    run(fetch(c, c.request(http::Method::Get, "/x/y?page=2&q=a%20b")));
    auto anon = client(std::nullopt);
    run(fetch(anon, anon.request(http::Method::Get, "/anon")));
    auto log = server_->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["url"], "/x/y?page=2&q=a%20b");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer t1");
    EXPECT_EQ(log[0]["headers"]["user-agent"], "Corvane/" CORVANE_VERSION);
    EXPECT_EQ(log[1]["url"], "/anon");
    EXPECT_FALSE(log[1]["headers"].contains("authorization"));
    EXPECT_EQ(log[1]["headers"]["user-agent"], "Corvane/" CORVANE_VERSION);
}

TEST_F(ClientServerTest, TokenNeverReachesAnotherOrigin) {
    auto c = client();
    // An absolute address on another port is another origin.
    run(fetch(c, c.request(http::Method::Get, other_->base_url() + "/image.png")));
    // A request with the token refuses a redirect to the other one.
    server_->fault({{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", other_->base_url() + "/landed"}}}});
    EXPECT_EQ(run(fetch(c, c.request(http::Method::Get, "/moved"))),
              "error: network error: the server redirected to another address: " + other_->base_url() + "/landed");
    // Within the own origin the header stays.
    server_->fault({{"path", "/hop"}, {"status", 307}, {"headers", {{"Location", "/there"}}}});
    run(fetch(c, c.request(http::Method::Get, "/hop")));

    auto other_log = other_->log();
    ASSERT_EQ(other_log.size(), 1u);
    EXPECT_EQ(other_log[0]["path"], "/image.png");
    for (const auto& entry : other_log) EXPECT_FALSE(entry["headers"].contains("authorization"));

    auto own_log = server_->log();
    ASSERT_EQ(own_log.size(), 3u);
    EXPECT_EQ(own_log[2]["path"], "/there");
    EXPECT_EQ(own_log[2]["headers"]["authorization"], "Bearer t1");
}

TEST_F(ClientServerTest, RefusalsReadAsStatusAndDetail) {
    server_->fault({{"path", "/missing"}, {"status", 404}});
    server_->fault({{"path", "/invalid"}, {"status", 422}, {"json", {{"detail", json::array({{{"loc", {"body"}}}})}}}});
    server_->fault({{"path", "/html"}, {"status", 502}, {"body", std::string(2000, 'h')}});
    auto c = client();
    auto status_of = [&](const char* path) -> std::string {
        return run([](api::Client c, std::string p) -> rt::Task<std::string> {
            auto r = co_await c.send(c.request(http::Method::Get, p));
            co_return r ? "ok" : r.error().to_string();
        }(c, path));
    };
    EXPECT_EQ(status_of("/missing"), "404 Not Found");
    EXPECT_EQ(status_of("/invalid"), R"(422 [{"loc":["body"]}])");
    EXPECT_EQ(status_of("/html"), "502 " + std::string(300, 'h'));
    // A stranger's token: the server's own 401 text.
    auto stranger = client(std::string("nobody"));
    EXPECT_EQ(run([](api::Client c) -> rt::Task<std::string> {
                  auto r = co_await c.get_json<json>("/api/v1/chats/?page=1");
                  co_return r ? "ok" : r.error().to_string();
              }(stranger)),
              "401 401 Unauthorized");
}

TEST_F(ClientServerTest, UnreadableAnswersNameThePath) {
    server_->fault({{"path", "/p"}, {"status", 200}, {"body", "not json"}});
    server_->fault({{"path", "/empty"}, {"status", 204}});
    server_->fault({{"path", "/fine"}, {"status", 200}, {"json", {{"a", 1}}}});
    auto c = client();
    auto get = [&](const char* path) {
        return run([](api::Client c, std::string p) -> rt::Task<Result<json>> {
            co_return co_await c.get_json<json>(p);
        }(c, path));
    };
    auto p = get("/p");
    ASSERT_FALSE(p.ok());
    EXPECT_THAT(p.error().to_string(), StartsWith("unexpected response from /p: "));
    auto empty = get("/empty");
    ASSERT_FALSE(empty.ok());
    EXPECT_THAT(empty.error().to_string(), StartsWith("unexpected response from /empty: "));
    auto fine = get("/fine");
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*fine, json({{"a", 1}}));
}

TEST_F(ClientServerTest, PostsCompactJsonAndDeletesWithoutReadingTheBody) {
    server_->fault({{"path", "/echo"}, {"status", 200}, {"json", {{"ok", true}}}});
    server_->fault({{"method", "DELETE"}, {"path", "/gone"}, {"status", 200}, {"body", "<not json>"}});
    auto c = client();
    json body = {{"b", {1, 2}}, {"a", "x"}};
    auto posted = run([](api::Client c, json b) -> rt::Task<Result<json>> {
        co_return co_await c.post_json<json>("/echo", std::move(b));
    }(c, body));
    ASSERT_TRUE(posted.ok()) << posted.error().to_string();
    auto deleted = run([](api::Client c) -> rt::Task<Status> { co_return co_await c.del("/gone"); }(c));
    EXPECT_TRUE(deleted.ok());
    auto log = server_->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["body"], R"({"a":"x","b":[1,2]})");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(log[1]["method"], "DELETE");
}

TEST_F(ClientServerTest, RefusedConnectionIsANetworkError) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);  // nothing listens there now
    auto c = api::Client::create("http://127.0.0.1:" + std::to_string(port), std::string("t1"));
    auto text = run(fetch(c, c.request(http::Method::Get, "/x")));
    EXPECT_THAT(text, StartsWith("error: network error: "));
    EXPECT_THAT(text, Not(HasSubstr("t1")));
}

TEST_F(ClientServerTest, TokenWithControlCharacterFailsBeforeSending) {
    auto c = client(std::string("bad\ntoken"));
    auto text = run(fetch(c, c.request(http::Method::Get, "/api/v1/auths/")));
    EXPECT_THAT(text, StartsWith("error: network error: "));
    EXPECT_THAT(text, Not(HasSubstr("token\n")));
    EXPECT_THAT(text, Not(HasSubstr("bad")));
    EXPECT_TRUE(server_->log().empty());
}

TEST_F(ClientServerTest, StreamsTheBodyPieceByPiece) {
    auto c = client();
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    auto task = runtime_->spawn([](api::Client c, rt::Sender<std::string> out) -> rt::Task<void> {
        auto r = co_await c.send(c.request(http::Method::Get, "/__admin/stream"));
        if (!r) {
            out.send("error " + r.error().to_string());
            co_return;
        }
        for (;;) {
            auto chunk = co_await r->next_chunk();
            if (!chunk) {
                out.send("error " + chunk.error().to_string());
                co_return;
            }
            if (!*chunk) break;
            out.send(**chunk);
        }
        out.send("<end>");
    }(c, tx));
    // The first piece arrives while the server still holds the rest back.
    EXPECT_EQ(rx.receive_blocking(10s), "first");
    EXPECT_FALSE(rx.receive_blocking(200ms).has_value());
    EXPECT_EQ(server_->admin("POST", "/__admin/release"), 1);
    EXPECT_EQ(rx.receive_blocking(10s), "second");
    EXPECT_EQ(rx.receive_blocking(10s), "<end>");
    EXPECT_TRUE(task.wait(10s));
}

TEST_F(ClientServerTest, CancellingAWaitingRequestEndsItPromptly) {
    server_->fault({{"path", "/slow"}, {"status", 200}, {"json", true}, {"delayMs", 60000}});
    auto c = client();
    auto task = runtime_->spawn([](api::Client c) -> rt::Task<void> {
        co_await c.send(c.request(http::Method::Get, "/slow"));
        ADD_FAILURE() << "the request finished";
    }(c));
    // Wait until the server has the request, then cancel.
    ASSERT_TRUE(corvane::testing::eventually([&] { return !server_->log().empty(); }));
    ASSERT_EQ(server_->log().size(), 1u);
    task.cancel();
    EXPECT_TRUE(task.wait(20s));  // not the server's minute
}

TEST_F(ClientServerTest, SendsMultipartForms) {
    server_->fault({{"path", "/upload"}, {"status", 200}, {"json", {{"id", "f1"}}}});
    auto c = client();
    auto req = c.request(http::Method::Post, "/upload");
    req.multipart({{"file", std::string("a\0b", 3), "notes.txt", "text/plain"}});
    EXPECT_EQ(run(fetch(c, std::move(req))), R"(200 {"id":"f1"})");
    auto log = server_->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0]["headers"]["content-type"].get<std::string>(), StartsWith("multipart/form-data; boundary="));
    ASSERT_EQ(log[0]["form"].size(), 1u);
    EXPECT_EQ(log[0]["form"][0]["name"], "file");
    EXPECT_EQ(log[0]["form"][0]["filename"], "notes.txt");
    EXPECT_EQ(log[0]["form"][0]["contentType"], "text/plain");
    EXPECT_EQ(log[0]["form"][0]["size"], 3);
}

TEST_F(ClientServerTest, SignInAndChatListRoundTrip) {
    server_->seed({{"users", {{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"}}}}});
    auto anon = client(std::nullopt);
    auto sign_in = [](api::Client c, json form) -> rt::Task<Result<json>> {
        co_return co_await c.post_json<json>("/api/v1/auths/signin", std::move(form));
    };
    auto session = run(sign_in(anon, {{"email", "Ann@Example.com"}, {"password", "pw"}}));
    ASSERT_TRUE(session.ok()) << session.error().to_string();
    EXPECT_EQ((*session)["id"], "u1");
    std::string token = (*session)["token"];
    auto signed_in = client(token);
    auto me = run([](api::Client c) -> rt::Task<Result<json>> { co_return co_await c.get_json<json>("/api/v1/auths/"); }(
        signed_in));
    ASSERT_TRUE(me.ok());
    EXPECT_EQ((*me)["email"], "ann@example.com");

    auto wrong = run(sign_in(anon, {{"email", "ann@example.com"}, {"password", "x"}}));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().to_string(),
              "400 The email or password provided is incorrect. Please check for typos and try logging in again.");
}
