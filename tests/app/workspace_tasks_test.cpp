// Knowledge, notes, memories, account and admin users against the loopback
// server: the requests each App action makes, what arrives back, and what the
// user sees when the server refuses or answers garbage.

#include "src/app/workspace/workspace_tasks.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace corvane::app {
namespace {

using test::FakeFileDialogs;
using test::SignedInAppTest;

// Drives the App's workspace actions against a loopback server and checks three things: the
// requests sent, the state that comes back and the toasts shown. A test signs in, may plant a
// fault for a chosen path, calls an action, then runs pump until a condition holds. Where nothing
// further should happen, settle comes before the check. Expectations on log positions or request
// counts depend on the request log, so several steps clear it first. Toasts are cleared between
// steps as well, because the waits look for a non-empty list and the checks read its first entry.
class WorkspaceTasksTest : public SignedInAppTest {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of that statement and the
    // file is complete before its path is returned. Binary mode keeps the bytes as given.
    std::filesystem::path write(const std::string& name, const std::string& data) {
        auto p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    // Shared between test and app: a test assigns it to app.file_dialogs and keeps this handle to
    // set the next answer and to inspect the dialogs opened.
    std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
};

// [SECTION] Knowledge

TEST_F(WorkspaceTasksTest, KnowledgeBasesAreCreatedTrimmedOpenedAndDeleted) {
    auto& app = sign_in();
    // The name is trimmed before sending, and a description of nothing but blanks becomes an empty
    // string rather than being left out.
    app.create_knowledge("  Docs  ", "   ");
    ASSERT_TRUE(pump([&] { return app.knowledge.size() == 1; }));
    EXPECT_EQ(logged("POST /api/v1/knowledge/create")["json"], nlohmann::json({{"name", "Docs"}, {"description", ""}}));
    app.create_knowledge(" \t", "x");
    // Nothing observable marks a request that was not made, so the test settles before counting.
    // Both logged requests stem from the first create.
    settle();
    EXPECT_EQ(requests().size(), 2u) << "a blank name starts nothing";

    std::string id = app.knowledge[0].id;
    app.open_knowledge(id);
    ASSERT_TRUE(pump([&] { return requested("GET /api/v1/knowledge/" + id + "/files"); }));
    settle();
    EXPECT_TRUE(app.workspace.knowledge_files.empty());

    app.delete_knowledge(id);
    // Checked without a pump in between: the open base must be cleared inside delete_knowledge
    // itself, not when the server answers.
    EXPECT_FALSE(app.workspace.open_knowledge) << "closed at once";
    ASSERT_TRUE(pump([&] { return app.knowledge.empty(); }));
    EXPECT_TRUE(requested("DELETE /api/v1/knowledge/" + id + "/delete"));

    // An unknown id goes to the server, and its refusal reaches the user as status code plus
    // detail text.
    app.open_knowledge("gone");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "404 We could not find what you're looking for :/");
}

TEST_F(WorkspaceTasksTest, AddingFilesUploadsAndLinksThemInOrderUntilTheFirstFailure) {
    auto& app = sign_in({{"knowledge", {{{"id", "k"}, {"user_id", "u1"}, {"name", "Docs"}}}}});
    app.file_dialogs = dialogs_;
    app.open_knowledge("k");
    settle();

    auto a = write("a.md", "# A"), b = write("b.txt", "bee"), c = write("c.txt", "sea");
    dialogs_->answer_open({a, b});
    // Drops the requests of sign-in and opening, so that the log positions below start at the
    // first upload.
    server_->admin("POST", "/__admin/log/clear");
    app.add_knowledge_files();
    ASSERT_TRUE(pump([&] { return app.workspace.knowledge_files.size() == 2; }));
    auto log = requests();
    // Two files take two requests apiece, an upload and then a link, and one list request closes
    // the run: 2 * 2 + 1 = 5.
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "POST /api/v1/files/?process=true&process_in_background=false");
    EXPECT_EQ(log[1], "POST /api/v1/knowledge/k/file/add");
    EXPECT_EQ(log[4], "GET /api/v1/knowledge/k/files");
    EXPECT_EQ(server_->log()[0]["form"][0]["filename"], "a.md");
    // Uploads and links alternate, so the second upload sits at position 2. This proves that b.txt
    // waits until a.md has been linked.
    EXPECT_EQ(server_->log()[2]["form"][0]["filename"], "b.txt");
    EXPECT_EQ(app.workspace.knowledge_files[0]["filename"], "a.md");
    EXPECT_EQ(dialogs_->opened_dialogs().size(), 1u);

    // The second upload is refused: the first stays linked, the third is not touched.
    server_->admin("POST", "/__admin/log/clear");
    // With skip 1 the upload of c.txt gets through and the next one, b.txt, gets the 400. With
    // times 1 the fault is then used up.
    server_->fault({{"path", "/api/v1/files/"}, {"skip", 1}, {"status", 400}, {"json", {{"detail", "[ERROR: no space]"}}}, {"times", 1}});
    dialogs_->answer_open({c, b, a});
    app.add_knowledge_files();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    settle();
    EXPECT_EQ(app.toasts[0].text, "400 [ERROR: no space]");
    log = requests();
    // Upload c, link c, refused upload b. The run ends there, so a.md is not sent again and the
    // closing list is not requested.
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(server_->log()[0]["form"][0]["filename"], "c.txt");
    EXPECT_EQ(log[1], "POST /api/v1/knowledge/k/file/add");
    EXPECT_EQ(log[2], "POST /api/v1/files/?process=true&process_in_background=false");
    // Two files from the first run plus c.txt, which was linked before the failure and is not
    // rolled back.
    EXPECT_EQ(server_->state("knowledge")["k"]["file_ids"].size(), 3u);

    // An upload answer without a text id still asks for the link, with the empty id.
    app.toasts.clear();
    server_->admin("POST", "/__admin/log/clear");
    // The id is a number here. It is not converted to "42"; the link request carries an empty
    // file_id and the server's refusal of it becomes the toast.
    server_->fault({{"path", "/api/v1/files/"}, {"status", 200}, {"json", {{"id", 42}}}, {"times", 1}});
    dialogs_->answer_open({a});
    app.add_knowledge_files();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(server_->log()[1]["json"], nlohmann::json({{"file_id", ""}}));
    EXPECT_EQ(app.toasts[0].text, "400 [ERROR: File not found]");

    // A file that is gone fails before its upload; a cancelled dialog asks nothing.
    app.toasts.clear();
    server_->admin("POST", "/__admin/log/clear");
    // The path is never written, so reading it fails locally. The toast names the full path and
    // the system's reason, and no upload appears in the log.
    dialogs_->answer_open({dir_.path() / "missing.txt"});
    app.add_knowledge_files();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "reading " + (dir_.path() / "missing.txt").string() + ": No such file or directory");
    dialogs_->answer_open({});
    app.add_knowledge_files();
    settle();
    EXPECT_TRUE(requests().empty());
    // Still the one toast from the missing file: an empty dialog answer adds neither a message nor
    // a request.
    EXPECT_EQ(app.toasts.size(), 1u);
}

TEST_F(WorkspaceTasksTest, AFailingClosingListGivesAnEmptyListAndNoToast) {
    auto& app = sign_in({{"knowledge", {{{"id", "k"}, {"user_id", "u1"}, {"name", "Docs"}}}}});
    app.file_dialogs = dialogs_;
    app.open_knowledge("k");
    settle();
    // A planted entry makes the outcome visible. Without it the list could be empty from the start
    // and the wait below would prove nothing.
    app.workspace.knowledge_files = {json::Value("stale")};
    // The fault hits the list request that follows the upload and link, so the file itself is
    // added normally before the 500 arrives.
    server_->fault({{"path", "/api/v1/knowledge/k/files"}, {"status", 500}, {"json", {{"detail", "x"}}}});
    dialogs_->answer_open({write("a.md", "a")});
    app.add_knowledge_files();
    ASSERT_TRUE(pump([&] { return app.workspace.knowledge_files.empty(); }));
    settle();
    EXPECT_TRUE(app.toasts.empty());
}

// [SECTION] Notes

TEST_F(WorkspaceTasksTest, NewNoteIsTitledWithTodayAndOpened) {
    auto& app = sign_in();
    app.new_note();
    ASSERT_TRUE(pump([&] { return app.notes.open.has_value(); }));
    auto sent = logged("POST /api/v1/notes/create")["json"];
    std::string title = sent["title"];
    // regex_match must cover the whole title, so a date followed by a time would fail. The check
    // is on the shape, four digits, two and two, not on the day itself.
    EXPECT_TRUE(std::regex_match(title, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << title;
    // A new note already carries the full content structure, with empty md and html and an
    // explicit null for json.
    EXPECT_EQ(sent["data"], nlohmann::json({{"content", {{"md", ""}, {"html", ""}, {"json", nullptr}}}}));
    EXPECT_EQ(app.notes.title, title);
    EXPECT_FALSE(app.notes.open->id.empty());
}

TEST_F(WorkspaceTasksTest, SavedNoteLosesItsMarkOnlyWhenTheServerConfirmed) {
    auto& app = sign_in({{"notes", {{{"id", "n1"}, {"user_id", "u1"}, {"title", "Plan"},
                                     {"data", {{"content", {{"md", "old"}, {"html", "<p>old</p>"}}}}}}}}});
    app.open_note("n1");
    ASSERT_TRUE(pump([&] { return app.notes.open.has_value(); }));
    EXPECT_EQ(app.notes.text, "old");

    app.notes.text = "new text";
    // The test writes to the text field directly, so it has to set the mark that goes with an edit
    // itself.
    app.notes.changed = true;
    // Refuses one save, so the retry further down reaches the real handler with the same unsaved
    // text.
    server_->fault({{"path", "/api/v1/notes/n1/update"}, {"status", 500}, {"json", {{"detail", "disk full"}}}, {"times", 1}});
    app.save_note();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Could not save the note: 500 disk full");
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);
    // After a refused save both the mark and the typed text must survive, otherwise the user would
    // lose the edit or believe it was stored.
    EXPECT_TRUE(app.notes.changed);
    EXPECT_EQ(app.notes.text, "new text");

    app.toasts.clear();
    app.save_note();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Note saved");
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Success);
    EXPECT_FALSE(app.notes.changed);
    auto stored = server_->state("notes")["n1"];
    // Saving replaces the whole content: the seeded html "<p>old</p>" gives way to an empty
    // string, so no rendering of the old text stays beside the new md.
    EXPECT_EQ(stored["data"], nlohmann::json({{"content", {{"md", "new text"}, {"html", ""}, {"json", nullptr}}}}));

    // Typing on while the save runs keeps the mark.
    app.toasts.clear();
    app.notes.text = "v3";
    app.notes.changed = true;
    app.save_note();
    // The text changes after the save has started and before the test pumps for its answer.
    // Success then covers "v3" while "v4" is on screen, so clearing the mark would hide an unsaved
    // edit.
    app.notes.text = "v4";
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.notes.changed);
}

TEST_F(WorkspaceTasksTest, NoteOpenFailuresAndDeletion) {
    auto& app = sign_in({{"notes", {{{"id", "n1"}, {"user_id", "u1"}, {"title", "Plan"}}}}});
    // Limited to GET and to one use. Status 200 with HTML shows that a good status is not enough:
    // the body must parse before a note is opened.
    server_->fault({{"path", "/api/v1/notes/n1"}, {"method", "GET"}, {"status", 200}, {"body", "<html>"}, {"times", 1}});
    app.open_note("n1");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.toasts[0].text.starts_with("unexpected response from /api/v1/notes/n1: ")) << app.toasts[0].text;
    EXPECT_FALSE(app.notes.open);

    app.open_note("n1");
    ASSERT_TRUE(pump([&] { return app.notes.open.has_value(); }));
    // The reply to a delete is not valid JSON, yet the note closes at once and the list is still
    // fetched again.
    server_->fault({{"path", "/api/v1/notes/n1/delete"}, {"status", 200}, {"body", "not json"}});
    app.delete_note("n1");
    EXPECT_FALSE(app.notes.open);
    ASSERT_TRUE(pump([&] { return requested("GET /api/v1/notes/"); }));
}

// [SECTION] Memories

TEST_F(WorkspaceTasksTest, MemoriesAreAddedAsTypedAndDeleted) {
    auto& app = sign_in();
    app.add_memory("  likes tea \n");
    // Called without waiting for the first add. Blank text is dropped, while the text above keeps
    // its outer spaces and newline when sent.
    app.add_memory("   ");
    ASSERT_TRUE(pump([&] { return app.memories.size() == 1; }));
    EXPECT_EQ(logged("POST /api/v1/memories/add")["json"], nlohmann::json({{"content", "  likes tea \n"}}));
    app.delete_memory(app.memories[0].id);
    ASSERT_TRUE(pump([&] { return app.memories.empty(); }));
    // An exact count, so a request caused by the blank memory would show up here.
    EXPECT_EQ(requests().size(), 4u) << ::testing::PrintToString(requests());
}

// [SECTION] Account

TEST_F(WorkspaceTasksTest, PasswordAndProfileChanges) {
    auto& app = sign_in();
    // Both passwords go out with their outer spaces, since these may be part of the password. The
    // profile name further down is trimmed instead.
    app.change_password(" wrong ", " new ");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text,
              "400 The password provided is incorrect. Please check for typos and try again.");
    EXPECT_EQ(logged("POST /api/v1/auths/update/password")["json"],
              nlohmann::json({{"password", " wrong "}, {"new_password", " new "}}));

    app.toasts.clear();
    app.change_password("pw", "pw2");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Password changed");

    app.toasts.clear();
    // An empty body with status 200 counts as an unexpected response, so the user is not told that
    // the password changed.
    server_->fault({{"path", "/api/v1/auths/update/password"}, {"status", 200}, {"body", ""}});
    app.change_password("pw2", "pw3");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.toasts[0].text.starts_with("unexpected response from /api/v1/auths/update/password"));

    app.toasts.clear();
    app.update_profile("  Ann B  ", "data:image/png;base64,AA==");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Profile updated");
    EXPECT_EQ(logged("POST /api/v1/auths/update/profile")["json"],
              nlohmann::json({{"name", "Ann B"}, {"profile_image_url", "data:image/png;base64,AA=="}}));
}

TEST_F(WorkspaceTasksTest, ApiKeyAnswers) {
    auto& app = sign_in();
    // One row describes a single server answer and what loading and creating make of it, since the
    // two actions can treat the same answer differently.
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: the server's own answer
        bool load_has_key;
        std::string create_toast;  // empty: the key arrives
        std::string load_toast;    // empty: the load answers with a key or none
    };
    // An empty string counts as a key, while null and a number count as none. For a 404, loading
    // concludes that there is no key and stays quiet, but creating reports it as an error. A 500
    // is an error for both.
    const std::vector<Case> cases = {
        {"null key", {{"status", 200}, {"json", {{"api_key", nullptr}}}}, false, "no key returned", ""},
        {"empty key", {{"status", 200}, {"json", {{"api_key", ""}}}}, true, "", ""},
        {"a number", {{"status", 200}, {"json", {{"api_key", 7}}}}, false, "no key returned", ""},
        {"no key yet", {{"status", 404}, {"json", {{"detail", "API key not found"}}}}, false, "404 API key not found", ""},
        {"refused with 500", {{"status", 500}, {"json", {{"detail", "boom"}}}}, false, "500 boom", "500 boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.toasts.clear();
        // A marker value that no answer contains. Waiting for it to change catches both a new key
        // and a cleared one, which waiting for has_value could not.
        app.api_key = "before";
        nlohmann::json f = c.fault;
        f["path"] = "/api/v1/auths/api_key";
        // The fault serves a single request, so it is planted again before the create call below.
        f["times"] = 1;
        server_->fault(f);
        app.load_api_key();
        if (c.load_toast.empty()) {
            ASSERT_TRUE(pump([&] { return app.api_key != std::optional<std::string>("before"); }));
            EXPECT_EQ(app.api_key.has_value(), c.load_has_key);
        } else {
            // A failed load is a failure, not "no key": the shown key stays.
            ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
            EXPECT_EQ(app.toasts[0].text, c.load_toast);
            EXPECT_EQ(app.api_key, std::optional<std::string>("before"));
            // The load's toast must go, or the wait after create_api_key would end at once on the
            // old message.
            app.toasts.clear();
        }
        server_->fault(f);
        app.api_key = "before";
        app.create_api_key();
        if (c.create_toast.empty()) {
            ASSERT_TRUE(pump([&] { return app.api_key != std::optional<std::string>("before"); }));
            // Of the rows above, the one with the empty key is the only one without a create
            // toast, so the expected key can be a fixed empty string.
            EXPECT_EQ(app.api_key, std::optional<std::string>(""));
        } else {
            ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
            EXPECT_EQ(app.toasts[0].text, c.create_toast);
            EXPECT_EQ(app.api_key, std::optional<std::string>("before")) << "the shown key stays";
        }
        settle();
        EXPECT_LE(app.toasts.size(), 1u) << "loading never shows a toast";
    }
    // A 401 on loading is checked against the session, which is still good.
    app.toasts.clear();
    server_->fault({{"path", "/api/v1/auths/api_key"}, {"status", 401}, {"json", {{"detail", "Not authenticated"}}}, {"times", 1}});
    app.api_key = "before";
    app.load_api_key();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    settle();
    EXPECT_EQ(app.toasts[0].text, "401 Not authenticated");
    EXPECT_EQ(app.api_key, std::optional<std::string>("before"));
    // One refused request does not end the session: the user stays signed in and sees the 401 as a
    // plain error.
    EXPECT_TRUE(app.user.has_value());
    // Clears the marker, so that the next wait ends on a key from the server and not on "before".
    app.api_key.reset();
    // The server's own key round trip.
    app.create_api_key();
    ASSERT_TRUE(pump([&] { return app.api_key && !app.api_key->empty(); }));
    std::string created = *app.api_key;
    // Forgets the key locally, so the comparison below shows that loading fetched the same key
    // from the server.
    app.api_key.reset();
    app.load_api_key();
    ASSERT_TRUE(pump([&] { return app.api_key.has_value(); }));
    EXPECT_EQ(*app.api_key, created);
}

// [SECTION] Admin users

TEST_F(WorkspaceTasksTest, AdminUsersListAndChanges) {
    const nlohmann::json bob = {{"id", "u2"}, {"email", "bob@example.com"}, {"password", "pw"}, {"name", "Bob Stone"},
                                {"role", "user"}, {"token", "B"}};
    // Seeded ahead of sign_in, so Bob exists alongside the user who signs in.
    server_->seed({{"users", {bob}}});
    auto& app = sign_in();
    server_->admin("POST", "/__admin/log/clear");
    // Ann is no admin: the server refuses.
    app.load_users();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.toasts[0].text.starts_with("401 ")) << app.toasts[0].text;
    // The first app is dropped before the server's data is reset and a second sign-in follows.
    // From here on the test works with admin alone.
    app_.reset();

    server_->reset();
    nlohmann::json admin_ann = kAnn;
    admin_ann["role"] = "admin";
    auto& admin = sign_in({{"users", {admin_ann, bob}}});
    admin.load_users();
    ASSERT_TRUE(pump([&] { return admin.users.size() == 2; }));
    EXPECT_TRUE(requested("GET /api/v1/users/?page=1"));
    // The search text is trimmed at its ends, and the inner space is encoded as a plus sign: " Bob
    // S " becomes query=Bob+S.
    admin.user_search_text = " Bob S ";
    admin.load_users();
    ASSERT_TRUE(pump([&] { return admin.users.size() == 1; }));
    EXPECT_TRUE(requested("GET /api/v1/users/?page=1&query=Bob+S"));

    server_->admin("POST", "/__admin/log/clear");
    // A change of role sends the name, email and image address along with it. The list is then
    // fetched again with the search still in place, which makes two requests.
    admin.set_user_role(admin.users[0], "admin");
    ASSERT_TRUE(pump([&] { return requests().size() == 2; }));
    EXPECT_EQ(logged("POST /api/v1/users/u2/update")["json"],
              nlohmann::json({{"name", "Bob Stone"}, {"email", "bob@example.com"}, {"role", "admin"},
                              {"profile_image_url", "/api/v1/users/u2/profile/image"}}));
    EXPECT_EQ(requests()[1], "GET /api/v1/users/?page=1&query=Bob+S");

    server_->admin("POST", "/__admin/log/clear");
    admin.edit_user("u2", " Bob ", " bob@example.com ", "user", "");
    ASSERT_TRUE(pump([&] { return requests().size() == 2; }));
    // Compared as a whole object: an empty password field means the key is absent from the
    // request, not sent as an empty string.
    EXPECT_EQ(logged("POST /api/v1/users/u2/update")["json"],
              nlohmann::json({{"name", "Bob"}, {"email", "bob@example.com"}, {"role", "user"},
                              {"profile_image_url", "/api/v1/users/u2/profile/image"}}));
    server_->admin("POST", "/__admin/log/clear");
    admin.edit_user("u2", "Bob", "bob@example.com", "user", " secret ");
    ASSERT_TRUE(pump([&] { return requests().size() == 2; }));
    // Unlike name and email, the password is sent untrimmed.
    EXPECT_EQ(logged("POST /api/v1/users/u2/update")["json"]["password"], " secret ");

    server_->admin("POST", "/__admin/log/clear");
    // Without the filter the reload lists everyone: Ann, Bob and the new user make the 3 awaited
    // below.
    admin.user_search_text.clear();
    admin.add_user("  Cy  ", " cy@example.com ", " p w ", "pending");
    ASSERT_TRUE(pump([&] { return admin.users.size() == 3; }));
    EXPECT_EQ(logged("POST /api/v1/auths/add")["json"],
              nlohmann::json({{"name", "Cy"}, {"email", "cy@example.com"}, {"password", " p w "}, {"role", "pending"}}));

    // The planted answer replaces the delete's usual reply with HTML under status 200, which must
    // not be shown as an error.
    server_->fault({{"path", "/api/v1/users/u2"}, {"method", "DELETE"}, {"status", 200}, {"body", "<html>"}});
    admin.delete_user("u2");
    // Counted since the last clearing of the log: add, list, delete, list. Waiting for the fourth
    // shows that the list is reloaded even after an unreadable delete reply.
    ASSERT_TRUE(pump([&] { return requested("DELETE /api/v1/users/u2") && requests().size() >= 4; }));
    settle();
    // The streamed message is evaluated only if the expectation fails, so reading the first toast
    // is fine when the list is empty.
    EXPECT_TRUE(admin.toasts.empty()) << admin.toasts[0].text;
}

TEST_F(WorkspaceTasksTest, UserListShapes) {
    nlohmann::json admin_ann = kAnn;
    admin_ann["role"] = "admin";
    auto& app = sign_in({{"users", {admin_ann}}});
    const nlohmann::json rows = {{{"id", "a"}, {"name", "A"}, {"email", "a@x"}, {"role", "user"}},
                                 {{"id", "b"}, {"name", "B"}, {"email", "b@x"}, {"role", "admin"}}};
    // The same two rows arrive once inside an object with a total and once as a bare array, and
    // both must give the same users.
    for (const nlohmann::json& answer : {nlohmann::json{{"users", rows}, {"total", 2}}, rows}) {
        // Emptied per round, so the second answer cannot pass on the users left by the first.
        app.users.clear();
        server_->fault({{"prefix", "/api/v1/users/"}, {"method", "GET"}, {"status", 200}, {"json", answer}, {"times", 1}});
        app.load_users();
        ASSERT_TRUE(pump([&] { return app.users.size() == 2; }));
        EXPECT_EQ(app.users[1].role, "admin");
    }
    // An object without a users list matches neither shape, so the load must fail with a message
    // instead of showing an empty list.
    server_->fault({{"prefix", "/api/v1/users/"}, {"method", "GET"}, {"status", 200}, {"json", nlohmann::json::object()}, {"times", 1}});
    app.load_users();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace corvane::app
