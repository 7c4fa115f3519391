#pragma once
// The code composer's slash commands: the table its suggestions show, how a
// submitted line is read as a command, and how each command reads its argument.

#include "src/agent/permission_mode.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::ui::code_mode {

struct SlashCommand {
    std::string_view name;  // lower case, without the slash
    std::string_view hint;  // the argument, empty when it takes none
    std::string_view description;
    friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// In the order the suggestions list them.
extern const std::array<SlashCommand, 9> SLASH_COMMANDS;

// The entries of `table` whose name begins with `typed` (bytes, case-sensitive; empty
// matches all), in table order.
std::vector<const SlashCommand*> collect_matching_commands(const std::array<SlashCommand, 9>& table,
                                                           std::string_view typed);
// The rows whose name starts with what follows the "/" (compared in lower case).
// Nothing once the text holds any white space after the "/", or does not start with "/".
std::vector<SlashCommand> matching_commands(std::string_view text);

// `text` with every byte `from` replaced by `to` (both ASCII, so the text stays UTF-8).
std::string replace_byte(std::string_view text, char from, char to);

enum class Command { New, Init, Undo, Open, Exit, Mkdir, Effort, Compact, Permission };

// A submitted line that names a command, with its argument trimmed.
struct CommandLine {
    Command command = Command::New;
    std::string argument;
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// None when the line goes to the model as a prompt: it does not start with "/"
// after trimming, holds a line feed, or names no command ("/quit" and
// "/thinking" name /exit and /effort).
std::optional<CommandLine> read_command_line(std::string_view composer_text);

// /permission: empty cycles from the current mode; "ask", "auto-edit" and "auto"
// (case-insensitive, blanks and "_" read as "-") name one; anything else is none.
std::optional<agent::PermissionMode> permission_argument(std::string_view argument, agent::PermissionMode current);
std::string_view permission_label(agent::PermissionMode mode);

// /effort and /thinking.
struct EffortShow {};   // no argument: say what is set
struct EffortClear {};  // "auto", "default": back to the model's own
struct EffortSet {
    std::string level;  // "none", "low", "high" or "max"
};
struct EffortInvalid {};
using EffortArgument = std::variant<EffortShow, EffortClear, EffortSet, EffortInvalid>;
EffortArgument effort_argument(std::string_view argument);

// /mkdir: the folder to make, or none when the argument is empty after
// trimming blanks and then double and single quotes. "~/x" is under `home`,
// "/x" stays, anything else sits beside the most recent folder (or in `home`).
std::optional<std::filesystem::path> mkdir_target(std::string_view argument,
                                                  const std::optional<std::filesystem::path>& recent_folder,
                                                  const std::filesystem::path& home);
// $HOME, else $USERPROFILE, else empty.
std::filesystem::path home_folder();

// The prompt /init sends.
inline constexpr std::string_view INIT_PROMPT =
    "Look through this project and create or update AGENTS.md in its root folder for AI coding agents: what the "
    "project is, how to build, test and run it, the layout of the code, and conventions to follow. Keep it short "
    "and factual.";

}  // namespace corvane::ui::code_mode
