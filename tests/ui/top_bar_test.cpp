// The chat screen's top bar, its chat menu and the chat-controls panel in the
// headless harness: which buttons a chat shows, the temporary switch, copying
// the conversation, the Move and Tags submenus, the system prompt and the tag
// field, with pictures of the open menu and the panel.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/chat_view/chat_controls.hpp"
#include "src/ui/chat_view/top_bar.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace corvane::ui::chat_view {
namespace {

using test::add_messages;
using test::message;
using test::picture_dir;

// Each flag sets one condition the bar looks at. Without server_id the chat keeps no id, which is
// how one that was not saved yet looks.
chat::ChatState chat_with(bool messages, bool temporary, bool server_id) {
    chat::ChatState chat = chat::ChatState::create({});
    if (messages) add_messages(chat, {message("u", "user", "hi")});
    chat.temporary = temporary;
    if (server_id) chat.id = "c1";
    return chat;
}

TEST(TopBarItems, FollowTheChatTheSidebarAndThePanel) {
    struct Case {
        const char* name;
        bool messages, temporary, server_id, sidebar_open, controls_open;
        TopBarItems expected;
    };
    // Read by column, the expected flags are true when: the sidebar is hidden; the chat has
    // messages and is not temporary; the panel is closed; the chat has a server id; and the chat
    // is temporary or still has no messages. A saved chat with the sidebar open and the panel
    // closed gives false, true, true, true, false.
    const Case cases[] = {
        {"new chat, sidebar and panel open", false, false, false, true, true, {false, false, false, false, true}},
        {"new chat, sidebar hidden", false, false, false, false, false, {true, false, true, false, true}},
        {"messages but not on the server yet", true, false, false, true, false, {false, true, true, false, false}},
        {"saved chat", true, false, true, true, false, {false, true, true, true, false}},
        {"temporary chat with messages", true, true, false, true, false, {false, false, true, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(top_bar_items(chat_with(c.messages, c.temporary, c.server_id), c.sidebar_open, c.controls_open),
                  c.expected)
            << c.name;
    }
}

TEST(ConversationText, JoinsThePathWithRoleHeaders) {
    chat::ChatState chat = chat::ChatState::create({});
    // Each message names its parent as the last argument, which makes one path of three. The reply
    // carries a think block so that the expected text can show it left out.
    add_messages(chat, {message("s", "system", "Be brief"), message("u", "user", "hi", "s"),
                        message("a", "assistant", "<think>pondering</think>yo", "u")});
    EXPECT_EQ(conversation_text(chat), "### SYSTEM\nBe brief\n\n### USER\nhi\n\n### ASSISTANT\nyo");
    // The three messages are still stored, but with no current message there is no path to follow,
    // so the text is empty.
    chat.current_id.reset();
    EXPECT_EQ(conversation_text(chat), "");
}

TEST(SubmittedTag, TrimsAndRefusesBlanks) {
    EXPECT_EQ(submitted_tag("  foo  "), "foo");
    // Only the ends are trimmed; a blank inside a tag is part of it.
    EXPECT_EQ(submitted_tag("a b"), "a b");
    EXPECT_EQ(submitted_tag(" \t "), std::nullopt);
    EXPECT_EQ(submitted_tag(""), std::nullopt);
}

TEST(SystemPrompt, ReadsOnlyTextsAndKeepsAnEmptiedBox) {
    json::Value::object_t params;
    // A null under the key is a value of the wrong type, not a missing key, and has to read as
    // empty text.
    params["system"] = nullptr;
    EXPECT_EQ(system_prompt_text(params), "");
    store_system_prompt(params, "a");
    EXPECT_EQ(params["system"], "a");
    store_system_prompt(params, "");
    // Checked before the lookup below, because indexing would itself add a missing key. An emptied
    // box stays stored as empty text and the key is not removed.
    ASSERT_TRUE(params.contains("system"));
    EXPECT_EQ(params["system"], "");
}

class TopBar : public test::ChatScreenTest {
protected:
    // A chat on the server with a user message and a reply.
    void saved_chat() {
        add_messages(chat(), {message("u", "user", "hi"), message("a", "assistant", "<think>x</think>yo", "u")});
        chat().id = "c1";
        chat().title = "Trip plans";
    }
    // Needs a chat with a server id, as the More button is missing without one. It returns false
    // when the button is not found or when the menu's "Scroll to Top" entry does not show after
    // the click.
    bool open_more() {
        harness_->run_frames(2);
        if (!harness_->click("More", gui::WidgetRole::Button)) return false;
        harness_->run_frames(2);
        return harness_->shows_text("Scroll to Top");
    }
};

// A button's tooltip gives way to the menu it opened while the pointer stays on it.
TEST_F(TopBar, MoreTooltipGivesWayToItsOpenMenu) {
    saved_chat();
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->hover_over("More"));
    harness_->run_frames(2);
    ASSERT_EQ(harness_->find("More", gui::WidgetRole::Button)->tooltip, "More");
    const auto button = harness_->find("More", gui::WidgetRole::Button);
    // Clicking the centre leaves the pointer on the button, so the tooltip can only vanish because
    // the menu opened, not because the pointer moved away.
    harness_->click_at(button->rect.center());
    harness_->run_frames(3);
    ASSERT_TRUE(harness_->shows_text("Scroll to Top"));
    EXPECT_EQ(harness_->find("More", gui::WidgetRole::Button)->tooltip, "");
    // The empty tooltip field speaks for the button alone; this also checks that no text is still
    // drawn on the tooltip layer.
    for (const auto& t : harness_->texts()) EXPECT_NE(t.layer.order, gui::Order::Tooltip) << t.text;
    // Closed again, the tooltip of the hovered button comes back.
    harness_->press_key(gui::Key::Escape);
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("Scroll to Top"));
    EXPECT_EQ(harness_->find("More", gui::WidgetRole::Button)->tooltip, "More");
}

TEST_F(TopBar, NewChatShowsOnlyTheTemporarySwitchWhichFlips) {
    // The open panel takes the place of its own button, so a new chat is left with just the
    // switch.
    app_->controls_open = true;
    harness_->run_frames(3);
    EXPECT_FALSE(harness_->find("Controls", gui::WidgetRole::Button));
    EXPECT_FALSE(harness_->find("More", gui::WidgetRole::Button));
    EXPECT_FALSE(harness_->find("Open sidebar (Ctrl+Shift+S)", gui::WidgetRole::Button));
    ASSERT_TRUE(harness_->click("Temporary chat", gui::WidgetRole::Button));
    EXPECT_TRUE(chat().temporary);
    harness_->hover_over("Temporary chat");
    harness_->run_frames(40);
    // Looked up again after the frames, since the tooltip has changed. The name it is found by
    // stays the same in both states.
    auto sw = harness_->find("Temporary chat", gui::WidgetRole::Button);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->tooltip, "Temporary chat is on: this chat won't be saved");
}

TEST_F(TopBar, TemporaryChatWithMessagesKeepsTheSwitchOnAndIgnoresClicks) {
    add_messages(chat(), {message("u", "user", "secret")});
    chat().temporary = true;
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("New Chat"));  // no title for a temporary chat
    // The click has to find the button, so this shows that the switch is still drawn, and the
    // check below that it no longer flips once the chat has messages.
    ASSERT_TRUE(harness_->click("Temporary chat", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(chat().temporary);
}

TEST_F(TopBar, SidebarButtonOpensTheSidebarWithoutWritingTheSettings) {
    app_->config.sidebar_open = false;
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("Open sidebar (Ctrl+Shift+S)", gui::WidgetRole::Button));
    EXPECT_TRUE(app_->config.sidebar_open);
    // The change stays in memory: a save of the settings would have left this file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config.json"));
}

TEST_F(TopBar, ChatWithoutServerIdShowsItsTitleButNoMenu) {
    add_messages(chat(), {message("u", "user", "hi")});
    // A title and messages are enough for the bar to show the name and the Controls button. The
    // More menu needs the server id, which this chat lacks.
    chat().title = "Pending chat";
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Pending chat"));
    EXPECT_FALSE(harness_->find("More", gui::WidgetRole::Button));
    EXPECT_FALSE(harness_->find("Temporary chat", gui::WidgetRole::Button));
    ASSERT_TRUE(harness_->click("Controls", gui::WidgetRole::Button));
    EXPECT_TRUE(app_->controls_open);
}

TEST_F(TopBar, CopyPutsTheConversationOnTheClipboard) {
    saved_chat();
    ASSERT_TRUE(open_more());
    EXPECT_TRUE(harness_->save_png((picture_dir() / "top_bar_chat_menu.png").string()));
    const auto copy = harness_->find_text("Copy");
    ASSERT_TRUE(copy);
    harness_->press(copy->rect.center());
    harness_->release(copy->rect.center());
    // Read before more frames run, because the copied text belongs to the output of the latest
    // frame.
    const auto& copied = harness_->last_output().platform_output.copied_text;
    ASSERT_EQ(copied.size(), 1u);
    // The reply was stored with a think block, and the copy leaves it out just as
    // conversation_text does.
    EXPECT_EQ(copied[0], "### USER\nhi\n\n### ASSISTANT\nyo");
    ASSERT_FALSE(app_->toasts.empty());
    EXPECT_EQ(app_->toasts.back().text, "Copied the chat");
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("Scroll to Top"));  // the entry closed the menu
}

TEST_F(TopBar, EntriesApplyOneActionEach) {
    saved_chat();
    ASSERT_TRUE(open_more());
    harness_->click_at(harness_->find_text("Delete")->rect.center());
    // get gives a pointer that is null when another dialog, or none, is open, so the ASSERT has to
    // come before the fields are read.
    auto* del = app_->modal.get<app::Modal::DeleteChat>();
    ASSERT_TRUE(del);
    EXPECT_EQ(del->chat_id, "c1");
    EXPECT_EQ(del->title, "Trip plans");
    EXPECT_EQ(chat().messages.size(), 2u);  // nothing deleted by the menu

    // Drops the dialog the last entry opened, so that the next entry starts from the plain chat
    // screen with the menu closed.
    app_->modal = {};
    ASSERT_TRUE(open_more());
    harness_->click_at(harness_->find_text("Rename")->rect.center());
    ASSERT_TRUE(app_->modal.get<app::Modal::RenameChat>());

    app_->modal = {};
    ASSERT_TRUE(open_more());
    harness_->click_at(harness_->find_text("Scroll to Top")->rect.center());
    harness_->run();
    EXPECT_FALSE(app_->scroll_to_top);  // the conversation took the request
}

TEST_F(TopBar, MoveSubmenuMovesTheOpenChatIntoAFolder) {
    saved_chat();
    api::Folder work;
    work.id = "f1";
    work.name = "Work";
    api::Folder sub;
    sub.id = "f2";
    sub.name = "Deep";
    // The parent id makes Deep a child of Work, so the menu has a nested folder to show.
    sub.parent_id = "f1";
    app_->folders = {work, sub};
    ASSERT_TRUE(open_more());
    ASSERT_TRUE(harness_->hover_over("Move"));
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "top_bar_move_menu.png").string()));
    ASSERT_TRUE(harness_->shows_text("No folder"));
    // The three blanks are the indent of a folder one level down, so the text looked for has to
    // include them.
    ASSERT_TRUE(harness_->shows_text("   Deep"));
    harness_->click_at(harness_->find_text("   Deep")->rect.center());
    EXPECT_EQ(chat().folder_id, std::optional<std::string>("f2"));
}

TEST_F(TopBar, TagsAreAddedTrimmedAndRemovedWhileSignedOut) {
    saved_chat();
    ASSERT_TRUE(open_more());
    harness_->hover_over("Tags");
    harness_->run_frames(3);
    const auto field = harness_->find_text("Add a tag and press Enter");
    ASSERT_TRUE(field);
    harness_->click_at(field->rect.center());
    harness_->type_text("  foo  ");
    harness_->press_key(gui::Key::Enter);
    harness_->run();
    EXPECT_EQ(chat().tags, (std::vector<std::string>{"foo"}));
    // The emptied field shows its hint again, and the next step relies on that to find the field
    // by the hint's text.
    EXPECT_EQ(app_->tag_input, "");
    EXPECT_TRUE(harness_->shows_text("foo"));  // the menu stays open

    harness_->click_at(harness_->find_text("Add a tag and press Enter")->rect.center());
    harness_->type_text("   ");
    harness_->press_key(gui::Key::Enter);
    harness_->run();
    // A refused tag changes nothing: the list still holds the one "foo".
    EXPECT_EQ(chat().tags.size(), 1u);
    EXPECT_EQ(app_->tag_input, "   ");  // blanks stay in the field

    // The duplicate is written straight into the chat, giving two chips with the same tag. Removal
    // goes by the tag's text, so one click has to empty the list.
    chat().tags.push_back("foo");
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("Remove tag", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(chat().tags.empty());  // every "foo" went
}

TEST_F(TopBar, ControlsPanelEditsThePromptAndClosesWithoutSavingAnUnsavedChat) {
    // The null has to show as an empty box: the hint text is what the test finds the field by, and
    // a box with text in it would not show one.
    chat().params["system"] = nullptr;
    app_->controls_open = true;
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("System Prompt"));
    EXPECT_FALSE(harness_->shows_text("Tags"));  // not on the server yet
    const auto box = harness_->find_text("Enter system prompt");
    ASSERT_TRUE(box);
    harness_->click_at(box->rect.center());
    harness_->type_text("B");
    harness_->run();
    EXPECT_EQ(chat().params["system"], "B");
    // The Top K row's switch: Custom stores the default, Default removes the key again.
    const auto top_k = harness_->find_text("Top K");
    ASSERT_TRUE(top_k);
    // Several rows have a button with the same text, so the one closest in height to the "Top K"
    // label is taken. The label's place was read once and serves both clicks.
    const auto toggle = [&](const char* text) {
        std::optional<gui::WidgetInfo> best;
        for (const auto& w : harness_->find_all(text, gui::WidgetRole::Button)) {
            if (!best || std::abs(w.rect.center().y - top_k->rect.center().y) <
                             std::abs(best->rect.center().y - top_k->rect.center().y))
                best = w;
        }
        return best;
    };
    // The button names the state the row is in, not the one a click leads to. Clicking "Default"
    // therefore turns to Custom and stores 40, and clicking "Custom" below removes the key.
    harness_->click_at(toggle("Default")->rect.center());
    EXPECT_EQ(chat().params["top_k"], 40);
    // The row has to be drawn again before its button can be found under the new name.
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_controls.png").string()));
    harness_->click_at(toggle("Custom")->rect.center());
    EXPECT_FALSE(chat().params.contains("top_k"));
    ASSERT_TRUE(harness_->click("Close", gui::WidgetRole::Button));
    harness_->run();
    EXPECT_FALSE(app_->controls_open);
    // The bar's button comes back once the panel is closed, the reverse of what the new chat test
    // checks.
    EXPECT_TRUE(harness_->find("Controls", gui::WidgetRole::Button));
}

// Each row's label keeps clear of the control at its right, at the panel's default
// width and dragged to its narrowest; a label too long for the room goes onto lines.
TEST_F(TopBar, ControlsPanelLabelsKeepClearOfTheirControls) {
    saved_chat();
    chat().params["top_k"] = 40;  // a row with its slider too
    // Comes after the chat is filled in, so the first frames of the new harness already show the
    // saved chat and its slider.
    make_harness({1000, 1400});  // room for the whole panel
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("Controls", gui::WidgetRole::Button));
    harness_->run_frames(3);
    const std::vector<std::string> labels = {"Reasoning Effort", "Think (Ollama)", "Think (Qwen \u00b7 llama.cpp)",
                                             "Temperature", "Top K", "Frequency Penalty", "Seed"};
    // Run once for each width. Positions are read afresh on each call, because narrowing the panel
    // moves both the labels and the controls.
    const auto check = [&](const char* width) {
        SCOPED_TRACE(width);
        for (const std::string& label : labels) {
            SCOPED_TRACE(label);
            std::optional<gui::ShownText> shown;
            for (const auto& t : harness_->texts())
                if (t.text == label) shown = t;
            ASSERT_TRUE(shown);
            // The row's control: the button whose middle is nearest the label's, right of its start.
            std::optional<gui::WidgetInfo> control;
            for (const auto& w : harness_->find_by_role(gui::WidgetRole::Button)) {
                // Leaves out buttons centred at or left of the label's start and those with no
                // overlap in height. Of the rest the leftmost is kept, as it is the first that a
                // long label would run into.
                if (w.rect.center().x <= shown->rect.min.x || w.rect.max.y < shown->rect.min.y ||
                    w.rect.min.y > shown->rect.max.y)
                    continue;
                if (!control || w.rect.min.x < control->rect.min.x) control = w;
            }
            ASSERT_TRUE(control);
            // At least 4 points have to stay free: a label ending at 800 needs its control to
            // start at 804 or further right.
            EXPECT_LE(shown->rect.max.x + 4, control->rect.min.x);
        }
    };
    check("default width");
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_controls_default_width.png").string()));
    // The panel's left edge dragged right to the panel's least width.
    std::optional<gui::WidgetInfo> edge;
    // Keeps the last resize handle in the list, the same pick as moved.back() after the drag, so
    // both readings follow one handle.
    for (const auto& w : harness_->find_by_role(gui::WidgetRole::ResizeHandle)) edge = w;
    ASSERT_TRUE(edge);
    // The panel sits at the window's right side, so dragging its left edge to the right narrows
    // it.
    harness_->drag(edge->rect.center(), edge->rect.center() + gui::Vec2{70, 0}, 8);
    harness_->run_frames(3);
    const auto moved = harness_->find_by_role(gui::WidgetRole::ResizeHandle);
    ASSERT_FALSE(moved.empty());
    // The panel ends at the window's right edge, 1000, so a width of 250 puts the handle at 750,
    // give or take one point.
    EXPECT_NEAR(moved.back().rect.center().x, 1000 - 250, 1);
    check("narrowest");
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_controls_narrowest.png").string()));
}

TEST_F(TopBar, ControlsPanelShowsTagChipsForASavedChat) {
    saved_chat();
    // The blank tag stands for stored data that the tag field itself would refuse. The panel has
    // to draw it without trouble.
    chat().tags = {"travel", "   "};
    app_->controls_open = true;
    styled_ = false;
    make_harness({1000, 1400});  // room for the whole panel
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Tags"));
    EXPECT_TRUE(harness_->shows_text("travel"));
    const auto field = harness_->find_text("Add a tag and press Enter");
    ASSERT_TRUE(field);
    harness_->click_at(field->rect.center());
    harness_->type_text("beach");
    harness_->press_key(gui::Key::Enter);
    harness_->run();
    // Adding only appends: the blank tag that was there already is neither trimmed nor removed.
    EXPECT_EQ(chat().tags, (std::vector<std::string>{"travel", "   ", "beach"}));
}

}  // namespace
}  // namespace corvane::ui::chat_view

namespace corvane::ui::chat_view {
namespace {

// Params a server or an old client left in a bad state: the panel draws them
// and writes back numbers inside each row's range.
TEST_F(TopBar, ControlsPanelSettlesParamsOfTheWrongTypeOrRange) {
    // One bad value of each kind: a text where a number belongs, numbers above and below the
    // range, a null, and a prompt that is not text.
    chat().params["temperature"] = "hot";
    chat().params["top_k"] = 9999;
    chat().params["seed"] = -5;
    chat().params["max_tokens"] = nullptr;
    chat().params["system"] = 42;
    app_->controls_open = true;
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Temperature"));
    // A text has no nearest number, so the row settles on 0.8. The numbers go to the closer end of
    // their range instead: 9999 becomes 200 and -5 becomes 0.
    EXPECT_EQ(chat().params["temperature"], 0.8);
    EXPECT_EQ(chat().params["top_k"], 200);
    EXPECT_EQ(chat().params["seed"], 0);
    // Only the type is checked: the null has to give way to a number, whichever one the row picks.
    EXPECT_TRUE(chat().params["max_tokens"].is_number());
    EXPECT_EQ(chat().params["system"], 42);  // shown empty, kept until edited
}

}  // namespace
}  // namespace corvane::ui::chat_view
