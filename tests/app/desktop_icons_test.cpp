/*
 * Checks that outdated desktop icons are replaced with the built-in ones and that helper programs
 * are started properly. The fixture builds its bin and data folders in a temporary directory and
 * passes the short texts "SVG" and "PNG" as icon contents. Commands for the icon caches go to a
 * callback that records them in ran, so no desktop tool is started. The last tests use the real
 * icon data and run real shells.
 */
#include "src/system/desktop_icons.hpp"
#include "src/system/icon_assets.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
// A missing file reads as an empty string, the same as an empty one.
std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DesktopIconsTest : public ::testing::Test {
protected:
    fs::path svg() const { return dir.path() / "data/icons/hicolor/scalable/apps/corvane.svg"; }
    fs::path png() const { return dir.path() / "data/icons/hicolor/256x256/apps/corvane.png"; }
    // The home folder is left unset, so the bin and data folders given here decide every path.
    IconPlaces places(fs::path exe) const {
        return {(dir.path() / "bin").string(), (dir.path() / "data").string(), std::nullopt, exe};
    }
    // Joins each command into one string with a space after every argument, which is why the
    // expected texts end in a space. A quiet command is marked with a prefix.
    bool refresh(const IconPlaces& p) {
        return refresh_desktop_icons(p, "SVG", "PNG", [&](const std::vector<std::string>& argv, bool quiet) {
            std::string line = quiet ? "quiet:" : "";
            for (const auto& a : argv) line += a + " ";
            ran.push_back(line);
        });
    }
    TempDir dir;
    // Grows with each refresh, so a test that refreshes more than once clears it in between.
    std::vector<std::string> ran;
};

TEST_F(DesktopIconsTest, OutdatedIconIsRewrittenAndCachesRefreshedOnce) {
    put(svg(), "old");
    EXPECT_TRUE(refresh(places(dir.path() / "bin/corvane")));
    EXPECT_EQ(get(svg()), "SVG");
    EXPECT_FALSE(fs::exists(png()));  // never installed: left alone
    std::string icons = (dir.path() / "data/icons/hicolor").string();
    // Comparing the whole list fixes the order of the three commands and shows that each runs
    // once.
    EXPECT_EQ(ran, (std::vector<std::string>{
                       "gtk-update-icon-cache -q -t " + icons + " ",
                       "quiet:kbuildsycoca6 ",
                       "dbus-send --session --type=signal /KIconLoader org.kde.KIconLoader.iconChanged int32:0 ",
                   }));
}

TEST_F(DesktopIconsTest, NothingHappensElsewhereOrWhenCurrent) {
    struct Case {
        const char* name;
        bool install_current, install_old;
        fs::path exe;
    };
    const Case cases[] = {
        {"another folder", false, true, "/usr/local/bin/corvane"},
        {"another name", false, true, "bin/corvane-dev"},
        {"no icons installed", false, false, "bin/corvane"},
        {"icons current", true, false, "bin/corvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the icons of the previous row, which would otherwise decide the outcome of the
        // next one.
        fs::remove_all(dir.path() / "data");
        if (c.install_current) {
            put(svg(), "SVG");
            put(png(), "PNG");
        }
        if (c.install_old) put(svg(), "old");
        ran.clear();
        // A relative path in the table means a program inside the temporary folder, whose name is
        // not known when the table is written.
        fs::path exe = c.exe.is_absolute() ? c.exe : dir.path() / c.exe;
        EXPECT_FALSE(refresh(places(exe)));
        EXPECT_TRUE(ran.empty());
        if (c.install_old) {
            EXPECT_EQ(get(svg()), "old");
        }
    }
}

TEST_F(DesktopIconsTest, FoldersFollowHomeWithoutXdgVariables) {
    // Only the PNG is installed this time, under the home folder's default data path.
    put(dir.path() / ".local/share/icons/hicolor/256x256/apps/corvane.png", "old");
    IconPlaces p{std::nullopt, std::nullopt, dir.path().string(), dir.path() / ".local/bin/corvane"};
    EXPECT_TRUE(refresh(p));
    EXPECT_EQ(get(dir.path() / ".local/share/icons/hicolor/256x256/apps/corvane.png"), "PNG");
    // With neither folders nor a home there is no place to look, so nothing is run.
    IconPlaces nowhere{std::nullopt, std::nullopt, std::nullopt, dir.path() / ".local/bin/corvane"};
    ran.clear();
    EXPECT_FALSE(refresh(nowhere));
    EXPECT_TRUE(ran.empty());
}

TEST(IconAssetsTest, BuiltInIconsAreWhatTheyClaim) {
    EXPECT_TRUE(app_icon_svg().starts_with("<svg"));
    auto png = app_icon_png();
    // The checks below read up to byte 24. A PNG starts with an 8-byte signature, then 4 bytes of
    // length and 4 of type, so width and height begin at byte 16. Each is big-endian: 0 0 1 0 is
    // 256.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // IHDR: 256 by 256.
    EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\1\0\0\0\1\0", 8));
}

TEST(RunProgramTest, WaitsForTheProgramAndIgnoresMissingOnes) {
    TempDir dir;
    auto out = dir.path() / "out";
    // The short sleep exposes a call that does not wait: the file would still lack its text when
    // it is read.
    run_program({"sh", "-c", "sleep 0.05; echo done > '" + out.string() + "'"}, true);
    EXPECT_EQ(get(out), "done\n");
    // Passes if the call simply returns.
    run_program({"corvane-no-such-program-here"}, false);
}

TEST(RunProgramTest, ProgramGetsNoneOfTheClientsDescriptors) {
    TempDir dir;
    auto out = dir.path() / "out";
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it to the program.
    int held = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(held, 3);
    // The shell looks up its own descriptors under /proc and prints those that are open; the held
    // number must be missing from the output.
    const std::string check = "for fd in 0 1 2 " + std::to_string(held) + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done";
    run_program({"sh", "-c", check + " > '" + out.string() + "'"}, true);
    ::close(held);
    EXPECT_EQ(get(out), "0\n1\n2\n");
}

}  // namespace
}  // namespace corvane::app
