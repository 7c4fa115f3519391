#pragma once
// What the benchmarks measure with: GUI-thread CPU time, resident memory and
// percentiles of frame times; and the headless harness as the benchmarks run it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gui/testing/harness.hpp"

namespace corvane::bench {

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double rss_mb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The nearest-rank value at fraction p (0 to 1) of the sorted values.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The harness for a benchmark: widgets are not recorded (the window does not
// record them), work budgets count real time as in the window, and the first
// frames are run.
inline std::unique_ptr<gui::testing::Harness> bench_harness(std::function<void(gui::Context&)> frame,
                                                            gui::Vec2 size = {1200, 800}) {
    auto harness = std::make_unique<gui::testing::Harness>(std::move(frame), size);
    harness->ctx().set_record_widgets(false);
    harness->ctx().set_work_clock(nullptr);
    harness->run_frames(3);
    return harness;
}

// Tessellates the harness's last frame, as the window does before painting it.
inline void tessellate_last(gui::testing::Harness& harness) {
    const gui::FullOutput& out = harness.last_output();
    auto primitives = harness.ctx().tessellate(out.shapes, out.pixels_per_point);
    benchmark::DoNotOptimize(primitives.data());
}

}  // namespace corvane::bench
