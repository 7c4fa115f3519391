// A long chat reply (about 100 KB of paragraphs): laid out cold (its words shaped before
// or not), taken from the galley cache in a later frame, re-laid while its last paragraph
// streams in, and tessellated.
#include <benchmark/benchmark.h>

#include <string>

#include "kestrine/src/tessellator.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/shape_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace {

using namespace kestrine;
using namespace kestrine::text;

std::string reply_text() {
    static const char* sentences[] = {
        "The galley cache keeps laid-out text between frames, so a reply that does not change costs a hash. ",
        "Each paragraph is shaped on its own and joined with the others when the reply is shown. ",
        "Long words like internationalisation and reconfiguration still wrap at the column width. ",
        "Numbers such as 3.14159, 2,718 and 1e-9 stay together with their punctuation. ",
    };
    std::string text;
    // Every paragraph differs, so none is a cache hit within one layout.
    for (int p = 0; text.size() < 100 * 1024; ++p) {
        text += "Paragraph " + std::to_string(p) + ": ";
        for (int s = 0; s < 5; ++s) text += sentences[(p + s) % 4];
        text += "\n\n";
    }
    return text;
}

TextLayoutRequest reply_request(std::string text) {
    return TextLayoutRequest::simple(std::move(text), {14.0f, FontFamily::proportional()}, Color::WHITE, 640);
}

void BM_LayOutLongReplyCold(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    const std::string text = reply_text();
    for (auto _ : state) {
        GalleyCache cache;
        auto galley = cache.layout(fonts, reply_request(text), true, 1.0f).second;
        benchmark::DoNotOptimize(galley);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayOutLongReplyCold)->Unit(benchmark::kMillisecond);

// The same with no word shaped before: as the first reply after start.
void BM_LayOutLongReplyColdShapes(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    const std::string text = reply_text();
    for (auto _ : state) {
        text_layout::shape_cache(fonts).set_capacity(0);
        text_layout::shape_cache(fonts).set_capacity(ShapeCache::kDefaultCapacity);
        GalleyCache cache;
        auto galley = cache.layout(fonts, reply_request(text), true, 1.0f).second;
        benchmark::DoNotOptimize(galley);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayOutLongReplyColdShapes)->Unit(benchmark::kMillisecond);

// 1 MB of words that never repeat, the worst case for the shaped-word cache: with it
// (1) and without it (0).
void BM_LayOutUniqueWords(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    std::string text;
    uint32_t seed = 12345;
    for (int w = 0; text.size() < (1 << 20); ++w) {
        const int length = 3 + static_cast<int>(seed % 8);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += static_cast<char>('a' + (seed >> 16) % 26);
        }
        text += w % 12 == 11 ? "\n" : " ";
    }
    text_layout::shape_cache(fonts).set_capacity(state.range(0) ? ShapeCache::kDefaultCapacity : 0);
    for (auto _ : state) {
        GalleyCache cache;
        auto galley = cache.layout(fonts, reply_request(text), true, 1.0f).second;
        benchmark::DoNotOptimize(galley);
    }
    state.counters["cache_hits"] = static_cast<double>(text_layout::shape_cache(fonts).hits());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayOutUniqueWords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LayOutLongReplyFromCache(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    const std::string text = reply_text();
    GalleyCache cache;
    cache.layout(fonts, reply_request(text), true, 1.0f);
    for (auto _ : state) {
        cache.evict_stale();  // one frame each
        auto galley = cache.layout(fonts, reply_request(text), true, 1.0f).second;
        benchmark::DoNotOptimize(galley);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LayOutLongReplyFromCache)->Unit(benchmark::kMicrosecond);

// A streaming reply: every frame the last paragraph grows by a word (up to 60 words,
// then it starts again, long after the shorter versions left the cache).
void BM_LayOutStreamingReplyTail(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    const std::string base = reply_text();
    GalleyCache cache;
    cache.layout(fonts, reply_request(base), true, 1.0f);
    std::string tail;
    int word = 0;
    for (auto _ : state) {
        if (word++ % 60 == 0) tail.clear();
        tail += "word" + std::to_string(word % 10) + " ";
        cache.evict_stale();
        auto galley = cache.layout(fonts, reply_request(base + tail), true, 1.0f).second;
        benchmark::DoNotOptimize(galley);
    }
}
BENCHMARK(BM_LayOutStreamingReplyTail)->Unit(benchmark::kMicrosecond);

void BM_TessellateLongReply(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    GalleyCache cache;
    auto galley = cache.layout(fonts, reply_request(reply_text()), true, 1.0f).second;
    const auto& atlas = fonts.texture_atlas();
    TextShape text;
    text.galley = galley;
    text.fallback_color = Color::WHITE;
    Tessellator tessellator(1.0f, TessellationOptions{}, {atlas.size()[0], atlas.size()[1]}, {});
    for (auto _ : state) {
        Mesh mesh;
        tessellator.tessellate_text(text, mesh);
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["vertices"] = static_cast<double>(galley->vertex_count);
}
BENCHMARK(BM_TessellateLongReply)->Unit(benchmark::kMicrosecond);

}  // namespace

// The rows of a megabyte on one line (words that never repeat), found a stretch at a time
// as a long Markdown paragraph's are, in stretches of the argument's bytes: what a frame pays
// per megabyte it measures.
void BM_FindRowStartsOfAMegabyteLine(benchmark::State& state) {
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    std::string line;
    for (size_t i = 0; line.size() < (size_t{1} << 20); ++i) line += "lorem" + std::to_string(i) + " ipsum AVAWAY ";
    const TextLayoutRequest request = reply_request(line);
    for (auto _ : state) {
        auto found = text_layout::find_row_starts(fonts, request, 1.0f, {}, line.size(),
                                                  static_cast<size_t>(state.range(0)));
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_FindRowStartsOfAMegabyteLine)->Arg(8 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
