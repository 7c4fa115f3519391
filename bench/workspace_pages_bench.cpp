// The workspace and notes pages with a lot in them: a keystroke in the search
// box over 10,000 prompts, and a keystroke in a 2 MB note. Each is the whole
// frame that takes it (main frame, page), laid out and tessellated.
#include <benchmark/benchmark.h>

#include "bench/support/screen_bench.hpp"
#include "src/ui/frame/main_frame.hpp"

#include <fmt/format.h>


namespace {

using namespace corvane;

struct Page : bench::BenchApp {
    std::unique_ptr<gui::testing::Harness> harness;

    Page() {
        app->user = api::SessionUser{.id = "u1", .name = "Ann"};
    }
    void start() {
        harness = bench::bench_harness([this](gui::Context& ctx) { ui::main_frame(*app, ctx); });
    }
    void tessellate() { bench::tessellate_last(*harness); }
};

void BM_PromptSearchKeystroke(benchmark::State& state) {
    Page page;
    for (int i = 0; i < 10'000; ++i) {
        page.app->prompts.push_back({fmt::format("p{}", i), fmt::format("cmd{}", i), fmt::format("Prompt number {}", i),
                                     "Write a summary in fifty words."});
    }
    page.app->view = app::View::Workspace;
    page.app->workspace.tab = app::WorkspaceTab::Prompts;
    page.start();
    // Into the search box.
    page.harness->click_at({1000, 115});
    int typed = 0;
    for (auto _ : state) {
        if (typed++ % 2) {
            page.harness->type_text("1");
        } else {
            page.harness->press_key(gui::Key::Backspace);
        }
        page.tessellate();
    }
    state.SetLabel("10,000 prompts");
}
BENCHMARK(BM_PromptSearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_LargeNoteKeystroke(benchmark::State& state) {
    Page page;
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0)) * 1024) {
        text += "A line of a very long note, written over and over again.\n";
    }
    page.app->view = app::View::Notes;
    page.app->notes.open = api::Note{"n1", "Big", std::nullopt, 0};
    page.app->notes.title = "Big";
    page.app->notes.text = text;
    page.start();
    page.harness->click_at({600, 200});
    int typed = 0;
    for (auto _ : state) {
        if (typed++ % 2) {
            page.harness->type_text("x");
        } else {
            page.harness->press_key(gui::Key::Backspace);
        }
        page.tessellate();
    }
    state.SetLabel(fmt::format("{} KB note", state.range(0)));
}
BENCHMARK(BM_LargeNoteKeystroke)->Arg(100)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
