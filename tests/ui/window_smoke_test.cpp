// Starts the real client in a virtual X display with its settings and state in a
// temporary folder, lets it draw its first frames and looks at the screenshot.
#include <gtest/gtest.h>

#include "gui/image_loader.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path client_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / "src" / "corvane";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ClientWindow, FirstFramesShowTheLoginCard) {
    fs::path client = client_path();
    if (!fs::exists(client)) GTEST_SKIP() << "client not built at " << client;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    fs::path dir = fs::path(::testing::TempDir()) / ("client-window-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path shot = dir / "shot.png";
    fs::path config = dir / "config" / "config.json";
    fs::path log = dir / "log.txt";
    // HOME and the XDG folders point into the temporary folder so that no real
    // settings, runner state or icons are touched.
    std::string d = dir.string();
    std::string cmd = "cd '" + d + "' && env HOME='" + d + "' XDG_CONFIG_HOME='" + d + "/xdg-config' XDG_DATA_HOME='" + d +
                      "/xdg-data' XDG_STATE_HOME='" + d + "/xdg-state' XDG_BIN_HOME='" + d + "/bin' CORVANE_CONFIG='" +
                      config.string() + "' CORVANE_SCREENSHOT='" + shot.string() +
                      "' CORVANE_SCREENSHOT_FRAMES=4 CORVANE_SEASON=off timeout 120 xvfb-run -a -s '-screen 0 1280x900x24' '" +
                      client.string() + "' >'" + log.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::string output = read_file(log);
    if (rc != 0) {
        // No display server or no OpenGL 3.3 here: nothing to look at.
        if (output.find("cannot") != std::string::npos || output.find("xvfb-run") != std::string::npos)
            GTEST_SKIP() << "no display could be started: " << output;
        FAIL() << "client failed (" << rc << "): " << output;
    }
    std::string png = read_file(shot);
    ASSERT_FALSE(png.empty()) << "no screenshot; output: " << output;
    gui::DecodedImage decoded =
        gui::decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const kestrine::PixelImage& img = *decoded.image;
    EXPECT_EQ(img.width(), 1200u);
    EXPECT_EQ(img.height(), 800u);

    // The background is the colour of a corner; the card in the middle differs
    // from it over much of its area and holds text of several shades.
    kestrine::Color background = img.at(4, img.height() - 4);
    size_t differing = 0, total = 0;
    std::vector<bool> shades(256);
    for (size_t y = img.height() / 3; y < img.height() * 2 / 3; ++y) {
        for (size_t x = img.width() / 2 - 150; x < img.width() / 2 + 150; ++x) {
            kestrine::Color c = img.at(x, y);
            ++total;
            if (c != background) ++differing;
            shades[c.g] = true;
        }
    }
    EXPECT_GT(differing, total / 2) << "the middle of the window looks like the background";
    EXPECT_GT(std::count(shades.begin(), shades.end(), true), 20) << "no text or edges in the card";
    // The corners far from the card keep the background.
    EXPECT_EQ(img.at(4, 4 + img.height() / 2), background);

    // The settings were saved when the window closed.
    EXPECT_TRUE(fs::exists(config)) << output;
    fs::remove_all(dir);
}

}  // namespace
