// The login screen through the headless harness, against the loopback server.

#include "src/ui/frame/login.hpp"
#include "src/ui/frame/main_frame.hpp"

#include "src/app/app.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/pictures.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace corvane::ui::login {
namespace {

using gui::testing::Harness;
using namespace std::chrono_literals;

// Drives the signed-out screen in a windowless harness with a real App, mostly against one
// loopback server shared by the suite. On each frame the fixture lets the App run, then draws the
// sign-in card, or the main frame once a user is set. Tests type into fields found by caption,
// press Enter or click a button, then pump frames until the background request has changed the
// App's state. A check on drawn text needs a frame run after the change it looks for. This user is
// the record that tests seed into the server; its token "T" is what the retry test stores as a
// kept session.
const nlohmann::json kUser = {{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"},
                              {"name", "Ann"},  {"role", "user"},              {"token", "T"}};

class LoginTest : public ::testing::Test {
protected:
    // One server serves the whole suite, so whatever a test seeds or faults would carry into the
    // next one without the reset in SetUp.
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // The environment variable has to be set before start(), so that the App's saves land in the
    // temporary directory, where config_text() reads them.
    void SetUp() override {
        server_->reset();
        config_path_ = dir_.path() / "config.json";
        ::setenv("CORVANE_CONFIG", config_path_.c_str(), 1);
        start();
    }
    // A fresh App and window: the signed-out screen as the client starts.
    void start() {
        // The harness goes first because its frame callback dereferences app_. The old App must
        // also be gone before the new one is created.
        harness_.reset();
        app_.reset();
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        harness_ = std::make_unique<Harness>(
            [this](gui::Context& ctx) {
                // Runs before the drawing, so a user set or cleared here already decides which
                // screen this same frame shows.
                app_->frame();
                if (app_->user) {
                    main_frame(*app_, ctx);
                } else {
                    show(*app_, ctx);
                }
            },
            gui::Vec2{1000, 800});
    }
    void TearDown() override {
        // Same order as in start(): the callback's owner goes before the App it draws, while gui_
        // and dir_ are still alive.
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done) {
        // Callers assert on the result, since false means the condition did not come true.
        return gui_->frames_until([&] { harness_->run(); }, done);
    }
    // Reads the file anew on each call, so a test sees what is on disk and not the App's copy in
    // memory. A missing file gives an empty string.
    std::string config_text() const {
        std::ifstream in(config_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The pair must match the id source the login screen uses for its fields. If either part
    // changes on one side only, field() finds nothing and the focus checks fail.
    gui::Id field_id(std::string_view caption) const {
        return gui::Id::make(std::pair<std::string_view, std::string_view>("login_field", caption));
    }
    // Searches the widgets the harness currently reports, so at least one frame must have run
    // since start(). Returns a copy, or nullopt when the field is not on screen.
    std::optional<gui::WidgetInfo> field(std::string_view caption) const {
        for (const auto& w : harness_->widgets()) {
            if (w.id == field_id(caption)) return w;
        }
        return std::nullopt;
    }
    // Clicks the middle of the field to focus it, then types. The ASSERT returns only from this
    // helper: with a missing field the calling test records a failure but runs on.
    void type_into(std::string_view caption, const std::string& text) {
        auto f = field(caption);
        ASSERT_TRUE(f.has_value()) << caption;
        harness_->click_at(f->rect.center());
        harness_->type_text(text);
    }

    static inline std::unique_ptr<test::LoopbackServer> server_;
    test::TempDir dir_;
    std::filesystem::path config_path_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<Harness> harness_;
};

// The expected widths fit the window width less 48, capped at 400: 448 - 48 = 400 and 300 - 48 =
// 252. The gaps fit half of the height less 470, but at least 16: (800 - 470) / 2 = 165, (502 -
// 470) / 2 = 16, and at 400 the result would be negative, so 16 holds.
TEST(LoginLayout, CardWidthAndTopGap) {
    EXPECT_FLOAT_EQ(card_width(1000), 400);
    EXPECT_FLOAT_EQ(card_width(448), 400);
    EXPECT_FLOAT_EQ(card_width(300), 252);
    EXPECT_FLOAT_EQ(top_gap(800), 165);
    EXPECT_FLOAT_EQ(top_gap(502), 16);
    EXPECT_FLOAT_EQ(top_gap(400), 16);
}

TEST_F(LoginTest, FreshScreenShowsTheCardWithTheServerFieldFocused) {
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
    EXPECT_TRUE(harness_->shows_text("Connect to your Open WebUI server"));
    EXPECT_TRUE(harness_->shows_text(FOOTER));
    EXPECT_TRUE(harness_->ctx().memory().has_focus(field_id("Server URL")));
    // The idle screen must still ask for its next frame within about 33 ms; the tiny addition
    // absorbs rounding in the comparison.
    EXPECT_LE(harness_->last_output().repaint_delay, 0.033 + 1e-9);
    // A click beside the card takes the focus from every widget; the server field takes it back.
    type_into("Email", "");
    // Without this check the next step could pass merely because the server field never lost the
    // focus.
    ASSERT_TRUE(harness_->ctx().memory().has_focus(field_id("Email")));
    // The card is 400 wide and centred in a 1000 wide window, so it spans x from 300 to 700, and x
    // = 100 is well beside it.
    harness_->click_at({100, 400});
    harness_->run();
    EXPECT_TRUE(harness_->ctx().memory().has_focus(field_id("Server URL")));
}

// However the click or key reaches a fresh screen, the field the user chose keeps the
// focus while both texts are still empty, and what is typed goes into it.
TEST_F(LoginTest, FieldChosenOnAFreshScreenKeepsTheFocus) {
    using Choose = std::function<void(Harness&, gui::Pos2)>;
    const Choose separate_frames = [](Harness& h, gui::Pos2 at) { h.click_at(at); };
    const Choose one_batch = [](Harness& h, gui::Pos2 at) { h.quick_click(at); };
    // As a touchpad tap after the pointer was warped there: no motion reaches the window.
    const Choose without_motion = [](Harness& h, gui::Pos2 at) {
        // Both events are queued before any frame runs, so press and release arrive together and
        // no pointer position was announced beforehand.
        h.push_event(gui::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}});
        h.push_event(gui::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}});
        h.run_until_settled();
    };
    // Ignores the position: Email is reached only because the focus starts in the server field and
    // Tab moves on by one.
    const Choose tab = [](Harness& h, gui::Pos2) { h.quick_key(gui::Key::Tab); };
    struct Case {
        const char* how;
        std::string_view field;
        Choose choose;
    };
    const Case cases[] = {
        {"hover, press and release in separate frames", "Email", separate_frames},
        {"move, then press and release in one batch", "Email", one_batch},
        {"press and release without a motion", "Email", without_motion},
        {"press and release without a motion", "Password", without_motion},
        {"Tab from the server field", "Email", tab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " -> " + std::string(c.field));
        // Each case needs a new App, as text typed in the case before would leave the fields no
        // longer empty.
        start();
        harness_->run_frames(2);
        // Confirms the starting point, so that the later check proves the focus moved and was not
        // there already.
        ASSERT_TRUE(harness_->ctx().memory().has_focus(field_id("Server URL")));
        auto f = field(c.field);
        ASSERT_TRUE(f.has_value());
        c.choose(*harness_, f->rect.center());
        EXPECT_TRUE(harness_->ctx().memory().has_focus(field_id(c.field)));
        harness_->type_text("ann@example.com");
        // Extra frames give the server field the chance to take the focus back, which the next
        // check rules out.
        harness_->run_frames(3);
        EXPECT_TRUE(harness_->ctx().memory().has_focus(field_id(c.field)));
        // The same text is typed in both cases; only the member it should land in differs.
        EXPECT_EQ(c.field == "Email" ? app_->login_email : app_->login_password, "ann@example.com");
        EXPECT_EQ(app_->login_server_url, "");
    }
}

TEST_F(LoginTest, EnterWithEmptyFieldsShowsTheErrorAndKeepsTheTexts) {
    harness_->run_frames(2);
    // Nothing is seeded and no server address is typed, so the message has to come from the form's
    // own check, within the frames of the key press.
    harness_->press_key(gui::Key::Enter);
    harness_->run();
    EXPECT_EQ(app_->login_error, std::optional<std::string>("Please fill in the server URL, email and password."));
    EXPECT_TRUE(harness_->shows_text("Please fill in the server URL, email and password."));
}

TEST_F(LoginTest, SignsInByTypingAndEnter) {
    // The seeded email and password are the ones typed below, so the server accepts them.
    server_->seed({{"users", {kUser}}});
    harness_->run_frames(2);
    type_into("Server URL", server_->base_url());
    type_into("Email", "ann@example.com");
    type_into("Password", "pw");
    EXPECT_EQ(app_->login_password, "pw");
    EXPECT_FALSE(harness_->shows_text("pw"));  // masked
    // The server keeps the sign-in until the test has seen the form wait for it.
    server_->fault({{"method", "POST"}, {"path", "/api/v1/auths/signin"}, {"held", true}, {"pass", true}, {"times", 1}});
    harness_->press_key(gui::Key::Enter);
    EXPECT_TRUE(app_->signing_in);
    // Waits until the request has reached the server and is held there. From then on the form
    // stays in its waiting state however slow the machine is, so the checks below do not race with
    // the answer.
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    harness_->run();
    EXPECT_TRUE(app_->signing_in);
    EXPECT_TRUE(harness_->shows_text("Signing in\u2026"));
    EXPECT_FALSE(harness_->find_by_role(gui::WidgetRole::Spinner).empty());
    // The held request now goes on to its normal answer, which signs the user in.
    server_->release_held();
    ASSERT_TRUE(pump([&] { return app_->user.has_value(); }));
    // With the user set, the frame callback switches from the card to the main frame; these frames
    // draw it before the texts are checked.
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("Sign in to Corvane"));
    EXPECT_TRUE(harness_->shows_text("New Chat"));
    const std::filesystem::path dir = test::picture_dir();
    EXPECT_TRUE(harness_->save_png((dir / "main_frame.png").string()));
}

TEST_F(LoginTest, WrongPasswordShowsTheServersTextInTheErrorBox) {
    server_->seed({{"users", {kUser}}});
    harness_->run_frames(2);
    type_into("Server URL", server_->base_url());
    type_into("Email", "ann@example.com");
    type_into("Password", "wrong");
    ASSERT_TRUE(harness_->click("Sign in", gui::WidgetRole::Button));
    // Waits for both, since an error alone could be seen while the attempt still counts as
    // running.
    ASSERT_TRUE(pump([&] { return !app_->signing_in && app_->login_error.has_value(); }));
    harness_->run();
    EXPECT_TRUE(harness_->shows_text(*app_->login_error));
    // Compares only the beginning, so the App may add further text after the server's sentence.
    EXPECT_TRUE(app_->login_error->starts_with("The email or password provided is incorrect.")) << *app_->login_error;
    EXPECT_EQ(app_->login_email, "ann@example.com");
}

// A server that is not Open WebUI answers with a long web page: the card says in one sentence
// which address answered what, and the box stays inside the card.
TEST_F(LoginTest, AnotherKindOfServerGetsOneSentenceInsideTheCard) {
    // The 6000 letters have no space to wrap at, so a box that showed the body as it came would be
    // pushed far beyond the card.
    const std::string page = "<!DOCTYPE html><html><head><title>Welcome</title></head><body>" +
                             std::string(6000, 'w') + "</body></html>";
    server_->fault({{"path", "/api/config"}, {"status", 404}, {"body", page}});
    harness_->run_frames(2);
    type_into("Server URL", server_->base_url());
    type_into("Email", "ann@example.com");
    type_into("Password", "pw");
    ASSERT_TRUE(harness_->click("Sign in", gui::WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return !app_->signing_in && app_->login_error.has_value(); }));
    harness_->run_frames(2);
    // An exact match: it proves that none of the page's own text got into the message.
    EXPECT_EQ(*app_->login_error, server_->base_url() + " answered with status 404, not as an Open WebUI server would.");
    auto shown = harness_->find_text("answered with status 404");
    ASSERT_TRUE(shown);
    // The button stands in for the card's inner width, which the harness does not report; one unit
    // of slack on either side allows for rounding.
    auto button = harness_->find("Sign in", gui::WidgetRole::Button);
    ASSERT_TRUE(button);
    // Within the card's width, as the button is.
    EXPECT_GE(shown->rect.min.x, button->rect.min.x - 1);
    EXPECT_LE(shown->rect.max.x, button->rect.max.x + 1);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "login_not_open_webui.png").string()));
}

TEST_F(LoginTest, EyeButtonShowsThePassword) {
    harness_->run_frames(2);
    type_into("Server URL", "x");
    type_into("Password", "secret");
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("secret"));
    ASSERT_TRUE(harness_->click("Show password", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(app_->show_password);
    EXPECT_TRUE(harness_->shows_text("secret"));
    // The button's label follows the state, so it is found under the other name once the password
    // is shown.
    EXPECT_TRUE(harness_->find("Hide password", gui::WidgetRole::Button).has_value());
}

TEST_F(LoginTest, RestoringShowsOnlyTheSpinnerAndNotice) {
    // Sets the flag by hand with no restore under way, so nothing can end the state before the
    // checks.
    app_->restoring = true;
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Restoring your session\u2026"));
    EXPECT_FALSE(harness_->shows_text("Sign in to Corvane"));
    // The version macro is a string literal, joined to the text before it when compiled.
    EXPECT_FALSE(harness_->shows_text("Corvane v" CORVANE_VERSION));
    EXPECT_FALSE(harness_->find_by_role(gui::WidgetRole::Spinner).empty());
    // Cancel gives the form back at once.
    ASSERT_TRUE(harness_->click("Cancel", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_FALSE(app_->restoring);
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
}

TEST_F(LoginTest, SigningInCanBeCancelled) {
    server_->seed({{"users", {kUser}}});
    // The first request to this path gets no answer, which keeps the sign-in running until Cancel
    // is clicked.
    server_->fault({{"path", "/api/config"}, {"hang", true}, {"times", 1}});
    harness_->run_frames(2);
    type_into("Server URL", server_->base_url());
    type_into("Email", "ann@example.com");
    type_into("Password", "pw");
    ASSERT_TRUE(harness_->click("Sign in", gui::WidgetRole::Button));
    harness_->run();
    ASSERT_TRUE(app_->signing_in);
    ASSERT_TRUE(harness_->click("Cancel", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_FALSE(app_->signing_in);
    EXPECT_TRUE(harness_->find("Sign in", gui::WidgetRole::Button).has_value());
}

TEST_F(LoginTest, KeptSessionOffersRetry) {
    server_->seed({{"users", {kUser}}});
    app_->config.server_url = server_->base_url();
    // Matches the token of the seeded user, so the server knows the session and Retry can sign in
    // without a password.
    app_->config.token = "T";
    app_->login_error = "network error: the server stopped answering";
    harness_->run_frames(2);
    const std::filesystem::path dir = test::picture_dir();
    EXPECT_TRUE(harness_->save_png((dir / "login_retry.png").string()));
    ASSERT_TRUE(harness_->click("Retry", gui::WidgetRole::Button));
    // Checked before pumping, as the flag would be down again once the session is restored.
    EXPECT_TRUE(app_->restoring);
    ASSERT_TRUE(pump([&] { return app_->user.has_value(); }));
    // Without a stored session there is nothing to retry.
    app_->sign_out();
    // An error is set again, so the absent button below can only be due to the missing session.
    app_->login_error = "400 wrong password";
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->find("Retry", gui::WidgetRole::Button).has_value());
}

TEST_F(LoginTest, ThemeButtonCyclesAndSavesEachTime) {
    harness_->run_frames(2);
    // The centre of the button, measured from the window's top right corner: x = 1000 - 14 - 17 =
    // 969 and y = 14 + 17 = 31.
    gui::Pos2 button{1000 - 14 - 17, 14 + 17};
    harness_->hover(button);
    // A default config starts the cycle, so the first click gives Light and the third comes round
    // to System.
    const app::ThemeMode expected[] = {app::ThemeMode::Light, app::ThemeMode::Dark, app::ThemeMode::System};
    for (app::ThemeMode mode : expected) {
        harness_->click_at(button);
        EXPECT_EQ(app_->config.theme, mode);
        // The file is read after every click, so one save at the end would not pass. The search
        // text depends on the single space the writer puts after the colon.
        EXPECT_NE(config_text().find(std::string("\"theme\": \"") + std::string(app::to_name(mode))),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::ui::login

namespace corvane::ui::login {
namespace {

// Pictures of the signed-out window in both looks, for looking at; the card's
// fill is the raised colour in the dark look and the page colour in the light.
TEST_F(LoginTest, PicturesInBothLooks) {
    const std::filesystem::path dir = test::picture_dir();
    app_->login_error = "401 Incorrect email or password";
    for (bool dark : {true, false}) {
        harness_->ctx().set_theme_preference(dark ? gui::ThemePreference::Dark : gui::ThemePreference::Light);
        // Lets the new look settle before the picture is taken.
        harness_->run_frames(3);
        auto image = harness_->render();
        Palette pal = palette_for(dark);
        // x = 500 - 190 = 310, ten inside the card's left edge at 300, where no text covers the
        // fill.
        auto px = image.at(500 - 190, 240);  // inside the card, left of the header
        kestrine::Color card = dark ? pal[Raised] : pal[PageBackground];
        // Compares the red channel only, with a tolerance of 2 for blending and rounding.
        EXPECT_NEAR(px.r, card.r, 2) << dark;
        EXPECT_TRUE(harness_->save_png((dir / (dark ? "login_dark.png" : "login_light.png")).string()));
    }
}

}  // namespace
}  // namespace corvane::ui::login
