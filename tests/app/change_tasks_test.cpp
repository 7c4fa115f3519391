// Changes to chats, folders and prompts against the loopback server: the
// request each App action makes, the list its Done reloads, and what the user
// sees when the server refuses or answers garbage.

#include "src/app/chat/change_tasks.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace corvane::app {
namespace {

using test::SignedInAppTest;

// One chat for each starting state: c1 is open and tagged, c2 archived, c3 filed in the folder f1.
// The quotes and the umlaut in c1's title check that text survives the trip to the server.
const nlohmann::json kChats = {
    {"chats",
     {{{"id", "c1"}, {"user_id", "u1"}, {"title", "Plan \"Q3\" über"}, {"tags", {"work"}}},
      {{"id", "c2"}, {"user_id", "u1"}, {"title", "Old"}, {"archived", true}},
      {{"id", "c3"}, {"user_id", "u1"}, {"title", "Filed"}, {"folder_id", "f1"}}}},
    {"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}}}},
};

// Written as the request log shows them, method and address with the query, because they are
// compared as whole strings.
const char* kChatsReload = "GET /api/v1/chats/?page=1";
const char* kFoldersReload = "GET /api/v1/folders/";
const char* kArchivedReload = "GET /api/v1/chats/archived?page=1";

class ChangeTasksTest : public SignedInAppTest {
protected:
    // Looks in the server's own state, not in the app's lists, so it tells what was really stored.
    // A missing chat gives a JSON null.
    nlohmann::json chat(const std::string& id) {
        for (const auto& c : server_->state("chats")) {
            if (c["id"] == id) return c;
        }
        return nullptr;
    }
};

// One row of the table below: the action, the request it must send first, the reloads that must
// follow, and a check of the chats the server holds afterwards.
struct ChangeCase {
    const char* name;
    std::function<void(App&)> act;
    const char* request;
    nlohmann::json body;  // null: no body
    std::vector<const char*> reloads;
    std::function<bool(const nlohmann::json& chats)> stored;
};

bool has(const nlohmann::json& chats, const std::string& id) {
    for (const auto& c : chats) {
        if (c["id"] == id) return true;
    }
    return false;
}
// Gives a copy, or null when the id is missing. Indexing that temporary null makes it an empty
// object, so comparing a member with a text or a boolean then fails instead of throwing.
nlohmann::json by_id(const nlohmann::json& chats, const std::string& id) {
    for (const auto& c : chats) {
        if (c["id"] == id) return c;
    }
    return nullptr;
}

// Each row runs against a fresh server and a fresh app, so rows can be added or moved without
// affecting one another.
TEST_F(ChangeTasksTest, EachChatChangeSendsItsRequestAndReloadsWhatItMadeStale) {
    // Texts are trimmed before sending: " Side Project " goes out as "Side Project", and the
    // server stores it as "side_project". Moving a chat out of its folder sends an explicit null,
    // not a missing member. Actions with nothing to say post an empty object, while deleting a
    // chat sends no body at all. Cloning makes the three seeded chats four.
    const std::vector<ChangeCase> cases = {
        {"rename", [](App& a) { a.rename_chat("c1", "  Naïve \"plan\"  "); }, "POST /api/v1/chats/c1",
         {{"chat", {{"title", "Naïve \"plan\""}}}}, {kChatsReload},
         [](const auto& s) { return by_id(s, "c1")["title"] == "Naïve \"plan\""; }},
        {"pin", [](App& a) { a.toggle_pin("c1"); }, "POST /api/v1/chats/c1/pin", nlohmann::json::object(),
         {kChatsReload, "GET /api/v1/chats/pinned"}, [](const auto& s) { return by_id(s, "c1")["pinned"] == true; }},
        {"clone", [](App& a) { a.clone_chat("c1", "Plan \"Q3\" über"); }, "POST /api/v1/chats/c1/clone",
         {{"title", "Clone of Plan \"Q3\" über"}}, {kChatsReload}, [](const auto& s) { return s.size() == 4; }},
        {"move into a folder", [](App& a) { a.move_chat("c1", "f1"); }, "POST /api/v1/chats/c1/folder",
         {{"folder_id", "f1"}}, {kFoldersReload, kChatsReload},
         [](const auto& s) { return by_id(s, "c1")["folder_id"] == "f1"; }},
        {"move out of every folder", [](App& a) { a.move_chat("c3", std::nullopt); }, "POST /api/v1/chats/c3/folder",
         {{"folder_id", nullptr}}, {kFoldersReload, kChatsReload},
         [](const auto& s) { return by_id(s, "c3")["folder_id"].is_null(); }},
        {"archive", [](App& a) { a.archive_chat("c1"); }, "POST /api/v1/chats/c1/archive", nlohmann::json::object(),
         {kChatsReload}, [](const auto& s) { return by_id(s, "c1")["archived"] == true; }},
        {"unarchive", [](App& a) { a.unarchive_chat("c2"); }, "POST /api/v1/chats/c2/archive",
         nlohmann::json::object(), {kArchivedReload, kChatsReload},
         [](const auto& s) { return by_id(s, "c2")["archived"] == false; }},
        {"archive all", [](App& a) { a.archive_all_chats(); }, "POST /api/v1/chats/archive/all",
         nlohmann::json::object(), {kChatsReload}, [](const auto& s) { return by_id(s, "c3")["archived"] == true; }},
        {"unarchive all", [](App& a) { a.unarchive_all_chats(); }, "POST /api/v1/chats/unarchive/all",
         nlohmann::json::object(), {kArchivedReload, kChatsReload},
         [](const auto& s) { return by_id(s, "c2")["archived"] == false; }},
        {"delete", [](App& a) { a.delete_chat("c3"); }, "DELETE /api/v1/chats/c3", nullptr,
         {kFoldersReload, kChatsReload}, [](const auto& s) { return !has(s, "c3") && has(s, "c1"); }},
        {"delete archived", [](App& a) { a.delete_archived_chat("c2"); }, "DELETE /api/v1/chats/c2", nullptr,
         {kArchivedReload, kChatsReload}, [](const auto& s) { return !has(s, "c2"); }},
        {"delete all", [](App& a) { a.delete_all_chats(); }, "DELETE /api/v1/chats/", nullptr,
         {kFoldersReload, kChatsReload}, [](const auto& s) { return s.empty(); }},
        {"add tag", [](App& a) { a.add_chat_tag("c1", " Side Project "); }, "POST /api/v1/chats/c1/tags",
         {{"name", "Side Project"}}, {kChatsReload},
         [](const auto& s) { return by_id(s, "c1")["meta"]["tags"] == nlohmann::json({"work", "side_project"}); }},
        {"remove tag", [](App& a) { a.remove_chat_tag("c1", "work"); }, "DELETE /api/v1/chats/c1/tags",
         {{"name", "work"}}, {kChatsReload},
         [](const auto& s) { return by_id(s, "c1")["meta"]["tags"] == nlohmann::json::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the seeded state that the row before changed; after "delete all", for
        // example, there would be no c1 left to tag.
        server_->reset();
        auto& app = sign_in(kChats);
        c.act(app);
        // The reloads are awaited, not the change itself: they are sent only after the change has
        // succeeded, so by then the server's state is ready to be checked.
        ASSERT_TRUE(pump([&] {
            return std::all_of(c.reloads.begin(), c.reloads.end(), [&](const char* r) { return requested(r); });
        })) << ::testing::PrintToString(requests());
        auto sent = logged(c.request);
        ASSERT_FALSE(sent.is_null()) << ::testing::PrintToString(requests());
        // For a row without a body both sides are null.
        EXPECT_EQ(sent["json"], c.body);
        // The change went out before the reloads it causes.
        EXPECT_EQ(requests().front(), c.request);
        EXPECT_TRUE(c.stored(server_->state("chats")));
        EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;
        // The app goes before the next row resets the server, so none of its work meets an emptied
        // server. The reference app is dead from here on.
        app_.reset();
    }
}

// A failed change must leave exactly one warning and no reload, whether the server refused,
// answered something unreadable or did not answer.
TEST_F(ChangeTasksTest, RefusalsAndUnreadableAnswersBecomeWarningsAndReloadNothing) {
    auto& app = sign_in(kChats);
    // The fault is set right before its action. Only the start of the toast is compared, as some
    // messages end in details of the parser or the network.
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<void()> act;
        std::string toast_start;
    };
    // Status 200 is not enough for success: a web page, an empty body or a bare true in place of
    // the expected object counts as a failure and names the path. Refusals show the status
    // followed by the server's own detail.
    const std::vector<Case> cases = {
        {"deleting a chat that is gone", [] {}, [&] { app.delete_chat("gone"); },
         "404 We could not find what you're looking for :/"},
        {"a rename answered with a web page",
         [] { server_->fault({{"path", "/api/v1/chats/c1"}, {"method", "POST"}, {"status", 200}, {"body", "<html>"}}); },
         [&] { app.rename_chat("c1", "New"); }, "unexpected response from /api/v1/chats/c1: "},
        {"a pin answered with nothing",
         [] { server_->fault({{"path", "/api/v1/chats/c1/pin"}, {"status", 200}, {"body", ""}}); },
         [&] { app.toggle_pin("c1"); }, "unexpected response from /api/v1/chats/c1/pin: "},
        {"a clone answered with a bare true",
         [] { server_->fault({{"path", "/api/v1/chats/c1/clone"}, {"status", 200}, {"json", true}}); },
         [&] { app.clone_chat("c1", "x"); }, "unexpected response from /api/v1/chats/c1/clone: "},
        {"moving into another user's folder", [] {}, [&] { app.move_chat("c1", "nope"); },
         "404 We could not find what you're looking for :/"},
        {"the tag None", [] {}, [&] { app.add_chat_tag("c1", "None"); }, "400 [ERROR: Tag name cannot be \"None\"]"},
        {"a server error", [] { server_->fault({{"path", "/api/v1/chats/archive/all"}, {"status", 500}, {"json", {{"detail", "boom"}}}}); },
         [&] { app.archive_all_chats(); }, "500 boom"},
        {"a dropped connection",
         [] { server_->fault({{"path", "/api/v1/chats/unarchive/all"}, {"drop", true}}); },
         [&] { app.unarchive_all_chats(); }, "network error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.toasts.clear();
        // Cleared for each case, so that the first entry in the log is the change under test.
        server_->admin("POST", "/__admin/log/clear");
        c.fault();
        c.act();
        ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
        // Lets everything still running end first; a reload or a second toast that came late would
        // otherwise go unnoticed.
        EXPECT_TRUE(finish_tasks());
        EXPECT_EQ(app.toasts.size(), 1u);
        EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);
        EXPECT_TRUE(app.toasts[0].text.starts_with(c.toast_start)) << app.toasts[0].text;
        // Nothing is reloaded after a failure.
        auto all = requests();
        // Needed before the next check, as front() must not be called on an empty list and all_of
        // is true for one.
        ASSERT_FALSE(all.empty());
        // Compares with the first request instead of counting, so the same request sent again is
        // allowed, but any other one, such as a reload, fails.
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [&](const std::string& r) { return r == all.front(); }))
            << ::testing::PrintToString(all);
    }
}

// The answer to a delete is not read: an empty 204 and a 200 with a web page both count as done,
// where a rename answered with that page is a failure.
TEST_F(ChangeTasksTest, DeleteSucceedsOnAnyAcceptedStatusWhateverTheBody) {
    auto& app = sign_in(kChats);
    server_->fault({{"path", "/api/v1/chats/c1"}, {"method", "DELETE"}, {"status", 204}});
    app.delete_chat("c1");
    ASSERT_TRUE(pump([&] { return requested(kChatsReload); }));
    server_->fault({{"path", "/api/v1/folders/f1"}, {"method", "DELETE"}, {"status", 200}, {"body", "<html>"}});
    app.delete_folder("f1");
    // Six requests: each of the two deletes is followed by a reload of the folders and one of the
    // chats.
    ASSERT_TRUE(pump([&] { return requests().size() >= 6 && requested("DELETE /api/v1/folders/f1"); }));
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(app.toasts.empty());
}

// Covers the two reasons for an action to do nothing: a name that is blank once trimmed, and no
// signed-in user.
TEST_F(ChangeTasksTest, BlankNamesAndSignedOutStartNothing) {
    auto& app = sign_in(kChats);
    app.rename_chat("c1", " \t ");
    app.add_chat_tag("c1", "");
    app.create_folder("   ");
    app.rename_folder("f1", "\n");
    // The command " / " is empty once its blanks and slash are taken off, so the prompt is dropped
    // although its name and content are filled in.
    app.create_prompt(api::Prompt{std::nullopt, " / ", "n", "c"});
    // An empty log proves something only after all tasks have ended, since a request could still
    // be on its way.
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(requests().empty()) << ::testing::PrintToString(requests());
    app.sign_out();
    // Signing out posts a request of its own. It has to arrive before the log is cleared, or it
    // would be taken for one of the actions below.
    ASSERT_TRUE(pump([&] { return requested("POST /api/v1/auths/signout"); }));
    server_->admin("POST", "/__admin/log/clear");
    app.delete_all_chats();
    app.create_folder("Work");
    app.share_chat("c1");
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(requests().empty()) << ::testing::PrintToString(requests());
    // The skipped actions are silent too: no warning tells the user about them.
    EXPECT_TRUE(app.toasts.empty());
}

TEST_F(ChangeTasksTest, ShareBuildsTheLinkFromTheShareId) {
    auto& app = sign_in(kChats);
    app.share_chat("c1");
    ASSERT_TRUE(pump([&] { return app.share_link.has_value(); }));
    EXPECT_EQ(logged("POST /api/v1/chats/c1/share")["json"], nlohmann::json::object());
    // The id is read from the stored chat, so the link is checked against what the server keeps
    // and not against the answer the app saw.
    std::string share_id = chat("c1")["share_id"];
    EXPECT_EQ(*app.share_link, server_->base_url() + "/s/" + share_id);

    // Without this the link from the first share would still be there and hide a wrong result of
    // the second.
    app.share_link.reset();
    // A complete chat apart from its null share id, so the failure comes from the missing id and
    // not from an unreadable answer.
    server_->fault({{"path", "/api/v1/chats/c1/share"}, {"status", 200},
                    {"json", {{"id", "c1"}, {"title", "t"}, {"chat", nlohmann::json::object()}, {"updated_at", 1},
                              {"created_at", 1}, {"share_id", nullptr}}}});
    app.share_chat("c1");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "server did not return a share id");
    EXPECT_FALSE(app.share_link);
}

// [SECTION] Folders

TEST_F(ChangeTasksTest, FolderChangesSendOnlyTheirMembersAndReloadFoldersThenChats) {
    auto& app = sign_in(kChats);
    // The name is trimmed before it is sent. Two folders are expected: the seeded "Work" and
    // "Top".
    app.create_folder("  Top  ");
    ASSERT_TRUE(pump([&] { return app.folders.size() == 2; }));
    // The whole body is compared, so a folder at the top level must leave parent_id out and not
    // send it as null.
    EXPECT_EQ(logged("POST /api/v1/folders/")["json"], nlohmann::json({{"name", "Top"}}));
    EXPECT_TRUE(requested(kChatsReload));

    // Creating a folder always posts to the same address, so the log is cleared to keep logged()
    // from finding the first creation again.
    server_->admin("POST", "/__admin/log/clear");
    app.create_folder("Sub", "f1");
    ASSERT_TRUE(pump([&] { return app.folders.size() == 3; }));
    EXPECT_EQ(logged("POST /api/v1/folders/")["json"], nlohmann::json({{"name", "Sub"}, {"parent_id", "f1"}}));
    // The iterator points into app.folders, which a reload may replace, so it is used up before
    // the next pump.
    auto sub = std::find_if(app.folders.begin(), app.folders.end(), [](const api::Folder& f) { return f.name == "Sub"; });
    ASSERT_NE(sub, app.folders.end());
    EXPECT_EQ(sub->parent_id, "f1");

    server_->admin("POST", "/__admin/log/clear");
    app.rename_folder("f1", "Play");
    // Waits for the new name to come back with the reloaded list, since the number of folders does
    // not change.
    ASSERT_TRUE(pump([&] {
        return std::any_of(app.folders.begin(), app.folders.end(), [](const api::Folder& f) { return f.name == "Play"; });
    }));
    EXPECT_EQ(logged("POST /api/v1/folders/f1/update")["json"], nlohmann::json({{"name", "Play"}}));

    // Deleting the folder takes its subfolder and its chat with it.
    app.delete_folder("f1");
    // Of "Top", "Play" and "Sub" only "Top" is left.
    ASSERT_TRUE(pump([&] { return app.folders.size() == 1; }));
    EXPECT_FALSE(chat("c3").is_object());

    // Differs from "Top" only in case, and the server takes it for the same name.
    app.create_folder("top");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "400 [ERROR: Folder already exists]");
}

// [SECTION] Prompts

const nlohmann::json kPrompts = {
    {"prompts", {{{"id", "p1"}, {"command", "sum"}, {"user_id", "u1"}, {"name", "Sum"}, {"content", "Sum up"}}}}};

TEST_F(ChangeTasksTest, PromptChangesByIdSendExactlyTheThreeFields) {
    auto& app = sign_in(kPrompts);
    // The command loses its blanks and both slashes, "  //tr " becoming "tr", while name and
    // content keep their blanks. The id is not sent, as the server gives a new prompt its own.
    app.create_prompt(api::Prompt{"ignored", "  //tr ", " Translate ", "Into {{x}} "});
    ASSERT_TRUE(pump([&] { return app.prompts.size() == 2; }));
    EXPECT_EQ(logged("POST /api/v1/prompts/create")["json"],
              nlohmann::json({{"command", "tr"}, {"name", " Translate "}, {"content", "Into {{x}} "}}));

    app.update_prompt(api::Prompt{"p1", "sum", "Summary", "Shorter"});
    ASSERT_TRUE(pump([&] {
        return std::any_of(app.prompts.begin(), app.prompts.end(), [](const api::Prompt& p) { return p.name == "Summary"; });
    }));
    // The id stands in the address only and must not be repeated in the body.
    EXPECT_EQ(logged("POST /api/v1/prompts/id/p1/update")["json"],
              nlohmann::json({{"command", "sum"}, {"name", "Summary"}, {"content", "Shorter"}}));

    app.delete_prompt(api::Prompt{"p1", "sum", "Summary", "Shorter"});
    ASSERT_TRUE(pump([&] { return app.prompts.size() == 1; }));
    EXPECT_TRUE(requested("DELETE /api/v1/prompts/id/p1/delete"));

    // "tr" was created above and still exists, so the server refuses it.
    app.create_prompt(api::Prompt{std::nullopt, "tr", "Again", "x"});
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "400 [ERROR: Command already taken]");
}

// On this version prompts come without an id, so the command takes its place in the addresses and
// "title" replaces "name" in the body.
TEST_F(ChangeTasksTest, OlderServersKeyPromptsByCommandAndNameThemTitle) {
    // Set before signing in, because the app has learned the version by the time sign_in returns.
    server_->version("0.7.0");
    auto& app = sign_in(kPrompts);
    // These three checks hold up the rest: with another version or a prompt that has an id, the
    // newer addresses would be used.
    ASSERT_EQ(app.server_config.version, "0.7.0");
    ASSERT_EQ(app.prompts.size(), 1u);
    ASSERT_FALSE(app.prompts[0].id);

    app.create_prompt(api::Prompt{std::nullopt, "tr", "Translate", "Into"});
    ASSERT_TRUE(pump([&] { return app.prompts.size() == 2; }));
    EXPECT_EQ(logged("POST /api/v1/prompts/create")["json"],
              nlohmann::json({{"command", "tr"}, {"title", "Translate"}, {"content", "Into"}}));

    // A copy, because the update below reloads app.prompts. Either prompt may come first in the
    // list, so the addresses are built from the command of this one.
    api::Prompt edited = app.prompts[0];
    edited.content = "Shorter";
    app.update_prompt(edited);
    ASSERT_TRUE(pump([&] {
        return std::any_of(app.prompts.begin(), app.prompts.end(), [](const api::Prompt& p) { return p.content == "Shorter"; });
    }));
    EXPECT_FALSE(logged("POST /api/v1/prompts/command/" + edited.command + "/update").is_null())
        << ::testing::PrintToString(requests());

    app.delete_prompt(edited);
    // Created one, deleted one: back to a single prompt, without a warning on the way.
    ASSERT_TRUE(pump([&] { return app.prompts.size() == 1; }));
    EXPECT_TRUE(requested("DELETE /api/v1/prompts/command/" + edited.command + "/delete"));
    EXPECT_TRUE(app.toasts.empty());
}

// With neither key there is no address to send to, so both tasks have to fail by themselves before
// using the client.
TEST_F(ChangeTasksTest, PromptWithNeitherIdNorCommandFailsBeforeAnyRequest) {
    auto& app = sign_in(kPrompts);
    // The tasks are started directly, so that what is tested is their own check and not one in the
    // App actions.
    app.spawn_api_task([](api::Client c) { return update_prompt_task(std::move(c), api::Prompt{}); });
    // A command of just "/" is empty without its slash and counts as none.
    app.spawn_api_task([](api::Client c) { return delete_prompt_task(std::move(c), api::Prompt{std::nullopt, "/", "", ""}); });
    ASSERT_TRUE(pump([&] { return app.toasts.size() == 2; }));
    // The two tasks may end in either order, which does not matter as both give the same text.
    for (const auto& t : app.toasts) {
        EXPECT_EQ(t.text, "prompt has no id");
        EXPECT_EQ(t.kind, ToastKind::Warning);
    }
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace corvane::app
