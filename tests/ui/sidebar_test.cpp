// The sidebar through the headless harness inside the main frame: sections,
// date groups, the folder tree, chat rows and their menus, drag and drop, the
// user area, and what hostile titles and folder trees look like.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/sidebar/sidebar.hpp"

#include "src/app/app.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/signed_in_app.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/env_guard.hpp"
#include "tests/ui/support/pictures.hpp"

#include "gui/testing/harness.hpp"
#include "gui/testing/raster.hpp"
#include "gui/uri_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>

namespace corvane::ui::sidebar {
namespace sidebar_test {

using gui::testing::Harness;

// The one time given fills both time fields of the item, so a test that cares about date groups
// passes a single number. The default of 0 is for tests where the date does not matter.
api::ChatListItem chat(std::string id, std::string title, int64_t updated_at = 0) {
    return api::ChatListItem{std::move(id), std::move(title), updated_at, updated_at};
}

// Without a parent the folder belongs at the top level. The parent is an id, not a name, and
// nothing checks that it exists, which the tests of broken trees rely on.
api::Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
    return api::Folder{std::move(id), std::move(name), std::move(parent), false};
}

using test::picture_dir;

// Runs the whole main frame headless with an app that has a user but no server session. Tests
// write the lists straight into the app, run frames, and then read back painted texts, widgets or
// pixels. What needs answers from a server is tested in SidebarServerTest.
class SidebarTest : public ::testing::Test {
protected:
    // The config path is set before the app is created, so it already points into the temporary
    // directory at that moment.
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        // The Christmas line depends on the date, so it is off here and the other tests see the
        // same sidebar on whatever day they run. The countdown test turns it on again.
        app_->config.seasonal = false;
        // The display name given here is the text by which tests find and click the user area.
        app_->user = api::SessionUser{"u1", "ann@example.com", "Ann Lee", "user", "", "T", std::nullopt};
        // The app's own frame runs before the main frame is drawn, once per harness frame. The
        // callback reaches the app through the fixture, so the app must outlive the harness.
        harness_ = std::make_unique<Harness>(
            [this](gui::Context& ctx) {
                app_->frame();
                main_frame(*app_, ctx);
            },
            gui::Vec2{1000, 760});
        // Taken once per test, so the dates a test derives from it, such as now_ - 86400, keep
        // exact distances to each other.
        now_ = std::time(nullptr);
    }
    // The harness goes first because its callback uses the app. With the app gone first, a further
    // frame would go through a null pointer.
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Three frames are the usual wait for a change to reach the screen. Tests that check what the
    // very next frame does pass 1.
    void frames(size_t count = 3) { harness_->run_frames(count); }
    // The painted text exactly equal to `text`, or none.
    std::optional<gui::ShownText> text(std::string_view wanted) const {
        // The first match in the harness's list wins. Where the same words can be painted twice,
        // tests use text_count or look at the layer of the text.
        for (const auto& t : harness_->texts()) {
            if (t.text == wanted) return t;
        }
        return std::nullopt;
    }
    // Counts exact matches, which shows a label or chat painted twice, something text() cannot
    // tell.
    size_t text_count(std::string_view wanted) const {
        const auto& all = harness_->texts();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& t) { return t.text == wanted; }));
    }
    // Clicks the middle of the painted words, whatever widget lies there. A missing text fails the
    // test but leaves only this function, so the caller's next lines still run.
    void click_text(std::string_view wanted) {
        auto t = text(wanted);
        ASSERT_TRUE(t) << wanted;
        harness_->click_at(t->rect.center());
    }
    // Returns -1 for a missing text after noting the failure. It uses EXPECT because ASSERT needs
    // a function that returns nothing, so the caller's comparison still runs with that -1.
    float top_of(std::string_view wanted) const {
        auto t = text(wanted);
        EXPECT_TRUE(t) << wanted;
        return t ? t->rect.min.y : -1;
    }
    // Looks for any button with this text, so section headers and the user area are found the same
    // way as chat and folder rows.
    std::optional<gui::WidgetInfo> row(std::string_view title) const {
        return harness_->find(title, gui::WidgetRole::Button);
    }
    // The chat rows and folder rows shown, by their widget text, top to bottom.
    std::vector<std::string> rows_in(float left, float right) const {
        std::vector<gui::WidgetInfo> found;
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::Button)) {
            // Rows are told from other buttons by shape: wholly between the two edges and 37 to 41
            // points tall. A change of the row height has to be followed here, or the list comes
            // back empty.
            if (w.rect.min.x >= left && w.rect.max.x <= right && w.rect.height() >= 37 && w.rect.height() <= 41) found.push_back(w);
        }
        // Sorted by the top edge, so the result is the order on the screen and does not depend on
        // the order in which the harness lists widgets.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
        std::vector<std::string> names;
        for (const auto& w : found) names.push_back(w.text);
        return names;
    }

    // Members are destroyed in reverse order, so the directory is declared first and outlives the
    // app and the harness even if TearDown did not run.
    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<Harness> harness_;
    std::time_t now_ = 0;
};

// [SECTION] Sections

TEST_F(SidebarTest, PinnedSectionComesFirstAndHoldsItsChatsAlone) {
    // The pinned chat is in both lists, and the Chats section has to leave it out. That is why its
    // title is expected once and above the Folders header.
    app_->pinned_chats = {chat("p1", "Pinned one", now_)};
    app_->chats = {chat("p1", "Pinned one", now_), chat("c1", "First", now_), chat("c2", "Second", now_)};
    frames();
    EXPECT_LT(top_of("Pinned"), top_of("Folders"));
    EXPECT_LT(top_of("Folders"), top_of("Chats"));
    EXPECT_EQ(text_count("Pinned one"), 1u);
    EXPECT_LT(top_of("Pinned one"), top_of("Folders"));
    EXPECT_GT(top_of("First"), top_of("Chats"));

    // With the pinned list empty, the same entry of the chats list is no longer held back and
    // shows under Chats. The section header goes too; the match is exact, so "Pinned one" does not
    // count as "Pinned".
    app_->pinned_chats.clear();
    frames();
    EXPECT_FALSE(text("Pinned"));
    EXPECT_GT(top_of("Pinned one"), top_of("Chats"));
}

// A group label is drawn when it differs from the label of the row before, not once per date.
// Chats are shown in list order here and are not sorted by time.
TEST_F(SidebarTest, DateGroupsStartWhereTheLabelChanges) {
    // Today, today, yesterday, today again: the last row starts a group of
    // its own although "Today" was seen before.
    app_->chats = {chat("a", "A", now_), chat("b", "B", now_), chat("c", "C", now_ - 86400 - 60),
                   chat("d", "D", now_)};
    frames();
    EXPECT_EQ(text_count("Today"), 2u);
    EXPECT_EQ(text_count("Yesterday"), 1u);
    // 1 point of gap under the header, then 2 points before the first group
    // and 8 before every later one; each label row is 18 points tall.
    auto header = row("Chats");
    ASSERT_TRUE(header);
    // The 9 is half of the 18 point label row, as the centre is compared: 1 + 2 + 9 puts the first
    // label's centre 12 points under the header. text() gives the first "Today", which is the one
    // meant.
    EXPECT_NEAR(text("Today")->rect.center().y, header->rect.max.y + 1 + 2 + 9, 0.6);
    // The same sum with the larger gap of a later group: 1 + 8 + 9 is 18 points from the bottom of
    // row B to the centre of the label.
    EXPECT_NEAR(text("Yesterday")->rect.center().y, row("B")->rect.max.y + 1 + 8 + 9, 0.6);
    // Between two rows with a label in between lie 1 + 8 + 18 + 1 + 2, so 30 points. Checking the
    // full distance also fixes the space below the label, which the two checks above do not see.
    EXPECT_NEAR(row("C")->rect.min.y - row("B")->rect.max.y, 1 + 8 + 18 + 1 + 2, 0.6);
}

// What stands at the end of the Chats section depends on three things: whether there are rows to
// show, whether more pages exist, and whether one is on its way. Each case sets all three and
// names the texts that must and must not appear.
TEST_F(SidebarTest, EndOfTheChatsSection) {
    struct Case {
        std::vector<api::ChatListItem> chats, pinned;
        bool more, loading;
        std::vector<const char*> shown, hidden;
    };
    const api::ChatListItem p = chat("p", "Pinned", now_), c = chat("c", "Chat", now_);
    const std::vector<Case> cases{
        {{}, {}, false, false, {"No chats yet"}, {"Load more", "Loading\u2026"}},
        {{}, {}, true, true, {}, {"No chats yet", "Load more", "Loading\u2026"}},  // first page on its way
        {{p}, {p}, true, false, {}, {"No chats yet", "Load more"}},               // every chat is pinned
        {{c}, {}, true, false, {"Load more"}, {"No chats yet"}},
        {{c}, {}, true, true, {"Loading\u2026"}, {"Load more"}},
        {{c}, {}, false, false, {}, {"Load more", "Loading\u2026", "No chats yet"}},
    };
    for (const Case& k : cases) {
        app_->chats = k.chats;
        app_->pinned_chats = k.pinned;
        // Nothing is signed in, so asking for a page changes nothing here.
        app_->more_chats = k.more;
        // Set anew for each case, because the frame of a case that shows "Load more" marks the
        // list as loading and the next case would inherit that.
        app_->loading_more_chats = k.loading;
        // One frame: the label in view asks for a page, which signed out
        // only marks the list as loading.
        frames(1);
        for (const char* t : k.shown) EXPECT_TRUE(text(t)) << t;
        for (const char* t : k.hidden) EXPECT_FALSE(text(t)) << t;
    }
}

TEST_F(SidebarTest, HeaderClickFoldsASectionButItsAddButtonDoesNot) {
    app_->chats = {chat("c1", "Only chat", now_)};
    app_->folders = {folder("f1", "Work")};
    frames();
    // The add button lies in the Folders header, so a click on it could also count as a click on
    // the header. "Work" still being there shows that it did not fold the section.
    ASSERT_TRUE(harness_->click("New Folder", gui::WidgetRole::Button));
    frames();
    EXPECT_TRUE(text("Work"));
    // The add button opens the new-folder dialog instead.
    auto* dialog = app_->modal.get<app::Modal::NewFolder>();
    // The lookup gives null when another dialog or none is open, so it is asserted before the
    // parent is read. No parent means that the new folder goes to the top level.
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->parent_id);
    // The dialog has to be closed before the headers below can be clicked.
    harness_->press_key(gui::Key::Escape);
    frames();
    ASSERT_TRUE(harness_->click("Folders", gui::WidgetRole::Button));
    frames();
    EXPECT_FALSE(text("Work"));
    ASSERT_TRUE(harness_->click("Chats", gui::WidgetRole::Button));
    frames();
    EXPECT_FALSE(text("Only chat"));
    // A header reports an open section as selected. value_or(true) picks the value that fails the
    // check, so a header that reports no state does not pass as closed.
    EXPECT_FALSE(row("Chats")->selected.value_or(true));
    // Closed stays closed for the run, through sign-out and new lists alike.
    app_->chats.push_back(chat("c2", "Another", now_));
    frames();
    EXPECT_FALSE(text("Another"));
    ASSERT_TRUE(harness_->click("Chats", gui::WidgetRole::Button));
    frames();
    EXPECT_TRUE(text("Another"));
}

TEST_F(SidebarTest, NavigationRowsAndHeader) {
    // The local id tells one open chat from another without a server. A different id at the end
    // shows that the click on the product name started a new chat.
    const std::string chat_before = app_->current_chat.local_id;
    frames();
    click_text("Notes");
    frames(1);
    EXPECT_EQ(app_->view, app::View::Notes);
    click_text("Workspace");
    frames(1);
    EXPECT_EQ(app_->view, app::View::Workspace);
    // Leftovers of an earlier search are planted first. Without them, the checks that the Search
    // row clears the text and the results would pass even if it did nothing.
    app_->search_results = std::vector<api::ChatListItem>{};
    app_->chat_search_text = "old";
    click_text("Search");
    frames(1);
    EXPECT_EQ(app_->chat_search_text, "");
    EXPECT_FALSE(app_->search_results);
    app_->modal = app::Modal::None{};  // the search dialog covers the sidebar
    frames(1);
    // The product name in the header works as a button for a new chat in chat mode. In code mode
    // it starts over in the code view instead, which the code mode test covers.
    click_text("Corvane");
    frames(1);
    EXPECT_NE(app_->current_chat.local_id, chat_before);
    ASSERT_TRUE(harness_->click("Close Sidebar", gui::WidgetRole::Button));
    frames(1);
    EXPECT_FALSE(app_->config.sidebar_open);
}

TEST_F(SidebarTest, HeaderShowsTheServerIconOrTheAccentCircle) {
    // Decoding at once on the asking thread, so the outcome is there on the next frame.
    gui::install_image_loaders(harness_->ctx(), nullptr, {}, [](std::function<void()> work) { work(); });
    // The picture takes a detour through a file because write_png writes to a path. One flat
    // colour is enough, as a single pixel is compared later.
    const std::vector<uint8_t> orange_png = [] {
        const std::string path = (picture_dir() / "server_icon_source.png").string();
        EXPECT_TRUE(gui::testing::write_png(path, kestrine::PixelImage::filled({8, 8}, gui::Color{230, 110, 20, 255})));
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    struct Case {
        const char* name;
        std::optional<std::string> uri;  // what the image address lookup gives
        std::vector<uint8_t> bytes;
        bool icon;
    };
    // The two cases with bytes have different addresses, so the picture registered for the first
    // cannot stand in for the second. Whatever keeps the icon from being there, the accent circle
    // is expected in its place.
    const std::vector<Case> cases = {
        {"icon", "bytes://icon-0", orange_png, true},
        {"not an image", "bytes://icon-1", {'<', 'h', 't', 'm', 'l', '>'}, false},
        {"fetch failed", "", {}, false},
        {"still loading", std::nullopt, {}, false},
    };
    const gui::Color accent = palette(harness_->ctx())[Accent];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes are registered only where the case has an address with text in it. The stored
        // lookup result below is set in every case and replaces that of the case before.
        if (c.uri && !c.uri->empty()) gui::register_image_bytes(harness_->ctx(), *c.uri, c.bytes);
        app_->image_uris[std::string(SERVER_ICON_PATH)] = c.uri;
        frames();
        auto name = text("Corvane");
        ASSERT_TRUE(name);
        // Whether a picture or a circle was drawn cannot be read from the texts, so the frame is
        // rendered and one pixel compared. A point is a pixel in this picture, so positions serve
        // directly as indexes.
        const kestrine::PixelImage shot = harness_->render();
        // The icon's centre is 23 points left of the product name's left edge.
        const gui::Color at = shot.at(static_cast<size_t>(name->rect.min.x - 23), static_cast<size_t>(name->rect.center().y));
        const gui::Color want = c.icon ? gui::Color{230, 110, 20, 255} : accent;
        // Each channel may differ by 3, which allows for rounding while drawing. The orange and
        // the accent must stay further apart than that for the test to mean anything.
        EXPECT_NEAR(at.r, want.r, 3);
        EXPECT_NEAR(at.g, want.g, 3);
        EXPECT_NEAR(at.b, want.b, 3);
        if (c.icon) {
            EXPECT_TRUE(harness_->save_png((picture_dir() / "sidebar_server_icon.png").string()));
        }
    }
}

TEST_F(SidebarTest, CodeModeLeavesOnlyTheHeaderAndTheUser) {
    app_->chats = {chat("c1", "A chat", now_)};
    app_->config.app_mode = app::AppMode::Code;
    // An open session and a composer that is not asking for focus are the starting point, so both
    // changes checked after the click must come from the click.
    app_->code.current_session_id = "s1";
    app_->code.focus_composer = false;
    const std::string chat_before = app_->current_chat.local_id;
    frames();
    // The chat and folder lists are filled or empty as in chat mode; it is the mode alone that
    // hides them. The texts are matched exactly.
    for (const char* gone : {"New Chat", "Search", "Notes", "Folders", "Chats", "A chat"}) {
        EXPECT_FALSE(text(gone)) << gone;
    }
    EXPECT_TRUE(text("Ann Lee"));
    click_text("Corvane");
    EXPECT_EQ(app_->code.current_session_id, std::nullopt);
    // The code composer took the focus in the same frame.
    EXPECT_TRUE(harness_->ctx().memory().has_focus(gui::Id::make(std::string_view("code_composer_input"))));
    // The header click resets the code view and leaves the open chat alone, unlike the same click
    // in chat mode.
    EXPECT_EQ(app_->current_chat.local_id, chat_before);
}

// [SECTION] Folders

TEST_F(SidebarTest, FolderTreeOrderNestingAndBrokenParents) {
    // Names sort without case, equal names keep list order; a folder whose
    // parent is gone shows at the top; two folders naming each other as
    // parent both show at the top rather than vanish.
    app_->folders = {folder("b", "beta"), folder("A", "Alpha"), folder("a", "alpha"), folder("k", "kid", "A"),
                     folder("o", "orphan", "deleted"), folder("x", "xray", "y"), folder("y", "yankee", "x")};
    frames();
    // "Alpha" comes before "alpha" because it is earlier in the list; without case the names are
    // equal. The folder "kid" is missing because its parent is closed, while "orphan" and the two
    // that name each other appear as if they had no parent.
    EXPECT_EQ(rows_in(0, 300), (std::vector<std::string>{"Alpha", "alpha", "beta", "orphan", "xray", "yankee"}));
    ASSERT_TRUE(harness_->click("Alpha", gui::WidgetRole::Button));
    frames();
    EXPECT_TRUE(app_->expanded_folders.contains("A"));
    // An opened folder's children come right after it, before the next folder of the parent's
    // level, so "kid" stands before "alpha".
    EXPECT_EQ(rows_in(0, 300),
              (std::vector<std::string>{"Alpha", "kid", "alpha", "beta", "orphan", "xray", "yankee"}));
    EXPECT_GT(row("kid")->rect.min.x, row("Alpha")->rect.min.x + 10);
    // A folder with subfolders and no chats shows only the subfolders; one
    // with neither shows "Empty" until its chats arrive.
    EXPECT_FALSE(text("Empty"));
    ASSERT_TRUE(harness_->click("beta", gui::WidgetRole::Button));
    frames();
    EXPECT_TRUE(text("Empty"));
    // The folder's chats are put in by hand, as no server answers here. Their arrival must replace
    // the "Empty" line without another click on the folder.
    app_->folder_chats["b"] = {chat("in-b", "Inside beta", now_)};
    frames();
    EXPECT_FALSE(text("Empty"));
    EXPECT_GT(top_of("Inside beta"), row("beta")->rect.max.y);
    // The second click closes the folder and takes its id out of the expanded set, which hides its
    // chats from the list.
    ASSERT_TRUE(harness_->click("beta", gui::WidgetRole::Button));
    frames();
    EXPECT_FALSE(app_->expanded_folders.contains("b"));
    EXPECT_FALSE(text("Inside beta"));
}

// A chain of 300 folders, each the parent of the next and each expanded, shows that the tree walk
// copes with depth and that the indent stops growing. At more than 10 points a level, a plain
// indent would need over 3000 points.
TEST_F(SidebarTest, DeepFolderChainStaysReadable) {
    for (int i = 0; i < 300; ++i) {
        // The first folder has no parent; folder i names folder i - 1. Building them in this order
        // also means that a parent is listed before its child.
        app_->folders.push_back(folder("d" + std::to_string(i), "level " + std::to_string(i),
                                       i ? std::optional<std::string>("d" + std::to_string(i - 1)) : std::nullopt));
        app_->expanded_folders.insert("d" + std::to_string(i));
    }
    frames();
    auto first = row("level 0");
    auto fifth = row("level 5");
    ASSERT_TRUE(first && fifth);
    EXPECT_GT(fifth->rect.min.x, first->rect.min.x);
    // Scrolled to the end, the deepest rows keep a usable width.
    harness_->hover(first->rect.center());
    // 200 turns of 2000 points are 400,000 points, while 300 rows of at most 41 points come to
    // 12,300. The surplus makes sure that the end is reached.
    for (int i = 0; i < 200; ++i) harness_->scroll({0, -2000}, gui::WheelUnit::Point);
    frames(10);
    auto deepest = row("level 299");
    ASSERT_TRUE(deepest);
    // The window is 1000 points wide, but the sidebar is narrow. A deepest row of at least 139
    // points shows that the indent is limited and does not eat up the row.
    EXPECT_GE(deepest->rect.width(), 139);
}

// [SECTION] Chat rows

TEST_F(SidebarTest, RowSelectionFollowsTheViewAndBusyChatsShowADot) {
    app_->chats = {chat("c1", "Open chat", now_), chat("c2", "Parked chat", now_), chat("c3", "Idle chat", now_)};
    app_->current_chat.id = "c1";
    // A chat that runs in the background is known by its state, not by its list entry. The id ties
    // this state to the row of "Parked chat".
    chat::ChatState parked = chat::ChatState::create({});
    parked.id = "c2";
    api::Message running;
    running.id = "m1";
    running.role = "assistant";
    // The unfinished answer is what makes the chat busy. "Idle chat" has no background state and
    // serves as the row without a dot.
    running.done = false;
    parked.insert_message(running);
    app_->background_chats.push_back(std::move(parked));
    frames();
    EXPECT_TRUE(row("Open chat")->selected.value_or(false));
    // The open chat stays the same, but another page is in view, so its row must no longer look
    // selected.
    app_->view = app::View::Workspace;
    frames();
    EXPECT_FALSE(row("Open chat")->selected.value_or(true));

    auto image = harness_->render();
    // Samples one pixel at mid height, a given distance from the row's right edge, and calls it
    // the dot if it is a strong blue. The lambda holds the picture by reference, so it reads the
    // new one after the second render.
    auto dot_at = [&](std::string_view title, float from_right) {
        gui::Rect r = row(title)->rect;
        auto px = image.at(static_cast<size_t>(r.max.x - from_right), static_cast<size_t>(r.center().y));
        return px.b > 200 && px.g > 140 && px.r < 60;
    };
    EXPECT_TRUE(dot_at("Parked chat", 12));
    EXPECT_FALSE(dot_at("Idle chat", 12));
    // Hovered, the dot moves left to make room for the menu button.
    harness_->hover(row("Parked chat")->rect.center());
    frames(2);
    image = harness_->render();
    EXPECT_TRUE(dot_at("Parked chat", 36));
    // The menu button appears with the pointer over the row, which is why the dot gives way: from
    // 12 to 36 points off the right edge.
    EXPECT_TRUE(harness_->find("Chat menu", gui::WidgetRole::Button));
}

TEST_F(SidebarTest, ChatMenuEntriesAndTheMoveSubmenu) {
    app_->pinned_chats = {chat("p1", "Pinned chat", now_)};
    app_->chats = {chat("p1", "Pinned chat", now_), chat("c1", "Plain chat", now_)};
    app_->folders = {folder("f1", "Work"), folder("f2", "Drafts", "f1"), folder("f0", "Archive box")};
    frames();
    // Menus are painted in the Foreground layer, so this filter keeps the sidebar's own texts out,
    // such as a folder that is also named in the submenu. The result is in painting order, so
    // comparing it also checks the order of the entries.
    auto labels_in_menu = [&] {
        std::vector<std::string> found;
        for (const auto& t : harness_->texts()) {
            if (t.layer.order == gui::Order::Foreground) found.push_back(t.text);
        }
        return found;
    };
    // The pointer position comes from the row on screen, and the menu needs a frame to open and
    // another to be read.
    harness_->right_click_at(row("Plain chat")->rect.center());
    frames(2);
    EXPECT_EQ(labels_in_menu(), (std::vector<std::string>{"Pin", "Rename", "Clone", "Move to folder", "Share",
                                                          "Download", "Archive", "Delete"}));
    ASSERT_TRUE(harness_->hover_over("Move to folder"));
    frames(2);
    // The submenu is drawn from inside its entry.
    EXPECT_EQ(labels_in_menu(),
              (std::vector<std::string>{"Pin", "Rename", "Clone", "Move to folder", "No folder", "Archive box",
                                        "Work", "   Drafts", "Share", "Download", "Archive", "Delete"}));
    // Two presses, as a menu and its submenu are open. A leftover would cover the sidebar and mix
    // its texts into the next list.
    harness_->press_key(gui::Key::Escape);
    harness_->press_key(gui::Key::Escape);
    frames();

    // The pinned chat's row under Pinned offers "Unpin"; opened by its
    // button, the menu keeps the row lit while the pointer is in the menu.
    harness_->hover(row("Pinned chat")->rect.center());
    frames(1);
    ASSERT_TRUE(harness_->click("Chat menu", gui::WidgetRole::Button));
    frames(2);
    EXPECT_EQ(labels_in_menu().front(), "Unpin");
    auto rename = harness_->find_text("Rename");
    ASSERT_TRUE(rename);
    harness_->hover(rename->rect.center());
    frames(2);
    // The button belongs to a lit row. It would be gone if the row went dark once the pointer left
    // it for the menu, and the menu would lose the row it belongs to.
    EXPECT_TRUE(harness_->find("Chat menu", gui::WidgetRole::Button));
}

// The "Move to folder" submenu, from a chat row's menu and from the top bar's: as wide
// as its entries need (not the window), each subfolder's icon indented with its name.
TEST_F(SidebarTest, MoveSubmenuFitsItsEntriesAndIndentsSubfolderIcons) {
    app_->chats = {chat("c1", "Plain chat", now_)};
    app_->folders = {folder("f1", "Work"), folder("f2", "Drafts", "f1"), folder("f3", "Old", "f2")};
    app_->current_chat.id = "c1";
    chat::Message question;
    question.id = "q";
    question.role = "user";
    question.content = "Hello there";
    app_->current_chat.insert_message(std::move(question));
    app_->current_chat.current_id = "q";
    harness_->ctx().set_theme_preference(gui::ThemePreference::Dark);
    struct Case {
        const char* name;
        // The ASSERT inside such a function ends only that function. The hover over the entry that
        // follows then fails too, and that one ends the test.
        std::function<void()> open_menu;
        const char* entry;
        const char* picture;
    };
    // Both menus lead to the same folder submenu, so the same measurements apply to each. They
    // differ in how the menu is opened and in the text of the entry that opens the submenu.
    const std::vector<Case> cases = {
        {"sidebar",
         [&] { harness_->right_click_at(row("Plain chat")->rect.center()); },
         "Move to folder", "move_submenu_sidebar.png"},
        {"top bar", [&] { ASSERT_TRUE(harness_->click("More", gui::WidgetRole::Button)); }, "Move",
         "move_submenu_top_bar.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames();
        c.open_menu();
        frames(2);
        ASSERT_TRUE(harness_->hover_over(c.entry));
        frames(2);
        const auto image = harness_->render();
        EXPECT_TRUE(gui::testing::write_png((picture_dir() / c.picture).string(), image));
        // The submenu's entries (the sidebar lists a folder of the same name beneath it).
        auto entry = [&](std::string_view label) {
            for (const auto& t : harness_->texts())
                if (t.text == label && t.layer.order == gui::Order::Foreground) return t.rect;
            // The failure is noted by hand because the function returns a rectangle and cannot use
            // ASSERT. The empty one lets the measurements go on.
            ADD_FAILURE() << label;
            return gui::Rect{};
        };
        // Three spaces stand for one level, so "Old", two levels below "Work", has six. The names
        // must match exactly, spaces included.
        const gui::Rect top = entry("Work"), sub = entry("   Drafts"), subsub = entry("      Old");
        // The submenu's right edge: where its fill ends on the top entry's line.
        const auto y = static_cast<size_t>(top.center().y);
        // The point 4 to the right of the text is taken as the submenu's plain background. Both
        // the edge search and the icon search compare with this colour.
        const gui::Color fill = image.at(static_cast<size_t>(top.max.x) + 4, y);
        // Walks right until the colour changes or the picture ends. A submenu as wide as the
        // window would run far past the limit of 320 that is checked next.
        size_t right = static_cast<size_t>(top.max.x) + 4;
        while (right + 1 < image.width() && image.at(right + 1, y) == fill) ++right;
        EXPECT_LT(static_cast<float>(right) - top.min.x, 320.0f);
        // The icon is the first ink left of each name.
        auto icon_left = [&](const gui::Rect& label) {
            // Looks at a strip 7 pixels high, from 3 above the middle to 3 below, and not at a
            // single line, since an icon can have a gap at its centre. It starts 34 points left of
            // the label and gives -1 when it meets no ink.
            const auto line = static_cast<size_t>(label.center().y);
            for (size_t x = static_cast<size_t>(label.min.x) - 34; x < static_cast<size_t>(label.max.x); ++x)
                for (size_t dy = 0; dy < 7; ++dy)
                    if (!(image.at(x, line - 3 + dy) == fill)) return static_cast<float>(x);
            return -1.0f;
        };
        // The distance between the icons of two levels is the indent. If the icons stood still and
        // only the names moved, it would be 0. The third level must move by the same step again.
        const float step = icon_left(sub) - icon_left(top);
        EXPECT_GT(step, 8.0f);
        EXPECT_NEAR(icon_left(subsub) - icon_left(sub), step, 1.5f);
        harness_->press_key(gui::Key::Escape);
        harness_->press_key(gui::Key::Escape);
    }
}

TEST_F(SidebarTest, HostileTitlesStayOnOneLineInTheirRows) {
    // The titles cover extreme length, a forced text direction with two scripts, control
    // characters with joined emoji, and nothing but white space.
    app_->chats = {chat("long", std::string(10000, 'w'), now_),
                   chat("rtl", "\u202e\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u0645\u0631\u062d\u0628\u0627", now_),
                   chat("emoji", "\U0001F680 launch\r\n\tday \x07\x1b[31m \U0001F468\u200D\U0001F469\u200D\U0001F467", now_),
                   chat("blank", " \n\t ", now_)};
    frames();
    // These are the texts of the widgets, after the sidebar has prepared the titles, not the
    // titles given above. A title that broke into several lines would make its row taller and drop
    // it from the list.
    auto rows = rows_in(0, 300);
    ASSERT_EQ(rows.size(), 4u);
    std::vector<gui::Rect> boxes;
    for (const auto& t : harness_->texts()) {
        for (const auto& name : rows) {
            auto r = row(name);
            // A text belongs to the row that contains its centre. Texts elsewhere in the window
            // are passed over.
            if (!r->rect.contains(t.rect.center())) continue;
            // The painted title lies inside its row, one line high.
            EXPECT_GE(t.rect.min.x, r->rect.min.x);
            // The title must end 8 points before the row's right edge, with half a point for
            // rounding. The title of 10000 letters has to be cut to fit that.
            EXPECT_LE(t.rect.max.x, r->rect.max.x - 8 + 0.5);
            EXPECT_GE(t.rect.min.y, r->rect.min.y);
            EXPECT_LE(t.rect.max.y, r->rect.max.y);
            boxes.push_back(t.rect);
        }
    }
    // One text for each row: a title painted in pieces or not at all would change the number.
    EXPECT_EQ(boxes.size(), 4u);
    for (size_t i = 0; i < boxes.size(); ++i) {
        // No two titles may overlap, which would happen if one ran over into a neighbouring row.
        for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j]));
    }
    // No control character or direction override reaches the screen.
    for (const auto& name : rows) {
        EXPECT_EQ(name.find('\x1b'), std::string::npos);
        EXPECT_EQ(name.find("\u202e"), std::string::npos);
        EXPECT_EQ(name.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(row("New Chat"));  // the blank title
    // Widgets are told apart by id in this kind of interface. Titles that end up alike after
    // cleaning must not give two rows the same one.
    EXPECT_TRUE(harness_->id_clashes().empty());
}

// [SECTION] Drag and drop

TEST_F(SidebarTest, DraggingAChatOntoAnotherFolderOpensAndLoadsIt) {
    app_->folders = {folder("A", "Folder A"), folder("B", "Folder B")};
    app_->expanded_folders = {"A"};
    app_->folder_chats["A"] = {chat("x", "", now_)};
    frames();
    const gui::Pos2 from = row("New Chat")->rect.center();
    // The places of both folders are read before the drag begins, so the same points serve for the
    // moves, the release and the pixel checks.
    const gui::Pos2 onto_b = row("Folder B")->rect.center();
    const gui::Pos2 onto_a = row("Folder A")->rect.center();

    // Over its own folder: no highlight, and a release there changes nothing.
    harness_->press(from);
    // The pointer travels in six steps, at 1/6, 2/6 and so on of the way, as a drag is seen from
    // movement while the button is down. The sideways position stays the same, which the check of
    // the dragged title's place relies on.
    for (int i = 1; i <= 6; ++i) {
        harness_->hover({from.x, from.y + (onto_a.y - from.y) * static_cast<float>(i) / 6});
    }
    frames(1);
    EXPECT_EQ(harness_->last_output().platform_output.cursor_icon, gui::CursorIcon::Grabbing);
    // The title that follows the pointer is painted in the Tooltip layer, above the rest. The
    // layer tells it from the row's own title, which has the same text.
    bool ghost_on_top = false;
    for (const auto& t : harness_->texts()) {
        if (t.text == "New Chat" && t.layer.order == gui::Order::Tooltip) {
            ghost_on_top = true;
            EXPECT_NEAR(t.rect.min.x, from.x + 24, 1.5);
        }
    }
    EXPECT_TRUE(ghost_on_top);
    auto image = harness_->render();
    const Palette pal = palette_for(true);
    // Reads a point 100 to the right of the row's centre and calls the row lit when red is more
    // than 20 above the panel's own colour. The picture is held by reference, so after the next
    // render the same function judges the new one.
    auto lit = [&](gui::Pos2 at) {
        auto px = image.at(static_cast<size_t>(at.x + 100), static_cast<size_t>(at.y));
        return px.r > pal[SidePanel].r + 20;
    };
    EXPECT_FALSE(lit(onto_a));
    harness_->release(onto_a);
    frames();
    // A drop on the folder the chat is already in must not open, close or move anything, so the
    // expanded set is as it was.
    EXPECT_EQ(app_->expanded_folders, (std::set<std::string>{"A"}));

    // Onto folder B: lit while over it; the drop opens B.
    harness_->press(row("New Chat")->rect.center());
    for (int i = 1; i <= 6; ++i) {
        harness_->hover({from.x, from.y + (onto_b.y - from.y) * static_cast<float>(i) / 6});
    }
    frames(1);
    image = harness_->render();
    EXPECT_TRUE(lit(onto_b));
    harness_->release(onto_b);
    frames();
    // Without a server the opened folder is the visible result. That the move is sent and the
    // folder's list fetched is checked in the loopback test further down.
    EXPECT_TRUE(app_->expanded_folders.contains("B"));
}

// [SECTION] User area

TEST_F(SidebarTest, UserMenuEntriesFollowTheRole) {
    struct Case {
        const char* role;
        bool admin;
    };
    // The role must be exactly "admin"; another case or a trailing space does not count. All cases
    // use the same app, so each must leave the menu closed for the next.
    for (const Case& k : {Case{"admin", true}, Case{"Admin", false}, Case{"admin ", false}, Case{"user", false}}) {
        app_->user->role = k.role;
        frames();
        ASSERT_TRUE(harness_->click("Ann Lee", gui::WidgetRole::Button));
        frames(2);
        EXPECT_TRUE(text("Sign Out")) << k.role;
        EXPECT_TRUE(text("Settings"));
        EXPECT_TRUE(text("Sign Out"));
        // The words alone are not enough, as they could also be painted outside the menu, so the
        // layer has to be that of a menu as well.
        EXPECT_EQ(text("Admin Panel").has_value() && text("Admin Panel")->layer.order == gui::Order::Foreground,
                  k.admin)
            << k.role;
        // An admin follows the entry, which must also close the menu, and the others close it with
        // Escape. The check after the branch covers both ways.
        if (k.admin) {
            click_text("Admin Panel");
            frames();
            EXPECT_EQ(app_->view, app::View::Admin);
        } else {
            harness_->press_key(gui::Key::Escape);
            frames();
        }
        EXPECT_FALSE(text("Sign Out"));
    }
}

TEST_F(SidebarTest, UserMenuSettingsReplacesTheDialogAndSignOutEndsTheSession) {
    // A tab other than the first is chosen beforehand, so that the later check for General shows
    // that the menu entry resets it.
    app_->settings_tab = app::SettingsTab::About;
    frames();
    ASSERT_TRUE(harness_->click("Ann Lee", gui::WidgetRole::Button));
    frames(2);
    // Open, the area stays lit with the pointer elsewhere.
    harness_->hover({600, 300});
    frames(2);
    auto image = harness_->render();
    auto area = row("Ann Lee");
    ASSERT_TRUE(area);
    // Taken 20 points from the right edge at mid height, so the pixel shows the area's background
    // and can be compared with the hover colour of the dark palette.
    auto px = image.at(static_cast<size_t>(area->rect.max.x - 20), static_cast<size_t>(area->rect.center().y));
    EXPECT_EQ(px.r, palette_for(true)[RowHover].r);
    click_text("Settings");
    frames();
    EXPECT_TRUE(app_->modal.is<app::Modal::Settings>());
    EXPECT_EQ(app_->settings_tab, app::SettingsTab::General);
    app_->modal = app::Modal::None{};  // the settings window covers the sidebar
    frames();
    ASSERT_TRUE(harness_->click("Ann Lee", gui::WidgetRole::Button));
    frames(2);
    click_text("Sign Out");
    frames();
    EXPECT_FALSE(app_->user);
}

TEST_F(SidebarTest, ChristmasCountdownAboveTheUser) {
    testing::EnvGuard env;
    // Season and day both come from the environment here, so the result does not depend on the day
    // of the run.
    env.set("CORVANE_SEASON", "winter");
    app_->config.seasonal = true;
    struct Case {
        const char* today;
        std::optional<const char*> line;
    };
    // The line counts the days to the 25th: 25 - 20 gives "5 days", and one day has words of its
    // own. On the day itself and after it there is no line, although the season is still set to
    // winter.
    for (const Case& k : {Case{"2026-12-24", "Christmas is tomorrow"}, Case{"2026-12-20", "5 days to Christmas"},
                          Case{"2026-12-25", std::nullopt}, Case{"2027-01-03", std::nullopt}}) {
        // The day changes while the app keeps running and the next frames must follow, so the date
        // may not be remembered from the start.
        env.set("CORVANE_TODAY", k.today);
        frames();
        if (k.line) {
            auto line = text(*k.line);
            ASSERT_TRUE(line) << k.today;
            EXPECT_LT(line->rect.max.y, top_of("Ann Lee"));
        } else {
            EXPECT_FALSE(harness_->shows_text("to Christmas")) << k.today;
            EXPECT_FALSE(harness_->shows_text("Christmas is")) << k.today;
        }
    }
}

// [SECTION] Pictures

TEST_F(SidebarTest, PicturesInBothLooksWithMenusOpen) {
    app_->pinned_chats = {chat("p1", "Release checklist", now_)};
    // The ages of 0, 1, 3 and 40 days spread the chats over several date groups. The pinned chat
    // stands in both lists, as it does in the tests above.
    app_->chats = {chat("p1", "Release checklist", now_), chat("c1", "Parser rewrite notes", now_),
                   chat("c2", "", now_ - 86400), chat("c3", "Why is the build slow on CI?", now_ - 3 * 86400),
                   chat("c4", "Trip planning", now_ - 40 * 86400)};
    app_->folders = {folder("f1", "Work"), folder("f2", "Drafts", "f1"), folder("f3", "Personal")};
    app_->expanded_folders = {"f1"};
    app_->folder_chats["f1"] = {chat("w1", "Quarterly report", now_)};
    app_->more_chats = true;
    app_->background_chats.push_back(chat::ChatState::create({}));
    app_->background_chats.back().id = "c1";
    // These pictures are for looking at; the test fails only if one cannot be written. Both themes
    // are drawn from the same data, so the two can be compared.
    for (bool dark : {true, false}) {
        harness_->ctx().set_theme_preference(dark ? gui::ThemePreference::Dark : gui::ThemePreference::Light);
        frames();
        EXPECT_TRUE(harness_->save_png((picture_dir() / (dark ? "sidebar_dark.png" : "sidebar_light.png")).string()));
    }
    harness_->ctx().set_theme_preference(gui::ThemePreference::Dark);
    // The menu button shows on a hovered row, so the pointer has to be there before the click.
    ASSERT_TRUE(harness_->hover_over("Parser rewrite notes"));
    frames(1);
    ASSERT_TRUE(harness_->click("Chat menu", gui::WidgetRole::Button));
    frames(2);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "sidebar_chat_menu.png").string()));
    harness_->press_key(gui::Key::Escape);
    ASSERT_TRUE(harness_->click("Ann Lee", gui::WidgetRole::Button));
    frames(2);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "sidebar_user_menu.png").string()));
}

// [SECTION] Against the loopback server

nlohmann::json seeded_chat(const std::string& id, int64_t updated_at, std::optional<std::string> folder = std::nullopt) {
    // Makes a chat in the form in which the loopback server is seeded. The title follows from the
    // id, so chat "x" is found in the sidebar as "Chat x". The folder key is left out and not set
    // to null when there is none.
    nlohmann::json c = {{"id", id}, {"user_id", "u1"}, {"title", "Chat " + id}, {"updated_at", updated_at}};
    if (folder) c["folder_id"] = *folder;
    return c;
}

// Runs the sidebar against a loopback server with a signed-in app from the base class. Tests seed
// data through start, act on the sidebar, and then check both the app's lists and the requests the
// server logged. As answers arrive from background work, results are waited for with frames_until
// and not after a fixed number of frames.
class SidebarServerTest : public test::SignedInAppTest {
protected:
    // Signing in comes first, because the harness callback uses the app from its very first frame.
    void start(const nlohmann::json& data) {
        sign_in(data);
        harness_ = std::make_unique<Harness>(
            [this](gui::Context& ctx) {
                app_->frame();
                main_frame(*app_, ctx);
            },
            gui::Vec2{1000, 760});
        harness_->run_frames(3);
    }
    // The harness goes before the base class tears down, since its callback draws the app that the
    // base class holds.
    void TearDown() override {
        harness_.reset();
        SignedInAppTest::TearDown();
    }
    // Harness frames until the condition holds; background work wakes the loop.
    bool frames_until(const std::function<bool()>& done) {
        return gui_->frames_until([&] { harness_->run(); }, done);
    }
    // The whole line must match, method, path and query, so page 2 and page 3 are counted apart.
    size_t count(std::string_view line) const {
        auto all = requests();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    // Harness frames until no redraw was asked for during 300 ms.
    void quiet() { gui_->frames_until_quiet([&] { harness_->run(); }, std::chrono::milliseconds(300), 100); }
    // Downloads the chat of the row showing `row` through its menu; what was saved at `path`
    // once the toast says so (null when it did not).
    nlohmann::json download_through_menu(const std::string& row, const std::filesystem::path& path) {
        // Old toasts are removed, so the first one to appear afterwards belongs to this download.
        app_->toasts.clear();
        quiet();
        harness_->right_click_at(harness_->find(row, gui::WidgetRole::Button)->rect.center());
        harness_->run_until_settled();
        auto entry = harness_->find_text("Download");
        EXPECT_TRUE(entry);
        // A function with a result cannot use ASSERT, so it returns null. The callers demand an
        // array and fail on it.
        if (!entry) return nullptr;
        harness_->quick_click(entry->rect.center());
        EXPECT_TRUE(frames_until([&] { return !app_->toasts.empty(); }));
        if (app_->toasts.empty()) return nullptr;
        EXPECT_EQ(app_->toasts.front().text, "Saved to " + path.string());
        EXPECT_EQ(app_->toasts.front().kind, app::ToastKind::Success);
        std::ifstream in(path);
        // With exceptions off, a missing or broken file gives a discarded value instead of a
        // throw. That is no array either, so the callers notice it.
        return nlohmann::json::parse(in, nullptr, false);
    }
    nlohmann::json body_of(std::string_view line) const {
        // The log keeps the body as text, so it is parsed a second time here.
        return nlohmann::json::parse(logged(line)["body"].get<std::string>());
    }
    void scroll_list_to_end() {
        // The pointer is put over the chat list so that the wheel reaches it. 40 turns of 2000
        // points are 80,000, far more than 130 rows need.
        harness_->hover({140, 450});
        for (int i = 0; i < 40; ++i) harness_->scroll({0, -2000}, gui::WheelUnit::Point);
        harness_->run_frames(5);
    }
    std::unique_ptr<Harness> harness_;
};

TEST_F(SidebarServerTest, ScrollingToTheEndLoadsOnePageAtATime) {
    nlohmann::json chats = nlohmann::json::array();
    const int64_t now = std::time(nullptr);
    // 130 chats make pages of 60, 60 and 10. The times fall by ten minutes from one to the next,
    // which gives the server and the test the same order.
    for (int i = 0; i < 130; ++i) chats.push_back(seeded_chat("c" + std::to_string(i), now - i * 600));
    start({{"chats", chats}});
    ASSERT_EQ(app_->chats.size(), 60u);
    // The second page is slow to come: the label reads "Loading…" and no
    // second request goes out meanwhile.
    nlohmann::json page2 = nlohmann::json::array();
    for (int i = 60; i < 120; ++i) {
        page2.push_back({{"id", "c" + std::to_string(i)}, {"title", "Chat"}, {"updated_at", now - i * 600},
                         {"created_at", now - i * 600}});
    }
    // The held answer keeps the request open until release_held, which makes the loading state
    // last long enough to be looked at. It applies once, to the second page.
    server_->fault({{"path", "/api/v1/chats/?page=2"}, {"held", true}, {"times", 1}, {"json", page2}});
    scroll_list_to_end();
    EXPECT_TRUE(harness_->shows_text("Loading\u2026"));
    ASSERT_TRUE(frames_until([&] { return server_->held() == 1; }));
    // The end of the list stays in view during these frames, so a label that asked in each frame
    // would show up as further requests.
    harness_->run_frames(5);
    EXPECT_TRUE(harness_->shows_text("Loading\u2026"));
    EXPECT_EQ(count("GET /api/v1/chats/?page=2"), 1u);
    server_->release_held();
    ASSERT_TRUE(frames_until([&] { return app_->chats.size() == 120; }));
    harness_->run_frames(5);
    EXPECT_EQ(count("GET /api/v1/chats/?page=2"), 1u);
    // The last page is short: the label goes for good.
    scroll_list_to_end();
    ASSERT_TRUE(frames_until([&] { return app_->chats.size() == 130; }));
    harness_->run_frames(3);
    scroll_list_to_end();
    EXPECT_FALSE(harness_->shows_text("Load more"));
    EXPECT_FALSE(harness_->shows_text("Loading\u2026"));
    // The third page brings 10 chats where a full one has 60, and this tells the sidebar that it
    // was the last. A fourth page is therefore not asked for.
    EXPECT_EQ(count("GET /api/v1/chats/?page=3"), 1u);
    EXPECT_EQ(count("GET /api/v1/chats/?page=4"), 0u);
}

TEST_F(SidebarServerTest, APageThatIsNotJsonIsToldAndAskedAgainOnlyByAClick) {
    nlohmann::json chats = nlohmann::json::array();
    for (int i = 0; i < 70; ++i) chats.push_back(seeded_chat("c" + std::to_string(i), 1'700'000'000 - i));
    start({{"chats", chats}});
    // The broken answer is given once. The same request works the next time, so the click further
    // down can succeed.
    server_->fault({{"path", "/api/v1/chats/?page=2"}, {"times", 1}, {"body", "<html>gateway</html>"}});
    scroll_list_to_end();
    ASSERT_TRUE(frames_until([&] { return !app_->toasts.empty(); }));
    // The label is still in view during these frames. If it kept asking by itself, a failing
    // server would get one request after another and the user one toast after another.
    harness_->run_frames(10);
    EXPECT_EQ(app_->toasts.front().kind, app::ToastKind::Warning);
    EXPECT_EQ(count("GET /api/v1/chats/?page=2"), 1u);
    EXPECT_EQ(app_->chats.size(), 60u);
    ASSERT_TRUE(harness_->find("Load more", gui::WidgetRole::Link));
    ASSERT_TRUE(harness_->click("Load more", gui::WidgetRole::Link));
    ASSERT_TRUE(frames_until([&] { return app_->chats.size() == 70; }));
    // Two requests in all: the one made by scrolling, which failed, and the one made by the click.
    // The list grows from 60 to 70.
    EXPECT_EQ(count("GET /api/v1/chats/?page=2"), 2u);
}

TEST_F(SidebarServerTest, OpeningAFolderLoadsItsChatsAndDropsMoveChats) {
    // Chat x starts in folder A and chat y in none, so one drag can leave a folder and the other
    // has nothing to change.
    start({{"folders", {{{"id", "A"}, {"user_id", "u1"}, {"name", "Alpha"}}, {{"id", "B"}, {"user_id", "u1"}, {"name", "Beta"}}}},
           {"chats", {seeded_chat("x", 1'700'000'000, "A"), seeded_chat("y", 1'700'000'100)}}});
    // The folder's list comes late: the folder shows "Empty" meanwhile.
    server_->fault({{"path", "/api/v1/chats/folder/A/list?page=1"}, {"held", true}, {"times", 1},
                    {"json", {{{"id", "x"}, {"title", "Chat x"}, {"updated_at", 1'700'000'000}, {"created_at", 1}}}}});
    ASSERT_TRUE(harness_->click("Alpha", gui::WidgetRole::Button));
    harness_->run_frames(2);
    EXPECT_TRUE(app_->expanded_folders.contains("A"));
    EXPECT_TRUE(harness_->shows_text("Empty"));
    ASSERT_TRUE(frames_until([&] { return server_->held() == 1; }));
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Empty"));
    server_->release_held();
    ASSERT_TRUE(frames_until([&] { return harness_->find("Chat x", gui::WidgetRole::Button).has_value(); }));
    EXPECT_FALSE(harness_->shows_text("Empty"));

    // From folder A onto folder B's row.
    auto from = harness_->find("Chat x", gui::WidgetRole::Button)->rect.center();
    auto onto = harness_->find("Beta", gui::WidgetRole::Button)->rect.center();
    harness_->drag(from, onto, 8);
    ASSERT_TRUE(frames_until([&] { return requested("POST /api/v1/chats/x/folder"); }));
    // The move is sent as the id of the target folder alone. The target opens and its list is
    // fetched anew, which the next checks wait for.
    EXPECT_EQ(body_of("POST /api/v1/chats/x/folder"), (nlohmann::json{{"folder_id", "B"}}));
    EXPECT_TRUE(app_->expanded_folders.contains("B"));
    EXPECT_TRUE(frames_until([&] { return requested("GET /api/v1/chats/folder/B/list?page=1"); }));
    ASSERT_TRUE(frames_until([&] {
        auto it = app_->folder_chats.find("B");
        return it != app_->folder_chats.end() && !it->second.empty();
    }));

    // Out of its folder onto the Chats header; a chat in no folder dropped
    // there sends nothing.
    quiet();
    // The chat must be gone from folder A. With two rows of the same name, the next drag could
    // also start from the wrong one.
    ASSERT_EQ(harness_->find_all("Chat x", gui::WidgetRole::Button).size(), 1u);
    // The next move uses the same request line as the one before. Without an empty log, the wait
    // would end at once on the old entry.
    server_->admin("POST", "/__admin/log/clear");
    from = harness_->find("Chat x", gui::WidgetRole::Button)->rect.center();
    harness_->drag(from, harness_->find("Chats", gui::WidgetRole::Button)->rect.center(), 8);
    ASSERT_TRUE(frames_until([&] { return requested("POST /api/v1/chats/x/folder"); }));
    // A null folder id is how the chat is taken out of its folder; the key must be there and not
    // be left out.
    EXPECT_EQ(body_of("POST /api/v1/chats/x/folder"), (nlohmann::json{{"folder_id", nullptr}}));
    quiet();
    server_->admin("POST", "/__admin/log/clear");
    auto loose = harness_->find("Chat y", gui::WidgetRole::Button);
    ASSERT_TRUE(loose);
    harness_->drag(loose->rect.center(), harness_->find("Chats", gui::WidgetRole::Button)->rect.center(), 8);
    // That something is not sent can only be checked after the app has had time to send it, so
    // pending work is finished first.
    settle();
    EXPECT_FALSE(requested("POST /api/v1/chats/y/folder"));
}

TEST_F(SidebarServerTest, ChatMenuActions) {
    start({{"chats", {seeded_chat("a", 1'700'000'300), seeded_chat("b", 1'700'000'200)}}});
    // Only the id is set, without loading the chat, which is enough for the row menu to treat "a"
    // as the open one.
    app_->current_chat.id = "a";
    const std::string open_before = app_->current_chat.local_id;
    // Waits for quiet first, because answers to the previous action can move the rows between
    // reading a position and clicking it. An ASSERT in here leaves the lambda, not the test.
    auto choose = [&](const char* title, const char* entry) {
        quiet();
        harness_->right_click_at(harness_->find(title, gui::WidgetRole::Button)->rect.center());
        harness_->run_frames(2);
        auto t = harness_->find_text(entry);
        ASSERT_TRUE(t) << entry;
        harness_->click_at(t->rect.center());
        harness_->run_frames(2);
    };
    choose("Chat b", "Clone");
    ASSERT_TRUE(frames_until([&] { return requested("POST /api/v1/chats/b/clone"); }));
    EXPECT_EQ(body_of("POST /api/v1/chats/b/clone"), (nlohmann::json{{"title", "Clone of Chat b"}}));
    // Archiving another chat leaves the open one; archiving the open chat
    // starts a new chat first.
    choose("Chat b", "Archive");
    ASSERT_TRUE(frames_until([&] { return requested("POST /api/v1/chats/b/archive"); }));
    EXPECT_EQ(app_->current_chat.local_id, open_before);
    choose("Chat a", "Archive");
    // Checked without waiting for the server: the new chat is there as soon as the entry was
    // clicked.
    EXPECT_NE(app_->current_chat.local_id, open_before);
    EXPECT_TRUE(frames_until([&] { return requested("POST /api/v1/chats/a/archive"); }));
}

// The folder menu's entries and the Folders header's add button open their
// dialogs, and the dialogs reach the server.
TEST_F(SidebarServerTest, FolderMenuAndAddButtonOpenDialogsThatReachTheServer) {
    struct Case {
        const char* name;
        const char* entry;    // of the Alpha folder's menu; none: the header's add button
        const char* typed;    // into the dialog's field before saving
        const char* confirm;  // the dialog's button, with the padding its text has
        const char* request;
        nlohmann::json body;
    };
    // The cases share one folder and run in this order, so deleting it has to come last.
    const std::vector<Case> cases = {
        {"subfolder", "New Subfolder", "Kids", "  Save  ", "POST /api/v1/folders/", {{"name", "Kids"}, {"parent_id", "A"}}},
        {"top level", nullptr, "Top", "  Save  ", "POST /api/v1/folders/", {{"name", "Top"}, {"parent_id", nullptr}}},
        {"rename", "Rename", "", "  Save  ", "POST /api/v1/folders/A/update", {{"name", "Alpha"}}},
        {"delete", "Delete", "", "  Delete  ", "DELETE /api/v1/folders/A", nullptr},
    };
    start({{"folders", {{{"id", "A"}, {"user_id", "u1"}, {"name", "Alpha"}}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quiet();
        // The first two cases send the same request line. The log is cleared so that the second
        // cannot pass on the request of the first.
        server_->admin("POST", "/__admin/log/clear");
        if (c.entry) {
            harness_->right_click_at(harness_->find("Alpha", gui::WidgetRole::Button)->rect.center());
            harness_->run_frames(2);
            auto entry = harness_->find_text(c.entry);
            ASSERT_TRUE(entry);
            harness_->click_at(entry->rect.center());
        } else {
            ASSERT_TRUE(harness_->click("New Folder", gui::WidgetRole::Button));
        }
        harness_->run_frames(2);
        ASSERT_FALSE(app_->modal.empty());
        if (*c.typed) {
            harness_->type_text(c.typed);
        }
        // The confirm text carries its padding, which keeps it apart from a menu entry or another
        // button with the bare word. If several match, the last one found is clicked.
        auto confirm = harness_->find_all(c.confirm, gui::WidgetRole::Button);
        ASSERT_FALSE(confirm.empty());
        harness_->click_at(confirm.back().rect.center());
        ASSERT_TRUE(frames_until([&] { return requested(c.request); }));
        // A field left out counts as null.
        const nlohmann::json sent = c.body.is_null() ? nlohmann::json() : body_of(c.request);
        // Only the expected keys are compared, so further fields in the request do no harm. The
        // delete case has no body, and going through the items of a null value checks nothing.
        for (const auto& [key, value] : c.body.items()) EXPECT_EQ(sent.value(key, nlohmann::json()), value) << key;
        // The dialog closes after the server's answer. The next case clicks in the sidebar, so it
        // must be gone by then.
        ASSERT_TRUE(frames_until([&] { return app_->modal.empty(); }));
    }
}

// A quick click comes from the window as a press and a release in one batch,
// and the window draws again only when asked. The frame left on the screen
// shows the dialog the chat menu's entry opened, and no menu.
TEST_F(SidebarServerTest, AChatMenuEntryClickedInOneBatchLeavesOnlyItsDialogOnTheScreen) {
    start({{"chats", {seeded_chat("a", 1'700'000'300)}}});
    quiet();
    harness_->right_click_at(harness_->find("Chat a", gui::WidgetRole::Button)->rect.center());
    harness_->run_until_settled();
    auto rename = harness_->find_text("Rename");
    ASSERT_TRUE(rename);
    // No frame is run by the test after this, so the checks see the picture that the click itself
    // left behind.
    harness_->quick_click(rename->rect.center());
    EXPECT_TRUE(app_->modal.is<app::Modal::RenameChat>());
    EXPECT_TRUE(harness_->shows_text("Rename Chat"));
    EXPECT_FALSE(harness_->shows_text("Clone"));
}

TEST_F(SidebarServerTest, ServerIconIsFetchedOnce) {
    start({});
    // An entry in the table is not enough: it can exist without a value while the icon is still
    // being fetched, so the wait goes on until there is an address.
    ASSERT_TRUE(frames_until([&] {
        auto known = app_->image_uris.find(std::string(SERVER_ICON_PATH));
        return known != app_->image_uris.end() && known->second && !known->second->empty();
    }));
    harness_->run_frames(3);
    EXPECT_EQ(count("GET /static/favicon.png"), 1u);
    const std::string uri = *app_->image_uris[std::string(SERVER_ICON_PATH)];
    // A PNG file begins with a byte above the ASCII range followed by the letters "PNG", so the
    // comparison starts at index 1.
    EXPECT_EQ(gui_->registered(uri).substr(1, 3), "PNG");
}

TEST_F(SidebarServerTest, ClickingARowOpensThatChat) {
    nlohmann::json stored = seeded_chat("a", 1'700'000'300);
    // The list needs only the summary; the content here is what the server gives when the chat
    // itself is asked for. One message with a text found nowhere else shows that it was loaded.
    stored["chat"] = nlohmann::json::parse(R"({"title": "Chat a", "models": ["m1"],
        "history": {"currentId": "q", "messages": {"q": {"id": "q", "parentId": null, "role": "user",
            "content": "Where is it?", "timestamp": 1700000000, "childrenIds": []}}}})");
    start({{"chats", {stored, seeded_chat("b", 1'700'000'200)}}});
    ASSERT_TRUE(harness_->click("Chat a", gui::WidgetRole::Button));
    // Both conditions are needed: the id says which chat is open, and an empty awaited id says
    // that no load is still under way.
    ASSERT_TRUE(frames_until([&] { return app_->current_chat.id == "a" && !app_->awaited_chat_id; }));
    EXPECT_TRUE(requested("GET /api/v1/chats/a"));
    ASSERT_TRUE(frames_until([&] { return harness_->shows_text("Where is it?"); }));
    // The open chat's row asks nothing more of the server.
    server_->admin("POST", "/__admin/log/clear");
    // Clicking the open chat's row again must not load it a second time, so the log is emptied
    // first and has to stay without that request.
    ASSERT_TRUE(harness_->click("Chat a", gui::WidgetRole::Button));
    harness_->run_frames(3);
    EXPECT_FALSE(requested("GET /api/v1/chats/a"));

    // From another page the open chat's row brings the chat back.
    for (const char* page : {"Notes", "Workspace"}) {
        SCOPED_TRACE(page);
        auto nav = harness_->find_text(page);
        ASSERT_TRUE(nav);
        harness_->click_at(nav->rect.center());
        harness_->run_frames(2);
        // Asserted, because a page that did not change would let the check for the way back pass
        // without the row having done anything.
        ASSERT_NE(app_->view, app::View::Chat);
        ASSERT_FALSE(harness_->shows_text("Where is it?"));
        ASSERT_TRUE(harness_->click("Chat a", gui::WidgetRole::Button));
        harness_->run_frames(1);
        EXPECT_EQ(app_->view, app::View::Chat);
        EXPECT_TRUE(frames_until([&] { return harness_->shows_text("Where is it?"); }));
        EXPECT_EQ(app_->current_chat.id, "a");
    }
}

// The delete dialogs of the row menus, opened as a person does: Enter confirms,
// Escape cancels, in both cases without touching the pointer after the menu.
TEST_F(SidebarServerTest, EnterConfirmsADeleteDialogAndEscapeCancelsIt) {
    struct Case {
        const char* row;
        const char* title;
        const char* request;
    };
    const std::vector<Case> cases = {
        {"Chat a", "Delete chat?", "DELETE /api/v1/chats/a"},
        {"Alpha", "Delete folder?", "DELETE /api/v1/folders/A"},
    };
    start({{"folders", {{{"id", "A"}, {"user_id", "u1"}, {"name", "Alpha"}}}},
           {"chats", {seeded_chat("a", 1'700'000'300)}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Escape goes first, since it leaves the chat or folder in place for the round with Enter,
        // which deletes it.
        for (gui::Key key : {gui::Key::Escape, gui::Key::Enter}) {
            quiet();
            server_->admin("POST", "/__admin/log/clear");
            harness_->right_click_at(harness_->find(c.row, gui::WidgetRole::Button)->rect.center());
            harness_->run_until_settled();
            auto entry = harness_->find_text("Delete");
            ASSERT_TRUE(entry);
            harness_->quick_click(entry->rect.center());
            // The dialog must be on the screen right after the click, with no extra frame and no
            // pointer movement. The key that follows then shows that the dialog has the keyboard.
            ASSERT_TRUE(harness_->shows_text(c.title));
            harness_->quick_key(key);
            EXPECT_TRUE(app_->modal.empty());
            EXPECT_FALSE(harness_->shows_text(c.title));
            if (key == gui::Key::Enter) {
                EXPECT_TRUE(frames_until([&] { return requested(c.request); }));
            } else {
                // Time for a request to go out, as its absence is what is checked. The log was
                // cleared at the start of the round.
                settle();
                EXPECT_FALSE(requested(c.request));
            }
        }
    }
}

// Download from a chat's menu on a desktop without any file dialog (no portal, zenity or
// kdialog): the file goes into the user's download folder under a name that replaces no
// file there, and the toast says where.
TEST_F(SidebarServerTest, DownloadWithoutAFileDialogSavesIntoTheDownloadFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* user_dirs;  // the user-dirs.dirs text; none: no such file
        const char* folder;     // under the home folder
    };
    // The first case gives a folder with a space in its name and $HOME in its path, after a
    // comment and another entry that must be skipped. The second falls back to "Downloads" in the
    // home folder.
    const std::vector<Case> cases = {
        {"user-dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n", "Fetched files"},
        {"no user-dirs", nullptr, "Downloads"},
    };
    start({{"chats", {seeded_chat("a", 1'700'000'300)}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home, empty_path;
        ui::testing::EnvGuard env;
        // Set while the app is already running, so home and search path must be looked up at the
        // time of the download and not kept from the start.
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", std::nullopt);
        // Without a session bus there is no portal to ask, and with an empty directory as PATH
        // neither zenity nor kdialog is found. Together they leave no file dialog.
        env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        env.set("PATH", empty_path.path().string());
        if (c.user_dirs) {
            fs::create_directories(home.path() / ".config");
            std::ofstream(home.path() / ".config" / "user-dirs.dirs") << c.user_dirs;
        } else {
            fs::create_directories(home.path() / "Downloads");
        }
        const fs::path folder = home.path() / c.folder;
        fs::create_directories(folder);
        // A file with the plain name exists beforehand, so the first download already has to step
        // aside to "(1)".
        std::ofstream(folder / "chat-export-Chat a.json") << "mine";
        // The second round finds both the plain name and "(1)" taken and moves on to "(2)".
        for (const char* expected : {"chat-export-Chat a (1).json", "chat-export-Chat a (2).json"}) {
            const nlohmann::json saved = download_through_menu("Chat a", folder / expected);
            ASSERT_TRUE(saved.is_array());
            EXPECT_EQ(saved[0]["id"], "a");
        }
        // The user's own file must still have its old content, which a check of the new names
        // alone would not show.
        std::ifstream kept(folder / "chat-export-Chat a.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    }
}

// Download from a chat's menu with a file dialog: the dialog opens in the download folder
// with the title as the file name, its emoji kept and only what a file name cannot hold replaced.
TEST_F(SidebarServerTest, DownloadOffersTheTitleInTheDownloadFolder) {
    namespace fs = std::filesystem;
    nlohmann::json chat = seeded_chat("a", 1'700'000'300);
    // The title has an emoji and three characters that are replaced, the colon, the slash and the
    // question mark. It becomes "Parrots_ a_b_" behind the emoji, with the spaces kept.
    chat["title"] = "\xF0\x9F\xA6\x9C Parrots: a/b?";
    start({{"chats", {chat}}});
    test::TempDir home, bin;
    ui::testing::EnvGuard env;
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    const fs::path chosen = home.path() / "picked.json";
    {
        std::ofstream zenity(bin.path() / "zenity");
        // The script notes its arguments, one on each line, and prints a path as zenity does for
        // the file picked. The test can thus see what was offered and decide what was chosen.
        zenity << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (home.path() / "args").string()
               << "'\necho '" << chosen.string() << "'\n";
    }
    // The stream was closed by the end of the block, so the script is complete on disk. It still
    // needs the right to be executed.
    fs::permissions(bin.path() / "zenity", fs::perms::owner_all);
    app_->toasts.clear();
    quiet();
    harness_->right_click_at(harness_->find(chat["title"].get<std::string>(), gui::WidgetRole::Button)->rect.center());
    harness_->run_until_settled();
    auto entry = harness_->find_text("Download");
    ASSERT_TRUE(entry);
    harness_->quick_click(entry->rect.center());
    ASSERT_TRUE(frames_until([&] { return !app_->toasts.empty(); }));
    // The file goes where the dialog answered, not to the name that was offered, and the toast
    // names that place.
    EXPECT_EQ(app_->toasts.front().text, "Saved to " + chosen.string());
    std::ifstream in(home.path() / "args");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    // The offered path is the folder from user-dirs.dirs with the cleaned file name, handed over
    // as one argument.
    const std::string expected = "--filename=" + (home.path() / "Fetched").string() +
                                 "/chat-export-\xF0\x9F\xA6\x9C Parrots_ a_b_.json";
    EXPECT_NE(std::find(args.begin(), args.end(), expected), args.end()) << ::testing::PrintToString(args);
}

// A title far longer than a file name may be (64 emoji, 256 bytes) still saves: the name
// keeps as many whole emoji as fit, and so does the name that avoids an existing file.
TEST_F(SidebarServerTest, DownloadOfAVeryLongTitleSavesUnderANameThatFits) {
    namespace fs = std::filesystem;
    std::string parrots;
    for (int i = 0; i < 64; ++i) parrots += "\xF0\x9F\xA6\x9C";
    nlohmann::json chat = seeded_chat("a", 1'700'000'300);
    chat["title"] = parrots;
    start({{"chats", {chat}}});
    test::TempDir home, empty_path;
    ui::testing::EnvGuard env;
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("PATH", empty_path.path().string());
    const fs::path folder = home.path() / "Downloads";
    fs::create_directories(folder);
    // An emoji takes 4 bytes, so 200 bytes end exactly between two of them. With the 12 bytes of
    // "chat-export-" and the 5 of ".json" the name has 217 bytes, and " (1)" makes it 221.
    const std::string kept = parrots.substr(0, 200);  // 50 whole emoji
    // The first download creates the file that the second has to avoid. Both names keep the same
    // 50 emoji, so the number is added without shortening the title again.
    for (const std::string& expected : {"chat-export-" + kept + ".json", "chat-export-" + kept + " (1).json"}) {
        // The row is looked up by the text chat_row_title makes of the title, as the raw title
        // need not be what the row carries.
        const nlohmann::json saved = download_through_menu(chat_row_title(parrots), folder / expected);
        ASSERT_TRUE(saved.is_array());
        // Shortening concerns the file name alone; the title inside the export still has its 64
        // emoji.
        EXPECT_EQ(saved[0]["title"], parrots);
    }
}

TEST_F(SidebarServerTest, PinningTheOpenChatFlipsItAtOnce) {
    start({{"chats", {seeded_chat("a", 1'700'000'300)}}});
    app_->current_chat.id = "a";
    harness_->right_click_at(harness_->find("Chat a", gui::WidgetRole::Button)->rect.center());
    harness_->run_frames(2);
    harness_->click_at(harness_->find_text("Pin")->rect.center());
    // Read right after the click, before the server has answered: the open chat's own flag changes
    // first.
    EXPECT_TRUE(app_->current_chat.pinned);
    EXPECT_TRUE(app_->pinned_chats.empty());  // the lists follow the server's answer
    // The pinned list fills once the answers are in, and the section header can only appear in a
    // frame after that.
    ASSERT_TRUE(frames_until([&] { return !app_->pinned_chats.empty(); }));
    EXPECT_TRUE(requested("POST /api/v1/chats/a/pin"));
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Pinned"));
}

}  // namespace sidebar_test
}  // namespace corvane::ui::sidebar
