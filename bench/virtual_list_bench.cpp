// A list of 10,000 rows of different heights (wrapped texts of one to five lines with a
// button), scrolled by a page every frame; layout, shapes and tessellation per frame.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/panel.hpp"
#include "gui/virtual_list.hpp"
#include "gui/widgets.hpp"

namespace {

constexpr size_t kRows = 10000;
constexpr float kView = 700;

std::vector<std::string> make_texts() {
    static const char* words[] = {"conversation", "about", "the", "weather", "and", "a", "longer", "explanation",
                                  "of", "why", "lists", "must", "stay", "fast", "when", "rows", "grow"};
    std::vector<std::string> out;
    for (size_t i = 0; i < kRows; ++i) {
        std::string t = "Row " + std::to_string(i) + ":";
        size_t n = 3 + (i * 7919) % 60;  // one to five lines at the list's width
        for (size_t w = 0; w < n; ++w) {
            t += ' ';
            t += words[(i + w * 13) % std::size(words)];
        }
        out.push_back(std::move(t));
    }
    return out;
}

struct Bench {
    gui::Context ctx;
    std::vector<std::string> texts = make_texts();
    double time = 0;
    std::optional<double> budget;  // the list's own when not set

    gui::ListRows rows() {
        gui::ListRows r;
        r.count = texts.size();
        r.key = [this](size_t i) { return gui::ListRowKey{gui::Id::make(i), 0}; };
        r.estimate = [](size_t, float) { return 40.0f; };
        r.build = [this](gui::Ui& ui, size_t i) {
            ui.label(texts[i]);
            ui.horizontal([&](gui::Ui& row) {
                row.small("#" + std::to_string(i));
                row.button("Open");
            });
        };
        return r;
    }

    void frame(float wheel, bool tessellate) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {600, kView});
        in.time = time += 1.0 / 60;
        in.events.push_back(gui::PointerMoved{{300, 300}});
        if (wheel != 0) in.events.push_back(gui::WheelEvent{gui::WheelUnit::Point, {0, wheel}, {}, {}});
        ctx.begin_pass(in);
        gui::CentralPanel().show(ctx, [&](gui::Ui& ui) {
            gui::VirtualList list(gui::Id::make("list"));
            if (budget) list.measure_budget(*budget);
            benchmark::DoNotOptimize(list.show(ui, rows()));
        });
        gui::FullOutput out = ctx.end_pass();
        if (tessellate) benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
    }
};

// Every row measured once; each frame moves a page down (and back up at the end).
void BM_VirtualListPageScroll(benchmark::State& state) {
    Bench b;
    b.budget = 10;
    b.frame(0, false);  // measures all rows
    b.budget.reset();
    float direction = -kView;
    size_t page = 0;
    for (auto _ : state) {
        if (++page % 200 == 0) direction = -direction;
        b.frame(direction, true);
    }
}
BENCHMARK(BM_VirtualListPageScroll)->Unit(benchmark::kMicrosecond);

// Rows never measured: estimates, replaced within the list's default budget while the view moves.
void BM_VirtualListPageScrollWhileMeasuring(benchmark::State& state) {
    Bench b;
    float direction = -kView;
    size_t page = 0;
    for (auto _ : state) {
        if (++page % 200 == 0) direction = -direction;
        b.frame(direction, true);
    }
}
BENCHMARK(BM_VirtualListPageScrollWhileMeasuring)->Unit(benchmark::kMicrosecond);

// Nothing moves: the cost of a frame of the list at rest.
void BM_VirtualListIdleFrame(benchmark::State& state) {
    Bench b;
    b.budget = 10;
    b.frame(0, false);
    for (auto _ : state) b.frame(0, true);
}
BENCHMARK(BM_VirtualListIdleFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
