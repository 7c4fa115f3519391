#pragma once
// A frame around content: margins, fill, stroke, corner radius and a drop shadow.

#include <type_traits>

#include "gui/ui.hpp"

namespace gui {

class Frame {
public:
    Margin inner_margin;
    Margin outer_margin;
    Color fill = Color::TRANSPARENT;
    Stroke stroke;
    CornerRadius corner_radius;
    Shadow shadow;

    static Frame none() { return {}; }
    static Frame group(const Style& style);
    static Frame window(const Style& style);
    static Frame popup(const Style& style);
    static Frame central_panel(const Style& style);
    static Frame side_top_panel(const Style& style);

    Frame& set_inner_margin(Margin m) { inner_margin = m; return *this; }
    Frame& set_outer_margin(Margin m) { outer_margin = m; return *this; }
    Frame& set_fill(Color c) { fill = c; return *this; }
    Frame& set_stroke(Stroke s) { stroke = s; return *this; }
    Frame& set_corner_radius(CornerRadius r) { corner_radius = r; return *this; }
    Frame& set_shadow(Shadow s) { shadow = s; return *this; }

    // The shapes of the frame around a content rect (shadow first).
    kestrine::Shape paint_shape(Rect frame_rect) const;

    // Runs the body inside the frame; the response's rect is the frame's rect (without outer margin).
    template <typename F>
    auto show(Ui& ui, F&& f) const {
        Prepared p = begin(ui);
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(p.content);
            return InnerResponse<void>{end(ui, p)};
        } else {
            R inner = std::forward<F>(f)(p.content);
            return InnerResponse<R>{std::move(inner), end(ui, p)};
        }
    }

    struct Prepared {
        Ui content;
        ShapeIdx background;
        Rect outer_max;
    };
    Prepared begin(Ui& ui) const;
    Response end(Ui& ui, Prepared& prepared) const;
    // Paints the frame into an existing Ui around a given content rect (no allocation).
    void paint(Painter& painter, Rect content_rect) const;
};

}  // namespace gui
