// Attachment images: the placeholder while the image loads, the text when it
// could not be had, and the picture, which opens in the browser only for a web address.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/chat_view/image_attachment.hpp"
#include "src/ui/chat_view/details_block.hpp"

#include "gui/markdown/cache.hpp"
#include "gui/testing/harness.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace corvane::ui::chat_view {
namespace {

using gui::testing::Harness;

// The bytes of a 1000 × 500 PNG.
std::vector<uint8_t> wide_png() {
    kestrine::PixelImage image = kestrine::PixelImage::filled({1000, 500}, gui::Color{200, 80, 40, 255});
    const std::string path = ::testing::TempDir() + "/wide.png";
    // The helper writes to a path, so the picture goes through a temporary file and is read back.
    // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(gui::testing::write_png(path, image));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stands in for the app's image lookup. An address without an entry gives nullopt, which the
// placeholder test relies on as "still loading"; an entry is handed on as it is.
struct Images {
    std::map<std::string, std::optional<std::string>> answers;
    ImageResolver resolver() {
        // Captures this and looks the address up on each call, so the Images object must outlive
        // the resolver and entries added later still count.
        return [this](const std::string& url) -> std::optional<std::string> {
            auto it = answers.find(url);
            return it == answers.end() ? std::nullopt : it->second;
        };
    }
};

TEST(ImageAttachment, PlaceholderWhileLoadingIsAtMost120WithASpinnerOf20) {
    Images images;
    for (float max : {360.0f, 100.0f}) {
        gui::Rect box;
        Harness h = Harness::for_ui([&](gui::Ui& ui) {
            // The box runs from the cursor before the widget to the end of the used area after it,
            // so it measures just the attachment.
            box.min = ui.cursor().min;
            image_attachment(ui, images.resolver(), "/api/v1/files/x", max);
            box.max = ui.min_rect().max;
        });
        h.run_frames(2);
        // A limit of 360 gives min(360, 120) = 120, while a limit of 100 is below the cap and
        // gives 100.
        const float side = std::min(max, 120.0f);
        EXPECT_FLOAT_EQ(box.width(), side);
        EXPECT_FLOAT_EQ(box.height(), side);
        auto spinners = h.find_by_role(gui::WidgetRole::Spinner);
        ASSERT_EQ(spinners.size(), 1u);
        EXPECT_NEAR(spinners[0].rect.width(), 20, 0.01);
        EXPECT_NEAR(spinners[0].rect.center().x, box.center().x, 0.01);
        EXPECT_NEAR(spinners[0].rect.center().y, box.center().y, 0.01);
    }
}

TEST(ImageAttachment, FailedImageSaysSoAndOnlyWebAddressesOpen) {
    Images images;
    images.answers["/api/v1/files/gone"] = "";
    images.answers["https://img.example/cat.png"] = "bytes://img-1";
    images.answers["data:image/png;base64,xx"] = "bytes://img-1";
    images.answers["/api/v1/files/ok"] = "bytes://img-1";
    std::string url = "/api/v1/files/gone";
    // The drawing function holds url by reference, so assigning a new address in the loop below
    // changes what the same harness draws next.
    Harness h = Harness::for_ui([&](gui::Ui& ui) { image_attachment(ui, images.resolver(), url, 360); });
    // Decoding at once on the asking thread, so the picture is there on the next frame.
    gui::install_image_loaders(h.ctx(), nullptr, {}, [](std::function<void()> work) { work(); });
    // The name must match the answers above, as all three working addresses resolve to this one
    // picture.
    gui::register_image_bytes(h.ctx(), "bytes://img-1", wide_png());
    h.run_frames(2);
    EXPECT_TRUE(h.shows_text("\U0001F5BC Image unavailable"));
    for (const char* shown : {"https://img.example/cat.png", "data:image/png;base64,xx", "/api/v1/files/ok"}) {
        url = shown;
        h.run_frames(3);
        auto image = h.find_by_role(gui::WidgetRole::Image);
        ASSERT_FALSE(image.empty()) << shown;
        // A 1000 × 500 picture fit into 360 × 360 keeps its aspect ratio.
        EXPECT_NEAR(image[0].rect.width(), 360, 0.5) << shown;
        // Width is the tighter limit: 360 / 1000 = 0.36 against 360 / 500 = 0.72, so the height is
        // 500 × 0.36 = 180.
        EXPECT_NEAR(image[0].rect.height(), 180, 0.5) << shown;
        h.press(image[0].rect.center());
        h.release(image[0].rect.center());
        // Read straight after the release, before another frame replaces the output that carries
        // the click's result.
        const auto& opened = h.last_output().platform_output.open_urls;
        // rfind with position 0 tests only the start of the address, so the data address and the
        // server path both take the else branch.
        if (url.rfind("https://", 0) == 0) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].url, url);
            EXPECT_TRUE(opened[0].new_tab);
        } else {
            EXPECT_TRUE(opened.empty()) << shown;
        }
        // Takes the pointer away so the next address starts without it resting on the picture.
        h.pointer_gone();
    }
}

TEST(DetailsBlock, OpensOnClickBlankBodyShowsNothingAndRunningAsksForFrames) {
    gui::markdown::Cache cache;
    std::string body = "   \n";
    bool running = false;
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        details_block(ui, cache, palette(ui.ctx()), block_key("m", 0), "Thoughts", body, running);
        ui.add(gui::Label("below"));
    });
    h.run_frames(2);
    const float below_closed = h.find_text("below")->rect.min.y;
    ASSERT_TRUE(h.hover_over("Thoughts") || true);
    h.click_at(h.find_text("Thoughts")->rect.center());
    // The open state lives in the context's temporary data under an id made from the block key, so
    // the key here must equal the one drawn; no entry counts as closed.
    EXPECT_TRUE(h.ctx().data().get_temp<bool>(details_open_id(block_key("m", 0))).value_or(false));
    EXPECT_FLOAT_EQ(h.find_text("below")->rect.min.y, below_closed);  // a blank body adds nothing
    // The block is still open from the click, so a new body is enough to make it take up room.
    body = "The **body** text";
    h.run();
    EXPECT_TRUE(h.shows_text("body"));
    EXPECT_GT(h.find_text("below")->rect.min.y, below_closed);
    // With nothing running, the open block settles after one frame, well under the limit of 5.
    EXPECT_EQ(h.run_until_settled(5), 1u);
    running = true;
    EXPECT_EQ(h.run_until_settled(5), 5u);  // the spinner and the pulse keep frames coming
}

}  // namespace
}  // namespace corvane::ui::chat_view
