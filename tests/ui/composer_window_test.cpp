// The composer's popups in the whole window against the loopback server, opened from
// their real buttons where the window puts the composer: in the empty chat and docked
// under a conversation.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/window_live_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::app {
namespace {

using Models = std::vector<std::string>;

class ComposerWindow : public test::WindowLiveTest {
protected:
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "llama"}, {"name", "Llama 3 8B"}}, {{"id", "qwen"}, {"name", "Qwen 2"}}}},
                {"knowledge", {{{"id", "k1"}, {"user_id", "u1"}, {"name", "Handbook"}, {"description", ""}}}},
                {"chats", {test::seeded_chat("talk", "A talk", 3)}}};
    }
    // Where the composer stands: in the empty chat, or under the conversation of a chat.
    void place_composer(bool in_conversation) {
        ASSERT_TRUE(pump([&] { return app().models.size() == 2 && harness_->find_text("A talk").has_value(); }));
        if (in_conversation) {
            harness_->click_at(harness_->find_text("A talk")->rect.center());
            ASSERT_TRUE(pump([&] { return app().current_chat.id == "talk" && !app().awaited_chat_id; }));
        }
        app().selected_models = {"llama"};
        harness_->run_frames(3);
    }
    bool picker_open() { return harness_->find_text("Search a model").has_value(); }
    std::optional<gui::WidgetInfo> chip() {
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::Button))
            if (w.text.starts_with("Llama 3 8B") || w.text.starts_with("Qwen 2")) return w;
        return std::nullopt;
    }
    // The row of a model in the open picker (not the chip naming it).
    std::optional<gui::ShownText> picker_row(const std::string& name) {
        const auto c = chip();
        for (const auto& t : harness_->texts())
            if (t.text == name && (!c || !c->rect.contains(t.rect.center()))) return t;
        return std::nullopt;
    }
    // Hovers the model's row and clicks its compare button.
    void compare(const std::string& name, const std::string& tip) {
        auto row = picker_row(name);
        ASSERT_TRUE(row) << name;
        harness_->hover(row->rect.center());
        harness_->run_frames(2);
        ASSERT_TRUE(harness_->click(tip, gui::WidgetRole::Button)) << tip;
        harness_->run_frames(4);
    }
};

TEST_F(ComposerWindow, ComparingModelsKeepsThePickerOpenWhileTheChipChangesWidth) {
    for (const bool in_conversation : {false, true}) {
        SCOPED_TRACE(in_conversation ? "under a conversation" : "in the empty chat");
        place_composer(in_conversation);
        auto c = chip();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->text, "Llama 3 8B");
        const float narrow = c->rect.width();
        harness_->click_at(c->rect.center());
        harness_->run_frames(3);
        ASSERT_TRUE(picker_open());

        compare("Qwen 2", "Add to compare side by side");
        EXPECT_EQ(app().selected_models, (Models{"llama", "qwen"}));
        c = chip();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->text, "Llama 3 8B +1");
        EXPECT_GT(c->rect.width(), narrow) << "the chip grew with the selection";
        EXPECT_TRUE(picker_open()) << "adding a model keeps the picker open";
        if (in_conversation) {
            EXPECT_TRUE(harness_->save_png((test::picture_dir() / "model_picker_comparing.png").string()));
        }

        compare("Llama 3 8B", "Remove from comparison");
        EXPECT_EQ(app().selected_models, (Models{"qwen"}));
        EXPECT_TRUE(picker_open()) << "removing a model keeps the picker open";
        ASSERT_TRUE(chip());
        EXPECT_EQ(chip()->text, "Qwen 2");

        harness_->press_key(gui::Key::Escape);
        harness_->run_frames(2);
        EXPECT_FALSE(picker_open());
    }
}

}  // namespace
}  // namespace corvane::app
