// Typing into the chat search dialog with 10,000 chats loaded: a keystroke is
// the whole frame that takes it (main frame, chat screen, dialog), laid out and
// tessellated. Results as the server pages them (60), and a server that sends
// all 10,000 at once.
#include <benchmark/benchmark.h>

#include "bench/support/screen_bench.hpp"
#include "src/ui/frame/main_frame.hpp"

#include <fmt/format.h>

#include <ctime>

namespace {

using namespace corvane;

std::vector<api::ChatListItem> many_chats(size_t count) {
    std::vector<api::ChatListItem> chats;
    const int64_t now = std::time(nullptr);
    for (size_t i = 0; i < count; ++i) {
        chats.push_back({fmt::format("chat-{}", i), fmt::format("Chat number {} about things", i),
                         now - static_cast<int64_t>(i) * 3600, now - static_cast<int64_t>(i) * 3600});
    }
    return chats;
}

struct SearchDialog : bench::BenchApp {
    std::unique_ptr<gui::testing::Harness> harness;

    explicit SearchDialog(size_t results) {
        app->user = api::SessionUser{.id = "u1", .name = "Ann"};
        app->chats = many_chats(10'000);
        app->search_results = many_chats(results);
        app->chat_search_text = "c";
        app->modal = app::Modal::SearchChats{};
        harness = bench::bench_harness([this](gui::Context& ctx) { ui::main_frame(*app, ctx); });
    }
    void keystroke(int typed) {
        if (typed % 2) {
            harness->type_text("h");
        } else {
            harness->press_key(gui::Key::Backspace);
        }
        bench::tessellate_last(*harness);
    }
};

void BM_SearchDialogKeystroke(benchmark::State& state) {
    SearchDialog dialog(static_cast<size_t>(state.range(0)));
    int typed = 0;
    for (auto _ : state) dialog.keystroke(typed++);
    state.SetLabel(fmt::format("10,000 chats, {} results", state.range(0)));
}
BENCHMARK(BM_SearchDialogKeystroke)->Arg(60)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
