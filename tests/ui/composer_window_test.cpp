// The composer's popups in the whole window against the loopback server, opened from
// their real buttons where the window puts the composer: in the empty chat and docked
// under a conversation.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/core/base64.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/support/window_live_fixture.hpp"

#include "gui/testing/raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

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

// A picture of one colour, as PNG bytes.
std::string png_bytes(gui::Color colour) {
    const std::string path = (test::picture_dir() / "model_picture_source.png").string();
    EXPECT_TRUE(gui::testing::write_png(path, kestrine::PixelImage::filled({16, 16}, colour)));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Models whose pictures the server answers with a picture, a web page and a picture cut short.
class ModelPictures : public test::WindowLiveTest {
protected:
    void SetUp() override {
        ::setenv("CORVANE_SEASON", "off", 1);  // nothing falls over the pictures
        WindowLiveTest::SetUp();
    }
    void TearDown() override {
        WindowLiveTest::TearDown();
        ::unsetenv("CORVANE_SEASON");
    }
    nlohmann::json seed() override {
        const std::string png = png_bytes(kBlue);
        const std::string page = "<!doctype html><html><head><title>Sign in</title></head><body>Proxy</body></html>";
        return {{"users", {test::kAnn}},
                {"models",
                 {{{"id", "pic"}, {"name", "Pictured"}, {"profile_image", base64::encode(png)}},
                  {{"id", "page"}, {"name", "Paged"}, {"profile_image", base64::encode(page)}},
                  {{"id", "cut"}, {"name", "Cut short"}, {"profile_image", base64::encode(png.substr(0, 40))}}}}};
    }
    static constexpr gui::Color kBlue{30, 120, 200, 255};
    // Whether an image widget stands just left of the text, on its row.
    bool image_left_of(const gui::ShownText& text, float within) {
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::Image))
            if (w.rect.max.x <= text.rect.min.x && text.rect.min.x - w.rect.max.x < within &&
                std::abs(w.rect.center().y - text.rect.center().y) < 8)
                return true;
        return false;
    }
    gui::Color pixel(const kestrine::PixelImage& image, gui::Pos2 at) {
        return image.pixels[static_cast<size_t>(at.y) * image.size[0] + static_cast<size_t>(at.x)];
    }
};

TEST_F(ModelPictures, PicturesThatDoNotDecodeShowThePlainSquareInTheEmptyChatAndThePicker) {
    struct Case {
        const char* id;
        const char* name;
        bool picture;
    };
    const Case cases[] = {{"pic", "Pictured", true}, {"page", "Paged", false}, {"cut", "Cut short", false}};
    ASSERT_TRUE(pump([&] { return app().models.size() == 3; }));
    const gui::Color square = ui::palette(harness_->ctx())[ui::IconHover];
    std::optional<float> hint_top;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string url = std::string("/api/v1/models/model/profile/image?id=") + c.id;
        app().selected_models = {c.id};
        ASSERT_TRUE(pump([&] {
            auto known = app().image_uris.find(url);
            return known != app().image_uris.end() && known->second.has_value();
        }));
        EXPECT_EQ(app().image_uris[url]->empty(), !c.picture) << "only a picture is registered";

        // The empty chat's header: a 44-point picture or square 16 points left of the name,
        // once the loader has decoded what it was given (or given up on it).
        auto middle_of_avatar = [&] {
            const auto title = harness_->find_text(c.name);
            if (!title) return gui::Color::TRANSPARENT;
            return pixel(harness_->render(), {title->rect.min.x - 38, title->rect.center().y});
        };
        pump([&] { return middle_of_avatar() == kBlue; }, std::chrono::seconds(c.picture ? 20 : 1));
        auto title = harness_->find_text(c.name);
        ASSERT_TRUE(title);
        EXPECT_EQ(image_left_of(*title, 20), c.picture);
        const gui::Color middle = middle_of_avatar();
        EXPECT_EQ(middle == square, !c.picture) << "the plain square's fill";
        EXPECT_EQ(middle == kBlue, c.picture);
        // The picture takes no room of its own: the composer below stays where it is.
        const auto hint = harness_->find_text("How can I help you today?");
        ASSERT_TRUE(hint);
        if (!hint_top) hint_top = hint->rect.min.y;
        EXPECT_FLOAT_EQ(hint->rect.min.y, *hint_top);
        if (std::string(c.id) == "page") {
            EXPECT_TRUE(harness_->save_png((test::picture_dir() / "empty_chat_model_picture_page.png").string()));
        }

        // The picker's row: a 20-point picture or square left of the name.
        ASSERT_TRUE(harness_->click(c.name, gui::WidgetRole::Button));  // the model chip
        harness_->run_frames(3);
        const auto search = harness_->find_text("Search a model");
        ASSERT_TRUE(search);
        std::optional<gui::ShownText> row;  // the first one under the search field
        for (const auto& t : harness_->texts())
            if (t.text == c.name && t.rect.min.y > search->rect.max.y && (!row || t.rect.min.y < row->rect.min.y)) row = t;
        ASSERT_TRUE(row);
        const gui::Pos2 avatar{row->rect.min.x - 20, row->rect.center().y};
        pump([&] { return pixel(harness_->render(), avatar) == kBlue; }, std::chrono::seconds(c.picture ? 20 : 1));
        EXPECT_EQ(image_left_of(*row, 20), c.picture);
        const gui::Color in_row = pixel(harness_->render(), avatar);
        EXPECT_EQ(in_row == square, !c.picture) << "the plain square's fill";
        EXPECT_EQ(in_row == kBlue, c.picture);
        // Rows stand 40 points tall and 2 apart, with or without pictures.
        std::vector<float> tops;
        for (const auto& t : harness_->texts())
            if ((t.text == "Pictured" || t.text == "Paged" || t.text == "Cut short") && t.rect.min.y > search->rect.max.y)
                tops.push_back(t.rect.center().y);
        std::sort(tops.begin(), tops.end());
        ASSERT_EQ(tops.size(), 3u);
        EXPECT_NEAR(tops[1] - tops[0], 42, 0.1);
        EXPECT_NEAR(tops[2] - tops[1], 42, 0.1);
        if (std::string(c.id) == "page") {
            EXPECT_TRUE(harness_->save_png((test::picture_dir() / "model_picker_picture_page.png").string()));
        }
        harness_->press_key(gui::Key::Escape);
        harness_->run_frames(2);
    }
}

}  // namespace
}  // namespace corvane::app
