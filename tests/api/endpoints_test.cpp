/*
 * Runs the client's endpoint calls against the test server and checks both ends of each exchange.
 * A typical test seeds records, runs a call to its end with run(), then checks the returned
 * Result, the request the server logged and, for calls that change something, the server's state.
 * Faults replace a route's own answer with a chosen status and body, which shows how strictly a
 * call reads its answer and what its error text says. The order matters: last_request() gives the
 * newest log entry, so it has to be read before the next call. The upload tests add real files in
 * a temporary directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/api/client.hpp"
#include "tests/api/support/server_fixture.hpp"

namespace api = corvane::api;
namespace rt = corvane::rt;
using corvane::Result;
using corvane::Status;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string text_of(const corvane::Error& e) { return e.to_string(); }

// The client puts this text behind the status number. The same words come with a 401 when reading
// a missing chat and with a 404 when deleting one, so the tests compare the whole string, number
// included.
const char* NOT_FOUND = "We could not find what you're looking for :/";

// Gives each test two users, so that a test can show whose records a call returns. Requests made
// through client() without a token go out as u1, with "Bearer t1"; passing "t2" acts as the other
// user.
class EndpointsTest : public corvane::test::ServerTest {
protected:
    void SetUp() override {
        // Comes before the seed, so that nothing the base set-up does to the server can undo the
        // users added below.
        ServerTest::SetUp();
        server_->seed({{"users",
                        {{{"id", "u1"}, {"email", "ann@example.com"}, {"token", "t1"}},
                         {{"id", "u2"}, {"email", "bob@example.com"}, {"token", "t2"}}}}});
    }
    // The last request the server saw.
    static json last_request() {
        auto log = server_->log();
        // back() on an empty array is undefined. A call that never reached the server ends the
        // test here instead, since GoogleTest reports the exception as a failure.
        if (log.empty()) throw std::runtime_error("no request logged");
        return log.back();
    }
    // Builds a chat of one question and one answer, linked both ways: a1 names q1 as its parent,
    // q1 lists a1 among its children, and currentId points at a1. The x_unknown field lets a test
    // check that keys the client has no type for survive the reading. The empty childrenIds needs
    // json::array(), because empty braces would not make an array.
    static json chat_object(const std::string& title) {
        return {{"title", title},
                {"models", {"m"}},
                {"history",
                 {{"currentId", "a1"},
                  {"messages",
                   {{"q1", {{"id", "q1"}, {"parentId", nullptr}, {"childrenIds", {"a1"}}, {"role", "user"}, {"content", "Hi"}}},
                    {"a1",
                     {{"id", "a1"}, {"parentId", "q1"}, {"childrenIds", json::array()}, {"role", "assistant"},
                      {"content", "Hello"}, {"x_unknown", {{"kept", true}}}}}}}}}};
    }
};

}  // namespace

TEST_F(EndpointsTest, ListChatsReadsPagesOfSixty) {
    json chats = json::array();
    for (int i = 0; i < 130; ++i) {
        // The times fall as i grows, so c0 is the newest and the expected order is c0, c1, c2 and
        // so on. With sixty to a page, page 2 holds c60 to c119, page 3 the remaining ten, c120 to
        // c129, and later pages are empty without being an error.
        chats.push_back({{"id", "c" + std::to_string(i)}, {"user_id", "u1"}, {"title", "T" + std::to_string(i)},
                         {"updated_at", 2000000 - i}, {"created_at", 1000}});
    }
    // This chat and the pinned one carry the newest time of all, so either would head the list if
    // it were let in. A single extra entry would push page 2 back to start at c59, and the check
    // for c60 would fail.
    chats.push_back({{"id", "other"}, {"user_id", "u2"}, {"updated_at", 9999999}});
    chats.push_back({{"id", "pinned"}, {"user_id", "u1"}, {"pinned", true}, {"updated_at", 9999999}});
    server_->seed({{"chats", chats}});
    auto c = client();
    auto page2 = run(c.list_chats(2));
    ASSERT_TRUE(page2.ok()) << text_of(page2.error());
    ASSERT_EQ(page2->size(), 60u);
    EXPECT_EQ(page2->front().id, "c60");
    EXPECT_EQ(page2->front().title, "T60");
    EXPECT_EQ(page2->front().updated_at, 2000000 - 60);
    EXPECT_EQ(page2->back().id, "c119");
    EXPECT_EQ(last_request()["url"], "/api/v1/chats/?page=2");
    EXPECT_EQ(last_request()["method"], "GET");
    auto page3 = run(c.list_chats(3));
    ASSERT_TRUE(page3.ok());
    EXPECT_EQ(page3->size(), 10u);
    auto page9 = run(c.list_chats(9));
    ASSERT_TRUE(page9.ok());
    EXPECT_TRUE(page9->empty());
}

TEST_F(EndpointsTest, ListChatsFailureNamesThePagePath) {
    server_->fault({{"path", "/api/v1/chats/"}, {"status", 200}, {"json", {{{"id", "c1"}, {"title", nullptr}}}}});
    // The fault is set on the path without a query, yet it meets the request for page 2, and the
    // error names the address with its query. One null title is enough to fail the whole page; the
    // record is not skipped.
    auto r = run(client().list_chats(2));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(text_of(r.error()), StartsWith("unexpected response from /api/v1/chats/?page=2: invalid type: null"));
}

TEST_F(EndpointsTest, GetChatReadsTheRecordOr401ForAMissingOne) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "First"}, {"chat", chat_object("First")}}}}});
    auto c = client();
    auto chat = run(c.get_chat("c1"));
    ASSERT_TRUE(chat.ok()) << text_of(chat.error());
    EXPECT_EQ(chat->id, "c1");
    EXPECT_EQ(chat->title, "First");
    // The chat stays raw JSON in the result, so a field unknown to the client is still there when
    // the chat is sent back.
    EXPECT_EQ(chat->chat["history"]["messages"]["a1"]["x_unknown"]["kept"], true);
    EXPECT_EQ(last_request()["url"], "/api/v1/chats/c1");
    auto missing = run(c.get_chat("nope"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(text_of(missing.error()), std::string("401 ") + NOT_FOUND);
    // Another user's chat is not found either.
    auto foreign = run(client(std::string("t2")).get_chat("c1"));
    // t2 belongs to a seeded user, so this 401 speaks of the chat and not of the sign-in. Code
    // that handles a 401 from this call cannot take it as proof of a bad token.
    ASSERT_FALSE(foreign.ok());
    EXPECT_THAT(text_of(foreign.error()), StartsWith("401 "));
}

// Ids are not percent-encoded: a slash adds a path segment and a question mark starts a query. No
// chats are seeded, so the results are dropped and only the logged address counts.
TEST_F(EndpointsTest, IdsGoIntoPathsUnchanged) {
    auto c = client();
    (void)run(c.get_chat("a/b?c=d"));
    EXPECT_EQ(last_request()["url"], "/api/v1/chats/a/b?c=d");
    (void)run(c.delete_chat("x?y"));
    EXPECT_EQ(last_request()["url"], "/api/v1/chats/x?y");
    EXPECT_EQ(last_request()["method"], "DELETE");
}

TEST_F(EndpointsTest, UpdateChatSendsTheChatUnderOneKey) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "Old"}, {"chat", chat_object("Old")}}}}});
    auto c = client();
    auto sent = chat_object("New");
    auto updated = run(c.update_chat("c1", sent));
    ASSERT_TRUE(updated.ok()) << text_of(updated.error());
    EXPECT_EQ(updated->title, "New");
    auto req = last_request();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["url"], "/api/v1/chats/c1");
    EXPECT_EQ(req["headers"]["content-type"], "application/json");
    EXPECT_EQ(req["json"], json({{"chat", sent}}));
    // The parsed comparison above ignores spacing and key order; this one pins the exact bytes,
    // which are the compact form dump() writes.
    EXPECT_EQ(req["body"], json({{"chat", sent}}).dump());
    // Only the chat object was sent, so the record's title changes from "Old" to "New" because the
    // server takes it from inside that object.
    EXPECT_EQ(server_->state("chats")["c1"]["title"], "New");
}

TEST_F(EndpointsTest, DeleteChatRemovesItAndIgnoresTheBody) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}}, {{"id", "c2"}, {"user_id", "u1"}}}}});
    auto c = client();
    EXPECT_TRUE(run(c.delete_chat("c1")).ok());
    EXPECT_FALSE(server_->state("chats").contains("c1"));
    // A 200 with a body that is not JSON still counts as deleted, because the call goes by the
    // status. A refusal is not swallowed, as the 404 below shows.
    server_->fault({{"method", "DELETE"}, {"path", "/api/v1/chats/c2"}, {"status", 200}, {"body", "<html>ok</html>"}});
    EXPECT_TRUE(run(c.delete_chat("c2")).ok());
    auto missing = run(c.delete_chat("gone"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(text_of(missing.error()), std::string("404 ") + NOT_FOUND);
}

TEST_F(EndpointsTest, ToggleArchivePostsAnEmptyObjectAndNeedsJson) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}}}}});
    auto c = client();
    ASSERT_TRUE(run(c.toggle_chat_archive("c1")).ok());
    auto req = last_request();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["url"], "/api/v1/chats/c1/archive");
    EXPECT_EQ(req["body"], "{}");
    EXPECT_EQ(server_->state("chats")["c1"]["archived"], true);
    // Unlike a delete, this call has to be able to parse the answer: plain text under a 200 is an
    // error, even though the test has no use for the value.
    server_->fault({{"path", "/api/v1/chats/c1/archive"}, {"status", 200}, {"body", "archived"}});
    auto r = run(c.toggle_chat_archive("c1"));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(text_of(r.error()), StartsWith("unexpected response from /api/v1/chats/c1/archive: "));
}

TEST_F(EndpointsTest, AddAndRemoveTags) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}}}}});
    auto c = client();
    ASSERT_TRUE(run(c.add_chat_tag("c1", "Work Stuff")).ok());
    auto add = last_request();
    EXPECT_EQ(add["method"], "POST");
    EXPECT_EQ(add["url"], "/api/v1/chats/c1/tags");
    EXPECT_EQ(add["body"], R"({"name":"Work Stuff"})");
    // The client sends the tag as typed and the server stores its own form, "work_stuff". Removal
    // sends the typed name as well, and the server finds the stored tag by it.
    EXPECT_EQ(server_->state("chats")["c1"]["meta"]["tags"], json({"work_stuff"}));

    ASSERT_TRUE(run(c.remove_chat_tag("c1", "Work Stuff")).ok());
    auto remove = last_request();
    EXPECT_EQ(remove["method"], "DELETE");
    EXPECT_EQ(remove["url"], "/api/v1/chats/c1/tags");
    EXPECT_EQ(remove["headers"]["content-type"], "application/json");
    EXPECT_EQ(remove["body"], R"({"name":"Work Stuff"})");
    EXPECT_EQ(server_->state("chats")["c1"]["meta"]["tags"], json::array());

    // Adding reads the answer; removing does not.
    server_->fault({{"path", "/api/v1/chats/c1/tags"}, {"status", 200}, {"body", "fine"}, {"times", 2}});
    // The fault serves two requests, this add and the removal after it. The add of "None" further
    // down therefore meets the route's own answer again.
    auto added = run(c.add_chat_tag("c1", "x"));
    ASSERT_FALSE(added.ok());
    EXPECT_THAT(text_of(added.error()), StartsWith("unexpected response from /api/v1/chats/c1/tags: "));
    EXPECT_TRUE(run(c.remove_chat_tag("c1", "x")).ok());
    // The server refuses the tag "None".
    auto none = run(c.add_chat_tag("c1", "None"));
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(text_of(none.error()), StartsWith("400 "));
}

TEST_F(EndpointsTest, ListPrompts) {
    server_->seed({{"prompts",
                    {{{"id", "p1"}, {"user_id", "u1"}, {"command", "/sum"}, {"name", "Summary"}, {"content", "Sum up"}},
                     {{"id", "p2"}, {"user_id", "u2"}, {"command", "/x"}, {"name", "X"}, {"content", ""}}}}});
    auto prompts = run(client().list_prompts());
    ASSERT_TRUE(prompts.ok()) << text_of(prompts.error());
    // p2 belongs to u2, so only p1 may come back.
    ASSERT_EQ(prompts->size(), 1u);
    EXPECT_EQ((*prompts)[0].id, "p1");
    EXPECT_EQ((*prompts)[0].command, "/sum");
    EXPECT_EQ((*prompts)[0].name, "Summary");
    EXPECT_EQ((*prompts)[0].content, "Sum up");
    EXPECT_EQ(last_request()["url"], "/api/v1/prompts/");
    server_->fault({{"path", "/api/v1/prompts/"}, {"status", 200}, {"json", {{"items", json::array()}}}});
    // Prompts must come as a bare list. An object with "items", which the knowledge list accepts,
    // is an error here.
    auto wrapped = run(client().list_prompts());
    ASSERT_FALSE(wrapped.ok());
    EXPECT_THAT(text_of(wrapped.error()), StartsWith("unexpected response from /api/v1/prompts/: invalid type: map"));
}

TEST_F(EndpointsTest, OlderServersPromptsTakeTheirTitleAsName) {
    server_->version("0.7.2");
    server_->seed({{"prompts", {{{"user_id", "u1"}, {"command", "/sum"}, {"title", "Summary"}, {"content", "Sum up"}}}}});
    auto prompts = run(client().list_prompts());
    ASSERT_TRUE(prompts.ok()) << text_of(prompts.error());
    ASSERT_EQ(prompts->size(), 1u);
    // The seeded record has neither an id nor a name, so the id has to be optional and code using
    // a prompt cannot count on it.
    EXPECT_FALSE((*prompts)[0].id.has_value());
    EXPECT_EQ((*prompts)[0].command, "/sum");
    EXPECT_EQ((*prompts)[0].name, "Summary");
    // A "name" wins over a "title", even an empty one.
    auto both = api::JsonReader<std::vector<api::Prompt>>::read(R"([{"name":"","title":"T","command":"/c"}])");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ((*both)[0].name, "");
}

TEST_F(EndpointsTest, ListKnowledgeAcceptsBothShapes) {
    server_->seed({{"knowledge", {{{"id", "k1"}, {"user_id", "u1"}, {"name", "Docs"}, {"description", "d"}}}}});
    auto c = client();
    // One client serves both versions in turn, so nothing it learned from the first answer may fix
    // the shape it expects of the second.
    for (const char* version : {"0.11.0", "0.6.42"}) {
        server_->version(version);
        auto list = run(c.list_knowledge());
        ASSERT_TRUE(list.ok()) << version << ": " << text_of(list.error());
        ASSERT_EQ(list->size(), 1u) << version;
        EXPECT_EQ((*list)[0].id, "k1");
        EXPECT_EQ((*list)[0].name, "Docs");
        EXPECT_EQ((*list)[0].description, "d");
    }
    EXPECT_EQ(last_request()["url"], "/api/v1/knowledge/");
    server_->fault({{"path", "/api/v1/knowledge/"}, {"status", 200}, {"json", json::array()}, {"times", 1}});
    auto empty = run(c.list_knowledge());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    // Without "items" the object itself must be a list: the reader's message alone.
    server_->fault({{"path", "/api/v1/knowledge/"}, {"status", 200}, {"json", {{"total", 0}}}, {"times", 1}});
    auto bad = run(c.list_knowledge());
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(text_of(bad.error()), StartsWith("invalid type: map, expected a sequence"));
    // Malformed JSON still names the path.
    server_->fault({{"path", "/api/v1/knowledge/"}, {"status", 200}, {"body", "<html>"}, {"times", 1}});
    auto html = run(c.list_knowledge());
    ASSERT_FALSE(html.ok());
    EXPECT_THAT(text_of(html.error()), StartsWith("unexpected response from /api/v1/knowledge/: "));
}

TEST_F(EndpointsTest, KnowledgeFilesTakesItemsOrNothing) {
    server_->seed({{"files", {{{"id", "f1"}, {"user_id", "u1"}, {"filename", "a.txt"}, {"content", "abc"}}}},
                   {"knowledge", {{{"id", "k1"}, {"user_id", "u1"}, {"name", "Docs"}, {"file_ids", {"f1"}}}}}});
    auto c = client();
    auto files = run(c.knowledge_files("k1"));
    ASSERT_TRUE(files.ok()) << text_of(files.error());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0]["id"], "f1");
    EXPECT_EQ((*files)[0]["meta"]["name"], "a.txt");
    EXPECT_EQ(last_request()["url"], "/api/v1/knowledge/k1/files");
    // Well-formed JSON without a usable "items" list gives no files rather than an error: an
    // object lacking the key, a bare array, and a text in place of the list. Only a body that does
    // not parse fails, as the last case shows. list_knowledge is stricter and refuses an object
    // without "items".
    for (const json& answer : {json::object(), json::array({1, 2}), json({{"items", "x"}})}) {
        server_->fault({{"path", "/api/v1/knowledge/k1/files"}, {"status", 200}, {"json", answer}, {"times", 1}});
        auto r = run(c.knowledge_files("k1"));
        ASSERT_TRUE(r.ok()) << answer.dump();
        EXPECT_TRUE(r->empty()) << answer.dump();
    }
    server_->fault({{"path", "/api/v1/knowledge/k1/files"}, {"status", 200}, {"body", "nope"}, {"times", 1}});
    auto bad = run(c.knowledge_files("k1"));
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(text_of(bad.error()), StartsWith("unexpected response from /api/v1/knowledge/k1/files: "));
}

// The last extension decides and its case does not matter: archive.tar.gz goes by "gz", and
// PIC.JPG is a JPEG. A leading dot starts a name, not an extension, so .bashrc has none. A name
// with no extension, an empty one or an unknown one falls back to application/octet-stream.
TEST(MediaTypeForPath, GuessesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/home/a/pic.png", "image/png"},       {"/home/a/PIC.JPG", "image/jpeg"},
        {"notes.md", "text/markdown"},          {"/x/archive.tar.gz", "application/gzip"},
        {"/home/a/.bashrc", "application/octet-stream"}, {"/home/a/README", "application/octet-stream"},
        {"/home/a/file.", "application/octet-stream"},   {"/home/a/data.unknownext", "application/octet-stream"},
        {"/home/a/..", "application/octet-stream"},      {"report.pdf", "application/pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::media_type_for_path(c.path), c.type) << c.path;
}

class UploadTest : public EndpointsTest {
protected:
    void SetUp() override {
        EndpointsTest::SetUp();
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process share the name, which works because they run one after another and
        // TearDown removes the directory.
        dir_ = std::filesystem::temp_directory_path() / ("corvane-upload-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& data) {
        auto p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to an upload. Binary mode keeps the bytes as given.
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }
    std::filesystem::path dir_;
};

TEST_F(UploadTest, SendsOneFilePartWithNameAndType) {
    // The length is given because the data holds a zero byte. Without it the string would stop
    // there, at 8 bytes, and the size check of 10 below would fail.
    auto path = write("shot.png", std::string("\x89PNG\r\n\x1a\n\0\1", 10));
    auto answer = run(client().upload_file(path));
    ASSERT_TRUE(answer.ok()) << text_of(answer.error());
    EXPECT_TRUE((*answer)["id"].is_string());
    EXPECT_EQ((*answer)["meta"]["content_type"], "image/png");
    auto req = last_request();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["url"], "/api/v1/files/?process=true&process_in_background=false");
    EXPECT_EQ(req["headers"]["authorization"], "Bearer t1");
    ASSERT_EQ(req["form"].size(), 1u);
    EXPECT_EQ(req["form"][0]["name"], "file");
    // Only the last part of the path is sent, not the directory the file lies in.
    EXPECT_EQ(req["form"][0]["filename"], "shot.png");
    EXPECT_EQ(req["form"][0]["contentType"], "image/png");
    EXPECT_EQ(req["form"][0]["size"], 10);

    auto hidden = run(client().upload_file(write(".bashrc", "alias x=y\n")));
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(last_request()["form"][0]["filename"], ".bashrc");
    EXPECT_EQ(last_request()["form"][0]["contentType"], "application/octet-stream");
}

TEST_F(UploadTest, UnreadableFileFailsBeforeAnyRequest) {
    auto path = (dir_ / "missing.txt").string();
    auto r = run(client().upload_file(path));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(text_of(r.error()), "reading " + path + ": No such file or directory");
    // The file is opened before anything is sent, so a bad path costs no request. The seeding in
    // SetUp does not show up in this log.
    EXPECT_TRUE(server_->log().empty());
}

TEST_F(UploadTest, AnswerThatIsNotJsonGivesTheReadersMessageAlone) {
    server_->fault({{"path", "/api/v1/files/"}, {"status", 200}, {"body", "<html>"}});
    auto r = run(client().upload_file(write("a.txt", "abc")));
    ASSERT_FALSE(r.ok());
    // An upload's reading error does not name the path, unlike those of most calls above; it
    // carries only the parser's message with its line and column.
    EXPECT_THAT(text_of(r.error()), Not(HasSubstr("unexpected response")));
    EXPECT_THAT(text_of(r.error()), HasSubstr("line 1 column"));
}
