#pragma once
// The App inside the window runner: the GUI handle on the runner's context, the
// font set and look installed once, and the per-frame update that draws the login
// screen or the main frame, then the toasts.

#include "src/app/app.hpp"

#include "gui/runner/runner.hpp"
#include "gui/uri_image.hpp"

#include <mutex>
#include <memory>
#include <vector>

namespace corvane::app {

// The App's view of the window: redraw requests from any thread, the GUI clock, zoom.
class RunnerGui : public GuiHandle {
public:
    explicit RunnerGui(gui::Context ctx) : ctx_(std::move(ctx)) {}
    void request_repaint() override { ctx_.request_repaint(); }
    void request_repaint_after(double seconds) override { ctx_.request_repaint_after(seconds); }
    double now() const override { return ctx_.input_time(); }
    float zoom_factor() const override { return ctx_.zoom_factor(); }
    void set_zoom_factor(float zoom) override { ctx_.set_zoom_factor(zoom); }
    void register_image_bytes(const std::string& uri, std::vector<uint8_t> bytes,
                              std::shared_ptr<const kestrine::PixelImage> decoded = nullptr) override {
        gui::register_image_bytes(ctx_, uri, std::move(bytes), std::move(decoded));
    }
    // The toolkit takes commands on the GUI thread only: addresses wait for the next frame.
    void open_url(const std::string& url) override {
        {
            std::lock_guard lock(urls_mutex_);
            urls_.push_back(url);
        }
        ctx_.request_repaint();
    }
    // On the GUI thread: hands the waiting addresses to the toolkit.
    void flush_urls() {
        std::vector<std::string> urls;
        {
            std::lock_guard lock(urls_mutex_);
            urls.swap(urls_);
        }
        for (auto& url : urls) ctx_.open_url({std::move(url), true});
    }

private:
    gui::Context ctx_;
    std::mutex urls_mutex_;
    std::vector<std::string> urls_;
};

// The desktop's colour scheme as the runner's storage keeps it from run to run.
std::optional<theme::ColorScheme> remembered_color_scheme(const gui::runner::Storage& storage);
void remember_color_scheme(gui::runner::Storage& storage, theme::ColorScheme scheme);

// Premultiplied RGBA (8, 8, 8, 180) / 255, whatever the visuals.
std::array<float, 4> window_clear_color();

class WindowApp : public gui::runner::App {
public:
    // Fails when the App cannot start.
    // `storage` is what the runner kept from the last run (the desktop's colour scheme).
    static Result<std::unique_ptr<WindowApp>> create(gui::Context& ctx, AppOptions options,
                                                     const gui::runner::Storage* storage = nullptr);
    // Joins the syntax warm-up before the App goes.
    ~WindowApp() override;

    void update(gui::Context& ctx) override;
    // Also remembers the desktop's colour scheme for the next run's first frame.
    void save(gui::runner::Storage& storage) override;
    void on_exit() override {
        app_->stop_speech();
        app_->finish_saves();
    }
    std::array<float, 4> clear_color(const gui::Visuals&) const override { return window_clear_color(); }
    bool persist_ui_memory() const override { return true; }
    void raw_input_hook(gui::Context& ctx, gui::RawInput& input) override;
    // The App's timing line, with the whole frame's time and its stages.
    void frame_timing(gui::Context&, const gui::runner::FrameTiming& timing) override {
        char stages[96];
        std::snprintf(stages, sizeof stages, "(update %.2f, tessellate %.2f, paint %.2f ms)", timing.update * 1e3,
                      timing.tessellate * 1e3, timing.paint * 1e3);
        app_->frame_presented(timing.total, timing.cpu, timing.presented, stages);
    }

    corvane::app::App& app() { return *app_; }

private:
    WindowApp() = default;
    std::unique_ptr<corvane::app::App> app_;
};

// The runner's creation callback.
std::unique_ptr<gui::runner::App> create_app(gui::runner::CreationContext& creation);

// Title "Corvane", app id "corvane", 1200 x 800 points, at least 520 x 420, the app icon.
gui::runner::NativeOptions window_options();

// The toolkit's wheel events as the kinetic scroller sees them, and back.
std::vector<RawEvent> raw_events(const std::vector<gui::Event>& events);
void apply_raw_events(std::vector<gui::Event>& events, const std::vector<RawEvent>& raw);

}  // namespace corvane::app
