// Typing into a multi-line edit that already holds about 100 KB of text.
#include <benchmark/benchmark.h>

#include <string>

#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"
#include "gui/text_edit_model.hpp"

namespace {

std::string hundred_kilobytes() {
    std::string text;
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
    while (text.size() < 100 * 1024) text += line;
    return text;
}

// The editing model alone: 10,000 characters typed in the middle of the text.
void BM_TextEditModelTyping(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = hundred_kilobytes();
        gui::TextEditState edit;
        edit.cursor = gui::CursorRange::at(text.size() / 2);
        for (int i = 0; i < 10000; ++i) {
            gui::TextEditor editor(text, edit, {.multiline = true, .time = i * 0.05});
            editor.insert_text(i % 12 == 11 ? " " : "x");
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["keystrokes"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextEditModelTyping)->Unit(benchmark::kMillisecond);

// The widget: one frame per typed character, the text laid out and painted each time
// (the time per iteration is the cost of one keystroke).
void BM_TextEditWidgetKeystroke(benchmark::State& state) {
    std::string text = hundred_kilobytes();
    auto harness = gui::testing::Harness::for_ui(
        [&](gui::Ui& ui) {
            gui::Response r = gui::TextEdit::multiline(text).id(gui::Id::make("bench")).desired_rows(40).ui(ui);
            r.request_focus();
        },
        {1200, 900});
    harness.run_frames(2);
    int typed = 0;
    for (auto _ : state) {
        harness.type_text(typed++ % 12 == 11 ? " " : "x");
    }
    state.counters["keystrokes"] = static_cast<double>(typed);
}
BENCHMARK(BM_TextEditWidgetKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// A frame of the same edit with nothing typed (the laid-out text is reused).
void BM_TextEditWidgetIdleFrame(benchmark::State& state) {
    std::string text = hundred_kilobytes();
    auto harness = gui::testing::Harness::for_ui(
        [&](gui::Ui& ui) {
            gui::Response r = gui::TextEdit::multiline(text).id(gui::Id::make("bench")).desired_rows(40).ui(ui);
            r.request_focus();
        },
        {1200, 900});
    harness.run_frames(2);
    for (auto _ : state) harness.run();
}
BENCHMARK(BM_TextEditWidgetIdleFrame)->Unit(benchmark::kMillisecond);
}  // namespace
