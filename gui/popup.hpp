#pragma once
// Popups by id, anchored below a widget or at a point; menus with submenus;
// context menus on a secondary click; combo boxes.
//
// One popup chain is open at a time (the memory's open popup); submenus hang
// off their parent menu. Escape closes the innermost open popup and is
// consumed, so a modal window under it does not see it.

#include <functional>
#include <optional>
#include <type_traits>

#include "gui/response.hpp"
#include "gui/ui.hpp"
#include "gui/widgets.hpp"

namespace gui {

enum class PopupCloseBehavior : uint8_t {
    CloseOnClick,         // any click closes it, inside or out (but not on its opener)
    CloseOnClickOutside,  // clicks inside keep it open
    IgnoreClicks,         // only Escape or the caller closes it
};

struct PopupOptions {
    std::optional<float> width;  // of the frame, points
    PopupCloseBehavior close_behavior = PopupCloseBehavior::CloseOnClick;
    float gap = 0;  // between the widget and the popup
};

// Draws the popup frame of `id` with its top-left at `pos` on a foreground
// layer; the response's rect is the frame's rect.
Response show_popup_frame(Context& ctx, Id id, Pos2 pos, std::optional<float> width,
                          const std::function<void(Ui&)>& body);

namespace detail {
bool popup_below_widget_impl(Ui& ui, Id id, const Response& widget, const PopupOptions& options,
                             const std::function<void(Ui&)>& body);

}  // namespace detail

// Shows the popup `id` under `widget` while it is open (open it with
// ui.ctx().memory().toggle_popup(id) when the widget is clicked). Returns the
// body's result when shown (true for void bodies).
template <typename F>
auto popup_below_widget(Ui& ui, Id id, const Response& widget, PopupOptions options, F&& body) {
    using R = std::invoke_result_t<F, Ui&>;
    if constexpr (std::is_void_v<R>) {
        return detail::popup_below_widget_impl(ui, id, widget, options, [&](Ui& inner) { body(inner); });
    } else {
        std::optional<R> result;
        detail::popup_below_widget_impl(ui, id, widget, options, [&](Ui& inner) { result = body(inner); });
        return result;
    }
}

// Menus ----------------------------------------------------------------------

namespace detail {
Response menu_button_impl(Ui& ui, const WidgetText& title, std::optional<float> width,
                          const std::function<void(Ui&)>& body);
bool context_menu_impl(const Response& response, std::optional<float> width, const std::function<void(Ui&)>& body);
}  // namespace detail

// A button that opens a menu below it; inside a menu, an entry that opens a
// submenu beside it. A menu closes on a click outside it and its submenus,
// on Escape, or when an entry calls close_menu.
template <typename F>
Response menu_button(Ui& ui, const WidgetText& title, F&& body, std::optional<float> width = std::nullopt) {
    return detail::menu_button_impl(ui, title, width, [&](Ui& inner) { body(inner); });
}

namespace detail {
bool submenu_beside_impl(Ui& ui, const Response& entry, std::optional<float> width,
                         const std::function<void(Ui&)>& body);
}  // namespace detail

// Inside a menu: a submenu beside `entry`, an entry the caller drew itself,
// shown while the pointer is on the entry or in the submenu. Whether it is
// shown.
template <typename F>
bool submenu_beside(Ui& ui, const Response& entry, F&& body, std::optional<float> width = std::nullopt) {
    return detail::submenu_beside_impl(ui, entry, width, [&](Ui& inner) { body(inner); });
}

// A menu at the pointer after a secondary click on `response`.
template <typename F>
bool context_menu(const Response& response, F&& body, std::optional<float> width = std::nullopt) {
    return detail::context_menu_impl(response, width, [&](Ui& inner) { body(inner); });
}

// Whether the context menu of this widget is open.
bool context_menu_open(const Response& response);

// Closes the menu or popup this Ui is inside; logs a warning when there is none.
void close_menu(Ui& ui);

// Whether `ui` is drawn inside an open menu.
bool inside_menu(const Ui& ui);

// Combo boxes --------------------------------------------------------------------

class ComboBox {
public:
    explicit ComboBox(Id id) : id_(id) {}
    template <typename T>
    static ComboBox from_id_salt(const Ui& ui, const T& salt) {
        return ComboBox(ui.make_persistent_id(salt));
    }
    ComboBox& width(float w) & { width_ = w; return *this; }
    ComboBox&& width(float w) && { width_ = w; return std::move(*this); }
    ComboBox& selected_text(WidgetText text) & { selected_ = std::move(text); return *this; }
    ComboBox&& selected_text(WidgetText text) && { selected_ = std::move(text); return std::move(*this); }

    Id popup_id() const { return id_.with("popup"); }

    // The button, and the list while open; choosing an entry closes the list.
    template <typename F>
    Response show_ui(Ui& ui, F&& body) const {
        return show_impl(ui, [&](Ui& inner) { body(inner); });
    }

private:
    Response show_impl(Ui& ui, const std::function<void(Ui&)>& body) const;

    Id id_;
    std::optional<float> width_;
    WidgetText selected_{std::string()};
};

// A selectable entry that sets `current` to `value` when clicked.
template <typename T>
Response selectable_value(Ui& ui, T& current, const T& value, const WidgetText& text) {
    Response response = ui.selectable_label(current == value, text);
    if (response.clicked() && !(current == value)) {
        current = value;
        response.mark_changed();
    }
    return response;
}

}  // namespace gui
