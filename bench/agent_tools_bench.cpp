// Walking and searching a project of 50,000 files with the agent's tools.
// The tree is made once under the temporary folder (CORVANE_BENCH_TREE names
// another place) and kept, so repeated runs measure a warm file cache, as
// `grep -rn` on the same tree would.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "src/agent/tools/read_tools.hpp"
#include "src/agent/tools/walker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::agent::tools;

// Each benchmark asks tree() for the same project folder before its timed loop, so making the
// files is never part of a measurement. One benchmark drains a ProjectWalker, one searches the
// files for a marker text and one matches paths against a glob. The search check depends on where
// tree() plants the marker, so the two must change together.
constexpr int TOP = 50, SUB = 20, FILES = 50;  // 50,000 files

const fs::path& tree() {
    static const fs::path root = [] {
        const char* place = std::getenv("CORVANE_BENCH_TREE");
        fs::path p = place ? fs::path(place) : fs::temp_directory_path() / "corvane-bench-tree";
        // `.complete` is written last, so a run cut off halfway leaves a folder without it, which
        // is deleted and built again. A finished tree is returned as it is, even after the counts
        // or the text here change.
        if (fs::exists(p / ".complete")) return p;
        fs::remove_all(p);
        for (int t = 0; t < TOP; ++t) {
            for (int s = 0; s < SUB; ++s) {
                fs::path folder = p / ("pkg" + std::to_string(t)) / ("mod" + std::to_string(s));
                fs::create_directories(folder);
                for (int f = 0; f < FILES; ++f) {
                    std::ofstream out(folder / ("file" + std::to_string(f) + ".c"));
                    for (int line = 0; line < 20; ++line)
                        out << "static int value_" << line << " = compute(" << t << ", " << s << ", " << f << ");\n";
                    if (t == 7 && s == 3 && f == 11) out << "// needle_marker found here\n";
                }
            }
        }
        std::ofstream(p / ".gitignore") << "*.o\nbuild/\n";
        std::ofstream(p / ".complete") << "";
        return p;
    }();
    return root;
}

void BM_WalkProject(benchmark::State& state) {
    const fs::path& root = tree();
    size_t entries = 0;
    for (auto _ : state) {
        // Reset for each walk, so the counter shows one walk's entries and not a sum over
        // iterations.
        entries = 0;
        ProjectWalker walker(root);
        while (auto entry = walker.next()) ++entries;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkProject)->Unit(benchmark::kMillisecond);

void BM_SearchProject(benchmark::State& state) {
    const fs::path& root = tree();
    for (auto _ : state) {
        auto result = search(root, {{"pattern", "needle_marker"}});
        if (!result || result->find("file11.c:21:") == std::string::npos) state.SkipWithError("no match found");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SearchProject)->Unit(benchmark::kMillisecond);

void BM_FindFiles(benchmark::State& state) {
    const fs::path& root = tree();
    for (auto _ : state) {
        // As a glob, file1?.c fits file10.c to file19.c but not file1.c: ten files in each of 20
        // folders, 200 in all.
        auto result = find_files(root, {{"pattern", "pkg7/**/file1?.c"}});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_FindFiles)->Unit(benchmark::kMillisecond);

}  // namespace
