// The chat screen's composer: one keystroke into a composer that holds about
// 100 KB of text (the frame that takes it, laid out and tessellated, in GUI
// thread CPU time), an idle frame with 100 KB and 5 MB in the box, the frame
// that takes a 5 MB paste and the frames after it (typing, a caret move, a wheel
// turn over the box, an idle frame), and the saved-prompt match of a "/" text
// against 5,000 prompts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/screen_bench.hpp"
#include "src/ui/composer/composer.hpp"

#include "gui/text_edit.hpp"

namespace {

using namespace corvane;

// Lines of a log, as window_bench.py pastes them: numbers and ids that shaping caches
// do not hold, every line wrapping in the composer.
std::string log_lines(size_t bytes) {
    static const char* const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    std::string out;
    for (unsigned i = 0; out.size() < bytes; ++i) {
        out += "2026-12-15T10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) + "." +
               std::to_string(100 + i % 900) + "Z " + levels[i % 4] + " [worker-" + std::to_string(i % 8) + "] request " +
               std::to_string(i) + " handled in " + std::to_string(i % 97) + " ms: GET /api/v1/chats/" +
               std::to_string(i * 2654435761u) + " status=200 bytes=" + std::to_string(i * 37 % 100000) + "\n";
    }
    out.resize(bytes);
    return out;
}

std::string text_of(size_t bytes) {
    std::string text;
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.";
    for (size_t i = 0; text.size() < bytes; ++i) text += line + (i % 4 == 3 ? "\n" : " ");
    return text;
}

// The whole chat screen with a conversation, so the composer sits where it
// does in the window.
struct Screen : bench::ChatScreen {
    Screen() {
        ctx.set_record_widgets(false);
        chat::Message q;
        q.id = "q";
        q.role = "user";
        q.content = "Hello";
        q.timestamp = 1700000000;
        app->current_chat.insert_message(q);
        app->current_chat.current_id = "q";
        app->focus_composer = true;
    }
};

void BM_ComposerKeystroke100KB(benchmark::State& state) {
    Screen s;
    s.app->composer_text = text_of(100 * 1024);
    for (int i = 0; i < 4; ++i) s.frame();
    // The caret in the middle of the text, as while editing a long draft.
    gui::set_text_edit_cursor(s.ctx, ui::chat_view::composer_text_box_id(), s.app->composer_text.size() / 2);
    for (int i = 0; i < 2; ++i) s.frame();
    int typed = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double seconds = s.frame({gui::TextEvent{typed++ % 12 == 11 ? " " : "x"}});
        cpu += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ComposerKeystroke100KB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ComposerIdleFrame(benchmark::State& state) {
    Screen s;
    s.app->composer_text = text_of(static_cast<size_t>(state.range(0)) * 1024);
    for (int i = 0; i < 4; ++i) s.frame();
    for (auto _ : state) state.SetIterationTime(s.frame());
    state.SetLabel(std::to_string(state.range(0)) + " KiB in the box");
}
BENCHMARK(BM_ComposerIdleFrame)->Arg(100)->Arg(5 << 10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The frame that takes a 5 MB paste, and a keystroke after it: 0 pastes prose, 1 log lines.
void BM_ComposerPaste5MB(benchmark::State& state) {
    const std::string pasted = state.range(0) == 0 ? text_of(5 << 20) : log_lines(5 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        Screen s;
        for (int i = 0; i < 2; ++i) s.frame();
        state.ResumeTiming();
        const double paste = s.frame({gui::PasteEvent{pasted}});
        const double idle = s.frame();
        const double next = s.frame({gui::TextEvent{"x"}});
        state.SetIterationTime(paste + next);
        state.counters["paste_ms"] = paste * 1000;
        state.counters["idle_after_ms"] = idle * 1000;
        state.counters["next_key_ms"] = next * 1000;
        state.counters["rss_mb"] = bench::rss_mb();
    }
    state.SetLabel(state.range(0) == 0 ? "prose" : "log lines");
}
BENCHMARK(BM_ComposerPaste5MB)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Frames after a 5 MB paste, the pasted text still in the box: each should cost what
// changed. 0 types a character, 1 moves the caret, 2 turns the wheel over the box,
// 3 is an idle frame, 4 an idle frame with all the text selected (Ctrl+A first).
void BM_ComposerAfterPaste5MB(benchmark::State& state) {
    Screen s;
    for (int i = 0; i < 2; ++i) s.frame();
    s.frame({gui::PasteEvent{text_of(5 << 20)}});
    // The box sits above the footer at the bottom of the window.
    const gui::Pos2 over_box{600, 700};
    s.frame({gui::PointerMoved{over_box}});
    for (int i = 0; i < 3; ++i) s.frame();
    const int action = static_cast<int>(state.range(0));
    int step = 0;
    std::vector<double> times;
    for (auto _ : state) {
        std::vector<gui::Event> events;
        ++step;
        if (action == 0) events.push_back(gui::TextEvent{step % 12 == 11 ? " " : "x"});
        if (action == 1) events.push_back(gui::KeyEvent{step % 40 < 20 ? gui::Key::ArrowUp : gui::Key::ArrowDown});
        if (action == 2) events.push_back(gui::WheelEvent{gui::WheelUnit::Line, {0, step % 40 < 20 ? 3.0f : -3.0f}});
        if (action == 4 && step == 1) events.push_back(gui::KeyEvent{gui::Key::A, true, false, gui::Modifiers::command_only()});
        const double seconds = s.frame(std::move(events));
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["p50_ms"] = bench::percentile(times, 0.5) * 1000;
    state.counters["max_ms"] = bench::percentile(times, 1.0) * 1000;
    static const char* const names[] = {"typing", "caret up/down", "wheel over the box", "idle", "all selected"};
    state.SetLabel(names[action]);
}
BENCHMARK(BM_ComposerAfterPaste5MB)->DenseRange(0, 4)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// A "/" text checked against 5,000 saved prompts: a prefix that matches late
// and one that matches nothing walk the whole list.
void BM_SavedPromptMatches5000(benchmark::State& state) {
    std::vector<api::Prompt> prompts;
    for (int i = 0; i < 5000; ++i) {
        prompts.push_back({std::nullopt, "/Command-" + std::to_string(i), "Prompt " + std::to_string(i), "content"});
    }
    const std::string text = state.range(0) == 0 ? "/command-49" : "/nothing";
    for (auto _ : state) benchmark::DoNotOptimize(ui::chat_view::prompt_matches_for(prompts, text));
    state.SetLabel(state.range(0) == 0 ? "late matches" : "no match");
}
BENCHMARK(BM_SavedPromptMatches5000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
