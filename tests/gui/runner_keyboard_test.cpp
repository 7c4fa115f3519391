// The runner's translation of SDL keyboard, text and input-method events, fed in
// the order SDL produces them into a text edit.
#include "gui/runner/keyboard_events.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"

namespace gui {
namespace {

// Stands for one pre-edit update: it carries the whole pre-edit so far, not just the new letters,
// so "ni" follows "n", and an empty text means the pre-edit is cleared.
SDL_Event editing(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    // The event is zeroed above and the copy stops one byte short of the fixed array, so the text
    // keeps its terminating null even when it fills the array.
    std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
    e.edit.start = static_cast<Sint32>(std::strlen(text));
    return e;
}

SDL_Event typed(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

// Fills in only the key code, the modifiers and the up or down state; the rest, such as the
// scancode and the repeat count, stays zero. A press made here types nothing by itself: as with
// SDL, the text comes as a separate event, which the tests add with typed().
SDL_Event key(SDL_Keycode code, Uint16 mods, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = code;
    e.key.keysym.mod = mods;
    return e;
}

// A single-line edit that keeps the focus, bound to `text`. The harness's closure holds `this`, so
// a Field must stay where it was built: a copy or a move would leave the closure on the old
// object's text.
struct Field {
    std::string text;
    testing::Harness harness;
    std::optional<std::string> clipboard;

    Field()
        : harness(testing::Harness::for_ui([this](Ui& ui) {
              TextEdit::singleline(text).id(Id::make("field")).ui(ui).request_focus();
          })) {
        // The closure asks for the focus only after the edit is built, so a second frame is run to
        // have the edit built once with that request already made, before a test sends keys.
        harness.run_frames(2);
    }

    // One frame with these SDL events, translated as the runner does.
    void frame(std::initializer_list<SDL_Event> events) {
        // All the events of a frame go through one RawInput before the first of them reaches the
        // harness, so a press, its text and its release are seen together, as they are when SDL
        // delivers them between two frames.
        RawInput raw;
        for (const SDL_Event& e : events)
            EXPECT_TRUE(runner::translate_keyboard_event(e, raw, [this] { return clipboard; }));
        for (Event& e : raw.events) harness.push_event(std::move(e));
        // The modifiers held at the end of the batch travel beside the events, so they are handed
        // over separately.
        harness.set_modifiers(raw.modifiers);
        harness.run();
    }
};

// Input methods differ in when they clear the pre-edit: after the commit, before it, in the same
// frame or not at all. Each order must end with the committed character alone.
TEST(RunnerKeyboardEvents, AnInputMethodCommitReplacesItsPreEdit) {
    const char* ni = "\xE4\xBD\xA0";  // 你
    struct Case {
        const char* what;
        std::vector<std::vector<SDL_Event>> frames;
    };
    const Case cases[] = {
        {"commit in its own frame, the pre-edit cleared after it",
         {{editing("n")}, {editing("ni")}, {typed(ni)}, {editing("")}}},
        {"pre-edit, commit and clearing in one frame", {{editing("n")}, {editing("ni"), typed(ni), editing("")}}},
        {"the pre-edit cleared before the commit", {{editing("ni")}, {editing(""), typed(ni)}}},
        {"a commit without any clearing of the pre-edit", {{editing("n")}, {editing("ni")}, {typed(ni)}}},
    };
    for (const Case& c : cases) {
        Field f;
        for (const auto& events : c.frames) {
            // The frame is spelled out here instead of calling Field::frame so that an event which
            // is not taken stops the test at once; the clipboard reader can be empty because
            // nothing here pastes.
            RawInput raw;
            for (const SDL_Event& e : events) ASSERT_TRUE(runner::translate_keyboard_event(e, raw, {}));
            for (Event& e : raw.events) f.harness.push_event(std::move(e));
            f.harness.run();
        }
        // If the commit were added to the pre-edit instead of replacing it, the text would be "ni"
        // followed by the character.
        EXPECT_EQ(f.text, ni) << c.what;
        EXPECT_FALSE(f.harness.shows_text("ni")) << c.what;
        f.frame({typed("a")});
        EXPECT_EQ(f.text, std::string(ni) + "a") << c.what << ": typing goes on after the commit";
    }
}

TEST(RunnerKeyboardEvents, PreEditShowsWithoutChangingTheText) {
    Field f;
    f.text = "x";
    f.frame({editing("ni")});
    EXPECT_EQ(f.text, "x");
    EXPECT_TRUE(f.harness.shows_text("ni"));
}

// The steps build on each other: the pasted text is what gets selected and copied, and the
// selection must outlive the copy, since the cut then works on it without selecting again.
TEST(RunnerKeyboardEvents, ShiftInsertPastesCtrlInsertCopiesShiftDeleteCuts) {
    Field f;
    f.clipboard = "pasted";
    // The release is sent along with the press, so a paste on both would show as "pastedpasted".
    f.frame({key(SDLK_INSERT, KMOD_LSHIFT), key(SDLK_INSERT, KMOD_LSHIFT, false)});
    EXPECT_EQ(f.text, "pasted");

    f.frame({key(SDLK_a, KMOD_LCTRL)});  // select all
    f.frame({key(SDLK_INSERT, KMOD_LCTRL)});
    const auto& copied = f.harness.last_output().platform_output.copied_text;
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(copied.back(), "pasted");
    EXPECT_EQ(f.text, "pasted");

    f.frame({key(SDLK_DELETE, KMOD_LSHIFT)});
    EXPECT_EQ(f.text, "");
    // The output is fetched anew here because `copied` refers to the output of an earlier frame.
    ASSERT_FALSE(f.harness.last_output().platform_output.copied_text.empty());
    EXPECT_EQ(f.harness.last_output().platform_output.copied_text.back(), "pasted");

    f.clipboard.reset();  // an empty platform clipboard pastes nothing
    f.frame({key(SDLK_INSERT, KMOD_LSHIFT)});
    EXPECT_EQ(f.text, "");
}

// A key pressed with Ctrl or Alt types nothing, shortcut or not; AltGr types what the
// layout puts on its level of the key.
TEST(RunnerKeyboardEvents, KeysWithCtrlOrAltTypeNothingButAltGrTypesItsCharacters) {
    const SDL_Keycode a_umlaut = 0xE4;  // a key the toolkit has no name for
    // `text` is what SDL reports for the press, `typed` what may arrive in the edit.
    struct Case {
        const char* what;
        SDL_Keycode code;
        Uint16 mods;
        const char* text;
        const char* typed;
    };
    // Right Alt and Ctrl+Alt are ambiguous, and the text settles them: right Alt with the 1 key
    // giving "1" is the key's own character and types nothing, while right Alt with q giving "@"
    // can only come from the layout's AltGr level and is typed. Shift counts towards the key's own
    // character, so "A" from Shift+a is dropped but "\xC4\x84" is kept. Left Alt or Ctrl alone, or
    // both Alts together, type nothing whatever the text.
    const Case cases[] = {
        {"Ctrl+0", SDLK_0, KMOD_LCTRL, "0", ""},
        {"Ctrl+1", SDLK_1, KMOD_RCTRL, "1", ""},
        {"Ctrl+9", SDLK_9, KMOD_LCTRL, "9", ""},
        {"Ctrl+Shift+1", SDLK_1, KMOD_LCTRL | KMOD_LSHIFT, "!", ""},
        {"Ctrl+\xC3\xA4", a_umlaut, KMOD_LCTRL, "\xC3\xA4", ""},
        {"Alt+a", SDLK_a, KMOD_LALT, "a", ""},
        {"Alt+Shift+1", SDLK_1, KMOD_LALT | KMOD_LSHIFT, "!", ""},
        {"Alt+\xC3\xA4", a_umlaut, KMOD_LALT, "\xC3\xA4", ""},
        {"both Alts", SDLK_q, KMOD_LALT | KMOD_RALT, "@", ""},
        {"a right Alt that is no AltGr", SDLK_1, KMOD_RALT, "1", ""},
        {"a right Alt that is no AltGr, with Shift", SDLK_a, KMOD_RALT | KMOD_LSHIFT, "A", ""},
        {"AltGr+q", SDLK_q, KMOD_RALT, "@", "@"},
        {"AltGr+e", SDLK_e, KMOD_RALT, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"AltGr+7", SDLK_7, KMOD_RALT, "{", "{"},
        {"AltGr+Shift+a", SDLK_a, KMOD_RALT | KMOD_LSHIFT, "\xC4\x84", "\xC4\x84"},
        {"the mode switch", SDLK_q, KMOD_MODE, "@", "@"},
        {"Ctrl+Alt for AltGr", SDLK_q, KMOD_LCTRL | KMOD_LALT, "@", "@"},
        {"Ctrl+Alt with the key's own character", SDLK_1, KMOD_LCTRL | KMOD_LALT, "1", ""},
        {"Shift+1", SDLK_1, KMOD_LSHIFT, "!", "!"},
        {"1", SDLK_1, KMOD_NONE, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f;
        f.frame({key(c.code, c.mods), typed(c.text), key(c.code, c.mods, false)});
        EXPECT_EQ(f.text, c.typed);
        // The modifier let go, the next key types again.
        f.frame({key(SDLK_x, KMOD_NONE), typed("x"), key(SDLK_x, KMOD_NONE, false)});
        EXPECT_EQ(f.text, std::string(c.typed) + "x");
    }
}

// Without the runner: a text right after a press with Ctrl or Alt is that key's.
TEST(RunnerKeyboardEvents, TheToolkitDropsTheTextOfKeysPressedWithCtrlOrAlt) {
    Field f;
    const Modifiers ctrl = Modifiers::command_only(), alt{.alt = true}, alt_graph{.alt = true, .alt_graph = true};
    // Pushes toolkit events straight into the harness, past the SDL translation, so the edit
    // itself has to drop the text.
    const auto press = [&](Key key, Modifiers m, const char* text) {
        f.harness.push_event(KeyEvent{key, true, false, m});
        f.harness.push_event(TextEvent{text});
        f.harness.push_event(KeyEvent{key, false, false, m});
    };
    press(Key::Num0, ctrl, "0");
    press(Key::Num1, ctrl, "1");
    press(Key::Num9, ctrl, "9");
    press(Key::A, alt, "a");
    press(Key::Q, alt_graph, "@");
    press(Key::A, alt_graph, "a");
    f.harness.type_text("b");  // text with no key before it: an input method's
    f.harness.run();
    // "0", "1", "9" and the first "a" go with Ctrl or Alt; "@" stays as an AltGr character; the
    // second "a" is dropped even with AltGr, being the key's own character; "b" has no key press
    // to belong to.
    EXPECT_EQ(f.text, "@b");
}

TEST(RunnerKeyboardEvents, KeysCarryTheirModifiersAndOtherEventsAreNotTheirs) {
    RawInput raw;
    EXPECT_TRUE(runner::translate_keyboard_event(key(SDLK_RETURN, KMOD_LSHIFT | KMOD_LALT), raw, {}));
    ASSERT_EQ(raw.events.size(), 1u);
    const auto& enter = std::get<KeyEvent>(raw.events[0]);
    EXPECT_EQ(enter.key, Key::Enter);
    EXPECT_TRUE(enter.modifiers.shift && enter.modifiers.alt && !enter.modifiers.ctrl);
    EXPECT_EQ(raw.modifiers, enter.modifiers);
    // An event that is not the keyboard's is answered with false and adds nothing, so the count
    // stays at the one Enter press already in `raw`.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(runner::translate_keyboard_event(motion, raw, {}));
    EXPECT_EQ(raw.events.size(), 1u);
}

}  // namespace
}  // namespace gui
