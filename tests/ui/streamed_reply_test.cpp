// A reply streamed by the loopback server over the live connection, drawn by the chat screen
// while it runs and after it ended: pictures of the whole road from the composer to the screen.

#include "tests/api/support/loopback_server.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Plays a scripted reply from a loopback server into a real App and checks what the chat screen
// shows at two moments. The server is shared by the suite, while sign_in() clears it and builds a
// fresh App and harness against it. The test then scripts the reply, sends a message, and pumps
// frames until the held stream, and later the finished one, has reached the chat state.
class StreamedReply : public test::ChatScreenTest {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // Replaces the signed-out App from SetUp, so it must run before a test touches app_ or
    // harness_.
    void sign_in() {
        server_->reset();
        server_->seed({{"users", {{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"}, {"name", "Ann"},
                                   {"role", "user"}, {"token", "T"}}}},
                       {"models", {{{"id", "m1"}, {"name", "Model One"}}}}});
        app::Config config;
        config.server_url = server_->base_url();
        // Must equal the token seeded for u1, since no password is sent from here.
        config.token = "T";
        config.notify_when_done = false;
        // The harness goes first because its frame callback draws through app_, which is replaced
        // next.
        harness_.reset();
        app_ = app::App::create({.gui = gui_, .config = config, .start_release_check = {}}).value();
        app_->focus_composer = false;
        make_harness({1000, 760});
        ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
    }
    // Frames of the App and the screen until the condition holds.
    bool pump(const std::function<bool()>& done) {
        // The App's frame runs before the screen's, so each drawing includes what the App has just
        // taken in; app_frames_ stays off, so the harness doesn't run it a second time.
        return gui_->frames_until([&] { app_->frame(); harness_->run(); }, done, 15s, 20ms);
    }

    static inline std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(StreamedReply, RunningAndFinishedReplyAsTheScreenShowsThem) {
    sign_in();
    // The hold step splits the script: the code block is still open there, and its closing fence
    // comes only after the release.
    server_->admin("POST", "/__admin/reply_script",
                   {{"pauseMs", 5},
                    {"steps",
                     {{{"status", {{"action", "web_search"}, {"description", "Searching the web"}, {"done", false}}}},
                      {{"think", "The user wants a loop.\n\nA for loop over range fits."}},
                      {{"tool", {{"name", "web_search"}, {"arguments", {{"q", "python range"}}}, {"result", "3 results"}}}},
                      {{"source", {{"source", {{"name", "Python docs"}, {"url", "https://docs.python.org"}}}}}},
                      {{"status", {{"action", "web_search"}, {"description", "Searched 3 sites"}, {"done", true}}}},
                      {{"delta", "Here is a loop:\n\n```python\nfor i in range(3):\n"}},
                      {{"hold", true}},
                      {{"delta", "    print(i)\n```\n\nIt prints **0, 1 and 2**."}},
                      {{"usage", {{"total_tokens", 42}}}},
                      {{"done", true}, {"title", "Python loop"}},
                      {{"follow_ups", {"How about a while loop?"}}}}}});
    app_->composer_text = "Write a loop in Python";
    app_->send_message();
    const std::string reply = *app_->current_chat.current_id;
    auto& messages = app_->current_chat.messages;
    // "range(3)" ends the last delta before the hold, so finding it means the stream has reached
    // the pause.
    ASSERT_TRUE(pump([&] { return messages.at(reply).content.find("range(3)") != std::string::npos; }));
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Here is a loop"));
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "streamed_reply_running.png").string()));

    server_->admin("POST", "/__admin/reply/release");
    // Both conditions are needed, as follow_ups is scripted after done and the reply may stop
    // running before they arrive.
    ASSERT_TRUE(pump([&] { return app_->running_replies.empty() && !messages.at(reply).follow_ups.empty(); }));
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("How about a while loop?"));
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "streamed_reply_done.png").string()));
}

}  // namespace
}  // namespace corvane::ui::chat_view
