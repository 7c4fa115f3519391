#pragma once
// Shell snippets of code blocks: deciding whether a block is one, and running it in the
// desktop's terminal in a folder, with its exit status shown until Enter is pressed.

#include "src/core/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui::code {

inline constexpr std::string_view NO_TERMINAL =
    "No terminal app found. Install one (Konsole, GNOME Terminal, Ptyxis, kitty\u2026) or set $TERMINAL.";

// The code's lines without trailing white space, blank ones dropped.
std::vector<std::string_view> collect_nonblank_lines(std::string_view code);
// The lines that are prompts ("$ " after leading white space), each reduced to its command.
std::vector<std::string_view> collect_snippet_commands(const std::vector<std::string_view>& lines);

// The block's commands joined with line feeds, or nothing when the block is not a snippet
// to run: a shell language with at most 40 commands, or no language with at most 6 commands
// that each start with "./" or a program found on PATH.
std::optional<std::string> runnable_snippet(std::string_view language, std::string_view code);

// The folder quoted for a POSIX shell: 'it'\''s'.
std::string shell_quote(std::string_view text);
// The script the terminal's shell runs: into the folder, the commands, then the exit status
// and a wait for Enter.
std::string terminal_script(std::string_view folder, std::string_view commands);

struct TerminalCandidate {
    std::string program;
    std::vector<std::string> leading;  // the terminal's own options, before the shell command
};
// The terminals to try, in order, for the current environment.
std::vector<TerminalCandidate> terminal_candidates(std::string_view folder);

// Starts the first terminal found that starts, running the commands in the folder; its
// program name, or the error NO_TERMINAL. A thread waits for the terminal to end.
Result<std::string> run_in_terminal(std::string_view folder, std::string_view commands);

}  // namespace corvane::ui::code
