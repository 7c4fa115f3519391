/*
 * Gives each kind of toast its lifetime and glyph, and adds and expires entries in the list the
 * caller passes in.
 */
#include "src/app/toast.hpp"

#include <algorithm>

namespace corvane::app {

double toast_lifetime(ToastKind kind) { return kind == ToastKind::Warning ? 6.0 : 3.0; }

std::string_view toast_glyph(ToastKind kind) {
    switch (kind) {
    case ToastKind::Info: return "\u2139";
    case ToastKind::Success: return "\u2714";
    case ToastKind::Warning: return "\u26A0";
    }
    return "";
}

void push_toast(std::vector<Toast>& toasts, ToastKind kind, std::string text, double now) {
    toasts.push_back(Toast{std::move(text), now + toast_lifetime(kind), kind});
}

void expire_toasts(std::vector<Toast>& toasts, double now) {
    // A toast goes at the exact moment of expiry: Info pushed at 10.0 is removed once `now` is
    // 13.0.
    std::erase_if(toasts, [now](const Toast& toast) { return !(now < toast.expires_at); });
}

}  // namespace corvane::app
