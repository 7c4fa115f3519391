// Rasterising the printable ASCII of both text fonts at five sizes into a fresh atlas.
#include <benchmark/benchmark.h>

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/glyph_atlas.hpp"

namespace {

using namespace kestrine::text;

// Times filling an empty GlyphAtlas, with hinting switched by the argument. The faces are looked
// up once and their FaceStore lives through all iterations, so only the atlas starts afresh each
// time.
void BM_RasteriseAsciiIntoFreshAtlas(benchmark::State& state) {
    FontOptions options;
    options.hinting = state.range(0) != 0;
    FontDefinitions defs = FontDefinitions::builtin();
    FaceStore faces(options);
    std::vector<FaceKey> keys;
    for (const char* name : {"Hack", "Ubuntu-Light"}) {
        const auto& font = defs.font_data.at(name);
        keys.push_back(faces.face_by_name(name, font->bytes, font->index, font->adjust).value());
    }
    const float sizes[] = {11.0f, 14.0f, 18.0f, 24.0f, 36.0f};
    int64_t glyphs = 0;
    for (auto _ : state) {
        GlyphAtlas atlas({2048, 32}, options);
        for (FaceKey key : keys) {
            FontFace* face = faces.face(key);
            for (float px : sizes) {
                FontMetrics m;
                m.pixel_size = px;
                // Scales font units to the wanted size: 14 px in a face of 1,000 units per em
                // gives 0.014.
                m.pixels_per_font_unit = px / face->units_per_em();
                // From '!' to '~', without the space: 94 characters, which with two faces and five
                // sizes make 940 allocations per iteration.
                for (char32_t c = 0x21; c < 0x7F; ++c) {
                    GlyphAllocation a = atlas.allocate_glyph(faces, key, m, {face->glyph_for_char(c).id, 0.0f, false});
                    benchmark::DoNotOptimize(a);
                    ++glyphs;
                }
            }
        }
    }
    // glyphs counts over all iterations, as the items-per-second figure expects.
    state.SetItemsProcessed(glyphs);
    state.SetLabel(options.hinting ? "hinted (light)" : "unhinted");
}
BENCHMARK(BM_RasteriseAsciiIntoFreshAtlas)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
