#pragma once
// Toasts: short corner notices that expire by themselves. The App keeps them
// in one list, oldest first; drawing them belongs to the window frame.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

enum class ToastKind : uint8_t { Info = 0, Success = 1, Warning = 2 };

struct Toast {
    std::string text;   // shown unchanged; may hold line breaks
    double expires_at;  // seconds on the GUI clock
    ToastKind kind;
};

// Seconds a toast of this kind stays: 3 for Info and Success, 6 for Warning.
double toast_lifetime(ToastKind kind);
// The glyph drawn before the text: "ℹ", "✔" or "⚠".
std::string_view toast_glyph(ToastKind kind);

// Appends a toast that expires `now` plus its kind's lifetime.
void push_toast(std::vector<Toast>& toasts, ToastKind kind, std::string text, double now);

// Removes every toast whose expiry is not later than `now`, keeping the order
// of the rest.
void expire_toasts(std::vector<Toast>& toasts, double now);

// While any toast is shown the window is redrawn at least this often.
inline constexpr double TOAST_REPAINT_SECONDS = 0.5;

}  // namespace corvane::app
