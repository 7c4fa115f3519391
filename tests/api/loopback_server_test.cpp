// The loopback server answers as the real server does, read through the client and
// the record readers.

#include <gmock/gmock.h>
#include <cstdlib>
#include <gtest/gtest.h>

#include "src/api/client.hpp"
#include "tests/api/support/server_fixture.hpp"

namespace api = corvane::api;
namespace rt = corvane::rt;
using corvane::Result;
using corvane::Status;
using nlohmann::json;
using ::testing::StartsWith;

namespace {

// Fixture that starts each test with three seeded users and turns the client's coroutines into
// plain calls. Each helper wraps one request in a small coroutine and hands it to run, which gives
// back the finished Result or Status. Calling client() with no argument signs in as u1; another
// user's token, or nullopt for none, is passed in.
class LoopbackServerTest : public corvane::test::ServerTest {
protected:
    // The base set-up comes first because the seed goes through the inherited server_.
    void SetUp() override {
        ServerTest::SetUp();
        // One user for each role the tests need. The tokens t1, ta and tp are what the tests pass
        // to client(), and tp belongs to a user who is known but still pending, so a valid token
        // alone does not grant access.
        server_->seed({{"users",
                        {{{"id", "u1"}, {"email", "ann@example.com"}, {"token", "t1"}, {"role", "user"}},
                         {{"id", "adm"}, {"email", "root@example.com"}, {"token", "ta"}, {"role", "admin"}},
                         {{"id", "p"}, {"email", "wait@example.com"}, {"token", "tp"}, {"role", "pending"}}}}});
    }
    template <class T>
    static Result<T> get(const api::Client& c, std::string path) {
        // The lambda captures nothing on purpose. A coroutine's captures stay in the lambda
        // object, while by-value parameters are moved into the coroutine frame and live as long as
        // it does, even across a suspension.
        return run([](api::Client c, std::string p) -> rt::Task<Result<T>> {
            co_return co_await c.get_json<T>(std::move(p));
        }(c, std::move(path)));
    }
    template <class T>
    static Result<T> post(const api::Client& c, std::string path, json body) {
        // The body travels the same way as the path, as a by-value parameter that the frame owns
        // and then moves into the request.
        return run([](api::Client c, std::string p, json b) -> rt::Task<Result<T>> {
            co_return co_await c.post_json<T>(std::move(p), std::move(b));
        }(c, std::move(path), std::move(body)));
    }
    static Status del(const api::Client& c, std::string path) {
        // A delete gives a Status, so callers learn whether it worked but see nothing of the
        // response body.
        return run([](api::Client c, std::string p) -> rt::Task<Status> { co_return co_await c.del(std::move(p)); }(
            c, std::move(path)));
    }
    static std::string error_of(const corvane::Error& e) { return e.to_string(); }
};

}  // namespace

// Covers three ways of failing the bearer check: no token, an unknown token, and the token of a
// pending user. All three answer 401, so only the text tells them apart.
TEST_F(LoopbackServerTest, BearerCheckTexts) {
    struct Case {
        std::optional<std::string> token;
        // The error text is the status code followed by the server's own message. For the forged
        // token that message itself reads "401 Unauthorized", which is why the number appears
        // twice.
        std::string text;
    } cases[] = {
        {std::nullopt, "401 Not authenticated"},
        {std::string("forged"), "401 401 Unauthorized"},
        {std::string("tp"),
         "401 You do not have permission to access this resource. Please contact your administrator for assistance."},
    };
    for (const auto& c : cases) {
        auto r = get<json>(client(c.token), "/api/v1/chats/?page=1");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(error_of(r.error()), c.text);
    }
    // The configuration answers without a token, with more for a signed-in user.
    auto anon = get<json>(client(std::nullopt), "/api/config");
    // An ASSERT before each use of the value matters here: it ends the test on a failed request,
    // so the lines below never dereference an error.
    ASSERT_TRUE(anon.ok());
    EXPECT_EQ((*anon)["version"], "0.11.0");
    EXPECT_FALSE((*anon).contains("default_models"));
    auto signed_in = get<json>(client(), "/api/config");
    ASSERT_TRUE(signed_in.ok());
    EXPECT_EQ((*signed_in)["features"]["enable_folders"], true);
}

// Signs out in both server styles, first by POST and then, after the signoutByGet switch, by GET.
// The order matters, because the switch stays on for the rest of the test.
TEST_F(LoopbackServerTest, SessionCheckAndSignOut) {
    auto me = get<api::SessionUser>(client(), "/api/v1/auths/");
    ASSERT_TRUE(me.ok()) << error_of(me.error());
    EXPECT_EQ(me->id, "u1");
    EXPECT_EQ(me->token, "t1");
    EXPECT_EQ(me->role, "user");
    // Current servers sign out by POST; a GET there reaches the web pages.
    auto out = post<json>(client(), "/api/v1/auths/signout", json::object());
    ASSERT_TRUE(out.ok());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would otherwise split the macro's arguments.
    EXPECT_EQ(*out, (json{{"status", true}}));
    auto page = get<json>(client(), "/api/v1/auths/signout");
    ASSERT_FALSE(page.ok());
    // The web page is not the JSON the client asked for, so the error names the path instead of
    // giving a status code.
    EXPECT_TRUE(error_of(page.error()).starts_with("unexpected response from /api/v1/auths/signout"));
    // Without a revocation store the token still works.
    EXPECT_TRUE(get<api::SessionUser>(client(), "/api/v1/auths/").ok());
    // Older servers sign out by GET and refuse POST.
    server_->switches({{"signoutByGet", true}});
    EXPECT_TRUE(get<json>(client(), "/api/v1/auths/signout").ok());
    auto refused = post<json>(client(), "/api/v1/auths/signout", json::object());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_of(refused.error()), "405 Method Not Allowed");
}

// Four chats are seeded so that each belongs to exactly one list: the main one, the pinned, the
// archived or a folder's. The main list leaves out the other three kinds.
TEST_F(LoopbackServerTest, ChatListsFollowPinsArchiveAndFolders) {
    server_->seed({{"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}}}},
                   {"chats",
                    {{{"id", "plain"}, {"user_id", "u1"}, {"updated_at", 5}},
                     {{"id", "pin"}, {"user_id", "u1"}, {"pinned", true}, {"updated_at", 4}},
                     {{"id", "arch"}, {"user_id", "u1"}, {"archived", true}, {"updated_at", 3}},
                     {{"id", "infolder"}, {"user_id", "u1"}, {"folder_id", "f1"}, {"updated_at", 2}}}}});
    auto c = client();
    // Turns a list into its ids, in the order received. A failed request becomes an empty vector,
    // which then fails the comparison because each expected list has one id.
    auto ids = [](const Result<std::vector<api::ChatListItem>>& r) {
        std::vector<std::string> out;
        if (r.ok())
            for (const auto& i : *r) out.push_back(i.id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(run(c.list_chats(1))), V{"plain"});
    EXPECT_EQ(ids(get<std::vector<api::ChatListItem>>(c, "/api/v1/chats/pinned")), V{"pin"});
    EXPECT_EQ(ids(get<std::vector<api::ChatListItem>>(c, "/api/v1/chats/archived")), V{"arch"});
    EXPECT_EQ(ids(get<std::vector<api::ChatListItem>>(c, "/api/v1/chats/folder/f1/list?page=1")), V{"infolder"});
    // Pinning and moving change the lists.
    ASSERT_TRUE(post<json>(c, "/api/v1/chats/plain/pin", json::object()).ok());
    ASSERT_TRUE(post<json>(c, "/api/v1/chats/infolder/folder", {{"folder_id", nullptr}}).ok());
    // The main list has swapped its content: plain left it by being pinned, and infolder entered
    // it when its folder_id was set to null.
    EXPECT_EQ(ids(run(c.list_chats(1))), V{"infolder"});
    // Deleting the folder takes the chats in it along.
    ASSERT_TRUE(post<json>(c, "/api/v1/chats/pin/folder", {{"folder_id", "f1"}}).ok());
    ASSERT_TRUE(del(c, "/api/v1/folders/f1").ok());
    // This looks at the server's stored rows, keyed by id, and not at a list. A chat can be
    // missing from a list just because it is pinned or in a folder; here the row itself must be
    // gone.
    EXPECT_FALSE(server_->state("chats").contains("pin"));
}

// Follows one chat through create, clone, share and fork. The id the server gave in the first step
// is used in the paths of all the later ones.
TEST_F(LoopbackServerTest, ChatCreateCloneShareAndFork) {
    auto c = client();
    // The smallest history with a branch point: question q with the reply a, which is the current
    // message. The links must agree both ways, with q listing a as a child and a naming q as its
    // parent.
    json chat = {{"title", "Trip"},
                 {"history",
                  {{"currentId", "a"},
                   {"messages",
                    {{"q", {{"id", "q"}, {"parentId", nullptr}, {"childrenIds", {"a"}}, {"role", "user"}, {"content", "x"}}},
                     {"a", {{"id", "a"}, {"parentId", "q"}, {"childrenIds", json::array()}, {"role", "assistant"}}}}}}}};
    auto created = post<api::ChatRecord>(c, "/api/v1/chats/new", {{"chat", chat}, {"folder_id", nullptr}});
    ASSERT_TRUE(created.ok()) << error_of(created.error());
    // The request carries no title of its own next to the chat, so the record's title has to come
    // from inside the chat document.
    EXPECT_EQ(created->title, "Trip");
    auto clone = post<api::ChatRecord>(c, "/api/v1/chats/" + created->id + "/clone", {{"title", "Clone of Trip"}});
    ASSERT_TRUE(clone.ok());
    EXPECT_EQ(clone->chat["originalChatId"], created->id);
    // The clone records where it left the original, which is the original's current message, here
    // a.
    EXPECT_EQ(clone->chat["branchPointMessageId"], "a");
    auto shared = post<api::ChatRecord>(c, "/api/v1/chats/" + created->id + "/share", json::object());
    ASSERT_TRUE(shared.ok());
    EXPECT_TRUE(shared->share_id.has_value());
    // Forking at q makes q the current message and leaves its reply a behind, and the title gets
    // the suffix " (fork)".
    auto fork = post<api::ChatRecord>(c, "/api/v1/chats/" + created->id + "/fork", {{"message_id", "q"}});
    ASSERT_TRUE(fork.ok());
    EXPECT_EQ(fork->title, "Trip (fork)");
    EXPECT_EQ(fork->chat["history"]["currentId"], "q");
    EXPECT_FALSE(fork->chat["history"]["messages"].contains("a"));
}

// Sends the same partial update to two server versions. The stored chat holds q and a, and the
// update holds only b, a second reply to q. Version 0.9.6 keeps just what was sent, so one message
// remains; 0.11.0 merges, so q, a and b make three.
TEST_F(LoopbackServerTest, ChatUpdateMergesHistoryFromTenOnwards) {
    json stored = {{"title", "T"},
                   {"history",
                    {{"currentId", "a"},
                     {"messages",
                      {{"q", {{"id", "q"}, {"parentId", nullptr}, {"childrenIds", {"a"}}, {"content", "old"}}},
                       {"a", {{"id", "a"}, {"parentId", "q"}, {"childrenIds", json::array()}}}}}}}};
    json sent = {{"history",
                  {{"currentId", "b"},
                   {"messages", {{"b", {{"id", "b"}, {"parentId", "q"}, {"childrenIds", json::array()}}}}}}}};
    auto c = client();
    for (const char* version : {"0.9.6", "0.11.0"}) {
        // The first round changes c1, so each round starts from a reset server. The user is seeded
        // again with the same token, which lets the client made before the loop go on working.
        server_->reset();
        server_->seed({{"users", {{{"id", "u1"}, {"token", "t1"}}}},
                       {"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"chat", stored}}}}});
        server_->version(version);
        auto r = run(c.update_chat("c1", sent));
        ASSERT_TRUE(r.ok()) << error_of(r.error());
        const auto& messages = r->chat["history"]["messages"];
        if (std::string(version) == "0.9.6") {
            EXPECT_EQ(messages.size(), 1u);  // replaced whole
        } else {
            EXPECT_EQ(messages.size(), 3u);
            // The update never mentions q, yet q's children grow from a to a and b. The server
            // works that link out from b's parentId.
            EXPECT_EQ(messages["q"]["childrenIds"], json({"a", "b"}));
            EXPECT_EQ(r->chat["history"]["currentId"], "b");
        }
    }
}

// The same path answers in two formats: 0.8.12 sends one JSON array, which the typed reader takes
// whole, while 0.9.0 sends one JSON record on each line.
TEST_F(LoopbackServerTest, ExportAnswersJsonOrNdjsonByVersion) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}}, {{"id", "c2"}, {"user_id", "u1"}}}}});
    auto c = client();
    server_->version("0.8.12");
    auto old = get<std::vector<api::ChatRecord>>(c, "/api/v1/chats/all");
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old->size(), 2u);
    server_->version("0.9.0");
    // Line-separated records are not a single JSON document, so this reads the raw response. It
    // packs the content type and the number of newlines into one string, such as type, a bar and
    // 2. A failed request gives "error", which matches neither check.
    auto lines = run([](api::Client c) -> rt::Task<std::string> {
        auto r = co_await c.send(c.request(corvane::http::Method::Get, "/api/v1/chats/all"));
        if (!r) co_return "error";
        auto type = r->header("content-type").value_or("");
        auto body = co_await r->text();
        co_return type + "|" + std::to_string(std::count(body->begin(), body->end(), '\n'));
    }(c));
    EXPECT_THAT(lines, StartsWith("application/x-ndjson"));
    // Two newlines for two chats means that the last record is ended by a newline as well.
    EXPECT_THAT(lines, ::testing::EndsWith("|2"));
}

// Takes folders, notes and memories through their life, mostly reading back what was stored
// instead of relying on the answer to the write.
TEST_F(LoopbackServerTest, FoldersNotesAndMemories) {
    auto c = client();
    ASSERT_TRUE(post<json>(c, "/api/v1/folders/", {{"name", "Work"}}).ok());
    // Folder names clash regardless of case, so "work" is refused next to "Work".
    auto dup = post<json>(c, "/api/v1/folders/", {{"name", "work"}});
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(error_of(dup.error()), "400 [ERROR: Folder already exists]");
    // An unknown field is refused, not ignored. The 422 message is a list of error objects, hence
    // the text starting with a bracket and a brace.
    auto extra = post<json>(c, "/api/v1/folders/", {{"name", "X"}, {"color", "red"}});
    ASSERT_FALSE(extra.ok());
    EXPECT_THAT(error_of(extra.error()), StartsWith("422 [{"));
    auto folders = get<std::vector<api::Folder>>(c, "/api/v1/folders/");
    ASSERT_TRUE(folders.ok()) << error_of(folders.error());
    // One folder shows that neither refused request left anything behind.
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_EQ((*folders)[0].name, "Work");
    EXPECT_FALSE((*folders)[0].parent_id.has_value());

    json content = {{"content", {{"md", ""}, {"html", ""}, {"json", nullptr}}}};
    auto note = post<api::Note>(c, "/api/v1/notes/create", {{"title", "Plan"}, {"data", content}});
    ASSERT_TRUE(note.ok()) << error_of(note.error());
    EXPECT_EQ(note->title, "Plan");
    // The bound tells the units apart: a present-day time is about 1.7e9 in seconds, 1.7e12 in
    // milliseconds and 1.7e15 in microseconds, and only nanoseconds, at about 1.7e18, exceed 1e18.
    EXPECT_GT(note->updated_at, 1'000'000'000'000'000'000LL);  // nanoseconds
    json edited = {{"content", {{"md", "# Plan"}, {"html", ""}, {"json", nullptr}}}};
    ASSERT_TRUE(post<json>(c, "/api/v1/notes/" + note->id + "/update", {{"title", "Plan"}, {"data", edited}}).ok());
    // Fetches the note again, so the check sees what the server stored and not an echo of the
    // update.
    auto again = get<api::Note>(c, "/api/v1/notes/" + note->id);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again->data)["content"]["md"], "# Plan");
    auto notes = get<std::vector<api::Note>>(c, "/api/v1/notes/");
    ASSERT_TRUE(notes.ok()) << error_of(notes.error());
    EXPECT_EQ(notes->size(), 1u);
    // Notes are deleted through a path ending in /delete, while folders and memories are deleted
    // at the id itself.
    ASSERT_TRUE(del(c, "/api/v1/notes/" + note->id + "/delete").ok());

    ASSERT_TRUE(post<json>(c, "/api/v1/memories/add", {{"content", "likes tea"}}).ok());
    auto memories = get<std::vector<api::Memory>>(c, "/api/v1/memories/");
    ASSERT_TRUE(memories.ok()) << error_of(memories.error());
    ASSERT_EQ(memories->size(), 1u);
    EXPECT_EQ((*memories)[0].content, "likes tea");
    ASSERT_TRUE(del(c, "/api/v1/memories/" + (*memories)[0].id).ok());
}

TEST_F(LoopbackServerTest, ModelsToolsUsersAndSettings) {
    server_->seed({{"models", {{{"id", "llama"}, {"name", "Llama"}}}},
                   {"tools", {{{"id", "web"}, {"name", "Web"}}}}});
    auto c = client();
    auto models = get<std::vector<api::Model>>(c, "/api/models");
    ASSERT_TRUE(models.ok()) << error_of(models.error());
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ((*models)[0].name, "Llama");
    // Reads the image as raw bytes. A PNG file begins with one non-text byte followed by the
    // letters PNG, so the three characters from position 1 identify it.
    auto image = run([](api::Client c) -> rt::Task<std::string> {
        auto r = co_await c.send(c.request(corvane::http::Method::Get, "/api/v1/models/model/profile/image?id=a%2Fb"));
        if (!r) co_return r.error().to_string();
        auto body = co_await r->text();
        co_return r->header("content-type").value_or("") + " " + body->substr(1, 3);
    }(c));
    EXPECT_EQ(image, "image/png PNG");
    // The id was sent as a%2Fb and must arrive decoded. This reads the last logged request, so it
    // has to come before the next call to the server.
    EXPECT_EQ(server_->log().back()["query"]["id"], "a/b");
    auto tools = get<std::vector<api::Tool>>(c, "/api/v1/tools/");
    ASSERT_TRUE(tools.ok()) << error_of(tools.error());
    EXPECT_EQ(tools->size(), 1u);

    // Listing users needs an admin, and u1 is refused with the same text a pending user gets.
    auto refused = get<std::vector<api::UserRow>>(c, "/api/v1/users/?page=1");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(error_of(refused.error()), StartsWith("401 You do not have permission"));
    auto admin = client(std::string("ta"));
    // The query narrows the three seeded users down to the one whose address contains "ann".
    auto users = get<std::vector<api::UserRow>>(admin, "/api/v1/users/?page=1&query=ann");
    ASSERT_TRUE(users.ok()) << error_of(users.error());
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].email, "ann@example.com");
    ASSERT_TRUE(post<json>(admin, "/api/v1/users/u1/update",
                           {{"name", "Ann"}, {"email", "ann@example.com"}, {"role", "admin"}, {"profile_image_url", nullptr}})
                    .ok());
    // From here on u1 is an admin too. The later calls made with c only touch u1's own settings.
    EXPECT_EQ(server_->state("users")["u1"]["role"], "admin");
    ASSERT_TRUE(post<json>(admin, "/api/v1/auths/add",
                           {{"name", "New"}, {"email", "new@example.com"}, {"password", "pw"}, {"role", "user"}})
                    .ok());
    ASSERT_TRUE(del(admin, "/api/v1/users/p").ok());

    // A user who has saved no settings gets a successful answer holding null, not an error.
    auto none = get<json>(c, "/api/v1/users/user/settings");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
    json settings = {{"ui", {{"system", "Be brief"}}}};
    ASSERT_TRUE(post<json>(c, "/api/v1/users/user/settings/update", settings).ok());
    EXPECT_EQ(*get<json>(c, "/api/v1/users/user/settings"), settings);
}

TEST_F(LoopbackServerTest, TaskStatusAndStop) {
    // Tasks are seeded as a map from chat id to task ids, unlike the other tables, which are lists
    // of rows.
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}}}}, {"tasks", {{"c1", {"task-1"}}}}});
    auto c = client();
    auto status = get<json>(c, "/api/tasks/chat/c1");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ((*status)["task_ids"], json({"task-1"}));
    // A chat the server does not know has an empty task list and is not an error, at least for an
    // admin.
    EXPECT_EQ((*get<json>(client(std::string("ta")), "/api/tasks/chat/nope"))["task_ids"], json::array());
    ASSERT_TRUE(post<json>(c, "/api/tasks/chat/c1/stop", json::object()).ok());
    EXPECT_EQ((*get<json>(c, "/api/tasks/chat/c1"))["task_ids"], json::array());
}

TEST_F(LoopbackServerTest, AFaultOnOneRouteLeavesTheOthersWorking) {
    server_->fault({{"path", "/api/v1/prompts/"}, {"status", 500}, {"body", "boom"}});
    auto c = client();
    auto prompts = run(c.list_prompts());
    ASSERT_FALSE(prompts.ok());
    // The injected status and body come out as the error text, code first.
    EXPECT_EQ(error_of(prompts.error()), "500 boom");
    EXPECT_TRUE(run(c.list_chats(1)).ok());
    auto log = server_->log();
    // Exactly two entries: the faulted request is logged like any other, and the client did not
    // repeat it after the 500.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/api/v1/prompts/");
    EXPECT_EQ(log[1]["path"], "/api/v1/chats/");
}

// The demo keeps its server's address between runs: a port asked for is taken
// when free, and a port in use gives a free one instead.
TEST(LoopbackServerPort, AskedPortIsTakenWhenFree) {
    // Takes the text after the last colon, so host:8080 gives 8080. It searches from the end
    // because the scheme has a colon too, and it relies on the port being the last part of the
    // address.
    auto port_of = [](const std::string& url) { return url.substr(url.rfind(':') + 1); };
    std::string freed;
    {
        // This server exists only to find a free port. Its destructor runs at the end of the block
        // and releases the port before the variable is set.
        corvane::test::LoopbackServer first;
        freed = port_of(first.base_url());
    }
    ::setenv("CORVANE_TEST_SERVER_PORT", freed.c_str(), 1);
    {
        corvane::test::LoopbackServer again;
        EXPECT_EQ(port_of(again.base_url()), freed);
        // The server above is still alive and holds the port, so this one has to settle for
        // another.
        corvane::test::LoopbackServer busy;
        EXPECT_NE(port_of(busy.base_url()), freed);
        // A call that gets through shows that the server on the substitute port really answers.
        EXPECT_NO_THROW(busy.reset());
    }
    ::unsetenv("CORVANE_TEST_SERVER_PORT");
}
