#pragma once
// Looks and spacing: dark and light visuals with their colour roles, widget looks per
// interaction state, spacing and the named text styles.

#include <map>
#include <optional>

#include "gui/types.hpp"
#include "kestrine/src/text/font_records.hpp"

namespace gui {

using FontFamily = kestrine::text::FontFamily;
using FontSelection = kestrine::text::FontSelection;

enum class TextStyle : uint8_t { Small, Body, Button, Heading, Monospace };

// How a widget looks in one interaction state.
struct WidgetVisuals {
    Color bg_fill;       // background of framed widgets (buttons, checkboxes)
    Color weak_bg_fill;  // background of lighter widgets
    Stroke bg_stroke;    // outline
    CornerRadius corner_radius;
    Stroke fg_stroke;    // text and marks
    float expansion = 0;  // grows the painted rect on hover

    Color text_color() const { return fg_stroke.color; }
    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct WidgetStates {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    friend bool operator==(const WidgetStates&, const WidgetStates&) = default;
};

struct Selection {
    Color bg_fill;
    Stroke stroke;
    friend bool operator==(const Selection&, const Selection&) = default;
};

struct Visuals {
    bool dark_mode = true;
    std::optional<Color> override_text_color;
    WidgetStates widgets;
    Selection selection;
    Color hyperlink_color;
    Color faint_bg_color;
    Color extreme_bg_color;
    Color code_bg_color;
    Color warn_fg_color;
    Color error_fg_color;
    Color window_fill;
    Stroke window_stroke;
    CornerRadius window_corner_radius;
    Shadow window_shadow;
    Color panel_fill;
    CornerRadius menu_corner_radius;
    Shadow popup_shadow;
    float disabled_alpha = 0.5f;
    bool striped = false;

    static Visuals dark();
    static Visuals light();

    Color text_color() const { return override_text_color.value_or(widgets.noninteractive.text_color()); }
    Color weak_text_color() const;
    Color strong_text_color() const { return widgets.active.text_color(); }
    friend bool operator==(const Visuals&, const Visuals&) = default;
};

struct ScrollStyle {
    bool floating = true;
    float bar_width = 10;
    float floating_width = 2;  // thin bar while the pointer is away
    float bar_inner_margin = 4;
    float bar_outer_margin = 0;
    float handle_min_length = 12;
    friend bool operator==(const ScrollStyle&, const ScrollStyle&) = default;
};

struct Spacing {
    Vec2 item_spacing{8, 3};
    Margin window_margin = Margin::same(6);
    Vec2 button_padding{4, 1};
    Margin menu_margin = Margin::same(6);
    float indent = 18;
    Vec2 interact_size{40, 18};  // minimum size of an interactive widget
    float slider_width = 100;
    float slider_rail_height = 8;
    float text_edit_width = 280;
    float icon_width = 14;
    float icon_spacing = 4;
    float tooltip_width = 500;
    float menu_width = 400;
    float combo_width = 100;
    ScrollStyle scroll;
    friend bool operator==(const Spacing&, const Spacing&) = default;
};

struct Style {
    std::map<TextStyle, FontSelection> text_styles;
    std::optional<TextStyle> override_text_style;
    Spacing spacing;
    Visuals visuals = Visuals::dark();
    float animation_time = 1.0f / 12.0f;  // seconds
    float scroll_animation_time = 0.1f;   // seconds for a wheel step to settle
    bool wrap = true;  // labels wrap unless told otherwise

    static std::map<TextStyle, FontSelection> default_text_styles();
    FontSelection font(TextStyle s) const;
    Style();
    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace gui
