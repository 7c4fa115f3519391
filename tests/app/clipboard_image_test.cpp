// Pasting clipboard images through wl-paste and xclip stand-ins.

#include "src/app/desktop/clipboard_image.hpp"
#include "tests/app/support/fake_programs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace corvane::test {
namespace {

using app::ClipboardImage;

// Most of these tests install a small shell script under the name of a clipboard program, call
// paste_clipboard_image and check the returned path or problem, the saved bytes and the arguments
// the script received. WAYLAND_DISPLAY decides which program is asked, so a test sets or unsets it
// before pasting. The offered types and the image bytes lie in two files that the script prints
// when it runs, so calling clipboard() again changes the answer in the middle of a test. The
// signature test at the end needs no program.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Restores WAYLAND_DISPLAY and TZ after a test.
class ClipboardTest : public ::testing::Test {
protected:
    // Kept as optionals, because a variable that was unset must be unset again afterwards and not
    // left empty: for WAYLAND_DISPLAY the two mean different things.
    void SetUp() override {
        if (const char* w = std::getenv("WAYLAND_DISPLAY")) wayland_ = w;
        if (const char* t = std::getenv("TZ")) tz_ = t;
        ::setenv("TZ", "UTC", 1);
        // The C library keeps the zone it read last; without this call a changed TZ might not
        // reach the local times used in file names.
        tzset();
    }
    void TearDown() override {
        if (wayland_) ::setenv("WAYLAND_DISPLAY", wayland_->c_str(), 1);
        else ::unsetenv("WAYLAND_DISPLAY");
        if (tz_) ::setenv("TZ", tz_->c_str(), 1);
        else ::unsetenv("TZ");
        tzset();
    }
    // A clipboard program listing `types` and printing `bytes` for any type.
    void clipboard(const std::string& program, const std::string& types, const std::string& bytes) {
        std::ofstream(fakes_.root() / "types") << types;
        std::ofstream(fakes_.root() / "bytes", std::ios::binary) << bytes;
        // The listing call is told from the fetching call by position: wl-paste gets its flag
        // first, while in `xclip -selection clipboard -t TARGETS -o` the type is the fourth
        // argument.
        std::string listing = program == "wl-paste" ? "[ \"$1\" = --list-types ]" : "[ \"$4\" = TARGETS ]";
        fakes_.add(program, "if " + listing + "; then /bin/cat '" + (fakes_.root() / "types").string() +
                                "'; else /bin/cat '" + (fakes_.root() / "bytes").string() + "'; fi");
    }
    std::filesystem::path private_dir() const { return fakes_.tmp() / ("corvane-" + std::to_string(::getuid())); }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    FakePrograms fakes_;
    std::optional<std::string> wayland_, tz_;
};

TEST_F(ClipboardTest, WaylandPicksThePreferredTypeAndSavesTheBytes) {
    ::setenv("WAYLAND_DISPLAY", "", 1);  // set, even empty, means Wayland
    // The list is untidy on purpose: CRLF, blanks around a type, and JPEG ahead of PNG, so taking
    // the first image line would fail.
    clipboard("wl-paste", "text/plain\r\nimage/jpeg\n  image/png  \n", kPng);
    std::time_t before = std::time(nullptr);
    ClipboardImage image = app::paste_clipboard_image();
    ASSERT_TRUE(image.path) << image.problem.value_or("");
    // The arguments of both runs arrive as one list: first the listing, then the fetch of the
    // chosen type.
    EXPECT_EQ(fakes_.args("wl-paste"),
              (std::vector<std::string>{"--list-types", "--no-newline", "--type", "image/png"}));
    EXPECT_EQ(image.path->parent_path(), private_dir());
    std::string name = image.path->filename().string();
    // The paste may cross into the next second after `before` was read, so either name is right.
    EXPECT_TRUE(name == app::pasted_image_name("image/png", before) ||
                name == app::pasted_image_name("image/png", before + 1))
        << name;
    EXPECT_EQ(read(*image.path), kPng);

    // The same second again: a file of its own, the first one untouched.
    ClipboardImage second = app::paste_clipboard_image();
    ASSERT_TRUE(second.path);
    EXPECT_NE(*second.path, *image.path);
    EXPECT_EQ(read(*image.path), kPng);
}

TEST_F(ClipboardTest, X11ListsTargetsThroughXclip) {
    ::unsetenv("WAYLAND_DISPLAY");
    clipboard("xclip", "TARGETS\nimage/jpeg\n", "\xff\xd8\xff\xe0jpeg");
    ClipboardImage image = app::paste_clipboard_image();
    ASSERT_TRUE(image.path);
    EXPECT_EQ(image.path->extension(), ".jpg");
    EXPECT_EQ(fakes_.args("xclip"), (std::vector<std::string>{"-selection", "clipboard", "-t", "TARGETS", "-o",
                                                                 "-selection", "clipboard", "-t", "image/jpeg", "-o"}));
}

TEST_F(ClipboardTest, NoImageOfAKnownTypeMeansNoImage) {
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The bytes would pass as a PNG, so only the offered types can be the reason for getting
    // nothing.
    for (std::string types : {"text/plain\nUTF8_STRING", "image/svg+xml", "image/tiff", ""}) {
        clipboard("wl-paste", types, kPng);
        ClipboardImage image = app::paste_clipboard_image();
        EXPECT_FALSE(image.path) << types;
        EXPECT_FALSE(image.problem) << types;
    }
    // The folder may be absent or empty; what counts is that no file was left in it.
    EXPECT_FALSE(std::filesystem::exists(private_dir()) && !std::filesystem::is_empty(private_dir()));
}

TEST_F(ClipboardTest, MissingProgramsGiveNothing) {
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ClipboardImage image = app::paste_clipboard_image();
    EXPECT_FALSE(image.path);
    EXPECT_FALSE(image.problem);
    ::unsetenv("WAYLAND_DISPLAY");
    image = app::paste_clipboard_image();
    EXPECT_FALSE(image.path);
    EXPECT_FALSE(image.problem);
}

TEST_F(ClipboardTest, AnImageThatIsNotOneIsRefusedAndLeavesNothing) {
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The second case is a program that prints nothing although it offered a PNG. Unlike a missing
    // type, both cases must report a problem.
    for (std::string bytes : {std::string("not a png"), std::string()}) {
        clipboard("wl-paste", "image/png", bytes);
        ClipboardImage image = app::paste_clipboard_image();
        EXPECT_FALSE(image.path);
        EXPECT_TRUE(image.problem);
    }
    EXPECT_FALSE(std::filesystem::exists(private_dir()) && !std::filesystem::is_empty(private_dir()));
}

TEST(ClipboardTypes, ImageSignatures) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes inside the literal; as a plain C string it would end
    // after five bytes, before WEBP.
    EXPECT_TRUE(app::looks_like_image("image/webp", "RIFF\x10\0\0\0WEBPVP8 "sv));
    EXPECT_FALSE(app::looks_like_image("image/webp", "RIFF\x10\0\0\0AVI "sv));
    EXPECT_TRUE(app::looks_like_image("image/gif", "GIF89a..."));
    EXPECT_TRUE(app::looks_like_image("image/bmp", "BM...."));
    EXPECT_FALSE(app::looks_like_image("image/tiff", "II*\0"));
}

}  // namespace
}  // namespace corvane::test
