// Settings and code sessions that cannot be written: the failure is said once
// (a toast and a line on stderr) with the file and the reason, the data stays
// in memory, a later save or the runner's retry writes it, and quitting with
// something unsaved says so.

#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/scratch_mount.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using app::ToastKind;

// One way of making the settings folder unwritable, and of mending it.
struct Trouble {
    const char* name;
    const char* reason;  // the system's text for it
    bool needs_mount;
    std::function<void(const fs::path& folder, ScratchMount* mount)> cause;
    std::function<void(const fs::path& folder, ScratchMount* mount)> mend;
};

const Trouble kTroubles[] = {
    {"a file where the folder should be", "Not a directory", false,
     [](const fs::path& folder, ScratchMount*) {
         fs::remove_all(folder);
         std::ofstream(folder) << "not a folder";
     },
     [](const fs::path& folder, ScratchMount*) { fs::remove(folder); }},
    {"a read-only folder", "Read-only file system", true,
     [](const fs::path&, ScratchMount* mount) { ASSERT_TRUE(mount->set_read_only(true)); },
     [](const fs::path&, ScratchMount* mount) { ASSERT_TRUE(mount->set_read_only(false)); }},
    {"a full folder", "No space left on device", true, [](const fs::path&, ScratchMount* mount) { mount->fill(); },
     [](const fs::path&, ScratchMount* mount) { mount->empty(); }},
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SaveFailureTest : public ::testing::Test {
protected:
    void TearDown() override {
        app_.reset();
        mount_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Starts an App whose settings live in `folder`, after `trouble` struck it;
    // false when this machine cannot mount the folder the trouble needs.
    bool start_in_trouble(const Trouble& trouble) {
        app_.reset();
        mount_.reset();
        folder_ = dir_.path() / trouble.name;
        if (trouble.needs_mount) {
            mount_ = std::make_unique<ScratchMount>(folder_, 64 * 1024);
            if (!mount_->mounted()) return false;
            fs::create_directories(folder_ / "code-sessions");
        }
        ::setenv("CORVANE_CONFIG", (folder_ / "config.json").c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        trouble.cause(folder_, mount_.get());
        return true;
    }
    size_t warnings() const {
        return static_cast<size_t>(std::count_if(app_->toasts.begin(), app_->toasts.end(),
                                                 [](const app::Toast& t) { return t.kind == ToastKind::Warning; }));
    }
    bool pump(const std::function<bool()>& done) {
        return gui_->frames_until([&] { app_->frame(); }, done);
    }

    TempDir dir_;
    fs::path folder_;
    std::unique_ptr<ScratchMount> mount_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<app::App> app_;
};

TEST_F(SaveFailureTest, SettingsThatCannotBeWrittenAreReportedOnceAndSavedLater) {
    for (const Trouble& trouble : kTroubles) {
        SCOPED_TRACE(trouble.name);
        if (!start_in_trouble(trouble)) {
            ADD_FAILURE() << "no tmpfs can be mounted here for " << trouble.name;
            continue;
        }
        const fs::path file = folder_ / "config.json";

        ::testing::internal::CaptureStderr();
        app_->config.theme = app::ThemeMode::Dark;
        EXPECT_FALSE(app_->save_config());
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(warnings(), 1u);
        const std::string& toast = app_->toasts.back().text;
        EXPECT_TRUE(toast.starts_with("Could not save the settings: ")) << toast;
        EXPECT_NE(toast.find(file.string()), std::string::npos) << toast;
        EXPECT_TRUE(toast.ends_with(trouble.reason)) << toast;
        EXPECT_NE(said.find("could not save the settings: "), std::string::npos) << said;
        EXPECT_NE(said.find(trouble.reason), std::string::npos) << said;

        // The next change fails the same way: nothing more is said, the choice stays.
        ::testing::internal::CaptureStderr();
        app_->config.widescreen = true;
        EXPECT_FALSE(app_->save_config());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(warnings(), 1u);
        EXPECT_EQ(app_->config.theme, app::ThemeMode::Dark);
        EXPECT_TRUE(app_->config_save_problem);

        // Quitting now says the settings are not saved.
        ::testing::internal::CaptureStderr();
        app_->finish_saves();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("quitting with unsaved settings: "), std::string::npos);

        // Once the folder is mended, the runner's periodic save writes both changes.
        trouble.mend(folder_, mount_.get());
        app_->save();
        EXPECT_FALSE(app_->config_save_problem);
        auto stored = app::Config::load_from(file);
        EXPECT_EQ(stored.theme, app::ThemeMode::Dark);
        EXPECT_TRUE(stored.widescreen);
        ::testing::internal::CaptureStderr();
        app_->finish_saves();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        // A later failure is a new one, and is said again.
        trouble.cause(folder_, mount_.get());
        app_->config.widescreen = false;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(app_->save_config());
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(warnings(), 2u);
        trouble.mend(folder_, mount_.get());
    }
}

TEST_F(SaveFailureTest, CodeSessionsThatCannotBeWrittenAreReportedOnceAndSavedLater) {
    for (const Trouble& trouble : kTroubles) {
        SCOPED_TRACE(trouble.name);
        if (!start_in_trouble(trouble)) {
            ADD_FAILURE() << "no tmpfs can be mounted here for " << trouble.name;
            continue;
        }
        app::code_mode::Session session = app::code_mode::new_session(dir_.path(), "m1", "Fix the build");
        app_->code.sessions.push_back(session);
        const fs::path file = folder_ / "code-sessions" / (session.id + ".json");

        ::testing::internal::CaptureStderr();
        app::code_mode::save_session_copy(*app_, session);
        ASSERT_TRUE(pump([&] { return warnings() == 1; }));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(app_->toasts.back().text,
                  "Could not save the session \"Fix the build\": writing " + file.string() + ": " + trouble.reason);
        EXPECT_NE(said.find("could not save the code session \"Fix the build\": writing " + file.string()),
                  std::string::npos)
            << said;

        // The next change of the session fails too and is not said again.
        app_->code.sessions.back().title = "Fix the build again";
        app::code_mode::save_session_copy(*app_, app_->code.sessions.back());
        app_->code.saver->flush();
        app_->frame();
        EXPECT_EQ(warnings(), 1u);
        EXPECT_FALSE(fs::exists(file));

        // Quitting now names the session that is not saved.
        ::testing::internal::CaptureStderr();
        app_->finish_saves();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "quitting with the code session \"Fix the build again\" unsaved: writing " + file.string()),
                  std::string::npos);

        // Mended, the runner's periodic save writes the newest state of the session.
        trouble.mend(folder_, mount_.get());
        app_->save();
        app_->code.saver->flush();
        ASSERT_TRUE(fs::exists(file));
        auto stored = app::code_mode::read_session(read_file(file));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, "Fix the build again");
        ::testing::internal::CaptureStderr();
        app_->finish_saves();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
}  // namespace corvane::test
