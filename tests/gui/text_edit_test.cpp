/*
 * Drives text edit widgets through a Harness that runs UI frames, feeds them pointer, key,
 * clipboard and input-method events, and keeps the output of the last frame. The strings and flags
 * of a test are captured by reference in its UI callback, so they must outlive the harness, and
 * after a run they hold what the latest frame wrote. Tests find a widget by role or text, give it
 * focus by a click or a request, send input, and then check the bound string, the shown text or
 * the platform output. The long-text tests also check how much layout is reused or kept, and
 * compare rendered pixels of two boxes that lay the same text out in different ways.
 */
#include "gui/text_edit.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit_layout.hpp"

namespace gui {
namespace {

using testing::Harness;

// State shared by the callback in form_harness and the tests. The three strings are bound to the
// edits, and focus_name_every_frame is an input that a test may flip between frames. name_changed
// and name_has_focus are overwritten on every frame, whereas submitted is only ever set to true,
// so it remembers an earlier submit.
struct Form {
    std::string name;
    std::string notes;
    // Seven characters long; the password test expects exactly seven bullets for it.
    std::string secret = "hunter2";
    bool focus_name_every_frame = false;
    bool name_changed = false;
    bool name_has_focus = false;
    bool submitted = false;  // lost focus with Enter in the same frame
};

// The callback keeps a reference to f, so the Form must outlive the returned Harness. The order of
// the widgets matters: tests index the found edits as 0 for name, 1 for notes and 2 for secret.
Harness form_harness(Form& f) {
    return Harness::for_ui([&f](Ui& ui) {
        Response name = TextEdit::singleline(f.name).id(Id::make("name")).hint_text("Your name").ui(ui);
        // The request is made after the edit has been drawn in this frame, which is why tests
        // relying on it run two frames before they type.
        if (f.focus_name_every_frame) name.request_focus();
        f.name_changed = name.changed();
        f.name_has_focus = name.has_focus();
        // Both conditions must hold in one frame, so leaving the field by a click elsewhere does
        // not count as a submit.
        if (name.lost_focus() && ui.input().key_pressed(Key::Enter)) f.submitted = true;
        TextEdit::multiline(f.notes).id(Id::make("notes")).desired_rows(3).ui(ui);
        TextEdit::singleline(f.secret).password(true).ui(ui);
    });
}

TEST(TextEdit, ClickFocusesAndTypingEditsTheBoundString) {
    Form f;
    Harness h = form_harness(f);
    h.run();
    EXPECT_TRUE(h.shows_text("Your name"));
    auto edits = h.find_by_role(WidgetRole::TextEdit);
    ASSERT_EQ(edits.size(), 3u);
    h.click_at(edits[0].rect.center());
    EXPECT_TRUE(f.name_has_focus);
    h.type_text("Ada");
    EXPECT_EQ(f.name, "Ada");
    EXPECT_TRUE(f.name_changed);
    // An idle frame brings changed() back to false, since it reports an edit made in that frame
    // and not a lasting state.
    h.run();
    EXPECT_FALSE(f.name_changed);
    EXPECT_FALSE(h.shows_text("Your name"));
    // Backspace turns "Ada" into "Ad"; typing "a Lovelace" then completes "Ada Lovelace", which
    // shows that the caret stayed at the end.
    h.press_key(Key::Backspace);
    h.type_text("a Lovelace");
    EXPECT_EQ(f.name, "Ada Lovelace");
    EXPECT_TRUE(f.notes.empty());
}

TEST(TextEdit, EnterLeavesASingleLineEditInTheSameFrame) {
    Form f;
    f.focus_name_every_frame = true;
    Harness h = form_harness(f);
    h.run_frames(2);
    h.type_text("x");  // focused by request, no click needed
    EXPECT_EQ(f.name, "x");
    // Stop asking for focus before Enter is pressed. Otherwise the callback would request it again
    // in the very frame that gives it up, and the "y" typed below could end up in the name.
    f.focus_name_every_frame = false;
    h.press_key(Key::Enter);
    EXPECT_TRUE(f.submitted);
    EXPECT_FALSE(f.name_has_focus);
    EXPECT_EQ(f.name, "x");
    h.type_text("y");
    EXPECT_EQ(f.name, "x");
}

TEST(TextEdit, MultiLineKeepsEnterAndMovesByRows) {
    Form f;
    Harness h = form_harness(f);
    h.run();
    auto edits = h.find_by_role(WidgetRole::TextEdit);
    ASSERT_EQ(edits.size(), 3u);
    h.click_at(edits[1].rect.center());
    h.type_text("first");
    h.press_key(Key::Enter);
    h.type_text("second");
    // The caret is at column 6 after "second", but "first" has only 5 characters, so it lands at
    // the end of that row and "!" makes it "first!".
    h.press_key(Key::ArrowUp);
    h.type_text("!");
    EXPECT_EQ(f.notes, "first!\nsecond");
    // Command+End goes to the end of the text and Shift+Home selects back to the start of the last
    // row, so the cut takes "second" and leaves the newline before it.
    h.press_key(Key::End, Modifiers::command_only());
    h.press_key(Key::Home, Modifiers::shift_only());
    h.press_key(Key::X, Modifiers::command_only());
    EXPECT_EQ(f.notes, "first!\n");
    ASSERT_FALSE(h.last_output().platform_output.copied_text.empty());
    // Undo brings back only the cut; the "!" typed earlier stays.
    h.press_key(Key::Z, Modifiers::command_only());
    EXPECT_EQ(f.notes, "first!\nsecond");
}

TEST(TextEdit, ClipboardEventsAndSelectionByPointer) {
    Form f;
    f.name = "hello world";
    Harness h = form_harness(f);
    h.run();
    auto name = h.find("hello world", WidgetRole::TextEdit);
    ASSERT_TRUE(name);
    // Eight points from the left edge is inside the first word. The double click selects "hello"
    // without the space after it.
    h.double_click_at({name->rect.min.x + 8, name->rect.center().y});
    h.push_event(CopyEvent{});
    h.run();
    const auto& copied = h.last_output().platform_output.copied_text;
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "hello");
    // The word is still selected after the copy, so the paste replaces it and " world" keeps its
    // leading space.
    h.push_event(PasteEvent{"goodbye"});
    h.run();
    EXPECT_EQ(f.name, "goodbye world");
}

TEST(TextEdit, InputMethodCompositionCommitsOnce) {
    Form f;
    f.focus_name_every_frame = true;
    Harness h = form_harness(f);
    h.run_frames(2);
    // Preedit text is shown in the field but is not yet part of the bound string, which stays
    // empty until the commit.
    h.push_event(ImeEvent{ImeEvent::Kind::Preedit, "ni"});
    h.run();
    EXPECT_EQ(f.name, "");
    EXPECT_TRUE(h.shows_text("ni"));
    ASSERT_TRUE(h.last_output().platform_output.ime.has_value());
    // The Enter that ends a composition belongs to the input method.
    h.press_key(Key::Enter);
    EXPECT_FALSE(f.submitted);
    // The commit carries one character of three UTF-8 bytes. The string must then hold just that,
    // with neither the preedit "ni" nor a second copy.
    h.push_event(ImeEvent{ImeEvent::Kind::Commit, "\xE4\xBD\xA0"});
    h.run();
    EXPECT_EQ(f.name, "\xE4\xBD\xA0");
}

TEST(TextEdit, ALongSingleLineIsClippedToTheFieldAndScrollsToKeepTheCaretInView) {
    std::string address = "https://a-very-long-server-name.example.internal.corp/open-webui/instance/seven";
    Harness h = Harness::for_ui(
        [&](Ui& ui) {
            ui.add_space(10);
            ui.horizontal([&](Ui& row) {
                row.add_space(10);
                TextEdit::singleline(address).id(Id::make("address")).desired_width(220).ui(row);
            });
        },
        {240, 40});
    h.set_pixels_per_point(2);
    h.run();
    const Rect field = h.find_by_role(WidgetRole::TextEdit).at(0).rect;
    // Takes the caret's place from the input-method output. If there is none, the expectation
    // fails and an empty Rect is returned, so the optional is not dereferenced while empty.
    auto caret = [&] {
        const auto& ime = h.last_output().platform_output.ime;
        EXPECT_TRUE(ime.has_value());
        return ime ? ime->cursor_rect : Rect{};
    };
    // Whatever the field paints after its frame stays inside the frame.
    auto painted_inside = [&] {
        for (const kestrine::ClipShape& clipped : h.last_output().shapes) {
            const auto* text = std::get_if<kestrine::TextShape>(&clipped.shape.value);
            // Only text shapes that hold the whole address are judged, and by their clip
            // rectangle: the galley itself is wider than the field. As address is captured by
            // reference, the comparison follows the text as it is edited. With no such shape the
            // result is true.
            if (text && text->galley && text->galley->text() == address && !contains_rect(field, clipped.clip_rect))
                return false;
        }
        return true;
    };
    h.click_at({field.min.x + 10, field.center().y});
    h.press_key(Key::End);
    EXPECT_GE(caret().min.x, field.min.x);
    EXPECT_LE(caret().max.x, field.max.x) << "the caret at the end of a long text stays in the field";
    EXPECT_TRUE(painted_inside());

    // The end of the text is what shows: a click just inside the right edge lands near the end.
    h.click_at({field.max.x - 6, field.center().y});
    h.type_text("/x");
    // Ending in "en/x" means that the click put the caret after the last "n" of "seven". In a
    // field not scrolled to the end, the same click would have hit a character further left.
    EXPECT_EQ(address.substr(address.size() - 4), "en/x") << address;
    EXPECT_LE(caret().max.x, field.max.x);
    std::filesystem::path dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(h.save_png((dir / "long_text_field.png").string()));

    h.press_key(Key::Home);
    EXPECT_NEAR(caret().min.x, field.min.x + 4, 1.5f) << "Home scrolls back to the start";
    EXPECT_TRUE(h.save_png((dir / "long_text_field_start.png").string()));
    EXPECT_TRUE(painted_inside());
}

TEST(TextEdit, AnEditAsWideAsItsTextNeverScrolls) {
    std::string word = "fits";
    TextEditOutput out;
    Harness h = Harness::for_ui([&](Ui& ui) {
        // An infinite desired width lets the edit take the width of its text, so there should be
        // nothing to scroll even after the text grows.
        out = TextEdit::singleline(word).id(Id::make("auto")).desired_width(std::numeric_limits<float>::infinity()).show(ui);
        out.response.request_focus();
    });
    h.run_frames(2);
    h.press_key(Key::End);
    h.type_text("!");
    EXPECT_EQ(word, "fits!");
    // The galley starts exactly at the corner of the text area, so the scroll offset is zero.
    EXPECT_EQ(out.galley_pos, out.text_rect.min);
}

TEST(TextEdit, TypingIntoALongParagraphLaysOutOnlyTheRowsAroundTheCaret) {
    std::string text;
    // No newline is added, so this is a single paragraph. It is plain ASCII, so character index
    // 10000 and byte index 10000 are the same place, which the check on text[10000] relies on.
    for (int i = 0; text.size() < 20000; ++i) text += "Sentence " + std::to_string(i) + " of one long paragraph. ";
    std::shared_ptr<const TextBlock> block;
    CharRange cursor;
    Harness h = Harness::for_ui([&](Ui& ui) {
        TextEditOutput out = TextEdit::multiline(text).id(Id::make("long")).desired_width(400).show(ui);
        out.response.request_focus();
        block = out.block;
        cursor = out.cursor;
    });
    h.run_frames(2);
    // The new position is picked up by the edit when it next runs, hence the frame before anything
    // is typed.
    set_text_edit_cursor(h.ctx(), Id::make("long"), 10000);
    h.run();
    // A copy, because the callback assigns a new block on each frame and the rows from before the
    // edit are needed for the comparison.
    const auto rows_before = block->galley->rows;
    h.type_text("x");
    ASSERT_EQ(text[10000], 'x');
    const auto& rows = block->galley->rows;
    size_t laid_out_again = 0;
    // A row counts as laid out again when its row differs from the one at the same index before.
    // The loop stops at the shorter list, since one more character can change the number of rows.
    for (size_t k = 0; k < std::min(rows.size(), rows_before.size()); ++k) laid_out_again += rows[k].row != rows_before[k].row;
    EXPECT_LE(laid_out_again, 4u) << "of " << rows.size() << " rows";
    // The caret stands after the typed character, where the galley puts character 10001.
    EXPECT_EQ(cursor.primary, 10001u);
    h.press_key(Key::ArrowDown);
    EXPECT_GT(cursor.primary, 10001u + 40);
    h.press_key(Key::ArrowUp);
    EXPECT_EQ(cursor.primary, 10001u) << "up again returns to the same column";
}

TEST(TextEdit, KeysTakenWithExactModifiersBeforeTheEditNeverReachIt) {
    // The composer's rules: plain Tab completes, plain Enter sends; Shift+Enter is a line
    // break and Shift+Tab moves the focus back.
    std::string draft;
    int sent = 0;
    int completed = 0;
    bool draft_focused = false;
    Harness h = Harness::for_ui([&](Ui& ui) {
        ui.button("Before");
        // The flag still holds the focus of the previous frame, because the keys must be taken
        // before the edit below runs and sees them. Without this check, Tab and Enter would be
        // swallowed while another widget has the focus.
        if (draft_focused) {
            // The exact match on no modifiers lets Shift+Enter and Shift+Tab pass through; a
            // looser match would send the message on a line break.
            completed += static_cast<int>(ui.input_mut().consume_key_exact(Modifiers::none(), Key::Tab));
            sent += static_cast<int>(ui.input_mut().consume_key_exact(Modifiers::none(), Key::Enter));
        }
        draft_focused = TextEdit::multiline(draft).id(Id::make("draft")).tab_inserts(true).ui(ui).has_focus();
    });
    h.run();
    h.click_at(h.find_by_role(WidgetRole::TextEdit).at(0).rect.center());
    h.type_text("hi");
    h.press_key(Key::Enter);
    EXPECT_EQ(sent, 1);
    h.press_key(Key::Enter, Modifiers::shift_only());
    EXPECT_EQ(sent, 1);
    h.press_key(Key::Tab);
    EXPECT_EQ(completed, 1);
    // The newline comes from Shift+Enter alone. Since the edit inserts tabs, a plain Tab that got
    // through would show up here as "\t".
    EXPECT_EQ(draft, "hi\n");
    h.press_key(Key::Tab, Modifiers::shift_only());
    h.run();
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(draft_focused) << "Shift+Tab left the edit";
}

TEST(TextEdit, PasswordsAreMaskedAndNeverCopied) {
    Form f;
    Harness h = form_harness(f);
    h.run();
    EXPECT_FALSE(h.shows_text("hunter2"));
    // One bullet, three bytes in UTF-8, for each of the seven characters.
    EXPECT_TRUE(h.shows_text("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"));
    auto edits = h.find_by_role(WidgetRole::TextEdit);
    h.click_at(edits[2].rect.center());
    h.press_key(Key::A, Modifiers::command_only());
    h.press_key(Key::C, Modifiers::command_only());
    EXPECT_TRUE(h.last_output().platform_output.copied_text.empty());
}

TEST(TextEdit, CursorCanBeSetByCharacterIndex) {
    Form f;
    f.name = "h\xC3\xA9llo";
    f.focus_name_every_frame = true;
    Harness h = form_harness(f);
    h.run_frames(2);
    // The index counts characters, not bytes. The "é" takes two bytes, so character 2 is byte 3,
    // and "X" goes between "é" and "l"; taken as a byte offset, 2 would split the "é".
    set_text_edit_cursor(h.ctx(), Id::make("name"), 2);
    h.run();
    h.type_text("X");
    EXPECT_EQ(f.name, "h\xC3\xA9Xllo");
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(Focus, TabMovesThroughFocusableWidgetsAndSpaceActivates) {
    std::string first;
    std::string second;
    std::string code;
    int pressed = 0;
    testing::Harness h = testing::Harness::for_ui([&](Ui& ui) {
        TextEdit::singleline(first).id(Id::make("first")).ui(ui);
        TextEdit::singleline(second).id(Id::make("second")).ui(ui);
        if (ui.button("Go").clicked()) ++pressed;
        TextEdit::multiline(code).id(Id::make("code")).tab_inserts(true).ui(ui);
    });
    h.run();
    auto edits = h.find_by_role(WidgetRole::TextEdit);
    ASSERT_EQ(edits.size(), 3u);
    h.click_at(edits[0].rect.center());
    h.type_text("a");
    // Focus follows the order in which the widgets are added: first, second, the button, then
    // code.
    h.press_key(Key::Tab);
    h.type_text("b");
    EXPECT_EQ(first, "a");
    EXPECT_EQ(second, "b");
    h.press_key(Key::Tab);  // to the button
    h.press_key(Key::Space);
    EXPECT_EQ(pressed, 1);
    h.press_key(Key::Enter);
    EXPECT_EQ(pressed, 2);
    // Shift+Tab goes back from the button to the second edit, where "c" is appended after "b".
    h.press_key(Key::Tab, Modifiers::shift_only());
    h.type_text("c");
    EXPECT_EQ(second, "bc");
    // An edit that takes tabs keeps the focus.
    h.click_at(edits[2].rect.center());
    h.press_key(Key::Tab);
    h.type_text("x");
    EXPECT_EQ(code, "\tx");
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(TextEdit, LayouterHookLaysOutTheEditedText) {
    std::string code = "let x";
    std::vector<std::string> laid_out;
    testing::Harness h = testing::Harness::for_ui([&](Ui& ui) {
        Response r = TextEdit::multiline(code)
                         .id(Id::make("code"))
                         .layouter([&](Ui& inner, const std::string& text, float wrap_width) {
                             // Records what the hook is given, so the test can tell that the
                             // edited text, and not that of the frame before, was laid out last.
                             laid_out.push_back(text);
                             TextJob job = TextJob::simple(text, inner.style().font(TextStyle::Monospace), rgb(255, 0, 0),
                                                           wrap_width);
                             return inner.ctx().layout(job);
                         })
                         .ui(ui);
        r.request_focus();
    });
    h.run_frames(2);
    h.press_key(Key::End, Modifiers::command_only());
    h.type_text(" = 1");
    EXPECT_EQ(code, "let x = 1");
    ASSERT_FALSE(laid_out.empty());
    EXPECT_EQ(laid_out.back(), "let x = 1");
    EXPECT_TRUE(h.shows_text("let x = 1"));
}


// Lines of a log, as a user pastes one.
std::string log_lines(size_t bytes) {
    static const char* const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    std::string out;
    // Whole lines are added until the size is reached, so the result may run slightly past bytes
    // and ends in a newline.
    for (unsigned i = 0; out.size() < bytes; ++i) {
        // Adding 10 keeps minutes and seconds at two digits, from 10 to 59. For i = 125 the
        // minutes are 10 + 2 = 12 and the seconds 10 + 25 = 35, with level DEBUG and worker 5. The
        // product near the end wraps around as unsigned arithmetic, giving scattered but
        // repeatable numbers.
        out += "2026-12-15T10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) + "Z " +
               levels[i % 4] + " [worker-" + std::to_string(i % 8) + "] request " + std::to_string(i) + " handled in " +
               std::to_string(i % 97) + " ms: GET /api/v1/chats/" + std::to_string(i * 2654435761u) + "\n";
    }
    return out;
}

// A message box as a chat composer draws one: a multi-line edit growing to 240 points
// inside a scroll area. `whole` lays the text out at once through the layouter hook,
// to show what the box should look like.
struct LongBox {
    std::string text;
    bool whole = false;
    TextEditOutput out;
};

Harness long_box_harness(LongBox& box) {
    return Harness::for_ui([&box](Ui& ui) {
        ScrollArea::vertical().id_salt(Id::make("box_scroll")).max_height(240).auto_shrink(false, true).show(ui, [&](Ui& area) {
            TextEdit edit = TextEdit::multiline(box.text)
                                .id(Id::make("box"))
                                .font_size(16)
                                .frame(false)
                                .desired_width(area.available_width())
                                .desired_rows(1)
                                .margin({6, 6, 2, 2});
            if (box.whole) {
                edit.layouter([](Ui& u, const std::string& text, float wrap) {
                    // The size repeats the 16 set on the edit above; if the two differed, the
                    // boxes could not match pixel for pixel.
                    TextJob job = TextJob::simple(text, {16, FontFamily::proportional()}, Color::PLACEHOLDER, std::round(wrap));
                    return layout_text(u.ctx().fonts(), u.ctx().pixels_per_point(), job);
                });
            }
            box.out = edit.show(area);
        });
    }, {640, 300});
}

// A large paste, then scrolling, clicking, selecting across rows far out of view,
// copying, moving the caret, typing and undoing: the box shows what laying the whole
// text out shows, pixel for pixel, while it keeps glyphs for few rows.
TEST(TextEdit, ALongTextInABoxShowsWhatLayingItAllOutShows) {
    const std::string pasted = log_lines(200 * 1024);
    LongBox lazy_box, whole_box;
    whole_box.whole = true;
    Harness lazy = long_box_harness(lazy_box), whole = long_box_harness(whole_box);
    const Modifiers ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true};
    struct Step {
        const char* what;
        std::function<void(Harness&)> act;
    };
    // The steps build on one another: each starts from the text, selection and scroll offset the
    // one before left, so their order matters.
    const Step steps[] = {
        {"a paste", [&](Harness& h) {
             // The click gives the box the focus, without which the paste would not reach it.
             h.click_at({300, 10});
             h.push_event(PasteEvent{pasted});
             h.run();
         }},
        {"Ctrl+Home", [&](Harness& h) { h.press_key(Key::Home, ctrl); }},
        {"the wheel turned down", [&](Harness& h) { h.scroll({0, -40}); }},
        {"a click in view", [&](Harness& h) { h.click_at({200, 120}); }},
        {"Ctrl+Shift+End selecting to the end", [&](Harness& h) { h.press_key(Key::End, ctrl_shift); }},
        {"a copy", [&](Harness& h) {
             h.push_event(CopyEvent{});
             h.run();
         }},
        {"rows up, then Home", [&](Harness& h) {
             for (int i = 0; i < 5; ++i) h.press_key(Key::ArrowUp);
             h.press_key(Key::Home);
         }},
        {"typing", [&](Harness& h) { h.type_text("abc"); }},
        {"an undo", [&](Harness& h) { h.press_key(Key::Z, ctrl); }},
        {"the wheel turned up", [&](Harness& h) { h.scroll({0, 25}); }},
    };
    std::vector<std::string> copied, copied_whole;
    // Copies are collected after each frame because a step can run several frames until it
    // settles, and the last output alone could miss the one that carried the copy.
    lazy.set_after_frame([&](const FullOutput& out) {
        for (const std::string& c : out.platform_output.copied_text) copied.push_back(c);
    });
    whole.set_after_frame([&](const FullOutput& out) {
        for (const std::string& c : out.platform_output.copied_text) copied_whole.push_back(c);
    });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (Harness* h : {&lazy, &whole}) {
            step.act(*h);
            h->run_until_settled();
        }
        ASSERT_EQ(lazy_box.text, whole_box.text);
        EXPECT_EQ(lazy_box.out.cursor, whole_box.out.cursor);
        const kestrine::PixelImage a = lazy.render(), b = whole.render();
        // The two glyph atlases fill in another order, which moves a sample by one unit at most.
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) {
            const Color p = a.pixels[i], q = b.pixels[i];
            // A pixel differs when any channel is off by 2 or more; a difference of 1 is accepted.
            differ += std::abs(p.r - q.r) > 1 || std::abs(p.g - q.g) > 1 || std::abs(p.b - q.b) > 1 || std::abs(p.a - q.a) > 1;
        }
        EXPECT_EQ(differ, 0u) << "pixels differ";
        if (differ) {
            lazy.save_png(::testing::TempDir() + "/long_box_lazy.png");
            whole.save_png(::testing::TempDir() + "/long_box_whole.png");
        }
        // Glyphs are kept for the rows in view and around the caret, not for the text.
        const TextEditKeptRows kept = text_edit_kept_rows(lazy.ctx(), Id::make("box"));
        EXPECT_LT(kept.chars, EditLayout::kKeptChars + 8 * 1024) << kept.rows << " rows";
        // A bound that does not depend on the layout constant: of at least 204800 pasted bytes,
        // fewer than an eighth may have glyphs kept.
        EXPECT_LT(kept.chars, pasted.size() / 8);
    }
    // The selection ran from the click to the end, across rows never laid out.
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied, copied_whole);
    // The click was made close to the top, so the selection must cover more than half of the
    // paste, and the next check requires it to be an exact tail of it.
    EXPECT_GT(copied[0].size(), pasted.size() / 2);
    EXPECT_EQ(copied[0], pasted.substr(pasted.size() - copied[0].size()));
}

}  // namespace
}  // namespace gui
