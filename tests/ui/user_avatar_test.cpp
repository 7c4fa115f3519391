// Profile pictures in the whole window against the loopback server: the user area, its
// menu, the account tab and the admin table show each user's picture once it is fetched
// and decoded, and the letter avatar for a picture that does not decode.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/core/base64.hpp"
#include "tests/ui/support/window_live_fixture.hpp"

#include "gui/image_loader.hpp"
#include "gui/testing/drawing_processes.hpp"
#include "gui/testing/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>

namespace corvane::app {
namespace {

constexpr gui::Color kRed{200, 40, 40, 255};
constexpr gui::Color kBlue{30, 120, 200, 255};

// A picture of one colour as a data URL, as the web client stores it.
std::string picture_url(gui::Color colour) {
    const std::string path = (test::picture_dir() / "profile_picture_source.png").string();
    EXPECT_TRUE(gui::testing::write_png(path, kestrine::PixelImage::filled({32, 32}, colour)));
    std::ifstream in(path, std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return "data:image/png;base64," + base64::encode(png);
}

class UserAvatars : public test::WindowLiveTest {
protected:
    void SetUp() override {
        ::setenv("CORVANE_SEASON", "off", 1);  // nothing falls over the pictures
        decodes_before_ = gui::decodes_started();
        WindowLiveTest::SetUp();
        // Bob's picture is answered by a proxy's sign-in page.
        server_->fault({{"path", "/api/v1/users/bob/profile/image"},
                        {"status", 200},
                        {"body", "<!doctype html><title>Sign in</title>"},
                        {"headers", {{"Content-Type", "text/html"}}}});
    }
    void TearDown() override {
        WindowLiveTest::TearDown();
        ::unsetenv("CORVANE_SEASON");
    }
    nlohmann::json seed() override {
        nlohmann::json ann = test::kAnn;
        ann["role"] = "admin";
        ann["profile_image_url"] = picture_url(kRed);
        return {{"users",
                 {ann,
                  {{"id", "bob"}, {"email", "bob@example.com"}, {"name", "Bob"}},
                  {{"id", "cara"}, {"email", "cara@example.com"}, {"name", "Cara"}, {"profile_image_url", picture_url(kBlue)}}}}};
    }
    // The colour in the middle of the picture just left of the text on its row, if one is there.
    std::optional<gui::Color> picture_left_of(const gui::ShownText& text) {
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::Image)) {
            if (w.rect.max.x <= text.rect.min.x + 0.5f && text.rect.min.x - w.rect.max.x < 20 &&
                text.rect.center().y > w.rect.min.y && text.rect.center().y < w.rect.max.y) {
                const kestrine::PixelImage shot = harness_->render();
                const gui::Pos2 c = w.rect.center();
                return shot.pixels[static_cast<size_t>(c.y) * shot.width() + static_cast<size_t>(c.x)];
            }
        }
        return std::nullopt;
    }
    // Whether the letter avatar's letter stands just left of the text.
    bool letter_left_of(const gui::ShownText& text, const std::string& letter) {
        for (const auto& t : harness_->texts())
            if (t.text == letter && t.rect.max.x <= text.rect.min.x && text.rect.min.x - t.rect.max.x < 30 &&
                std::abs(t.rect.center().y - text.rect.center().y) < 10)
                return true;
        return false;
    }
    std::vector<gui::ShownText> all(const std::string& text) {
        std::vector<gui::ShownText> out;
        for (const auto& t : harness_->texts())
            if (t.text == text) out.push_back(t);
        return out;
    }
    // Frames until every shown `name` has a picture of `colour` beside it.
    bool pictures_beside(const std::string& name, gui::Color colour, size_t count) {
        return pump([&] {
            const auto names = all(name);
            if (names.size() < count) return false;
            for (const auto& t : names)
                if (picture_left_of(t) != colour) return false;
            return true;
        });
    }
    void click_text(const std::string& text) {
        const auto found = harness_->find_text(text);
        ASSERT_TRUE(found) << text;
        harness_->click_at(found->rect.center());
        harness_->run_frames(3);
    }
    uint64_t decodes_before_ = 0;
};

TEST_F(UserAvatars, PicturesShowWhereTheUserIsShownAndTheLetterWhenOneDoesNotDecode) {
    // The user area at the foot of the sidebar.
    ASSERT_TRUE(pictures_beside("Ann", kRed, 1)) << "the user area";

    // Its menu's header.
    click_text("Ann");
    ASSERT_TRUE(harness_->find_text("Admin Panel"));
    EXPECT_TRUE(pictures_beside("Ann", kRed, 2)) << "the user menu";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "user_avatar_menu.png").string()));

    // The account tab of the settings.
    click_text("Settings");
    click_text("Account");
    ASSERT_TRUE(harness_->find_text("Name"));
    EXPECT_TRUE(pump([&] {
        for (const auto& t : all("Ann"))
            if (t.rect.max.y < 600 && picture_left_of(t) == kRed) return true;  // not the user area's
        return false;
    })) << "the account tab";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "user_avatar_account.png").string()));
    harness_->press_key(gui::Key::Escape);
    harness_->run_frames(3);

    // The admin table: each user's own picture, Bob's letter.
    click_text("Ann");
    click_text("Admin Panel");
    ASSERT_TRUE(pump([&] { return harness_->find_text("Cara").has_value() && harness_->find_text("Bob").has_value(); }));
    EXPECT_TRUE(pictures_beside("Cara", kBlue, 1)) << "Cara's row";
    EXPECT_TRUE(pump([&] {
        for (const auto& t : all("Ann"))
            if (t.rect.min.x > 300 && picture_left_of(t) == kRed) return true;
        return false;
    })) << "Ann's row";
    const auto bob = harness_->find_text("Bob");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(pump([&] {
        auto known = app().image_uris.find("/api/v1/users/bob/profile/image");
        return known != app().image_uris.end() && known->second.has_value();
    }));
    harness_->run_frames(3);
    EXPECT_EQ(*app().image_uris["/api/v1/users/bob/profile/image"], "") << "a page is no picture";
    EXPECT_FALSE(picture_left_of(*harness_->find_text("Bob")));
    EXPECT_TRUE(letter_left_of(*harness_->find_text("Bob"), "B"));
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "user_avatar_admin.png").string()));

    // Every picture was asked for once, with the user's token.
    size_t asked = 0;
    size_t pictures = 0;
    for (const auto& entry : server_->log()) {
        const std::string path = entry.value("path", "");
        pictures += path.ends_with("/profile/image") || path == "/static/favicon.png";
        if (!path.ends_with("/profile/image") || !path.starts_with("/api/v1/users/")) continue;
        ++asked;
        EXPECT_EQ(entry["headers"].value("authorization", ""), "Bearer T");
    }
    EXPECT_EQ(asked, 3u);
    // And decoded once, when it arrived: the screens draw the image that decode made.
    EXPECT_EQ(gui::decodes_started() - decodes_before_, pictures);
}

// Ann's picture is an SVG that would take minutes to draw.
class CostlyAvatar : public test::WindowLiveTest {
protected:
    nlohmann::json seed() override {
        const std::vector<uint8_t> svg = gui::testing::costly_svg();
        nlohmann::json ann = test::kAnn;
        ann["profile_image_url"] = "data:image/svg+xml;base64," + base64::encode(std::string(svg.begin(), svg.end()));
        return {{"users", {ann}}};
    }
    static constexpr const char* kAnnPicture = "/api/v1/users/u1/profile/image";
};

TEST_F(CostlyAvatar, IsRefusedAndTheLetterStandsInItsPlace) {
    ASSERT_TRUE(pump(
        [&] {
            auto known = app().image_uris.find(kAnnPicture);
            return known != app().image_uris.end() && known->second.has_value();
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(*app().image_uris[kAnnPicture], "");
    harness_->run_frames(3);
    const auto ann = harness_->find_text("Ann");
    ASSERT_TRUE(ann);
    bool letter = false;
    for (const auto& t : harness_->texts())
        letter |= t.text == "A" && t.rect.max.x <= ann->rect.min.x && std::abs(t.rect.center().y - ann->rect.center().y) < 10;
    EXPECT_TRUE(letter);
    EXPECT_EQ(gui::testing::svg_drawing_processes(), 0);
}

TEST_F(CostlyAvatar, QuittingWhileItIsDrawnDoesNotWaitForIt) {
    const double spent_before = gui::testing::children_cpu_seconds();
    ASSERT_TRUE(pump([] { return gui::testing::svg_drawing_processes() > 0; }, std::chrono::seconds(60)));
    // The window goes as the program's end takes it down.
    auto quitting = std::async(std::launch::async, [&] {
        harness_.reset();
        window_.reset();
    });
    ASSERT_EQ(quitting.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(gui::testing::svg_drawing_processes(), 0);
    // Killed, not left to use up its budget of processor time.
    EXPECT_LT(gui::testing::children_cpu_seconds() - spent_before, gui::ImageLimits{}.svg_cpu_seconds);
}

}  // namespace
}  // namespace corvane::app
