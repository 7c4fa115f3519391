#include "gui/text_edit.hpp"

#include <gtest/gtest.h>

#include "gui/testing/harness.hpp"

namespace gui {
namespace {

using testing::Harness;

struct Form {
    std::string name;
    std::string notes;
    std::string secret = "hunter2";
    bool focus_name_every_frame = false;
    bool name_changed = false;
    bool name_has_focus = false;
    bool submitted = false;  // lost focus with Enter in the same frame
};

Harness form_harness(Form& f) {
    return Harness::for_ui([&f](Ui& ui) {
        Response name = TextEdit::singleline(f.name).id(Id::make("name")).hint_text("Your name").ui(ui);
        if (f.focus_name_every_frame) name.request_focus();
        f.name_changed = name.changed();
        f.name_has_focus = name.has_focus();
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
    h.run();
    EXPECT_FALSE(f.name_changed);
    EXPECT_FALSE(h.shows_text("Your name"));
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
    h.press_key(Key::ArrowUp);
    h.type_text("!");
    EXPECT_EQ(f.notes, "first!\nsecond");
    h.press_key(Key::End, Modifiers::command_only());
    h.press_key(Key::Home, Modifiers::shift_only());
    h.press_key(Key::X, Modifiers::command_only());
    EXPECT_EQ(f.notes, "first!\n");
    ASSERT_FALSE(h.last_output().platform_output.copied_text.empty());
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
    h.double_click_at({name->rect.min.x + 8, name->rect.center().y});
    h.push_event(CopyEvent{});
    h.run();
    const auto& copied = h.last_output().platform_output.copied_text;
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "hello");
    h.push_event(PasteEvent{"goodbye"});
    h.run();
    EXPECT_EQ(f.name, "goodbye world");
}

TEST(TextEdit, InputMethodCompositionCommitsOnce) {
    Form f;
    f.focus_name_every_frame = true;
    Harness h = form_harness(f);
    h.run_frames(2);
    h.push_event(ImeEvent{ImeEvent::Kind::Preedit, "ni"});
    h.run();
    EXPECT_EQ(f.name, "");
    EXPECT_TRUE(h.shows_text("ni"));
    ASSERT_TRUE(h.last_output().platform_output.ime.has_value());
    // The Enter that ends a composition belongs to the input method.
    h.press_key(Key::Enter);
    EXPECT_FALSE(f.submitted);
    h.push_event(ImeEvent{ImeEvent::Kind::Commit, "\xE4\xBD\xA0"});
    h.run();
    EXPECT_EQ(f.name, "\xE4\xBD\xA0");
}

TEST(TextEdit, PasswordsAreMaskedAndNeverCopied) {
    Form f;
    Harness h = form_harness(f);
    h.run();
    EXPECT_FALSE(h.shows_text("hunter2"));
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
    h.press_key(Key::Tab);
    h.type_text("b");
    EXPECT_EQ(first, "a");
    EXPECT_EQ(second, "b");
    h.press_key(Key::Tab);  // to the button
    h.press_key(Key::Space);
    EXPECT_EQ(pressed, 1);
    h.press_key(Key::Enter);
    EXPECT_EQ(pressed, 2);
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

}  // namespace
}  // namespace gui
