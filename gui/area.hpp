#pragma once
// Floating areas: a layer of their own, placed at a position or anchored to a
// corner of the screen, drawn above the panels.

#include <optional>
#include <type_traits>

#include "gui/ui.hpp"

namespace gui {

struct AreaState {
    Pos2 pos;
    Vec2 size;
    bool sized = false;  // the size is known from an earlier pass
};

class Area {
public:
    explicit Area(Id id) : id_(id) {}
    Area& order(Order o) & { order_ = o; return *this; }
    Area&& order(Order o) && { order_ = o; return std::move(*this); }
    Area& fixed_pos(Pos2 p) & { pos_ = p; return *this; }
    Area&& fixed_pos(Pos2 p) && { pos_ = p; return std::move(*this); }
    // Anchors the area's `align` corner to the same corner of the screen, moved by `offset`.
    Area& anchor(Align2 align, Vec2 offset) & { anchor_ = std::pair{align, offset}; return *this; }
    Area&& anchor(Align2 align, Vec2 offset) && { anchor_ = std::pair{align, offset}; return std::move(*this); }
    // The pointer goes through a non-interactable area.
    Area& interactable(bool i) & { interactable_ = i; return *this; }
    Area&& interactable(bool i) && { interactable_ = i; return std::move(*this); }
    Area& default_width(float w) & { default_width_ = w; return *this; }
    Area&& default_width(float w) && { default_width_ = w; return std::move(*this); }

    Id id() const { return id_; }
    LayerId layer() const { return {order_, id_}; }

    template <typename F>
    auto show(Context& ctx, F&& f) const {
        Ui ui = begin(ctx);
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(ui);
            return InnerResponse<void>{end(ctx, ui)};
        } else {
            R inner = std::forward<F>(f)(ui);
            return InnerResponse<R>{std::move(inner), end(ctx, ui)};
        }
    }
    Ui begin(Context& ctx) const;
    Response end(Context& ctx, Ui& ui) const;

private:
    Id id_;
    Order order_ = Order::Middle;
    std::optional<Pos2> pos_;
    std::optional<std::pair<Align2, Vec2>> anchor_;
    bool interactable_ = true;
    std::optional<float> default_width_;
};

}  // namespace gui
