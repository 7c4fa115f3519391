/*
 * Checks two start-up decisions as plain functions, without an app or a window: the zoom taken
 * from a stored scale, and whether a release check may run for a given executable path.
 */
#include "src/system/startup.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

TEST(StartupTest, StoredScaleIsClampedForTheZoom) {
    EXPECT_FLOAT_EQ(initial_zoom(3.0f), 2.0f);
    EXPECT_FLOAT_EQ(initial_zoom(0.3f), 0.6f);
    EXPECT_FLOAT_EQ(initial_zoom(0.8f), 0.8f);
}

TEST(StartupTest, ReleaseChecksSkipDevelopmentBuilds) {
    struct Case {
        bool url_set;
        std::optional<std::filesystem::path> exe;
        bool allowed;
    };
    // Without a URL, a release or debug folder below a target folder refuses the check, with
    // either kind of slash, and so does an unknown path. A set URL allows it in both situations.
    const Case cases[] = {
        {false, "/home/a/proj/target/release/corvane", false},
        {false, "/home/a/proj/target/debug/corvane", false},
        {false, "C:\\proj\\target\\release\\corvane", false},
        {false, "/x/target/y/release/corvane", false},
        {true, "/home/a/proj/target/release/corvane", true},
        {false, "/home/a/proj/target/corvane", true},
        {false, "/home/a/.local/bin/corvane", true},
        {false, std::nullopt, false},
        {true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe ? c.exe->string() : "none");
        EXPECT_EQ(release_check_allowed(c.url_set, c.exe), c.allowed);
    }
}

}  // namespace
}  // namespace corvane::app
