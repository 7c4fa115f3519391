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

#include <chrono>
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

// For the quit tests and scripts/quit_check.py: the first frame that begins `after` seconds
// after the start runs `seconds` on the CPU after its update, as a frame that lays out a huge
// text does.
class HeldFrame : public gui::runner::App {
public:
    HeldFrame(std::unique_ptr<gui::runner::App> app, double seconds, double after)
        : app_(std::move(app)), seconds_(seconds), from_(std::chrono::steady_clock::now() + to_duration(after)) {}

    void logic(gui::Context& ctx) override { app_->logic(ctx); }
    void update(gui::Context& ctx) override {
        app_->update(ctx);
        if (held_ || std::chrono::steady_clock::now() < from_) {
            if (!held_) ctx.request_repaint();
            return;
        }
        held_ = true;
        std::fprintf(stderr, "frame held for %g s\n", seconds_);
        std::fflush(stderr);
        const auto end = std::chrono::steady_clock::now() + to_duration(seconds_);
        volatile uint64_t spins = 0;
        while (std::chrono::steady_clock::now() < end) spins = spins + 1;
    }
    void save(gui::runner::Storage& storage) override { app_->save(storage); }
    void on_exit() override { app_->on_exit(); }
    std::array<float, 4> clear_color(const gui::Visuals& visuals) const override { return app_->clear_color(visuals); }
    bool persist_ui_memory() const override { return app_->persist_ui_memory(); }
    void raw_input_hook(gui::Context& ctx, gui::RawInput& input) override { app_->raw_input_hook(ctx, input); }
    double animation_time(gui::Context& ctx, double now) override { return app_->animation_time(ctx, now); }
    void frame_timing(gui::Context& ctx, const gui::runner::FrameTiming& timing) override {
        app_->frame_timing(ctx, timing);
    }

private:
    static std::chrono::steady_clock::duration to_duration(double seconds) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    std::unique_ptr<gui::runner::App> app_;
    double seconds_;
    std::chrono::steady_clock::time_point from_;
    bool held_ = false;
};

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
    gui::runner::AppCreator creator = create_app;
    if (const char* hold = std::getenv("CORVANE_HOLD_FRAME"); hold && std::atof(hold) > 0) {
        const double seconds = std::atof(hold);
        creator = [seconds](gui::runner::CreationContext& creation) -> std::unique_ptr<gui::runner::App> {
            std::unique_ptr<gui::runner::App> app = create_app(creation);
            if (!app) return app;
            return std::make_unique<HeldFrame>(std::move(app), seconds, 3.0);
        };
    }
    if (auto error = gui::runner::run_native(options, creator)) {
        std::fprintf(stderr, "corvane: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
