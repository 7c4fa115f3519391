// The composer through the headless harness: send keys and the send button,
// saved prompts, attachment chips, the "+" menu, feature switches, tools, the
// task panel, the text box's height and very long texts, with pictures.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/app/support/fake_programs.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"
#include "tests/ui/support/runner_keys.hpp"

#include "gui/frame.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using gui::Key;
using gui::WidgetRole;

// Runs the real composer alone on a page in a headless harness, feeds it keys, clicks and pastes,
// and reads back the app's state and the widgets of the last frame. page() calls composer() in
// each pass and turns its send flag into a count; nothing is sent and the text is not cleared, so
// a test can see what the box held at the send. Values set directly on app_ take effect in the
// next run of the harness, and keys reach the box after focus_box() has given it the focus. App,
// harness and count last for a whole test, so loops reset them between rows.
class ComposerTest : public test::StyledAppTest {
protected:
    // The first run draws the composer once, so a test can look up widgets without running a frame
    // of its own.
    void SetUp() override {
        StyledAppTest::SetUp();
        harness_->run();
    }
    gui::Vec2 screen_size() override { return {720, 560}; }
    gui::Frame page_frame(const Palette& pal) override {
        // The side margins leave 720 - 40 - 40 = 640 points, the width page() hands to the
        // composer. 180 is the top margin, and LongTextScrollsInsideAFrameThatStopsGrowing
        // subtracts it again, so the two must change together.
        return StyledAppTest::page_frame(pal).set_inner_margin({40, 40, 180, 20});
    }
    void page(gui::Ui& ui, const Palette& pal) override {
        // The flag starts out false in each pass, so sends_ counts passes in which the composer
        // asked to send, and one key press must add exactly one.
        bool send = false;
        composer(*app_, ui, pal, 640, send);
        if (send) ++sends_;
    }
    // Asks for the focus the way the app does and checks that the composer used up the request.
    // ASSERT leaves this helper alone, not the calling test, which goes on after a failure.
    void focus_box() {
        app_->focus_composer = true;
        harness_->run();
        ASSERT_FALSE(app_->focus_composer);
    }
    // Gives the box's rectangle from the last frame. A box that was not drawn is recorded as a
    // failure and gives an empty rectangle, so callers need no check of their own.
    gui::Rect box_rect() {
        auto rect = harness_->ctx().widget_rect(composer_text_box_id());
        EXPECT_TRUE(rect);
        return rect ? rect->rect : gui::Rect{};
    }
    // Builds a pending attachment; without uploaded the record stays empty, which is the state the
    // composer shows as a running upload.
    app::PendingAttachment attachment(std::string name, uint64_t size, bool uploaded, bool image = false) {
        app::PendingAttachment a;
        // The id must be built before the next line moves name away.
        a.local_id = name + "-id";
        a.name = std::move(name);
        a.size = size;
        a.image = image;
        if (uploaded) a.record = json::Value{{"id", a.local_id}};
        return a;
    }
    // The pictures are for looking at: a picture that cannot be written fails the test, but its
    // pixels are compared with nothing.
    void save(const std::string& name) { EXPECT_TRUE(harness_->save_png((test::picture_dir() / name).string())); }

    int sends_ = 0;
};

TEST_F(ComposerTest, EnterSendsWhileShiftOrAltEnterBreakTheLine) {
    struct Case {
        const char* what;
        Uint16 mods;
        bool sends;
        const char* text;
    };
    // The keys are SDL codes with SDL modifier masks, which is what lets the table tell the left
    // Shift from the right one. text is what the box must hold at the end of the row.
    const Case cases[] = {
        {"Enter sends", KMOD_NONE, true, "one"},
        {"Shift+Enter breaks the line", KMOD_LSHIFT, false, "one\ntwo"},
        {"right Shift too", KMOD_RSHIFT, false, "one\ntwo"},
        {"Alt+Enter breaks the line", KMOD_LALT, false, "one\ntwo"},
        {"Ctrl+Enter sends too", KMOD_LCTRL, true, "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Text and count survive from the row before, so both are reset before the focus is asked
        // for.
        app_->composer_text.clear();
        sends_ = 0;
        focus_box();
        test::runner_type(*harness_, "one");
        test::runner_key(*harness_, SDLK_RETURN, c.mods);
        EXPECT_EQ(sends_, c.sends ? 1 : 0);
        // The second word shows that the break went in at the caret and that the caret moved past
        // it. In sending rows the text must still be "one", without a line break from the Enter
        // that sent it.
        if (!c.sends) test::runner_type(*harness_, "two");
        EXPECT_EQ(app_->composer_text, c.text);
    }
    // The keypad's Enter is the same key.
    app_->composer_text.clear();
    // The box still has the focus from the last row, so typing can go on at once.
    sends_ = 0;
    test::runner_type(*harness_, "a");
    test::runner_key(*harness_, SDLK_KP_ENTER, KMOD_LSHIFT);
    test::runner_type(*harness_, "b");
    EXPECT_EQ(app_->composer_text, "a\nb");
    // Without Shift the keypad's key follows the setting again and sends.
    test::runner_key(*harness_, SDLK_KP_ENTER);
    EXPECT_EQ(sends_, 1);
    save("composer_shift_enter.png");
}

TEST_F(ComposerTest, WithSendOnCtrlEnterPlainEnterBreaksTheLine) {
    app_->config.send_on_enter = false;
    focus_box();
    harness_->type_text("one");
    harness_->press_key(Key::Enter);
    harness_->type_text("two");
    EXPECT_EQ(app_->composer_text, "one\ntwo");
    EXPECT_EQ(sends_, 0);
    // The same key that just broke the line now sends, and the unchanged text below shows that it
    // added no second break.
    harness_->press_key(Key::Enter, gui::Modifiers::command_only());
    EXPECT_EQ(sends_, 1);
    EXPECT_EQ(app_->composer_text, "one\ntwo");
}

TEST_F(ComposerTest, CtrlEnterSendsInBothSettings) {
    for (const bool send_on_enter : {true, false}) {
        SCOPED_TRACE(send_on_enter ? "Enter sends" : "Enter breaks the line");
        app_->config.send_on_enter = send_on_enter;
        app_->composer_text.clear();
        sends_ = 0;
        focus_box();
        harness_->type_text("one");
        test::runner_key(*harness_, SDLK_RETURN, KMOD_LCTRL);
        EXPECT_EQ(sends_, 1);
        EXPECT_EQ(app_->composer_text, "one") << "the key does not reach the box";
        // The count still stands at 1 from the press before, so a 1 here means that this press
        // sent nothing.
        test::runner_key(*harness_, SDLK_RETURN, KMOD_LCTRL | KMOD_LSHIFT);
        EXPECT_EQ(sends_, 1) << "Ctrl+Shift+Enter is not Ctrl+Enter";
    }
}

TEST_F(ComposerTest, KeysWithoutTheFocusNeitherSendNorReachTheBox) {
    // SetUp has drawn the composer but nobody has asked for the focus, so both the key and the
    // text must pass it by.
    harness_->press_key(Key::Enter);
    harness_->type_text("stray");
    EXPECT_EQ(sends_, 0);
    EXPECT_EQ(app_->composer_text, "");
}

TEST_F(ComposerTest, FocusRequestIsHonouredInItsFrame) {
    app_->focus_composer = true;
    // The "a" arrives in the very frame that grants the focus and does not reach the box, while
    // the "b" typed afterwards does. The text is therefore "b" and not "ab".
    harness_->push_event(gui::TextEvent{"a"});
    harness_->run();
    harness_->type_text("b");
    EXPECT_FALSE(app_->focus_composer);
    EXPECT_EQ(app_->composer_text, "b");
    EXPECT_TRUE(harness_->ctx().memory().has_focus(composer_text_box_id()));
}

TEST_F(ComposerTest, SlashCommandOffersSavedPromptsThatTabEnterOrAClickPick) {
    // Two commands begin with "su" and one has a doubled slash; the popup shows each with a single
    // slash.
    app_->prompts = {{std::nullopt, "/summarize", "Summary", "Summarize this:"},
                     {std::nullopt, "//translate", "Translate", "Translate to French:"},
                     {std::nullopt, "/sum-up", "Sum up", "In short:"}};
    focus_box();
    harness_->type_text("/SU");
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("/summarize"));
    EXPECT_TRUE(harness_->shows_text("/sum-up"));
    EXPECT_FALSE(harness_->shows_text("/translate"));
    save("composer_prompt_popup.png");

    // Enter takes the first offer, "/summarize". Sending on Enter is in force here as well, so the
    // count of 0 below shows that the offer goes first.
    harness_->press_key(Key::Enter);
    EXPECT_EQ(app_->composer_text, "Summarize this:");
    EXPECT_EQ(sends_, 0);
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("/summarize"));
    harness_->type_text(" more");  // the caret went to the end of the prompt
    EXPECT_EQ(app_->composer_text, "Summarize this: more");

    app_->composer_text = "/t";
    // The text was set past the box, so a frame has to run before Tab for the composer to see "/t"
    // and make its offer.
    harness_->run();
    harness_->press_key(Key::Tab);
    EXPECT_EQ(app_->composer_text, "Translate to French:");

    app_->composer_text = "/";
    harness_->run();
    // "/" alone offers all three prompts; the click takes the last one, to show that the clicked
    // row counts and not the first.
    ASSERT_TRUE(harness_->click("/sum-up"));
    EXPECT_EQ(app_->composer_text, "In short:");
    EXPECT_EQ(sends_, 0);
    harness_->run();
    // The click landed outside the text box, yet the focus must be back there so that typing can
    // go on.
    EXPECT_TRUE(harness_->ctx().memory().has_focus(composer_text_box_id()));
}

TEST_F(ComposerTest, SlashWithoutSavedPromptsFollowsTheSendRule) {
    // No prompts are loaded, so "/" has no match and Enter falls through to the normal rule: it
    // sends instead of waiting for a choice.
    focus_box();
    harness_->type_text("/");
    harness_->press_key(Key::Enter);
    EXPECT_EQ(sends_, 1);
}

TEST_F(ComposerTest, ChipsShowKindNameAndSizeAndRemoveTheirOwnEntry) {
    // One entry for each look of a chip: a plain file, an image, an upload without a record, and a
    // knowledge base. The sizes sit in different units, and the unfinished upload shows its size
    // too.
    app_->attachments.push_back(attachment("notes.txt", 1023, true));
    app_->attachments.push_back(attachment("photo.png", 1048576, true, true));
    app_->attachments.push_back(attachment("upload.pdf", 2048, false));
    app_->attachments.push_back(knowledge_attachment({"kb", "Handbook", "Company rules", 0}));
    app_->composer_text = "Please read these";
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("1023 B"));
    EXPECT_TRUE(harness_->shows_text("1.0 MB"));
    EXPECT_TRUE(harness_->shows_text("2 KB"));
    EXPECT_TRUE(harness_->shows_text("Handbook"));
    EXPECT_TRUE(harness_->shows_text("\U0001F5BC"));
    EXPECT_TRUE(harness_->shows_text("\U0001F4DA"));
    EXPECT_EQ(harness_->find_by_role(WidgetRole::Spinner).size(), 1u);  // the upload still running
    save("composer_chips.png");

    const auto removes = harness_->find_all("Remove", WidgetRole::Button);
    // The buttons are indexed next, so there must be one for each chip. They come in the order of
    // the attachments, which makes number 1 the one of "photo.png".
    ASSERT_EQ(removes.size(), 4u);
    harness_->click_at(removes[1].rect.center());
    ASSERT_EQ(app_->attachments.size(), 3u);
    // Checking all three names in order shows that the click removed its own entry and neither
    // moved nor replaced the others.
    EXPECT_EQ(app_->attachments[0].name, "notes.txt");
    EXPECT_EQ(app_->attachments[1].name, "upload.pdf");
    EXPECT_EQ(app_->attachments[2].name, "Handbook");
}

TEST_F(ComposerTest, SendButtonWantsSomethingToSendAndStopsARunningReply) {
    // Looked up afresh at each call, because the button can move as chips appear and is gone while
    // a reply runs.
    const auto send = [&] { return harness_->find("Send", WidgetRole::Button); };
    ASSERT_TRUE(send());
    // Blanks alone do not count as something to send, so the click must change nothing.
    app_->composer_text = "   ";
    harness_->run();
    harness_->click_at(send()->rect.center());
    EXPECT_EQ(sends_, 0);

    // An uploaded file is enough by itself: the text is still only blanks.
    app_->attachments.push_back(attachment("a.txt", 10, true));
    harness_->run();
    harness_->click_at(send()->rect.center());
    EXPECT_EQ(sends_, 1);

    test::add_messages(app_->current_chat, {test::message("u1", "user", "hi"),
                                            test::message("a1", "assistant", "", "u1")});
    // An assistant message that is not done makes the chat busy, and Stop then takes the place of
    // Send.
    app_->current_chat.messages.at("a1").done = false;
    app_->composer_text = "";
    app_->attachments.clear();
    harness_->run();
    ASSERT_FALSE(send());
    const auto stop = harness_->find("Stop", WidgetRole::Button);
    ASSERT_TRUE(stop);
    harness_->click_at(stop->rect.center());
    EXPECT_FALSE(app_->current_chat_busy());
    // Still the one send from the attachment step: stopping must not count as a send.
    EXPECT_EQ(sends_, 1);
}

TEST_F(ComposerTest, ModelChipNamesTheSelection) {
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Select a model"));
    // The second model has no name, so the chip has to fall back to its id, which the last step
    // checks.
    app_->models = {api::Model{.id = "m1", .name = "Model One"}, api::Model{.id = "m2", .name = ""}};
    app_->selected_models = {"m1", "m2"};
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Model One +1"));
    app_->selected_models = {"m2"};
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("m2"));
}

TEST_F(ComposerTest, FeatureSwitchesFollowTheServerAndChipsTurnThemOff) {
    // Both switches are on in the app, but the server offers neither feature yet, so no button and
    // no chip may show.
    app_->web_search = app_->code_interpreter = true;
    harness_->run();
    EXPECT_FALSE(harness_->find("Integrations", WidgetRole::Button));
    EXPECT_FALSE(harness_->shows_text("Web Search"));

    app_->server_config.enable_web_search = true;
    app_->server_config.enable_code_interpreter = true;
    harness_->run();
    // A chip has one blank after its icon and a popup row has two, which lets the lookups tell the
    // two apart.
    const auto web = harness_->find_text("\U0001F310 Web Search");
    const auto code = harness_->find_text("</> Code Interpreter");
    ASSERT_TRUE(web && code);
    EXPECT_LT(web->rect.min.x, code->rect.min.x);
    harness_->click_at(web->rect.center());
    // The chip turns off its own feature and leaves the other switch alone.
    EXPECT_FALSE(app_->web_search);
    EXPECT_TRUE(app_->code_interpreter);
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Web Search"));

    ASSERT_TRUE(harness_->click("Integrations", WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("\U0001F310  Web Search"));
    // The server config was given web search and the code interpreter, so the popup has no row for
    // images.
    EXPECT_FALSE(harness_->shows_text("Image"));
    ASSERT_TRUE(harness_->click("\U0001F310  Web Search"));
    EXPECT_TRUE(app_->web_search);
    // The popup stays open for the next switch.
    EXPECT_TRUE(harness_->click("</>  Code Interpreter"));
    // It was still on, so the click in the popup switched it off: rows toggle in both directions,
    // as the web search row above was switched on.
    EXPECT_FALSE(app_->code_interpreter);
}

TEST_F(ComposerTest, ToolsButtonCountsTheSelectionAndItsPopupTicksTools) {
    harness_->run();
    EXPECT_FALSE(harness_->find("Tools", WidgetRole::Button));
    app_->tools = {{"t1", "Weather", json::Value{{"description", "Local forecast"}}}, {"t2", "Calculator", std::nullopt}};
    // "gone" names no loaded tool. It still counts towards the 3 on the button, and ticking other
    // tools must not drop it from the set.
    app_->selected_tool_ids = {"t1", "t2", "gone"};
    harness_->run();
    ASSERT_TRUE(harness_->click("3", WidgetRole::Button));
    harness_->run();
    ASSERT_TRUE(harness_->click("Calculator"));
    EXPECT_EQ(app_->selected_tool_ids, (std::set<std::string>{"gone", "t1"}));
    EXPECT_TRUE(harness_->shows_text("2"));
    // The popup is still open after the first click, so a second click on the same row puts the
    // tool back.
    ASSERT_TRUE(harness_->click("Calculator"));
    EXPECT_EQ(app_->selected_tool_ids, (std::set<std::string>{"gone", "t1", "t2"}));
}

TEST_F(ComposerTest, PlusTooltipGivesWayToItsOpenMenu) {
    // The button's label and its tooltip are the same words, so the button can still be found by
    // them after the tooltip has gone.
    const char* tip = "Upload files, add knowledge";
    const auto plus = harness_->find(tip, WidgetRole::Button);
    ASSERT_TRUE(plus);
    harness_->hover(plus->rect.center());
    harness_->run_frames(2);
    // First the tooltip has to be there; without this check the empty one below would prove
    // nothing.
    ASSERT_EQ(harness_->find(tip, WidgetRole::Button)->tooltip, tip);
    harness_->click_at(plus->rect.center());
    harness_->run_frames(3);
    ASSERT_TRUE(harness_->shows_text("Upload files"));
    EXPECT_EQ(harness_->find(tip, WidgetRole::Button)->tooltip, "");
    // The pointer still rests on the button while the menu is open, so the tooltip layer is
    // searched as well for text that would cover the menu.
    for (const auto& t : harness_->texts()) EXPECT_NE(t.layer.order, gui::Order::Tooltip) << t.text;
}

TEST_F(ComposerTest, PlusMenuAttachesKnowledgeOnlyWhenBasesAreLoaded) {
    ASSERT_TRUE(harness_->click("Upload files, add knowledge", WidgetRole::Button));
    harness_->run();
    auto knowledge = harness_->find("\U0001F4DA  Knowledge");
    ASSERT_TRUE(knowledge);
    // With no bases loaded the entry stays visible but disabled, so the menu keeps its shape.
    EXPECT_FALSE(knowledge->enabled);
    EXPECT_TRUE(harness_->shows_text("\U0001F4CE  Upload files"));
    // Closes the menu, so that the next click on the button opens it anew with the bases that are
    // now loaded.
    harness_->press_key(Key::Escape);

    app_->knowledge = {{"kb1", "Handbook", "", 0}, {"kb2", "Recipes", "Cooking", 0}};
    ASSERT_TRUE(harness_->click("Upload files, add knowledge", WidgetRole::Button));
    harness_->run();
    // Hovering is enough to open the list of bases; the click that follows picks from that list.
    ASSERT_TRUE(harness_->hover_over("\U0001F4DA  Knowledge"));
    harness_->run();
    save("composer_plus_menu.png");
    ASSERT_TRUE(harness_->click("Recipes"));
    ASSERT_EQ(app_->attachments.size(), 1u);
    // The record carries the id of the base that was clicked, the second one, not that of the
    // first in the list.
    EXPECT_EQ((*app_->attachments[0].record)["id"], "kb2");
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Handbook"));  // the menu closed
    EXPECT_TRUE(harness_->shows_text("Recipes"));    // as a chip
}

TEST_F(ComposerTest, TaskPanelCountsAndFoldsForEveryChat) {
    // The third content is a number and reads as empty, so its row shows just "3. ". The last
    // status is unknown, yet the entry still counts towards the five.
    app_->current_chat.tasks = json::Value::parse(R"([
        {"status": "completed", "content": "Read the brief"},
        {"status": "in_progress", "content": "Write the plan"},
        {"status": "pending", "content": 7},
        {"status": "cancelled", "content": "Ask the team"},
        {"status": "weird", "content": "Review"}
    ])").get<std::vector<json::Value>>();
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("1 out of 5 tasks completed"));
    EXPECT_TRUE(harness_->shows_text("2. Write the plan"));
    EXPECT_TRUE(harness_->shows_text("3. "));
    EXPECT_EQ(harness_->last_output().repaint_delay, 0.0);  // the running task's spinner turns
    save("composer_task_panel.png");

    // The summary line is itself the button that folds the list away.
    ASSERT_TRUE(harness_->click("1 out of 5 tasks completed", WidgetRole::Button));
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Write the plan"));
    // A new chat replaces the whole chat state. The panel staying folded shows that the fold is
    // not kept in the chat.
    app_->current_chat = chat::ChatState::create({});
    app_->current_chat.tasks = {json::Value{{"status", "completed"}, {"content", "x"}}};
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("1 out of 1 tasks completed"));
    EXPECT_FALSE(harness_->shows_text("1. x"));  // still folded
    // Without tasks the whole panel goes, its summary line included.
    app_->current_chat.tasks.clear();
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("tasks completed"));
}

TEST_F(ComposerTest, LongTextScrollsInsideAFrameThatStopsGrowing) {
    focus_box();
    // Measured while the box is empty; the last check wants it above 10 points, so that a
    // collapsed box cannot pass.
    const float one_line = box_rect().height();
    app_->composer_text = "line";
    // Together with the first, 61 lines, far more than the visible part can hold.
    for (int i = 0; i < 60; ++i) app_->composer_text += "\nline";
    harness_->run_frames(2);
    const auto footer = harness_->find_text("LLMs can make mistakes");
    ASSERT_TRUE(footer);
    const auto send = harness_->find("Send", WidgetRole::Button);
    ASSERT_TRUE(send);
    // The text box is cut at 240 points; the toolbar stays under it.
    EXPECT_GT(box_rect().height(), 240);
    // The sum is 318 points. With the page's top margin taken off, the button must start above
    // that, so a frame that grew with the 61 lines would push it past the limit.
    EXPECT_LT(send->rect.min.y - 180, 240 + 12 + 10 + 36 + 20);
    EXPECT_GT(one_line, 10);
}

TEST_F(ComposerTest, FiveMegabytePasteKeepsEveryByte) {
    focus_box();
    std::string text;
    text.reserve(5 << 20);
    // The words are numbered and each twelfth one ends a line, so a piece that was lost, doubled
    // or moved changes the string and cannot go unseen.
    for (int i = 0; text.size() < (5u << 20); ++i) text += "word" + std::to_string(i) + (i % 12 == 11 ? "\n" : " ");
    harness_->push_event(gui::PasteEvent{text});
    harness_->run();
    harness_->run();
    EXPECT_EQ(app_->composer_text, text);
    harness_->type_text("!");
    // After the paste the box must still take a key; one byte more shows that it did and that
    // nothing was cut off.
    EXPECT_EQ(app_->composer_text.size(), text.size() + 1);
}

// Edits in a long text through the box as the window drives it: the text, the caret and
// the selection after each, what Enter sends, and the rows laid out again for it.
TEST_F(ComposerTest, EditsInALongTextKeepTextCaretAndUndoAndLayOutOnlyWhatChanged) {
    // At least 204,800 bytes of numbered paragraphs, with an empty line after each third one, so
    // that the edits meet both single and double line breaks.
    std::string base;
    for (int i = 0; base.size() < 200 * 1024; ++i) {
        base += "paragraph " + std::to_string(i) + " with words that wrap over more than one row in the box, and some more words so that they do";
        base += i % 3 == 2 ? "\n\n" : "\n";
    }
    const size_t middle = base.find('\n', base.size() / 2) + 1;  // the start of a paragraph
    const gui::Id box = composer_text_box_id();
    // The cursor is set in characters, while the tests reckon in bytes, so the offset is converted
    // against the text now in the box. The frame that follows puts the caret in place before the
    // next key.
    auto caret_at = [&](size_t byte) {
        gui::set_text_edit_cursor(harness_->ctx(), box, gui::text_offsets::char_of_byte(app_->composer_text, byte));
        harness_->run();
    };
    auto cursor = [&] { return gui::text_edit_state(harness_->ctx(), box).cursor; };
    const gui::Modifiers ctrl = gui::Modifiers::command_only();
    const gui::Modifiers shift = gui::Modifiers::shift_only();

    // The expected text and cursor are computed while the table is built, from base and not from
    // the box, so they do not depend on what act does.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string text;          // the box's text after it
        gui::CursorRange cursor;   // caret (primary) and anchor, bytes
    };
    // "é" takes two bytes, so a caret counted in characters would end one short of middle +
    // pasted.size(). The empty line and the missing final break add two more shapes to the paste.
    const std::string pasted = "first pasted line\nsecond \xC3\xA9 line\n\nlast";
    const std::vector<Case> cases = {
        {"a paste into the middle",
         [&] { caret_at(middle); harness_->push_event(gui::PasteEvent{pasted}); harness_->run(); },
         base.substr(0, middle) + pasted + base.substr(middle), gui::CursorRange::at(middle + pasted.size())},
        {"undo takes the paste back, redo puts it in again",
         [&] {
             caret_at(middle);
             harness_->push_event(gui::PasteEvent{pasted});
             harness_->run();
             harness_->press_key(gui::Key::Z, ctrl);
             // Undo must stop at base: the paste that first filled the box is a step of its own
             // and stays.
             EXPECT_EQ(app_->composer_text, base);
             EXPECT_EQ(cursor(), gui::CursorRange::at(middle));
             harness_->press_key(gui::Key::Y, ctrl);
         },
         base.substr(0, middle) + pasted + base.substr(middle), gui::CursorRange::at(middle + pasted.size())},
        {"Backspace at a paragraph start joins it to the one before",
         [&] { caret_at(middle); harness_->press_key(gui::Key::Backspace); },
         base.substr(0, middle - 1) + base.substr(middle), gui::CursorRange::at(middle - 1)},
        {"typing over a selection of whole paragraphs",
         [&] {
             caret_at(middle);
             // Just past the second line break counted from middle, so the selection ends at the
             // start of a line and takes in both breaks.
             const size_t end = base.find('\n', base.find('\n', middle) + 1) + 1;
             // One press for each byte works because base is plain ASCII, where bytes and
             // characters agree.
             for (size_t i = middle; i < end; ++i) harness_->press_key(gui::Key::ArrowRight, shift);
             // The caret comes first and the anchor second: the selection was drawn forwards, so
             // the caret stands at its end.
             EXPECT_EQ(cursor(), (gui::CursorRange{end, middle}));
             harness_->type_text("Z");
         },
         base.substr(0, middle) + "Z" + base.substr(base.find('\n', base.find('\n', middle) + 1) + 1),
         gui::CursorRange::at(middle + 1)},
        {"a line break typed in the middle of a paragraph",
         [&] { caret_at(middle + 10); harness_->press_key(gui::Key::Enter, shift); },
         base.substr(0, middle + 10) + "\n" + base.substr(middle + 10), gui::CursorRange::at(middle + 11)},
        {"Ctrl+End and a character typed at the end",
         [&] { caret_at(middle); harness_->press_key(gui::Key::End, ctrl); harness_->type_text("!"); },
         base + "!", gui::CursorRange::at(base.size() + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty box: base goes in by paste, as a user would bring it, and
        // is checked before the edit, so that a bad start is not blamed on the edit.
        focus_box();
        harness_->push_event(gui::PasteEvent{base});
        harness_->run();
        ASSERT_EQ(app_->composer_text, base);
        c.act();
        EXPECT_EQ(app_->composer_text, c.text);
        EXPECT_EQ(cursor(), c.cursor);
        if (&c == &cases.front()) save("composer_paste_into_long_text.png");
        // Enter sends what the box holds.
        sends_ = 0;
        // The text is noted first because a sending Enter must leave it as it is, here too where
        // the caret stands in a long text.
        const std::string before_send = app_->composer_text;
        harness_->press_key(gui::Key::Enter);
        EXPECT_EQ(sends_, 1);
        EXPECT_EQ(app_->composer_text, before_send);
        // page() does not clear the text after a send, so the loop does, and the frame lets the
        // box take up the change.
        app_->composer_text.clear();
        harness_->run();
    }

    // A keystroke in the middle lays out the rows around it; moving the caret, scrolling
    // and idle frames lay out nothing.
    focus_box();
    harness_->push_event(gui::PasteEvent{base});
    harness_->run();
    caret_at(middle + 20);
    // The count of laid out bytes is a running total, so the cost of a step is the difference
    // across it. act has to run its own frame, or its work would fall outside the measurement.
    auto laid_out_by = [&](const std::function<void()>& act) {
        const size_t before = gui::text_edit_laid_out_bytes(harness_->ctx(), box);
        act();
        return gui::text_edit_laid_out_bytes(harness_->ctx(), box) - before;
    };
    const size_t typed = laid_out_by([&] { harness_->type_text("x"); });
    EXPECT_GT(typed, 0u);
    // The text has over 204,800 bytes, so a limit of 4096 fails as soon as a keystroke lays out
    // much more than the rows around it.
    EXPECT_LT(typed, 4096u);
    EXPECT_EQ(laid_out_by([&] { harness_->press_key(gui::Key::ArrowDown); }), 0u);
    // The pointer has to be over the box for the wheel to scroll it; moving it there stays outside
    // the measured step.
    harness_->hover(box_rect().center());
    EXPECT_EQ(laid_out_by([&] { harness_->scroll({0, 5}); }), 0u);
    EXPECT_EQ(laid_out_by([&] { harness_->run_frames(3); }), 0u);
    // After the arrow key, the scrolling and the idle frames the single "x" must still be the only
    // difference from base.
    EXPECT_EQ(app_->composer_text, base.substr(0, middle + 20) + "x" + base.substr(middle + 20));
}

// An xclip stand-in that offers a PNG image.
void offer_png(const test::FakePrograms& fakes) {
    // The eight bytes of the PNG signature with filler behind them. The paste test below expects
    // this to be attached as an image, while the test after it expects HTML bytes to be refused.
    std::ofstream(fakes.root() / "bytes", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
    // The script looks at its fourth argument: asked for TARGETS it lists image/png, and any other
    // call prints the bytes. cat is named by its full path, so the script does not depend on the
    // search path.
    fakes.add("xclip", "if [ \"$4\" = TARGETS ]; then echo image/png; else /bin/cat '" +
                           (fakes.root() / "bytes").string() + "'; fi");
}

TEST_F(ComposerTest, PasteInTheFocusedBoxAttachesTheClipboardImageAndKeepsTheText) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Copied into a string, because the pointer from getenv may no longer hold after the variable
    // is unset. It is unset so that the image comes through the faked xclip, and put back at the
    // end only if it was there.
    const std::optional<std::string> saved_wayland = wayland ? std::optional<std::string>(wayland) : std::nullopt;
    ::unsetenv("WAYLAND_DISPLAY");
    {
        test::FakePrograms fakes;
        offer_png(fakes);
        harness_->push_event(gui::PasteEvent{"ignored without focus"});
        harness_->run();
        // No recorded call means that the clipboard was not even asked while the box lacked the
        // focus.
        EXPECT_FALSE(fakes.args("xclip"));  // another widget's paste is not the composer's
        focus_box();
        harness_->push_event(gui::PasteEvent{"caption"});
        harness_->run();
        // One paste brings both: the image becomes an attachment and the event's text goes into
        // the box.
        ASSERT_EQ(app_->attachments.size(), 1u);
        EXPECT_TRUE(app_->attachments[0].image);
        EXPECT_TRUE(app_->attachments[0].name.starts_with("pasted-image-"));
        EXPECT_EQ(app_->composer_text, "caption");
        // This press carries no pasted text, as with a clipboard that holds only an image, and
        // must attach it all the same.
        harness_->press_key(Key::V, gui::Modifiers::command_only());
        EXPECT_EQ(app_->attachments.size(), 2u);
    }
    if (saved_wayland) ::setenv("WAYLAND_DISPLAY", saved_wayland->c_str(), 1);
}

// A clipboard image the client's checks refuse gives no image: the paste goes on as text,
// and only a paste that brings nothing at all is told.
TEST_F(ComposerTest, RefusedClipboardImageLetsTheTextPasteThrough) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::optional<std::string> saved_wayland = wayland ? std::optional<std::string>(wayland) : std::nullopt;
    ::unsetenv("WAYLAND_DISPLAY");
    {
        test::FakePrograms fakes;
        // Offered as a PNG, but not one.
        std::ofstream(fakes.root() / "bytes", std::ios::binary) << "<html>not an image</html>";
        fakes.add("xclip", "if [ \"$4\" = TARGETS ]; then printf 'image/png\\nUTF8_STRING\\n'; else /bin/cat '" +
                               (fakes.root() / "bytes").string() + "'; fi");
        focus_box();
        // Ctrl+V as the runner reads it, with the clipboard's text.
        gui::RawInput raw;
        const gui::runner::ClipboardReader clipboard = [] { return std::optional<std::string>("the copied words"); };
        ASSERT_TRUE(gui::runner::translate_keyboard_event(test::sdl_key(SDLK_v, KMOD_LCTRL), raw, clipboard));
        // The translated events and modifiers are handed to the harness for one frame, as a real
        // Ctrl+V would arrive. The modifiers are cleared afterwards, so that Ctrl does not stay
        // held for later input.
        for (gui::Event& e : raw.events) harness_->push_event(std::move(e));
        harness_->set_modifiers(raw.modifiers);
        harness_->run();
        harness_->set_modifiers({});
        // Shows that the image really was asked for; without this, the missing attachment could
        // mean that it was never tried.
        EXPECT_TRUE(fakes.args("xclip"));
        EXPECT_TRUE(app_->attachments.empty());
        EXPECT_EQ(app_->composer_text, "the copied words");
        // The streamed text is evaluated only when the check fails, and then the list has a first
        // entry.
        EXPECT_TRUE(app_->toasts.empty()) << app_->toasts.front().text;

        // Nothing but the refused image: that is told.
        harness_->press_key(Key::V, gui::Modifiers::command_only());
        // This time no text came with the key, so the refusal is the whole result and the user
        // gets exactly one message about it.
        ASSERT_EQ(app_->toasts.size(), 1u);
        EXPECT_TRUE(app_->toasts[0].text.starts_with("Couldn't paste the image")) << app_->toasts[0].text;
        EXPECT_EQ(app_->composer_text, "the copied words");
    }
    if (saved_wayland) ::setenv("WAYLAND_DISPLAY", saved_wayland->c_str(), 1);
}

TEST_F(ComposerTest, DictationButtonStartsARecorderOrSaysThereIsNone) {
    {
        test::FakePrograms fakes;  // no recorder anywhere on the path
        harness_->run();
        ASSERT_TRUE(harness_->click("Dictate", WidgetRole::Button));
    }
    EXPECT_FALSE(app_->recording);
    ASSERT_FALSE(app_->toasts.empty());
    // The click happened while the search path held no recorder, so the newest message must name
    // the packages to install and recording must stay off.
    EXPECT_EQ(app_->toasts.back().text, "No audio recorder found (install pipewire, pulseaudio-utils or alsa-utils).");

    // While a recording is being turned into text a spinner stands in for the button, so no second
    // dictation can be started from it.
    app_->transcribing = true;
    harness_->run();
    EXPECT_FALSE(harness_->find("Dictate", WidgetRole::Button));
    EXPECT_EQ(harness_->find_by_role(WidgetRole::Spinner).size(), 1u);
}

TEST_F(ComposerTest, FooterAndVersionBadge) {
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("LLMs can make mistakes. Verify important information."));
    // The two literals are joined by the compiler, so CORVANE_VERSION has to be a macro that
    // expands to a string literal.
    EXPECT_TRUE(harness_->shows_text("v" CORVANE_VERSION));
    // The hint shows here because the box is empty: this test puts nothing into it.
    EXPECT_TRUE(harness_->shows_text("Send a message"));
}

}  // namespace
}  // namespace corvane::ui::chat_view
