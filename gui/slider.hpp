#pragma once
// Sliders over an inclusive range with an optional step, and drag values: a
// number changed by dragging sideways or with the arrow keys when focused.
// Both write clamped (and snapped) values back to the bound number.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "gui/response.hpp"
#include "gui/ui.hpp"

namespace gui {

// A value bound to a number of any arithmetic type.
class BoundNumber {
public:
    template <typename T>
        requires std::is_arithmetic_v<T>
    explicit BoundNumber(T& value)
        : get_([&value] { return static_cast<double>(value); }),
          set_([&value](double v) { value = static_cast<T>(v); }),
          integer_(std::is_integral_v<T>) {}
    double get() const { return get_(); }
    void set(double v) const { set_(v); }
    bool integer() const { return integer_; }

private:
    std::function<double()> get_;
    std::function<void(double)> set_;
    bool integer_;
};

// The range [min, max] (either order), snapped to multiples of `step` from min
// when step > 0, rounded for integers.
double clamp_and_snap(double value, double min, double max, double step, bool integer);
// The text of a number with `decimals` places.
std::string format_number(double value, int decimals);
// Decimal places that show a step exactly (0 for whole steps, at most 6).
int decimals_for_step(double step);
// A number typed by the user: decimal or exponent notation, blanks around it allowed;
// none for anything else (empty, words, trailing characters, infinities, NaN).
std::optional<double> parse_number(std::string_view text);

// A number changed by dragging sideways, or typed: a click, a double click or keyboard
// focus turns it into a text field where Enter (or leaving the field) applies the
// typed number, clamped, and Escape keeps the old one.
class DragValue {
public:
    template <typename T>
        requires std::is_arithmetic_v<T>
    explicit DragValue(T& value) : value_(value) {}
    explicit DragValue(BoundNumber value) : value_(std::move(value)) {}
    DragValue& speed(double s) & { speed_ = s; return *this; }
    DragValue&& speed(double s) && { speed_ = s; return std::move(*this); }
    DragValue& range(double min, double max) & { min_ = min; max_ = max; return *this; }
    DragValue&& range(double min, double max) && { min_ = min; max_ = max; return std::move(*this); }
    DragValue& step(double s) & { step_ = s; return *this; }
    DragValue&& step(double s) && { step_ = s; return std::move(*this); }
    DragValue& decimals(int d) & { decimals_ = d; return *this; }
    DragValue&& decimals(int d) && { decimals_ = d; return std::move(*this); }
    DragValue& prefix(std::string p) & { prefix_ = std::move(p); return *this; }
    DragValue&& prefix(std::string p) && { prefix_ = std::move(p); return std::move(*this); }
    DragValue& suffix(std::string s) & { suffix_ = std::move(s); return *this; }
    DragValue&& suffix(std::string s) && { suffix_ = std::move(s); return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    BoundNumber value_;
    double speed_ = 1;  // change per point dragged
    double min_ = -1e300;
    double max_ = 1e300;
    double step_ = 0;
    std::optional<int> decimals_;
    std::string prefix_;
    std::string suffix_;
};

class Slider {
public:
    template <typename T>
        requires std::is_arithmetic_v<T>
    Slider(T& value, T min, T max) : value_(value), min_(static_cast<double>(min)), max_(static_cast<double>(max)) {}
    Slider& step(double s) & { step_ = s; return *this; }
    Slider&& step(double s) && { step_ = s; return std::move(*this); }
    Slider& suffix(std::string s) & { suffix_ = std::move(s); return *this; }
    Slider&& suffix(std::string s) && { suffix_ = std::move(s); return std::move(*this); }
    Slider& show_value(bool b) & { show_value_ = b; return *this; }
    Slider&& show_value(bool b) && { show_value_ = b; return std::move(*this); }
    // Width of the rail, points (the style's slider width by default).
    Slider& width(float w) & { width_ = w; return *this; }
    Slider&& width(float w) && { width_ = w; return std::move(*this); }
    Slider& decimals(int d) & { decimals_ = d; return *this; }
    Slider&& decimals(int d) && { decimals_ = d; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    BoundNumber value_;
    double min_;
    double max_;
    double step_ = 0;
    std::string suffix_;
    bool show_value_ = true;
    std::optional<float> width_;
    std::optional<int> decimals_;
};

}  // namespace gui
