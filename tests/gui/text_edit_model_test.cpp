/*
 * Drives a text editing model without a window: key events, pointer calls, clipboard text and
 * input method events go in, and the tests check the string, the caret, the selection and the
 * reported outcome. Edit owns the string and its state and builds a TextEditor over them on
 * demand, so anything that must last from one call to the next has to live in the state. The caret
 * helpers count characters while the stored cursor counts bytes, and multi-byte text in the tests
 * tells the two apart. The tests at the end compare character counting, and the index that speeds
 * it up, with plain walks over the text.
 */
#include "gui/text_edit_model.hpp"

#include <gtest/gtest.h>

#include <random>

namespace gui {
namespace {

KeyEvent key(Key k, Modifiers m = {}) { return KeyEvent{.key = k, .pressed = true, .repeat = false, .modifiers = m}; }
constexpr Modifiers kCtrl = Modifiers::command_only();
constexpr Modifiers kShift = Modifiers::shift_only();
constexpr Modifiers kCtrlShift = Modifiers::command_shift();

// A bound string with its editing state, as a widget keeps them between frames.
struct Edit {
    std::string text;
    TextEditState state;
    TextEditOptions options;

    explicit Edit(std::string initial, TextEditOptions o = {}) : text(std::move(initial)), options(o) {
        // The stored cursor is a byte offset, so the end of the string is text.size(). The size is
        // read from the member because initial has already been moved from.
        state.cursor = CursorRange::at(text.size());
    }
    // Builds a new editor on every call. A changed options field, such as the time, or a string
    // replaced by a test therefore takes effect at the next call, while undo history and selection
    // carry over through state.
    TextEditor editor() { return TextEditor(text, state, options); }
    KeyOutcome press(Key k, Modifiers m = {}, Clipboard* clipboard = nullptr) {
        return editor().handle_key(key(k, m), clipboard);
    }
    void type(std::string_view s) {
        // One text event per character, as a keyboard delivers them.
        for (size_t i = 0; i < s.size();) {
            size_t n = 1;
            while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
            editor().insert_text(s.substr(i, n));
            i += n;
        }
    }
    // In characters, unlike state.cursor: after "é" the caret is 1 while the stored offset is 2.
    size_t caret() { return editor().char_range().primary; }
    void set_caret(size_t c) { editor().set_cursor_char(c); }
};

TEST(TextEditModel, HorizontalMovesStepOverWholeGraphemes) {
    // e + combining acute, a flag of two regional indicators, a family emoji joined by ZWJ.
    const std::string text = "ae\xCC\x81" "b\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" "c\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // Character indices of the grapheme boundaries.
    const std::vector<size_t> boundaries = {0, 1, 3, 4, 6, 7, 10};
    Edit e(text);
    e.set_caret(0);
    for (size_t i = 1; i < boundaries.size(); ++i) {
        e.press(Key::ArrowRight);
        EXPECT_EQ(e.caret(), boundaries[i]) << "right step " << i;
    }
    // One more step at the end of the text must leave the caret where it is.
    e.press(Key::ArrowRight);
    EXPECT_EQ(e.caret(), 10u);
    // The test compares i before lowering it, so the body runs from the second last boundary down
    // to 0 without wrapping the unsigned index.
    for (size_t i = boundaries.size() - 1; i-- > 0;) {
        e.press(Key::ArrowLeft);
        EXPECT_EQ(e.caret(), boundaries[i]) << "left step " << i;
    }
}

TEST(TextEditModel, WordAndLineMoves) {
    struct Case {
        const char* text;
        size_t from;
        Key key;
        Modifiers mods;
        bool multiline;
        size_t to;
    };
    // Positions are in characters. A word move to the right skips spaces and stops at the end of
    // the next word (5 to 11), and one to the left stops at a word's start (18 to 13). An
    // underscore belongs to the word and a dot does not, which gives 10 in "snake_case.name". In
    // "one\ntwo\nthree" the lines start at 0, 4 and 8, so 5 is column 1 of the second line. With
    // no line above or below, up goes to 0 and down to 13.
    const Case cases[] = {
        {"hello brave  world", 0, Key::ArrowRight, kCtrl, false, 5},
        {"hello brave  world", 5, Key::ArrowRight, kCtrl, false, 11},
        {"hello brave  world", 11, Key::ArrowRight, kCtrl, false, 18},
        {"hello brave  world", 18, Key::ArrowLeft, kCtrl, false, 13},
        {"hello brave  world", 13, Key::ArrowLeft, kCtrl, false, 6},
        {"hello brave  world", 8, Key::ArrowLeft, kCtrl, false, 6},
        {"snake_case.name", 0, Key::ArrowRight, kCtrl, false, 10},
        {"héllo wörld", 0, Key::ArrowRight, kCtrl, false, 5},
        {"one\ntwo\nthree", 5, Key::Home, {}, true, 4},
        {"one\ntwo\nthree", 5, Key::End, {}, true, 7},
        {"one\ntwo\nthree", 5, Key::Home, {}, false, 0},
        {"one\ntwo\nthree", 5, Key::End, kCtrl, true, 13},
        {"one\ntwo\nthree", 5, Key::Home, kCtrl, true, 0},
        {"one\ntwo\nthree", 5, Key::ArrowUp, {}, true, 1},
        {"one\ntwo\nthree", 5, Key::ArrowDown, {}, true, 9},
        {"one\ntwo\nthree", 1, Key::ArrowUp, {}, true, 0},
        {"one\ntwo\nthree", 10, Key::ArrowDown, {}, true, 13},
    };
    for (const auto& c : cases) {
        Edit e(c.text, {.multiline = c.multiline});
        e.set_caret(c.from);
        e.press(c.key, c.mods);
        EXPECT_EQ(e.caret(), c.to) << c.text << " from " << c.from;
    }
}

TEST(TextEditModel, VerticalMovesKeepTheColumnOverShortLines) {
    // The lines start at 0, 10 and 13. Column 7 does not exist in "ab", so the caret stops at 12,
    // but the wanted column has to survive that stop: the next line gives 13 + 7 = 20. Taking the
    // column anew from 12 would give 15.
    Edit e("long line\nab\nanother long", {.multiline = true});
    e.set_caret(7);
    e.press(Key::ArrowDown);
    EXPECT_EQ(e.caret(), 12u);  // end of "ab"
    e.press(Key::ArrowDown);
    EXPECT_EQ(e.caret(), 20u);  // column 7 again
    e.press(Key::ArrowUp);
    e.press(Key::ArrowUp);
    EXPECT_EQ(e.caret(), 7u);
}

TEST(TextEditModel, RowNavigatorReplacesLineMoves) {
    Edit e("abcdefgh", {.multiline = true});
    RowNavigator rows;
    // Stands in for a layout that wraps the eight characters into rows of four, with no line break
    // in the string. From 1, End gives 1 / 4 * 4 + 4 = 4, where a move by line would go to 8.
    rows.row_start = [](size_t i) { return i / 4 * 4; };
    rows.row_end = [](size_t i) { return i / 4 * 4 + 4; };
    // Returns the new position together with the horizontal place to keep. The 42 is used only
    // when no place is passed in, so finding it in sticky_x afterwards shows that the first
    // vertical move passes none and stores what it gets back.
    rows.row_down = [](size_t i, std::optional<float> x) {
        return RowNavigator::Move{std::min<size_t>(i + 4, 8), x ? *x : 42.f};
    };
    e.set_caret(1);
    e.editor().handle_key(key(Key::End), nullptr, &rows);
    EXPECT_EQ(e.caret(), 4u);
    e.editor().handle_key(key(Key::ArrowDown), nullptr, &rows);
    EXPECT_EQ(e.caret(), 8u);
    EXPECT_EQ(e.state.sticky_x, 42.f);
}

TEST(TextEditModel, SelectionByKeysAndTypingOverIt) {
    Edit e("hello world");
    e.set_caret(0);
    e.press(Key::ArrowRight, kCtrlShift);
    EXPECT_EQ(e.editor().selected_text(), "hello");
    // Without Shift the arrow only drops the selection, so the caret stays at 5 and does not step
    // on to 6.
    e.press(Key::ArrowRight);  // collapses to the selection's end
    EXPECT_EQ(e.editor().char_range(), (CharRange{5, 5}));
    // Selects from 5 back to 0, so the typed letter replaces "hello" and the caret ends after it,
    // at 1.
    e.press(Key::Home, kShift);
    e.type("J");
    EXPECT_EQ(e.text, "J world");
    EXPECT_EQ(e.caret(), 1u);
    e.press(Key::A, kCtrl);
    EXPECT_EQ(e.editor().selected_text(), "J world");
}

TEST(TextEditModel, PointerSelectsWordsAndLines) {
    Edit e("first line\nsecond, line", {.multiline = true});
    e.editor().select_word_at(13);
    EXPECT_EQ(e.editor().selected_text(), "second");
    // Position 17 lies between "second" and the comma; the word before it wins.
    e.editor().select_word_at(17);  // at the end of "second"
    EXPECT_EQ(e.editor().selected_text(), "second");
    e.editor().select_word_at(17 + 1);  // the space after the comma
    EXPECT_EQ(e.editor().selected_text(), " ");
    // The line break at 10 is not part of the selected line.
    e.editor().select_line_at(3);
    EXPECT_EQ(e.editor().selected_text(), "first line");
    e.editor().pointer_press(2, false);
    e.editor().pointer_drag(8);
    EXPECT_EQ(e.editor().selected_text(), "rst li");
    // The second argument extends the selection from the existing anchor. The press at 2 set that
    // anchor and the drag to 8 kept it, so pressing at 0 selects 0 to 2.
    e.editor().pointer_press(0, true);
    EXPECT_EQ(e.editor().selected_text(), "fi");
}

TEST(TextEditModel, DeletionUnits) {
    struct Case {
        const char* text;
        size_t caret;
        Key key;
        Modifiers mods;
        const char* result;
    };
    // Deletion at either end of the text changes nothing. With the command modifier, Backspace
    // removes back to the start of the word and leaves the spaces before it, while Delete skips
    // the space ahead and takes the word after it: from 3, " two" goes and both following spaces
    // stay.
    const Case cases[] = {
        {"abc", 3, Key::Backspace, {}, "ab"},
        {"abc", 0, Key::Backspace, {}, "abc"},
        {"abc", 0, Key::Delete, {}, "bc"},
        {"abc", 3, Key::Delete, {}, "abc"},
        // Backspace takes the accent back alone; Delete takes the whole grapheme.
        {"xe\xCC\x81", 3, Key::Backspace, {}, "xe"},
        {"xe\xCC\x81y", 1, Key::Delete, {}, "xy"},
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 0, Key::Delete, {}, "!"},
        {"one two  three", 14, Key::Backspace, kCtrl, "one two  "},
        {"one two  three", 7, Key::Backspace, kCtrl, "one   three"},
        {"one two  three", 3, Key::Delete, kCtrl, "one  three"},
    };
    for (const auto& c : cases) {
        Edit e(c.text);
        e.set_caret(c.caret);
        e.press(c.key, c.mods);
        EXPECT_EQ(e.text, c.result) << c.text << " at " << c.caret;
    }
}

TEST(TextEditModel, ClipboardCopyCutPaste) {
    MemoryClipboard clipboard;
    Edit e("copy me", {.multiline = true});
    e.press(Key::A, kCtrl);
    e.press(Key::C, kCtrl, &clipboard);
    EXPECT_EQ(clipboard.text(), "copy me");
    EXPECT_EQ(e.text, "copy me");
    e.set_caret(4);
    e.press(Key::End, kShift);
    e.press(Key::X, kCtrl, &clipboard);
    EXPECT_EQ(e.text, "copy");
    EXPECT_EQ(clipboard.text(), " me");
    // Each CRLF pair has to become one line break, not two.
    clipboard.set_text("\r\nline\r\n");
    e.press(Key::V, kCtrl, &clipboard);
    EXPECT_EQ(e.text, "copy\nline\n");

    // Single-line edits drop line breaks; passwords never give their text away.
    Edit single("", {.password = true});
    // This text also serves as a marker. The pasted result has no line breaks, so finding them
    // still in the clipboard at the end shows that neither copy nor cut wrote to it.
    clipboard.set_text("pass\nword\n");
    single.press(Key::V, kCtrl, &clipboard);
    EXPECT_EQ(single.text, "password");
    single.press(Key::A, kCtrl);
    single.press(Key::C, kCtrl, &clipboard);
    single.press(Key::X, kCtrl, &clipboard);
    EXPECT_EQ(clipboard.text(), "pass\nword\n");
    EXPECT_EQ(single.text, "password");
}

// Pasted text goes in as the input filter leaves it, whether it needed filtering or not,
// and is one undo step.
TEST(TextEditModel, PastedTextIsFilteredAsTypedInput) {
    struct Case {
        std::string pasted;
        bool multiline;
        std::string expected;
    };
    // Tab and 0x7F pass through while 0x07 is dropped. CRLF and a lone CR both become one line
    // feed, which a single-line edit then leaves out. A malformed byte turns into a three-byte
    // replacement character, so the result can be longer than what was pasted.
    const Case cases[] = {
        {"plain text\twith a tab~\x7F", true, "plain text\twith a tab~\x7F"},
        {"two\nlines\n", true, "two\nlines\n"},
        {"two\nlines\n", false, "twolines"},
        {"crlf\r\nand cr\rend", true, "crlf\nand cr\nend"},
        {"bell\x07 and nul", true, "bell and nul"},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", true, "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
        {"bad \xFF byte", true, "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        Edit e("[]", {.multiline = c.multiline});
        e.set_caret(1);
        e.editor().paste_text(c.pasted);
        EXPECT_EQ(e.text, "[" + c.expected + "]") << c.pasted;
        // The caret moves by characters, not bytes: the accented case is nine bytes but five
        // characters, so the caret stands at 6.
        EXPECT_EQ(e.caret(), 1 + text_offsets::char_count(c.expected)) << c.pasted;
        // A single undo has to bring back "[]", which proves that the whole paste is one step.
        EXPECT_TRUE(e.editor().undo());
        EXPECT_EQ(e.text, "[]") << c.pasted;
    }
}

TEST(TextEditModel, UndoGroupsTypingByWordAndPause) {
    Edit e("");
    e.type("hello ");
    e.type("world");
    // Without the later time "!!" would join the step that holds "world", as no space comes
    // between them.
    e.options.time = 5.0;  // a pause
    e.type("!!");
    e.press(Key::Backspace);
    e.press(Key::Backspace);
    EXPECT_EQ(e.text, "hello world");
    e.press(Key::Z, kCtrl);  // the two backspaces
    EXPECT_EQ(e.text, "hello world!!");
    e.press(Key::Z, kCtrl);
    EXPECT_EQ(e.text, "hello world");
    e.press(Key::Z, kCtrl);
    EXPECT_EQ(e.text, "hello ");
    EXPECT_EQ(e.caret(), 6u);
    e.press(Key::Z, kCtrl);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.press(Key::Z, kCtrl), KeyOutcome::Handled);  // nothing left, nothing breaks
    // Both redo shortcuts are used, one step each: the first brings back "hello " and the second
    // "world".
    e.press(Key::Z, kCtrlShift);
    e.press(Key::Y, kCtrl);
    EXPECT_EQ(e.text, "hello world");
    EXPECT_EQ(e.caret(), 11u);
    // A new edit forgets what could be redone.
    e.type("?");
    EXPECT_FALSE(e.editor().redo());
}

TEST(TextEditModel, MovingTheCaretEndsAnUndoStep) {
    Edit e("");
    e.type("ab");
    // All the typing here happens at the same time and within one word, so only the caret move can
    // separate "X" from "ab" in the history.
    e.press(Key::ArrowLeft);
    e.type("X");
    EXPECT_EQ(e.text, "aXb");
    e.editor().undo();
    EXPECT_EQ(e.text, "ab");
    EXPECT_EQ(e.caret(), 1u);
}

TEST(TextEditModel, HistoryThatNoLongerFitsTheStringIsDropped) {
    Edit e("");
    e.type("abc");
    // The recorded steps describe "abc". Applying one to "x" would use offsets that no longer fit,
    // so undo has to refuse, report false and clear the history.
    e.text = "x";  // the owner replaced the string
    EXPECT_FALSE(e.editor().undo());
    EXPECT_EQ(e.text, "x");
    EXPECT_TRUE(e.state.undo.empty());
}

TEST(TextEditModel, InputMethodComposition) {
    Edit e("ab");
    e.set_caret(1);
    auto editor = e.editor();
    editor.ime_preedit("ni");
    EXPECT_TRUE(e.state.is_composing());
    EXPECT_EQ(e.text, "ab");  // the string is untouched until the commit
    EditDisplay shown = editor.shown_text();
    EXPECT_EQ(shown.text, "anib");
    EXPECT_EQ(shown.preedit_start, 1u);
    EXPECT_EQ(shown.preedit_end, 3u);
    // Positions after the composed text shift by its length: 2, the end of "ab", becomes 4 in
    // "anib".
    EXPECT_EQ(shown.to_shown(2), 4u);
    // Keys belong to the input method while it composes: Enter must not submit.
    EXPECT_EQ(e.press(Key::Enter), KeyOutcome::Handled);
    EXPECT_EQ(e.press(Key::Backspace), KeyOutcome::Handled);
    EXPECT_EQ(e.text, "ab");
    e.editor().ime_commit("\xE4\xBD\xA0");
    EXPECT_FALSE(e.state.is_composing());
    EXPECT_EQ(e.text, "a\xE4\xBD\xA0" "b");
    // The committed character is three bytes but moves the caret by one, from 1 to 2.
    EXPECT_EQ(e.caret(), 2u);
    EXPECT_EQ(e.press(Key::Enter), KeyOutcome::Submit);
    e.editor().ime_preedit("x");
    e.editor().ime_preedit("");  // composition cancelled
    EXPECT_FALSE(e.state.is_composing());
    EXPECT_EQ(e.text, "a\xE4\xBD\xA0" "b");
}

TEST(TextEditModel, CharLimitCutsAtGraphemeBoundaries) {
    Edit e("", {.char_limit = 4});
    e.type("abcdef");
    EXPECT_EQ(e.text, "abcd");
    e.press(Key::Backspace);
    // "e + accent" is two characters and does not fit in the one left.
    MemoryClipboard clipboard;
    clipboard.set_text("e\xCC\x81z");
    e.press(Key::V, kCtrl, &clipboard);
    // The rest of the paste is cut off from the first grapheme that does not fit. The "z" would
    // fit alone but is not taken, since that would leave a gap in the pasted text.
    EXPECT_EQ(e.text, "abc");
    e.press(Key::A, kCtrl);
    e.press(Key::V, kCtrl, &clipboard);  // replacing the selection frees its room
    EXPECT_EQ(e.text, "e\xCC\x81z");
}

TEST(TextEditModel, PasswordIsShownMaskedPerCharacter) {
    Edit e("p\xC3\xA4ss", {.password = true});
    // The second character takes two bytes, so the five bytes are shown as four marks. One mark
    // per byte would give five.
    EXPECT_EQ(e.editor().shown_text().text, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
}

TEST(TextEditModel, EnterAndTabRules) {
    Edit single("x");
    EXPECT_EQ(single.press(Key::Enter), KeyOutcome::Submit);
    EXPECT_EQ(single.press(Key::Tab), KeyOutcome::Ignored);
    EXPECT_EQ(single.press(Key::ArrowUp), KeyOutcome::Ignored);
    Edit multi("x", {.multiline = true});
    EXPECT_EQ(multi.press(Key::Enter), KeyOutcome::Handled);
    // Ignored keys must also leave the string alone, which the check for "x\n" below confirms for
    // both this one and Tab.
    EXPECT_EQ(multi.press(Key::Enter, kCtrl), KeyOutcome::Ignored);
    EXPECT_EQ(multi.press(Key::Tab), KeyOutcome::Ignored);
    EXPECT_EQ(multi.text, "x\n");
    Edit code("x", {.multiline = true, .tab_inserts = true});
    EXPECT_EQ(code.press(Key::Tab), KeyOutcome::Handled);
    EXPECT_EQ(code.text, "x\t");
}

TEST(TextEditModel, MalformedTextAndStalePositionsAreSafe) {
    Edit e("a\xFF\xC3(b\xE2\x82");
    e.set_caret(0);
    // The text has seven bytes, so ten presses reach the end however the malformed bytes are
    // grouped, as long as each press moves at least one byte. The spare presses cover staying put
    // at the end.
    for (int i = 0; i < 10; ++i) e.press(Key::ArrowRight);
    EXPECT_EQ(e.state.cursor.primary, e.text.size());
    for (int i = 0; i < 10; ++i) e.press(Key::Backspace);
    EXPECT_EQ(e.text, "");
    // The owner shortened the string under a caret that sat in the middle.
    Edit stale("h\xC3\xA9llo");
    // The offset moves back to the start of the character, byte 1, so "X" goes in before é and
    // does not split it.
    stale.state.cursor = {2, 2};  // inside the two bytes of é
    stale.editor().insert_text("X");
    EXPECT_EQ(stale.text, "hX\xC3\xA9llo");
    // Both ends of the range lie past the new string and are brought back to its length, 2.
    stale.state.cursor = {100, 50};
    stale.text = "ok";
    EXPECT_EQ(stale.editor().char_range(), (CharRange{2, 2}));
    // Typed input is cleaned: invalid bytes replaced, controls dropped.
    Edit typed("");
    typed.editor().insert_text("a\x01\xFF" "b");
    EXPECT_EQ(typed.text, "a\xEF\xBF\xBD" "b");
}

TEST(TextOffsets, CharacterCountsAgreeWithDecodingOneCharacterAtATime) {
    // ASCII runs of every length around eight bytes, then characters of 2, 3 and 4 bytes
    // and malformed bytes (each counts as one character).
    const std::vector<std::string> tails = {"", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\x80\x80"};
    for (size_t ascii = 0; ascii < 20; ++ascii) {
        for (const std::string& tail : tails) {
            // The second run has 0 to 8 letters, so the tail is met at varying offsets. When that
            // run is empty, at 0, 9 and 18, the two tails touch.
            const std::string text = std::string(ascii, 'a') + tail + std::string(ascii % 9, 'b') + tail;
            // The reference: one character per step.
            std::vector<size_t> starts;
            // Cuts the text at i and asks where character 1 of the remainder begins, which is the
            // next start. Each call looks at the front of a string only, so the whole-text answers
            // below are checked against short steps.
            for (size_t i = 0; i < text.size(); i = text_offsets::byte_of_char(text.substr(i), 1) + i) starts.push_back(i);
            ASSERT_EQ(text_offsets::char_count(text), starts.size()) << ascii;
            for (size_t c = 0; c < starts.size(); ++c) {
                EXPECT_EQ(text_offsets::byte_of_char(text, c), starts[c]) << ascii << " char " << c;
                EXPECT_EQ(text_offsets::char_of_byte(text, starts[c]), c) << ascii << " byte " << starts[c];
            }
            // Positions past the end clamp, a character index to the size in bytes and a byte
            // offset to the number of characters.
            EXPECT_EQ(text_offsets::byte_of_char(text, starts.size() + 3), text.size());
            EXPECT_EQ(text_offsets::char_of_byte(text, text.size() + 3), starts.size());
        }
    }
}

// The index answers as walking the text from its start does, after edits it is told of
// and after changes it only finds by comparing (an owner that set the string itself).
TEST(CharIndex, AgreesWithWalkingTheTextAfterEveryEdit) {
    // The lone "\xC3" and "\x80" can meet and form one valid character. An edit can therefore
    // change how the bytes beside it decode: putting "\x80" right after "\xC3" adds a byte but no
    // character. The long runs make the text far larger than the small edits.
    const std::vector<std::string> pieces = {"a", "word ", "\n", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                             "\xFF", "\xC3", "\x80", std::string(300, 'x'), std::string(5000, 'y')};
    // The fixed seed gives the same sequence on each run, so a reported step can be reproduced.
    std::mt19937 random(11);
    auto random_text = [&](size_t count) {
        std::string t;
        for (size_t i = 0; i < count; ++i) t += pieces[random() % pieces.size()];
        return t;
    };
    auto expect_agrees = [&](const CharIndex& index, const std::string& text, int step) {
        ASSERT_EQ(index.text(), text) << "step " << step;
        ASSERT_EQ(index.char_count(), text_offsets::char_count(text)) << "step " << step;
        for (int probe = 0; probe < 40; ++probe) {
            // Adding 2 lets the probe reach one past the end, and keeps the divisor above zero
            // when the text is empty.
            const size_t byte = random() % (text.size() + 2);
            ASSERT_EQ(index.char_of_byte(byte), text_offsets::char_of_byte(text, byte)) << "step " << step << " byte " << byte;
            const size_t chars = random() % (index.char_count() + 2);
            ASSERT_EQ(index.byte_of_char(chars), text_offsets::byte_of_char(text, chars)) << "step " << step << " char " << chars;
        }
    };
    std::string text = random_text(400);
    CharIndex index;
    index.sync(text);
    expect_agrees(index, text, -1);
    for (int step = 0; step < 300; ++step) {
        // Edits anywhere, at character boundaries or not: inserts, removals, replacements
        // of a few bytes or of kilobytes, at the ends too.
        const size_t at = step % 17 == 0 ? text.size() : random() % (text.size() + 1);
        const size_t removed = std::min(text.size() - at, static_cast<size_t>(step % 5 == 0 ? random() % 9000 : random() % 6));
        const std::string inserted = step % 3 == 0 ? std::string() : random_text(1 + random() % 4);
        // On every fourth step the index gets only the finished string and has to find the change
        // by itself. Otherwise it is told the edit, with the offset and removed length that
        // applied before the change.
        if (step % 4 == 0) {
            text.replace(at, removed, inserted);
            index.sync(text);
        } else {
            text.replace(at, removed, inserted);
            index.replace(at, removed, inserted);
        }
        expect_agrees(index, text, step);
        // A failed ASSERT inside the lambda returns from the lambda only. Without this check the
        // loop would go on with an index already known to be wrong.
        if (HasFatalFailure()) return;
    }
    text.clear();
    index.sync(text);
    expect_agrees(index, text, 1000);
}

// The editor keeps a given index in step through typing, deletion, undo and redo, and
// answers in characters as without it.
TEST(CharIndex, EditorKeepsItInStep) {
    // Declared before the Edit because the options hold a pointer to it, so it has to outlive the
    // editors that use it.
    CharIndex index;
    Edit e(std::string(9000, 'a') + "\xC3\xA9\n" + std::string(9000, 'b'), TextEditOptions{.multiline = true, .char_index = &index});
    e.set_caret(4500);
    e.type("\xE6\x97\xA5 x");
    // Backspace takes the "x", and undo, redo and undo put it back, remove it and put it back
    // again. The typed text is whole at the end, after the index has followed changes in both
    // directions.
    e.press(Key::Backspace);
    e.press(Key::Z, kCtrl);
    e.press(Key::Y, kCtrl);
    e.press(Key::Z, kCtrl);
    EXPECT_EQ(index.text(), e.text);
    TextEditor editor = e.editor();
    EXPECT_EQ(index.char_count(), text_offsets::char_count(e.text));
    EXPECT_EQ(editor.char_range().primary, text_offsets::char_of_byte(e.text, e.state.cursor.primary));
    // This character lies beyond the three-byte one typed at 4500, so its byte offset is 9003. An
    // index that missed the insertion would answer 9002, counting only the two-byte character it
    // began with.
    editor.set_cursor_char(9001);
    EXPECT_EQ(e.state.cursor.primary, text_offsets::byte_of_char(e.text, 9001));
}

}  // namespace
}  // namespace gui
