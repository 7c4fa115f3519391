/*
 * Tests tooltips and images shown by URI, by driving small user interfaces through a harness
 * without a real pointer. A harness keeps the lambda that builds its interface and calls it again
 * for the frames it runs, so a test changes a captured variable, runs frames and then looks
 * widgets up by label or role. Image bytes are registered with the harness's context under the URI
 * that the interface shows, and the loader decodes them. Some tests wait for that decoding, while
 * others pass an executor that does the work inside the call. The later tests check which decoded
 * images and textures are kept, and at what size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/testing/harness.hpp"
#include "gui/tooltip.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace gui {
namespace {

using testing::Harness;

TEST(Tooltip, DelayedTextWaitsForTheDelay) {
    Harness h = Harness::for_ui([](Ui& ui) {
        Response r = ui.button("Hover me");
        on_hover_text_after(r, "Later", 0.5);
    });
    h.run();
    ASSERT_TRUE(h.hover_over("Hover me"));
    EXPECT_EQ(h.find("Hover me")->tooltip, "");
    // 0.6 seconds is just past the 0.5 second delay, so the next frame is the first that may show
    // the text.
    h.advance_time(0.6);
    h.run();
    EXPECT_EQ(h.find("Hover me")->tooltip, "Later");
    h.hover({700, 500});
    h.run();
    EXPECT_EQ(h.find("Hover me")->tooltip, "");
}

TEST(Tooltip, InteractiveTooltipStaysOpenWhileThePointerIsInside) {
    int inner_clicks = 0;
    bool enabled = true;
    Harness h = Harness::for_ui([&](Ui& ui) {
        ui.add_enabled_ui(enabled, [&](Ui& row) {
            Response info = row.button("Info");
            // The tooltip holds a real button, so the pointer has to travel from "Info" into the
            // tooltip without closing it. The click on "Inner" below proves that it can.
            on_hover_ui(info, [&](Ui& tip) {
                if (tip.button("Inner").clicked()) ++inner_clicks;
            });
        });
    });
    h.run();
    ASSERT_TRUE(h.hover_over("Info"));
    h.run();
    auto inner = h.find("Inner", WidgetRole::Button);
    ASSERT_TRUE(inner);
    auto info = h.find("Info", WidgetRole::Button);
    // With the tolerance of 12, the button's top may lie from 8 above to 16 below the bottom edge
    // of "Info".
    EXPECT_NEAR(inner->rect.min.y, info->rect.max.y + 4, 12);  // just below, past the frame margin
    ASSERT_TRUE(h.click("Inner"));
    EXPECT_EQ(inner_clicks, 1);
    h.hover({700, 500});
    h.run();
    EXPECT_FALSE(h.find("Inner"));
    // The lambda captured this flag by reference, so the next frame builds the row disabled. The
    // same hover that opened the tooltip before must now open nothing.
    enabled = false;
    h.run();
    h.hover_over("Info");
    h.run();
    EXPECT_FALSE(h.find("Inner"));
}

std::vector<uint8_t> tiny_png() {
    const uint8_t pixels[] = {10, 20, 30, 255, 40, 50, 60, 255};
    std::vector<uint8_t> out;
    // The encoder hands its output to this callback, with `&out` as the context. Appending keeps
    // the result right however many pieces the data comes in.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, 2, 1, 4, pixels, 8);
    return out;
}

TEST(UriImage, ShowsReadyImagesAndAPlaceholderForFailures) {
    Harness h = Harness::for_ui([](Ui& ui) {
        ui.add(UriImage("bytes://logo").fit_to_exact_size({28, 28}).corner_radius(CornerRadius::same(8)));
        Response broken = ui.add(UriImage("bytes://broken").max_size({40, 40}));
        broken.on_hover_text("broken image");
    });
    register_image_bytes(h.ctx(), "bytes://logo", tiny_png());
    // These bytes are registered but are no image, so the failure comes from decoding. That is why
    // the error checked below is about the format and not about missing bytes.
    register_image_bytes(h.ctx(), "bytes://broken", {1, 2, 3});
    // Decoding runs on the loader's thread: wait for it without any timing claim.
    for (int i = 0; i < 2000 && h.find_by_role(WidgetRole::Image).empty(); ++i) {
        h.run();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto images = h.find_by_role(WidgetRole::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FLOAT_EQ(images[0].rect.width(), 28);
    EXPECT_EQ(load_uri_texture(h.ctx(), "bytes://broken").status, ImageStatus::Failed);
    EXPECT_NE(load_uri_texture(h.ctx(), "bytes://broken").error.find("unknown image format"), std::string::npos);
}

TEST(UriImage, ImagesNotShownForAWhileAreFreedAndComeBackWhenShownAgain) {
    bool show_logo = true;
    Harness h = Harness::for_ui([&](Ui& ui) {
        if (show_logo) ui.add(UriImage("bytes://evicted").fit_to_exact_size({28, 28}));
        ui.add(UriImage("bytes://kept").fit_to_exact_size({28, 28}));
    });
    // Both limits must be passed before an image is freed: more than a few passes hidden and more
    // than a few seconds. The steps below pass one limit at a time, then both.
    set_image_eviction(h.ctx(), {.passes = 10, .seconds = 5});
    register_image_bytes(h.ctx(), "bytes://evicted", tiny_png());
    register_image_bytes(h.ctx(), "bytes://kept", tiny_png());
    auto wait_for_images = [&](size_t n) {
        for (int i = 0; i < 2000 && h.find_by_role(WidgetRole::Image).size() < n; ++i) {
            h.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Compares for equality, so a timeout and a surplus image both count as failure.
        return h.find_by_role(WidgetRole::Image).size() == n;
    };
    ASSERT_TRUE(wait_for_images(2));
    // Counts every live texture in the registry, whatever it is for, so the checks compare with
    // the count taken while both images were shown.
    auto live = [&] { return h.ctx().textures()->registry.live_count(); };
    const size_t live_shown = live();
    auto loader = image_loader(h.ctx());
    ASSERT_EQ(loader->decoded_count(), 2u);

    // Hidden for many passes but a short while, then a short while of few passes: kept.
    show_logo = false;
    // Thirty passes exceed the limit of 10, but their time has to stay under 5 seconds for the
    // image to be kept.
    h.run_frames(30);
    EXPECT_EQ(live(), live_shown);
    h.advance_time(10);
    // From here frames take no time, so only `advance_time` moves the clock and passes and seconds
    // can be varied apart. Showing the logo for one frame starts its hidden time afresh.
    h.set_frame_step(0);
    show_logo = true;
    h.run();
    show_logo = false;
    h.advance_time(10);
    // Ten seconds exceed the limit of 5, but three passes are fewer than 10.
    h.run_frames(3);
    EXPECT_EQ(live(), live_shown);
    EXPECT_EQ(loader->decoded_count(), 2u);

    // Both long and many: the decoded image and its texture go; the one on screen stays.
    h.run_frames(10);
    EXPECT_EQ(live(), live_shown - 1);
    EXPECT_EQ(loader->decoded_count(), 1u);
    EXPECT_EQ(loader->peek("bytes://kept").status, ImageStatus::Ready);
    // `peek` only reports the state. `load` would decode the image again, since its bytes are
    // still registered.
    const ImageState gone = loader->peek("bytes://evicted");
    EXPECT_EQ(gone.status, ImageStatus::Failed);
    EXPECT_TRUE(gone.error.empty());  // unknown again, not failed

    // Shown again, it loads again from its registered bytes.
    h.set_frame_step(1.0 / 60.0);
    show_logo = true;
    ASSERT_TRUE(wait_for_images(2));
    EXPECT_EQ(live(), live_shown);
}

TEST(ImageLoader, EvictableBytesLeaveWithTheirImage) {
    // The executor runs the work inside the call, so `load` can return a finished state the first
    // time.
    ImageLoader loader({}, [](std::function<void()> work) { work(); });
    loader.register_bytes("bytes://owned", tiny_png());
    loader.register_bytes("bytes://data", tiny_png(), true);
    for (const char* uri : {"bytes://owned", "bytes://data"}) ASSERT_EQ(loader.load(uri).status, ImageStatus::Ready);
    loader.evict("bytes://owned");
    loader.evict("bytes://data");
    EXPECT_EQ(loader.decoded_count(), 0u);
    EXPECT_EQ(loader.load("bytes://owned").status, ImageStatus::Ready);
    const ImageState data = loader.load("bytes://data");
    EXPECT_EQ(data.status, ImageStatus::Failed);
    EXPECT_NE(data.error.find("no bytes are registered"), std::string::npos);
}

// A grey PNG of `width` x `height`.
std::vector<uint8_t> large_png(int width, int height) {
    // Widening each factor first keeps the product out of `int` arithmetic. The value 128 fills
    // the alpha channel as well, so the grey is half transparent.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 128);
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

// Runs loader work on the calling thread, so the tests below can count on a fixed number of frames
// instead of waiting.
Executor at_once() {
    return [](std::function<void()> work) { work(); };
}

// A picture far larger than its box is decoded for the box's pixels at the current scale,
// sharp at 1 and 2, and again when the box or the scale grows; its place is the same.
TEST(UriImage, PicturesAreDecodedForTheirBoxAtTheCurrentScale) {
    float side = 100;
    Harness h = Harness::for_ui([&](Ui& ui) {
        // The source is twice as wide as high, so a square limit of 100 gives a picture of 100 x
        // 50 points.
        ui.add(UriImage("bytes://big").max_size({side, side}));
        ui.add(UriImage("bytes://big-svg").fit_to_exact_size({side / 2, side / 4}));
    });
    install_image_loaders(h.ctx(), nullptr, {}, at_once());
    register_image_bytes(h.ctx(), "bytes://big", large_png(1600, 800));
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8192\" height=\"4096\"><rect width=\"100%\" height=\"100%\"/></svg>";
    register_image_bytes(h.ctx(), "bytes://big-svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    auto loader = image_loader(h.ctx());
    struct Step {
        float ppp;
        float side;
        kestrine::ImageSize png, svg;
    };
    // The expected sizes are points times scale. In the last step the PNG's 300 x 150 points at
    // scale 2 make 600 x 300 pixels, and the SVG's box of 150 x 75 points makes 300 x 150.
    for (const Step& step : {Step{1, 100, {100, 50}, {50, 25}}, Step{2, 100, {200, 100}, {100, 50}},
                             Step{2, 300, {600, 300}, {300, 150}}}) {
        h.set_pixels_per_point(step.ppp);
        side = step.side;
        h.run_frames(3);
        const auto shown = h.find_by_role(WidgetRole::Image);
        ASSERT_EQ(shown.size(), 2u) << step.ppp << " " << step.side;
        // Widget rectangles are in points, so they follow `side` alone and stay the same when only
        // the scale changes.
        EXPECT_NEAR(shown[0].rect.width(), step.side, 0.5);
        EXPECT_NEAR(shown[0].rect.height(), step.side / 2, 0.5);
        EXPECT_EQ(loader->peek("bytes://big").image->size, step.png) << step.ppp << " " << step.side;
        EXPECT_EQ(loader->peek("bytes://big-svg").image->size, step.svg) << step.ppp << " " << step.side;
    }
}

// With a budget of two shown pictures, pictures shown one after another leave at most
// that many decoded, and their textures go with them.
TEST(UriImage, PicturesLetGoByTheBudgetTakeTheirTexturesAlong) {
    int shown = 0;
    Harness h = Harness::for_ui([&](Ui& ui) { ui.add(UriImage("bytes://p" + std::to_string(shown)).max_size({100, 100})); });
    install_image_loaders(h.ctx(), nullptr, {}, at_once());
    // One picture decoded at 100 x 50 takes 20,000 bytes, so this is 80,000. The checks below
    // still hold the decoded bytes to 40,000, two pictures, so the budget does not stand for
    // decoded bytes alone.
    set_image_budget(h.ctx(), 2 * 2 * 100 * 50 * 4);
    for (int i = 0; i < 8; ++i) register_image_bytes(h.ctx(), "bytes://p" + std::to_string(i), large_png(800, 400));
    h.run_frames(2);
    // The baseline with one picture on screen; a second one still held may add one texture to it.
    const size_t live_one = h.ctx().textures()->registry.live_count();
    auto loader = image_loader(h.ctx());
    for (shown = 0; shown < 8; ++shown) {
        h.run_frames(3);
        ASSERT_EQ(h.find_by_role(WidgetRole::Image).size(), 1u) << shown;
        EXPECT_LE(loader->decoded_bytes(), 2u * 100 * 50 * 4) << shown;
        EXPECT_LE(h.ctx().textures()->registry.live_count(), live_one + 1) << shown;
    }
    EXPECT_EQ(loader->decoded_count(), 2u);
}

}  // namespace
}  // namespace gui
