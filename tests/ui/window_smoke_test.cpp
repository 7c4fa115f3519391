// Starts the real client in a virtual X display with its settings and state in a
// temporary folder, lets it draw its first frames and looks at the screenshot.
#include <gtest/gtest.h>

#include "gui/image_loader.hpp"
#include "tests/api/support/loopback_server.hpp"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path client_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / "src" / "corvane";
}

// Why a test that opens the real window cannot run here; empty when it can.
std::string why_no_window_test(const fs::path& client) {
    if (!fs::exists(client)) return "client not built at " + client.string();
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) return "xvfb-run is not installed";
    return {};
}

// A user whose token "T" a stored session can carry.
void seed_signed_in_ann(corvane::test::LoopbackServer& server) {
    server.seed({{"users",
                  {{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"}, {"name", "Ann"}, {"role", "user"}, {"token", "T"}}}}});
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
    const fs::path client = client_path();
    if (std::string why = why_no_window_test(client); !why.empty()) GTEST_SKIP() << why;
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
    const fs::path client = client_path();
    if (std::string why = why_no_window_test(client); !why.empty()) GTEST_SKIP() << why;
    corvane::test::LoopbackServer server;
    seed_signed_in_ann(server);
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

TEST(ClientWindow, CodeModeShowsTheProjectFolder) {
    const fs::path client = client_path();
    if (std::string why = why_no_window_test(client); !why.empty()) GTEST_SKIP() << why;
    corvane::test::LoopbackServer server;
    seed_signed_in_ann(server);
    const fs::path project = fs::path(::testing::TempDir()) / ("code-project-" + std::to_string(getpid()));
    fs::create_directories(project);
    nlohmann::json config = {{"server_url", server.base_url()}, {"email", "ann@example.com"}, {"token", "T"},
                             {"app_mode", "Code"}, {"code_folders", {project.string()}}};
    ClientRun run = run_client(client, "client-code-mode", 2400, config.dump());
    if (no_display(run)) GTEST_SKIP() << "no display could be started: " << run.output;
    ASSERT_EQ(run.rc, 0) << run.output;
    kestrine::PixelImage img = screenshot(run);
    ASSERT_GT(img.width(), 0u) << run.output;
    const fs::path pictures = fs::path(CORVANE_BINARY_DIR) / "test-output";
    fs::create_directories(pictures);
    fs::copy_file(run.shot, pictures / "window_code_mode.png", fs::copy_options::overwrite_existing);
    // The main window with its side panel, not the login screen.
    EXPECT_NE(img.at(100, img.height() - 20), img.at(img.width() - 20, img.height() - 20));
    auto saved = nlohmann::json::parse(read_file(run.config), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(run.config);
    EXPECT_EQ(saved.value("app_mode", ""), "Code");
    EXPECT_EQ(saved.value("code_folders", nlohmann::json::array()), nlohmann::json::array({project.string()}));
    fs::remove_all(run.dir);
    fs::remove_all(project);
}

TEST(ClientWindow, WithoutADisplayTheClientFailsWithAClearMessage) {
    fs::path client = client_path();
    if (!fs::exists(client)) GTEST_SKIP() << "client not built at " << client;
    fs::path dir = fs::path(::testing::TempDir()) / ("client-no-display-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    fs::path shot = dir / "shot.png", log = dir / "log.txt";
    // No X11 display, and a runtime folder without a Wayland socket.
    std::string d = dir.string();
    std::string cmd = "cd '" + d + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME='" + d +
                      "' XDG_CONFIG_HOME='" + d + "/xdg-config' XDG_DATA_HOME='" + d + "/xdg-data' XDG_STATE_HOME='" + d +
                      "/xdg-state' XDG_RUNTIME_DIR='" + d + "/runtime' CORVANE_CONFIG='" + d +
                      "/config.json' CORVANE_SCREENSHOT='" + shot.string() + "' timeout 60 '" + client.string() +
                      "' >'" + log.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::string output = read_file(log);
    ASSERT_TRUE(WIFEXITED(rc)) << output;
    EXPECT_EQ(WEXITSTATUS(rc), 1) << output;
    EXPECT_NE(output.find("corvane: no display: cannot reach an X11 or Wayland display to open the window on "
                          "(DISPLAY is not set, WAYLAND_DISPLAY is not set)"),
              std::string::npos)
        << output;
    // Nothing was drawn off-screen.
    EXPECT_FALSE(fs::exists(shot));
    fs::remove_all(dir);
}

// Frame times (seconds on the GUI clock) from the client's CORVANE_FRAME_TIMING lines.
std::vector<double> frame_times(const std::string& log) {
    std::vector<double> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        double t = 0, dt = 0;
        if (std::sscanf(line.c_str(), "frame %lf dt %lf ms", &t, &dt) == 2) out.push_back(t);
    }
    return out;
}

TEST(ClientWindow, FramesFollowTheDisplayAndAnIdleWindowDrawsNothing) {
    const fs::path client = client_path();
    if (std::string why = why_no_window_test(client); !why.empty()) GTEST_SKIP() << why;
    corvane::test::LoopbackServer server;
    seed_signed_in_ann(server);
    fs::path dir = fs::path(::testing::TempDir()) / ("client-idle-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    std::string d = dir.string();
    std::ofstream(dir / "config" / "config.json")
        << nlohmann::json{{"server_url", server.base_url()}, {"email", "ann@example.com"}, {"token", "T"}}.dump();
    fs::path log = dir / "log.txt", pid_file = dir / "pid";
    // The window runs until it is closed; the shell tells its process id to close it with SIGTERM.
    std::string cmd = "cd '" + d + "' && env HOME='" + d + "' XDG_CONFIG_HOME='" + d + "/xdg-config' XDG_DATA_HOME='" + d +
                      "/xdg-data' XDG_STATE_HOME='" + d + "/xdg-state' CORVANE_CONFIG='" + d +
                      "/config/config.json' CORVANE_FRAME_TIMING=1 CORVANE_SEASON=off timeout 180 xvfb-run -a -s "
                      "'-screen 0 1280x900x24' sh -c 'echo $$ >\"" + pid_file.string() + "\"; exec \"" + client.string() +
                      "\"' >'" + log.string() + "' 2>&1";
    int rc = -1;
    std::thread runner([&] { rc = std::system(cmd.c_str()); });

    auto signed_in = [&] {
        for (const auto& entry : server.log())
            if (entry.value("path", "").starts_with("/api/v1/chats/")) return true;
        return false;
    };
    // Signed in, then a quiet stretch of two seconds without a frame; a window that
    // keeps drawing never gets one.
    using clock = std::chrono::steady_clock;
    auto give_up = clock::now() + std::chrono::seconds(90);
    bool in = false, quiet = false;
    size_t frames = 0;
    auto last_change = clock::now();
    while (clock::now() < give_up && !quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!in) {
            in = signed_in();
            last_change = clock::now();
            continue;
        }
        size_t now_frames = frame_times(read_file(log)).size();
        if (now_frames != frames) {
            frames = now_frames;
            last_change = clock::now();
        }
        quiet = clock::now() - last_change >= std::chrono::seconds(2);
    }
    std::string pid_text = read_file(pid_file);
    if (!pid_text.empty()) kill(static_cast<pid_t>(std::stol(pid_text)), SIGTERM);
    runner.join();
    std::string output = read_file(log);
    if (rc != 0 && output.find("xvfb-run") != std::string::npos) GTEST_SKIP() << "no display could be started: " << output;
    EXPECT_EQ(rc, 0) << output;
    EXPECT_TRUE(in) << output;
    EXPECT_TRUE(quiet) << "the signed-in window kept drawing: " << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);

    // While it drew (the session check, the first lists), frames were at least about
    // one refresh of the virtual display (60 Hz) apart, not back to back. A loaded machine
    // can take so long over the first frames that only two are drawn; one gap still counts.
    std::vector<double> times = frame_times(output);
    ASSERT_GE(times.size(), 2u) << output;
    double closest = 1;
    for (size_t i = 1; i < times.size(); ++i) closest = std::min(closest, times[i] - times[i - 1]);
    EXPECT_GE(closest, 0.012) << output;
    fs::remove_all(dir);
}

// Libraries that only some actions need are opened by the first of them: the dynamic
// loader's own list of what it maps at start leaves them out.
TEST(ClientStart, LibrariesOfLaterActionsAreNotLoadedAtStart) {
    const fs::path client = client_path();
    if (!fs::exists(client)) GTEST_SKIP() << "client not built at " << client;
    const fs::path dir = fs::path(::testing::TempDir()) / ("client-libraries-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path list = dir / "libraries.txt";
    std::string cmd = "env LD_TRACE_LOADED_OBJECTS=1 '" + client.string() + "' >'" + list.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string loaded = read_file(list);
    ASSERT_NE(loaded.find("libSDL2"), std::string::npos) << loaded;
    for (const char* later : {"libcurl", "librsvg", "libgio", "libarchive"})
        EXPECT_EQ(loaded.find(later), std::string::npos) << later << " is loaded at start:\n" << loaded;
    fs::remove_all(dir);
}

}  // namespace
