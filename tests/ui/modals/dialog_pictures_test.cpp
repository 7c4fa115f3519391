// Every dialog in the window's own look, dark and light, written as pictures
// to look at (build/test-output/dialog_*.png).

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/window_app.hpp"
#include "src/preview/pack.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/support/window_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>

namespace corvane::ui::modals {
namespace {

using json = nlohmann::json;

// Each test hands picture() a name, a title that must show and a function that opens the dialog.
// The title and the dimmed backdrop are checked here; everything else about the look is left to
// whoever views the pictures.
class DialogPictures : public test::WindowTest {
protected:
    // Opens the dialog in both looks, checks the title and writes the pictures.
    void picture(const std::string& name, const std::string& title, const std::function<void()>& open) {
        // The function runs once for each look, because the end of the pass closes the dialog. It
        // therefore has to set up all that the dialog needs each time.
        for (bool dark : {true, false}) {
            app().config.theme = dark ? app::ThemeMode::Dark : app::ThemeMode::Light;
            open();
            harness_->run_frames(3);
            EXPECT_TRUE(harness_->shows_text(title)) << name;
            // The backdrop dims the page beside the dialog.
            auto image = harness_->render();
            // Four points in from the right edge and four down from the top: a spot beside the
            // dialog, where only the page and the backdrop are drawn.
            auto corner = image.at(static_cast<int>(harness_->ctx().screen_rect().max.x) - 4, 4);
            // The undimmed colour of the same look. The backdrop makes the page darker in both, so
            // comparing the red part is enough.
            auto page = palette_for(dark)[PageBackground];
            EXPECT_LT(corner.r, page.r) << name;
            // CORVANE_BINARY_DIR has to be defined by the build. Creating the folder is no error
            // when it already exists.
            std::filesystem::path out = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
            std::filesystem::create_directories(out);
            // The name and the look make up the file name: "share" gives dialog_share_dark.png and
            // dialog_share_light.png.
            EXPECT_TRUE(gui::testing::write_png(
                (out / fmt::format("dialog_{}_{}.png", name, dark ? "dark" : "light")).string(), image));
            // A dialog can come from either of the two slots, so both are emptied; one left over
            // would also be in the next picture.
            app().modal = app::Modal::None{};
            app().server_request.reset();
            harness_->run();
        }
    }

};

TEST_F(DialogPictures, PreviewEngine) {
    // The pack state lives outside the app and outlasts this test, so it is set back to idle at
    // the end.
    preview::set_pack_state(preview::PackDownloading{0.42f});
    picture("preview_engine", "Getting the preview engine", [&] {
        app().modal = app::Modal::PreviewEngine{{"/tmp/page.html", "HTML preview", "file:///tmp/page.html"}};
    });
    preview::set_pack_state(preview::PackIdle{});
}

TEST_F(DialogPictures, Shortcuts) {
    picture("shortcuts", "Keyboard shortcuts", [&] { app().modal = app::Modal::Shortcuts{}; });
}

TEST_F(DialogPictures, Share) {
    picture("share", "Share Chat", [&] { app().modal = app::Modal::ShareChat{"https://chat.example.com/s/5f2c-91ab"}; });
}

TEST_F(DialogPictures, ServerRequests) {
    // Questions from the server go into server_request and not into modal. For a confirmation and
    // for an input, the title looked for is the one in the data.
    picture("request_confirm", "Allow run_tests?", [&] {
        app().server_request = app::ServerRequest{
            .request_type = "confirmation",
            .data = {{"title", "Allow run_tests?"},
                     {"message", "The model wants to run the tool \"run_tests\" with:\n{\"path\": \"src/\"}"}}};
    });
    picture("request_input", "Project name", [&] {
        app().server_request = app::ServerRequest{
            .request_type = "input",
            .data = {{"title", "Project name"}, {"message", "What should the folder be called?"}, {"placeholder", "my-app"}}};
    });
    // The questions carry no title of their own in the data, so the dialog's fixed heading is
    // looked for. The timeout of 125000 ms is 2 minutes and 5 seconds.
    picture("request_questions", "The model has a question", [&] {
        app::ServerRequest request{
            .request_type = "request:user_input",
            .data = {{"questions",
                      {{{"id", "db"},
                        {"header", "Storage"},
                        {"question", "Which database should the service use?"},
                        {"options",
                         {{{"label", "PostgreSQL"}, {"description", "Relational, runs as its own server"}},
                          {{"label", "SQLite"}, {"description", "One file, no server"}}}}},
                       {{"id", "tests"}, {"header", "Tests"}, {"question", "Write tests first?"},
                        {"options", {{{"label", "Yes"}}, {{"label", "No"}}}}, {"allow_other", false}}}},
                     {"timeout_ms", 125000}}};
        // An answer given in advance, so the picture shows a chosen option. The key is the
        // question's id, and options count from 0, so index 1 is "SQLite".
        request.answers["db"] = json{{"type", "option"}, {"option_index", 1}, {"label", "SQLite"},
                                     {"description", "One file, no server"}};
        // Moving is fine here because each call builds a new request.
        app().server_request = std::move(request);
    });
}

TEST_F(DialogPictures, ChatDialogs) {
    // Times are set back from the present, so the chats have the same age on whatever day the
    // pictures are made.
    const int64_t now = std::time(nullptr);
    picture("rename", "Rename Chat", [&] { app().modal = app::Modal::RenameChat{"c1", "Trip planning \u2014 Lisbon"}; });
    picture("delete_chat", "Delete chat?", [&] { app().modal = app::Modal::DeleteChat{"c1", "Trip planning"}; });
    picture("delete_all", "Delete all chats?", [&] { app().modal = app::Modal::DeleteAllChats{}; });
    picture("archived", "Archived Chats", [&] {
        // Rows that are hard to lay out: a title far too long, right-to-left text with an emoji
        // and control characters, and an empty one. With 86400 seconds to a day, the ages run from
        // ten minutes to 400 days.
        app().archived_chats = {{"a1", "Quarterly report draft", now - 600, now - 600},
                                {"a2", std::string(400, 'W') + " very long", now - 86400 * 3, now},
                                {"a3", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd and emoji \U0001F680\u202e\x01", now - 86400 * 40, now},
                                {"a4", "", now - 86400 * 400, now}};
        app().modal = app::Modal::ArchivedChats{};
    });
    picture("archived_empty", "Archived Chats", [&] {
        // The rows of the picture before are still in the app and have to go first.
        app().archived_chats.clear();
        app().modal = app::Modal::ArchivedChats{};
    });
}

TEST_F(DialogPictures, FolderDialogs) {
    // "Clients" lies inside "Work", so the dialog for a new folder in "b" has a place two levels
    // deep to show.
    app().folders = {{"a", "Work", std::nullopt, false}, {"b", "Clients", "a", false}};
    picture("new_subfolder", "New Subfolder", [&] { app().modal = app::Modal::NewFolder{"Invoices", "b"}; });
    picture("edit_folder", "Edit Folder", [&] { app().modal = app::Modal::EditFolder{"b", "Clients"}; });
    picture("delete_folder", "Delete folder?", [&] { app().modal = app::Modal::DeleteFolder{"b", "Clients"}; });
}

TEST_F(DialogPictures, Search) {
    const int64_t now = std::time(nullptr);
    // The ages of one and two minutes and of 1, 4 and 20 days spread the chats over time; one
    // title is empty and one has 300 letters.
    app().chats = {{"c1", "Trip planning", now - 60, now - 60},
                   {"c2", "", now - 120, now - 120},
                   {"c3", "Recipe ideas", now - 86400, now - 86400},
                   {"c4", "Bug in the parser", now - 86400 * 4, now - 86400 * 4},
                   {"c5", std::string(300, 'L'), now - 86400 * 20, now - 86400 * 20}};
    // The text looked for is the title of a listed chat, which also shows that the list is filled.
    picture("search", "Trip planning", [&] {
        // Text left from an earlier search could hide chats from the list.
        app().chat_search_text.clear();
        app().modal = app::Modal::SearchChats{};
    });
}

}  // namespace
}  // namespace corvane::ui::modals
