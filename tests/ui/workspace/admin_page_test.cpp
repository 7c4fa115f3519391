// The admin page and its user dialogs in the window against the loopback
// server, signed in as an administrator and as a plain user.

#include "src/ui/workspace/workspace.hpp"

#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/workspace/support/page_fixture.hpp"

#include "gui/modal.hpp"

#include <gmock/gmock.h>

#include <ctime>

namespace corvane::ui::workspace {
namespace {

using json = nlohmann::json;

// Bo and Cy are seeded on top of Root and Ann, so a full list holds four users. Root, with id a1,
// is the administrator the tests sign in as. The tests act through the window or by setting app
// state directly, then check the painted texts, the app's state and the server's request log.
class AdminPageTest : public test::PageTest {
protected:
    void SetUp() override {
        screen_ = {1300, 700};  // room for all six columns
        PageTest::SetUp();
        // Taken once, before seeding, so that the activity times of a test count back from one
        // moment: Cy at 300 seconds here, Di at 240 in the table test.
        now_ = static_cast<int64_t>(std::time(nullptr));
        server_->seed({{"users",
                        {{{"id", "u2"}, {"email", "bo@example.com"}, {"name", "Bo"}, {"role", "pending"}, {"created_at", 5}},
                         {{"id", "u3"}, {"email", "cy@example.com"}, {"name", "Cy"}, {"role", "user"}, {"last_active_at", now_ - 300}}}}});
    }
    // Signed in as Root, with the users loaded by the page's first visit.
    void open_as_admin() {
        // Signing in has to come before the page is shown: a plain user's visit sends no request,
        // and the wait for four users would run out.
        as_admin();
        show(app::View::Admin);
        ASSERT_TRUE(pump([&] { return app_->users.size() == 4; }));
        // The wait looks at the app's data, not at the window; one more frame makes sure the rows
        // are laid out before a test searches for them.
        harness_->run();
    }
    // Reads the app's state, so it can be true before a frame without the dialog has been painted.
    bool dialogs_closed() const { return !app_->workspace.user_edit && !app_->workspace.delete_user; }
    // Searches count too, because their query is not part of the path compared: two visits and two
    // keystrokes give 4.
    size_t user_loads() const { return requests("GET", "/api/v1/users/").size(); }
    // The text fields of the open dialog, top to bottom.
    std::vector<gui::WidgetInfo> dialog_fields() const {
        std::vector<gui::WidgetInfo> out;
        // The page behind the dialog has a search field of its own, so fields are kept by the
        // layer they are on. Adding and editing share one window id, which lets this serve both.
        const gui::LayerId layer = gui::Modal(user_edit_window_id()).layer();
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::TextEdit)) {
            if (w.layer == layer) out.push_back(w);
        }
        // Tests pick fields by position: 0 is the name, 1 the email and, when adding, 2 the
        // password.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
        return out;
    }
    // Whether the green dot is painted just right of the name.
    bool online_dot(std::string_view name) {
        // Looks along one row of pixels, at half the height of the name, over the 20 columns right
        // of its end. A pixel such as (34, 197, 94) counts as green; white text does not, as its
        // red is too high. Layout positions serve as pixel indexes, which needs one pixel per
        // point. A name that isn't shown gives false as well.
        auto label = harness_->find_text(name);
        if (!label) return false;
        auto image = harness_->render();
        const size_t y = static_cast<size_t>(label->rect.center().y);
        for (size_t x = static_cast<size_t>(label->rect.max.x); x < static_cast<size_t>(label->rect.max.x) + 20; ++x) {
            auto px = image.at(x, y);
            if (px.g > 150 && px.r < 80 && px.b < 130) return true;
        }
        return false;
    }
    // The colour of the brightest pixel inside the painted text.
    gui::Color ink(std::string_view text) {
        // The edges of letters are blended with what lies behind them, so on a dark background the
        // pixel with the largest r + g + b comes closest to the real text colour. On a light
        // background this would find the background instead. Text that isn't shown gives a default
        // colour.
        auto shown = harness_->find_text(text);
        if (!shown) return {};
        auto image = harness_->render();
        gui::Color best{};
        // Below any possible sum, so that even a black first pixel, with sum 0, is taken.
        int best_sum = -1;
        for (auto y = static_cast<size_t>(shown->rect.min.y); y < static_cast<size_t>(shown->rect.max.y); ++y) {
            for (auto x = static_cast<size_t>(shown->rect.min.x); x < static_cast<size_t>(shown->rect.max.x); ++x) {
                auto px = image.at(x, y);
                if (px.r + px.g + px.b > best_sum) {
                    best_sum = px.r + px.g + px.b;
                    best = px;
                }
            }
        }
        return best;
    }
    int64_t now_ = 0;
};

TEST_F(AdminPageTest, APlainUserIsToldAndNothingIsAsked) {
    show(app::View::Admin);
    harness_->run_frames(3);
    EXPECT_TRUE(shows("Only administrators can open the admin panel."));
    // It is the page that holds back here: load_users called directly below does reach the server.
    EXPECT_EQ(user_loads(), 0u);

    // Asked anyway, the server refuses, and the refusal is shown.
    app_->load_users();
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    EXPECT_NE(app_->toasts[0].text.find("401"), std::string::npos) << app_->toasts[0].text;
}

// Opened from the user menu, the page asks for the users once.
TEST_F(AdminPageTest, OpenedFromTheUserMenuThePageAsksForTheUsersOnce) {
    as_admin();
    show(app::View::Chat);
    ASSERT_TRUE(harness_->click("Root", gui::WidgetRole::Button));
    harness_->run_frames(2);
    ASSERT_TRUE(click_painted("Admin Panel"));
    ASSERT_TRUE(pump([&] { return app_->users.size() == 4; }));
    // A second request could still be under way when the users arrive; with no task running it
    // would already be in the log that is counted below.
    ASSERT_TRUE(pump([&] { return app_->tasks_running() == 0; }));
    harness_->run_frames(3);
    EXPECT_EQ(app_->view, app::View::Admin);
    EXPECT_EQ(user_loads(), 1u);
}

TEST_F(AdminPageTest, EachVisitLoadsOnceAndTheSearchAsksTheServerPerKeystroke) {
    open_as_admin();
    EXPECT_EQ(user_loads(), 1u);
    EXPECT_EQ(requests("GET", "/api/v1/users/")[0]["url"], "/api/v1/users/?page=1");
    // Further frames of the same visit must not ask again; leaving for the chat and coming back is
    // a new visit and does.
    harness_->run_frames(3);
    EXPECT_EQ(user_loads(), 1u);
    show(app::View::Chat);
    show(app::View::Admin);
    ASSERT_TRUE(pump([&] { return user_loads() == 2; }));

    auto fields = page_fields();
    ASSERT_EQ(fields.size(), 1u);
    harness_->click_at(fields[0].rect.center());
    // A frame after each letter makes them two changes of the search text, \"b\" and then \"bo\".
    // With the two visits before, that makes four loads.
    harness_->type_text("b");
    harness_->run();
    harness_->type_text("o");
    harness_->run();
    // Both keystrokes' searches travel at once and may reach the server in either order.
    ASSERT_TRUE(pump([&] { return user_loads() == 4 && app_->users.size() == 1; }));
    std::vector<std::string> urls;
    for (const auto& r : requests("GET", "/api/v1/users/")) urls.push_back(r["url"].get<std::string>());
    EXPECT_THAT(urls, ::testing::UnorderedElementsAre("/api/v1/users/?page=1", "/api/v1/users/?page=1",
                                                      "/api/v1/users/?page=1&query=b",
                                                      "/api/v1/users/?page=1&query=bo"));
}

// Active within five minutes shows the dot; seen with a minute to spare so a slow run stays inside the window.
TEST_F(AdminPageTest, TableShowsRolesActivityAndTheOwnRow) {
    // Seeding adds to the users already there, so the list now holds five.
    server_->seed({{"users", {{{"id", "u4"}, {"email", "di@example.com"}, {"name", "Di"}, {"last_active_at", now_ - 240}}}}});
    as_admin();
    show(app::View::Admin);
    ASSERT_TRUE(pump([&] { return app_->users.size() == 5; }));
    harness_->run();
    EXPECT_TRUE(shows("Overview"));
    EXPECT_TRUE(harness_->find("5"));
    // Small text may not reach its full colour in any pixel, so each channel may be off by up to
    // 15: a red of 0x60, which is 96, accepts 81 to 111.
    auto near = [](gui::Color a, gui::Color b) {
        return std::abs(a.r - b.r) < 16 && std::abs(a.g - b.g) < 16 && std::abs(a.b - b.b) < 16;
    };
    EXPECT_TRUE(near(ink("Pending"), palette_for(true)[Muted]));
    EXPECT_TRUE(near(ink("Admin"), gui::rgb(0x60, 0xa5, 0xfa)));
    EXPECT_TRUE(online_dot("Di"));
    // Cy was already 300 seconds inactive at set-up, and the time the test takes only adds to
    // that.
    EXPECT_FALSE(online_dot("Cy"));
    EXPECT_TRUE(shows("5 minutes ago"));
    // Everyone but Root can be deleted from here; Root's own role is plain text.
    EXPECT_EQ(harness_->find_all("Delete User", gui::WidgetRole::Button).size(), 4u);
    EXPECT_EQ(harness_->find_all("Edit User", gui::WidgetRole::Button).size(), 5u);
    EXPECT_TRUE(shows("Click on the user role button to change a user's role."));
}

TEST_F(AdminPageTest, TheRoleMenuSendsOnlyAChange) {
    open_as_admin();
    // The capital letter tells the button in the table from the lower-case entry in its menu. Bo
    // is pending already, so choosing that entry changes nothing and must send nothing.
    ASSERT_TRUE(click("Pending"));
    ASSERT_TRUE(click_painted("pending"));
    harness_->run_frames(2);
    EXPECT_TRUE(requests("POST", "/api/v1/users/u2/update").empty());

    ASSERT_TRUE(click("Pending"));
    ASSERT_TRUE(click_painted("admin"));
    ASSERT_TRUE(pump([&] { return !requests("POST", "/api/v1/users/u2/update").empty(); }));
    // The update carries the whole user, not just the role. Bo was seeded without a picture, so
    // the address of the profile image is sent in its place.
    EXPECT_EQ(requests("POST", "/api/v1/users/u2/update")[0]["json"],
              (json{{"email", "bo@example.com"}, {"name", "Bo"}, {"profile_image_url", "/api/v1/users/u2/profile/image"},
                    {"role", "admin"}}));
    // A successful change loads the list again, and the new role is then shown from that answer.
    ASSERT_TRUE(pump([&] { return user_loads() == 2; }));
    ASSERT_TRUE(pump([&] { return !shows("Pending"); }));
}

TEST_F(AdminPageTest, AddingAUserWaitsForTheServerAndKeepsWhatWasTyped) {
    open_as_admin();
    ASSERT_TRUE(click_button("Add User"));
    ASSERT_TRUE(app_->workspace.user_edit.has_value());
    EXPECT_TRUE(shows("Add User"));
    auto fields = dialog_fields();
    ASSERT_EQ(fields.size(), 3u);
    type_into(fields[0], "Eve");
    type_into(fields[1], "not-an-email");
    ASSERT_TRUE(click_button("Save"));  // no password yet
    EXPECT_TRUE(requests("POST", "/api/v1/auths/add").empty());
    // Fields are looked up again before typing, because the dialog may have moved since the first
    // lookup.
    type_into(dialog_fields()[2], "secret");
    ASSERT_TRUE(click_button("Save"));
    ASSERT_TRUE(pump([&] { return shows("The email format you entered is invalid."); }));
    ASSERT_TRUE(app_->workspace.user_edit.has_value());
    EXPECT_EQ(app_->workspace.user_edit->form.email, "not-an-email");
    EXPECT_EQ(app_->workspace.user_edit->form.name, "Eve");

    harness_->run_frames(2);  // the window grew by the refusal and is centred again
    type_into(dialog_fields()[1], "eve@example.com");
    ASSERT_TRUE(click_button("Save"));
    ASSERT_TRUE(pump([&] { return dialogs_closed() && app_->users.size() == 5; }))
        << fmt::format("{}", fmt::join(toast_texts(), " | ")) << server_->log().dump();
    auto sent = requests("POST", "/api/v1/auths/add");
    // The Save without a password never got to the server. The first request is the refused email,
    // the second the corrected one, which still carries the name and password typed before the
    // refusal.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["json"], (json{{"email", "eve@example.com"}, {"name", "Eve"}, {"password", "secret"}, {"role", "user"}}));
    EXPECT_TRUE(app_->toasts.empty());
}

// Played by a 0.6 server, which refuses a user update without the picture as a text: the
// stored one goes back unchanged.
TEST_F(AdminPageTest, EditingWithoutAPasswordKeepsItAndThePicture) {
    server_->version("0.6.42");
    // The id u3 exists already, so this changes Cy rather than adding a user, and open_as_admin
    // still finds four.
    server_->seed({{"users", {{{"id", "u3"}, {"email", "cy@example.com"}, {"name", "Cy"}, {"role", "user"},
                               {"profile_image_url", "data:image/png;base64,AAAA"}}}}});
    open_as_admin();
    auto edit = harness_->find_all("Edit User", gui::WidgetRole::Button);
    // Rows are newest first: the seeded users after Root and Ann.
    bool opened = false;
    // The buttons share one label, so they are tried in turn until the form that opens belongs to
    // u3.
    for (const auto& button : edit) {
        harness_->click_at(button.rect.center());
        harness_->run();
        if (app_->workspace.user_edit && app_->workspace.user_edit->form.user_id == "u3") {
            opened = true;
            break;
        }
        // A wrong dialog is closed and a frame run without it, or it would lie over the next
        // button.
        app_->workspace.user_edit.reset();
        app_->workspace.delete_user.reset();
        harness_->run();
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(shows("Edit User"));
    EXPECT_TRUE(shows("Leave empty to keep the current password"));
    type_into(dialog_fields()[0], "Cyrus");
    ASSERT_TRUE(click_button("Save"));
    ASSERT_TRUE(pump([&] { return dialogs_closed(); })) << fmt::format("{}", fmt::join(toast_texts(), " | "));
    auto sent = requests("POST", "/api/v1/users/u3/update");
    ASSERT_EQ(sent.size(), 1u);
    // No password key at all when the field is left empty: that is what keeps the old one.
    EXPECT_EQ(sent[0]["json"], (json{{"email", "cy@example.com"}, {"name", "Cyrus"},
                                     {"profile_image_url", "data:image/png;base64,AAAA"}, {"role", "user"}}));
    EXPECT_TRUE(app_->toasts.empty());
}

TEST_F(AdminPageTest, DeletingAsksFirstAndEscapeOrTheBackdropSendNothing) {
    open_as_admin();
    app_->workspace.delete_user = "u2";
    harness_->run_frames(2);
    EXPECT_TRUE(shows("Delete user?"));
    EXPECT_TRUE(shows("Bo (bo@example.com) and all of their data will be permanently deleted."));
    key(gui::Key::Escape);
    EXPECT_TRUE(dialogs_closed());
    // A dialog without a user id is the one for adding; the last check of this test makes sure
    // that closing it sent nothing.
    app_->workspace.user_edit = app::UserDialog{};
    harness_->run_frames(2);
    click_backdrop();
    EXPECT_TRUE(dialogs_closed());

    // A user no longer loaded is still deleted by id.
    app_->workspace.delete_user = "u2";
    app_->users.erase(std::remove_if(app_->users.begin(), app_->users.end(), [](const auto& u) { return u.id == "u2"; }),
                      app_->users.end());
    harness_->run_frames(2);
    // Name and email come from the loaded list, so for a missing user just the end of the sentence
    // is left.
    EXPECT_TRUE(harness_->find_text(" and all of their data will be permanently deleted."));
    EXPECT_FALSE(shows("Bo (bo"));
    ASSERT_TRUE(click_button("  Delete  "));
    // Closed by the click itself, without waiting for the answer as the Add User dialog does.
    EXPECT_TRUE(dialogs_closed());
    // The list already holds three users, so wait for the request itself.
    ASSERT_TRUE(pump([&] { return requests("DELETE", "/api/v1/users/u2").size() == 1; }));
    EXPECT_EQ(app_->users.size(), 3u);
    EXPECT_TRUE(requests("POST", "/api/v1/auths/add").empty());
}

TEST_F(AdminPageTest, TheServerRefusingToDeleteTheOwnAccountIsShown) {
    open_as_admin();
    // Root's own row has no delete button, so the dialog is opened through the state.
    app_->workspace.delete_user = "a1";
    harness_->run_frames(2);
    ASSERT_TRUE(click_button("  Delete  "));
    ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
    EXPECT_EQ(app_->toasts[0].text, "403 Action prohibited");
}

TEST_F(AdminPageTest, WebOnlyTabsOpenTheBrowser) {
    open_as_admin();
    ASSERT_TRUE(click_tab("Functions"));
    EXPECT_EQ(app_->workspace.admin_tab, app::AdminTab::Functions);
    EXPECT_TRUE(shows("This part of the admin panel isn't in Corvane yet. Open it in the web UI:"));
    auto open = button("Open in browser");
    ASSERT_TRUE(open);
    // The request is in the output of the frame of the click.
    harness_->press(open->rect.center());
    harness_->release(open->rect.center());
    const auto& urls = harness_->last_output().platform_output.open_urls;
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].url, server_->base_url() + "/admin/functions");

    // Without a client there is no server address to build the link from, so the same press opens
    // nothing.
    app_->client.reset();
    harness_->press(open->rect.center());
    harness_->release(open->rect.center());
    EXPECT_TRUE(harness_->last_output().platform_output.open_urls.empty());
}

// Paints three screens in two themes, six pictures in all, and compares none of them here.
TEST_F(AdminPageTest, Pictures) {
    open_as_admin();
    for (bool dark : {true, false}) {
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        harness_->run_frames(3);
        picture(fmt::format("admin_users_{}", dark ? "dark" : "light"));
        // The id at the end makes this the edit dialog; the empty text before it is the password.
        app_->workspace.user_edit = app::UserDialog{app::UserEdit{"Cy", "cy@example.com", "user", "", "u3"}, {}};
        harness_->run_frames(3);
        picture(fmt::format("admin_edit_user_{}", dark ? "dark" : "light"));
        // The edit dialog is still open here, so the delete question is pictured together with it.
        app_->workspace.delete_user = "u2";
        harness_->run_frames(3);
        picture(fmt::format("admin_delete_user_{}", dark ? "dark" : "light"));
        // Both are closed so that the next theme starts with the bare table.
        app_->workspace.user_edit.reset();
        app_->workspace.delete_user.reset();
        harness_->run();
    }
}

}  // namespace
}  // namespace corvane::ui::workspace
