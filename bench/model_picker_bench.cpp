// The model popup with 300 models whose names run to 200 characters: the
// frame that opens it, and a keystroke typed into its search (the whole frame
// that takes it, laid out and tessellated).
#include <benchmark/benchmark.h>

#include "bench/support/screen_bench.hpp"
#include "src/ui/chat_view/model_picker.hpp"

#include "gui/popup.hpp"

#include <fmt/format.h>


namespace {

using namespace corvane;

// Holds the model list and a harness whose UI closure captures this, so a Picker must stay where
// it was constructed for as long as the harness runs frames.
struct Picker : bench::BenchApp {
    std::unique_ptr<gui::testing::Harness> harness;
    // The same id is passed to popup_below_widget, which lets the benchmarks open the popup
    // through the context's memory without clicking the chip.
    gui::Id popup = gui::Id::make("bench_model_popup");

    Picker() {
        for (int i = 0; i < 300; ++i) {
            api::Model m;
            m.id = fmt::format("vendor/model-{}", i);
            // The number comes before the filler, so names stay distinct after the cut. For model
            // 0, 8 characters plus seven 29-character fillers make 211, and the resize trims that
            // to exactly 200.
            m.name = fmt::format("Model {} ", i);
            while (m.name.size() < 200) m.name += "with a long descriptive name ";
            m.name.resize(200);
            // Marks six of the 300 models hidden: 0, 50, 100, 150, 200 and 250. The selected
            // model, number 1, is not among them.
            m.info = json::Value{{"meta", {{"description", "A model"}, {"hidden", i % 50 == 0}}}};
            app->models.push_back(std::move(m));
        }
        app->selected_models = {"vendor/model-1"};
        harness = bench::bench_harness(
            [this](gui::Context& ctx) {
                const ui::Palette pal = ui::palette(ctx);
                gui::CentralPanel().show(ctx, [&](gui::Ui& ui) {
                    gui::Response chip = ui.button("Model");
                    gui::popup_below_widget(
                        ui, popup, chip,
                        gui::PopupOptions{.width = ui::chat_view::MODEL_POPUP_WIDTH,
                                          .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
                        [&](gui::Ui& body) {
                            ui::chat_view::model_picker(body, *app, pal, gui::Id::make("bench_search"));
                        });
                });
            });
    }
    void frame() { bench::tessellate_last(*harness); }
};

void BM_ModelPickerOpen(benchmark::State& state) {
    Picker picker;
    for (auto _ : state) {
        // Each iteration must start closed, because the previous one left the popup open and the
        // toggle below would then close it. The closed frame is part of the measured time.
        picker.harness->ctx().memory().close_popup();
        picker.harness->run();
        picker.harness->ctx().memory().toggle_popup(picker.popup);
        picker.harness->run();
        picker.frame();
    }
    state.SetLabel("300 models, 200-character names; closed frame + opening frame");
}
BENCHMARK(BM_ModelPickerOpen)->Unit(benchmark::kMillisecond);

void BM_ModelPickerKeystroke(benchmark::State& state) {
    Picker picker;
    picker.harness->ctx().memory().toggle_popup(picker.popup);
    // Runs outside the timed loop, so the cost of opening the popup is not counted as a keystroke.
    picker.harness->run_frames(2);
    int typed = 0;
    for (auto _ : state) {
        // Even counts type a character and odd counts delete it, so the search text alternates
        // between "1" and empty instead of growing with the number of iterations.
        if (typed++ % 2 == 0) picker.harness->type_text("1");
        else picker.harness->press_key(gui::Key::Backspace);
        picker.frame();
    }
    state.SetLabel("300 models, 200-character names; one frame per keystroke");
}
BENCHMARK(BM_ModelPickerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
