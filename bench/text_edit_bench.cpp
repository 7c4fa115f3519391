// Typing into a multi-line edit that already holds about 100 KB of text: as many
// short paragraphs or as one long paragraph, right away or after a pause of idle
// frames. A keystroke is the frame that takes it, laid out and tessellated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/support/measure.hpp"
#include "gui/text_edit_layout.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"
#include "gui/text_edit_model.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace {

std::string hundred_kilobytes(bool one_paragraph) {
    std::string text;
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.";
    while (text.size() < 100 * 1024) text += line + (one_paragraph ? " " : "\n");
    return text;
}

// The editing model alone: 10,000 characters typed in the middle of the text.
void BM_TextEditModelTyping(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = hundred_kilobytes(false);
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

// A focused multi-line edit with the caret in the middle of the text.
struct Editor {
    std::string text;
    gui::testing::Harness harness;

    explicit Editor(bool one_paragraph)
        : text(hundred_kilobytes(one_paragraph)),
          harness(gui::testing::Harness::for_ui(
              [this](gui::Ui& ui) {
                  gui::Response r =
                      gui::TextEdit::multiline(text).id(gui::Id::make("bench")).desired_rows(40).ui(ui);
                  r.request_focus();
              },
              {1200, 900})) {
        // As in the window: nothing records the widgets for inspection.
        harness.ctx().set_record_widgets(false);
        harness.run_frames(2);
        gui::set_text_edit_cursor(harness.ctx(), gui::Id::make("bench"), text.size() / 2);
        harness.run_frames(2);
    }

    // One frame: what it painted is tessellated, as the runner does.
    void tessellate() { corvane::bench::tessellate_last(harness); }
    void keystroke(int typed) {
        harness.type_text(typed % 12 == 11 ? " " : "x");
        tessellate();
    }
};

void BM_TextEditKeystroke(benchmark::State& state) {
    Editor editor(state.range(0) == 1);
    int typed = 0;
    for (auto _ : state) editor.keystroke(typed++);
    state.SetLabel(state.range(0) == 1 ? "one paragraph" : "many paragraphs");
}
BENCHMARK(BM_TextEditKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first keystroke after the user paused: ten idle frames age every cache first.
void BM_TextEditKeystrokeAfterPause(benchmark::State& state) {
    Editor editor(state.range(0) == 1);
    int typed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor.harness.advance_time(2.0);
        editor.harness.run_frames(10);
        state.ResumeTiming();
        editor.keystroke(typed++);
    }
    state.SetLabel(state.range(0) == 1 ? "one paragraph" : "many paragraphs");
}
BENCHMARK(BM_TextEditKeystrokeAfterPause)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A frame of the same edit with nothing typed (the laid-out text is reused).
void BM_TextEditIdleFrame(benchmark::State& state) {
    Editor editor(state.range(0) == 1);
    for (auto _ : state) {
        editor.harness.run();
        editor.tessellate();
    }
    state.SetLabel(state.range(0) == 1 ? "one paragraph" : "many paragraphs");
}
BENCHMARK(BM_TextEditIdleFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// One paragraph of 1 or 4 MB given to the edit's layout with the caret at its end, as a
// paste into an empty box: the updates until its rows are shown (the caret's, then a
// view half way up). Reports the slowest update; words are English, or English and
// Hebrew in one run, where rows are laid out on with the run's script.
void BM_TextEditLayoutParagraphPaste(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const bool hebrew = state.range(1) == 1;
    const char* const words[] = {"lorem", "ipsum", "AVAWAY", hebrew ? "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" : "dolor",
                                 "Tyrant", hebrew ? "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D" : "amet,"};
    std::string text;
    for (unsigned i = 0; text.size() < bytes; ++i) {
        text += words[(i * 7 + i / 5) % 6];
        text += ' ';
    }
    kestrine::text::FontSystem fonts{kestrine::text::FontOptions{}, kestrine::text::FontDefinitions::builtin()};
    const gui::EditLayoutParams params{gui::FontSelection{14, gui::FontFamily::proportional()}, 600, 1};
    double worst = 0;
    size_t updates = 0;
    for (auto _ : state) {
        gui::EditLayout layout;
        layout.update(fonts, params, "", {0, 400, 0});
        std::shared_ptr<const gui::TextBlock> block;
        auto timed = [&](const gui::EditView& view) {
            const auto start = std::chrono::steady_clock::now();
            block = layout.update(fonts, params, text, view);
            worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++updates;
        };
        for (int frame = 0; frame < 64 && (frame == 0 || layout.has_pending_rows()); ++frame) {
            const float end = block ? block->size.y : 400;
            timed({end - 400, end, text.size()});
        }
        const float middle = block->size.y / 2;
        for (int frame = 0; frame < 64 && (frame == 0 || layout.has_pending_rows()); ++frame)
            timed({middle, middle + 400, text.size()});
    }
    state.counters["worst_update_ms"] = worst * 1000;
    state.counters["updates"] = static_cast<double>(updates) / static_cast<double>(state.iterations());
    state.SetLabel(hebrew ? "English and Hebrew words" : "English words");
}
BENCHMARK(BM_TextEditLayoutParagraphPaste)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
