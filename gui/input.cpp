#include "gui/input.hpp"

#include <algorithm>

namespace gui {

bool Modifiers::matches_logically(Modifiers pattern) const {
    if (pattern.alt && !alt) return false;
    if (pattern.shift && !shift) return false;
    const bool pattern_command = pattern.ctrl || pattern.command;
    const bool held_command = ctrl || command;
    return pattern_command == held_command;
}

bool Modifiers::matches_exactly(Modifiers pattern) const {
    return alt == pattern.alt && shift == pattern.shift && (ctrl || command) == (pattern.ctrl || pattern.command);
}

size_t FrameInput::consume_key_exact(Modifiers modifiers, Key key) {
    size_t count = 0;
    std::erase_if(events, [&](const Event& event) {
        const auto* k = std::get_if<KeyEvent>(&event);
        if (!k || !k->pressed || k->key != key || !k->modifiers.matches_exactly(modifiers)) return false;
        ++count;
        return true;
    });
    return count;
}

size_t FrameInput::consume_key(Modifiers pattern, Key key) {
    // Shift+Enter and Alt+Enter break the line in a text edit: Enter never stands for them.
    if (key == Key::Enter) return consume_key_exact(pattern, key);
    size_t count = 0;
    std::erase_if(events, [&](const Event& event) {
        const auto* k = std::get_if<KeyEvent>(&event);
        if (!k || !k->pressed || k->key != key || !k->modifiers.matches_logically(pattern)) return false;
        ++count;
        return true;
    });
    return count;
}

bool FrameInput::key_pressed(Key key) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& event) {
        const auto* k = std::get_if<KeyEvent>(&event);
        return k && k->pressed && k->key == key;
    });
}

bool FrameInput::paste_requested() const {
    return std::any_of(events.begin(), events.end(), [&](const Event& event) {
        if (std::holds_alternative<PasteEvent>(event)) return true;
        const auto* k = std::get_if<KeyEvent>(&event);
        return k && k->pressed && k->key == Key::V && (k->modifiers.ctrl || k->modifiers.command);
    });
}

}  // namespace gui
