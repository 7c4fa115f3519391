#pragma once
// Radio buttons and hyperlinks.

#include <string>

#include "gui/response.hpp"
#include "gui/ui.hpp"
#include "gui/widgets.hpp"

namespace gui {

class RadioButton {
public:
    RadioButton(bool checked, WidgetText text) : checked_(checked), text_(std::move(text)) {}
    Response ui(Ui& ui) const;

private:
    bool checked_;
    WidgetText text_;
};

// A radio button that sets `current` to `value` when clicked.
template <typename T>
Response radio_value(Ui& ui, T& current, const T& value, const WidgetText& text) {
    Response response = ui.add(RadioButton(current == value, text));
    if (response.clicked() && !(current == value)) {
        current = value;
        response.mark_changed();
    }
    return response;
}

// Link-coloured, underlined text with a hand cursor that opens its address
// through the context's open-URL command.
class Hyperlink {
public:
    explicit Hyperlink(std::string url) : url_(std::move(url)), text_(url_) {}
    Hyperlink(std::string url, std::string text) : url_(std::move(url)), text_(std::move(text)) {}
    Hyperlink& open_in_new_tab(bool b) & { new_tab_ = b; return *this; }
    Hyperlink&& open_in_new_tab(bool b) && { new_tab_ = b; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    std::string url_;
    std::string text_;
    bool new_tab_ = true;
};

}  // namespace gui
