// A reply that is mostly code, streamed at 300 tokens a second and drawn at 60 frames a
// second through the Markdown split and the code block: each frame's CPU time (the whole
// headless pass: layout, highlighting, tessellation) while 100 KB arrive, as p50, p99 and
// the worst. Also a finished 100 KB block drawn again (editable, cached).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/measure.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "src/app/app.hpp"
#include "src/ui/code/highlighting.hpp"
#include "src/ui/code/markdown_split.hpp"
#include "tests/app/support/fake_gui.hpp"

namespace {

// A Scene ties an App, the text to show and a headless Harness together. The harness's callback
// reads `shown` and `editable` afresh on each pass, so a benchmark only sets those fields and runs
// the harness. The streaming benchmark lengthens `shown` before each timed run and reports the
// samples as counters; the other keeps the text fixed.
constexpr size_t kReplyBytes = 100 * 1024;
constexpr size_t kBytesPerFrame = 20;  // 5 tokens of about 4 bytes each per 1/60 s

std::string code_reply() {
    std::string out = "Here is the whole module:\n\n```python\n";
    // The size is checked before a whole function is added, so the code ends past the limit by
    // less than one function, about 200 bytes.
    for (int n = 0; out.size() < kReplyBytes - 40; ++n) {
        out += "def handler_" + std::to_string(n) + "(request, retries=3):\n";
        out += "    \"\"\"Serve one request.\"\"\"\n";
        out += "    data = request.json()  # may be None\n";
        out += "    if not data:\n        return {\"status\": 404, \"id\": " + std::to_string(n) + "}\n";
        out += "    return process(data, retries * 2)\n\n";
    }
    out += "```\n\nThat is all.\n";
    return out;
}

// The harness's callback captures `this`, so a Scene must stay where it was built. `harness` is
// declared last so that the app and text it uses are built before it and destroyed after it.
struct Scene {
    std::shared_ptr<corvane::test::FakeGui> gui = std::make_shared<corvane::test::FakeGui>();
    std::unique_ptr<corvane::app::App> app =
        corvane::app::App::create({.gui = gui, .config = corvane::app::Config{}, .start_release_check = {}}).value();
    std::string shown;
    bool editable = false;
    gui::testing::Harness harness = gui::testing::Harness::for_ui(
        [this](gui::Ui& ui) {
            gui::ScrollArea::vertical().stick_to_bottom(true).auto_shrink(false, false).show(ui, [&](gui::Ui& inner) {
                (void)corvane::ui::code::split_markdown(*app, inner, {"reply", 0}, shown, editable);
            });
        },
        {900, 800});
};

using corvane::bench::percentile;

void BM_StreamingCodeReply(benchmark::State& state) {
    const std::string reply = code_reply();
    (void)corvane::ui::code::highlight_resources();
    for (auto _ : state) {
        // A new App for each iteration, so no highlighting is carried over in its cache.
        Scene scene;
        std::vector<double> frames;
        frames.reserve(reply.size() / kBytesPerFrame + 1);
        // The bound lets a last short piece through: 50 bytes give ends of 20, 40 and 60, the last
        // cut to 50, while 40 bytes stop at 40.
        for (size_t end = kBytesPerFrame; end < reply.size() + kBytesPerFrame; end += kBytesPerFrame) {
            scene.shown.assign(reply, 0, std::min(end, reply.size()));
            // The clock starts after the text is copied, so a sample is the elapsed time of the
            // harness run alone.
            auto t0 = std::chrono::steady_clock::now();
            scene.harness.run();
            frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["p50_ms"] = percentile(frames, 0.50);
        state.counters["p99_ms"] = percentile(frames, 0.99);
        state.counters["max_ms"] = percentile(frames, 1.0);
        state.counters["lines_highlighted"] = static_cast<double>(scene.app->highlight_cache->lines_highlighted());
    }
}
BENCHMARK(BM_StreamingCodeReply)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FinishedCodeReplyFrame(benchmark::State& state) {
    Scene scene;
    scene.shown = code_reply();
    scene.editable = state.range(0) != 0;
    // The first passes over the new text run here, outside the timing.
    scene.harness.run_frames(3);
    for (auto _ : state) scene.harness.run();
}
BENCHMARK(BM_FinishedCodeReplyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
