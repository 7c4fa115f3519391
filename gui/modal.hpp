#pragma once
// Modal windows: a window in the middle of the screen over a backdrop that
// takes the pointer from everything beneath. The caller decides whether to
// close on the "should close" signal (a backdrop click, or Escape while the
// modal is the topmost and no popup is open). Each modal id keeps its own
// window memory; modals drawn later stack above earlier ones. The topmost
// modal keeps the keyboard: focus, Tab and typed keys stay inside it (and in
// popups opened from it), and its backdrop never takes the focus. Closed, it gives the
// keyboard back to the widget that had it when the modal opened.

#include <functional>
#include <optional>
#include <type_traits>

#include "gui/frame.hpp"
#include "gui/ui.hpp"

namespace gui {

struct ModalResponse {
    Response response;  // the window
    bool should_close = false;
    bool backdrop_clicked = false;
};

template <typename T>
struct ModalResult {
    T inner;
    ModalResponse modal;
};

class Modal {
public:
    explicit Modal(Id id) : id_(id) {}
    Modal& backdrop_color(Color c) & { backdrop_ = c; return *this; }
    Modal&& backdrop_color(Color c) && { backdrop_ = c; return std::move(*this); }
    Modal& frame(Frame f) & { frame_ = std::move(f); return *this; }
    Modal&& frame(Frame f) && { frame_ = std::move(f); return std::move(*this); }
    Modal& close_on_escape(bool b) & { close_on_escape_ = b; return *this; }
    Modal&& close_on_escape(bool b) && { close_on_escape_ = b; return std::move(*this); }
    Modal& close_on_backdrop_click(bool b) & { close_on_backdrop_ = b; return *this; }
    Modal&& close_on_backdrop_click(bool b) && { close_on_backdrop_ = b; return std::move(*this); }

    Id id() const { return id_; }
    // The widget that had the keyboard when this modal opened; it gets it back when the
    // modal is no longer drawn, unless the focus went elsewhere meanwhile.
    std::optional<Id> focus_before(Context& ctx) const;
    LayerId layer() const { return {Order::Foreground, id_}; }
    LayerId backdrop_layer() const { return {Order::Foreground, id_.with("backdrop")}; }

    template <typename F>
    auto show(Context& ctx, F&& body) const {
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            return show_impl(ctx, [&](Ui& ui) { body(ui); });
        } else {
            std::optional<R> inner;
            ModalResponse modal = show_impl(ctx, [&](Ui& ui) { inner = body(ui); });
            return ModalResult<R>{std::move(*inner), modal};
        }
    }

private:
    ModalResponse show_impl(Context& ctx, const std::function<void(Ui&)>& body) const;

    Id id_;
    Color backdrop_ = black_alpha(150);
    std::optional<Frame> frame_;
    bool close_on_escape_ = true;
    bool close_on_backdrop_ = true;
};

// Whether any modal was shown in the last finished pass.
bool any_modal_open(Context& ctx);

}  // namespace gui
