// Typing into the chat search dialog with 10,000 chats loaded: a keystroke is
// the whole frame that takes it (main frame, chat screen, dialog), laid out and
// tessellated. Results as the server pages them (60), and a server that sends
// all 10,000 at once.
#include <benchmark/benchmark.h>

#include "src/app/app.hpp"
#include "src/ui/main_frame.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <memory>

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

struct SearchDialog {
    test::TempDir dir;
    std::unique_ptr<app::App> app;
    std::unique_ptr<gui::testing::Harness> harness;

    explicit SearchDialog(size_t results) {
        ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
        app = app::App::create({.gui = std::make_shared<test::FakeGui>(), .config = app::Config{}, .start_release_check = {}});
        app->user = api::SessionUser{.id = "u1", .name = "Ann"};
        app->chats = many_chats(10'000);
        app->search_results = many_chats(results);
        app->chat_search_text = "c";
        app->modal = app::Modal::SearchChats{};
        harness = std::make_unique<gui::testing::Harness>([this](gui::Context& ctx) { ui::main_frame(*app, ctx); },
                                                          gui::Vec2{1200, 800});
        harness->ctx().set_record_widgets(false);
        harness->run_frames(3);
    }
    void keystroke(int typed) {
        if (typed % 2) {
            harness->type_text("h");
        } else {
            harness->press_key(gui::Key::Backspace);
        }
        const gui::FullOutput& out = harness->last_output();
        auto primitives = harness->ctx().tessellate(out.shapes, out.pixels_per_point);
        benchmark::DoNotOptimize(primitives.data());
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
