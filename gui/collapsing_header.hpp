#pragma once
// A header that opens and closes the body below it; the open state is kept in
// persisted memory under the header's id.

#include <optional>
#include <type_traits>

#include "gui/widgets.hpp"

namespace gui {

template <typename T>
struct CollapsingResponse {
    Response header;
    std::optional<T> body;  // none while closed
    bool open = false;
};
template <>
struct CollapsingResponse<void> {
    Response header;
    bool open = false;
};

class CollapsingHeader {
public:
    CollapsingHeader(WidgetText text, Id id) : text_(std::move(text)), id_(id) {}
    CollapsingHeader& default_open(bool open) & { default_open_ = open; return *this; }
    CollapsingHeader&& default_open(bool open) && { default_open_ = open; return std::move(*this); }

    bool is_open(Context& ctx) const { return ctx.data().get_persisted<bool>(id_).value_or(default_open_); }

    template <typename F>
    auto show(Ui& ui, F&& f) const {
        auto [response, open] = header(ui);
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            if (open) ui.indent(id_, [&](Ui& body) { std::forward<F>(f)(body); });
            return CollapsingResponse<void>{response, open};
        } else {
            std::optional<R> body;
            if (open) body = ui.indent(id_, [&](Ui& b) { return std::forward<F>(f)(b); }).inner;
            return CollapsingResponse<R>{response, std::move(body), open};
        }
    }

private:
    // Draws the header row; a click toggles and stores the state.
    std::pair<Response, bool> header(Ui& ui) const;

    WidgetText text_;
    Id id_;
    bool default_open_ = false;
};

}  // namespace gui
