#pragma once
// The desktop's dark or light preference as last read, shared between the App
// and the thread that reads it from the desktop.

#include <cstdint>
#include <mutex>

namespace corvane::theme {

enum class ColorScheme : uint8_t { Dark, Light, Unknown };

class SharedColorScheme {
public:
    ColorScheme get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // True when the value changed.
    bool set(ColorScheme value) {
        std::lock_guard lock(mutex_);
        if (value_ == value) return false;
        value_ = value;
        return true;
    }

private:
    mutable std::mutex mutex_;
    ColorScheme value_ = ColorScheme::Unknown;
};

}  // namespace corvane::theme
