/*
 * Fills in the dark and light color themes and the default fonts for the text styles. Each theme
 * starts from a default Visuals, takes its widget states from a helper here, then sets the colors
 * of windows, panels, menus and popups. A Style starts with the default font table, and looking up
 * a font falls back to a fixed size when the table has no entry.
 */
#include "gui/style.hpp"

namespace gui {

namespace {

// The values are positional, so reordering the fields of the state struct could swap the two fills
// or the two strokes without an error. Hovered and active widgets end in 1 where the others have
// 0: they are drawn slightly larger than their layout rect.
WidgetStates dark_widgets() {
    WidgetStates w;
    w.noninteractive = {rgb(27, 27, 27), rgb(27, 27, 27), {1, rgb(60, 60, 60)}, CornerRadius::same(2),
                        {1, rgb(140, 140, 140)}, 0};
    // A stroke of width 0 leaves widgets at rest without an outline; one appears on hover.
    w.inactive = {rgb(60, 60, 60), rgb(60, 60, 60), {0, Color::TRANSPARENT}, CornerRadius::same(2),
                  {1, rgb(180, 180, 180)}, 0};
    w.hovered = {rgb(70, 70, 70), rgb(70, 70, 70), {1, rgb(150, 150, 150)}, CornerRadius::same(3),
                 {1.5f, rgb(240, 240, 240)}, 1};
    w.active = {rgb(55, 55, 55), rgb(55, 55, 55), {1, Color::WHITE}, CornerRadius::same(2), {2, Color::WHITE}, 1};
    w.open = {rgb(45, 45, 45), rgb(27, 27, 27), {1, rgb(60, 60, 60)}, CornerRadius::same(2),
              {1, rgb(210, 210, 210)}, 0};
    return w;
}

// Stroke widths, corner radii and expansions equal those of the dark set and only colors differ,
// so changing the theme doesn't alter the shapes. Keep both in step when editing one.
WidgetStates light_widgets() {
    WidgetStates w;
    w.noninteractive = {rgb(248, 248, 248), rgb(248, 248, 248), {1, rgb(190, 190, 190)}, CornerRadius::same(2),
                        {1, rgb(80, 80, 80)}, 0};
    w.inactive = {rgb(230, 230, 230), rgb(230, 230, 230), {0, Color::TRANSPARENT}, CornerRadius::same(2),
                  {1, rgb(60, 60, 60)}, 0};
    w.hovered = {rgb(220, 220, 220), rgb(220, 220, 220), {1, rgb(105, 105, 105)}, CornerRadius::same(3),
                 {1.5f, Color::BLACK}, 1};
    w.active = {rgb(165, 165, 165), rgb(165, 165, 165), {1, Color::BLACK}, CornerRadius::same(2), {2, Color::BLACK},
                1};
    w.open = {rgb(220, 220, 220), rgb(220, 220, 220), {1, rgb(160, 160, 160)}, CornerRadius::same(2),
              {1, Color::BLACK}, 0};
    return w;
}

}  // namespace

Visuals Visuals::dark() {
    Visuals v;
    v.dark_mode = true;
    v.widgets = dark_widgets();
    v.selection = {rgb(0, 92, 128), {1, rgb(192, 222, 255)}};
    v.hyperlink_color = rgb(90, 170, 255);
    v.faint_bg_color = {5, 5, 5, 0};
    v.extreme_bg_color = rgb(10, 10, 10);
    v.code_bg_color = rgb(64, 64, 64);
    v.warn_fg_color = rgb(255, 143, 0);
    v.error_fg_color = rgb(255, 0, 0);
    // Windows, panels and noninteractive widgets share this grey, and the window outline matches
    // the noninteractive one, so change them together.
    v.window_fill = rgb(27, 27, 27);
    v.window_stroke = {1, rgb(60, 60, 60)};
    v.window_corner_radius = CornerRadius::same(6);
    v.window_shadow = {{10, 20}, 15, 0, black_alpha(96)};
    v.panel_fill = rgb(27, 27, 27);
    v.menu_corner_radius = CornerRadius::same(6);
    v.popup_shadow = {{6, 10}, 8, 0, black_alpha(96)};
    return v;
}

Visuals Visuals::light() {
    Visuals v;
    v.dark_mode = false;
    v.widgets = light_widgets();
    v.selection = {rgb(144, 209, 255), {1, rgb(0, 83, 125)}};
    v.hyperlink_color = rgb(0, 155, 255);
    v.faint_bg_color = {5, 5, 5, 0};
    v.extreme_bg_color = rgb(255, 255, 255);
    v.code_bg_color = rgb(230, 230, 230);
    v.warn_fg_color = rgb(255, 100, 0);
    v.error_fg_color = rgb(255, 0, 0);
    v.window_fill = rgb(248, 248, 248);
    v.window_stroke = {1, rgb(190, 190, 190)};
    v.window_corner_radius = CornerRadius::same(6);
    // Offsets and blur match the dark theme; only the alpha is lower, 25 instead of 96.
    v.window_shadow = {{10, 20}, 15, 0, black_alpha(25)};
    v.panel_fill = rgb(248, 248, 248);
    v.menu_corner_radius = CornerRadius::same(6);
    v.popup_shadow = {{6, 10}, 8, 0, black_alpha(25)};
    return v;
}

// Fades towards the window fill, so weak text gets darker in the dark theme and lighter in the
// light one.
Color Visuals::weak_text_color() const { return lerp_color(text_color(), window_fill, 0.4f); }

std::map<TextStyle, FontSelection> Style::default_text_styles() {
    return {
        {TextStyle::Small, {9.0f, FontFamily::proportional()}},
        {TextStyle::Body, {12.5f, FontFamily::proportional()}},
        {TextStyle::Button, {12.5f, FontFamily::proportional()}},
        {TextStyle::Heading, {18.0f, FontFamily::proportional()}},
        {TextStyle::Monospace, {12.0f, FontFamily::monospace()}},
    };
}

Style::Style() : text_styles(default_text_styles()) {}

FontSelection Style::font(TextStyle s) const {
    // Uses find because operator[] isn't available on a const map.
    auto it = text_styles.find(s);
    if (it != text_styles.end()) return it->second;
    // Monospace keeps its fixed-width family here, though at 12.5 instead of the table's 12; a
    // missing Heading or Small also gets 12.5.
    return {12.5f, s == TextStyle::Monospace ? FontFamily::monospace() : FontFamily::proportional()};
}

}  // namespace gui
