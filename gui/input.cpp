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

namespace {

// Keys whose press can be followed by the text they type; the others type nothing,
// so a text after them belongs to another key or to an input method.
bool types_text(Key key) {
    switch (key) {
        case Key::Enter: case Key::Escape: case Key::Tab: case Key::Backspace: case Key::Delete: case Key::Insert:
        case Key::ArrowLeft: case Key::ArrowRight: case Key::ArrowUp: case Key::ArrowDown: case Key::Home:
        case Key::End: case Key::PageUp: case Key::PageDown: case Key::F1: case Key::F2: case Key::F3: case Key::F4:
        case Key::F5: case Key::F6: case Key::F7: case Key::F8: case Key::F9: case Key::F10: case Key::F11:
        case Key::F12:
            return false;
        default:
            return true;
    }
}

// The character a key types by itself, in lower case; 0 for the others.
char own_character(Key key) {
    const int k = static_cast<int>(key);
    if (k >= static_cast<int>(Key::A) && k <= static_cast<int>(Key::Z)) return static_cast<char>('a' + (k - static_cast<int>(Key::A)));
    if (k >= static_cast<int>(Key::Num0) && k <= static_cast<int>(Key::Num9))
        return static_cast<char>('0' + (k - static_cast<int>(Key::Num0)));
    switch (key) {
        case Key::Space: return ' ';
        case Key::Slash: return '/';
        case Key::Comma: return ',';
        case Key::Period: return '.';
        case Key::Minus: return '-';
        case Key::Equals: return '=';
        case Key::Semicolon: return ';';
        case Key::Quote: return '\'';
        case Key::Backslash: return '\\';
        case Key::OpenBracket: return '[';
        case Key::CloseBracket: return ']';
        case Key::Backtick: return '`';
        default: return 0;
    }
}

// Whether the text that follows a press is the key's doing and not to be typed.
bool modified_key_text(const KeyEvent& k, const std::string& text) {
    const Modifiers& m = k.modifiers;
    const bool ctrl = m.ctrl || m.command;
    // Ctrl+Alt stands for AltGr where a keyboard has none.
    if (!m.alt_graph && !(ctrl && m.alt)) return ctrl || m.alt;
    // AltGr that gives the key's own character is a plain right Alt (or Ctrl+Alt).
    const char own = own_character(k.key);
    const char typed = text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z' ? static_cast<char>(text[0] - 'A' + 'a')
                       : text.size() == 1                                  ? text[0]
                                                                           : 0;
    return own != 0 && typed == own;
}

}  // namespace

void FrameInput::drop_modified_key_text() {
    // A key's text arrives right after its press.
    std::optional<KeyEvent> press;
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto* t = std::get_if<TextEvent>(&events[i]);
        const bool drop = t && press && modified_key_text(*press, t->text);
        const auto* k = std::get_if<KeyEvent>(&events[i]);
        press = k && k->pressed ? std::optional<KeyEvent>(*k) : std::nullopt;
        if (drop) continue;
        if (kept != i) events[kept] = std::move(events[i]);
        ++kept;
    }
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
}

size_t FrameInput::consume_presses(const std::function<bool(const KeyEvent&)>& taken) {
    // `taken` is asked once per press: a shortcut may act as it answers.
    size_t count = 0;
    bool eating_text = false;
    std::vector<bool> removed(events.size(), false);
    for (size_t i = 0; i < events.size(); ++i) {
        if (const auto* k = std::get_if<KeyEvent>(&events[i])) {
            const bool took = k->pressed && taken(*k);
            count += took ? 1 : 0;
            removed[i] = took;
            eating_text = took && types_text(k->key);
        } else if (eating_text && std::holds_alternative<TextEvent>(events[i])) {
            removed[i] = true;  // a key's text arrives right after its press
        } else {
            eating_text = false;
        }
    }
    if (count == 0) return 0;
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (removed[i]) continue;
        if (kept != i) events[kept] = std::move(events[i]);
        ++kept;
    }
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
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
