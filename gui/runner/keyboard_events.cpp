/*
 * Turns one SDL event at a time into entries of the frame's pending input. A key event is reduced
 * to a toolkit key and a set of modifiers, queued, and on a press also checked against the
 * clipboard shortcuts. The modifiers it leaves in the pending input then decide whether a
 * following text event counts as typing, so events must arrive in SDL's order.
 */
#include "gui/runner/keyboard_events.hpp"

namespace gui::runner {

// The three ranges are mapped by offset, so Key must list its letters, digits and function keys
// consecutively, as SDL does: SDLK_c is 2 past SDLK_a and gives Key::A + 2. The rest go one by
// one, with several symbols sharing a key, such as plus and equals. Keypad digits fall through to
// nullopt.
std::optional<Key> translate_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
    switch (k) {
        case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_SPACE: return Key::Space;
        case SDLK_LEFT: return Key::ArrowLeft;
        case SDLK_RIGHT: return Key::ArrowRight;
        case SDLK_UP: return Key::ArrowUp;
        case SDLK_DOWN: return Key::ArrowDown;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_SLASH: case SDLK_KP_DIVIDE: return Key::Slash;
        case SDLK_COMMA: return Key::Comma;
        case SDLK_PERIOD: return Key::Period;
        case SDLK_MINUS: case SDLK_KP_MINUS: return Key::Minus;
        case SDLK_EQUALS: case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Equals;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_QUOTE: return Key::Quote;
        case SDLK_BACKSLASH: return Key::Backslash;
        case SDLK_LEFTBRACKET: return Key::OpenBracket;
        case SDLK_RIGHTBRACKET: return Key::CloseBracket;
        case SDLK_BACKQUOTE: return Key::Backtick;
        default: return std::nullopt;
    }
}

Modifiers translate_mods(Uint16 m) {
    Modifiers out;
    out.alt = (m & KMOD_ALT) != 0;
    out.ctrl = (m & KMOD_CTRL) != 0;
    out.shift = (m & KMOD_SHIFT) != 0;
    // Command follows Ctrl here, so shortcuts asking for either one match.
    out.command = out.ctrl;
    // Right Alt counts as AltGr only while left Alt is up; the mode modifier counts regardless.
    // Plain alt is set for right Alt too.
    out.alt_graph = ((m & KMOD_RALT) != 0 && (m & KMOD_LALT) == 0) || (m & KMOD_MODE) != 0;
    return out;
}

namespace {

enum class ClipboardKey { None, Copy, Cut, Paste };

// Ctrl+C/X/V, and the older Ctrl+Insert, Shift+Delete and Shift+Insert.
ClipboardKey clipboard_key(Key k, const Modifiers& m) {
    // Alt rules out every clipboard key first, so Ctrl+Alt+V, which may be AltGr typing a
    // character, doesn't paste.
    if (m.alt) return ClipboardKey::None;
    if (m.ctrl) {
        if (k == Key::C) return ClipboardKey::Copy;
        if (k == Key::X) return ClipboardKey::Cut;
        if (k == Key::V) return ClipboardKey::Paste;
        if (k == Key::Insert && !m.shift) return ClipboardKey::Copy;
        // Ctrl combinations end here: Ctrl+Shift+Insert neither copies nor pastes, and
        // Ctrl+Shift+Delete doesn't cut.
        return ClipboardKey::None;
    }
    if (m.shift && k == Key::Delete) return ClipboardKey::Cut;
    if (m.shift && k == Key::Insert) return ClipboardKey::Paste;
    return ClipboardKey::None;
}

}  // namespace

bool translate_keyboard_event(const SDL_Event& e, RawInput& pending, const ClipboardReader& clipboard) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const Modifiers m = translate_mods(e.key.keysym.mod);
            if (auto k = translate_key(e.key.keysym.sym)) {
                const bool down = e.type == SDL_KEYDOWN;
                // The key event goes in ahead of any copy, cut or paste event it causes. Repeats
                // pass through as well, so holding Ctrl+V pastes again each time.
                pending.events.push_back(KeyEvent{*k, down, e.key.repeat != 0, m});
                if (down) {
                    switch (clipboard_key(*k, m)) {
                        case ClipboardKey::Copy: pending.events.push_back(CopyEvent{}); break;
                        case ClipboardKey::Cut: pending.events.push_back(CutEvent{}); break;
                        case ClipboardKey::Paste:
                            // The clipboard is read only for a paste key; without a reader, or
                            // when it returns nothing, just the key event remains.
                            if (clipboard) {
                                if (auto text = clipboard()) pending.events.push_back(PasteEvent{std::move(*text)});
                            }
                            break;
                        case ClipboardKey::None: break;
                    }
                }
            }
            // Updated even for keys with no toolkit name, since the text case below depends on it.
            pending.modifiers = m;
            return true;
        }
        // SDL's text event carries no modifiers, so those of the last key event are used.
        case SDL_TEXTINPUT:
            // Typed characters, and the text an input method commits. With Ctrl or the
            // left Alt held a key types nothing, one the toolkit has no name for included;
            // AltGr (or Ctrl+Alt for it) is left to the toolkit, which knows the key.
            if (const Modifiers& m = pending.modifiers; !(m.ctrl || m.alt) || m.alt_graph || (m.ctrl && m.alt))
                pending.events.push_back(TextEvent{e.text.text});
            // Text held back by the modifiers is still reported as handled.
            return true;
        case SDL_TEXTEDITING:
            // The input method's pre-edit; empty when the composition ends.
            pending.events.push_back(ImeEvent{ImeEvent::Kind::Preedit, e.edit.text});
            return true;
        default:
            return false;
    }
}

}  // namespace gui::runner
