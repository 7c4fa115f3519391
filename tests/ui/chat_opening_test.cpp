// Opening chats from the sidebar in the whole window against the loopback server: a
// long chat opens at its end, whatever the view did in the chat shown before.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/window_live_fixture.hpp"

#include "src/ui/chat_view/message_list.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::app
