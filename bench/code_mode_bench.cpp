// The code screen with a session of 500 items holding 200 open tool cards (diffs and
// command output), while the last reply's command streams output into its card: each
// frame the App takes one more piece of the command's output as the agent sends it.
// Frame times are the GUI thread's CPU time for the message, input, layout, shapes
// and tessellation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/agent/event.hpp"
#include "src/agent/tools/run_command.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/state.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/code_mode/code_mode.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/app/support/fake_gui.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"

namespace {

using namespace corvane;
using app::code_mode::Item;
using app::code_mode::ToolCall;
using app::code_mode::ToolCallStatus;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::string diff_of(size_t i) {
    std::string d = "--- a/src/file" + std::to_string(i) + ".c\n+++ b/src/file" + std::to_string(i) + ".c\n@@ -10,7 +10,9 @@\n";
    for (int k = 0; k < 3; ++k) d += " context line " + std::to_string(k) + "\n";
    d += "-    old_call(" + std::to_string(i) + ");\n+    new_call(" + std::to_string(i) + ");\n+    check();\n+    log();\n";
    for (int k = 0; k < 3; ++k) d += " after line " + std::to_string(k) + "\n";
    return d;
}

// 250 prompts, each answered by a reply with tool calls; 200 of the calls are edits
// with diffs (open) and the others commands with output.
app::code_mode::Session long_session() {
    app::code_mode::Session s = app::code_mode::new_session("/tmp/corvane-bench-project", "qwen", "Refactor");
    size_t edits = 0;
    for (size_t i = 0; i < 250; ++i) {
        s.items.push_back(Item{Item::User{"Step " + std::to_string(i) + ": change the next file", 1700000000}});
        Item::Assistant r;
        r.model = "qwen";
        r.ts = 1700000000;
        r.done = true;
        r.text = "Done with step " + std::to_string(i) + ". The change keeps the **old** behaviour.";
        ToolCall call;
        call.id = "call_" + std::to_string(i);
        call.status = ToolCallStatus::Done;
        if (edits < 200) {
            call.name = "edit_file";
            call.arguments = R"({"path":"src/file)" + std::to_string(i) + R"(.c","old_string":"a","new_string":"b"})";
            call.result = "Edited src/file" + std::to_string(i) + ".c";
            call.diff = diff_of(i);
            ++edits;
        } else {
            call.name = "run_command";
            call.arguments = R"({"command":"make test"})";
            call.result = std::string(2000, 'o') + "\nExit code: 0";
        }
        r.tool_calls.push_back(call);
        s.items.push_back(Item{r});
    }
    // The live reply: a command that is still printing.
    Item::Assistant live;
    live.model = "qwen";
    live.ts = 1700000000;
    live.done = true;
    ToolCall running;
    running.id = "call_live";
    running.name = "run_command";
    running.arguments = R"({"command":"cargo build --release"})";
    running.status = ToolCallStatus::Running;
    live.tool_calls.push_back(running);
    s.items.back() = Item{live};
    return s;
}

struct Screen {
    gui::Context ctx;
    std::unique_ptr<app::App> app;
    double time = 0;
    std::vector<double> frames;

    Screen() {
        static const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane-code-bench";
        std::filesystem::create_directories(dir);
        ::setenv("CORVANE_CONFIG", (dir / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "off", 1);
        app = app::App::create({.gui = std::make_shared<test::FakeGui>(), .config = app::Config{}, .start_release_check = {}}).value();
        app->config.app_mode = app::AppMode::Code;
        app::install_fonts(ctx);
        theme::apply_style_settings(ctx);
        theme::install_visuals(ctx, false);
    }

    // `before` runs inside the timed part, ahead of the pass.
    template <class F>
    void frame(F&& before, std::vector<gui::Event> events = {}, gui::Pos2 pointer = {600, 300}) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {1200, 800});
        in.time = time += 1.0 / 60;
        in.events.push_back(gui::PointerMoved{pointer});
        for (gui::Event& e : events) in.events.push_back(std::move(e));
        const double start = thread_cpu_seconds();
        before();
        ctx.begin_pass(in);
        const ui::Palette pal = ui::palette(ctx);
        gui::CentralPanel()
            .frame(gui::Frame::none().set_fill(pal[ui::PageBackground]))
            .show(ctx, [&](gui::Ui& ui) { ui::code_mode::code_mode_screen(*app, ui); });
        gui::FullOutput out = ctx.end_pass();
        benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
        frames.push_back(thread_cpu_seconds() - start);
    }
    void frame() {
        frame([] {});
    }
};

void BM_CodeSessionStreamingCommand(benchmark::State& state) {
    Screen s;
    app::code_mode::Session session = long_session();
    const std::string id = session.id;
    s.app->code.sessions.push_back(std::move(session));
    s.app->code.current_session_id = id;
    s.app->code.scroll_to_end = true;
    s.app->code.tasks[id] = app::code_mode::RunningTask{{}, std::make_shared<app::code_mode::RunGate>()};
    for (int i = 0; i < 120; ++i) s.frame();
    s.frames.clear();
    // A command printing a line of about 80 bytes a frame; the agent sends its whole
    // output so far, cut like the final result.
    size_t line = 0;
    std::string printed;
    for (auto _ : state) {
        printed += "   Compiling crate-" + std::to_string(line++) + " v0.1.0 (/tmp/corvane-bench-project/crates/x)\n";
        std::string sent = agent::tools::combined_output(printed, "", 0);
        s.frame([&] {
            s.app->handle_message(app::AppMessage{app::AppMessage::Agent{
                id, agent::AgentEvent::CommandOutput{"call_live", std::move(sent)}}});
        });
        state.SetIterationTime(s.frames.back());
    }
    if (!s.app->code.command_output.count(id)) state.SkipWithError("the output never reached the card");
    state.counters["p50_ms"] = percentile(s.frames, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(s.frames, 0.99) * 1e3;
}
BENCHMARK(BM_CodeSessionStreamingCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3000);

// The approval card of a command of 4 MiB (one line of 4 MiB, then a thousand short lines):
// the first frame, then frames that scroll its box a few lines down and back. Goal: 16 ms
// a frame after the first.
void BM_ApprovalCardHugeCommand(benchmark::State& state) {
    Screen s;
    std::string command = "printf '";
    while (command.size() < 4 * 1024 * 1024) command += "0123456789abcdef";
    command += "'\n";
    for (int i = 0; i < 1000; ++i) command += "echo line " + std::to_string(i) + "\n";
    app::code_mode::Session session = app::code_mode::new_session("/tmp/corvane-bench-project", "qwen", "Tidy");
    session.items.push_back(Item{Item::User{"Tidy up", 1700000000}});
    Item::Assistant reply;
    reply.model = "qwen";
    reply.ts = 1700000000;
    reply.done = true;
    ToolCall waiting;
    waiting.id = "call_wait";
    waiting.name = "run_command";
    waiting.arguments = nlohmann::json{{"command", command}}.dump();
    waiting.status = ToolCallStatus::WaitingApproval;
    reply.tool_calls.push_back(waiting);
    session.items.push_back(Item{reply});
    const std::string id = session.id;
    s.app->code.sessions.push_back(std::move(session));
    s.app->code.current_session_id = id;
    auto [sender, receiver] = rt::oneshot<agent::ApprovalAnswer>();
    s.app->code.pending_approvals[id] = app::code_mode::PendingApproval{std::move(sender), "call_wait", std::nullopt};
    s.app->code.tasks[id] = app::code_mode::RunningTask{{}, std::make_shared<app::code_mode::RunGate>()};
    s.frame();
    state.counters["first_frame_ms"] = s.frames.back() * 1e3;
    for (int i = 0; i < 5; ++i) s.frame();
    s.frames.clear();
    size_t n = 0;
    for (auto _ : state) {
        // The pointer rests on the approval card near the window's bottom; the wheel turns.
        const float dy = (n++ / 20) % 2 == 0 ? -3.0f : 3.0f;
        s.frame([] {}, {gui::WheelEvent{gui::WheelUnit::Line, {0, dy}, {}, {}}}, {600, 560});
        state.SetIterationTime(s.frames.back());
    }
    state.counters["p50_ms"] = percentile(s.frames, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(s.frames, 0.99) * 1e3;
}
BENCHMARK(BM_ApprovalCardHugeCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
