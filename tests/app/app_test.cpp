// The App against the loopback server: start-up with and without a stored
// session, sign-in, sign-out, list loads and the messages that apply them.

#include "src/app/app.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace corvane::app {
namespace {

using test::FakeGui;
using test::LoopbackServer;
using test::TempDir;
using namespace std::chrono_literals;

// The token lets a stored session with "T" pass the server's check. A sign-in through the form
// gets a new token instead, one that begins with "tok-".
const nlohmann::json kUser = {{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"},
                              {"name", "Ann"},  {"role", "user"},              {"token", "T"}};

// The title is the same for all, so tests tell these entries apart by their id.
api::ChatListItem item(std::string id) {
    api::ChatListItem i;
    i.id = std::move(id);
    i.title = "t";
    return i;
}

// Runs a real App on the test's thread against a loopback server that the suite shares and SetUp
// resets. Tests call the App's methods, pump frames until a background answer has been applied,
// and then look at the App's public state, the server's request log and the settings file.
// CORVANE_CONFIG points to a file in the test's own directory and is set before an App starts, so
// no test reads or writes the user's settings.
class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // The server outlives the single test, so the users, faults and log of the one before have
        // to go.
        server_->reset();
        config_path_ = dir_.path() / "config.json";
        ::setenv("CORVANE_CONFIG", config_path_.c_str(), 1);
    }
    void TearDown() override {
        // Closed while CORVANE_CONFIG still names the temporary file, so that whatever the App
        // writes on its way out lands there.
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Replaces the App of an earlier call. The old one is destroyed by the assignment, after the
    // new one has been made, and references to it must not be used from then on. The limit of 20 s
    // is far above what a local answer takes; a test that wants the check to time out passes a
    // shorter one.
    App& start(Config config, std::chrono::milliseconds session_check_limit = 20s) {
        app_ = App::create({.gui = gui_,
                            .config = std::move(config),
                            .start_release_check = {},
                            .session_check_limit = session_check_limit}).value();
        return *app_;
    }
    App& start_signed_out() { return start(Config{}); }
    // The default token is the one kUser holds on the server, so it is accepted once kUser is
    // seeded. Any other text plays a token that the server refuses.
    Config stored_session(std::optional<std::string> token = "T") {
        Config c;
        c.server_url = server_->base_url();
        c.email = "ann@example.com";
        c.token = std::move(token);
        return c;
    }

    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done) {
        // The result tells whether the condition came to hold, so tests assert it before they read
        // what the answer should have brought.
        return gui_->frames_until([&] { app_->frame(); }, done);
    }
    // Every request path (with query) the server saw.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        // An entry reads "GET /api/v1/chats/?page=1". The query is part of it, so requested()
        // tells one page from another.
        for (const auto& entry : server_->log()) out.push_back(entry["method"].get<std::string>() + " " +
                                                               entry["url"].get<std::string>());
        return out;
    }
    bool requested(const std::string& line) const {
        auto all = requests();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Parsing throws when the file is missing, since the text is then empty. A test in which
    // nothing may have been saved asks whether the file exists first.
    nlohmann::json stored_file() const {
        std::ifstream in(config_path_);
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }
    bool has_toast(std::string_view text) const {
        return std::any_of(app_->toasts.begin(), app_->toasts.end(),
                           [&](const Toast& t) { return t.text == text; });
    }

    // Returns as soon as the user is known, while the lists and the live connection are still on
    // their way. A test that counts requests or sets a fault on a list has to wait for those
    // first, or the sign-in's own requests get mixed in.
    App& signed_in() {
        server_->seed({{"users", {kUser}}});
        auto& app = start(stored_session());
        EXPECT_TRUE(pump([&] { return app.user.has_value(); }));
        return app;
    }

    static inline std::unique_ptr<LoopbackServer> server_;
    TempDir dir_;
    std::filesystem::path config_path_;
    // Shared with the App, so a test can still move the clock or the zoom after the App has been
    // made.
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<App> app_;
};

// [SECTION] Start-up

TEST_F(AppTest, ADamagedSettingsFileIsToldOnceNamingTheKeptCopy) {
    const std::string copy = config_path_.string() + ".broken";
    const std::string told = "The settings in " + config_path_.string() +
                             " could not be read, so the defaults are used; the damaged file was kept as " + copy;
    const struct {
        const char* name;
        std::string text;
        // Whether the App must warn and keep a copy. Blank text counts as no settings at all, not
        // as damage.
        bool tells;
    } cases[] = {
        {"cut short", R"({"server_url":"https://a.example","tok)", true},
        {"not UTF-8", "{\"email\":\"\xff\"}", true},
        {"a repeated key", R"({"email":"a","email":"b"})", true},
        {"blank", "  \n", false},
        {"good", R"({"email":"ann@example.com"})", false},
    };
    for (const auto& c : cases) {
        // A copy left by the case before would make the check for its existence pass by itself.
        std::filesystem::remove(copy);
        std::ofstream(config_path_, std::ios::binary | std::ios::trunc) << c.text;
        // Without a config passed in, the App reads the file that CORVANE_CONFIG names; start()
        // would hand it one and skip the reading under test.
        app_ = App::create({.gui = gui_, .config = std::nullopt, .start_release_check = {}}).value();
        EXPECT_EQ(has_toast(told), c.tells) << c.name;
        EXPECT_EQ(std::filesystem::exists(copy), c.tells) << c.name;
        if (!c.tells) continue;
        EXPECT_EQ(app_->toasts.back().kind, ToastKind::Warning);
        // Once: the next start reads the file the App saved.
        ASSERT_TRUE(app_->config.save());
        app_ = App::create({.gui = gui_, .config = std::nullopt, .start_release_check = {}}).value();
        EXPECT_TRUE(app_->toasts.empty()) << c.name;
    }
}

TEST_F(AppTest, StartsSignedOutWithoutStoredSession) {
    // An address and an email without a token fill in the login form but leave no session to
    // restore, so no client is made.
    Config config;
    config.server_url = "https://example.invalid";
    config.email = "ann@example.com";
    auto& app = start(config);
    EXPECT_FALSE(app.restoring);
    EXPECT_FALSE(app.client);
    EXPECT_EQ(app.login_server_url, "https://example.invalid");
    EXPECT_EQ(app.login_email, "ann@example.com");
    EXPECT_TRUE(app.login_password.empty());
}

TEST_F(AppTest, ARuntimeThatCannotStartIsAnErrorNotAnAbort) {
    // make_runtime takes the place of what creates the background threads. Its failure comes back
    // as the error of create(), with the step that failed put in front of the cause.
    auto made = App::create({.gui = gui_,
                             .config = Config{},
                             .start_release_check = {},
                             .make_runtime = [] { return Result<std::shared_ptr<rt::Runtime>>(Error("cannot start runtime threads: Resource temporarily unavailable")); }});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(),
              "starting the background work: cannot start runtime threads: Resource temporarily unavailable");
}

TEST_F(AppTest, StoredScaleSetsTheZoomAndZoomKeysChangeIt) {
    Config config;
    config.ui_scale = 3.0f;
    auto& app = start(config);
    // The stored 3.0 is held to a zoom of 2.0. The config keeps 3.0 until the first frame copies
    // the zoom actually in use back into it.
    EXPECT_FLOAT_EQ(gui_->zoom_factor(), 2.0f);
    EXPECT_FLOAT_EQ(app.config.ui_scale, 3.0f);
    app.frame();
    EXPECT_FLOAT_EQ(app.config.ui_scale, 2.0f);
    // Plays the zoom keys, which change the factor in the GUI; the next frame carries it over into
    // the config.
    gui_->set_zoom_factor(1.2f);
    app.frame();
    EXPECT_FLOAT_EQ(app.config.ui_scale, 1.2f);
    EXPECT_FALSE(std::filesystem::exists(config_path_));  // kept until the save slot runs
    // Writes at once, without waiting for that slot.
    app.save();
    EXPECT_FLOAT_EQ(stored_file()["ui_scale"].get<float>(), 1.2f);
}

TEST_F(AppTest, TokenWithoutServerAddressStartsNoCheck) {
    Config config;
    // A token alone names no server to ask, so the App starts signed out instead of waiting for a
    // check.
    config.token = "T";
    auto& app = start(config);
    EXPECT_FALSE(app.restoring);
    app.frame();
    EXPECT_TRUE(server_->log().empty());
}

TEST_F(AppTest, RestoresStoredSessionAndLoadsLists) {
    server_->seed({{"users", {kUser}},
                   {"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "First"}},
                              {{"id", "c2"}, {"user_id", "u1"}, {"title", "Pinned"}, {"pinned", true}}}},
                   {"models", {{{"id", "m1"}}}}});
    auto& app = start(stored_session());
    EXPECT_TRUE(app.restoring);
    ASSERT_TRUE(pump([&] { return app.user.has_value(); }));
    EXPECT_FALSE(app.restoring);
    EXPECT_EQ(app.user->name, "Ann");
    EXPECT_EQ(app.account_name, "Ann");
    ASSERT_TRUE(app.client);
    EXPECT_EQ(app.client->token(), std::optional<std::string>("T"));

    // Each list is an answer of its own and they come in no fixed order, so all are awaited
    // together.
    ASSERT_TRUE(pump([&] { return !app.chats.empty() && !app.pinned_chats.empty() && !app.models.empty(); }));
    EXPECT_EQ(app.chats.at(0).id, "c1");
    EXPECT_EQ(app.pinned_chats.at(0).id, "c2");
    // Nothing was selected and no default is set, so the first model of the list is taken.
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m1"});
    EXPECT_FALSE(app.loading_more_chats);
    // One chat is a short page, where a full one has 60, so no second page is expected.
    EXPECT_FALSE(app.more_chats);
    // The sign-in sends these on its own. Some may still be on their way when the lists above are
    // in, so each line is pumped for.
    for (const char* line : {"GET /api/v1/auths/", "GET /api/config", "GET /api/v1/users/user/settings",
                             "GET /api/models", "GET /api/v1/prompts/", "GET /api/v1/tools/", "GET /api/v1/knowledge/",
                             "GET /api/v1/folders/", "GET /api/v1/chats/?page=1", "GET /api/v1/chats/pinned"}) {
        EXPECT_TRUE(pump([&] { return requested(line); })) << line;
    }
    auto file = stored_file();
    EXPECT_EQ(file["token"], "T");
    EXPECT_EQ(file["email"], "ann@example.com");
    EXPECT_EQ(file["server_url"], server_->base_url());

    // The live connection comes up with the session's token.
    EXPECT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
    EXPECT_TRUE(app.socket_acks.has_value());
}

TEST_F(AppTest, FreeMemoryIsGivenBackOnceTheSignInListsHaveCome) {
    server_->seed({{"users", {kUser}},
                   {"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Projects"}}}},
                   {"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "First"}},
                              {{"id", "c2"}, {"user_id", "u1"}, {"title", "Pinned"}, {"pinned", true}}}},
                   {"models", {{{"id", "m1"}}}}});
    auto& app = start(stored_session());
    // Frames run since the lists were all in, at each trim.
    std::vector<int> frames_at_trim;
    // Stays at -1 until all lists are in. The first look that finds them makes it 0 and each later
    // look adds one, so a trim recorded with 0 would have come before a frame could draw them.
    int frames_since_loaded = -1;
    // Takes the place of the App's own trim and notes the moment instead of freeing anything. It
    // must be set before the first frame.
    app.frame_trim = TrimAfterFrames([&] { frames_at_trim.push_back(frames_since_loaded); });
    auto loaded = [&] {
        return !app.chats.empty() && !app.pinned_chats.empty() && !app.models.empty() && !app.folders.empty();
    };
    // The trim waits for the frames that first draw the lists: it asks for them itself.
    ASSERT_TRUE(pump([&] {
        if (frames_since_loaded >= 0 || loaded()) ++frames_since_loaded;
        return !frames_at_trim.empty();
    }));
    ASSERT_EQ(frames_at_trim.size(), 1u);
    EXPECT_GE(frames_at_trim[0], 1) << "no frame drew the lists before the trim";
    EXPECT_EQ(app.list_trim.trims(), 1u);
    // Later answers (another page, a reload) do not trim again.
    app.refresh_chat_lists();
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats; }));
    // This runs kFrames + 1 frames, one more than the countdown takes, so a second trim that had
    // been started would have shown by the end.
    for (int i = 0; i <= TrimAfterFrames::kFrames; ++i) app.frame();
    EXPECT_EQ(app.list_trim.trims(), 1u);
    EXPECT_EQ(frames_at_trim.size(), 1u);
}

TEST_F(AppTest, StoredSessionExpiresOnlyWhenTheCheckIsRefused) {
    // No user is seeded, so the server knows no such token and refuses it.
    auto& app = start(stored_session("stale"));
    ASSERT_TRUE(pump([&] { return !app.restoring; }));
    EXPECT_FALSE(app.user);
    EXPECT_FALSE(app.client);
    EXPECT_EQ(app.login_error, std::optional<std::string>("Your session has expired. Please sign in again."));
    // A refusal drops only the token. The email stays for the form, and the next start has nothing
    // to check.
    EXPECT_TRUE(stored_file()["token"].is_null());
    EXPECT_EQ(stored_file()["email"], "ann@example.com");
    // The login card already gives the reason.
    EXPECT_TRUE(app.toasts.empty());
}

TEST_F(AppTest, StoredSessionIsKeptWhenTheServerCannotSay) {
    struct Case {
        const char* name;
        // Taken once by the session check; the path and the count are added in the loop.
        nlohmann::json fault;  // on the session check; null: none
        std::string server_url;  // empty: the loopback server
        std::string error_prefix;
    };
    // None of these answers says that the token is bad, so the token has to stay, in memory and in
    // the file, and the user can try again later. Only the text on the login card differs.
    const Case cases[] = {
        {"server down", nullptr, "http://127.0.0.1:1", "network error: the server at http://127.0.0.1:1 cannot be reached"},
        {"server error", {{"status", 500}, {"json", {{"detail", "Something went wrong :/"}}}}, "",
         "Something went wrong :/"},
        {"a proxy's page", {{"status", 502}, {"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"}}, "",
         "answered with status 502, not as an Open WebUI server would."},
        {"web page", {{"status", 200}, {"body", "<!doctype html><html></html>"}}, "",
         "unexpected response from /api/v1/auths/: "},
        {"broken JSON", {{"status", 200}, {"body", "{\"id\": "}, {"headers", {{"Content-Type", "application/json"}}}},
         "", "unexpected response from /api/v1/auths/: "},
        {"silent server", {{"hang", true}}, "", "network error: the server stopped answering"},
    };
    server_->seed({{"users", {kUser}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) {
            // The case is const, so the path and the count go into a copy. With times at 1 the
            // first check meets the fault and the retry further down gets the server's real
            // answer.
            nlohmann::json fault = c.fault;
            fault["path"] = "/api/v1/auths/";
            fault["times"] = 1;
            server_->fault(fault);
        }
        auto config = stored_session();
        if (!c.server_url.empty()) config.server_url = c.server_url;
        // The short limit is for the silent server, which would otherwise hold the test for 20 s.
        auto& app = start(config, 300ms);
        ASSERT_TRUE(pump([&] { return !app.restoring; }));
        EXPECT_FALSE(app.user);
        ASSERT_TRUE(app.login_error);
        // Looked for anywhere in the text, not just at its start: the message for the proxy's page
        // begins with the server's address.
        EXPECT_NE(app.login_error->find(c.error_prefix), std::string::npos) << *app.login_error;
        EXPECT_EQ(app.config.token, std::optional<std::string>("T"));
        // A check without a verdict need not save anything, so the file may not exist; if it does,
        // the token must still be in it.
        EXPECT_TRUE(!std::filesystem::exists(config_path_) || stored_file()["token"] == "T");
        // Nothing listens at the address of the first case, so a retry there could not succeed.
        if (c.server_url.empty()) {
            // Retry asks again, and the server now answers.
            app.restore_session();
            EXPECT_TRUE(app.restoring);
            EXPECT_FALSE(app.login_error);
            ASSERT_TRUE(pump([&] { return app.user.has_value(); }));
            EXPECT_EQ(stored_file()["token"], "T");
        }
        // Closed before the next case sets its fault, which a request of this App could otherwise
        // use up.
        app_.reset();
    }
}

TEST_F(AppTest, CancelledWaitDropsTheLateAnswer) {
    server_->seed({{"users", {kUser}}});
    // The session check: the token stays stored, and the late acceptance is not applied.
    server_->fault({{"path", "/api/v1/auths/"}, {"held", true}, {"times", 1}, {"status", 200},
                    {"json", {{"id", "u1"}, {"email", "ann@example.com"}, {"name", "Ann"}, {"role", "user"},
                              {"token", "T"}}}});
    auto& app = start(stored_session());
    ASSERT_TRUE(app.restoring);
    // One call ends both kinds of wait: here the check of a stored session, further down the
    // sign-in form.
    app.cancel_sign_in();
    EXPECT_FALSE(app.restoring);
    EXPECT_EQ(app.config.token, std::optional<std::string>("T"));
    // The sign-in form: the late acceptance of the password is not applied either.
    server_->fault({{"path", "/api/v1/auths/signin"}, {"held", true}, {"times", 1}, {"status", 200},
                    {"json", {{"id", "u1"}, {"email", "ann@example.com"}, {"name", "Ann"}, {"role", "user"},
                              {"token", "late"}}}});
    app.login_server_url = server_->base_url();
    app.login_email = "ann@example.com";
    app.login_password = "pw";
    app.sign_in();
    ASSERT_TRUE(pump([&] { return requested("POST /api/v1/auths/signin"); }));
    // Two answers are held back by now: the one for the session check, cancelled above but still
    // open at the server, and the one for the sign-in.
    ASSERT_TRUE(pump([&] { return server_->held() == 2; }));
    app.cancel_sign_in();
    EXPECT_FALSE(app.signing_in);
    // Both answers come now, after the waits were cancelled.
    server_->release_held();
    // No task is left, so both late answers have been received. The extra frame handles whatever
    // message they may have put in the queue, and only then does an empty user prove that they
    // were dropped.
    ASSERT_TRUE(pump([&] { return app.tasks_running() == 0; }));
    app.frame();
    EXPECT_FALSE(app.user);
    EXPECT_FALSE(app.client);
    // Still the token from the start, not "late" from the second answer.
    EXPECT_EQ(app.config.token, std::optional<std::string>("T"));
}

TEST_F(AppTest, RuntimeRunsTwoNamedIoThreads) {
    start_signed_out();
    int io = 0;
    // Linux lists the threads of a process in this directory, one entry per thread. If it cannot
    // be opened, the count stays 0 and the test fails.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            // Skips "." and "..", which are no threads.
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // The kernel cuts thread names to 15 characters; this one has 10 and is compared
            // whole. getline has already taken off the line end.
            if (name == "corvane-io") ++io;
        }
        closedir(d);
    }
    // A thread left behind by the App of an earlier test in the same process would be counted here
    // as well.
    EXPECT_EQ(io, 2);
}

// [SECTION] Sign-in

TEST_F(AppTest, IncompleteLoginFormSendsNothing) {
    auto& app = start_signed_out();
    struct Case {
        const char* url;
        const char* email;
        const char* password;
    };
    // The fields are looked at after trimming: " / " loses its spaces and its slash and is empty,
    // and so is an email of three spaces. Each case has exactly one field that is missing in this
    // sense.
    for (const Case& c : {Case{"", "a@b", "pw"}, Case{" / ", "a@b", "pw"}, Case{"host", "   ", "pw"},
                          Case{"host", "a@b", ""}}) {
        app.login_server_url = c.url;
        app.login_email = c.email;
        app.login_password = c.password;
        app.sign_in();
        EXPECT_EQ(app.login_error, std::optional<std::string>("Please fill in the server URL, email and password."));
        EXPECT_FALSE(app.signing_in);
    }
    app.frame();
    EXPECT_TRUE(server_->log().empty());
}

TEST_F(AppTest, SignInStoresTheSessionAndSendsNoTokenBeforeIt) {
    server_->seed({{"users", {kUser}}});
    auto& app = start_signed_out();
    // The slash at the end and the spaces around the email are taken off before use. Paths are
    // joined to the address, and a slash kept there would double the one they begin with.
    app.login_server_url = server_->base_url() + "/";
    app.login_email = "  ann@example.com ";
    app.login_password = "pw";
    app.sign_in();
    EXPECT_TRUE(app.signing_in);
    // The password leaves the form as soon as the request is under way, whatever the answer will
    // be.
    EXPECT_TRUE(app.login_password.empty());
    EXPECT_EQ(app.login_server_url, server_->base_url());
    ASSERT_TRUE(pump([&] { return app.user.has_value(); }));
    EXPECT_FALSE(app.signing_in);
    ASSERT_TRUE(app.client && app.client->token());
    // A new token made by the server, so it cannot be the "T" that kUser was seeded with.
    EXPECT_TRUE(app.client->token()->starts_with("tok-"));
    EXPECT_EQ(stored_file()["token"], *app.client->token());

    auto log = server_->log();
    ASSERT_GE(log.size(), 2u);
    // The configuration is asked for first, so the App learns whether an Open WebUI server is
    // there before it sends the password.
    EXPECT_EQ(log[0]["url"], "/api/config");
    EXPECT_EQ(log[1]["url"], "/api/v1/auths/signin");
    // Neither request may carry a token, as none has been given out yet. The log keeps header
    // names in lower case.
    for (int i : {0, 1}) EXPECT_FALSE(log[i]["headers"].contains("authorization")) << i;
}

TEST_F(AppTest, SignInFailuresShowTheirText) {
    server_->seed({{"users", {kUser}}});
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: none
        const char* password;
        std::string expected_prefix;
    };
    // Another kind of server: a page of HTML for every path.
    const std::string page = "<!DOCTYPE html><html><head><title>Welcome to nginx!</title></head><body>" +
                             std::string(4000, 'x') + "</body></html>";
    const std::string base = server_->base_url();
    // The wording depends on what came back. JSON with status 200 but of another shape puts the
    // blame on the URL. A web page, or an error status without usable words, names the address and
    // the status. The server's own detail is shown for a refused password, but not for a refused
    // configuration, where "Not Found" would explain nothing.
    const Case cases[] = {
        // The server's own words, without the status number in front.
        {"wrong password", nullptr, "nope", "The email or password provided is incorrect. Please check for typos"},
        {"not a server", {{"path", "/api/config"}, {"status", 200}, {"json", {1, 2}}}, "pw",
         "The URL does not look like an Open WebUI server"},
        {"object without status or version", {{"path", "/api/config"}, {"status", 200}, {"json", {{"a", 1}}}}, "pw",
         "The URL does not look like an Open WebUI server"},
        {"config refused", {{"path", "/api/config"}, {"status", 404}, {"json", {{"detail", "Not Found"}}}}, "pw",
         base + " answered with status 404, not as an Open WebUI server would."},
        {"a web page for the configuration", {{"path", "/api/config"}, {"status", 200}, {"body", page}}, "pw",
         base + " answered with a web page, not as an Open WebUI server would."},
        {"a web page for the sign-in", {{"path", "/api/v1/auths/signin"}, {"status", 200}, {"body", page}}, "pw",
         base + " answered with a web page, not as an Open WebUI server would."},
        {"a missing page", {{"path", "/api/config"}, {"status", 404}, {"body", page}}, "pw",
         base + " answered with status 404, not as an Open WebUI server would."},
        {"sign-in refused by a web page", {{"path", "/api/v1/auths/signin"}, {"status", 405}, {"body", page}}, "pw",
         base + " answered with status 405, not as an Open WebUI server would."},
        {"sign-in answered with nothing", {{"path", "/api/v1/auths/signin"}, {"status", 502}}, "pw",
         base + " answered with status 502, not as an Open WebUI server would."},
    };
    auto& app = start_signed_out();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) server_->fault(c.fault);
        app.login_server_url = server_->base_url();
        app.login_email = "ann@example.com";
        app.login_password = c.password;
        app.sign_in();
        ASSERT_TRUE(pump([&] { return !app.signing_in; }));
        ASSERT_TRUE(app.login_error);
        EXPECT_TRUE(app.login_error->starts_with(c.expected_prefix)) << *app.login_error;
        // None of the page's markup may reach the login card.
        EXPECT_EQ(app.login_error->find('<'), std::string::npos) << *app.login_error;
        // The page has more than 4000 characters, so a message below 200 cannot quote it whole.
        EXPECT_LT(app.login_error->size(), 200u) << *app.login_error;
        EXPECT_FALSE(app.user);
        // Removes the fault of this case together with the users, so the user has to be seeded
        // again for the next one.
        server_->reset();
        server_->seed({{"users", {kUser}}});
    }
    // After all these failures no token may be stored. The file itself need not exist.
    EXPECT_FALSE(std::filesystem::exists(config_path_) && stored_file()["token"].is_string());
}

// The sign-in task owns the only copies of its clients: closing the App in
// the middle of it must not leave their transport threads behind.
TEST_F(AppTest, ClosingWhileSignInRunsEndsCleanly) {
    server_->seed({{"users", {kUser}}});
    // Even rounds close the App while the sign-in request is still out. Odd rounds close it just
    // after the sign-in, when the lists and the live connection are being started. The exact
    // moment varies from round to round, so thirty of them reach more orders of events than one
    // would.
    for (int i = 0; i < 30; ++i) {
        auto& app = start_signed_out();
        app.login_server_url = server_->base_url();
        app.login_email = "ann@example.com";
        app.login_password = "pw";
        app.sign_in();
        if (i % 2) pump([&] { return app.user.has_value(); });
        app_.reset();
    }
}

// [SECTION] Sign-out

// What the composer holds belongs to the account: after a sign-out the next account starts
// with an empty composer.
TEST_F(AppTest, DraftDoesNotReachTheNextAccount) {
    // A second account on the same server, so that just the account changes between the two
    // sign-ins and not the address.
    const nlohmann::json bob = {{"id", "u2"}, {"email", "bob@example.com"}, {"password", "pw2"}, {"name", "Bob"}};
    server_->seed({{"users", {kUser, bob}}});
    auto& app = start(stored_session());
    ASSERT_TRUE(pump([&] { return app.user.has_value(); }));
    app.composer_text = "my private draft for Ann's chat";
    // The text is gone at once, before the server has answered the sign-out.
    app.sign_out();
    EXPECT_TRUE(app.composer_text.empty());
    app.login_server_url = server_->base_url();
    app.login_email = "bob@example.com";
    app.login_password = "pw2";
    app.sign_in();
    ASSERT_TRUE(pump([&] { return app.user && app.user->name == "Bob"; }));
    // Looked at again, because the new sign-in must not bring the draft back either.
    EXPECT_TRUE(app.composer_text.empty()) << app.composer_text;
}

TEST_F(AppTest, SignOutDropsTheAccountsStateAndTellsTheServer) {
    auto& app = signed_in();
    ASSERT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
    // Put in by hand, so that the checks on these members after the sign-out cannot pass just
    // because nothing was ever there.
    app.queued_completions.push_back({"r1", {{"model", "m"}}});
    app.chats_awaiting_creation["local"].push_back({"r2", {{"model", "m"}}});
    app.server_request = ServerRequest{.request_type = "confirmation", .ack_id = 7};
    app.running_replies["r3"] = "c1";
    app.chat_search_text = "keep";

    app.sign_out();
    EXPECT_FALSE(app.client);
    EXPECT_FALSE(app.user);
    EXPECT_FALSE(app.socket_task);
    EXPECT_FALSE(app.socket_acks);
    EXPECT_FALSE(app.socket_session_id);
    EXPECT_TRUE(app.queued_completions.empty());
    EXPECT_TRUE(app.chats_awaiting_creation.empty());
    EXPECT_FALSE(app.server_request);
    EXPECT_TRUE(app.running_replies.empty());
    EXPECT_TRUE(app.chats.empty());
    EXPECT_TRUE(app.current_chat.messages.empty());
    EXPECT_EQ(app.view, View::Chat);

    auto file = stored_file();
    EXPECT_TRUE(file["token"].is_null());
    EXPECT_EQ(file["email"], "ann@example.com");
    EXPECT_EQ(file["server_url"], server_->base_url());
    // The App has already dropped its client when this request goes out. It works with the token
    // taken along, which is why the header below still says "Bearer T".
    EXPECT_TRUE(pump([&] { return requested("POST /api/v1/auths/signout"); }));
    auto log = server_->log();
    auto signout = std::find_if(log.begin(), log.end(), [](auto& e) { return e["url"] == "/api/v1/auths/signout"; });
    EXPECT_EQ((*signout)["headers"]["authorization"], "Bearer T");
    // A GET there would only fetch the web page of a current server.
    EXPECT_FALSE(requested("GET /api/v1/auths/signout"));
}

TEST_F(AppTest, SignOutAsksByGetWhenTheServerRefusesPost) {
    // Makes the server refuse the POST, as servers do that know the sign-out only as a GET.
    server_->switches({{"signoutByGet", true}});
    auto& app = signed_in();
    app.sign_out();
    ASSERT_TRUE(pump([&] { return requested("GET /api/v1/auths/signout"); }));
    auto all = requests();
    auto post = std::find(all.begin(), all.end(), "POST /api/v1/auths/signout");
    auto get = std::find(all.begin(), all.end(), "GET /api/v1/auths/signout");
    // Positions in the log give the order. If no POST had been sent, post would be the end of the
    // list, which is not before get, so this also proves that the POST was tried first.
    EXPECT_LT(post, get);
}

TEST_F(AppTest, RefusalOf401EndsTheSessionOnlyWhenTheCheckAgrees) {
    // The token is valid; the server answers 401 for a chat that does not exist.
    auto& app = signed_in();
    // The sign-in's own list loads have to be over before the log is cleared, or they would show
    // up among the requests of the refusal.
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats; }));
    server_->admin("POST", "/__admin/log/clear");
    app.spawn_api_task([](api::Client c) { return load_chat_tags_task(std::move(c), "missing"); });
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.user);
    EXPECT_TRUE(app.client);
    // The check confirmed the session, so the refusal is shown as an ordinary error.
    EXPECT_EQ(app.toasts[0].text, "401 We could not find what you're looking for :/");
    EXPECT_EQ(stored_file()["token"], "T");
    auto all = requests();
    // The one check made because of the refusal; the one at the start was cleared from the log
    // above.
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /api/v1/auths/"), 1);
    app_.reset();

    // Revoked: the list load is refused and so is the check.
    server_->reset();
    auto& again = signed_in();
    // The first loads must be through, so that the faults below meet the reload and not the
    // sign-in.
    ASSERT_TRUE(pump([&] { return !again.loading_more_chats; }));
    // Two refusals are needed: the 401 for the list makes the App ask about the session, and the
    // 401 for that question ends it.
    server_->fault({{"path", "/api/v1/chats/pinned"}, {"status", 401}, {"json", {{"detail", "x"}}}});
    server_->fault({{"path", "/api/v1/auths/"}, {"status", 401}, {"json", {{"detail", "401 Unauthorized"}}}});
    again.refresh_chat_lists();
    ASSERT_TRUE(pump([&] { return !again.user; }));
    EXPECT_FALSE(again.client);
    // The login card says why; no toast says it again.
    EXPECT_EQ(again.login_error, std::optional<std::string>("Your session has expired. Please sign in again."));
    EXPECT_TRUE(again.toasts.empty());
}

TEST_F(AppTest, ServerTaskWhileSignedOutDoesNothing) {
    auto& app = start_signed_out();
    // Shows whether the function that makes the task was called. Without a client there is nothing
    // to hand to it, so it must not be.
    bool made = false;
    app.spawn_api_task([&](api::Client c) {
        made = true;
        return load_folders_task(std::move(c));
    });
    app.refresh_chat_lists();
    app.load_workspace_data();
    EXPECT_FALSE(made);
    app.frame();
    // No task was started, so nothing has to wake the loop.
    EXPECT_EQ(gui_->repaints(), 0);
    EXPECT_TRUE(server_->log().empty());
    EXPECT_TRUE(app.toasts.empty());
}

// [SECTION] List tasks against the server

TEST_F(AppTest, UnreadableListAnswerBecomesWarningToast) {
    auto& app = signed_in();
    // Otherwise the pinned list of the sign-in could take the faulty answer in place of the
    // reload.
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats; }));
    server_->fault({{"path", "/api/v1/chats/pinned"}, {"status", 200}, {"body", "<html>"}});
    app.refresh_chat_lists();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);
    // Compared only up to the colon; what follows is the JSON reader's own wording. The text names
    // the list that failed first and then the path.
    EXPECT_TRUE(app.toasts[0].text.starts_with("Could not load your pinned chats: unexpected response from /api/v1/chats/pinned: "))
        << app.toasts[0].text;
}

TEST_F(AppTest, FolderAndArchivedListsAreReadToTheEnd) {
    nlohmann::json chats = nlohmann::json::array();
    for (int i = 0; i < 25; ++i) {
        // The time falls as the number rises, which fixes the order with the newest first: f0
        // leads and f24 comes last. The archived chats below work the same way, down to a129.
        chats.push_back({{"id", "f" + std::to_string(i)}, {"user_id", "u1"}, {"folder_id", "fold"}, {"updated_at", 1000 - i}});
    }
    for (int i = 0; i < 130; ++i) {
        chats.push_back({{"id", "a" + std::to_string(i)}, {"user_id", "u1"}, {"archived", true}, {"updated_at", 1000 - i}});
    }
    server_->seed({{"folders", {{{"id", "fold"}, {"user_id", "u1"}, {"name", "Work"}}}}, {"chats", chats}});
    auto& app = signed_in();
    app.load_folder_chats("fold");
    app.spawn_api_task([](api::Client c) { return load_archived_chats_task(std::move(c)); });
    // The two reads run side by side and each one hands over its list when it has all the pages,
    // so the sizes below are final.
    ASSERT_TRUE(pump([&] { return app.folder_chats.count("fold") && !app.archived_chats.empty(); }));
    ASSERT_EQ(app.folder_chats["fold"].size(), 25u);
    EXPECT_EQ(app.folder_chats["fold"].back().id, "f24");
    ASSERT_EQ(app.archived_chats.size(), 130u);
    EXPECT_EQ(app.archived_chats.back().id, "a129");
    // Both lists need three pages. For the folder the third is short, which ends the reading, so a
    // fourth page must not be asked for.
    for (const char* line : {"GET /api/v1/chats/folder/fold/list?page=3", "GET /api/v1/chats/archived?page=3"}) {
        EXPECT_TRUE(requested(line)) << line;
    }
    EXPECT_FALSE(requested("GET /api/v1/chats/folder/fold/list?page=4"));
    // A server that ignores the page number ends the reading too.
    server_->fault({{"prefix", "/api/v1/chats/folder/fold/list"}, {"status", 200},
                    {"json", nlohmann::json::array({{{"id", "x"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "y"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "z"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "w"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "v"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "u"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "s"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "r"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "q"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}},
                                                    {{"id", "p"}, {"title", "t"}, {"updated_at", 1}, {"created_at", 1}}})}});
    // Emptied first, because the wait below looks for the entry and would be satisfied by the old
    // list.
    app.folder_chats.clear();
    app.load_folder_chats("fold");
    ASSERT_TRUE(pump([&] { return app.folder_chats.count("fold"); }));
    // The server sends the same ten chats for each page. The second page brings nothing new, which
    // ends the reading, and its repeats are not added: 10 chats, not 20.
    EXPECT_EQ(app.folder_chats["fold"].size(), 10u);
}

TEST_F(AppTest, ModelAndKnowledgeListsKeepTheLastOfRepeatedKeys) {
    // Sent as raw text, since a json value built here cannot hold the same key twice. Of the two
    // data arrays the later one counts, so m2 is the only model. The settings file is read more
    // strictly: there a repeated key counts as damage.
    server_->fault({{"path", "/api/models"}, {"status", 200}, {"headers", {{"Content-Type", "application/json"}}},
                    {"body", R"({"data":[{"id":"m1","name":"Old","name":"New"}],"data":[{"id":"m2","name":"Two"}]})"}});
    // Here the repeated key sits in an entry of the list; the later name "Docs" wins. Both faults
    // are set before the sign-in, which loads these lists.
    server_->fault({{"path", "/api/v1/knowledge/"}, {"status", 200}, {"headers", {{"Content-Type", "application/json"}}},
                    {"body", R"({"items":[{"id":"k1","name":"Old","name":"Docs"}],"total":1})"}});
    auto& app = signed_in();
    ASSERT_TRUE(pump([&] { return !app.models.empty() && !app.knowledge.empty(); }));
    ASSERT_EQ(app.models.size(), 1u);
    EXPECT_EQ(app.models[0].id, "m2");
    ASSERT_EQ(app.knowledge.size(), 1u);
    EXPECT_EQ(app.knowledge[0].name, "Docs");
    EXPECT_TRUE(app.toasts.empty());
}

TEST_F(AppTest, SearchTextIsFormEncodedAndCarriedBack) {
    auto& app = signed_in();
    // The outer spaces are trimmed off. Of the rest a space becomes +, while &, = and # are
    // escaped, as they would otherwise end or split the query. The letter made of the bytes C3 A9
    // is escaped byte by byte.
    app.chat_search_text = "  a b&c=\xC3\xA9# ";
    app.search_chats();
    ASSERT_TRUE(pump([&] { return app.search_results.has_value(); }));
    EXPECT_TRUE(requested("GET /api/v1/chats/search?text=a+b%26c%3D%C3%A9%23&page=1"));
    app.chat_search_text = " ";
    app.search_chats();
    // Blank text takes the results away at once, without asking the server.
    EXPECT_FALSE(app.search_results);
}

TEST_F(AppTest, LoadMoreAsksForTheNextPageOnce) {
    auto& app = signed_in();
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats; }));
    app.load_more_chats();  // the first page was short: nothing more
    // Set by hand to claim that another page exists, since the server has too few chats for one.
    app.more_chats = true;
    app.load_more_chats();
    // The request of the line above is still out, so this call must not send a second one for the
    // same page.
    app.load_more_chats();
    ASSERT_TRUE(pump([&] { return app.chat_page == 2; }));
    auto all = requests();
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /api/v1/chats/?page=2"), 1);
}

TEST_F(AppTest, ListReloadAsksWaitForOneTimedWakeAndGoOutOnce) {
    auto& app = signed_in();
    // Everything has to be at rest, as the test counts repaints and a late answer would add one of
    // its own.
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats && app.socket_session_id && app.tasks_running() == 0; }));
    app.frame();
    server_->admin("POST", "/__admin/log/clear");
    // A burst of asks, as the end of a reply brings.
    for (int i = 0; i < 3; ++i) app.refresh_chat_lists();
    app.frame();
    // Taken after the frame that saw the asks, so a higher count later comes from the timer.
    const int seen = gui_->repaints();
    // Frames while it waits ask for no more frames: a timer brings the one that sends it.
    for (int i = 0; i < 3; ++i) app.frame();
    // On a slow machine the wait may be over by now and the frames may have sent the requests
    // already; the two checks hold only while it lasts.
    if (app.chat_lists_due) {
        EXPECT_EQ(gui_->repaints(), seen);
        EXPECT_TRUE(requests().empty());
    }
    // No frames are drawn here, so the repaint that ends the wait has to come from the timer.
    gui_->wait_past(seen, 10s);
    EXPECT_GT(gui_->repaints(), seen);
    ASSERT_TRUE(pump([&] { return !app.chat_lists_due && !app.loading_more_chats && app.tasks_running() == 0; }));
    auto all = requests();
    // Three asks came in and each list is fetched once: the asks made during the wait are merged
    // into one.
    for (const char* line : {"GET /api/v1/chats/?page=1", "GET /api/v1/chats/pinned", "GET /api/v1/folders/"}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), line), 1) << line;
    }
}

TEST_F(AppTest, ChatTagsAnswerMustBeAnArray) {
    auto& app = signed_in();
    // An object where the answer should be an array. It has to be reported, not taken for an empty
    // list of tags; the text names the path and both kinds.
    server_->fault({{"path", "/api/v1/chats/c1/tags"}, {"status", 200}, {"json", {{"a", 1}}}});
    app.spawn_api_task([](api::Client c) { return load_chat_tags_task(std::move(c), "c1"); });
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "unexpected response from /api/v1/chats/c1/tags: invalid type: map, expected a sequence");
}

TEST_F(AppTest, UserSettingsRoundTripKeepsUnknownMembers) {
    server_->seed({{"users", {kUser}}, {"settings", {{"u1", {{"ui", {{"x", 1}, {"system", "old"}}}, {"other", true}}}}}});
    auto& app = start(stored_session());
    // The member "other" shows that the server's settings have arrived. A save before that would
    // have nothing to carry over.
    ASSERT_TRUE(pump([&] { return app.user_settings.contains("other"); }));
    app.set_ui_setting("system", "S");
    app.save_user_settings();
    app.save_user_settings();  // unchanged since: sends nothing
    ASSERT_TRUE(pump([&] { return has_toast("Settings saved"); }));
    auto log = server_->log();
    int posts = 0;
    for (const auto& e : log) {
        if (e["url"] != "/api/v1/users/user/settings/update") continue;
        ++posts;
        // The body is the whole settings object: "system" is changed, while "x" and "other" go
        // back as they came although the App only set one member. Left out here, they would be
        // missing from what the server is told to store.
        EXPECT_EQ(e["json"], (nlohmann::json{{"ui", {{"x", 1}, {"system", "S"}}}, {"other", true}}));
    }
    EXPECT_EQ(posts, 1);
}

// [SECTION] Applying messages

TEST_F(AppTest, ChatPagesReplaceOrExtendTheList) {
    auto& app = start_signed_out();
    std::vector<api::ChatListItem> full;
    // Sixty entries make a full page, which is the sign that another may follow.
    for (int i = 0; i < 60; ++i) full.push_back(item("c" + std::to_string(i)));
    app.handle_message(AppMessage::ChatPage{full, 1});
    EXPECT_TRUE(app.more_chats);
    // c0 is in the list already and is skipped. The two entries n are new to the list and both
    // stay, as a page is not compared with itself, so 60 chats become 62. Three entries are a
    // short page, so no more are expected.
    app.handle_message(AppMessage::ChatPage{{item("c0"), item("n"), item("n")}, 2});
    EXPECT_FALSE(app.more_chats);
    EXPECT_EQ(app.chat_page, 2);
    ASSERT_EQ(app.chats.size(), 62u);
    EXPECT_EQ(app.chats[60].id, "n");
    EXPECT_EQ(app.chats[61].id, "n");
    // Page 1 starts the list afresh instead of adding to it.
    app.handle_message(AppMessage::ChatPage{{item("x")}, 1});
    EXPECT_EQ(app.chats.size(), 1u);
}

TEST_F(AppTest, SearchResultsOnlyForTheCurrentText) {
    auto& app = start_signed_out();
    app.chat_search_text = "  word ";
    // The answer for a text typed earlier. It carries the text it was asked for, which is compared
    // with the current one after trimming: "wor" is not "word".
    app.handle_message(AppMessage::SearchResults{"wor", {item("a")}});
    EXPECT_FALSE(app.search_results);
    app.handle_message(AppMessage::SearchResults{"word", {item("b")}});
    ASSERT_TRUE(app.search_results);
    EXPECT_EQ(app.search_results->at(0).id, "b");
}

TEST_F(AppTest, ToastTextsStartingWith401AskForASessionCheck) {
    struct Case {
        const char* text;
        bool checked;
    };
    // Only the first three characters count: "4015" asks for a check as well, while " 401" with
    // its space in front does not.
    for (const Case& c : {Case{"401", true}, Case{"401 Unauthorized", true}, Case{"4015", true}, Case{"40", false},
                          Case{" 401", false}, Case{"", false}}) {
        SCOPED_TRACE(c.text);
        auto& app = signed_in();
        // Removes the session check of the sign-in, so that a check in the log can only come from
        // the toast.
        server_->admin("POST", "/__admin/log/clear");
        app.handle_message(AppMessage::Toast{c.text, ToastKind::Info});
        // Held until the check answers; the session is still valid, so the text shows then.
        EXPECT_EQ(app.held_refusals.size(), c.checked ? 1u : 0u);
        if (c.checked) {
            ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
        }
        EXPECT_TRUE(app.user);
        EXPECT_EQ(requested("GET /api/v1/auths/"), c.checked);
        // An empty text makes no toast at all; the others show one, whether at once or after the
        // check.
        EXPECT_EQ(app.toasts.size(), std::string_view(c.text).empty() ? 0u : 1u);
        if (!app.toasts.empty()) {
            EXPECT_EQ(app.toasts[0].text, c.text);
        }
        // The App goes before the server is reset, so that none of its late requests end up in the
        // next round.
        app_.reset();
        server_->reset();
    }
}

TEST_F(AppTest, SeveralRefusalsShareOneSessionCheck) {
    auto& app = signed_in();
    server_->admin("POST", "/__admin/log/clear");
    // The delay keeps the check open while both refusals come in.
    server_->fault({{"path", "/api/v1/auths/"}, {"delayMs", 300}, {"times", 1}, {"status", 401},
                    {"json", {{"detail", "401 Unauthorized"}}}});
    app.handle_message(AppMessage::Toast{"401 a", ToastKind::Warning});
    app.handle_message(AppMessage::Toast{"401 b", ToastKind::Warning});
    ASSERT_TRUE(pump([&] { return !app.user; }));
    auto all = requests();
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /api/v1/auths/"), 1);
    // The session really has ended, so both held texts are dropped and the login card gives the
    // reason instead.
    EXPECT_TRUE(app.toasts.empty());
    EXPECT_EQ(app.login_error, std::optional<std::string>("Your session has expired. Please sign in again."));
}

TEST_F(AppTest, MessagesOfAnEarlierSignInAreDropped) {
    const nlohmann::json bob = {{"id", "u2"}, {"email", "bob@example.com"}, {"password", "pw2"}, {"name", "Bob"},
                                {"role", "user"}};
    // signed_in() seeds kUser afterwards, and that adds to these users and folders without
    // replacing them. The folder belongs to u1, so Bob must end up with none.
    server_->seed({{"users", {bob}}, {"folders", {{{"id", "f-ann"}, {"user_id", "u1"}, {"name", "Ann's"}}}}});
    auto& app = signed_in();
    // Lets the first load finish, so that the held answer below is taken by the refresh and not by
    // the sign-in.
    ASSERT_TRUE(pump([&] { return !app.folders.empty(); }));
    // Ann's folder list is on its way when she signs out and Bob signs in.
    server_->fault({{"path", "/api/v1/folders/"}, {"held", true}, {"times", 1}, {"status", 200},
                    {"json", {{{"id", "f-ann"}, {"name", "Ann's"}, {"parent_id", nullptr}, {"is_expanded", false}}}}});
    server_->admin("POST", "/__admin/log/clear");
    app.refresh_folders();
    // The request has reached the server and waits there, so it was certainly sent under the first
    // sign-in.
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    app.sign_out();
    app.login_server_url = server_->base_url();
    app.login_email = "bob@example.com";
    app.login_password = "pw2";
    app.sign_in();
    ASSERT_TRUE(pump([&] { return app.user && app.user->name == "Bob"; }));
    // Ann's answer comes only now.
    server_->release_held();
    // With no task running and one more frame drawn, the late answer has had its chance to be
    // applied. The fault worked once, so Bob's own load got the server's real answer, which is
    // empty.
    ASSERT_TRUE(pump([&] { return app.tasks_running() == 0; }));
    app.frame();
    EXPECT_TRUE(app.folders.empty());

    // A late report of the live connection of the earlier sign-in changes nothing either.
    ASSERT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
    auto current = app.socket_session_id;
    AppMessage old = AppMessage::Socket{socket::SocketEvent::Connected{"old-sid", 1}};
    // Messages carry the number of the sign-in they belong to. One less than the current number
    // marks this one as older, and the id of the live connection must stay as it is.
    old.sign_in = app.sign_ins - 1;
    app.handle_message(std::move(old));
    EXPECT_EQ(app.socket_session_id, current);
}

TEST_F(AppTest, LateDisconnectOfAnOlderConnectionKeepsTheSessionId) {
    auto& app = start_signed_out();
    auto socket_message = [&](socket::SocketEvent e) {
        AppMessage m = AppMessage::Socket{std::move(e)};
        // Stamped with the current sign-in, so the messages are not dropped for their age and the
        // number of the connection alone decides.
        m.sign_in = app.sign_ins;
        app.handle_message(std::move(m));
    };
    socket_message(socket::SocketEvent::Connected{"first", 5});
    socket_message(socket::SocketEvent::Connected{"second", 6});
    // Connection 5 reports its end after 6 has taken over. Clearing the id here would leave the
    // App without one while it is connected, so only the end of 6 may do it.
    socket_message(socket::SocketEvent::Disconnected{5});
    EXPECT_EQ(app.socket_session_id, std::optional<std::string>("second"));
    socket_message(socket::SocketEvent::Disconnected{6});
    EXPECT_FALSE(app.socket_session_id);
}

TEST_F(AppTest, ServerCallsAreAnsweredOverTheLiveConnection) {
    auto& app = signed_in();
    ASSERT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
    const std::string sid = *app.socket_session_id;
    // The server waits for each answer while the App keeps drawing frames.
    auto call = [&](nlohmann::json data, const std::function<void()>& answer_when_parked = {}) {
        // The admin call returns only when the App has answered, and the App answers from frames
        // drawn on this thread. Made here directly, the call would block those frames until its
        // own timeout, so it runs on another thread.
        auto pending = std::async(std::launch::async, [&, data] {
            return server_->admin("POST", "/__admin/socket/call",
                                  {{"sid", sid}, {"timeout_ms", 10000},
                                   {"data", {{"chat_id", "c1"}, {"message_id", "m1"}, {"data", data}}}});
        });
        bool parked = false;
        EXPECT_TRUE(pump([&] {
            // The request stays in the slot over several frames until it is answered, so the flag
            // makes sure that the answer is given once.
            if (answer_when_parked && !parked && app.server_request) {
                parked = true;
                answer_when_parked();
            }
            // Looks without waiting, so that the frames go on between two looks.
            return pending.wait_for(0s) == std::future_status::ready;
        }));
        return pending.get();
    };
    struct Case {
        const char* type;
        nlohmann::json answer;
    };
    // These need nothing from the user and are answered straight away: code meant for a browser
    // with an error, other types with null. An answer has to go out even for an unknown type, as
    // the server waits for it.
    for (const Case& c : {Case{"execute", {{"error", "Corvane can't run browser code."}}},
                          Case{"chat:message:delta", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.type);
        auto got = call({{"type", c.type}, {"data", {{"code", "1"}}}});
        EXPECT_EQ(got["answer"], c.answer);
        EXPECT_FALSE(app.server_request);
    }
    // A call for the user waits in the slot until answered.
    auto got = call({{"type", "input"}, {"data", {{"title", "Name?"}}}},
                    [&] {
                        EXPECT_EQ(app.server_request->request_type, "input");
                        EXPECT_EQ(app.server_request->data, (nlohmann::json{{"title", "Name?"}}));
                        // Sends the answer back over the connection and empties the slot for the
                        // next request.
                        app.answer_server_request("Ann");
                    });
    EXPECT_EQ(got["answer"], "Ann");
    EXPECT_FALSE(app.server_request);
}

TEST_F(AppTest, ModelSelectionFollowsTheLists) {
    auto& app = start_signed_out();
    api::Model m1, m2;
    m1.id = "m1";
    m2.id = "m2";
    app.handle_message(AppMessage::Models{{m1, m2}});
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m1"});

    ServerConfig config;
    // A default is used only when nothing is selected, so it does not push out m1.
    config.default_models = {"m2"};
    app.handle_message(AppMessage::ServerConfig{config});
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m1"});  // a selection stays

    // The user's own saved choice does replace the selection. The open chat keeps the list of
    // models it already had.
    app.handle_message(AppMessage::UserSettings{{{"ui", {{"models", {"m2"}}}}}});
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m2"});
    EXPECT_EQ(app.current_chat.models, std::vector<std::string>{"m1"});

    // With messages in the chat a vanished model is kept selected.
    auto msg = chat::new_message("user", "hi", std::nullopt);
    // Through this message the chat counts as begun. The next list lacks m2, and falling back to
    // m1 here would change the model in the middle of a conversation.
    app.current_chat.insert_message(msg);
    app.handle_message(AppMessage::Models{{m1}});
    EXPECT_EQ(app.selected_models, std::vector<std::string>{"m2"});
}

TEST_F(AppTest, EditorMessagesApplyOnlyToWhatIsOpen) {
    auto& app = start_signed_out();
    api::Note note;
    note.id = "n1";
    note.title = "T";
    // The editor takes its text from data.content.md.
    note.data = json::Value{{"content", {{"md", "# hi"}}}};
    // Left over from an earlier edit. Opening a note has to clear it, or the text just loaded
    // would count as changed.
    app.notes.changed = true;
    app.handle_message(AppMessage::NoteOpened{note});
    EXPECT_EQ(app.notes.text, "# hi");
    EXPECT_EQ(app.notes.title, "T");
    EXPECT_FALSE(app.notes.changed);

    app.workspace.open_knowledge = "k2";
    // The files of k1 arrive after k2 has been opened. Shown now, they would appear under the
    // wrong collection.
    app.handle_message(AppMessage::KnowledgeFiles{"k1", {json::Value{{"id", "f"}}}});
    EXPECT_TRUE(app.workspace.knowledge_files.empty());
    app.handle_message(AppMessage::KnowledgeFiles{"k2", {json::Value{{"id", "f"}}}});
    EXPECT_EQ(app.workspace.knowledge_files.size(), 1u);
}


// [SECTION] Per-frame work

TEST_F(AppTest, RunningRepliesArePolledAfterFourQuietSeconds) {
    auto& app = signed_in();
    // The chat is on the server and its task still runs: the reply goes on.
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "First"}}}}, {"tasks", {{"c1", {"t1"}}}}});
    // A new live connection forgets the last news of every chat.
    ASSERT_TRUE(pump([&] { return !app.loading_more_chats && app.socket_session_id; }));
    // Only r1 can be asked about: the chat of r2 is known only on this machine and r3 has no chat
    // yet.
    app.running_replies = {{"r1", "c1"}, {"r2", "local:abc"}, {"r3", ""}};
    // The last news of c1 came at time 0, so with a limit of four seconds the first poll is due at
    // 4.0.
    app.chat_activity["c1"] = 0.0;
    auto polls = [&] {
        auto all = requests();
        return std::count(all.begin(), all.end(), "GET /api/tasks/chat/c1");
    };
    // 3.9 s of quiet is just short of the limit. Instead of a poll, the frame asks to be woken in
    // half a second, since without that nothing might draw another frame and the poll would never
    // come.
    gui_->set_now(3.9);
    gui_->take_repaint_after();
    app.frame();
    EXPECT_EQ(app.status_in_flight.size(), 0u);
    auto after = gui_->take_repaint_after();
    EXPECT_NE(std::find(after.begin(), after.end(), 0.5), after.end());

    // Exactly four seconds are enough.
    gui_->set_now(4.0);
    app.frame();
    EXPECT_EQ(app.status_in_flight, (std::unordered_set<std::string>{"c1"}));
    // The clock is moved while the answer is out. The quiet time counts from when the answer is
    // applied, not from when it was asked for, so the next poll is due at 14.0 and not at 8.0.
    gui_->set_now(10.0);
    ASSERT_TRUE(pump([&] { return app.status_in_flight.empty(); }));
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(app.chat_activity["c1"], 10.0);

    gui_->set_now(13.9);
    app.frame();
    EXPECT_TRUE(app.status_in_flight.empty());
    gui_->set_now(14.0);
    app.frame();
    ASSERT_TRUE(pump([&] { return app.status_in_flight.empty(); }));
    EXPECT_EQ(polls(), 2);
    for (const auto& line : requests()) EXPECT_EQ(line.find("/api/tasks/chat/local"), std::string::npos);
}

TEST_F(AppTest, FrameTimingGoesToTheErrorStreamOnlyWhenAsked) {
    auto& app = start_signed_out();
    // The time is printed in seconds with three decimals, so 12.5 becomes 12.500; the step of
    // 0.016 s becomes 16.0 ms.
    gui_->set_now(12.5);
    ::unsetenv("CORVANE_FRAME_TIMING");
    testing::internal::CaptureStderr();
    app.frame(0.016);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::setenv("CORVANE_FRAME_TIMING", "", 1);
    // The variable is now set to an empty text: being set is enough, its value does not matter.
    // The same App printed nothing before, so the variable is looked at again and not just at the
    // start.
    testing::internal::CaptureStderr();
    app.frame(0.016);
    std::string out = testing::internal::GetCapturedStderr();
    // The second line waits until the frame is on the screen.
    EXPECT_EQ(out, "frame 12.500 dt 16.0 ms\n");
    testing::internal::CaptureStderr();
    // Both values are in seconds and printed in milliseconds, the first with one decimal and the
    // second with two: 0.0421 gives 42.1 and 0.00315 gives 3.15. A frame that did not reach the
    // screen says so, and details are added at the end of the line.
    app.frame_presented(0.0421, 0.00315);
    app.frame_presented(0.002, 0.0011, false);
    app.frame_presented(0.005, 0.004, true, "(update 3.00, tessellate 1.00, paint 1.00 ms)");
    out = testing::internal::GetCapturedStderr();
    ::unsetenv("CORVANE_FRAME_TIMING");
    EXPECT_EQ(out, "  built in 42.1 ms, cpu 3.15 ms\n  built in 2.0 ms, cpu 1.10 ms, not shown\n"
                   "  built in 5.0 ms, cpu 4.00 ms (update 3.00, tessellate 1.00, paint 1.00 ms)\n");
}

TEST_F(AppTest, NoStatusPollsWhileSignedOut) {
    auto& app = start_signed_out();
    // A running reply would normally bring polls or a timer for the next one. Without a client
    // there is no server to ask, so neither may happen.
    app.running_replies = {{"r1", "c1"}};
    app.frame();
    EXPECT_TRUE(app.status_in_flight.empty());
    EXPECT_TRUE(gui_->take_repaint_after().empty());
    EXPECT_TRUE(server_->log().empty());
}

TEST(ChatStatusTaskTest, RunningStateFromTheTaskList) {
    // This test has no fixture and no App, so it brings its own server and runtime and runs the
    // task to its end with block_on.
    auto owned = std::make_unique<LoopbackServer>();
    LoopbackServer& server = *owned;
    auto runtime = std::move(rt::Runtime::create()).value();
    auto client = api::Client::create(server.base_url(), std::string("T"));
    struct Case {
        nlohmann::json fault;  // the task list's answer; null: the server's own
        // No value means that the server could not say, which must not be mistaken for a finished
        // reply.
        std::optional<bool> running;
    };
    // An empty list of tasks means not running. One entry that is no text spoils the whole list,
    // so {"t", 1} counts as not running too, although "t" is in it. An error status leaves the
    // question open.
    const Case cases[] = {
        {nullptr, false},
        {{{"path", "/api/tasks/chat/c1"}, {"status", 200}, {"json", {{"task_ids", {"t"}}}}}, true},
        {{{"path", "/api/tasks/chat/c1"}, {"status", 200}, {"json", {{"task_ids", {"t", 1}}}}}, false},
        {{{"path", "/api/tasks/chat/c1"}, {"status", 500}, {"json", {{"detail", "x"}}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        server.reset();
        server.seed({{"users", {kUser}}, {"chats", {{{"id", "c1"}, {"user_id", "u1"}}}}});
        if (!c.fault.is_null()) server.fault(c.fault);
        auto message = rt::block_on(*runtime, check_chat_tasks_task(client, "c1"));
        ASSERT_TRUE(message && *message);
        auto* status = (*message)->get<AppMessage::ChatStatus>();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->running, c.running);
        // The chat itself is fetched as well and comes along in each case, even when the task list
        // fails.
        EXPECT_TRUE(status->record.has_value());
    }
}

TEST_F(AppTest, NewlyChosenModelBringsItsDefaults) {
    auto& app = start_signed_out();
    // Set by hand, as no sign-in takes place; the frame can then apply the model's defaults
    // without a server.
    app.user = api::SessionUser{};
    api::Model m;
    m.id = "m1";
    // Asks for two tools, of which only "a" is loaded later on, and for two features, of which the
    // server offers only the web search.
    m.info = json::Value{{"meta", {{"toolIds", {"a", "zz"}}, {"defaultFeatureIds", {"web_search", "code_interpreter"}}}}};
    app.models = {m};
    api::Tool a, b;
    a.id = "a";
    b.id = "b";
    app.server_config.enable_web_search = true;
    app.selected_models = {"m1"};
    app.frame();
    EXPECT_EQ(app.selected_tool_ids, (std::set<std::string>{"a", "zz"}));  // no tools loaded: all of them
    EXPECT_TRUE(app.web_search);
    EXPECT_FALSE(app.code_interpreter);  // the server does not offer it

    app.tools = {a, b};
    app.selected_models = {"gone"};
    app.frame();
    // A model that is not in the list has no defaults to apply, so the note of the last one
    // applied stays at m1. Going back to m1 then counts as no change.
    EXPECT_EQ(app.defaults_applied_for, std::optional<std::string>("m1"));
    app.selected_models = {"m1"};
    // Plays the user switching the search off, which must last as long as the model stays the
    // same.
    app.web_search = false;
    app.frame();  // the same model as last time: nothing changes
    EXPECT_FALSE(app.web_search);
    // Pretends that another model came before, so the defaults of m1 are applied again. This time
    // the tools are loaded, and "zz" drops out because it is not among them.
    app.defaults_applied_for = "other";
    app.frame();
    EXPECT_EQ(app.selected_tool_ids, (std::set<std::string>{"a"}));
    EXPECT_TRUE(app.web_search);
}

// [SECTION] Server configuration

TEST(ServerConfigTest, ReadsWhatItCanAndDefaultsTheRest) {
    struct Case {
        const char* name;
        const char* answer;
        std::function<void(const ServerConfig&)> check;
    };
    // A member that is missing or of the wrong type takes its default and does not spoil its
    // neighbours, so one odd value in the configuration cannot keep the user out.
    const Case cases[] = {
        {"status and version only", R"({"status":true,"version":"0.6"})",
         [](const ServerConfig& c) {
             // The fallback name is for a missing name or one that is no text. An empty name is
             // text and stays empty, as the next case shows.
             EXPECT_EQ(c.name, "Open WebUI");
             EXPECT_EQ(c.version, "0.6");
             EXPECT_TRUE(c.default_models.empty());
             EXPECT_FALSE(c.enable_web_search);
             EXPECT_EQ(c.tts_engine, "");
         }},
        {"empty name", R"({"name":""})", [](const ServerConfig& c) { EXPECT_EQ(c.name, ""); }},
        {"numeric name", R"({"name":5,"version":6})",
         [](const ServerConfig& c) {
             EXPECT_EQ(c.name, "Open WebUI");
             EXPECT_EQ(c.version, "");
         }},
        {"model text", R"({"default_models":" a , ,b,"})",
         [](const ServerConfig& c) { EXPECT_EQ(c.default_models, (std::vector<std::string>{"a", "b"})); }},
        {"model array", R"({"default_models":["a"]})",
         [](const ServerConfig& c) { EXPECT_TRUE(c.default_models.empty()); }},
        {"flags", R"({"features":{"enable_web_search":"true","enable_code_interpreter":true}})",
         [](const ServerConfig& c) {
             // The text "true" is not the value true, so the feature stays off.
             EXPECT_FALSE(c.enable_web_search);
             EXPECT_TRUE(c.enable_code_interpreter);
         }},
        {"speech", R"({"audio":{"tts":{"engine":"openai","voice":7}}})",
         [](const ServerConfig& c) {
             EXPECT_EQ(c.tts_engine, "openai");
             EXPECT_EQ(c.tts_voice, "");
         }},
        {"suggestions", R"({"default_prompt_suggestions":[{"title":["A","B"],"content":"x"},{"content":"y"},{"title":["z"]},{"content":1}]})",
         [](const ServerConfig& c) {
             // Of four entries two remain. The second has no title and uses its content "y" for
             // that as well. The third has no content and the content of the fourth is a number,
             // so there is nothing to send and both are left out.
             ASSERT_EQ(c.default_prompt_suggestions.size(), 2u);
             EXPECT_EQ(c.default_prompt_suggestions[0], (PromptSuggestion{"A", "B", "x"}));
             EXPECT_EQ(c.default_prompt_suggestions[1], (PromptSuggestion{"y", "", "y"}));
         }},
        {"not an object", "[1]", [](const ServerConfig& c) { EXPECT_EQ(c, ServerConfig{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(server_config_from_value(json::Value::parse(c.answer)));
    }
}

TEST(FormEncodeTest, KeepsOnlyTheUnreservedSet) {
    // The rules are those of HTML forms: a space turns into +, and a letter outside ASCII is
    // escaped one byte of its UTF-8 form at a time.
    EXPECT_EQ(form_encode("a b&c=\xC3\xA9#"), "a+b%26c%3D%C3%A9%23");
    // Besides letters and digits, just these four stay as they are: * - . and _. The tilde is
    // escaped here, though general URL rules would leave it alone.
    EXPECT_EQ(form_encode("*-._~/"), "*-._%7E%2F");
}

}  // namespace
}  // namespace corvane::app
