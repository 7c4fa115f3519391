// The painter's shader program kept between runs: the file's checks, and the
// gallery under Xvfb drawing the same frame from a kept program as from compiled shaders.
#include <gtest/gtest.h>

#include "gui/image_loader.hpp"
#include "gui/runner/program_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using gui::runner::ProgramBinary;

ProgramBinary sample_binary() {
    ProgramBinary b;
    b.format = 0x8e2b;
    for (int i = 0; i < 3000; ++i) b.bytes.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProgramCache, FileRoundTripsOnlyForItsIdentityAndWhenWhole) {
    const std::string identity = "Mesa\nllvmpipe\n4.5 (Core Profile) Mesa 22.3.6\nshader sources";
    const ProgramBinary binary = sample_binary();
    const std::string file = gui::runner::encode_program_cache(identity, binary);
    ASSERT_EQ(gui::runner::decode_program_cache(file, identity), binary);

    std::string flipped = file;
    flipped[flipped.size() - 100] ^= 0x01;
    std::string bad_magic = file;
    bad_magic[0] = 'x';
    std::string huge_length = file;
    // The identity's length field claims more than any file may hold.
    huge_length[21] = '\xff', huge_length[22] = '\xff', huge_length[23] = '\xff', huge_length[24] = '\x7f';
    const struct {
        const char* name;
        std::string file;
        std::string identity;
    } refused[] = {
        {"another driver or other sources", file, identity + " v2"},
        {"a payload byte changed", flipped, identity},
        {"cut short", file.substr(0, file.size() - 1), identity},
        {"cut inside the header", file.substr(0, 30), identity},
        {"bytes after the payload", file + "x", identity},
        {"another magic", bad_magic, identity},
        {"an absurd length", huge_length, identity},
        {"empty", "", identity},
        {"no payload", gui::runner::encode_program_cache(identity, ProgramBinary{1, {}}), identity},
    };
    for (const auto& c : refused) EXPECT_FALSE(gui::runner::decode_program_cache(c.file, c.identity)) << c.name;
}

TEST(ProgramCache, WrittenWholeIntoANewFolderAndReadBack) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("program-cache-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path path = dir / "app" / "gl_program.bin";
    const ProgramBinary binary = sample_binary();
    EXPECT_FALSE(gui::runner::read_program_cache(path.string(), "id"));
    ASSERT_TRUE(gui::runner::write_program_cache(path.string(), "id", binary));
    EXPECT_EQ(gui::runner::read_program_cache(path.string(), "id"), binary);
    EXPECT_FALSE(gui::runner::read_program_cache(path.string(), "other"));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "app"), fs::directory_iterator()), 1);

    // A file bigger than any valid one is not read at all; nor is a folder.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(gui::runner::kMaxProgramBinary + 100000, 'x');
    EXPECT_FALSE(gui::runner::read_program_cache(path.string(), "id"));
    EXPECT_FALSE(gui::runner::read_program_cache(dir.string(), "id"));
    // Nothing is written for an empty or oversized binary, or where no file can go.
    EXPECT_FALSE(gui::runner::write_program_cache((dir / "e.bin").string(), "id", ProgramBinary{1, {}}));
    ProgramBinary big{1, std::vector<uint8_t>(gui::runner::kMaxProgramBinary + 1, 1)};
    EXPECT_FALSE(gui::runner::write_program_cache((dir / "b.bin").string(), "id", big));
    EXPECT_FALSE(gui::runner::write_program_cache("/proc/nonexistent/x.bin", "id", binary));
    fs::remove_all(dir);
}

TEST(ProgramCache, DefaultPlaceFollowsTheCacheFolder) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string saved_cache = cache ? cache : "", saved_home = home ? home : "";
    setenv("XDG_CACHE_HOME", "/c", 1);
    EXPECT_EQ(gui::runner::default_program_cache_path("app"), "/c/app/gl_program.bin");
    setenv("XDG_CACHE_HOME", "relative", 1);
    setenv("HOME", "/h", 1);
    EXPECT_EQ(gui::runner::default_program_cache_path("app"), "/h/.cache/app/gl_program.bin");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(gui::runner::default_program_cache_path("app"), "");
    if (cache) setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
    if (home) setenv("HOME", saved_home.c_str(), 1);
}

fs::path gallery_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / "gui" / "gui_gallery";
}

struct GalleryRun {
    int rc = 0;
    std::string output, shot;
};

GalleryRun run_gallery(const fs::path& gallery, const fs::path& dir, const fs::path& cache, const std::string& name) {
    const fs::path shot = dir / (name + ".png"), log = dir / (name + ".txt");
    std::string cmd = "timeout 120 xvfb-run -a -s '-screen 0 1280x800x24' '" + gallery.string() +
                      "' --frames 3 --screenshot '" + shot.string() + "' --state '" + (dir / "state.json").string() +
                      "' --program-cache '" + cache.string() + "' >'" + log.string() + "' 2>&1";
    GalleryRun run;
    run.rc = std::system(cmd.c_str());
    run.output = read_all(log);
    run.shot = read_all(shot);
    return run;
}

// Pixels that differ between two screenshots; every pixel when either is not a picture
// or they differ in size.
size_t differing_pixels(const std::string& a_png, const std::string& b_png) {
    auto decode = [](const std::string& png) {
        return gui::decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    };
    gui::DecodedImage a = decode(a_png), b = decode(b_png);
    if (!a.ok() || !b.ok() || a.image->size != b.image->size) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.image->pixels.size(); ++i) n += a.image->pixels[i] != b.image->pixels[i];
    return n;
}

// The gallery's animated widgets change a few hundred pixels from one run to the next;
// a program that drew wrongly would change most of the frame.
void expect_same_frame(const std::string& a, const std::string& b, const char* what) {
    EXPECT_LT(differing_pixels(a, b), 5000u) << what;
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ProgramCache, GalleryDrawsTheSameFrameFromTheKeptProgram) {
    const fs::path gallery = gallery_path();
    if (!fs::exists(gallery)) GTEST_SKIP() << "gallery not built at " << gallery;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path dir = fs::path(::testing::TempDir()) / ("gallery-program-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path cache = dir / "cache" / "gl_program.bin";

    GalleryRun compiled = run_gallery(gallery, dir, cache, "compiled");
    if (compiled.rc != 0 && (compiled.output.find("cannot") != std::string::npos ||
                             compiled.output.find("xvfb-run") != std::string::npos))
        GTEST_SKIP() << "no display could be started: " << compiled.output;
    ASSERT_EQ(compiled.rc, 0) << compiled.output;
    ASSERT_FALSE(compiled.shot.empty());
    // A driver that hands out no program binaries keeps nothing, and every start compiles.
    if (!fs::exists(cache)) GTEST_SKIP() << "the OpenGL driver gives no program binaries";
    const std::string kept = read_all(cache);
    const ino_t written = inode(cache);

    // The kept program is used as it is: the file is not written again.
    GalleryRun loaded = run_gallery(gallery, dir, cache, "loaded");
    ASSERT_EQ(loaded.rc, 0) << loaded.output;
    expect_same_frame(loaded.shot, compiled.shot, "the frame drawn with the kept program");
    EXPECT_EQ(inode(cache), written);

    // A damaged file is passed over: the shaders are compiled and the file made whole again.
    std::string damaged = kept;
    damaged[damaged.size() / 2] ^= 0x40;
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << damaged;
    GalleryRun repaired = run_gallery(gallery, dir, cache, "repaired");
    ASSERT_EQ(repaired.rc, 0) << repaired.output;
    expect_same_frame(repaired.shot, compiled.shot, "the frame after a damaged file");
    EXPECT_NE(inode(cache), written);
    EXPECT_NE(read_all(cache), damaged);
    EXPECT_EQ(read_all(cache).size(), kept.size());

    // An empty path keeps nothing.
    fs::remove(cache);
    GalleryRun none = run_gallery(gallery, dir, "", "none");
    ASSERT_EQ(none.rc, 0) << none.output;
    expect_same_frame(none.shot, compiled.shot, "the frame without a cache");
    EXPECT_FALSE(fs::exists(cache));
    fs::remove_all(dir);
}

}  // namespace
