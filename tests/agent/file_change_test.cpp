/*
 * Runs apply_file_change, preview_file_change and write_project_file against real files in a
 * temporary project folder. The tests look at two sides: the result that comes back (message,
 * diff, undo record) and what the disk then holds. A refusal must leave existing files as they
 * were and create no new one. Some tests set up links first, because the rule that a write stays
 * inside the project concerns where a path really leads, not how it is spelled.
 */
#include "src/agent/tools/file_change.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;

class FileChangeTest : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path& root = dir.path();

    // For calls that must fail. The streamed r->text is evaluated only when the expectation fails,
    // and then r holds a value; the error is read only in the other case.
    std::string error_of(std::string_view tool, const json& args) {
        auto r = apply_file_change(root, tool, args);
        EXPECT_FALSE(r.ok()) << r->text;
        return r.ok() ? std::string() : r.error().to_string();
    }
};

TEST_F(FileChangeTest, EditFailuresLeaveTheFileUntouched) {
    write_file(root / "a.txt", "one two two\n");
    // In Latin-1 a lone 0xE9 is é; in UTF-8 it opens a longer sequence, which a newline cannot
    // continue, so the file is not valid text.
    write_file(root / "latin.txt", "caf\xe9\n");
    const std::string not_found =
        "old_string was not found in a.txt. Read the file again and copy the text exactly, including whitespace.";
    // The missing.txt rows with an empty or unchanged old_string show that arguments are checked
    // before the file is read, as the complaint is not about the absent file. The row with "two"
    // finds both matches and refuses, since nothing tells which one is meant.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"old_string", "x"}, {"new_string", "y"}}, "missing required argument \"path\""},
        {{{"path", "a.txt"}, {"new_string", "y"}}, "missing required argument \"old_string\""},
        {{{"path", "a.txt"}, {"old_string", "x"}}, "missing required argument \"new_string\""},
        {{{"path", "missing.txt"}, {"old_string", ""}, {"new_string", "y"}},
         "old_string is empty; use write_file to create a file"},
        {{{"path", "missing.txt"}, {"old_string", "y"}, {"new_string", "y"}}, "old_string and new_string are the same"},
        {{{"path", "missing.txt"}, {"old_string", "x"}, {"new_string", "y"}},
         "could not read missing.txt: No such file or directory"},
        {{{"path", "latin.txt"}, {"old_string", "caf"}, {"new_string", "y"}},
         "could not read latin.txt: stream did not contain valid UTF-8"},
        {{{"path", "a.txt"}, {"old_string", "three"}, {"new_string", "y"}}, not_found},
        {{{"path", "a.txt"}, {"old_string", "two"}, {"new_string", "y"}},
         "old_string appears 2 times in a.txt. Include more surrounding lines to make it unique, or set replace_all."},
        {{{"path", "."}, {"old_string", "a"}, {"new_string", "y"}}, ". is a folder"},
        {{{"path", "../x"}, {"old_string", "a"}, {"new_string", "y"}},
         "../x is outside the project folder (" + root.native() + ")"},
    };
    for (const auto& [args, message] : cases) EXPECT_EQ(error_of("edit_file", args), message) << args.dump();
    EXPECT_EQ(error_of("run_command", {{"path", "a.txt"}}), "not a file change");
    EXPECT_EQ(read_file(root / "a.txt"), "one two two\n");
    EXPECT_FALSE(fs::exists(root / "missing.txt"));
}

TEST_F(FileChangeTest, EditReplacesExactText) {
    write_file(root / "a.txt", "one two two\n");
    // replace_all comes as the string "true" here, not as a boolean, and must still take effect.
    auto all = apply_file_change(root, "edit_file",
                                 {{"path", "a.txt"}, {"old_string", "two"}, {"new_string", "2"}, {"replace_all", "true"}});
    ASSERT_TRUE(all.ok()) << all.error().to_string();
    EXPECT_EQ(read_file(root / "a.txt"), "one 2 2\n");
    // The counts are of diff lines, not of matches: both replacements lie in one line.
    EXPECT_EQ(all->text, "Edited a.txt (+1 \u22121 lines).");
    EXPECT_EQ(all->undo, (json{{"path", (root / "a.txt").native()}, {"before", "one two two\n"}}));

    // Matches do not overlap: "aa" is found at 0 and the search goes on after it, so it counts as
    // one match, passes the uniqueness check and leaves "b" + "a".
    write_file(root / "aaa.txt", "aaa");
    ASSERT_TRUE(apply_file_change(root, "edit_file", {{"path", "aaa.txt"}, {"old_string", "aa"}, {"new_string", "b"}}).ok());
    EXPECT_EQ(read_file(root / "aaa.txt"), "ba");

    write_file(root / "crlf.txt", "x\r\ny\r\n");
    // Line endings are compared as they are, so "x\ny" is not found in a CRLF file. The text must
    // name the \r, and the \r\n after y is left alone.
    EXPECT_FALSE(apply_file_change(root, "edit_file", {{"path", "crlf.txt"}, {"old_string", "x\ny"}, {"new_string", "z"}}).ok());
    auto crlf = apply_file_change(root, "edit_file", {{"path", "crlf.txt"}, {"old_string", "x\r\ny"}, {"new_string", "z"}});
    ASSERT_TRUE(crlf.ok());
    EXPECT_EQ(read_file(root / "crlf.txt"), "z\r\n");

    // In the diff these lines read "---j;" and "+++i;", and the counts must not take them for
    // headers.
    write_file(root / "code.c", "--j;\nx;\n");
    auto signs = apply_file_change(root, "edit_file", {{"path", "code.c"}, {"old_string", "--j;"}, {"new_string", "++i;"}});
    ASSERT_TRUE(signs.ok());
    EXPECT_EQ(signs->text, "Edited code.c (+1 \u22121 lines).");
}

TEST_F(FileChangeTest, WriteCreatesFoldersAndRecordsUndo) {
    auto created = apply_file_change(root, "write_file", {{"path", "a/b/c.txt"}, {"content", "x\ny\n"}});
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    EXPECT_EQ(read_file(root / "a/b/c.txt"), "x\ny\n");
    EXPECT_EQ(created->text, "Created a/b/c.txt (2 lines).");
    EXPECT_EQ(created->diff, "--- a/a/b/c.txt\n+++ b/a/b/c.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n");
    // A null before records that there was no file, while the overwrite below keeps the whole old
    // text.
    EXPECT_EQ(created->undo, (json{{"path", (root / "a/b/c.txt").native()}, {"before", nullptr}}));

    auto same = apply_file_change(root, "write_file", {{"path", "a/b/c.txt"}, {"content", "x\ny\n"}});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->text, "Overwrote a/b/c.txt (+0 \u22120 lines).");
    EXPECT_EQ(same->diff, "");
    EXPECT_EQ(same->undo["before"], "x\ny\n");

    // The last line counts though no newline ends it: "a\nlast" is two lines, and empty content is
    // none.
    auto no_newline = apply_file_change(root, "write_file", {{"path", "n.txt"}, {"content", "a\nlast"}});
    ASSERT_TRUE(no_newline.ok());
    EXPECT_TRUE(no_newline->diff.ends_with("+last\n\\ No newline at end of file\n"));
    EXPECT_EQ(no_newline->text, "Created n.txt (2 lines).");

    auto empty = apply_file_change(root, "write_file", {{"path", "e.txt"}, {"content", ""}});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->text, "Created e.txt (0 lines).");
}

TEST_F(FileChangeTest, WriteKeepsPermissionsOfExistingFiles) {
    write_file(root / "run.sh", "old\n");
    fs::permissions(root / "run.sh", fs::perms(0750));
    ASSERT_TRUE(apply_file_change(root, "write_file", {{"path", "run.sh"}, {"content", "new\n"}}).ok());
    struct stat st{};
    ASSERT_EQ(::stat((root / "run.sh").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// A folder the file needs cannot be made: the error names that folder, in full, and
// nothing is written.
TEST_F(FileChangeTest, AFolderThatCannotBeMadeIsNamed) {
    write_file(root / "a.txt", "keep\n");
    // The folder named is the file's direct parent: for a.txt/b/c.txt that is a.txt/b, though
    // a.txt is what stands in the way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt/c.txt", "could not create " + (root / "a.txt").string() + ": Not a directory"},
        {"a.txt/b/c.txt", "could not create " + (root / "a.txt" / "b").string() + ": Not a directory"},
    };
    for (const auto& [path, error] : cases) {
        EXPECT_EQ(error_of("write_file", {{"path", path}, {"content", "x"}}), error) << path;
    }
    EXPECT_EQ(read_file(root / "a.txt"), "keep\n");
}

// Overwriting a file that is not text would leave an undo record that can
// only delete it, so the tool refuses instead.
TEST_F(FileChangeTest, WriteRefusesToReplaceFilesThatAreNotText) {
    // 0x89 cannot start a UTF-8 character, so the very first byte rules this out as text.
    const std::string bytes = "\x89PNG\r\n\x1a\n\xff\x00";
    write_file(root / "img.png", bytes);
    EXPECT_EQ(error_of("write_file", {{"path", "img.png"}, {"content", "text"}}),
              "img.png is not a UTF-8 text file; it was not changed");
    EXPECT_EQ(read_file(root / "img.png"), bytes);
}

TEST_F(FileChangeTest, WriteThroughLinksStaysInsideTheProject) {
    TempDir outside;
    // The new file does not exist yet, so it is the folder link that has to be followed to see
    // where the write would land.
    fs::create_directory_symlink(outside.path(), root / "out");
    EXPECT_EQ(error_of("write_file", {{"path", "out/new.txt"}, {"content", "x"}}),
              "out/new.txt is outside the project folder (" + root.native() + ")");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// The link names a file two folders up from where another link leads: the
// write lands outside although the link's text looks inside.
TEST_F(FileChangeTest, WriteThroughALinkWhoseTargetClimbsOutIsRefused) {
    TempDir outside;
    fs::create_directories(outside / "a/b");
    fs::create_directory_symlink(outside / "a/b", root / "deep");
    // Followed by the system, deep leads to outside/a/b and .. then to outside/a, so the target is
    // outside/a/new.txt. Removing "deep/.." as text would give new.txt in the project root.
    fs::create_symlink("deep/../new.txt", root / "sneaky");
    for (const char* tool : {"write_file", "edit_file"}) {
        // One set of arguments serves both tools: write_file needs content, edit_file the old and
        // new strings.
        auto r = apply_file_change(root, tool, {{"path", "sneaky"}, {"content", "x"}, {"old_string", "a"}, {"new_string", "b"}});
        ASSERT_FALSE(r.ok()) << tool;
        EXPECT_EQ(r.error().to_string(), "sneaky is outside the project folder (" + root.native() + ")");
    }
    EXPECT_FALSE(fs::exists(outside / "a/new.txt"));
}

// A hard link is another name of the same file: writing through the name inside the
// project would change the file outside it.
TEST_F(FileChangeTest, FilesWithOtherNamesAreNotChanged) {
    TempDir outside;
    write_file(outside / "secret.txt", "a\n");
    // A hard link needs both names on one file system, so the two temporary folders must share
    // one.
    ASSERT_EQ(::link((outside / "secret.txt").c_str(), (root / "inside.txt").c_str()), 0);
    const std::string refused = "inside.txt has other names (hard links) that may lie outside the project, so it is left unchanged";
    EXPECT_EQ(error_of("write_file", {{"path", "inside.txt"}, {"content", "b\n"}}), refused);
    EXPECT_EQ(error_of("edit_file", {{"path", "inside.txt"}, {"old_string", "a"}, {"new_string", "b"}}), refused);
    // The write itself checks the open file too, for a link made after the change was worked out.
    auto written = write_project_file(root, root / "inside.txt", "b\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().to_string(), refused);
    EXPECT_EQ(read_file(outside / "secret.txt"), "a\n");
    // Reading it stays possible, and a file of one name is written as before.
    write_file(root / "plain.txt", "a\n");
    EXPECT_TRUE(apply_file_change(root, "edit_file", {{"path", "plain.txt"}, {"old_string", "a"}, {"new_string", "b"}}).ok());
    EXPECT_EQ(read_file(root / "plain.txt"), "b\n");
}

// A named pipe in the project must not hang a tool that reads or writes it.
TEST_F(FileChangeTest, NamedPipesDoNotBlock) {
    // No process holds the other end, so a plain blocking open of the pipe would wait. Returning
    // at all is the main point here, so the error texts are not compared.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    auto write = apply_file_change(root, "write_file", {{"path", "pipe"}, {"content", "x"}});
    EXPECT_FALSE(write.ok());
    auto edit = apply_file_change(root, "edit_file", {{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}});
    EXPECT_FALSE(edit.ok());
}

TEST_F(FileChangeTest, PreviewWritesNothing) {
    // Two layers come back: an empty optional for a tool that changes no files, and inside a
    // filled one either the diff or the error.
    EXPECT_FALSE(preview_file_change(root, "run_command", {{"command", "ls"}}).has_value());
    auto missing_old = preview_file_change(root, "edit_file", {{"path", "a.txt"}, {"new_string", "x"}});
    ASSERT_TRUE(missing_old.has_value());
    ASSERT_FALSE(missing_old->ok());
    EXPECT_EQ(missing_old->error().to_string(), "missing required argument \"old_string\"");

    auto preview = preview_file_change(root, "write_file", {{"path", "new/dir/f.txt"}, {"content", "x\n"}});
    ASSERT_TRUE(preview.has_value() && preview->ok());
    EXPECT_EQ(**preview, "--- a/new/dir/f.txt\n+++ b/new/dir/f.txt\n@@ -0,0 +1 @@\n+x\n");
    // Parent folders count as writing too, so new must not exist either.
    EXPECT_FALSE(fs::exists(root / "new"));
}

}  // namespace
}  // namespace corvane::agent::tools
