/*
 * Turns the text of a code block into shell commands and runs them in a desktop terminal.
 * runnable_snippet picks the command lines and joins them; run_in_terminal wraps such text in a
 * script that reports the exit status, then goes down a list of terminal programs until one
 * starts. A detached thread waits for that process, so the caller returns at once. The line
 * helpers return views into the caller's text, which has to outlive them.
 */
#include "src/ui/code/terminal.hpp"
#include "src/system/child_process.hpp"

#include "src/system/program_path.hpp"
#include "src/system/shell_argv.hpp"
#include "src/core/text.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace corvane::ui::code {

namespace {

// Compared with the trimmed, lower-cased language, so "Bash" matches "bash"; an entry with
// capitals would never match.
constexpr std::string_view kShellLanguages[] = {"sh",       "zsh",          "bash",        "fish",
                                                "shell",    "console",      "terminal",    "sh-session",
                                                "shellsession", "shell-session"};

// Worked out from the two lengths: an unindented line gives an empty view, a line of white space
// alone gives the whole line.
std::string_view leading_space(std::string_view line) {
    return line.substr(0, line.size() - core::trim_start(line).size());
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !core::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Owns a started terminal until it ends, so it never lingers as a zombie.
void reap_terminal_thread(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR repeats it; any other
    // error ends the loop.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `path` with `argv` in `folder`, standard streams on the null device; the pid or -1.
pid_t spawn_in(const std::string& path, const std::vector<std::string>& argv, std::string_view folder) {
    std::vector<char*> args;
    // These pointers refer to the strings in argv, which must stay unchanged until posix_spawn
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string dir(folder);
    // Changes the directory in the child only. A chdir here would move the whole client, since its
    // threads share one working directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Comes after the three opens and closes everything from descriptor 3 up, so the terminal does
    // not hold the client's files and sockets open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    app::spawn_with_default_signals(attr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so path must already be resolved. It returns the error
    // number instead of setting errno.
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

// "ls\n\n  pwd  \n" gives "ls" and "  pwd": the indent stays, and the final line feed adds no
// extra line.
std::vector<std::string_view> collect_nonblank_lines(std::string_view code) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        size_t end = nl == std::string_view::npos ? code.size() : nl;
        std::string_view line = core::trim_end(code.substr(pos, end - pos));
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

std::vector<std::string_view> collect_snippet_commands(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> out;
    for (auto line : lines) {
        std::string_view t = line.substr(leading_space(line).size());
        // Both characters are needed: "  $ ls -l" gives "ls -l", while "$HOME/run" is not a
        // prompt.
        if (t.size() >= 2 && t[0] == '$' && t[1] == ' ') out.push_back(t.substr(2));
    }
    return out;
}

std::optional<std::string> runnable_snippet(std::string_view language, std::string_view code) {
    std::string lang = ascii_lower(core::trim(language));
    bool shell = false;
    for (auto s : kShellLanguages)
        if (s == lang) shell = true;
    if (!lang.empty() && !shell) return std::nullopt;

    auto lines = collect_nonblank_lines(code);
    if (lines.empty()) return std::nullopt;
    std::vector<std::string_view> commands = collect_snippet_commands(lines);
    // One prompt line makes all lines without a prompt count as output: "$ ls" followed by "a.txt"
    // runs only "ls". With no prompts, every line not starting with '#' is a command and keeps its
    // indent.
    if (commands.empty()) {
        for (auto line : lines) {
            std::string_view t = line.substr(leading_space(line).size());
            if (!t.empty() && t[0] != '#') commands.push_back(line);
        }
    }
    if (commands.empty()) return std::nullopt;
    if (shell && commands.size() > 40) return std::nullopt;
    if (!shell) {
        if (commands.size() > 6) return std::nullopt;
        // Without a language the text may be prose, so the first word of each command has to name
        // a program. One unknown word refuses the whole block; nothing is run in part.
        for (auto command : commands) {
            std::string_view t = core::trim_start(command);
            size_t end = 0;
            while (end < t.size() && !(t[end] == ' ' || t[end] == '\t')) ++end;
            std::string_view word = t.substr(0, end);
            if (word.starts_with("./")) continue;
            if (!app::find_in_path(word)) return std::nullopt;
        }
    }
    std::string out;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i) out += '\n';
        out += commands[i];
    }
    return out;
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing is special inside single quotes except the quote itself, so the string is
        // closed, an escaped quote added and the string reopened.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string terminal_script(std::string_view folder, std::string_view commands) {
    // If the folder cannot be entered the script stops, so the commands never run somewhere else.
    std::string script = "cd " + shell_quote(folder) + " || exit 1\n";
    script += commands;
    // The status is saved first because the echo after it would overwrite $?.
    script += "\nstatus=$?\necho\n";
    script += "printf '\\033[2m[exited with status %s; press Enter to close]\\033[0m' \"$status\"\n";
    script += "read -r _\n";
    return script;
}

std::vector<TerminalCandidate> terminal_candidates(std::string_view folder) {
    std::string dir(folder);
    std::vector<TerminalCandidate> out;
    // The user's own choice comes first. Its folder option is unknown, so it gets only "-e" and
    // relies on the script's cd.
    if (auto terminal = env_text("TERMINAL"); terminal && !core::is_blank(*terminal))
        out.push_back({*terminal, {"-e"}});
    auto desktop = env_text("XDG_CURRENT_DESKTOP");
    // Upper-cased before the search, so "kde" inside a longer value counts too. On KDE konsole is
    // tried before the GNOME terminals, elsewhere after them.
    bool kde = desktop && core::to_upper_full(*desktop).find("KDE") != std::string::npos;
    TerminalCandidate konsole{"konsole", {"--workdir", dir, "-e"}};
    if (kde) out.push_back(konsole);
    out.push_back({"ptyxis", {"--new-window", "--working-directory", dir, "--"}});
    out.push_back({"kgx", {"--working-directory", dir, "--"}});
    out.push_back({"gnome-terminal", {"--working-directory", dir, "--"}});
    if (!kde) out.push_back(konsole);
    out.push_back({"xfce4-terminal", {"--working-directory", dir, "-x"}});
    out.push_back({"wezterm", {"start", "--cwd", dir, "--"}});
    out.push_back({"kitty", {"--directory", dir}});
    out.push_back({"alacritty", {"--working-directory", dir, "-e"}});
    out.push_back({"foot", {"--working-directory", dir}});
    out.push_back({"x-terminal-emulator", {"-e"}});
    out.push_back({"xterm", {"-e"}});
    return out;
}

Result<std::string> run_in_terminal(std::string_view folder, std::string_view commands) {
    const char* shell = app::find_in_path("bash") ? "bash" : "sh";
    std::string script = terminal_script(folder, commands);
    for (const auto& candidate : terminal_candidates(folder)) {
        auto path = app::find_in_path(candidate.program);
        if (!path) continue;
        // The first argument is the name as listed; the resolved path is used only to start the
        // program.
        std::vector<std::string> argv{candidate.program};
        for (auto& a : app::shell_argv(candidate.leading, shell, script)) argv.push_back(std::move(a));
        pid_t pid = spawn_in(*path, argv, folder);
        // A terminal that is installed but cannot be started is passed over for the next one.
        if (pid < 0) continue;
        try {
            std::thread(reap_terminal_thread, pid).detach();
        } catch (const std::system_error&) {
            // Without a thread the terminal is left to be reaped when the client ends.
        }
        return candidate.program;
    }
    return Error(std::string(NO_TERMINAL));
}

}  // namespace corvane::ui::code
