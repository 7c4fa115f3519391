// The desktop file dialogs without a desktop portal: fake zenity and kdialog
// programs first on PATH record the argument lists they were started with.

#include "src/app/desktop/file_dialogs.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::app {
namespace {

using test::TempDir;

// Drives the dialogs through small shell scripts that stand in for zenity and kdialog. SetUp
// narrows PATH to a temporary folder and points the session bus at a socket that doesn't exist, so
// only programs placed by fake can answer; TearDown puts both variables back. Each script leaves
// its arguments in a file beside it, which args_of and ran read after the call. The last test
// needs none of this and checks the parsing of program output and file URIs directly.
class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Kept as an optional so that TearDown can tell an unset variable from an empty one and
        // unset it again.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
        ::setenv("PATH", bin_.path().c_str(), 1);
        // No session bus: the portal is out of reach.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A program that records its arguments, prints `output` and exits with `code`.
    void fake(const std::string& name, const std::string& output, int code) {
        auto path = bin_.path() / name;
        // The stream closes with the statement, so the script is complete before it is started.
        // output stands in single quotes and therefore can't contain one. The script gets by with
        // an absolute /bin/sh and printf, a builtin in the usual shells, as PATH has nothing else
        // to offer. Each run overwrites the .args file, so it shows the latest call only.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin_.path() / (name + ".args")).string()
                            << "'\nprintf '%s' '" << output << "'\nexit " << code << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // One entry per line, so an argument with a line break comes back as two. A program that never
    // ran gives an empty list.
    std::vector<std::string> args_of(const std::string& name) {
        std::ifstream in(bin_.path() / (name + ".args"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool ran(const std::string& name) { return std::filesystem::exists(bin_.path() / (name + ".args")); }

    TempDir bin_;
    std::string saved_path_;
    std::optional<std::string> saved_bus_;
};

TEST_F(FileDialogsTest, ZenityAnswersFirstWithOnePathPerLine) {
    fake("zenity", "/home/ann/a b.txt\n/home/ann/c.png\n", 0);
    // Present only to show that it isn't asked once zenity has answered.
    fake("kdialog", "/never\n", 0);
    auto dialogs = desktop_file_dialogs();
    auto files = dialogs->open_files({.title = "Attach files", .multiple = true, .filters = {}});
    ASSERT_TRUE(files.ok()) << files.error().to_string();
    EXPECT_EQ(*files, (std::vector<std::filesystem::path>{"/home/ann/a b.txt", "/home/ann/c.png"}));
    // printf splits the separator argument's line break into two lines.
    EXPECT_EQ(args_of("zenity"),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=", "", "--title=Attach files"}));
    EXPECT_FALSE(ran("kdialog"));

    fake("zenity", "/home/ann/chat-export-20250131.json\n", 0);
    auto saved = dialogs->save_file({.file_name = "chat-export-20250131.json", .title = "", .filters = {{"JSON", {"*.json"}}}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, std::filesystem::path("/home/ann/chat-export-20250131.json"));
    // An empty title adds no --title argument, and the filter becomes a name and its patterns
    // joined by a bar.
    EXPECT_EQ(args_of("zenity"), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                           "--filename=chat-export-20250131.json",
                                                           "--file-filter=JSON | *.json"}));
}

TEST_F(FileDialogsTest, CancelIsNoChoiceAndKdialogServesWithoutZenity) {
    // Exit code 1 without output is a cancel, so the calls below succeed with nothing chosen
    // rather than fail.
    fake("zenity", "", 1);
    auto dialogs = desktop_file_dialogs();
    auto files = dialogs->open_files({});
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty());
    auto saved = dialogs->save_file({.file_name = "x.json", .title = "", .filters = {}});
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(*saved);

    // The same dialogs object goes on to find kdialog, so programs are looked up per call and not
    // once at creation.
    std::filesystem::remove(bin_.path() / "zenity");
    fake("kdialog", "/tmp/one\n/tmp/two\n", 0);
    files = dialogs->open_files({.title = "", .multiple = true, .filters = {}});
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(files->size(), 2u);
    // Without a suggested name or folder, the start argument is "."; --separate-output gives one
    // path per line.
    EXPECT_EQ(args_of("kdialog"),
              (std::vector<std::string>{"--getopenfilename", ".", "--multiple", "--separate-output"}));
    fake("kdialog", "/tmp/out.json\n", 0);
    saved = dialogs->save_file({.file_name = "chat-export-x.json", .title = "", .filters = {{"JSON", {"*.json"}}}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/out.json"));
    EXPECT_EQ(args_of("kdialog"), (std::vector<std::string>{"--getsavefilename", "chat-export-x.json", "JSON (*.json)"}));
    // Opened in a given folder: the suggested name inside it.
    saved = dialogs->save_file({.file_name = "chat-export-x.json", .title = "", .filters = {}, .folder = "/home/ann/Downloads"});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(args_of("kdialog"), (std::vector<std::string>{"--getsavefilename", "/home/ann/Downloads/chat-export-x.json"}));
}

TEST_F(FileDialogsTest, NoDialogAtAllIsAnError) {
    // PATH leads to an empty folder and the bus can't be reached, so all three ways fail and the
    // error names each of them.
    auto dialogs = desktop_file_dialogs();
    auto files = dialogs->open_files({});
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().to_string(), "no file dialog is available: install xdg-desktop-portal, zenity or kdialog");
    EXPECT_FALSE(dialogs->save_file({}).ok());
}

TEST(FileDialogAnswersTest, OnlyAbsolutePathsAndLocalFileUris) {
    // "/a\r" loses its carriage return, the empty line and "relative" are dropped, the blank in
    // "/b c" stays, and "/d" counts without a final line break.
    EXPECT_EQ(paths_from_output("/a\r\n\nrelative\n/b c\n/d"),
              (std::vector<std::filesystem::path>{"/a", "/b c", "/d"}));
    struct Case {
        const char* uri;
        std::optional<std::filesystem::path> path;
    };
    // An empty host and localhost are local, any other host is refused. Escapes are decoded to raw
    // bytes, %00 is refused because a path can't hold a zero byte, and a percent sign without two
    // hex digits stays as it is.
    for (const Case& c : {Case{"file:///home/ann/a%20b.txt", "/home/ann/a b.txt"},
                          Case{"file://localhost/tmp/%C3%BC", "/tmp/\xC3\xBC"}, Case{"file://other/tmp/x", std::nullopt},
                          Case{"https://x/y", std::nullopt}, Case{"file:///tmp/a%00b", std::nullopt},
                          Case{"file:///tmp/100%", "/tmp/100%"}, Case{"file:", std::nullopt}}) {
        EXPECT_EQ(path_from_file_uri(c.uri), c.path) << c.uri;
    }
}

}  // namespace
}  // namespace corvane::app
