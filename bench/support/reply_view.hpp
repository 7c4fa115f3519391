#pragma once
// A reply shown as the chat shows it: a 900 × 800 window with the reply in a
// scroll area, one frame at a time, each frame tessellated as the window does.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/context.hpp"
#include "gui/markdown/cache.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"

namespace corvane::bench {

struct ReplyView {
    gui::Context ctx;
    gui::markdown::Cache cache;
    bool stick_to_bottom = false;
    double time = 0;  // seconds, 1/60 a frame

    // `look` sees the frame's output before it is tessellated (copied text, say).
    void frame(const std::string& text, std::vector<gui::Event> events,
               const std::function<void(const gui::FullOutput&)>& look = {}) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {900, 800});
        in.time = time += 1.0 / 60;
        in.events = std::move(events);
        ctx.begin_pass(in);
        gui::CentralPanel().show(ctx, [&](gui::Ui& ui) {
            gui::ScrollArea::vertical()
                .stick_to_bottom(stick_to_bottom)
                .id_salt(gui::Id::make("reply"))
                .show(ui, [&](gui::Ui& inner) { gui::markdown::show(inner, cache, text); });
        });
        gui::FullOutput out = ctx.end_pass();
        if (look) look(out);
        benchmark::DoNotOptimize(ctx.tessellate(std::move(out.shapes), out.pixels_per_point));
    }
};

}  // namespace corvane::bench
