// Parts of the conversation's messages as the chat screen draws them: the file and
// knowledge chips of a user message, the branch switcher's arrows, and a code block's
// sideways scroll bar, each looked at from where the pointer leaves them.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/chat_view/chat_screen.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "gui/testing/raster.hpp"
#include "gui/uri_image.hpp"

namespace corvane::ui::chat_view {
namespace {

using test::add_messages;
using test::message;
using test::picture_dir;

class MessageParts : public test::ChatScreenTest {
protected:
    chat::Message reply(std::string id, std::string content, std::string parent) {
        chat::Message m = message(std::move(id), "assistant", std::move(content), std::move(parent));
        m.model = "llama3";
        m.model_name = "Llama 3";
        m.done = true;
        return m;
    }
    // How far the painted pixels that differ from the page reach sideways on the row at y.
    std::pair<float, float> ink_span(const kestrine::PixelImage& shot, float y, float from, float to) {
        const kestrine::Color page = shot.pixels[static_cast<size_t>(y) * shot.width() + static_cast<size_t>(from)];
        float left = -1, right = -1;
        for (size_t x = static_cast<size_t>(from); x < static_cast<size_t>(to); ++x) {
            if (shot.pixels[static_cast<size_t>(y) * shot.width() + x] == page) continue;
            if (left < 0) left = static_cast<float>(x);
            right = static_cast<float>(x);
        }
        return {left, right};
    }
};

TEST_F(MessageParts, FileAndKnowledgeChipsFrameTheirContentAtTheRightEdge) {
    chat::Message u = message("u", "user", "Summarise these");
    u.files = json::Value::parse(R"([{"type": "file", "name": "report.pdf", "size": 1500000},
                                     {"type": "collection", "name": "Handbook"}])")
                  .get<std::vector<json::Value>>();
    add_messages(chat(), {u});
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "user_message_chips.png").string()));
    const auto bubble = harness_->find_text("Summarise these");
    ASSERT_TRUE(bubble);
    const kestrine::PixelImage shot = harness_->render();
    struct Chip {
        const char* name;
        const char* icon;
        const char* size;
    };
    for (const Chip& c : {Chip{"report.pdf", "\U0001F4C4", "1.4 MB"}, Chip{"Handbook", "\U0001F4DA", nullptr}}) {
        SCOPED_TRACE(c.name);
        const auto name = harness_->find_text(c.name);
        const auto icon = harness_->find_text(c.icon);
        ASSERT_TRUE(name && icon);
        // Read left to right in the right-aligned column: the icon, the name, then the size.
        const float leftmost = icon->rect.min.x;
        float rightmost = name->rect.max.x;
        EXPECT_LT(icon->rect.max.x, name->rect.min.x + 0.5f);
        EXPECT_NEAR(icon->rect.center().y, name->rect.center().y, 2) << "on one line";
        if (c.size) {
            const auto size = harness_->find_text(c.size);
            ASSERT_TRUE(size);
            EXPECT_LT(name->rect.max.x, size->rect.min.x + 0.5f);
            rightmost = size->rect.max.x;
        }
        // The outline runs around the three, 10 points from them (and a point of stroke), not across the column:
        // its top edge a margin above the text, its sides beside it.
        float top_edge = -1;
        for (float y = name->rect.min.y - 12; y < name->rect.min.y && top_edge < 0; y += 1)
            if (ink_span(shot, y, 0, 1000).first >= 0) top_edge = y;
        ASSERT_GE(top_edge, 0) << "an outline above the chip's text";
        EXPECT_NEAR(top_edge, name->rect.min.y - 7, 2);
        const auto [left, right] = ink_span(shot, std::round(name->rect.center().y), 0, std::floor(leftmost) - 1);
        EXPECT_NEAR(left, leftmost - 10, 3);
        const auto side = ink_span(shot, std::round(name->rect.center().y), std::ceil(rightmost) + 1, 1000);
        EXPECT_NEAR(side.second, rightmost + 10, 3);
        (void)right;
        EXPECT_NEAR(side.second, bubble->rect.max.x + 14, 3) << "at the column's right edge, like the bubble";
    }
}

// Many pictures that could not be fetched: their stand-ins wrap inside the column, in
// the user's message as in the reply, instead of running past its edge.
TEST_F(MessageParts, RowsOfPictureStandInsWrapInsideTheColumn) {
    std::string files = "[";
    std::vector<std::string> images;
    for (int i = 0; i < 20; ++i) {
        const std::string url = "/api/v1/files/gone" + std::to_string(i);
        app_->image_uris[url] = std::string();  // fetched and found wanting
        files += std::string(i ? "," : "") + R"({"type": "image", "url": ")" + url + "\"}";
        images.push_back(url);
    }
    files += "]";
    chat::Message u = message("u", "user", "Twenty pictures");
    u.files = json::Value::parse(files).get<std::vector<json::Value>>();
    chat::Message r = reply("r", "Twenty back", "u");
    r.files = u.files;
    add_messages(chat(), {u, r});
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "picture_stand_ins_wrap.png").string()));
    const auto question = harness_->find_text("Twenty pictures");
    const auto answer = harness_->find_text("Twenty back");
    ASSERT_TRUE(question && answer);
    std::vector<gui::Rect> stand_ins;
    for (const auto& t : harness_->texts())
        if (t.text.find("Image unavailable") != std::string::npos) stand_ins.push_back(t.rect);
    ASSERT_EQ(stand_ins.size(), 40u);
    // The column: from the reply's left edge to the user's bubble's right edge.
    const float left = answer->rect.min.x - 1;
    const float right = question->rect.max.x + 20;
    float top = stand_ins[0].min.y;
    float bottom = top;
    for (const gui::Rect& r : stand_ins) {
        EXPECT_GE(r.min.x, left);
        EXPECT_LE(r.max.x, right);
        top = std::min(top, r.min.y);
        bottom = std::max(bottom, r.min.y);
    }
    EXPECT_GT(bottom - top, 40) << "on more than one line";
}

// Lawful pictures in a row that wraps: each keeps its size on a line of its own rather
// than shrinking into what is left of a line, and they are decoded for their box, sharp
// at scale 2.
TEST_F(MessageParts, PicturesInAWrappedRowKeepTheirSizeAndStaySharp) {
    const std::filesystem::path file = dir_.path() / "picture.png";
    kestrine::PixelImage picture = kestrine::PixelImage::filled({600, 300}, gui::Color{40, 120, 200, 255});
    for (size_t y = 0; y < 300; ++y)
        for (size_t x = 0; x < 300; ++x) picture.at(x, y) = gui::Color{220, 140, 40, 255};
    ASSERT_TRUE(gui::testing::write_png(file.string(), picture));
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string files = "[";
    for (int i = 0; i < 6; ++i) {
        const std::string url = "/api/v1/files/pic" + std::to_string(i);
        const std::string key = "bytes://pic" + std::to_string(i);
        app_->image_uris[url] = key;
        gui::register_image_bytes(harness_->ctx(), key, bytes);
        files += std::string(i ? "," : "") + R"({"type": "image", "url": ")" + url + "\"}";
    }
    files += "]";
    chat::Message u = message("u", "user", "Six pictures");
    u.files = json::Value::parse(files).get<std::vector<json::Value>>();
    add_messages(chat(), {u});
    auto loader = gui::image_loader(harness_->ctx());
    for (const float ppp : {1.0f, 2.0f}) {
        SCOPED_TRACE(ppp);
        harness_->set_pixels_per_point(ppp);
        ASSERT_TRUE(pump([&] {
            if (harness_->find_by_role(gui::WidgetRole::Image).size() != 6) return false;
            for (int i = 0; i < 6; ++i) {
                const gui::ImageState state = loader->peek("bytes://pic" + std::to_string(i));
                if (!state.image || state.image->width() != static_cast<size_t>(220 * ppp)) return false;
            }
            return true;
        }));
        const auto question = harness_->find_text("Six pictures");
        ASSERT_TRUE(question);
        for (const auto& image : harness_->find_by_role(gui::WidgetRole::Image)) {
            EXPECT_NEAR(image.rect.width(), 220, 0.5);
            EXPECT_NEAR(image.rect.height(), 110, 0.5);
            EXPECT_LE(image.rect.max.x, question->rect.max.x + 15);  // the bubble's right edge
        }
        EXPECT_TRUE(harness_->save_png((picture_dir() / (ppp > 1 ? "pictures_row_scale2.png" : "pictures_row.png")).string()));
    }
}

TEST_F(MessageParts, BranchSwitcherArrowsStandOnOneLineWithTheirCounter) {
    // The question was edited once and its second answer regenerated once: both rows switch.
    chat::Message first = message("u1", "user", "First wording");
    chat::Message second = message("u2", "user", "Second wording");
    second.timestamp = first.timestamp + 10;
    add_messages(chat(), {first, second, reply("a1", "An answer", "u2"), reply("a2", "Another answer", "u2")});
    harness_->run_frames(3);
    struct Case {
        const char* what;
        const char* hover_text;
    };
    for (const Case& c : {Case{"the question's row", "Second wording"}, Case{"the reply's row", "Another answer"}}) {
        SCOPED_TRACE(c.what);
        const auto over = harness_->find_text(c.hover_text);
        ASSERT_TRUE(over);
        harness_->hover(over->rect.center());
        harness_->run_frames(2);
        const auto counter = harness_->find_text("2/2");
        ASSERT_TRUE(counter);
        std::optional<gui::ShownText> back, forward;
        for (const auto& t : harness_->texts()) {
            if (std::abs(t.rect.center().y - counter->rect.center().y) > 20) continue;  // this row's only
            if (t.text == "\u2039") back = t;
            if (t.text == "\u203A") forward = t;
        }
        ASSERT_TRUE(back && forward);
        EXPECT_LT(back->rect.max.x, counter->rect.min.x);
        EXPECT_GT(forward->rect.min.x, counter->rect.max.x);
        EXPECT_NEAR(back->rect.center().y, forward->rect.center().y, 0.5);
        EXPECT_NEAR(back->rect.min.y, forward->rect.min.y, 0.5);
        EXPECT_NEAR(back->rect.center().y, counter->rect.center().y, 2);
    }
    EXPECT_TRUE(harness_->save_png((picture_dir() / "branch_switcher.png").string()));
}

TEST_F(MessageParts, CodeBlockScrollBarStaysBelowTheLastLine) {
    std::string wide = "print(\"" + std::string(300, 'x') + "\")";
    add_messages(chat(), {message("u", "user", "Show me"),
                          reply("a", "Here:\n\n```python\nfirst = 1\n" + wide + "\nlast_line = 3\n```\n", "u")});
    harness_->run_frames(3);
    const auto last = harness_->find_text("last_line");
    ASSERT_TRUE(last);
    // The pointer rests on the code, as when reading it: the bar is drawn at its widest.
    harness_->hover(last->rect.center());
    harness_->run_frames(3);
    std::optional<gui::WidgetInfo> bar;
    for (const auto& w : harness_->find_by_role(gui::WidgetRole::ScrollBar))
        if (w.rect.min.x <= last->rect.min.x && w.rect.min.y > last->rect.min.y && w.rect.min.y < last->rect.max.y + 40 &&
            w.rect.height() < w.rect.width())
            bar = w;
    ASSERT_TRUE(bar) << "the code scrolls sideways";
    const auto code = harness_->find_text("last_line");  // the block's lines, laid out as one text
    ASSERT_TRUE(code);
    EXPECT_LE(code->rect.max.y, bar->rect.min.y + 0.5f) << "the bar lies under the last line, not over it";
    EXPECT_TRUE(harness_->save_png((picture_dir() / "code_block_scroll_bar.png").string()));

    // Code that fits keeps no room for a bar.
    add_messages(chat(), {message("u2", "user", "Shorter", "a"), reply("b", "```python\nx = 1\n```\n", "u2")});
    harness_->run_frames(3);
    const auto narrow = harness_->find_text("x = 1");
    ASSERT_TRUE(narrow);
    for (const auto& w : harness_->find_by_role(gui::WidgetRole::ScrollBar))
        EXPECT_FALSE(w.rect.intersects(narrow->rect.expand(20)));
}

}  // namespace
}  // namespace corvane::ui::chat_view
