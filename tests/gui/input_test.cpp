/*
 * Checks how held modifiers are compared with a shortcut's pattern, and which queued events a
 * shortcut takes out of a frame's input. One table tests the comparison by itself; the other tests
 * fill the event queue by hand, consume a key, and look at both the returned count and what is
 * left. Consuming changes the queue, so calls on one FrameInput depend on their order: a press
 * taken by one call is gone for the next.
 */
#include "gui/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gui {
namespace {

TEST(Modifiers, LogicalMatching) {
    const Modifiers none{};
    const Modifiers shift{.shift = true};
    const Modifiers alt{.alt = true};
    const Modifiers ctrl = Modifiers::command_only();
    const Modifiers ctrl_shift = Modifiers::command_shift();
    struct Case {
        Modifiers held;
        Modifiers pattern;
        bool matches;
    };
    // Shift or alt held beyond the pattern is ignored, but the command key must agree both ways:
    // held shift matches an empty pattern, held ctrl does not. A modifier named in the pattern
    // must be held, so ctrl alone fails against ctrl+shift.
    const Case cases[] = {
        {none, none, true},         {shift, none, true},         {alt, none, true},
        {ctrl, none, false},        {ctrl, ctrl, true},          {ctrl_shift, ctrl, true},
        {none, ctrl, false},        {ctrl, ctrl_shift, false},   {ctrl_shift, ctrl_shift, true},
        {shift, shift, true},       {none, shift, false},        {ctrl_shift, shift, false},
        {{.ctrl = true}, ctrl, true},  // ctrl alone counts as the command key
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].held.matches_logically(cases[i].pattern), cases[i].matches) << "case " << i;
    }
}

TEST(FrameInput, ConsumeKeyRemovesEveryMatchingPressOnly) {
    FrameInput input;
    input.events = {
        KeyEvent{Key::K, true, false, Modifiers::command_only()},
        KeyEvent{Key::K, false, false, Modifiers::command_only()},  // release
        KeyEvent{Key::K, true, true, Modifiers::command_shift()},   // repeat, extra shift
        KeyEvent{Key::K, true, false, {}},                          // no ctrl
        KeyEvent{Key::J, true, false, Modifiers::command_only()},
    };
    // Takes the first press and the repeat, whose extra shift is ignored. The release, the K
    // without ctrl and the J stay, leaving 3 of the 5 events.
    EXPECT_EQ(input.consume_key(Modifiers::command_only(), Key::K), 2u);
    ASSERT_EQ(input.events.size(), 3u);
    // The first call took every match at once, so a second rule for the same shortcut cannot fire
    // in this frame.
    EXPECT_EQ(input.consume_key(Modifiers::command_only(), Key::K), 0u);
}

TEST(FrameInput, EnterIsTakenOnlyWithExactlyTheAskedModifiers) {
    // A text edit breaks the line on Shift+Enter and Alt+Enter: a rule for Enter never takes them.
    const Modifiers shift{.shift = true};
    const Modifiers alt{.alt = true};
    const Modifiers ctrl = Modifiers::command_only();
    const Modifiers ctrl_shift = Modifiers::command_shift();
    struct Case {
        Modifiers held;
        Modifiers pattern;
        bool taken;
    };
    // Stricter than logical matching: shift against an empty pattern and ctrl+shift against ctrl
    // would both match there, yet Enter refuses them.
    const Case cases[] = {
        {{}, {}, true},      {shift, {}, false},  {alt, {}, false},          {ctrl, {}, false},
        {ctrl, ctrl, true},  {ctrl_shift, ctrl, false}, {shift, shift, true}, {{.ctrl = true}, ctrl, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        FrameInput input;
        input.events = {KeyEvent{Key::Enter, true, false, cases[i].held}};
        EXPECT_EQ(input.consume_key(cases[i].pattern, Key::Enter), cases[i].taken ? 1u : 0u) << "case " << i;
        // With one event queued, the count and the queue size must mirror each other: a refused
        // press has to stay for whoever reads the input next.
        EXPECT_EQ(input.events.size(), cases[i].taken ? 0u : 1u) << "case " << i;
    }
    // Other keys keep the logical rule: Ctrl+Shift+K still counts as Ctrl+K.
    FrameInput input;
    input.events = {KeyEvent{Key::K, true, false, ctrl_shift}};
    EXPECT_EQ(input.consume_key(ctrl, Key::K), 1u);
}

TEST(FrameInput, ConsumeKeyExactTakesOnlyPressesWithExactlyThoseModifiers) {
    FrameInput input;
    input.events = {
        KeyEvent{Key::Tab, true, false, {}},
        KeyEvent{Key::Tab, true, false, Modifiers::shift_only()},
        KeyEvent{Key::Tab, false, false, {}},  // release
        KeyEvent{Key::Enter, true, false, {.ctrl = true}},
        KeyEvent{Key::Enter, true, false, {.ctrl = true, .shift = true}},
        KeyEvent{Key::Enter, true, false, {.alt = true}},
    };
    // The calls share one queue. Of the two Tab presses only the bare one fits; the Tab release is
    // not a press and is never counted.
    EXPECT_EQ(input.consume_key_exact(Modifiers::none(), Key::Tab), 1u) << "Shift+Tab stays";
    EXPECT_EQ(input.consume_key_exact(Modifiers::none(), Key::Enter), 0u) << "Alt+Enter and Ctrl+Enter stay";
    EXPECT_EQ(input.consume_key_exact(Modifiers::command_only(), Key::Enter), 1u) << "ctrl alone is the command key";
    EXPECT_EQ(input.consume_key_exact(Modifiers::shift_only(), Key::Tab), 1u);
    // Three presses were taken from six events. The Tab release, Ctrl+Shift+Enter and Alt+Enter
    // are left.
    EXPECT_EQ(input.events.size(), 3u);
}

// A key taken as a shortcut takes the text it typed, which arrives right after its
// press, and no other text.
TEST(FrameInput, AConsumedKeyTakesTheTextItTypedAndNoOther) {
    const Modifiers ctrl = Modifiers::command_only();
    const Event down = KeyEvent{Key::Equals, true, false, ctrl};
    const Event up = KeyEvent{Key::Equals, false, false, ctrl};
    struct Case {
        const char* name;
        std::vector<Event> events;
        // Counts key presses, not texts: the held-down case removes two presses and two texts but
        // returns 2.
        size_t taken;
        std::vector<std::string> left;  // texts still there, in order
    };
    // A text goes only if it follows a taken press with no other key's press in between. In the
    // next-key case "a" comes after the press of A, so it stays; in the plain-key case no press is
    // taken, so "=" stays too.
    const std::vector<Case> cases = {
        {"its own text", {down, TextEvent{"="}, up}, 1, {}},
        {"held down, each repeat's text", {down, TextEvent{"="}, KeyEvent{Key::Equals, true, true, ctrl}, TextEvent{"="}}, 2, {}},
        {"text typed before it", {TextEvent{"x"}, down, TextEvent{"="}}, 1, {"x"}},
        {"the text of the next key", {down, up, KeyEvent{Key::A, true, false, {}}, TextEvent{"a"}}, 1, {"a"}},
        {"an input method's commit", {down, ImeEvent{ImeEvent::Kind::Commit, "\u65E5\u672C"}, TextEvent{"b"}}, 1, {"b"}},
        {"a plain key", {KeyEvent{Key::Equals, true, false, {}}, TextEvent{"="}}, 0, {"="}},
    };
    for (const Case& c : cases) {
        FrameInput input;
        input.events = c.events;
        EXPECT_EQ(input.consume_key(Modifiers::command_only(), Key::Equals), c.taken) << c.name;
        std::vector<std::string> left;
        for (const Event& e : input.events)
            if (const auto* t = std::get_if<TextEvent>(&e)) left.push_back(t->text);
        EXPECT_EQ(left, c.left) << c.name;
        // An input method's commit is a different event type that the list of texts cannot show,
        // so its presence is compared before and after. Cases without one compare false with
        // false.
        const bool commit_kept = std::any_of(input.events.begin(), input.events.end(),
                                             [](const Event& e) { return std::holds_alternative<ImeEvent>(e); });
        EXPECT_EQ(commit_kept, std::any_of(c.events.begin(), c.events.end(),
                                           [](const Event& e) { return std::holds_alternative<ImeEvent>(e); }))
            << c.name;
    }
}

}  // namespace
}  // namespace gui
