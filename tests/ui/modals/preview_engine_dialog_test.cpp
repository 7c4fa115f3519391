// The wait for the web-engine pack: the dialog while it downloads, and how the
// waiting preview is settled when the download ends or the user stops waiting.

#include "src/preview/pack.hpp"
#include "src/ui/modals/dialogs.hpp"
#include "src/ui/modals/modals.hpp"
#include "tests/ui/modals/support/dialog_fixture.hpp"

namespace corvane::ui::modals {
namespace {

class PreviewEngineDialogTest : public test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        preview::set_pack_state(preview::PackDownloading{0.42f});
    }
    void TearDown() override {
        preview::set_pack_state(preview::PackIdle{});
        DialogTest::TearDown();
    }
    void wait_for_engine() {
        app_->modal = app::Modal::PreviewEngine{{dir_.path() / "page.html", "HTML preview", URL}};
        harness_->run_frames(2);  // a new window is measured before it shows
    }
    std::vector<std::string> opened() const { return gui_->opened_urls(); }

    static constexpr const char* URL = "file:///tmp/corvane-test/page.html";
};

TEST(PreviewEngineStatus, PercentWhileDownloadingThenUnpacking) {
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "Downloading\u2026 0%"}, {0.42f, "Downloading\u2026 42%"},
        {0.999f, "Downloading\u2026 100%"}, {1.0f, "Unpacking\u2026"}, {1.5f, "Unpacking\u2026"}};
    for (const auto& [progress, text] : cases) EXPECT_EQ(preview_status_text(progress), text) << progress;
    EXPECT_FLOAT_EQ(window_width(app::Modal::PreviewEngine{}, 1200), 440);
}

TEST_F(PreviewEngineDialogTest, ShowsTheDownloadAndKeepsWaitingWhileItRuns) {
    wait_for_engine();
    EXPECT_TRUE(harness_->shows_text("Getting the preview engine"));
    EXPECT_TRUE(harness_->shows_text("Downloading\u2026 42%"));
    EXPECT_TRUE(harness_->find("", gui::WidgetRole::ProgressBar));
    EXPECT_LE(harness_->last_output().repaint_delay, 0.1) << "the progress is read again soon";
    EXPECT_TRUE(app_->modal.is<app::Modal::PreviewEngine>());
    EXPECT_TRUE(opened().empty());

    preview::set_pack_state(preview::PackDownloading{1.0f});
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Unpacking\u2026"));
}

TEST_F(PreviewEngineDialogTest, NotWaitingOpensTheBrowserAndTheDownloadGoesOn) {
    // Each way of closing the dialog opens the file in the browser once.
    const std::vector<std::pair<std::string, std::function<void()>>> ways = {
        {"the button", [&] { ASSERT_TRUE(harness_->click("  Open in browser instead  ", gui::WidgetRole::Button)); }},
        {"Escape", [&] { key(gui::Key::Escape); }},
        {"the backdrop", [&] { click_backdrop(); }},
        {"Close", [&] { ASSERT_TRUE(harness_->click("Close")); }},
    };
    size_t expected = 0;
    for (const auto& [name, close] : ways) {
        wait_for_engine();
        close();
        harness_->run();
        EXPECT_TRUE(app_->modal.empty()) << name;
        EXPECT_EQ(opened().size(), ++expected) << name;
        EXPECT_EQ(opened().back(), URL) << name;
        EXPECT_TRUE(std::holds_alternative<preview::PackDownloading>(preview::pack_state())) << name;
    }
}

TEST_F(PreviewEngineDialogTest, TheEndOfTheDownloadSettlesTheRequestByItself) {
    // Failed or gone: the browser at once.
    const std::vector<std::pair<std::string, preview::PackState>> ends = {
        {"failed", preview::PackFailed{"the download is damaged"}},
        {"idle", preview::PackIdle{}},
    };
    for (const auto& [name, end] : ends) {
        preview::set_pack_state(preview::PackDownloading{0.5f});
        const size_t before = opened().size();
        wait_for_engine();
        EXPECT_TRUE(harness_->shows_text("Downloading\u2026 50%")) << name;
        preview::set_pack_state(end);
        harness_->run();
        EXPECT_TRUE(app_->modal.empty()) << name;
        ASSERT_EQ(opened().size(), before + 1) << name;
        EXPECT_EQ(opened().back(), URL) << name;
        harness_->run();
        EXPECT_FALSE(harness_->shows_text("Getting the preview engine")) << name;
    }
    // Ready: the preview window is started (its program is put in the preview
    // folder first) and the request is settled; no dialog to close by hand.
    preview::set_pack_state(preview::PackDownloading{0.9f});
    wait_for_engine();
    preview::set_pack_state(preview::PackReady{});
    harness_->run();
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "preview" / "corvane-preview"));
}

}  // namespace
}  // namespace corvane::ui::modals
