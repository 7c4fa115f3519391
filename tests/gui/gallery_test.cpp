// Starts the gallery program in a virtual X display, waits for its frames and looks
// at the screenshot it takes.
#include <gtest/gtest.h>

#include "gui/memory.hpp"

#include <unistd.h>
#include <iterator>
#include <thread>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "gui/runner/runner.hpp"
#include "tests/support/eventually.hpp"

namespace {

namespace fs = std::filesystem;

// Finds the gallery relative to the running test binary: the link /proc/self/exe gives its path,
// two parent steps leave its directory's parent, and gui/gui_gallery is added. A test at
// /b/tests/gui_test thus looks for /b/gui/gui_gallery. When the link cannot be read the path comes
// back empty, which does not exist, so the caller skips.
fs::path gallery_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / "gui" / "gui_gallery";
}

// The gallery runs as a separate process, so what is checked comes from the files it leaves: the
// picture, the saved state and, on failure, the log.
TEST(Gallery, DrawsItsWidgetsUnderXvfb) {
    fs::path gallery = gallery_path();
    if (!fs::exists(gallery)) GTEST_SKIP() << "gallery not built at " << gallery;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::path(::testing::TempDir()) / ("gallery-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path shot = dir / "shot.png";
    fs::path state = dir / "state.json";
    fs::path log = dir / "log.txt";
    // The outer timeout turns a hung gallery into a non-zero status, and -a lets xvfb-run choose a
    // free display number. The paths stand in single quotes for the shell, so none of them may
    // contain one.
    std::string cmd = "timeout 120 xvfb-run -a -s '-screen 0 1280x800x24' '" + gallery.string() + "' --frames 4 --screenshot '" +
                      shot.string() + "' --state '" + state.string() + "' --program-cache '" + (dir / "program.bin").string() +
                      "' >'" + log.string() + "' 2>&1";
    // This is a wait status, not the exit code: a command that exits with 1 shows up here as 256.
    // Zero still means success.
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        // No display server or no OpenGL 3.3 in this environment: nothing to look at.
        if (text.str().find("cannot") != std::string::npos || text.str().find("xvfb-run") != std::string::npos)
            GTEST_SKIP() << "no display could be started: " << text.str();
        FAIL() << "gallery failed (" << rc << "): " << text.str();
    }
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, which the step of i * 4
    // below depends on; n receives the file's own count.
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "no screenshot";
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 700);
    // The filled button's blue, the image's gradient and text all show up.
    size_t blue = 0;
    std::set<uint32_t> colours;
    for (int i = 0; i < w * h; ++i) {
        unsigned char* p = px + i * 4;
        if (p[0] == 30 && p[1] == 90 && p[2] == 200) ++blue;
        // Packs red, green and blue into one number, so 30, 90, 200 becomes 0x1E5AC8; alpha is
        // left out and cannot make two equal colours count twice.
        colours.insert(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
    }
    stbi_image_free(px);
    EXPECT_GT(blue, 1000u);
    EXPECT_GT(colours.size(), 500u);
    // The runner saved its state at exit: the window geometry and the UI memory.
    gui::runner::RunnerState saved = gui::runner::load_state(state.string());
    ASSERT_TRUE(saved.window.has_value());
    EXPECT_EQ(saved.window->width, 1000);
    fs::remove_all(dir);
}

// A full state must survive a save and a load; after that the same path is overwritten with three
// broken texts: a cut-off object, an array in place of an object, and a window field of the wrong
// type.
TEST(RunnerState, DamagedFilesStartAfreshAndSavingRoundTrips) {
    fs::path dir = fs::path(::testing::TempDir()) / ("state-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path p = dir / "s.json";
    gui::runner::RunnerState st;
    st.window = gui::runner::WindowGeometry{10, 20, 800, 600, false};
    st.memory = "{\"00000000000000aa\":1}";
    st.storage.set("config", "x");
    ASSERT_TRUE(gui::runner::save_state(p.string(), st));
    auto back = gui::runner::load_state(p.string());
    ASSERT_TRUE(back.window);
    EXPECT_EQ(back.window->height, 600);
    EXPECT_EQ(back.memory, st.memory);
    EXPECT_EQ(back.storage.get("config"), "x");
    for (const char* bad : {"{", "[1,2]", "{\"window\":{\"x\":\"a\"}}"}) {
        // The temporary stream empties the old file and closes at the end of this statement, so
        // the new text is on file before load_state reads it.
        std::ofstream(p) << bad;
        std::string err;
        auto s = gui::runner::load_state(p.string(), &err);
        EXPECT_FALSE(s.window) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
    // Directories cannot be created under /proc, even by root, so this save has to report failure.
    EXPECT_FALSE(gui::runner::save_state("/proc/nonexistent/dir/s.json", st));
    fs::remove_all(dir);
}

// Kept state is read back from a file that may have been damaged: a deeply
// nested value is refused before anything copies or writes it.
TEST(RunnerState, DeeplyNestedValuesAreRefused) {
    // A million levels would exhaust the stack of code that calls itself once per level, so the
    // refusal has to come without such recursion.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    gui::IdData data;
    EXPECT_FALSE(data.deserialize("{\"00000000000000aa\":" + deep + "}"));
    // The surrounding object counts as a level too: 127 arrays inside it make 128 and are
    // accepted, and one more array makes 129 and is refused.
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(data.deserialize("{\"00000000000000aa\":" + at_limit + "}"));
    EXPECT_FALSE(data.deserialize("{\"00000000000000aa\":[" + at_limit + "]}"));

    fs::path dir = fs::path(::testing::TempDir()) / ("deep-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path p = dir / "s.json";
    // The same depth, now through the state file: the refusal must reach the caller of load_state
    // as an error text.
    std::ofstream(p) << "{\"storage\":{\"k\":" << deep << "}}";
    std::string err;
    auto s = gui::runner::load_state(p.string(), &err);
    EXPECT_FALSE(err.empty());
    fs::remove_all(dir);
}

// The link handler is started with none of the window's descriptors: a
// stand-in handler writes down which of them it holds.
TEST(RunnerOpenUrl, HandlerGetsOnlyTheStandardDescriptors) {
    fs::path dir = fs::path(::testing::TempDir()) / ("open-url-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Without close-on-exec this descriptor would pass to a started program unless open_url
    // prevents it. It must be 3 or higher, or it would be one of the standard three the handler
    // may hold.
    const int held = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(held, 3);
    const fs::path handler = dir / "handler";
    // The script tests 0, 1, 2 and the held number against its own /proc entry. It writes to a
    // .part file and renames it, so the awaited name appears with its full content.
    std::ofstream(handler) << "#!/bin/sh\nfor fd in 0 1 2 " << held
                           << "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done > \"$1.part\"; mv \"$1.part\" \"$1\"\n";
    fs::permissions(handler, fs::perms::owner_all);
    const fs::path out = dir / "fds";
    // The handler receives the address as its first argument, so passing the output path as the
    // address tells the script where to write.
    gui::runner::open_url(out.string(), handler.c_str());
    ::close(held);
    ASSERT_TRUE(corvane::testing::eventually([&] { return fs::exists(out); }));
    std::ifstream in(out);
    std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(listed, "0\n1\n2\n");
    fs::remove_all(dir);
}

// The scale is the dpi over 96, so 144 gives 1.5 and 96 gives 1. A tab or a space may follow the
// colon and the last newline may be absent; a missing entry, a word or zero gives no value.
TEST(RunnerScale, XftDpiIsReadFromTheResourceText) {
    EXPECT_FLOAT_EQ(*gui::runner::parse_xft_dpi("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5f);
    EXPECT_FLOAT_EQ(*gui::runner::parse_xft_dpi("Xft.dpi: 96"), 1.0f);
    EXPECT_FALSE(gui::runner::parse_xft_dpi("Xft.hinting:\t1\n"));
    EXPECT_FALSE(gui::runner::parse_xft_dpi("Xft.dpi:\tlots\n"));
    EXPECT_FALSE(gui::runner::parse_xft_dpi("Xft.dpi:\t0\n"));
}

}  // namespace
