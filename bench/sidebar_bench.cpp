// The sidebar with 10,000 loaded chats and 200 open folders holding another
// 10,000, scrolled to the middle of its list: one frame's layout and shapes,
// with and without tessellation, standing still and scrolling a page a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "src/app/app.hpp"
#include "src/ui/sidebar/sidebar.hpp"

#include "gui/panel.hpp"

namespace {

using namespace corvane;

constexpr size_t kChats = 10000;
constexpr size_t kFolders = 200;
constexpr float kHeight = 800;

struct Bench {
    gui::Context ctx;
    std::unique_ptr<app::App> app;
    double time = 0;

    Bench() {
        const auto dir = std::filesystem::temp_directory_path() / "corvane_sidebar_bench";
        std::filesystem::create_directories(dir);
        ::setenv("CORVANE_CONFIG", (dir / "config.json").c_str(), 1);
        app = app::App::create({.gui = nullptr, .config = app::Config{}, .start_release_check = {}}).value();
        app->config.seasonal = false;
        app->user = api::SessionUser{"u1", "ann@example.com", "Ann Lee", "user", "", "T", std::nullopt};
        const int64_t now = 1'760'000'000;
        for (size_t i = 0; i < kChats; ++i) {
            const std::string id = "3f2a9c1e-0000-4000-8000-" + std::to_string(100000000000 + i);
            app->chats.push_back({id, "Conversation number " + std::to_string(i) + " about lists that must stay fast",
                                  now - static_cast<int64_t>(i) * 900, now});
        }
        app->more_chats = false;
        // 40 top folders with four subfolders each, all open, 50 chats in each.
        for (size_t f = 0; f < kFolders; ++f) {
            const std::string id = "folder-" + std::to_string(f);
            std::optional<std::string> parent;
            if (f % 5 != 0) parent = "folder-" + std::to_string(f - f % 5);
            app->folders.push_back({id, "Folder " + std::to_string(f), parent, true});
            app->expanded_folders.insert(id);
            auto& list = app->folder_chats[id];
            for (size_t c = 0; c < kChats / kFolders; ++c) {
                const size_t n = f * (kChats / kFolders) + c;
                list.push_back({"f-" + std::to_string(n), "Folder chat " + std::to_string(n), now, now});
            }
        }
    }

    void frame(float wheel, bool tessellate) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {290, kHeight});
        in.time = time += 1.0 / 60;
        in.events.push_back(gui::PointerMoved{{140, 400}});
        if (wheel != 0) in.events.push_back(gui::WheelEvent{gui::WheelUnit::Point, {0, wheel}, {}, {}});
        ctx.begin_pass(in);
        gui::CentralPanel().show(ctx, [&](gui::Ui& ui) { ui::sidebar::show(ui, *app); });
        gui::FullOutput out = ctx.end_pass();
        if (tessellate) benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
    }

    // About 410,000 points down a list of about 830,000.
    void scroll_to_middle() {
        for (int i = 0; i < 10; ++i) frame(-41000, false);
        for (int i = 0; i < 120; ++i) frame(0, false);
    }
};

void BM_SidebarMiddleFrame(benchmark::State& state) {
    Bench b;
    b.scroll_to_middle();
    for (auto _ : state) b.frame(0, state.range(0) != 0);
}
BENCHMARK(BM_SidebarMiddleFrame)->Arg(0)->Arg(1)->ArgName("tessellate")->Unit(benchmark::kMicrosecond);

// A page down or up every frame around the middle.
void BM_SidebarScrollingFrame(benchmark::State& state) {
    Bench b;
    b.scroll_to_middle();
    float direction = -kHeight;
    size_t n = 0;
    for (auto _ : state) {
        if (++n % 20 == 0) direction = -direction;
        b.frame(direction, true);
    }
}
BENCHMARK(BM_SidebarScrollingFrame)->Unit(benchmark::kMicrosecond);

// The first frame after the chat list changed: the date groups are worked
// out again.
void BM_SidebarFrameAfterListChange(benchmark::State& state) {
    Bench b;
    b.scroll_to_middle();
    for (auto _ : state) {
        b.app->chats.front().updated_at += 1;
        b.frame(0, false);
    }
}
BENCHMARK(BM_SidebarFrameAfterListChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
