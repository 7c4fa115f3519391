// Start-up cost of the client's font set: building it and drawing the first text, the
// memory it holds, and what the first character that needs a system fallback costs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "kestrine/src/text/fonts.hpp"
#include "src/ui/look/fonts.hpp"

namespace {

using namespace kestrine::text;

// The process's anonymous memory in KiB (heap and other private pages, no file mappings).
long anonymous_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Anonymous:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

std::unique_ptr<FontSystem> font_system() {
    corvane::app::FontSet set = corvane::app::build_fonts(corvane::app::default_font_candidates());
    auto fonts = std::make_unique<FontSystem>(FontOptions{}, std::move(set.definitions));
    fonts->set_font_providers({set.fallbacks});
    return fonts;
}

// What the login screen's first frame asks of the fonts.
void first_text(FontSystem& fonts) {
    for (const FontFamily& family : {FontFamily::proportional(), FontFamily::monospace()}) {
        size_t index = fonts.family_index(family);
        FontMetrics metrics = fonts.font_metrics(index, {}, 1.0f, 15.0f);
        for (char32_t c : std::u32string(U"Sign in to Corvane: e-mail, password \u2026")) {
            benchmark::DoNotOptimize(fonts.glyph_info(index, c, metrics));
        }
    }
}

void BM_FontSetToFirstText(benchmark::State& state) {
    for (auto _ : state) {
        auto fonts = font_system();
        first_text(*fonts);
        benchmark::DoNotOptimize(fonts->faces().size());
    }
}
BENCHMARK(BM_FontSetToFirstText)->Unit(benchmark::kMillisecond);

// Anonymous memory held by one built font set after its first text.
void BM_FontSetMemory(benchmark::State& state) {
    long held = 0;
    for (auto _ : state) {
        long before = anonymous_kib();
        auto fonts = font_system();
        first_text(*fonts);
        held = anonymous_kib() - before;
        benchmark::DoNotOptimize(fonts->faces().size());
    }
    state.counters["anonymous_KiB"] = static_cast<double>(held);
}
BENCHMARK(BM_FontSetMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first Han character typed: the fallback files are mapped and checked, fontconfig starts
// and finds the system's CJK font. Paid once, only by texts that need it.
void BM_FirstCjkCharacter(benchmark::State& state) {
    for (auto _ : state) {
        auto fonts = font_system();
        size_t index = fonts->family_index(FontFamily::proportional());
        benchmark::DoNotOptimize(fonts->font_key_for_char(index, U'\u6587'));
    }
}
BENCHMARK(BM_FirstCjkCharacter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
