#pragma once
// Keys and typed text as the window's runner turns SDL's events into toolkit input:
// a key press carries the modifiers held, typed characters come as text events.

#include "gui/runner/keyboard_events.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace corvane::test {

inline SDL_Event sdl_key(SDL_Keycode code, Uint16 mods, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = code;
    e.key.keysym.mod = mods;
    return e;
}

inline SDL_Event sdl_text(const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text.c_str(), sizeof e.text.text - 1);
    return e;
}

// One frame with these events, translated as the runner does.
inline void runner_frame(gui::testing::Harness& harness, std::initializer_list<SDL_Event> events) {
    gui::RawInput raw;
    for (const SDL_Event& e : events) EXPECT_TRUE(gui::runner::translate_keyboard_event(e, raw, {}));
    for (gui::Event& e : raw.events) harness.push_event(std::move(e));
    harness.set_modifiers(raw.modifiers);
    harness.run();
    harness.set_modifiers({});
}

// A key pressed and released with `mods` held, in one frame.
inline void runner_key(gui::testing::Harness& harness, SDL_Keycode code, Uint16 mods = KMOD_NONE) {
    runner_frame(harness, {sdl_key(code, mods), sdl_key(code, mods, false)});
}

inline void runner_type(gui::testing::Harness& harness, const std::string& text) {
    runner_frame(harness, {sdl_text(text)});
}

}  // namespace corvane::test
