/*
 * Pins the exact texts around the agent's tools: schemas, activity labels, shortened results and
 * shell command lines. The early tests call plain functions with fixed inputs. The Dispatch
 * fixture then runs tools for real through run_local_tool in a temporary project folder and looks
 * at the text, diff, undo record and failed flag that come back. Its last test joins the two
 * halves, since a long result must equal what truncate_middle makes of the uncut text.
 */
#include "src/agent/tools/definitions.hpp"

#include <gtest/gtest.h>

#include "src/agent/tools/local_tool.hpp"
#include "src/agent/tools/read_tools.hpp"
#include "src/agent/tools/text.hpp"

#include <fmt/format.h>
#include "src/system/shell_argv.hpp"
#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;

TEST(ToolSchemas, SevenDefinitionsInOrderWithExactTexts) {
    json list = tool_schemas();
    ASSERT_EQ(list.size(), 7u);
    std::vector<std::string> names;
    for (const auto& t : list) names.push_back(t["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"list_files", "read_file", "search", "find_files", "edit_file",
                                               "write_file", "run_command"}));
    // The empty array has to be there even with nothing required: operator[] on an absent key
    // gives null, which does not equal [].
    EXPECT_EQ(list[0]["function"]["parameters"]["required"], json::array());
    EXPECT_EQ(list[4]["function"]["parameters"]["required"], (json{"path", "old_string", "new_string"}));
    // nlohmann::json keeps object keys sorted, so dump() gives one stable string and the whole
    // definition can be compared at once.
    EXPECT_EQ(list[6].dump(),
              R"({"function":{"description":"Run a shell command in the project folder and return its output and exit code. Non-interactive: no input, no terminal.","name":"run_command","parameters":{"properties":{"command":{"type":"string"},"timeout_secs":{"description":"Give up after this many seconds (default 120, max 600).","type":"integer"}},"required":["command"],"type":"object"}},"type":"function"})");
    EXPECT_EQ(list[3]["function"]["description"],
              "Find files by name with a glob pattern, e.g. \"*.toml\" or \"src/**/*.rs\".");
    EXPECT_EQ(list[2]["function"]["parameters"]["properties"]["glob"]["description"],
              "Only search files matching this glob, e.g. \"*.rs\".");
    EXPECT_FALSE(list[2]["function"]["parameters"]["properties"]["case_insensitive"].contains("description"));
    EXPECT_EQ(list[1]["function"]["description"],
              "Read a text file. Lines are numbered. Use offset/limit for large files.");
}

TEST(ToolActivityLabel, VerbsAndDetails) {
    struct Case {
        const char* name;
        json args;
        bool running;
        ActivityLabel expected;
    };
    // A path of "./" and an absent one both read as the project, while a path of the wrong type
    // leaves the detail empty. A command is cut at its first line break, with the \r of a CRLF
    // dropped too, and an unknown tool shows its own name.
    const std::vector<Case> cases = {
        {"list_files", {{"path", "./"}}, true, {"Listing", "the project"}},
        {"list_files", json::object(), true, {"Listing", "the project"}},
        {"list_files", {{"path", "src"}}, false, {"Listed", "src"}},
        {"read_file", {{"path", "a.c"}}, false, {"Read", "a.c"}},
        {"read_file", {{"path", 3}}, true, {"Reading", ""}},
        {"search", {{"pattern", "main"}}, true, {"Searching", "\"main\""}},
        {"find_files", {{"pattern", "*.rs"}}, false, {"Found", "*.rs"}},
        {"edit_file", {{"path", "x"}}, true, {"Editing", "x"}},
        {"write_file", {{"path", "x"}}, false, {"Wrote", "x"}},
        {"run_command", {{"command", "make\nmake test\nls"}}, true, {"Running", "make"}},
        {"run_command", {{"command", "echo a\r\nls"}}, false, {"Ran", "echo a"}},
        {"browse", json::object(), true, {"Calling", "browse"}},
        {"browse", json::object(), false, {"Called", "browse"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_activity_label(c.name, c.args, c.running), c.expected) << c.name;
}

TEST(TruncateMiddle, CutsByCharacters) {
    const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25
    // Half the limit is kept at each end: 10 / 2 = 5 characters in front and 5 behind, so 25 - 10
    // = 15 go. A limit of 11 also halves to 5, which is why it gives the same text.
    const std::string expected = "abcde\n\u2026 [15 characters omitted] \u2026\nuvwxy";
    EXPECT_EQ(truncate_middle(text, 10), expected);
    EXPECT_EQ(truncate_middle(text, 11), expected);
    EXPECT_EQ(truncate_middle(text, 25), text);
    // Each é takes two bytes in UTF-8, so 12 of them are 24 bytes yet fit a limit of 12. A count
    // by bytes would cut this text.
    std::string wide;
    for (int i = 0; i < 12; ++i) wide += "\u00e9";
    EXPECT_EQ(truncate_middle(wide, 12), wide);
    EXPECT_EQ(truncate_middle(wide, 4), "\u00e9\u00e9\n\u2026 [8 characters omitted] \u2026\n\u00e9\u00e9");
}

TEST(ShellPath, BashWhenItExists) {
    TempDir dir;
    EXPECT_EQ(shell_path(dir / "no-bash"), "sh");
    // An empty file is enough to count as bash, and the result is the bare name, not the path that
    // was probed.
    write_file(dir / "bash", "");
    EXPECT_EQ(shell_path(dir / "bash"), "bash");
    // Links are followed: one to a program counts, a dangling one does not.
    std::filesystem::create_symlink(dir / "bash", dir / "link");
    EXPECT_EQ(shell_path(dir / "link"), "bash");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(shell_path(dir / "dangling"), "sh");
}

TEST(ShellArgv, LeadingOptionsThenShell) {
    // The script stays one argument, quotes and newline included, so that the shell is what parses
    // it.
    EXPECT_EQ(app::shell_argv({}, "bash", "echo 'a b'\nls"), (std::vector<std::string>{"bash", "-c", "echo 'a b'\nls"}));
    EXPECT_EQ(app::shell_argv({"-e"}, "/bin/sh", "x"), (std::vector<std::string>{"-e", "/bin/sh", "-c", "x"}));
    EXPECT_EQ(app::shell_argv({"--workdir", "/p", "-e"}, "sh", "x"),
              (std::vector<std::string>{"--workdir", "/p", "-e", "sh", "-c", "x"}));
    EXPECT_EQ(ui::code::collect_terminal_args({"-e"}, "zsh", "-lc", "x"), (std::vector<std::string>{"-e", "zsh", "-lc", "x"}));
}

// Member order matters: home must exist before the two variables that point into it, and dir
// before root, which is a reference to its path. HOME and XDG_CONFIG_HOME are redirected so that
// settings of the person running the tests cannot change a result.
class Dispatch : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv h{"HOME", home.path().native()};
    ScopedEnv x{"XDG_CONFIG_HOME", (home / "config").native()};
    TempDir dir;
    const fs::path& root = dir.path();
};

TEST_F(Dispatch, RunsFileToolsByExactName) {
    // The three files hold the same line, so the search below shows what is skipped: .git is,
    // while .github, which only shares its first letters, is searched.
    write_file(root / "a.txt", "hello\n");
    write_file(root / ".git/config", "hello\n");
    write_file(root / ".github/ci.yml", "hello\n");
    auto read = run_local_tool("read_file", root, {{"path", "a.txt"}});
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.text, "     1\thello\n");
    EXPECT_FALSE(read.diff);
    EXPECT_EQ(run_local_tool("search", root, {{"pattern", "hello"}}).text, ".github/ci.yml:1: hello\na.txt:1: hello\n");

    auto edit = run_local_tool("edit_file", root, {{"path", "a.txt"}, {"old_string", "hello"}, {"new_string", "bye"}});
    EXPECT_FALSE(edit.failed);
    EXPECT_EQ(edit.text, "Edited a.txt (+1 \u22121 lines).");
    ASSERT_TRUE(edit.diff && edit.undo);
    EXPECT_EQ((*edit.undo)["before"], "hello\n");

    auto unknown = run_local_tool("Read_File", root, {{"path", "a.txt"}});
    EXPECT_TRUE(unknown.failed);
    EXPECT_EQ(unknown.text, "Error: unknown tool \"Read_File\"");
    // run_command has a schema in tool_schemas, but this dispatcher does not run it and answers as
    // for an unknown name.
    auto command = run_local_tool("run_command", root, {{"command", "ls"}});
    EXPECT_EQ(command.text, "Error: unknown tool \"run_command\"");

    auto missing = run_local_tool("read_file", root, {{"path", "nope"}});
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(missing.text, "Error: could not read nope: No such file or directory");
    EXPECT_FALSE(missing.diff || missing.undo);
}

TEST_F(Dispatch, CutsLongResultsButNeverDiffs) {
    std::string line(1000, 'x');
    std::string text;
    for (int i = 0; i < 400; ++i) text += line + "\n";
    write_file(root / "long.txt", text);
    auto written = run_local_tool("write_file", root, {{"path", "new.txt"}, {"content", text}});
    ASSERT_FALSE(written.failed);
    EXPECT_GT(written.diff->size(), TOOL_RESULT_CHARS);

    auto full = read_file(root, {{"path", "long.txt"}});
    ASSERT_TRUE(full.ok());
    ASSERT_GT(full->size(), TOOL_RESULT_CHARS);
    auto read = run_local_tool("read_file", root, {{"path", "long.txt"}});
    EXPECT_EQ(read.text, truncate_middle(*full, TOOL_RESULT_CHARS));
    // The omitted count equals the excess only for an even limit; an odd one drops one character
    // more, as 11 does above.
    EXPECT_NE(read.text.find(fmt::format("\n\u2026 [{} characters omitted] \u2026\n", char_count(*full) - TOOL_RESULT_CHARS)),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::agent::tools
