#include "src/system/desktop_icons.hpp"
#include "src/system/icon_assets.hpp"
#include "src/system/memory_trim.hpp"
#include "src/window_app.hpp"

#include "gui/runner/runner.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The frame as the screen shows it without a compositor: colours over black.
bool write_screenshot(const std::string& path, const kestrine::PixelImage& image) {
    std::vector<uint8_t> rgb(image.width() * image.height() * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        rgb[i * 3 + 0] = image.pixels[i].r;
        rgb[i * 3 + 1] = image.pixels[i].g;
        rgb[i * 3 + 2] = image.pixels[i].b;
    }
    return stbi_write_png(path.c_str(), static_cast<int>(image.width()), static_cast<int>(image.height()), 3,
                          rgb.data(), static_cast<int>(image.width() * 3)) != 0;
}

}  // namespace

int main() {
    using namespace corvane::app;
    tune_allocator();
    // Installed icons are brought up to date before anything else; nothing here can stop start-up.
    refresh_desktop_icons(current_icon_places(), app_icon_svg(), app_icon_png(), run_program);

    gui::runner::NativeOptions options = window_options();
    // For the window tests: draw a few frames, save the last one and close.
    std::string shot;
    if (const char* path = std::getenv("CORVANE_SCREENSHOT"); path && *path) {
        shot = path;
        uint64_t frames = 3;
        if (const char* n = std::getenv("CORVANE_SCREENSHOT_FRAMES"); n && std::atoi(n) > 0)
            frames = static_cast<uint64_t>(std::atoi(n));
        options.max_frames = frames;
        options.screenshot = [&shot](const kestrine::PixelImage& image) {
            if (!write_screenshot(shot, image)) std::fprintf(stderr, "corvane: cannot write %s\n", shot.c_str());
        };
    }
    // For the start-up benchmark (scripts/startup_bench.py): when the first frame
    // reached the display, on the system-wide monotonic clock, and the CPU time all
    // threads and the ended child processes had spent by then.
    if (std::getenv("CORVANE_FIRST_FRAME_REPORT")) {
        options.first_frame_swapped = [shown = options.first_frame_swapped] {
            timespec now{}, cpu{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            rusage children{};
            getrusage(RUSAGE_CHILDREN, &children);
            auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
            auto tv_ns = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL; };
            std::fprintf(stderr, "first frame swapped %lld cpu %lld children %lld\n", ns(now), ns(cpu),
                         tv_ns(children.ru_utime) + tv_ns(children.ru_stime));
            std::fflush(stderr);
            if (shown) shown();
        };
    }
    if (auto error = gui::runner::run_native(options, create_app)) {
        std::fprintf(stderr, "corvane: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
