// A 100 KB reply that streams in 20 bytes per frame: the cost of one frame against the cost
// of parsing the whole reply cold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "gui/markdown/cache.hpp"
#include "gui/markdown/document.hpp"
#include "gui/markdown/incremental.hpp"
#include "gui/markdown/layout.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "bench/support/reply_view.hpp"

namespace md = gui::markdown;

namespace {

// Headings, paragraphs, lists, tables and code, as a long answer has them.
std::string make_reply(size_t size) {
    std::string out;
    int section = 0;
    while (out.size() < size) {
        ++section;
        out += "## Step " + std::to_string(section) + ": configure the *service*\n\n";
        out += "The **configuration** lives in `config.toml`; see [the guide](https://example.org/guide) "
               "for details. Each option is read once at start-up, and ~~old~~ keys are ignored.\n"
               "A second line of the same paragraph keeps going for a while to make it wrap.\n\n";
        out += "1. Install the package\n2. Edit the file:\n   - set `port`\n   - set `host`\n"
               "3. Restart\n\n";
        out += "```python\ndef handler(request):\n    data = request.json()\n\n"
               "    if not data:\n        return None\n\n    return process(data)\n```\n\n";
        out += "| Option | Default | Meaning |\n|:--|:-:|--:|\n| port | 8080 | listening port |\n"
               "| host | 0.0.0.0 | bound address |\n\n";
        out += "> Note: changes apply after a restart.\n\n";
    }
    out.resize(size);
    return out;
}

const std::string& reply() {
    static const std::string text = make_reply(100 * 1024);
    return text;
}

constexpr size_t kStep = 20;

void BM_ColdParse(benchmark::State& state) {
    for (auto _ : state) {
        md::Blocks blocks = md::parse(reply());
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ColdParse)->Unit(benchmark::kMillisecond);

// The whole stream, frame by frame; "per_frame" is the mean time of one frame.
void BM_StreamGrowth(benchmark::State& state) {
    const std::string& text = reply();
    size_t frames = 0;
    for (auto _ : state) {
        md::IncrementalDocument doc;
        frames = 0;
        for (size_t n = kStep; n < text.size() + kStep; n += kStep) {
            doc.update(std::string_view(text.data(), std::min(n, text.size())));
            ++frames;
        }
        benchmark::DoNotOptimize(doc.blocks().data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamGrowth)->Unit(benchmark::kMillisecond);

// Frames near the end of the reply, where a whole re-parse would cost the most.
void BM_LateFrames(benchmark::State& state) {
    const std::string& text = reply();
    const size_t start = text.size() - 10 * 1024;
    md::IncrementalDocument doc;
    size_t n = start;
    for (auto _ : state) {
        n += kStep;
        if (n > text.size()) {
            state.PauseTiming();
            doc = md::IncrementalDocument();
            doc.update(std::string_view(text.data(), start));
            n = start + kStep;
            state.ResumeTiming();
        }
        doc.update(std::string_view(text.data(), n));
        benchmark::DoNotOptimize(doc.blocks().data());
    }
}
BENCHMARK(BM_LateFrames)->Unit(benchmark::kMicrosecond);

namespace kt = kestrine::text;

constexpr float kWidth = 700;

// Parse and layout of the whole reply with nothing cached.
void BM_ColdRender(benchmark::State& state) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    md::Look look;
    for (auto _ : state) {
        state.PauseTiming();
        fonts.scale_view(1.0f).entries.clear();
        md::Cache cache;
        state.ResumeTiming();
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        const auto& layout = cache.layout(fonts, 1, reply(), look, kWidth, 1.0f, 1);
        benchmark::DoNotOptimize(layout.height);
    }
}
BENCHMARK(BM_ColdRender)->Unit(benchmark::kMillisecond);

// Frames near the end of the streamed reply: parse and layout through the shared cache.
void BM_StreamRenderLateFrames(benchmark::State& state) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    md::Look look;
    const std::string& text = reply();
    const size_t start = text.size() - 10 * 1024;
    md::Cache cache;
    uint64_t frame = 0;
    size_t n = start;
    auto frame_at = [&](size_t length) {
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        return cache.layout(fonts, 1, std::string_view(text.data(), length), look, kWidth, 1.0f, ++frame).height;
    };
    frame_at(start);
    for (auto _ : state) {
        n += kStep;
        if (n > text.size()) {
            state.PauseTiming();
            cache.clear();
            frame_at(start);
            n = start + kStep;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(frame_at(n));
    }
}
BENCHMARK(BM_StreamRenderLateFrames)->Unit(benchmark::kMicrosecond);

// The worst case for the open tail: the reply is one long code block still being written.
void BM_StreamRenderLongCodeBlock(benchmark::State& state) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    md::Look look;
    std::string text = "```python\n";
    for (int i = 0; text.size() < 20 * 1024; ++i) {
        text += "def handler_" + std::to_string(i) + "(request):\n    return process(request.json(), " +
                std::to_string(i) + ")\n\n";
    }
    md::Cache cache;
    uint64_t frame = 0;
    size_t n = text.size() - 2048;
    for (auto _ : state) {
        n += kStep;
        if (n > text.size()) n = text.size() - 2048;
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        benchmark::DoNotOptimize(
            cache.layout(fonts, 1, std::string_view(text.data(), n), look, kWidth, 1.0f, ++frame).height);
    }
}
BENCHMARK(BM_StreamRenderLongCodeBlock)->Unit(benchmark::kMicrosecond);

// Selecting across the 100 KB reply with the mouse: the button is held near the bottom of
// a scroll area while the reply scrolls under the pointer, 80 points a frame from its top
// to its end, so every frame the selection grows; layout, selection, shapes and
// tessellation per frame. The same frames without a held button for comparison.
void selection_frames(benchmark::State& state, bool selecting) {
    corvane::bench::ReplyView view;
    size_t copied = 0;
    auto frame = [&](std::vector<gui::Event> events) {
        view.frame(reply(), std::move(events), [&](const gui::FullOutput& out) {
            for (const std::string& text : out.platform_output.copied_text) copied = text.size();
        });
    };
    const gui::Pos2 start{10, 10};
    const gui::Pos2 held{400, 700};
    auto restart = [&] {
        frame({gui::PointerButtonEvent{held, gui::PointerButton::Primary, false, {}},
               gui::WheelEvent{gui::WheelUnit::Point, {0, 1e7f}, {}, {}}});
        frame({gui::PointerMoved{start}});
        if (selecting) frame({gui::PointerButtonEvent{start, gui::PointerButton::Primary, true, {}}});
        frame({gui::PointerMoved{held}});
    };
    frame({});
    restart();
    size_t frames = 0;
    for (auto _ : state) {
        if (++frames % 2000 == 0) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        frame({gui::PointerMoved{held}, gui::WheelEvent{gui::WheelUnit::Point, {0, -80}, {}, {}}});
    }
    // How much the selection held at the end: the frames really selected.
    frame({gui::PointerMoved{held}, gui::CopyEvent{}});
    state.counters["selected_bytes"] = static_cast<double>(copied);
}

void BM_SelectAcrossReply(benchmark::State& state) { selection_frames(state, true); }
BENCHMARK(BM_SelectAcrossReply)->Iterations(1999)->Unit(benchmark::kMicrosecond);

void BM_ScrollReplyWithoutSelecting(benchmark::State& state) { selection_frames(state, false); }
BENCHMARK(BM_ScrollReplyWithoutSelecting)->Iterations(1999)->Unit(benchmark::kMicrosecond);

// Enormous replies shown in a scroll area, as the chat shows them: a single line of 10 MB
// of words, and a table of 1,000,000 columns. The first frame (parse and layout of what the
// view shows) and the frames after it, scrolling 80 points a frame.
void enormous_frames(benchmark::State& state, const std::string& text) {
    corvane::bench::ReplyView view;
    md::Cache& cache = view.cache;
    auto frame = [&](std::vector<gui::Event> events) { view.frame(text, std::move(events)); };
    const auto first_start = std::chrono::steady_clock::now();
    frame({gui::PointerMoved{{400, 400}}});
    state.counters["first_frame_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start).count();
    for (auto _ : state) frame({gui::PointerMoved{{400, 400}}, gui::WheelEvent{gui::WheelUnit::Point, {0, -80}, {}, {}}});
    state.counters["glyphs_held"] = static_cast<double>(cache.glyphs_held());
}

const std::string& ten_megabyte_line() {
    static const std::string text = [] {
        std::string out;
        const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ", "adipiscing ", "elit "};
        for (size_t i = 0; out.size() < 10 * 1024 * 1024; ++i) out += words[i % 8];
        return out;
    }();
    return text;
}

const std::string& million_column_table() {
    static const std::string text = [] {
        std::string out;
        for (const char* cell : {"h|", "---|", "c|", "c|"}) {
            out += '|';
            for (size_t i = 0; i < 1000000; ++i) out += cell;
            out += '\n';
        }
        return out;
    }();
    return text;
}

void BM_TenMegabyteLine(benchmark::State& state) { enormous_frames(state, ten_megabyte_line()); }
BENCHMARK(BM_TenMegabyteLine)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MillionColumnTable(benchmark::State& state) { enormous_frames(state, million_column_table()); }
BENCHMARK(BM_MillionColumnTable)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
