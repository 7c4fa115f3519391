/*
 * Runs real shell commands through run_command in a temporary folder and checks the text, the
 * failure flag and which processes are left. A command ends when its pipes close, when its time
 * limit passes or when another thread stops it, and the tests cover each of these. The streaming
 * tests hold the command at a gate until the callback has seen enough, so they do not rest on
 * fixed pauses. Background processes write their pid to a file, which the tests read to check on
 * them afterwards.
 */
#include "src/agent/tools/run_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "tests/agent/support/fixtures.hpp"
#include "tests/agent/support/command_gate.hpp"
#include "tests/support/eventually.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::CommandGate;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// Alive and not a zombie waiting to be reaped.
bool process_alive(pid_t pid) {
    // The stat line reads "pid (name) state ...", and the name may itself hold spaces and
    // parentheses. Searching for the last ")" skips it: in "42 (a) b) Z" the state is two places
    // after the second one. A text without ")" counts as a process that is gone.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits briefly for a killed process to be gone (it may be reaped by init).
bool gone_soon(pid_t pid) {
    return corvane::testing::eventually([&] { return !process_alive(pid); });
}

class RunCommand : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path& root = dir.path();
    // The command is written into extra last, so it replaces any command already there.
    LocalToolOutput run(const std::string& command, json extra = json::object()) {
        extra["command"] = command;
        return run_command(root, extra);
    }
};

TEST_F(RunCommand, CombinesOutputAndStatus) {
    struct Case {
        std::string command;
        std::string text;
        bool failed;
    };
    // Errors follow the normal output, on a new line if needed: "partial" gets one, "out" already
    // has it. An error stream of blanks alone is left out. The status adds a newline of its own,
    // so output that ends in one is followed by an empty line.
    const std::vector<Case> cases = {
        {"echo out; echo err >&2", "out\nerr\n\n[exit code 0]", false},
        {"exit 3", "(no output)\n[exit code 3]", true},
        {"printf partial; echo err >&2", "partial\nerr\n\n[exit code 0]", false},
        {"echo hi; printf '  \\n\\n' >&2", "hi\n\n[exit code 0]", false},
        {"echo before; kill -9 $$", "before\n\n[stopped by a signal]", true},
        {"printf '\\377ok'", "\ufffdok\n[exit code 0]", false},
        {"cat", "(no output)\n[exit code 0]", false},  // no input: stdin is the null device
        {"echo $PAGER $GIT_PAGER $NO_COLOR $CLICOLOR $TERM", "cat cat 1 0 dumb\n\n[exit code 0]", false},
    };
    for (const auto& c : cases) {
        auto out = run(c.command);
        EXPECT_EQ(out.text, c.text) << c.command;
        EXPECT_EQ(out.failed, c.failed) << c.command;
        EXPECT_FALSE(out.diff || out.undo);
    }
    EXPECT_EQ(run("pwd").text, root.native() + "\n\n[exit code 0]");
}

TEST_F(RunCommand, LongOutputKeepsItsEnds) {
    auto out = run("head -c 100000 /dev/zero | tr '\\0' 'a'");
    // 100000 characters less 15000 at each end leaves 70000.
    const std::string expected =
        std::string(15000, 'a') + "\n\u2026 [70000 characters omitted] \u2026\n" + std::string(15000, 'a') + "\n[exit code 0]";
    EXPECT_EQ(out.text, expected);
}

TEST_F(RunCommand, FloodOfOutputIsCountedNotKept) {
    // 24 MB on both streams: far more than is kept in memory.
    auto out = run("head -c 12000000 /dev/zero | tr '\\0' 'o'; head -c 12000000 /dev/zero | tr '\\0' 'e' >&2");
    // The newline put between the two streams counts too: 12000000 + 1 + 12000000 less the 30000
    // shown makes 23970001.
    const std::string expected = std::string(15000, 'o') + "\n\u2026 [23970001 characters omitted] \u2026\n" +
                                 std::string(15000, 'e') + "\n[exit code 0]";
    EXPECT_EQ(out.text, expected);
}

TEST_F(RunCommand, CommandGetsOnlyTheStandardDescriptors) {
    // Descriptors the client holds without close-on-exec, as a library might.
    int file = ::open("/dev/null", O_RDONLY);
    int pair[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto out = run("ls -l /proc/self/fd");
    for (int fd : {file, pair[0], pair[1]}) ::close(fd);
    // Each line of the listing ends "N -> target"; the listing's own handle
    // on the folder it reads is the only other entry allowed.
    std::vector<std::string> open;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // In "... 3 -> /dev/null" the number lies between the last space before the arrow and the
        // arrow. The search starts at arrow - 1 because the arrow's text begins with a space
        // itself.
        size_t space = line.rfind(' ', arrow - 1);
        std::string target = line.substr(arrow + 4);
        if (target.starts_with("/proc/")) continue;
        open.push_back(line.substr(space + 1, arrow - space - 1));
    }
    EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"})) << out.text;
}

TEST_F(RunCommand, TimeLimitKillsTheWholeGroup) {
    auto started = std::chrono::steady_clock::now();
    pid_t leader = 0;
    CommandOptions options;
    options.on_start = [&](pid_t pid) { leader = pid; };
    // A limit of 0 is raised to 1 second. The shell waits for its child, so both are alive when
    // the limit passes, and the "hi" already printed is not in the answer.
    auto out = run_command(root, {{"command", "sleep 30 & echo $! > bg.pid; echo hi; wait"}, {"timeout_secs", 0}}, options);
    EXPECT_EQ(out.text, "Timed out after 1 seconds; the command was stopped.");
    EXPECT_TRUE(out.failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    pid_t background = std::stoi(read_file(root / "bg.pid"));
    EXPECT_TRUE(gone_soon(background));
    EXPECT_TRUE(gone_soon(leader));
}

TEST_F(RunCommand, BackgroundChildHoldingThePipesRunsUntilTheLimit) {
    // The shell ends at once, but sleep has inherited its output pipes, so they stay open and the
    // run goes on until the limit.
    auto out = run("sleep 30 & echo $! > bg.pid; echo started", {{"timeout_secs", "1"}});
    EXPECT_EQ(out.text, "Timed out after 1 seconds; the command was stopped.");
    EXPECT_TRUE(gone_soon(std::stoi(read_file(root / "bg.pid"))));
}

TEST_F(RunCommand, BackgroundChildWithoutThePipesKeepsRunning) {
    auto out = run("sleep 30 >/dev/null 2>&1 & echo $! > bg.pid; echo done");
    EXPECT_EQ(out.text, "done\n\n[exit code 0]");
    pid_t background = std::stoi(read_file(root / "bg.pid"));
    EXPECT_TRUE(process_alive(background));
    // The sleep outlives the run and must be ended here. getpgid(0) would return this test's own
    // group, hence the check for 0.
    kill_process_group(background == 0 ? std::nullopt : std::optional<pid_t>(::getpgid(background)));
    EXPECT_TRUE(gone_soon(background));
}

TEST_F(RunCommand, StopFromAnotherThreadEndsAtOnce) {
    CommandStop stop;
    CommandOptions options;
    options.stop = &stop;
    // Stop once the shell has written its pid (a loaded machine may take longer than any fixed pause).
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        corvane::testing::eventually([&] { return fs::exists(root / "leader.pid"); });
        stopped = std::chrono::steady_clock::now();
        stop.stop();
    });
    // The pid is written under another name and then moved, so the waiting thread cannot find the
    // file while it is still empty.
    auto out = run_command(root, {{"command", "echo $$ > leader.pid.part && mv leader.pid.part leader.pid; sleep 30"}},
                           options);
    // stopped is written by the other thread; joining first makes it readable here without a lock.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);  // not the 30 s of its sleep
    EXPECT_TRUE(out.failed);
    EXPECT_TRUE(gone_soon(std::stoi(read_file(root / "leader.pid"))));
}

TEST_F(RunCommand, RefusesWithoutACommandAndReportsStartFailures) {
    for (const json& args : {json::object(), json{{"command", 5}}, json::array()}) {
        auto out = run_command(root, args);
        EXPECT_EQ(out.text, "Error: missing required argument \"command\"");
        EXPECT_TRUE(out.failed);
    }
    CommandOptions options;
    // shell is the name used in messages and program is what gets started, so the error says "sh"
    // and not the path.
    options.shell = "sh";
    options.program = root / "missing-sh";
    auto out = run_command(root, {{"command", "true"}}, options);
    EXPECT_EQ(out.text, "Error: could not start sh: No such file or directory");
    EXPECT_TRUE(out.failed);
}

// The output handed out while a command runs, with when it came.
struct Streamed {
    std::vector<std::string> texts;
    std::vector<std::chrono::steady_clock::time_point> times;
    CommandOptions options() {
        CommandOptions o;
        o.on_output = [this](std::string text) {
            texts.push_back(std::move(text));
            times.push_back(std::chrono::steady_clock::now());
        };
        return o;
    }
};

TEST_F(RunCommand, OutputIsHandedOutAsItGrowsAndNoMoreOftenThanAsked) {
    Streamed streamed;
    CommandOptions options = streamed.options();
    options.output_interval = 100ms;
    // Each line waits until the one before was handed out.
    std::atomic<int> handed{0};
    // keep copies the earlier callback before the assignment replaces it. The text is stored
    // before the count goes up, because the count lets the command print its next line.
    options.on_output = [&, keep = options.on_output](std::string text) {
        keep(std::move(text));
        ++handed;
    };
    std::optional<LocalToolOutput> out;
    {
        CommandGate gate(root / "gate", 5, [&](int n) { return handed.load() >= n; });
        ASSERT_TRUE(gate.made());
        const std::string command =
            "for i in 1 2 3 4 5; do echo line$i; " + std::string(CommandGate::WAIT) + "; done; echo oops >&2";
        // The generous limit is there for slow machines; the gate sets the pace.
        out = run_command(root, {{"command", command}, {"timeout_secs", 100}}, options);
    }
    EXPECT_EQ(out->text, "line1\nline2\nline3\nline4\nline5\noops\n\n[exit code 0]");
    ASSERT_GE(streamed.texts.size(), 5u);
    EXPECT_EQ(streamed.texts.front().substr(0, 6), "line1\n");
    for (size_t i = 0; i < streamed.texts.size(); ++i) {
        const std::string& text = streamed.texts[i];
        // Each is the output so far: a start of the final one, longer than the one before.
        EXPECT_EQ(out->text.substr(0, text.size()), text) << i;
        if (i == 0) continue;
        EXPECT_GT(text.size(), streamed.texts[i - 1].size()) << i;
        EXPECT_GE(streamed.times[i] - streamed.times[i - 1], 100ms) << i;
    }
    EXPECT_LT(streamed.texts.back().size(), out->text.size()) << "the end comes as the answer only";
}

TEST_F(RunCommand, QuickCommandsHandOutNothingAndStreamedOutputIsCutLikeTheAnswer) {
    Streamed quick;
    CommandOptions once = quick.options();
    // The command ends well within the first interval, so its output comes as the answer alone.
    once.output_interval = 5s;
    auto out = run_command(root, {{"command", "echo hi"}}, once);
    EXPECT_EQ(out.text, "hi\n\n[exit code 0]");
    EXPECT_TRUE(quick.texts.empty());

    // The command ends only once all its output was handed out, cut.
    const std::string cut =
        std::string(15000, 'a') + "\n\u2026 [70000 characters omitted] \u2026\n" + std::string(15000, 'a');
    Streamed flood;
    CommandOptions options = flood.options();
    std::atomic<bool> whole{false};
    options.on_output = [&, keep = options.on_output](std::string text) {
        // The comparison must come before the move, which leaves text without a known value.
        if (text == cut) whole = true;
        keep(std::move(text));
    };
    {
        CommandGate gate(root / "gate", 1, [&](int) { return whole.load(); });
        ASSERT_TRUE(gate.made());
        const std::string command = "head -c 100000 /dev/zero | tr '\\0' 'a'; " + std::string(CommandGate::WAIT);
        run_command(root, {{"command", command}, {"timeout_secs", 100}}, options);
    }
    ASSERT_FALSE(flood.texts.empty());
    EXPECT_EQ(flood.texts.back(), cut);
}

TEST_F(RunCommand, CharactersSplitAcrossReadsAreNeverShownBroken) {
    // The second byte of "é" comes only once the first output was handed out (the command
    // waits at a fifo that this test opens then); that output leaves the first byte out.
    Streamed streamed;
    ASSERT_EQ(::mkfifo((root / "gate").c_str(), 0600), 0);
    std::atomic<bool> handed_out{false}, finished{false};
    CommandOptions options = streamed.options();
    options.on_output = [&, keep = options.on_output](std::string text) {
        keep(std::move(text));
        handed_out = true;
    };
    std::thread opener([&] {
        // Once the output came, until the command reads the fifo.
        while (!finished) {
            if (handed_out) {
                const int fd = ::open((root / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    const bool sent = ::write(fd, "go\n", 3) == 3;
                    ::close(fd);
                    if (sent) return;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    // The octal bytes 303 and 251 together are "é". The shell waits at the pipe between them, and
    // read returns once the newline of "go" arrives.
    auto out = run_command(root, {{"command", "printf 'caf\\303'; read x <gate; printf '\\251!'"}, {"timeout_secs", 100}},
                           options);
    finished = true;
    opener.join();
    EXPECT_EQ(out.text, "caf\u00e9!\n[exit code 0]");
    ASSERT_FALSE(streamed.texts.empty());
    EXPECT_EQ(streamed.texts.front(), "caf");
    // A character cut by the end of the first mebibyte kept is one character, not two broken ones.
    auto long_out = run("head -c 1048575 /dev/zero | tr '\\0' a; printf '\\303\\251'");
    // The first byte of "é" is byte 1048576, the last of the mebibyte. Taken as one character the
    // total is 1048576, less 30000 shown makes 1018576; two broken halves would give 1018577.
    EXPECT_NE(long_out.text.find("[1018576 characters omitted]"), std::string::npos) << long_out.text.substr(0, 100);
    EXPECT_EQ(long_out.text.find("\ufffd"), std::string::npos);
}

// 120 seconds stand in for a value that is absent or unreadable; readable ones are held between 1
// and 600.
TEST(CommandTimeout, DefaultsAndLimits) {
    EXPECT_EQ(command_timeout(json::object()), 120s);
    EXPECT_EQ(command_timeout({{"timeout_secs", 0}}), 1s);
    EXPECT_EQ(command_timeout({{"timeout_secs", "45"}}), 45s);
    EXPECT_EQ(command_timeout({{"timeout_secs", 5000}}), 600s);
    EXPECT_EQ(command_timeout({{"timeout_secs", "soon"}}), 120s);
}

TEST(KillProcessGroup, KillsEveryMemberAndIgnoresNothing) {
    kill_process_group(std::nullopt);  // nothing happens
    kill_process_group(0);             // never this program's own group
    // As a negated group id, 1 becomes -1, which kill() takes for every process the caller may
    // signal.
    kill_process_group(1);
    TempDir dir;
    // Atomic because on_start sets it outside this thread while the wait below reads it.
    std::atomic<pid_t> leader{0};
    std::thread runner([&] {
        CommandOptions options;
        options.on_start = [&](pid_t pid) { leader = pid; };
        run_command(dir.path(), {{"command", "sleep 60 & echo $! > bg.tmp; mv bg.tmp bg.pid; sleep 60"},
                                 {"timeout_secs", 30}},
                    options);
    });
    // The child may write its file before on_start has run in this process: wait for both.
    corvane::testing::eventually([&] { return fs::exists(dir / "bg.pid") && leader.load() != 0; });
    ASSERT_TRUE(fs::exists(dir / "bg.pid"));
    ASSERT_NE(leader.load(), 0);
    pid_t background = std::stoi(read_file(dir / "bg.pid"));
    // Both sleeps last longer than the 30 second limit, so it is this kill that lets the runner
    // return early and the join finish.
    kill_process_group(leader.load());
    runner.join();
    EXPECT_TRUE(gone_soon(background));
}

}  // namespace
}  // namespace corvane::agent::tools
