/*
 * Turns a few flags into the client's colours, sizes and text styles and stores them in the
 * toolkit's context. visuals() depends on nothing but its two flags; install_visuals() runs it for
 * dark and for light, so a later switch of theme finds both sets ready. apply_theme() then picks
 * between them from the setting and the desktop's scheme. The festive flag is baked into the
 * stored sets, so a change of it takes effect through another install_visuals() call.
 */
#include "src/ui/look/theme.hpp"

namespace corvane::theme {

namespace {

using gui::Color;
using gui::rgb;

gui::Stroke stroke(Color c) { return gui::Stroke{1, c}; }

}  // namespace

// Starts from the toolkit's defaults, so a field not assigned below keeps the toolkit's value. The
// festive flag changes three colours: the hover outline, the selection fill and the links.
gui::Visuals visuals(bool dark, bool festive) {
    gui::Visuals v = dark ? gui::Visuals::dark() : gui::Visuals::light();
    Color text = dark ? rgb(236, 236, 236) : rgb(26, 26, 26);
    Color border = dark ? rgb(46, 46, 46) : rgb(227, 227, 230);
    Color line = dark ? rgb(48, 48, 48) : rgb(227, 227, 230);
    Color rest = dark ? rgb(34, 34, 34) : rgb(243, 243, 244);
    Color hover = dark ? rgb(42, 42, 42) : rgb(233, 233, 235);
    Color pressed = dark ? rgb(48, 48, 48) : rgb(227, 227, 230);
    Color surface = dark ? rgb(28, 28, 28) : rgb(255, 255, 255);
    v.override_text_color = text;
    v.panel_fill = surface;
    v.window_fill = dark ? rgb(42, 42, 42) : rgb(255, 255, 255);
    v.window_stroke = stroke(border);
    v.window_corner_radius = gui::CornerRadius::same(16);
    v.menu_corner_radius = gui::CornerRadius::same(16);
    // The alpha is out of 255: 90 is about 35% black on dark, 30 about 12% on light. The cast is
    // needed because braces refuse to narrow an int to uint8_t.
    gui::Shadow shadow{{0, 6}, 24, 0, Color{0, 0, 0, static_cast<uint8_t>(dark ? 90 : 30)}};
    v.window_shadow = shadow;
    v.popup_shadow = shadow;

    auto& w = v.widgets;
    w.noninteractive.bg_fill = w.noninteractive.weak_bg_fill = surface;
    w.noninteractive.bg_stroke = stroke(line);
    w.noninteractive.fg_stroke = stroke(text);
    w.inactive.bg_fill = w.inactive.weak_bg_fill = rest;
    // No outline at rest; it appears on hover.
    w.inactive.bg_stroke = gui::Stroke{0, Color::TRANSPARENT};
    w.inactive.fg_stroke = stroke(text);
    w.hovered.bg_fill = w.hovered.weak_bg_fill = hover;
    w.hovered.bg_stroke = festive ? stroke(dark ? rgb(47, 107, 69) : rgb(127, 191, 149)) : stroke(line);
    w.hovered.fg_stroke = stroke(text);
    w.active.bg_fill = w.active.weak_bg_fill = pressed;
    w.active.fg_stroke = stroke(text);
    w.open.bg_fill = w.open.weak_bg_fill = hover;
    // One radius for all five states, so the corners keep their shape when a widget passes from
    // one state to another.
    for (gui::WidgetVisuals* state : {&w.noninteractive, &w.inactive, &w.hovered, &w.active, &w.open})
        state->corner_radius = gui::CornerRadius::same(8);

    if (festive) v.selection.bg_fill = dark ? rgb(31, 77, 51) : rgb(200, 234, 211);
    else v.selection.bg_fill = dark ? rgb(59, 91, 140) : rgb(191, 216, 255);
    v.selection.stroke = stroke(text);
    if (festive) v.hyperlink_color = dark ? rgb(242, 201, 107) : rgb(161, 98, 7);
    else v.hyperlink_color = dark ? rgb(124, 183, 255) : rgb(37, 99, 235);
    v.faint_bg_color = v.extreme_bg_color = v.code_bg_color = rest;
    v.error_fg_color = dark ? rgb(248, 113, 113) : rgb(220, 38, 38);
    return v;
}

void install_visuals(gui::Context& ctx, bool festive) {
    ctx.set_visuals_of(gui::Theme::Dark, visuals(true, festive));
    ctx.set_visuals_of(gui::Theme::Light, visuals(false, festive));
    // The current visuals follow at once, not only on the next theme change.
    ctx.set_visuals(visuals(ctx.theme() == gui::Theme::Dark, festive));
}

// Edits a copy of the current style and stores it whole, so settings not named here survive and a
// second call gives the same result.
void apply_style_settings(gui::Context& ctx) {
    gui::Style style = ctx.style();
    auto& s = style.spacing;
    s.item_spacing = {8, 6};
    s.button_padding = {10, 5};
    s.interact_size.y = 30;
    s.slider_rail_height = 4;
    s.menu_margin = gui::Margin::same(6);
    s.scroll.floating = true;
    style.animation_time = 0.22f;
    style.text_styles[gui::TextStyle::Small] = {12, gui::FontFamily::proportional()};
    style.text_styles[gui::TextStyle::Body] = {15, gui::FontFamily::proportional()};
    style.text_styles[gui::TextStyle::Button] = {14.5f, gui::FontFamily::proportional()};
    style.text_styles[gui::TextStyle::Heading] = {22, gui::FontFamily::proportional()};
    style.text_styles[gui::TextStyle::Monospace] = {13.5f, gui::FontFamily::monospace()};
    ctx.set_style(std::move(style));
}

void apply_theme(gui::Context& ctx, app::ThemeMode mode, const SharedColorScheme& scheme) {
    gui::ThemePreference want = mode == app::ThemeMode::Dark    ? gui::ThemePreference::Dark
                                : mode == app::ThemeMode::Light ? gui::ThemePreference::Light
                                                                : gui::ThemePreference::System;
    // The scheme is read again on each call, so a change on the desktop is picked up by the next
    // one. With a fixed Dark or Light setting it is not read at all.
    if (want == gui::ThemePreference::System) {
        switch (scheme.get()) {
            case ColorScheme::Dark: ctx.set_system_theme(gui::Theme::Dark); break;
            case ColorScheme::Light: ctx.set_system_theme(gui::Theme::Light); break;
            case ColorScheme::Unknown: break;
        }
    }
    if (ctx.theme_preference() != want) ctx.set_theme_preference(want);
}

// Both switches must be on, and the day must fall from 1 December to 6 January, ends included: (1,
// 6) passes, (1, 7) does not. In December the day is not looked at.
bool festive_wanted(bool seasonal, bool decorations_on, int month, int day) {
    return seasonal && decorations_on && (month == 12 || (month == 1 && day >= 1 && day <= 6));
}

}  // namespace corvane::theme
