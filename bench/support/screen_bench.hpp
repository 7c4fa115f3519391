#pragma once
// What the screen benchmarks share: a signed-out App with its settings in a
// folder of its own, and its page (the chat screen, say) drawn in the window's
// fonts and look, one timed frame at a time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bench/support/measure.hpp"
#include "src/app/app.hpp"
#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/frame/toasts.hpp"
#include "src/ui/frame/update_dialog.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"

namespace corvane::bench {

// A signed-out App whose settings live in a fresh folder.
struct BenchApp {
    test::TempDir dir;
    std::unique_ptr<app::App> app;

    BenchApp() {
        ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "off", 1);
        app = app::App::create({.gui = std::make_shared<test::FakeGui>(), .config = app::Config{}, .start_release_check = {}}).value();
    }
};

// A BenchApp's page in a 1200 x 800 window with the window's fonts and look.
struct Screen : BenchApp {
    gui::Context ctx;
    double time = 0;

    Screen() {
        app::install_fonts(ctx);
        theme::apply_style_settings(ctx);
        theme::install_visuals(ctx, false);
    }

    // One pass that `build` fills, with these events, laid out and tessellated; returns its
    // GUI-thread CPU seconds.
    double pass(const std::function<void()>& build, std::vector<gui::Event> events) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {1200, 800});
        in.time = time += 1.0 / 60;
        in.events = std::move(events);
        const double start = thread_cpu_seconds();
        ctx.begin_pass(in);
        build();
        gui::FullOutput out = ctx.end_pass();
        benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
        return thread_cpu_seconds() - start;
    }

    // One frame of `page` with these events.
    double frame_of(const std::function<void(gui::Ui&)>& page, std::vector<gui::Event> events = {}) {
        return pass(
            [&] {
                const ui::Palette pal = ui::palette(ctx);
                gui::CentralPanel().frame(gui::Frame::none().set_fill(pal[ui::PageBackground])).show(ctx, page);
            },
            std::move(events));
    }
};

// The chat screen.
struct ChatScreen : Screen {
    double frame(std::vector<gui::Event> events = {}) {
        return frame_of([this](gui::Ui& ui) { ui::chat_view::show(*app, ui); }, std::move(events));
    }
};

// The whole window of a signed-in App as the window draws it each frame: the App's own work
// of the frame, the sidebar, the chat screen with its top bar and composer, dialogs and
// toasts, then tessellation. The App has no server: nothing it asks for goes out.
struct WindowScreen : Screen {
    WindowScreen() {
        app->user = api::SessionUser{"u1", "ann@example.com", "Ann Lee", "user", "", "T", std::nullopt};
        app->config.seasonal = false;
        // A sidebar as full as a window shows it.
        for (int i = 0; i < 60; ++i) {
            app->chats.push_back(api::ChatListItem{"chat-" + std::to_string(i), "A chat about topic " + std::to_string(i),
                                                   1700000000 - i * 3600, 1700000000 - i * 3600});
        }
    }

    // One frame with these events; returns its GUI-thread CPU seconds.
    double frame(std::vector<gui::Event> events = {}) {
        return pass(
            [&] {
                app->frame(1.0 / 60);
                ui::main_frame(*app, ctx);
                ui::update::show_update_dialog(*app, ctx);
                ui::draw_toasts(*app, ctx);
            },
            std::move(events));
    }
};

}  // namespace corvane::bench
