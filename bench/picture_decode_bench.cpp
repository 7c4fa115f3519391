// Decoding the largest pictures a server may lawfully send, 8192 x 4096: a plain SVG (drawn
// in its own process, under its processor limit) and a black PNG, for a chat picture's box
// at scale 2 and whole. Each picture should draw for its box well inside the SVG limit of
// 3 s of processor time, on a busy two-core machine too.

#include "gui/image_loader.hpp"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> plain_svg() {
    const std::string svg = "<svg width=\"8192\" height=\"4096\"><rect width=\"100%\" height=\"100%\"/></svg>";
    return {svg.begin(), svg.end()};
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

std::vector<uint8_t> black_png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw((size_t{width} * 3 + 1) * height, 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

void decode(benchmark::State& state, const std::vector<uint8_t>& bytes, gui::ImageBox box) {
    for (auto _ : state) {
        gui::DecodedImage decoded = gui::decode_image(bytes, {}, nullptr, box);
        if (!decoded.ok()) state.SkipWithError(decoded.error.c_str());
        benchmark::DoNotOptimize(decoded.image);
    }
}

void BM_PlainSvgForAChatBox(benchmark::State& state) { decode(state, plain_svg(), {720, 720}); }
void BM_PlainSvgWhole(benchmark::State& state) { decode(state, plain_svg(), {}); }
void BM_BlackPngForAChatBox(benchmark::State& state) {
    static const std::vector<uint8_t> png = black_png(8192, 4096);
    decode(state, png, {720, 720});
}

}  // namespace

BENCHMARK(BM_PlainSvgForAChatBox)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PlainSvgWhole)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BlackPngForAChatBox)->Unit(benchmark::kMillisecond)->UseRealTime();
