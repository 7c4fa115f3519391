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

size_t FrameInput::consume_presses(const std::function<bool(const KeyEvent&)>& taken) {
    const bool any = std::any_of(events.begin(), events.end(), [&](const Event& event) {
        const auto* k = std::get_if<KeyEvent>(&event);
        return k && k->pressed && taken(*k);
    });
    if (!any) return 0;
    size_t count = 0;
    bool eating_text = false;
    std::vector<Event> kept;
    kept.reserve(events.size());
    for (Event& event : events) {
        if (const auto* k = std::get_if<KeyEvent>(&event)) {
            eating_text = k->pressed && taken(*k);
            if (eating_text) {
                ++count;
                continue;
            }
        } else if (eating_text && std::holds_alternative<TextEvent>(event)) {
            continue;  // a key's text arrives right after its press
        } else {
            eating_text = false;
        }
        kept.push_back(std::move(event));
    }
    events = std::move(kept);
    return count;
}

size_t FrameInput::consume_key_exact(Modifiers modifiers, Key key) {
    return consume_presses([&](const KeyEvent& k) { return k.key == key && k.modifiers.matches_exactly(modifiers); });
}

size_t FrameInput::consume_key(Modifiers pattern, Key key) {
    // Shift+Enter and Alt+Enter break the line in a text edit: Enter never stands for them.
    if (key == Key::Enter) return consume_key_exact(pattern, key);
    return consume_presses([&](const KeyEvent& k) { return k.key == key && k.modifiers.matches_logically(pattern); });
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
