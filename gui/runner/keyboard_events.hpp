#pragma once
// SDL's keyboard, text and input-method events in the toolkit's terms. The runner
// calls this for every event; tests feed it events in the order SDL produces them.

#include <SDL2/SDL_events.h>

#include <functional>
#include <optional>
#include <string>

#include "gui/input.hpp"

namespace gui::runner {

// Reads the platform clipboard's text, for the paste keys.
using ClipboardReader = std::function<std::optional<std::string>()>;

std::optional<Key> translate_key(SDL_Keycode key);
Modifiers translate_mods(Uint16 mods);

// Appends what a key, text or text-editing event means to the frame's input and
// returns true; returns false for every other event. The clipboard keys (Ctrl+C,
// Ctrl+X, Ctrl+V and their Insert/Delete forms) also add copy, cut and paste events.
bool translate_keyboard_event(const SDL_Event& event, RawInput& pending, const ClipboardReader& clipboard);

}  // namespace gui::runner
