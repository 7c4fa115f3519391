// Opening chats from the sidebar in the whole window against the loopback server: a
// long chat opens at its end, whatever the view did in the chat shown before.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/window_live_fixture.hpp"

#include "src/ui/chat_view/message_list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

class ChatOpening : public test::WindowLiveTest {
protected:
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "m1"}, {"name", "Model One"}}}},
                {"chats", {test::seeded_chat("long", "Long chat", 80), test::seeded_chat("other", "Other chat", 40)}}};
    }
    // A click on the chat's row in the sidebar, then frames until it is shown and still.
    void open_from_sidebar(const std::string& title, const std::string& id) {
        ASSERT_TRUE(pump([&] { return harness_->find_text(title).has_value(); })) << title << " is listed";
        harness_->click_at(harness_->find_text(title)->rect.center());
        ASSERT_TRUE(pump([&] { return app().current_chat.id == id && !app().awaited_chat_id; }));
        harness_->run_frames(40);  // rows measured, any scroll landed
    }
    // Frames as the window's runner runs them: only while a frame asks for the next.
    void run_while_asked() {
        for (int i = 0; i < 300; ++i) {
            harness_->run();
            if (harness_->last_output().repaint_delay > 0) return;
        }
    }
    // The question whose bubble lies under `pos`, if any.
    std::optional<gui::ShownText> question_at(gui::Pos2 pos) {
        for (const gui::ShownText& t : harness_->texts())
            if (t.text.starts_with("Question number") && t.rect.expand(8).contains(pos)) return t;
        return std::nullopt;
    }
    // Whether the user message of that question shows its buttons (right-aligned under it).
    bool shows_buttons_of(const gui::ShownText& question) {
        for (const auto& w : harness_->find_all("Edit", gui::WidgetRole::Button))
            if (w.rect.min.y >= question.rect.max.y - 2 && w.rect.min.y < question.rect.max.y + 40 &&
                w.rect.center().x > question.rect.center().x)
                return true;
        return false;
    }
    void expect_at_end(const std::string& id, int pairs) {
        const std::string last = "Answer " + std::to_string(pairs - 1);
        EXPECT_TRUE(in_view(last)) << id << ": its last answer is in view";
        EXPECT_FALSE(in_view("Question number 0:")) << id << ": its first question is not";
        EXPECT_TRUE(app().follow_reply) << id << ": the view follows the end from there";
    }
};

TEST_F(ChatOpening, LongChatOpensAtItsEndOnAFreshStart) {
    ASSERT_FALSE(app().follow_reply);  // as a fresh start leaves it
    open_from_sidebar("Long chat", "long");
    expect_at_end("long", 80);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_opened_at_end.png").string()));
}

TEST_F(ChatOpening, LongChatOpensAtItsEndAfterTheUserScrolledUpInAnotherChat) {
    open_from_sidebar("Other chat", "other");
    expect_at_end("other", 40);
    // The user reads further up in it with the wheel.
    harness_->hover({620, 300});
    for (int i = 0; i < 6; ++i) harness_->scroll({0, 5});
    harness_->run_frames(20);
    ASSERT_FALSE(app().follow_reply) << "scrolling up stops following the end";
    ASSERT_FALSE(in_view("Answer 39"));

    open_from_sidebar("Long chat", "long");
    expect_at_end("long", 80);

    // Opened again, the chat read further up is brought to its end as well.
    open_from_sidebar("Other chat", "other");
    EXPECT_TRUE(in_view("Answer 39"));
}

// What the list kept for a chat (its rows, their heights, measured messages, the place in
// it) and the Markdown parsed for it go once the chat is left, by another chat or a new one.
TEST_F(ChatOpening, LeavingAChatLetsGoOfWhatTheScreensKeptForIt) {
    gui::IdData& data = harness_->ctx().data();
    const gui::Id long_owner = ui::chat_view::conversation_owner("long");
    const gui::Id other_owner = ui::chat_view::conversation_owner("other");
    open_from_sidebar("Other chat", "other");
    const size_t parsed_before = app().markdown_cache.size();
    ASSERT_GT(parsed_before, 0u);

    open_from_sidebar("Long chat", "long");
    harness_->run_frames(60);  // rows out of view measured too
    const size_t held = data.owned_count(long_owner);
    ASSERT_GT(held, 40u) << "the long chat's rows keep their state while it is shown";
    EXPECT_EQ(data.owned_count(other_owner), 0u) << "the chat left first";
    const size_t others = data.temp_count() - held;

    open_from_sidebar("Other chat", "other");
    EXPECT_EQ(data.owned_count(long_owner), 0u);
    EXPECT_LE(data.temp_count() - data.owned_count(other_owner), others + 4)
        << "nothing else of the long chat's " << held << " values stays";
    EXPECT_LE(app().markdown_cache.size(), parsed_before);
    EXPECT_TRUE(in_view("Answer 39"));

    // Left for a new chat, which shows no list.
    open_from_sidebar("Long chat", "long");
    ASSERT_GT(data.owned_count(long_owner), 40u);
    app().new_chat();
    harness_->run_frames(3);
    EXPECT_EQ(data.owned_count(long_owner), 0u);
    EXPECT_EQ(app().markdown_cache.size(), 0u);

    // Opened again, it is built afresh and lands at its end.
    open_from_sidebar("Long chat", "long");
    expect_at_end("long", 80);
}

TEST_F(ChatOpening, OpeningAndClosingTheControlsPanelKeepsThePlaceInTheConversation) {
    open_from_sidebar("Long chat", "long");
    harness_->hover({620, 300});
    for (int i = 0; i < 20; ++i) harness_->scroll({0, 5});
    harness_->run_frames(30);
    auto shown = [&] {
        std::vector<int> numbers;
        for (int i = 0; i < 80; ++i)
            if (in_view("Question number " + std::to_string(i) + ":")) numbers.push_back(i);
        return numbers;
    };
    const std::vector<int> before = shown();
    ASSERT_FALSE(before.empty());
    ASSERT_GT(before.front(), 10) << "the view is in the middle of the chat";
    ASSERT_LT(before.back(), 75);

    ASSERT_TRUE(harness_->click("Controls", gui::WidgetRole::Button));
    harness_->run_frames(30);
    ASSERT_TRUE(app().controls_open);
    const std::vector<int> open = shown();
    ASSERT_FALSE(open.empty());
    EXPECT_LE(std::abs(open.front() - before.front()), 1) << "opening the panel keeps the place";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_controls_keep_place.png").string()));

    ASSERT_TRUE(harness_->click("Close", gui::WidgetRole::Button));
    harness_->run_frames(30);
    ASSERT_FALSE(app().controls_open);
    const std::vector<int> closed = shown();
    ASSERT_FALSE(closed.empty());
    EXPECT_LE(std::abs(closed.front() - before.front()), 1) << "closing it keeps the place";
}

// The buttons of a user message appear under a pointer that did not move, once the wheel
// brought the message there or a dialog above it closed.
TEST_F(ChatOpening, HoverButtonsFollowAStillPointerAfterAWheelTurnAndAClosedDialog) {
    open_from_sidebar("Long chat", "long");
    const gui::Pos2 pointer{700, 330};
    harness_->hover(pointer);
    run_while_asked();
    std::optional<gui::ShownText> question;
    for (int turn = 0; turn < 40 && !question; ++turn) {
        harness_->scroll({0, 1});
        run_while_asked();
        question = question_at(pointer);
    }
    ASSERT_TRUE(question) << "a question came under the pointer";
    EXPECT_TRUE(shows_buttons_of(*question)) << "after the wheel turn";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "hover_after_wheel.png").string()));

    harness_->press_key(gui::Key::K, gui::Modifiers::command_only());
    run_while_asked();
    ASSERT_TRUE(app().modal.is<Modal::SearchChats>());
    EXPECT_FALSE(shows_buttons_of(*question_at(pointer))) << "under the dialog";
    harness_->press_key(gui::Key::Escape);
    run_while_asked();
    ASSERT_TRUE(app().modal.empty());
    ASSERT_TRUE(question_at(pointer));
    EXPECT_TRUE(shows_buttons_of(*question_at(pointer))) << "after the dialog closed";
}

}  // namespace
}  // namespace corvane::app
