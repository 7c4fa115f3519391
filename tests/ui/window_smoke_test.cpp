// Starts the real client in a virtual X display with its settings and state in a
// temporary folder, lets it draw its first frames and looks at the screenshot.
#include <gtest/gtest.h>

#include "gui/image_loader.hpp"
#include "tests/api/support/loopback_server.hpp"

#include <nlohmann/json.hpp>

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

struct ClientRun {
    fs::path dir, shot, config;
    std::string output;
    int rc = 0;
};

// Runs the client for `frames` frames under Xvfb; an empty optional means no display.
ClientRun run_client(const fs::path& client, const std::string& name, int frames, const std::string& config_text) {
    ClientRun run;
    run.dir = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(run.dir);
    fs::create_directories(run.dir / "config");
    run.shot = run.dir / "shot.png";
    run.config = run.dir / "config" / "config.json";
    if (!config_text.empty()) std::ofstream(run.config) << config_text;
    fs::path log = run.dir / "log.txt";
    // HOME and the XDG folders point into the temporary folder so that no real
    // settings, runner state or icons are touched.
    std::string d = run.dir.string();
    std::string cmd = "cd '" + d + "' && env HOME='" + d + "' XDG_CONFIG_HOME='" + d + "/xdg-config' XDG_DATA_HOME='" + d +
                      "/xdg-data' XDG_STATE_HOME='" + d + "/xdg-state' XDG_BIN_HOME='" + d + "/bin' CORVANE_CONFIG='" +
                      run.config.string() + "' CORVANE_SCREENSHOT='" + run.shot.string() +
                      "' CORVANE_SCREENSHOT_FRAMES=" + std::to_string(frames) +
                      " CORVANE_SEASON=off timeout 120 xvfb-run -a -s '-screen 0 1280x900x24' '" + client.string() +
                      "' >'" + log.string() + "' 2>&1";
    run.rc = std::system(cmd.c_str());
    run.output = read_file(log);
    return run;
}

bool no_display(const ClientRun& run) {
    return run.rc != 0 &&
           (run.output.find("cannot") != std::string::npos || run.output.find("xvfb-run") != std::string::npos);
}

kestrine::PixelImage screenshot(const ClientRun& run) {
    std::string png = read_file(run.shot);
    if (png.empty()) return {};
    gui::DecodedImage decoded =
        gui::decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    return decoded.ok() ? *decoded.image : kestrine::PixelImage{};
}

TEST(ClientWindow, FirstFramesShowTheLoginCard) {
    fs::path client = client_path();
    if (!fs::exists(client)) GTEST_SKIP() << "client not built at " << client;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    ClientRun run = run_client(client, "client-window", 4, "");
    if (no_display(run)) GTEST_SKIP() << "no display could be started: " << run.output;
    ASSERT_EQ(run.rc, 0) << run.output;
    fs::path dir = run.dir, config = run.config;
    std::string output = run.output;
    kestrine::PixelImage img = screenshot(run);
    ASSERT_GT(img.width(), 0u) << "no screenshot; output: " << output;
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

namespace {

TEST(ClientWindow, StoredSessionOpensTheMainWindow) {
    fs::path client = client_path();
    if (!fs::exists(client)) GTEST_SKIP() << "client not built at " << client;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    corvane::test::LoopbackServer server;
    server.seed({{"users",
                  {{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"}, {"name", "Ann"}, {"role", "user"}, {"token", "T"}}}}});
    nlohmann::json config = {{"server_url", server.base_url()}, {"email", "ann@example.com"}, {"token", "T"}};
    // Frames follow one another without waiting while a screenshot is asked for; enough of
    // them that the session check ends well before the last, even on a loaded machine.
    ClientRun run = run_client(client, "client-session", 2400, config.dump());
    if (no_display(run)) GTEST_SKIP() << "no display could be started: " << run.output;
    ASSERT_EQ(run.rc, 0) << run.output;
    kestrine::PixelImage img = screenshot(run);
    ASSERT_GT(img.width(), 0u) << run.output;
    // The side panel on the left is drawn in another colour than the content
    // beside it; the login screen has one background there.
    kestrine::Color side = img.at(100, img.height() - 20);
    kestrine::Color content = img.at(img.width() - 20, img.height() - 20);
    EXPECT_NE(side, content);
    // The session stays stored.
    auto saved = nlohmann::json::parse(read_file(run.config), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(run.config);
    EXPECT_EQ(saved.value("token", ""), "T");
    fs::remove_all(run.dir);
}

}  // namespace
