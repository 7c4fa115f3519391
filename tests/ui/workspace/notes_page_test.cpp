// The notes page in the window against the loopback server: the list, new
// notes, the editor with its automatic saves, a server that is down for a
// while, edits left behind in the list, preview, deletion and a large note.

#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "tests/ui/workspace/support/page_fixture.hpp"

#include <ctime>

namespace corvane::ui::workspace {
namespace {

using json = nlohmann::json;

// The seed form of one note. A null md gives "data": null instead of an empty content, the shape
// of a note that never had a body. updated_at counts nanoseconds, so the default is second
// 1'700'000'000.
json note(const std::string& id, const std::string& title, json md, int64_t updated_at = 1'700'000'000'000'000'000) {
    json data = md.is_null() ? json(nullptr) : json{{"content", {{"md", std::move(md)}}}};
    return {{"id", id}, {"user_id", "u1"}, {"title", title}, {"data", data}, {"updated_at", updated_at}};
}

// Each test seeds the server, lets the App load from it, works the page through clicks and keys,
// and then compares three things: the App's state, what is drawn, and what the server received.
// Answers arrive asynchronously, so a step that depends on one waits in pump() first. Time for the
// automatic saves moves only where a test calls at().
class NotesPageTest : public test::PageTest {
protected:
    // Seeds the notes, loads the list and shows the page.
    void open_page(json notes) {
        server_->seed({{"notes", std::move(notes)}});
        // The wait ends once the list has an entry, so the seed must hold at least one note. A
        // failed ASSERT leaves this helper only; the test itself goes on.
        ASSERT_TRUE(reload(app::ReloadKind::Notes, [&] { return !app_->notes.notes.empty(); }));
        show(app::View::Notes);
    }
    // Opens the note by its row and waits for it to arrive.
    void open_note(std::string_view title) {
        ASSERT_TRUE(click(title));
        // Needs no note open beforehand: with one already there the condition holds at once and
        // nothing is waited for.
        ASSERT_TRUE(pump([&] { return app_->notes.open.has_value(); }));
        harness_->run();
    }
    // The editor's text area (below the title field).
    gui::WidgetInfo text_area() const {
        // Fields come sorted top to bottom, so the last is the text. In preview only the title is
        // left and the count check fails.
        auto fields = page_fields();
        EXPECT_GE(fields.size(), 2u);
        return fields.back();
    }
    // An absolute time on the window's clock, not a step forward.
    void at(double seconds) { gui_->set_now(seconds); }
    json stored(const std::string& id) const { return server_->state("notes")[id]; }
    // Counts the requests the server refused as well as those it took.
    size_t saves(const std::string& id) const { return requests("POST", fmt::format("/api/v1/notes/{}/update", id)).size(); }
};

TEST_F(NotesPageTest, ListShowsTitlesPreviewsTimesAndFilters) {
    open_page({note("n1", "", "\n  \n  First real line\nmore"), note("n2", "Groceries", nullptr)});
    EXPECT_TRUE(shows("Untitled"));
    EXPECT_TRUE(shows("First real line"));
    EXPECT_TRUE(shows("Groceries"));
    // Both notes carry the default time, so its text appears twice.
    EXPECT_EQ(harness_->find_all(format_message_time(1'700'000'000)).size(), 2u);
    // The number of notes listed; it follows the filter and drops to 1 below.
    EXPECT_TRUE(harness_->find("2"));

    // The notes list filters by the same query as the workspace page, ignoring case: "GROC" finds
    // "Groceries". Set directly, it shows only after new frames.
    app_->workspace.query = "GROC";
    harness_->run_frames(2);
    EXPECT_FALSE(shows("Untitled"));
    EXPECT_TRUE(harness_->find("1"));
}

TEST_F(NotesPageTest, NewNoteIsTitledWithTodayAndOpens) {
    show(app::View::Notes);
    EXPECT_TRUE(shows("No notes yet"));
    ASSERT_TRUE(click_button("+ New Note"));
    ASSERT_TRUE(pump([&] { return app_->notes.open.has_value(); }));
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // Ten characters and the terminating zero fit.
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(requests("POST", "/api/v1/notes/create").at(0)["json"]["title"], today);
    harness_->run();
    EXPECT_TRUE(button("Saved"));
}

TEST_F(NotesPageTest, EditsAreSavedAfterAPauseAndTheMarkWaitsForTheServer) {
    open_page({note("n1", "Plan", "old")});
    open_note("Plan");
    EXPECT_TRUE(button("Saved"));
    at(10);
    // The clock stands at 10 while typing, so the pause has not passed until at(12).
    type_into(text_area(), "new plan");
    EXPECT_TRUE(button("Save"));
    harness_->run_frames(3);
    EXPECT_EQ(saves("n1"), 0u);  // still typing

    at(12);
    ASSERT_TRUE(pump([&] { return !app_->notes.changed; }));
    EXPECT_EQ(saves("n1"), 1u);
    EXPECT_EQ(stored("n1")["data"]["content"]["md"], "new plan");
    EXPECT_TRUE(button("Saved"));
    EXPECT_TRUE(app_->toasts.empty());  // saving by itself stays quiet

    // A click saves at once and says so.
    type_into(text_area(), "clicked");
    // The clock is still at 12, so this save comes from the click and not from a pause.
    ASSERT_TRUE(click_button("Save"));
    ASSERT_TRUE(pump([&] { return !app_->notes.changed; }));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Note saved"});
    EXPECT_EQ(stored("n1")["data"]["content"]["md"], "clicked");
}

TEST_F(NotesPageTest, ANoteWrittenWhileTheServerIsDownIsSavedWhenItIsBack) {
    open_page({note("n1", "Plan", "old")});
    open_note("Plan");
    // The first two saves get a 503 and the third goes through: the tries at 12 and 18 fail, the
    // one at 40 succeeds.
    server_->fault({{"path", "/api/v1/notes/n1/update"}, {"status", 503}, {"json", {{"detail", "Service Unavailable"}}}, {"times", 2}});
    at(10);
    type_into(text_area(), "written offline");
    at(12);
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not save the note: 503 Service Unavailable"});
    harness_->run();
    // A refused save leaves the note marked as changed, which is what keeps it due for another
    // try.
    EXPECT_TRUE(app_->notes.changed);
    EXPECT_TRUE(button("Save"));
    EXPECT_TRUE(shows("Not saved: the server did not take it."));

    // Tried again after a while, quietly while it keeps failing.
    at(18);
    // The request is counted before its answer has been handled; waiting for saving to end as well
    // makes the checks below see the result of the second refusal.
    ASSERT_TRUE(pump([&] { return saves("n1") == 2 && !app_->notes.saving; }));
    EXPECT_TRUE(app_->notes.changed);
    EXPECT_TRUE(app_->toasts.empty());  // the first one has gone, and no second came

    at(40);
    ASSERT_TRUE(pump([&] { return !app_->notes.changed; }));
    EXPECT_EQ(saves("n1"), 3u);
    EXPECT_EQ(stored("n1")["data"]["content"]["md"], "written offline");
    harness_->run();
    EXPECT_TRUE(button("Saved"));
    EXPECT_FALSE(shows("Not saved"));
}

TEST_F(NotesPageTest, EditsLeftBehindAreKeptShownAndSentLater) {
    open_page({note("n1", "Plan", "old")});
    open_note("Plan");
    // Only the save made on leaving fails; the next one is taken.
    server_->fault({{"path", "/api/v1/notes/n1/update"}, {"status", 503}, {"json", {{"detail", "down"}}}, {"times", 1}});
    at(10);
    type_into(text_area(), "draft text");
    ASSERT_TRUE(click_button("\u2039 All Notes"));  // saves first, then the list
    // The editor closes on the click, without waiting for the save's answer.
    EXPECT_FALSE(app_->notes.open);
    ASSERT_TRUE(pump([&] { return saves("n1") == 1 && !app_->toasts.empty(); }));
    ASSERT_TRUE(pump([&] { return requests("GET", "/api/v1/notes/").size() >= 1; }));
    harness_->run();
    EXPECT_TRUE(shows("Not saved yet"));

    // Opened again, the note shows what was typed, not the server's copy.
    open_note("Plan");
    EXPECT_EQ(app_->notes.text, "draft text");
    EXPECT_TRUE(app_->notes.changed);
    at(20);
    ASSERT_TRUE(pump([&] { return !app_->notes.changed; }));
    EXPECT_EQ(stored("n1")["data"]["content"]["md"], "draft text");
    // The draft is dropped once the server has the text.
    EXPECT_TRUE(app_->notes.drafts.empty());
}

TEST_F(NotesPageTest, ALeftDraftIsSentWithoutOpeningItAgain) {
    open_page({note("n1", "Plan", "old")});
    open_note("Plan");
    server_->fault({{"path", "/api/v1/notes/n1/update"}, {"status", 502}, {"json", {{"detail", "Bad Gateway"}}}, {"times", 1}});
    at(10);
    type_into(text_area(), "kept");
    ASSERT_TRUE(click_button("\u2039 All Notes"));
    // The toast shows that the refusal has been handled, so moving the clock afterwards brings a
    // second try.
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    at(30);
    ASSERT_TRUE(pump([&] { return app_->notes.drafts.empty(); }));
    EXPECT_EQ(stored("n1")["data"]["content"]["md"], "kept");
}

TEST_F(NotesPageTest, PreviewKeepsTheTextAndDeleteDoesNotAsk) {
    open_page({note("n1", "Plan", "# Heading\n\nbody")});
    open_note("Plan");
    // The clock stays at 10 for the whole test, so no automatic save falls due and the count at
    // the end speaks for the delete alone.
    at(10);
    type_into(text_area(), "# Changed\n\nbody");
    ASSERT_TRUE(click_button("Preview"));
    EXPECT_TRUE(app_->notes.preview);
    // The preview draws the edited text, not the stored "# Heading".
    EXPECT_TRUE(shows("Changed"));
    EXPECT_EQ(page_fields().size(), 1u);  // the title only
    ASSERT_TRUE(click_button("Edit"));
    EXPECT_EQ(app_->notes.text, "# Changed\n\nbody");
    EXPECT_TRUE(app_->notes.changed);

    ASSERT_TRUE(click_button("Delete note"));
    EXPECT_FALSE(app_->notes.open);
    ASSERT_TRUE(pump([&] { return app_->notes.notes.empty(); }));
    EXPECT_EQ(requests("DELETE", "/api/v1/notes/n1/delete").size(), 1u);
    // Deleting drops the unsaved edit, while going back to the list sends it first.
    EXPECT_EQ(saves("n1"), 0u);
}

TEST_F(NotesPageTest, ATwoMegabyteNoteIsEditedAndSavedWhole) {
    std::string big;
    // A line is 57 bytes, so the loop can pass 2 MiB by at most 56; here it stops at 36793 lines,
    // 2097201 bytes, 49 over. The spare 64 avoids a reallocation.
    big.reserve(2 * 1024 * 1024 + 64);
    while (big.size() < 2 * 1024 * 1024) big += "A line of a very long note, written over and over again.\n";
    open_page({note("n1", "Big", big)});
    EXPECT_TRUE(shows("A line of a very long note"));
    open_note("Big");
    EXPECT_EQ(app_->notes.text.size(), big.size());
    at(10);
    // Not type_into(), which would select everything and replace it. The click only gives the text
    // area the focus, and the End key with the command modifier then takes the cursor behind the
    // last line.
    harness_->click_at(text_area().rect.min + gui::Vec2{40, 8});
    harness_->press_key(gui::Key::End, gui::Modifiers::command_only());
    harness_->type_text("The end.");
    harness_->run();
    // Without a registered change the wait below would pass at once, before anything was saved.
    ASSERT_TRUE(app_->notes.changed);
    at(12);
    ASSERT_TRUE(pump([&] { return !app_->notes.changed; }));
    const std::string saved = stored("n1")["data"]["content"]["md"];
    // Compares every byte, so a cut or altered text fails even if the length is right.
    EXPECT_EQ(saved, big + "The end.");
}

TEST_F(NotesPageTest, Pictures) {
    open_page({note("n1", "Plan", "# Trip\n\nPack the **tent** and the stove."), note("n2", "", "\n\nJust a thought")});
    for (bool dark : {true, false}) {
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        // The first round leaves the note open. Closing it brings the list back for its picture
        // and lets open_note() really wait.
        app_->notes.open.reset();
        harness_->run_frames(3);
        picture(fmt::format("notes_list_{}", dark ? "dark" : "light"));
        open_note("Plan");
        picture(fmt::format("notes_editor_{}", dark ? "dark" : "light"));
        app_->notes.preview = true;
        harness_->run_frames(3);
        picture(fmt::format("notes_preview_{}", dark ? "dark" : "light"));
        // Otherwise the second round's editor picture would show the preview.
        app_->notes.preview = false;
    }
}

}  // namespace
}  // namespace corvane::ui::workspace
