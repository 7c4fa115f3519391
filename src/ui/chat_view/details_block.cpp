/*
 * Draws collapsible sections and supplies the helpers for their keys, pulsing colour and
 * durations. details_block reads the open flag stored under the section's key, draws the header,
 * lets a click flip the flag and then draws the body if it is open. Nothing is kept between frames
 * except that flag, so a caller must pass the same key each time.
 */
#include "src/ui/chat_view/details_block.hpp"

#include "src/ui/widgets/icon_button.hpp"

#include "gui/frame.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

gui::Id block_key(std::string_view message_id, uint64_t number) {
    return gui::Id::make(std::string_view("block")).with(message_id).with(number);
}

gui::Id tool_call_key(std::string_view message_id, uint64_t number, uint64_t call) {
    // Block 2 gives 2001 to 3000 for calls 0 to 999, and block 3 starts at 3001. Call numbers must
    // stay below 1000 for the ranges to remain apart.
    return gui::Id::make(std::string_view("tool_call")).with(message_id).with(number * 1000 + call + 1);
}

gui::Id details_open_id(gui::Id key) { return key.with(std::string_view("details_open")); }

bool is_blank(std::string_view text) {
    // The range from tab to carriage return covers the line breaks, vertical tab and form feed
    // too. Empty text counts as blank.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

gui::Color pulse_color_at(float t, const ChatPalette& pal) {
    auto mix = [&](uint8_t a, uint8_t b) {
        // A weighted mean: with a = 200, b = 100 and t = 0.25 it gives 50 + 75 = 125. The clamp
        // keeps the conversion to a byte in range.
        const float v = static_cast<float>(a) * t + static_cast<float>(b) * (1 - t);
        return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    const gui::Color hi = pal[Text];
    const gui::Color lo = pal[Muted];
    return {mix(hi.r, lo.r), mix(hi.g, lo.g), mix(hi.b, lo.b), 255};
}

std::pair<gui::Color, float> pulse_color(const gui::Ui& ui, const ChatPalette& pal) {
    const auto time = static_cast<float>(ui.input().time);
    // Moves the sine from -1..1 to 0..1; one full pulse takes about 2.1 seconds.
    const float t = 0.5f + 0.5f * std::sin(3 * time);
    return {pulse_color_at(t, pal), t};
}

std::string format_duration(uint64_t seconds) {
    if (seconds < 60) return fmt::format("{}s", seconds);
    if (seconds < 3600) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
    // The remaining seconds are dropped, not rounded: 3725 gives "1h 02m".
    return fmt::format("{}h {:02}m", seconds / 3600, (seconds / 60) % 60);
}

namespace {

void chevron(gui::Ui& ui, bool open, float side, gui::Color colour) {
    icons::grid_icon(ui, open ? IconKind::ChevronDown : IconKind::ChevronRight, side, colour);
}

}  // namespace

void details_block(gui::Ui& ui, gui::markdown::Cache& cache, const ChatPalette& pal, gui::Id key,
                   const std::string& summary, std::string_view body, bool running) {
    const gui::Id open_id = details_open_id(key);
    bool open = ui.data().get_temp<bool>(open_id).value_or(false);

    auto header = ui.horizontal([&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 6;
        if (running) {
            row.add(gui::Spinner().size(14).color(pal[Muted]));
            if (!summary.empty())
                row.add(gui::Label(gui::RichText(summary).size(14.5f).color(pulse_color(row, pal).first)).wrap(false));
            // Keeps frames coming while the section runs; spinner and pulse would otherwise stand
            // still without input.
            row.ctx().request_repaint();
        } else if (!summary.empty()) {
            row.add(gui::Label(gui::RichText(summary).size(14.5f).color(pal[Muted])).wrap(false));
        }
        chevron(row, open, 14, pal[Muted]);
    });
    // The whole header row takes the click, so its rectangle must be known first. The chevron is
    // already drawn by then and turns on the next frame.
    gui::Response click = ui.interact(header.response.rect, key.with(std::string_view("details_header")),
                                      gui::Sense::click_only());
    if (click.hovered()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
    if (click.clicked()) {
        open = !open;
        ui.data().insert_temp(open_id, open);
    }

    // An open section with a blank body shows just its header, without an empty frame or line.
    if (open && !is_blank(body)) {
        const gui::Frame frame = gui::Frame::none().set_inner_margin({14, 0, 4, 6});
        auto shown = frame.show(ui, [&](gui::Ui& inner) {
            inner.set_width(inner.available_width());
            // The key scopes the Markdown's widget ids, so equal content in two sections does not
            // collide.
            inner.push_id(key.with(std::string_view("md-details")), [&](gui::Ui& scope) {
                scope.visuals_mut().override_text_color = pal[Muted];
                gui::markdown::show(scope, cache, body);
            });
        });
        const gui::Rect r = shown.response.rect;
        // Drawn after the body because its height sets the length of the line.
        ui.painter().line_segment({r.min.x + 3, r.min.y + 4}, {r.min.x + 3, r.max.y - 4}, gui::Stroke{2, pal[Border]});
    }
    ui.add_space(4);
}

}  // namespace corvane::ui::chat_view
