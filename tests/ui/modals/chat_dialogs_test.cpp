// The chat and folder dialogs against the loopback server: each main path,
// the server's refusals, and the dialogs without a server.

#include "src/ui/modals/dialogs.hpp"
#include "src/ui/modals/modals.hpp"

#include "tests/ui/modals/support/dialog_fixture.hpp"

#include "gui/modal.hpp"

#include <fmt/format.h>

#include <functional>

namespace corvane::ui::modals {
namespace {

using json = nlohmann::json;
// Holds true for a type with an open_chat that takes a string. The check sits in a template
// because a missing member gives false only where the type is a template parameter; with a
// concrete type it would be a compile error.
template <class A>
constexpr bool can_open_chats = requires(A& a) { a.open_chat(std::string()); };
// Settled at compile time, this picks the outcome that ClickingAnArchivedTitleOpensTheChat
// expects.
constexpr bool kCanOpenChats = can_open_chats<app::App>;

// Adds to the shared fixture what the tests here do again and again: put a modal in app_->modal,
// let its window show, press a button and look at the result. A local effect can be checked right
// after the press; whatever depends on the loopback server's answer has to be waited for with
// pump.
class ChatDialogTest : public test::DialogTest {
protected:
    // The labels of the action buttons carry two spaces on each side, so "Save" is looked up as "
    // Save  ". The row buttons of the archived list and its "Close" are looked up without the
    // padding.
    static std::string padded(std::string_view label) { return fmt::format("  {}  ", label); }
    bool press(std::string_view label) { return harness_->click(padded(label), gui::WidgetRole::Button); }
    std::optional<gui::WidgetInfo> button(std::string_view label) const {
        return harness_->find(padded(label), gui::WidgetRole::Button);
    }
    // Opens the dialog and lets its window show.
    void open(app::Modal modal) {
        // Writing the slot is all it takes to open a dialog. The first frame only measures the new
        // window, so it takes a second one before texts and buttons can be found.
        app_->modal = std::move(modal);
        harness_->run_frames(2);
    }
    // The open dialog's fields.
    std::vector<gui::WidgetInfo> fields() const {
        std::vector<gui::WidgetInfo> out;
        // The layer comes from the window id of the modal in the slot, so the text fields of the
        // page behind are left out. The dialog must still be open when this is called.
        const gui::LayerId layer = gui::Modal(window_id(app_->modal)).layer();
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::TextEdit)) {
            if (w.layer == layer) out.push_back(w);
        }
        return out;
    }
    bool focused(gui::Id id) const { return harness_->ctx().memory().has_focus(id); }
    void seed_chats(std::vector<json> chats) {
        // Gives each chat the owner that the folder seeds below use too. The list is a copy, so
        // the caller's own stays as it was.
        for (auto& chat : chats) chat["user_id"] = "u1";
        server_->seed({{"chats", chats}});
    }
    bool toast_shown(std::string_view text) const {
        // Compares the whole text of each toast; a toast that only contains the words does not
        // count.
        return std::any_of(app_->toasts.begin(), app_->toasts.end(), [&](const auto& t) { return t.text == text; });
    }
};

TEST_F(ChatDialogTest, RenameSavesTheTrimmedTitleOnEnterAfterTheServerAgreed) {
    seed_chats({{{"id", "c1"}, {"title", "Old"}}});
    // The open chat has the same id as the one being renamed, so the new title has to show up in
    // current_chat as well.
    app_->current_chat.id = "c1";
    app_->current_chat.title = "Old";
    open(app::Modal::RenameChat{"c1", "Old"});
    EXPECT_TRUE(harness_->shows_text("Rename Chat"));
    EXPECT_TRUE(focused(gui::Id::make("rename_chat_field")));
    // Typed text stays in the dialog from frame to frame.
    harness_->press_key(gui::Key::A, gui::Modifiers::command_only());
    harness_->type_text("  New  ");
    harness_->run_frames(3);
    ASSERT_TRUE(app_->modal.get<app::Modal::RenameChat>());
    // The spaces are still there: trimming happens on saving, not while typing.
    EXPECT_EQ(app_->modal.get<app::Modal::RenameChat>()->title, "  New  ");
    harness_->press_key(gui::Key::Enter);
    // Enter only sends the request here. The dialog stays until the answer is in, hence the wait.
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    EXPECT_EQ(app_->current_chat.title, "New");
    auto sent = requests("POST", "/api/v1/chats/c1");
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole body, so a rename that also sent other fields of the chat would fail.
    EXPECT_EQ(sent[0]["json"], (json{{"chat", {{"title", "New"}}}}));
}

TEST_F(ChatDialogTest, RenameOfAnotherChatLeavesTheOpenOneAndBlankTitlesAreSent) {
    seed_chats({{{"id", "c2"}, {"title", "Other"}}});
    // The open chat is c1 and the dialog renames c2, so a rename that ignored the id would change
    // "Open".
    app_->current_chat.id = "c1";
    app_->current_chat.title = "Open";
    // Three spaces trim to an empty title, which is sent all the same. A new folder with a blank
    // name is not sent.
    open(app::Modal::RenameChat{"c2", "   "});
    ASSERT_TRUE(press("Save"));
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    EXPECT_EQ(app_->current_chat.title, "Open");
    auto sent = requests("POST", "/api/v1/chats/c2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"], (json{{"chat", {{"title", ""}}}}));
}

TEST_F(ChatDialogTest, ARefusedRenameShowsTheReasonAndKeepsTheText) {
    seed_chats({{{"id", "c1"}, {"title", "Old"}}});
    app_->current_chat.id = "c1";
    app_->current_chat.title = "Old";
    // The fault answers one request and is then used up, so the second save below reaches the
    // seeded chat.
    server_->fault({{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"status", 400},
                    {"json", {{"detail", "Title is not allowed"}}}, {"times", 1}});
    open(app::Modal::RenameChat{"c1", "Mine"});
    ASSERT_TRUE(press("Save"));
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Title is not allowed"); }));
    ASSERT_TRUE(app_->modal.get<app::Modal::RenameChat>());
    // The dialog keeps "Mine" while the open chat keeps "Old": the new title is taken over only
    // once the server has agreed.
    EXPECT_EQ(app_->modal.get<app::Modal::RenameChat>()->title, "Mine");
    EXPECT_EQ(app_->current_chat.title, "Old");
    EXPECT_TRUE(app_->toasts.empty());  // said once, in the dialog
    // Saving again after the refusal goes through.
    ASSERT_TRUE(press("Save"));
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    EXPECT_EQ(app_->current_chat.title, "Mine");
}

TEST_F(ChatDialogTest, ARefusalAfterTheDialogClosedArrivesAsAToast) {
    seed_chats({{{"id", "c1"}, {"title", "Old"}}});
    // A held answer waits on the server until release_held, which leaves time to close the dialog
    // while the request is still under way.
    server_->fault({{"method", "POST"}, {"path", "/api/v1/chats/c1"}, {"status", 400},
                    {"json", {{"detail", "No renames today"}}}, {"held", true}, {"times", 1}});
    open(app::Modal::RenameChat{"c1", "Mine"});
    ASSERT_TRUE(press("Save"));
    // During the request the button changes its label and is disabled, so it cannot be pressed for
    // a second save.
    EXPECT_TRUE(button("Saving\u2026"));
    EXPECT_FALSE(button("Saving\u2026")->enabled);
    harness_->press_key(gui::Key::Escape);
    EXPECT_TRUE(app_->modal.empty());
    // Waits until the request has reached the server; before that there would be nothing to
    // release.
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    server_->release_held();
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    // Looks for the reason inside the text, since the toast may put other words around it.
    EXPECT_NE(app_->toasts.front().text.find("No renames today"), std::string::npos);
}

TEST_F(ChatDialogTest, SignedOutTheDialogsMakeTheirLocalChangesAndClose) {
    // Without a client there is no answer to wait for, so the checks below follow the key or the
    // press directly, without pump.
    app_->client.reset();
    app_->current_chat.id = "c1";
    app_->current_chat.title = "Old";
    open(app::Modal::RenameChat{"c1", " Local "});
    harness_->press_key(gui::Key::Enter);
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_EQ(app_->current_chat.title, "Local");

    // A chat that was never saved has no server id, so the local id is what tells a new chat from
    // the old one.
    const std::string before = app_->current_chat.local_id;
    open(app::Modal::DeleteChat{"c1", "Local"});
    ASSERT_TRUE(press("Delete"));
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_NE(app_->current_chat.local_id, before);  // a new chat
    harness_->run_frames(3);
    // The server is still running and would have logged a request; the frames before this give a
    // stray one time to arrive.
    EXPECT_TRUE(server_->log().empty());
}

TEST_F(ChatDialogTest, DeletingTheOpenChatStartsANewOneFirst) {
    seed_chats({{{"id", "c1"}, {"title", "Doomed"}}, {{"id", "c2"}, {"title", "Other"}}});
    app_->current_chat.id = "c1";
    open(app::Modal::DeleteChat{"c1", "Doomed"});
    EXPECT_TRUE(harness_->shows_text("This will delete Doomed."));
    ASSERT_TRUE(press("Delete"));
    // No pump comes before these two checks: the dialog closes and the new chat starts without
    // waiting for the server.
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_FALSE(app_->current_chat.id);
    // The request goes out in the background, so its entry in the log has to be waited for.
    ASSERT_TRUE(pump([&] { return !requests("DELETE", "/api/v1/chats/c1").empty(); }));

    // Another chat: the open one stays.
    app_->current_chat.id = "c1";
    open(app::Modal::DeleteChat{"c2", "Other"});
    ASSERT_TRUE(press("Delete"));
    EXPECT_EQ(app_->current_chat.id, std::optional<std::string>("c1"));
    ASSERT_TRUE(pump([&] { return !requests("DELETE", "/api/v1/chats/c2").empty(); }));
}

TEST_F(ChatDialogTest, DeleteAllAlwaysStartsANewChat) {
    seed_chats({{{"id", "c1"}}});
    // The test gives the open chat no server id, so a changed local id is the sign that a new chat
    // was started.
    const std::string before = app_->current_chat.local_id;
    open(app::Modal::DeleteAllChats{});
    EXPECT_TRUE(harness_->shows_text("Every chat in your account will be permanently deleted. This cannot be undone."));
    ASSERT_TRUE(press("Delete All"));
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_NE(app_->current_chat.local_id, before);
    // The path that ends in the slash deletes all chats; a chat's id after it would delete just
    // that one.
    ASSERT_TRUE(pump([&] { return !requests("DELETE", "/api/v1/chats/").empty(); }));
}

TEST_F(ChatDialogTest, EscapeAndTheBackdropCloseWithoutAction) {
    seed_chats({{{"id", "c1"}}});
    open(app::Modal::DeleteChat{"c1", "Keep"});
    harness_->press_key(gui::Key::Escape);
    EXPECT_TRUE(app_->modal.empty());
    open(app::Modal::DeleteAllChats{});
    click_backdrop();
    EXPECT_TRUE(app_->modal.empty());
    open(app::Modal::RenameChat{"c1", "typed"});
    ASSERT_TRUE(press("Cancel"));
    EXPECT_TRUE(app_->modal.empty());
    // A request sent by mistake would reach the log a little later, so some frames pass before the
    // log is checked for its absence.
    harness_->run_frames(3);
    EXPECT_TRUE(requests("DELETE", "/api/v1/chats/c1").empty());
    EXPECT_TRUE(requests("DELETE", "/api/v1/chats/").empty());
    EXPECT_TRUE(requests("POST", "/api/v1/chats/c1").empty());
}

// Enter answers a delete question with its red button, unless Tab put the focus on
// another button first (Enter presses that one), and an Enter that came in the very
// frame the question appeared was meant for what was there before.
TEST_F(ChatDialogTest, EnterConfirmsADeleteQuestionWhereNoButtonHoldsTheFocus) {
    // The modal is made by a function because each case opens its dialog twice, and both times it
    // must start fresh.
    struct Case {
        const char* name;
        std::function<app::Modal()> modal;
        const char* method;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"chat", [] { return app::Modal{app::Modal::DeleteChat{"c1", "Doomed"}}; }, "DELETE", "/api/v1/chats/c1"},
        {"all chats", [] { return app::Modal{app::Modal::DeleteAllChats{}}; }, "DELETE", "/api/v1/chats/"},
        {"folder", [] { return app::Modal{app::Modal::DeleteFolder{"f1", "Gone"}}; }, "DELETE", "/api/v1/folders/f1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again for each case, since the case before may have deleted the chat on the
        // server.
        seed_chats({{{"id", "c1"}, {"title", "Doomed"}}});
        server_->seed({{"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Gone"}}}}});
        // Empties the log, so that a request from an earlier case cannot count for this one.
        server_->admin("POST", "/__admin/log/clear");
        // Opened by the same frame's Enter: nothing happens to it.
        app_->modal = c.modal();
        key(gui::Key::Enter);
        harness_->run_frames(2);
        EXPECT_FALSE(app_->modal.empty());
        // Tab to "Cancel" (the row runs right to left: the red button first), then Enter.
        key(gui::Key::Tab);
        key(gui::Key::Tab);
        key(gui::Key::Tab);
        key(gui::Key::Enter);
        EXPECT_TRUE(app_->modal.empty());
        harness_->run_frames(3);
        EXPECT_TRUE(requests(c.method, c.path).empty());
        // With nothing focused Enter confirms.
        open(c.modal());
        key(gui::Key::Enter);
        EXPECT_TRUE(app_->modal.empty());
        // An EXPECT and not an ASSERT, so that a failure in one case still lets the others run.
        EXPECT_TRUE(pump([&] { return !requests(c.method, c.path).empty(); }));
    }
}

TEST_F(ChatDialogTest, CtrlKReplacesTheRenameDialogAndItsText) {
    open(app::Modal::RenameChat{"c1", "half typed"});
    key(gui::Key::K, gui::Modifiers::command_only());
    EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    // The same kind of dialog again, now with an empty title. The field must show what the modal
    // holds and nothing left over from the text it had before.
    app_->modal = app::Modal::RenameChat{"c1", ""};
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("half typed"));
}

TEST_F(ChatDialogTest, ShareFieldCannotBeChangedOpenStaysAndCopyCloses) {
    // The modal carries the finished link, so this test needs no shared chat on the server.
    const std::string url = "http://127.0.0.1:1/s/abc";
    open(app::Modal::ShareChat{url});
    EXPECT_FALSE(button("Cancel"));
    auto field = fields();
    ASSERT_EQ(field.size(), 1u);
    // The click puts the focus in the field, so the typed text would land there if the field took
    // it.
    harness_->click_at(field[0].rect.center());
    harness_->type_text("XYZ");
    harness_->run();
    EXPECT_TRUE(harness_->shows_text(url));
    EXPECT_FALSE(harness_->shows_text("XYZ"));

    ASSERT_TRUE(press("Open"));
    // Opening the link leaves the dialog up, so the link can still be copied afterwards.
    EXPECT_TRUE(app_->modal.is<app::Modal::ShareChat>());

    ASSERT_TRUE(press("Copy Link"));
    EXPECT_TRUE(toast_shown("Copied shared chat URL to clipboard!"));
    EXPECT_TRUE(app_->modal.empty());
}

TEST_F(ChatDialogTest, AShareLinkFromTheServerOpensTheShareDialog) {
    seed_chats({{{"id", "c1"}}});
    app_->share_chat("c1");
    ASSERT_TRUE(pump([&] { return app_->modal.is<app::Modal::ShareChat>(); }));
    // The server picks the end of the link, so only the part before it is compared.
    EXPECT_TRUE(app_->modal.get<app::Modal::ShareChat>()->url.starts_with(server_->base_url() + "/s/"));
}

TEST_F(ChatDialogTest, ArchivedChatsListTheirActionsAndStayOpen) {
    open(app::Modal::ArchivedChats{});
    EXPECT_TRUE(harness_->shows_text("You have no archived conversations."));
    // With an empty list there is nothing to unarchive, and the button is left out altogether.
    EXPECT_FALSE(button("Unarchive All"));

    seed_chats({{{"id", "a1"}, {"title", "First archived"}, {"archived", true}},
                {{"id", "a2"}, {"title", std::string(10'000, 'W')}, {"archived", true}},
                {{"id", "a3"}, {"title", "Third"}, {"archived", true}}});
    // Stands in for the message after a finished action: it makes the app fetch the archived list,
    // which so far does not know the seeded chats.
    app_->handle_message(app::AppMessage::Done{app::ReloadKind::Archived});
    ASSERT_TRUE(pump([&] { return app_->archived_chats.size() == 3; }));
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("You have no archived conversations."));
    // The long title is cut and the buttons stay inside the dialog.
    auto unarchive = harness_->find_all("Unarchive");
    ASSERT_EQ(unarchive.size(), 3u);
    auto close = harness_->find("Close");
    ASSERT_TRUE(close);
    // The right edge of "Close" serves as the limit for the row buttons; half a point is allowed
    // for rounding.
    for (const auto& b : harness_->find_all("Delete")) EXPECT_LE(b.rect.max.x, close->rect.max.x + 0.5f);
    // Searches by a part of the title, because the shown text is cut and no longer equals the
    // 10,000 letters.
    auto cut = harness_->find_text("WWW");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->text.ends_with("\u2026"));
    EXPECT_LT(cut->rect.max.x, unarchive[0].rect.min.x);

    // A row is known by the height of its title. The row buttons share their names, so
    // button_in_row takes the one whose middle is less than 12 points above or below that height.
    auto row_of = [&](std::string_view title) { return harness_->find_text(title)->rect.center().y; };
    auto button_in_row = [&](std::string_view name, float y) {
        for (const auto& b : harness_->find_all(name)) {
            if (std::abs(b.rect.center().y - y) < 12) return b;
        }
        // Records the failure and still returns a widget, because the lambda needs a value; the
        // click that follows then hits no row button on purpose.
        ADD_FAILURE() << name;
        return gui::WidgetInfo{};
    };
    harness_->click_at(button_in_row("Unarchive", row_of("First archived")).rect.center());
    // The list reloads after each answer and its rows move up: the next click waits for it.
    ASSERT_TRUE(pump([&] { return app_->archived_chats.size() == 2; }));
    harness_->run_frames(2);
    harness_->click_at(button_in_row("Delete", row_of("Third")).rect.center());
    ASSERT_TRUE(pump([&] { return app_->archived_chats.size() == 1; }));
    // One request for each click shows that a row which had moved up was not hit by mistake: a1
    // was unarchived and a3 deleted.
    EXPECT_EQ(requests("POST", "/api/v1/chats/a1/archive").size(), 1u);
    EXPECT_EQ(requests("DELETE", "/api/v1/chats/a3").size(), 1u);
    EXPECT_TRUE(app_->modal.is<app::Modal::ArchivedChats>());

    harness_->run_frames(2);
    ASSERT_TRUE(press("Unarchive All"));
    ASSERT_TRUE(pump([&] { return app_->archived_chats.empty(); }));
    EXPECT_EQ(requests("POST", "/api/v1/chats/unarchive/all").size(), 1u);
    EXPECT_TRUE(app_->modal.is<app::Modal::ArchivedChats>());
}

TEST_F(ChatDialogTest, ClickingAnArchivedTitleOpensTheChat) {
    seed_chats({{{"id", "a1"}, {"title", "Back again"}, {"archived", true}}});
    // Filled by hand, so the row is there at once and no reload has to be waited for.
    app_->archived_chats = {{"a1", "Back again", 0, 0}};
    open(app::Modal::ArchivedChats{});
    harness_->click_at(harness_->find_text("Back again")->rect.center());
    // Without open_chat a click on the title has nothing to open, and the dialog is expected to
    // stay.
    if constexpr (kCanOpenChats) {
        EXPECT_TRUE(app_->modal.empty());
    } else {
        EXPECT_TRUE(app_->modal.is<app::Modal::ArchivedChats>());
    }
}

// [SECTION] Folders

TEST_F(ChatDialogTest, NewFolderSendsTheTrimmedNameAndRefusesBlanks) {
    open(app::Modal::NewFolder{});
    EXPECT_TRUE(harness_->shows_text("New Folder"));
    // The line that names the place appears only for a folder with a parent.
    EXPECT_FALSE(harness_->shows_text("Inside"));
    EXPECT_TRUE(focused(gui::Id::make("new_folder_field")));
    // Both ways of saving are tried with the blank name; neither may close the dialog or send
    // anything.
    harness_->type_text("   ");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(press("Save"));
    harness_->run_frames(3);
    EXPECT_TRUE(app_->modal.is<app::Modal::NewFolder>());
    EXPECT_TRUE(requests("POST", "/api/v1/folders/").empty());

    // Written straight into the modal, in place of the three typed spaces. The field works on this
    // same text, so Enter saves it.
    app_->modal.get<app::Modal::NewFolder>()->name = "  x  ";
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    auto sent = requests("POST", "/api/v1/folders/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"]["name"], "x");
    // Passes for a parent_id that is null and for one that is left out.
    EXPECT_TRUE(sent[0]["json"].value("parent_id", json()).is_null());
}

TEST_F(ChatDialogTest, NewSubfolderShowsItsPlaceAndARefusalKeepsTheName) {
    // The server knows the folder "Taken" inside B, but the app's own list below does not, so the
    // refusal can only come from the server.
    server_->seed({{"folders", {{{"id", "a"}, {"user_id", "u1"}, {"name", "A"}},
                                {{"id", "b"}, {"user_id", "u1"}, {"name", "B"}, {"parent_id", "a"}},
                                {{"id", "dup"}, {"user_id", "u1"}, {"name", "Taken"}, {"parent_id", "b"}}}}});
    // The place "A / B" is put together from this list, not from the server's folders.
    app_->folders = {{"a", "A", std::nullopt, false}, {"b", "B", "a", false}};
    open(app::Modal::NewFolder{"", "b"});
    EXPECT_TRUE(harness_->shows_text("New Subfolder"));
    EXPECT_TRUE(harness_->shows_text("Inside A / B"));
    harness_->type_text("Taken");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Folder already exists"); }));
    ASSERT_TRUE(app_->modal.get<app::Modal::NewFolder>());
    EXPECT_EQ(app_->modal.get<app::Modal::NewFolder>()->name, "Taken");
    EXPECT_EQ(requests("POST", "/api/v1/folders/").at(0)["json"]["parent_id"], "b");

    // A parent that is not loaded: still a subfolder, with an empty place.
    open(app::Modal::NewFolder{"", "gone"});
    EXPECT_TRUE(harness_->shows_text("New Subfolder"));
    auto inside = harness_->find_text("Inside");
    ASSERT_TRUE(inside);
    // Compared exactly: the word and its space stay even when no folder name follows.
    EXPECT_EQ(inside->text, "Inside ");
}

TEST_F(ChatDialogTest, EditFolderSavesOnlyByItsButton) {
    server_->seed({{"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Old"}}}}});
    open(app::Modal::EditFolder{"f1", "Old"});
    EXPECT_TRUE(harness_->shows_text("Edit Folder"));
    // Unlike the fields for renaming a chat and for a new folder, this one does not take the focus
    // on opening, so the test has to click into it.
    EXPECT_FALSE(focused(gui::Id::make("edit_folder_field")));
    harness_->click_at(fields().at(0).rect.center());
    // The click in the middle of the field lands behind the short name, so the typed text is added
    // to its end and gives "Old Renamed".
    harness_->type_text(" Renamed");
    harness_->press_key(gui::Key::Enter);
    harness_->run_frames(3);
    EXPECT_TRUE(app_->modal.is<app::Modal::EditFolder>());
    EXPECT_TRUE(requests("POST", "/api/v1/folders/f1/update").empty());
    ASSERT_TRUE(press("Save"));
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    auto sent = requests("POST", "/api/v1/folders/f1/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"], (json{{"name", "Old Renamed"}}));
}

TEST_F(ChatDialogTest, DeleteFolderForgetsItIsOpenBeforeDeleting) {
    server_->seed({{"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Gone soon"}}}}});
    // The second entry is there to show that only the deleted folder is taken out of the set.
    app_->expanded_folders = {"f1", "f2"};
    open(app::Modal::DeleteFolder{"f1", "Gone soon"});
    EXPECT_TRUE(harness_->shows_text("This will delete Gone soon and all its contents."));
    ASSERT_TRUE(press("Delete"));
    EXPECT_TRUE(app_->modal.empty());
    // Checked without a wait: the folder leaves the set before the server has answered.
    EXPECT_EQ(app_->expanded_folders, (std::set<std::string>{"f2"}));
    ASSERT_TRUE(pump([&] { return !requests("DELETE", "/api/v1/folders/f1").empty(); }));
}

}  // namespace
}  // namespace corvane::ui::modals
