// Whole code sessions driven through the screens: the loopback server plays the
// model, the agent works in a real git repository, and the test types into the
// composer and clicks the approval card, the session list and the slash commands.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/code_mode/code_mode.hpp"

#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "tests/app/support/signed_in_app.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace corvane::ui::code_mode {
namespace {

using app::code_mode::Item;
using nlohmann::json;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

json call(std::string id, std::string name, json args) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"arguments", args.dump()}};
}

class CodeAgentScreenTest : public test::SignedInAppTest {
protected:
    void SetUp() override {
        SignedInAppTest::SetUp();
        ::setenv("CORVANE_SEASON", "off", 1);
        sign_in({{"models", json::array({{{"id", "m"}, {"name", "Coder"}}})}});
        pump([&] { return !app_->models.empty(); });
        project_ = fs::canonical(dir_.path()) / "project";
        fs::create_directories(project_);
        ASSERT_EQ(std::system(("cd '" + project_.string() +
                               "' && git init -q && printf 'one\\n' > a.txt && git add a.txt && "
                               "git -c user.email=t@t -c user.name=t commit -qm init")
                                  .c_str()),
                  0);
        app_->config.seasonal = false;
        app_->config.app_mode = app::AppMode::Code;
        app_->config.code_model = "m";
        app_->config.code_folders = {project_};
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                test::style_once(ctx, styled_);
                app_->frame();
                main_frame(*app_, ctx);
            },
            gui::Vec2{1100, 800});
        harness_->run_frames(2);
    }
    void TearDown() override {
        harness_.reset();
        SignedInAppTest::TearDown();
        ::unsetenv("CORVANE_SEASON");
    }

    void turns(const json& list) const { server_->admin("POST", "/__admin/model_turns", {{"turns", list}}); }

    // Frames until `done`, waiting for the background work between them.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const int seen = gui_->repaints();
            harness_->run();
            if (done()) return true;
            gui_->wait_past(seen, std::chrono::milliseconds(30));
        }
        return false;
    }
    bool shows(std::string_view text) const {
        return std::any_of(harness_->texts().begin(), harness_->texts().end(),
                           [&](const gui::ShownText& t) { return t.text == text; });
    }
    void send(const std::string& text) {
        app_->code.focus_composer = true;
        harness_->run_frames(2);
        harness_->type_text(text);
        harness_->press_key(gui::Key::Enter);
        harness_->run_frames(1);
    }
    std::string describe() const {
        std::string out = "sessions " + std::to_string(app_->code.sessions.size()) + ", composer '" +
                          app_->code.composer_text + "', toasts:";
        for (const auto& t : app_->toasts) out += " [" + t.text + "]";
        for (const auto& s : app_->code.sessions) out += " items " + std::to_string(s.items.size());
        out += " tasks " + std::to_string(app_->code.tasks.size()) + " approvals " +
               std::to_string(app_->code.pending_approvals.size());
        for (const auto& t : harness_->texts()) out += " |" + t.text;
        return out;
    }
    bool idle() const { return app_->code.tasks.empty() && app_->code.compacting.empty(); }

    // A command waits at `read x <NAME` until the test lets it go on: what the test looks
    // at while it runs is there however slow the machine is.
    void make_gate(const std::string& name) const {
        ASSERT_EQ(::mkfifo((project_ / name).c_str(), 0600), 0) << name;
    }
    // True once the command waits at the gate and has been let through.
    bool open_gate(const std::string& name) const {
        const int fd = ::open((project_ / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;  // nobody reads it yet
        const bool sent = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return sent;
    }
    bool let_through(const std::string& name) {
        return run_until([&] { return open_gate(name); });
    }

    fs::path project_;
    std::unique_ptr<gui::testing::Harness> harness_;
    bool styled_ = false;
};

TEST_F(CodeAgentScreenTest, ApproveUndoAndDenyThroughTheScreens) {
    turns({{{"text", "Editing."},
            {"tool_calls", {call("c1", "edit_file", {{"path", "a.txt"}, {"old_string", "one"}, {"new_string", "two"}})}}},
           {{"text", "Changed **a.txt**."}},
           {{"tool_calls", {call("c2", "run_command", {{"command", "rm -rf build"}})}}}});
    send("change a.txt");
    ASSERT_TRUE(run_until([&] { return shows("Allow changes to a.txt?"); })) << describe();
    EXPECT_TRUE(harness_->shows_text("+two"));
    EXPECT_EQ(slurp(project_ / "a.txt"), "one\n");
    ASSERT_TRUE(harness_->click("  Allow  ", gui::WidgetRole::Button));
    ASSERT_TRUE(run_until([&] { return idle() && harness_->shows_text("Changed"); })) << describe();
    EXPECT_EQ(slurp(project_ / "a.txt"), "two\n");
    EXPECT_TRUE(shows("Edited"));
    EXPECT_TRUE(shows("+1"));
    EXPECT_TRUE(harness_->save_png((fs::path(CORVANE_BINARY_DIR) / "test-output" / "code_agent_edit.png").string()));

    send("/undo");
    ASSERT_TRUE(run_until([&] { return has_toast("Undid changes to a.txt"); }));
    EXPECT_EQ(slurp(project_ / "a.txt"), "one\n");
    EXPECT_EQ(std::system(("cd '" + project_.string() + "' && test -z \"$(git status --porcelain)\"").c_str()), 0);

    send("clean the build");
    ASSERT_TRUE(run_until([&] { return shows("Allow this command?"); }));
    EXPECT_TRUE(harness_->shows_text("$ rm -rf build"));
    ASSERT_TRUE(harness_->click("  Deny  ", gui::WidgetRole::Button));
    ASSERT_TRUE(run_until([&] {
        return idle() && shows("You denied this action, so the model stopped. Reply to tell it what to do instead.");
    }));
    const auto* session = app_->code.current_session();
    ASSERT_NE(session, nullptr);
    const auto& denied = std::get<Item::Assistant>(session->items.back().kind);
    EXPECT_EQ(denied.tool_calls.at(0).status, agent::ToolCallStatus::Denied);
}

TEST_F(CodeAgentScreenTest, ACommandsOutputGrowsInItsCardWhileItRuns) {
    app_->config.code_permission = agent::PermissionMode::Auto;
    make_gate("half");
    make_gate("end");
    const std::string command =
        "for i in $(seq 1 40); do echo line$i; [ $i = 5 ] && read x <half; done; read x <end";
    turns({{{"tool_calls", {call("c1", "run_command", {{"command", command}})}}}, {{"text", "Built it."}}});
    send("build it");
    // The card opens by itself while the command prints, its box keeps to the
    // newest lines and the older ones scroll away inside it.
    ASSERT_TRUE(run_until([&] { return shows("line5"); })) << describe();
    EXPECT_TRUE(shows("$ " + command));
    ASSERT_TRUE(let_through("half"));
    ASSERT_TRUE(run_until([&] { return shows("line40"); })) << describe();
    EXPECT_TRUE(app_->code.is_working(*app_->code.current_session_id)) << "seen while it still runs";
    EXPECT_FALSE(shows("line1"));
    const auto last = harness_->find_text("line40");
    const auto stop = harness_->find("Stop", gui::WidgetRole::Button);
    ASSERT_TRUE(last && stop);
    EXPECT_LT(last->rect.max.y, stop->rect.min.y) << "the newest line is in view above the composer";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "code_streaming_command.png").string()));

    // Once done the call holds the whole output as its result and its card folds.
    ASSERT_TRUE(let_through("end"));
    ASSERT_TRUE(run_until([&] { return idle() && shows("Built it."); })) << describe();
    const auto& reply = std::get<Item::Assistant>(app_->code.current_session()->items[1].kind);
    const std::string result = reply.tool_calls.at(0).result.value_or("");
    EXPECT_EQ(result.substr(0, 12), "line1\nline2\n");
    EXPECT_NE(result.find("line40\n"), std::string::npos);
    EXPECT_FALSE(shows("line40"));
    EXPECT_TRUE(app_->code.command_output.empty());
}

// While a command runs, after its first line and after more, at the zoom levels people use,
// its box shows the "$ command" line whole: nothing of its top is cut by the box following
// the newest output.
TEST_F(CodeAgentScreenTest, ARunningCommandsBoxShowsItsCommandLineWhole) {
    app_->config.code_permission = agent::PermissionMode::Auto;
    const auto text = [&](std::string_view wanted) {
        std::optional<gui::ShownText> found;
        for (const auto& t : harness_->texts())
            if (t.text == wanted) found = t;
        return found;
    };
    for (float zoom : {1.0f, 1.25f, 1.5f}) {
        SCOPED_TRACE(zoom);
        harness_->set_pixels_per_point(zoom);
        const std::string first = fmt::format("printed-{}", zoom), more = fmt::format("more-{}", zoom);
        const std::string gate1 = fmt::format("g1-{}", zoom), gate2 = fmt::format("g2-{}", zoom);
        make_gate(gate1);
        make_gate(gate2);
        const std::string command =
            fmt::format("echo {}; read x <{}; echo a; echo b; echo {}; read x <{}", first, gate1, more, gate2);
        const std::string line = "$ " + command;
        turns({{{"tool_calls", {call("c1", "run_command", {{"command", command}})}}}, {{"text", "Done."}}});
        send("run it");
        for (const auto& [moment, gate] : {std::pair{first, gate1}, std::pair{more, gate2}}) {
            SCOPED_TRACE(moment);
            ASSERT_TRUE(run_until([&] { return text(line) && text(moment); })) << describe();
            ASSERT_TRUE(app_->code.is_working(*app_->code.current_session_id));
            harness_->run_frames(2);
            const auto command_line = text(line);
            ASSERT_TRUE(command_line);
            const auto image = harness_->render();
            EXPECT_TRUE(harness_->save_png(
                (test::picture_dir() / fmt::format("code_running_command_{}.png", moment)).string()));
            // Ink in the upper and the lower half of the "$" line: the box's fill left of the text
            // is the background, and a cut half would show nothing but it.
            const gui::Rect shown = command_line->rect;
            const gui::Rect r{{shown.min.x * zoom, shown.min.y * zoom}, {shown.max.x * zoom, shown.max.y * zoom}};
            const auto fill = image.at(static_cast<size_t>(r.min.x) - 6, static_cast<size_t>(r.center().y));
            auto ink = [&](float top, float bottom) {
                size_t n = 0;
                for (auto y = static_cast<size_t>(top); y < static_cast<size_t>(bottom); ++y)
                    for (auto x = static_cast<size_t>(r.min.x); x < static_cast<size_t>(r.max.x); ++x)
                        n += !(image.at(x, y) == fill);
                return n;
            };
            EXPECT_GT(ink(r.min.y, r.min.y + r.height() * 0.4f), 20u);
            EXPECT_GT(ink(r.min.y + r.height() * 0.6f, r.max.y), 20u);
            ASSERT_TRUE(let_through(gate));
        }
        ASSERT_TRUE(run_until([&] { return idle() && shows("Done."); })) << describe();
    }
}

TEST_F(CodeAgentScreenTest, SwitchingSessionsKeepsTheWaitingApproval) {
    turns({{{"tool_calls", {call("c1", "write_file", {{"path", "b.txt"}, {"content", "bee\n"}})}}}});
    send("write b.txt");
    ASSERT_TRUE(run_until([&] { return shows("Create b.txt?"); }));
    const std::string first = app_->code.current_session_id.value_or("");

    harness_->click_at(harness_->find_text("New session")->rect.center());
    harness_->run_frames(2);
    EXPECT_FALSE(shows("Create b.txt?"));
    send("say hello");
    ASSERT_TRUE(run_until([&] { return app_->code.sessions.size() == 2 && !app_->code.is_working(app_->code.sessions.front().id); }));
    EXPECT_NE(app_->code.current_session_id, first);

    ASSERT_TRUE(harness_->click("write b.txt", gui::WidgetRole::Button));
    ASSERT_TRUE(run_until([&] { return shows("Create b.txt?"); }));
    ASSERT_TRUE(harness_->click("  Allow all edits  ", gui::WidgetRole::Button));
    ASSERT_TRUE(run_until([&] { return !app_->code.is_working(first); }));
    EXPECT_EQ(slurp(project_ / "b.txt"), "bee\n");
}

TEST_F(CodeAgentScreenTest, CompactSummarizesIntoAContinuedSession) {
    send("look around");
    ASSERT_TRUE(run_until([&] { return idle() && !app_->code.sessions.empty(); }));
    const size_t before = app_->code.sessions.size();
    send("/compact");
    EXPECT_TRUE(has_toast("Summarizing the session\u2026"));
    ASSERT_TRUE(run_until([&] { return idle() && app_->code.sessions.size() > before; }));
}

}  // namespace
}  // namespace corvane::ui::code_mode

