// A frame of 1,000 labels and buttons in a scroll area that shows about 40 of them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

namespace {

// Times whole GUI passes over 500 text rows laid out inside a 1200 by 800 screen. Both benchmarks
// build their texts once, run one frame before the timed loop, and then call frame once per
// iteration on the same Context, so state the context keeps between passes carries over. One hands
// the scroll area all rows, the other lets it ask for a range of them, so the two figures can be
// compared.
std::vector<std::string> make_texts(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("Conversation number " + std::to_string(i) + " about things");
    return out;
}

// With by_rows the scroll area chooses the range [first, end) that body builds; without it body
// runs over every text, also those scrolled out of view. If tessellate is false the pass ends with
// its shapes unconverted.
void frame(gui::Context& ctx, double t, const std::vector<std::string>& texts, bool by_rows, bool tessellate) {
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {1200, 800});
    in.time = t;
    ctx.begin_pass(in);
    gui::CentralPanel().show(ctx, [&](gui::Ui& ui) {
        auto body = [&](gui::Ui& c, size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                c.horizontal([&](gui::Ui& row) {
                    row.label(texts[i]);
                    row.button("Open");
                });
            }
        };
        // Each row is one label and one button: 500 rows are 1,000 widgets.
        if (by_rows)
            gui::ScrollArea::vertical().max_height(20 * 21.0f).show_rows(ui, 18, texts.size(), body);
        else
            gui::ScrollArea::vertical().max_height(20 * 21.0f).show(ui, [&](gui::Ui& c) { body(c, 0, texts.size()); });
    });
    gui::FullOutput out = ctx.end_pass();
    if (tessellate) benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
}

void BM_ThousandWidgetsInScrollArea(benchmark::State& state) {
    gui::Context ctx;
    auto texts = make_texts(500);
    double t = 0;
    // This frame also tessellates when the argument is 0, so first-pass work is kept out of both
    // timings.
    frame(ctx, t, texts, false, true);
    for (auto _ : state) frame(ctx, t += 1.0 / 60, texts, false, state.range(0) != 0);
    state.SetLabel(state.range(0) ? "with tessellation" : "layout and shapes only");
}
BENCHMARK(BM_ThousandWidgetsInScrollArea)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ThousandWidgetsShownByRows(benchmark::State& state) {
    gui::Context ctx;
    auto texts = make_texts(500);
    double t = 0;
    frame(ctx, t, texts, true, true);
    for (auto _ : state) frame(ctx, t += 1.0 / 60, texts, true, true);
}
BENCHMARK(BM_ThousandWidgetsShownByRows)->Unit(benchmark::kMicrosecond);

}  // namespace
