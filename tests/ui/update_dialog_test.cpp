// The update dialog drawn by the window: its texts by stage, its buttons and
// the pictures written to build/test-output/update_dialog_*.png.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/frame/update_dialog.hpp"
#include "tests/ui/support/window_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::ui::update {
namespace {

using Stage = app::PendingUpdate::Stage;

class UpdateDialogTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // No checksum file: an install started here ends at once, before any download.
        app().pending_update = app::PendingUpdate{
            .release = {"1.3.0", "corvane-1.3.0-linux-amd64.zip", "https://r.example/a.zip", std::nullopt,
                        "https://r.example/release/1.3.0"}};
    }
    // Presses and releases on a shown text; the output is that frame's.
    bool tap(std::string_view text) {
        auto w = harness_->find(text);
        if (!w) return false;
        harness_->press(w->rect.center());
        harness_->release(w->rect.center());
        return true;
    }
    void picture(const std::string& name) {
        EXPECT_TRUE(harness_->save_png((test::picture_dir() / ("update_dialog_" + name + ".png")).string()));
    }
};

TEST_F(UpdateDialogTest, OffersTheReleaseAndNotNowDismissesIt) {
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Update available"));
    EXPECT_TRUE(harness_->shows_text("Corvane 1.3.0 is out. You have " CORVANE_VERSION "."));
    EXPECT_TRUE(harness_->shows_text("What's new (release notes)"));
    EXPECT_TRUE(harness_->find("  Upgrade + relaunch  "));
    picture("available_dark");
    app().config.theme = app::ThemeMode::Light;
    harness_->run_frames(3);
    picture("available_light");

    ASSERT_TRUE(tap("What's new (release notes)"));
    const auto& urls = harness_->last_output().platform_output.open_urls;
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].url, "https://r.example/release/1.3.0");
    EXPECT_TRUE(urls[0].new_tab);

    ASSERT_TRUE(harness_->click("  Not now  "));
    harness_->run_frames(2);
    EXPECT_FALSE(app().pending_update);
    EXPECT_FALSE(harness_->shows_text("Update available"));
}

TEST_F(UpdateDialogTest, OnlyAWebPageIsOpenedForTheRelease) {
    for (const char* page : {"file:///etc/passwd", "http://r.example/release/1.3.0", "javascript:alert(1)"}) {
        app().pending_update->release.page_url = page;
        app().pending_update->stage = Stage::Available;
        harness_->run_frames(2);
        ASSERT_TRUE(tap("What's new (release notes)")) << page;
        EXPECT_TRUE(harness_->last_output().platform_output.open_urls.empty()) << page;
        app().pending_update->stage = Stage::Failed;
        harness_->run_frames(2);
        ASSERT_TRUE(tap("  Download it myself  ")) << page;
        EXPECT_TRUE(harness_->last_output().platform_output.open_urls.empty()) << page;
        harness_->run_frames(1);
        app().pending_update = app::PendingUpdate{.release = {"1.3.0", "corvane-1.3.0-linux-amd64.zip",
                                                              "https://r.example/a.zip", std::nullopt, page}};
    }
}

TEST_F(UpdateDialogTest, ShowsTheInstallsProgressAndIgnoresADismiss) {
    app().pending_update->stage = Stage::Installing;
    app().pending_update->progress->set(0.42f);
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Downloading\u2026 42%"));
    EXPECT_FALSE(harness_->find("  Not now  "));
    EXPECT_FALSE(harness_->find("  Upgrade + relaunch  "));
    picture("installing");
    app().pending_update->progress->set(1.0f);
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Installing\u2026"));

    // A failure that arrives after a dismiss is dropped; during the install the dialog stays.
    app().handle_message(app::AppMessage{app::AppMessage::UpdateInstalled{true, "the download is damaged"}});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("The update didn't work: the download is damaged"));
    picture("failed");
    ASSERT_TRUE(tap("  Download it myself  "));
    EXPECT_EQ(harness_->last_output().platform_output.open_urls.at(0).url, "https://r.example/release/1.3.0");
    harness_->run_frames(2);
    EXPECT_FALSE(app().pending_update);
    app().handle_message(app::AppMessage{app::AppMessage::UpdateInstalled{false, "/x/corvane"}});
    EXPECT_FALSE(app().pending_update);
}

TEST_F(UpdateDialogTest, UpgradeStartsTheInstallWhichReportsBack) {
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("  Upgrade + relaunch  "));
    ASSERT_TRUE(app().pending_update);
    // The install fails at once; a fast machine reports back within the click's own frames.
    EXPECT_TRUE(app().pending_update->stage == Stage::Installing || app().pending_update->stage == Stage::Failed);
    // A generous limit: the install runs on the runtime, which a loaded machine may starve.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app().pending_update->stage == Stage::Installing && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        harness_->run();
    }
    EXPECT_EQ(app().pending_update->stage, Stage::Failed);
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("the release has no checksum file, so the download can't be checked"));
    EXPECT_TRUE(harness_->find("  Close  "));
    // No second try from here: only the release page or closing.
    EXPECT_FALSE(harness_->find("  Upgrade + relaunch  "));
}

TEST(UpdateDialogTexts, ProgressStatus) {
    EXPECT_EQ(progress_status(0), "Downloading\u2026 0%");
    EXPECT_EQ(progress_status(0.999f), "Downloading\u2026 100%");
    EXPECT_EQ(progress_status(1), "Installing\u2026");
}

}  // namespace
}  // namespace corvane::ui::update
