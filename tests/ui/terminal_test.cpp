// Shell snippets of code blocks and the terminals that run them, with fake terminal
// programs on PATH that record their arguments and working folder.

#include "src/ui/code/terminal.hpp"

#include "src/system/program_path.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/env_guard.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::ui::code {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text, bool executable) {
    // The stream is a temporary that closes at the end of this statement, so the text is written
    // out before the mode is set and before a test runs the file.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A file that cannot be opened reads as an empty string, which lets recorded() poll for one that
// does not exist yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// PATH is cut down to one folder with a fake ls, so what counts as a known program does not depend
// on the machine running the tests.
class SnippetTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(bin_.path() / "ls", "#!/bin/sh\n", true);
        env_.set("PATH", bin_.path().string());
    }
    test::TempDir bin_;
    // Declared after bin_ and so destroyed before it: PATH is restored while the folder it names
    // still exists.
    testing::EnvGuard env_;
};

TEST_F(SnippetTest, DecidesAndExtracts) {
    std::string forty, forty_one;
    for (int i = 0; i < 40; ++i) forty += "echo " + std::to_string(i) + "\n";
    forty_one = forty + "echo last\n";
    // nullopt means the block offers nothing to run. Blocks tagged as shell may hold up to forty
    // commands, untagged ones only six, and an untagged block also needs a program that can be
    // found: ls is on the fake PATH, "This" is not. The forty-command case expects its text
    // without the final line feed, as snippets come back without one.
    struct Case {
        const char* name;
        std::string language, code;
        std::optional<std::string> commands;
    } cases[] = {
        {"prompt lines only", "bash", "$ ls\nfile.txt\n", "ls"},
        {"prompt keeps further blanks", "sh", "  $  ls -a  \n", " ls -a"},
        {"comments only", "bash", "# one\n  # two\n", std::nullopt},
        {"comments dropped, indentation kept", "zsh", "# c\nfor f in *; do\n  echo $f\ndone\n",
         "for f in *; do\n  echo $f\ndone"},
        {"blank lines dropped, crlf trimmed", "console", "ls\r\n\n   \nls -l\r\n", "ls\nls -l"},
        {"untagged program on path", "", "ls -la", "ls -la"},
        {"untagged ./ needs no lookup", "", "./run.sh --fast", "./run.sh --fast"},
        {"untagged prose", "", "This is a sentence.", std::nullopt},
        {"untagged seven commands", "", "ls\nls\nls\nls\nls\nls\nls", std::nullopt},
        {"untagged six commands", "", "ls\nls\nls\nls\nls\nls", "ls\nls\nls\nls\nls\nls"},
        {"python never", "python", "ls", std::nullopt},
        {"tag case and blanks", " Bash ", "ls", "ls"},
        {"forty commands", "sh", forty, forty.substr(0, forty.size() - 1)},
        {"forty-one commands", "sh", forty_one, std::nullopt},
        {"empty block", "sh", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runnable_snippet(c.language, c.code), c.commands);
    }
}

TEST(SnippetLines, NonblankLinesThenMarkedCommands) {
    using Lines = std::vector<std::string_view>;
    // In the third case all four lines are kept, but only two are commands: a bare "$" has nothing
    // after it, and "$x" lacks the blank that makes the dollar a prompt mark.
    struct Case {
        const char* name;
        std::string_view code;
        Lines lines, commands;
    } cases[] = {
        {"leading blanks kept, blank-only line dropped", "  a  \n \t \n\nb", {"  a", "b"}, {}},
        {"final line feed starts no line", "a\n", {"a"}, {}},
        {"indented mark kept, bare dollar skipped", "  $ ls -a\n$\n$ pwd\n$x", {"  $ ls -a", "$", "$ pwd", "$x"},
         {"ls -a", "pwd"}},
        {"mark keeps what follows its blank", "$  echo", {"$  echo"}, {" echo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The results are views, so the code they were cut from has to outlive them; here it is a
        // string literal.
        const Lines lines = collect_nonblank_lines(c.code);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(collect_snippet_commands(lines), c.commands);
    }
}

TEST_F(SnippetTest, FindInPath) {
    test::TempDir second;
    write_file(second.path() / "tool", "", false);  // the execute bit plays no part
    fs::create_directory(second.path() / "dir");
    // A link to a regular file counts as a program, and the answer is the link's own path, not its
    // target's.
    fs::create_symlink(second.path() / "tool", second.path() / "link");
    // The double colon puts an empty entry between the two folders; the search has to pass over it
    // and still reach the second one.
    env_.set("PATH", bin_.path().string() + "::" + second.path().string());
    EXPECT_EQ(app::find_in_path("ls"), (bin_.path() / "ls").string());
    EXPECT_EQ(app::find_in_path("tool"), (second.path() / "tool").string());
    EXPECT_EQ(app::find_in_path("link"), (second.path() / "link").string());
    EXPECT_EQ(app::find_in_path("dir"), std::nullopt);
    EXPECT_EQ(app::find_in_path(""), std::nullopt);
    // Only bare names are looked up. A name with a slash is refused even though this one is the
    // full path of an existing file, and so is one with a backslash.
    EXPECT_EQ(app::find_in_path((bin_.path() / "ls").string()), std::nullopt);
    EXPECT_EQ(app::find_in_path("a\\b"), std::nullopt);
    // An empty entry never means the working folder.
    test::TempDir cwd;
    write_file(cwd.path() / "here", "", true);
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder goes. The check in between is an EXPECT, which lets the test go on to that line when
    // it fails.
    fs::path old = fs::current_path();
    fs::current_path(cwd.path());
    env_.set("PATH", ":" + bin_.path().string());
    EXPECT_EQ(app::find_in_path("here"), std::nullopt);
    fs::current_path(old);
    env_.set("PATH", std::nullopt);
    EXPECT_EQ(app::find_in_path("ls"), std::nullopt);
}

TEST(TerminalScript, QuotesTheFolderAndReportsTheStatus) {
    // A single quote cannot stand inside single quotes, so the folder's apostrophe is written as:
    // close the quote, an escaped quote, open it again. The script saves $? right after the
    // commands, because the echo that follows would overwrite it.
    const std::string script = terminal_script("/tmp/it's", "echo a\necho b");
    EXPECT_EQ(script,
              "cd '/tmp/it'\\''s' || exit 1\n"
              "echo a\necho b\n"
              "status=$?\n"
              "echo\n"
              "printf '\\033[2m[exited with status %s; press Enter to close]\\033[0m' \"$status\"\n"
              "read -r _\n");
    // Run it: the last command's status is shown dimmed; a missing folder ends at once.
    test::TempDir dir;
    fs::create_directory(dir.path() / "it's");
    auto run = [](const std::string& s) {
        // The piped line feed answers the script's final read, so the run does not wait for a key.
        // Errors are dropped to keep cd's message out of the output, and rc is the exit status of
        // bash, the last program of the pipe.
        std::string cmd = "printf '\\n' | bash -c " + shell_quote(s) + " 2>/dev/null; echo \"rc=$?\"";
        std::string out;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
        return out;
    };
    std::string ok = run(terminal_script((dir.path() / "it's").string(), "pwd\nfalse"));
    // Only the end of the path is compared, so the temporary folder's own location does not
    // matter.
    EXPECT_NE(ok.find("it's\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("\x1b[2m[exited with status 1; press Enter to close]\x1b[0m"), std::string::npos) << ok;
    std::string missing = run(terminal_script((dir.path() / "nope").string(), "echo ran"));
    // The exact match shows that neither the command nor the closing message ran after cd failed.
    EXPECT_EQ(missing, "rc=1\n");
}

// Three folders are kept apart: bin_ for the fake programs, out_ for what they record, and work_
// for the folder the snippet runs in.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("PATH", bin_.path().string());
        // Both variables steer the choice of terminal, so the values of the machine running the
        // tests are cleared first.
        env_.set("TERMINAL", std::nullopt);
        env_.set("XDG_CURRENT_DESKTOP", std::nullopt);
        // The apostrophe takes the folder through the script's quoting in each test that starts a
        // terminal.
        fs::create_directory(work_.path() / "it's");
        folder_ = (work_.path() / "it's").string();
    }
    // A fake terminal that writes its arguments (NUL-separated) and its folder.
    void fake(const std::string& name, bool executable = true) {
        // Arguments are separated by NUL because one of them is the whole script, which has line
        // feeds of its own. "$0" comes first, and recorded() takes it off again.
        write_file(bin_.path() / name,
                   "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + (out_.path() / name).string() +
                       ".args'\npwd > '" + (out_.path() / name).string() + ".cwd'\n",
                   executable);
    }
    // The recorded arguments of a fake, waiting for it to run.
    std::vector<std::string> recorded(const std::string& name) {
        // Builtins only (PATH holds just the fakes); the folder is written last, in one line.
        fs::path args = out_.path() / (name + ".args");
        // The shell creates the .cwd file before pwd writes to it, so its existence proves
        // nothing. The closing line feed shows that the folder, and the arguments written before
        // it, are complete.
        corvane::testing::eventually([&] { return cwd(name).ends_with('\n'); });
        std::string text = read_file(args);
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < text.size()) {
            // printf puts a NUL after each argument, the last one included, so an empty argument
            // still gives an entry of its own.
            size_t end = text.find('\0', pos);
            out.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        if (!out.empty()) out.erase(out.begin());  // $0
        return out;
    }
    std::string cwd(const std::string& name) { return read_file(out_.path() / (name + ".cwd")); }

    test::TempDir bin_, out_, work_;
    testing::EnvGuard env_;
    std::string folder_;
};

TEST_F(TerminalTest, GnomeTerminalBeforeKonsoleOutsideKde) {
    // konsole is made first so that the order of creation cannot explain the result.
    fake("konsole");
    fake("gnome-terminal");
    auto started = run_in_terminal(folder_, "ls");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, "gnome-terminal");
    auto args = recorded("gnome-terminal");
    // The fake PATH has no bash, so the command falls back to sh. The folder is passed twice: as
    // the terminal's own option and inside the script.
    EXPECT_EQ(args, (std::vector<std::string>{"--working-directory", folder_, "--", "sh", "-c",
                                              terminal_script(folder_, "ls")}));
    EXPECT_EQ(cwd("gnome-terminal"), folder_ + "\n");
}

TEST_F(TerminalTest, KonsoleFirstOnKdeAndBashWhenFound) {
    fake("konsole");
    fake("gnome-terminal");
    // An empty file is enough, as bash only has to be found: the fake konsole records its
    // arguments and does not run them.
    write_file(bin_.path() / "bash", "", true);
    // The variable is a list separated by colons. KDE is recognised here as the second entry and
    // in lower case.
    env_.set("XDG_CURRENT_DESKTOP", "ubuntu:kde");
    auto started = run_in_terminal(folder_, "ls");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, "konsole");
    EXPECT_EQ(recorded("konsole"),
              (std::vector<std::string>{"--workdir", folder_, "-e", "bash", "-c", terminal_script(folder_, "ls")}));
}

TEST_F(TerminalTest, TerminalVariableByNameOnlyAndUnstartableSkipped) {
    fake("kitty");
    fake("xterm");
    // The search ignores the execute bit, so foot is found, but starting it fails. That has to
    // lead on to the next candidate instead of ending the attempt.
    fake("foot", false);  // found but cannot start
    env_.set("TERMINAL", (bin_.path() / "kitty").string());
    auto started = run_in_terminal(folder_, "ls");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, "kitty");  // the path was skipped; kitty came in its own place
    EXPECT_EQ(recorded("kitty").at(0), "--directory");
    fs::remove(out_.path() / "kitty.args");
    fs::remove(out_.path() / "kitty.cwd");
    env_.set("TERMINAL", "xterm");
    started = run_in_terminal(folder_, "ls");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, "xterm");
    EXPECT_EQ(recorded("xterm").at(0), "-e");
    // Only the unstartable one left: nothing starts.
    env_.set("TERMINAL", "   ");
    // With these two gone only foot is left on PATH, so the run goes through all its candidates
    // and ends in the error. A TERMINAL made of blanks names no program.
    fs::remove(bin_.path() / "kitty");
    fs::remove(bin_.path() / "xterm");
    started = run_in_terminal(folder_, "ls");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), NO_TERMINAL);
}

TEST_F(TerminalTest, CandidateOrder) {
    // bin_ is empty in this test, so the list shows candidates before any lookup on PATH; whether
    // they exist is decided later.
    env_.set("TERMINAL", "myterm");
    std::vector<std::string> names;
    for (const auto& c : terminal_candidates("/f")) names.push_back(c.program);
    EXPECT_EQ(names, (std::vector<std::string>{"myterm", "ptyxis", "kgx", "gnome-terminal", "konsole",
                                               "xfce4-terminal", "wezterm", "kitty", "alacritty", "foot",
                                               "x-terminal-emulator", "xterm"}));
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    names.clear();
    for (const auto& c : terminal_candidates("/f")) names.push_back(c.program);
    // The program from TERMINAL keeps index 0. The count below shows that konsole was moved up and
    // not listed a second time.
    EXPECT_EQ(names[1], "konsole");
    EXPECT_EQ(std::count(names.begin(), names.end(), "konsole"), 1);
}

}  // namespace
}  // namespace corvane::ui::code
