/*
 * Turns typed text into slash commands and their arguments, and suggests commands while one is
 * being typed. read_command_line picks the command and leaves its argument as plain text; the
 * argument functions then interpret that text. They return values and change no state, so acting
 * on them and reporting errors is up to the caller. The table of suggestions and the table of
 * accepted names are separate, and a new command needs an entry in both.
 */
#include "src/ui/code_mode/slash_commands.hpp"

#include "src/core/text.hpp"
#include "src/ui/code_mode/paths.hpp"

#include <algorithm>
#include <cstdlib>

namespace corvane::ui::code_mode {

// The order here is the order of the suggestions. The size is repeated in the parameter type of
// collect_matching_commands, so it has to change there too.
const std::array<SlashCommand, 9> SLASH_COMMANDS = {{
    {"new", "", "Start a new session"},
    {"mkdir", "<path>", "Create a folder (next to the current one, or ~/\u2026) and work in it"},
    {"init", "", "Have the agent write or update AGENTS.md for this project"},
    {"undo", "", "Undo the file changes from the agent's last turn"},
    {"compact", "", "Summarize this session and continue in a fresh one"},
    {"effort", "[off|low|high|max]", "Thinking: how long the model reasons (also /thinking)"},
    {"permission", "[ask|auto-edit|auto]", "When to ask before changing files or running commands"},
    {"open", "", "Open the folder in the file manager"},
    {"exit", "", "Quit (also /quit)"},
}};

namespace {

bool has_white_space(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        auto c = core::decode_utf8(text, pos);
        if (c && core::is_white_space(*c)) return true;
    }
    return false;
}

// The byte offset of the first white-space character, or the text's size.
size_t first_white_space(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        auto c = core::decode_utf8(text, pos);
        if (c && core::is_white_space(*c)) return start;
    }
    return text.size();
}

std::optional<Command> command_named(std::string_view name) {
    struct Entry {
        std::string_view name;
        Command command;
    };
    // Holds aliases such as "quit" and "thinking" that work when typed but are not suggested.
    // Names must be lower case, because the typed name is lower-cased before the comparison.
    static constexpr Entry NAMES[] = {
        {"new", Command::New},         {"init", Command::Init},       {"undo", Command::Undo},
        {"open", Command::Open},       {"exit", Command::Exit},       {"quit", Command::Exit},
        {"mkdir", Command::Mkdir},     {"effort", Command::Effort},   {"thinking", Command::Effort},
        {"compact", Command::Compact}, {"permission", Command::Permission},
    };
    for (const Entry& e : NAMES)
        if (e.name == name) return e.command;
    return std::nullopt;
}

// Removes every leading and trailing quote, each end on its own, so the two ends need not match. A
// text made only of quotes becomes empty.
std::string_view strip_both(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

}  // namespace

// A lone "/" matches the whole table, and "/e" gives effort and exit. Once white space follows the
// name, the argument is being typed and the list is empty.
std::vector<SlashCommand> matching_commands(std::string_view text) {
    if (text.empty() || text.front() != '/') return {};
    std::string_view rest = text.substr(1);
    // A lower-cased character is at most three times longer or shorter in bytes: a text
    // far longer than every name (a pasted page that begins with "/") matches none, and
    // is not scanned and lower-cased every frame.
    size_t longest = 0;
    for (const SlashCommand& c : SLASH_COMMANDS) longest = std::max(longest, c.name.size());
    // The longest name, "permission", has 10 bytes, so the limit is 30 + 12 = 42 bytes after the
    // slash.
    if (rest.size() > 3 * longest + 3 * 4) return {};
    if (has_white_space(rest)) return {};
    std::vector<SlashCommand> out;
    for (const SlashCommand* c : collect_matching_commands(SLASH_COMMANDS, core::to_lower_full(rest))) out.push_back(*c);
    return out;
}

// The pointers lead into the table passed in, so it must outlive the result; matching_commands
// copies the entries out.
std::vector<const SlashCommand*> collect_matching_commands(const std::array<SlashCommand, 9>& table,
                                                           std::string_view typed) {
    std::vector<const SlashCommand*> out;
    for (const SlashCommand& c : table)
        if (c.name.starts_with(typed)) out.push_back(&c);
    return out;
}

std::string replace_byte(std::string_view text, char from, char to) {
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

// " /Effort  High " gives Effort with the argument "High", its case kept. Nothing is returned for
// an unknown name or for text that runs over several lines, so the caller can treat it as a
// prompt.
std::optional<CommandLine> read_command_line(std::string_view composer_text) {
    std::string_view line = core::trim(composer_text);
    if (!line.starts_with('/')) return std::nullopt;
    std::string_view rest = line.substr(1);
    if (rest.find('\n') != std::string_view::npos) return std::nullopt;
    const size_t split = first_white_space(rest);
    auto command = command_named(core::to_lower_full(rest.substr(0, split)));
    if (!command) return std::nullopt;
    return CommandLine{*command, std::string(core::trim(rest.substr(split)))};
}

// No argument moves on to the next mode: Ask, AutoEdit, Auto, then Ask again. Spaces and
// underscores count as hyphens, so "Auto Edit" and "auto_edit" both mean "auto-edit".
std::optional<agent::PermissionMode> permission_argument(std::string_view argument, agent::PermissionMode current) {
    using agent::PermissionMode;
    const std::string text = replace_byte(replace_byte(core::to_lower_full(argument), ' ', '-'), '_', '-');
    if (text.empty()) {
        switch (current) {
            case PermissionMode::Ask: return PermissionMode::AutoEdit;
            case PermissionMode::AutoEdit: return PermissionMode::Auto;
            case PermissionMode::Auto: return PermissionMode::Ask;
        }
    }
    if (text == "ask") return PermissionMode::Ask;
    if (text == "auto-edit") return PermissionMode::AutoEdit;
    if (text == "auto") return PermissionMode::Auto;
    return std::nullopt;
}

std::string_view permission_label(agent::PermissionMode mode) {
    switch (mode) {
        case agent::PermissionMode::Ask: return "Ask before changes";
        case agent::PermissionMode::AutoEdit: return "Accept edits automatically";
        case agent::PermissionMode::Auto: return "Run everything automatically";
    }
    return "Ask before changes";
}

// Four outcomes: empty shows the level, "auto" or "default" clears it, a known level sets it, and
// anything else, such as "medium", is invalid. "off" is stored as "none".
EffortArgument effort_argument(std::string_view argument) {
    const std::string text = core::to_lower_full(argument);
    if (text.empty()) return EffortShow{};
    if (text == "auto" || text == "default") return EffortClear{};
    const std::string level = text == "off" ? "none" : text;
    if (level == "none" || level == "low" || level == "high" || level == "max") return EffortSet{level};
    return EffortInvalid{};
}

// Only computes the path. With the recent folder /x/work/app, "demo" becomes /x/work/demo, beside
// it; without a recent folder or a parent it goes under home.
std::optional<std::filesystem::path> mkdir_target(std::string_view argument,
                                                  const std::optional<std::filesystem::path>& recent_folder,
                                                  const std::filesystem::path& home) {
    std::string_view a = strip_both(strip_both(core::trim(argument), '"'), '\'');
    if (a.empty()) return std::nullopt;
    // Both characters are cut off, since joining a path that still began with "/" would replace
    // home instead of extending it.
    if (a.starts_with("~/")) return home / std::filesystem::path(a.substr(2));
    if (a.starts_with('/')) return std::filesystem::path(a);
    std::filesystem::path base = home;
    if (recent_folder)
        if (auto parent = parent_folder(*recent_folder)) base = *parent;
    return base / std::filesystem::path(a);
}

// HOME is preferred over USERPROFILE; with neither set the path is empty.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    return {};
}

}  // namespace corvane::ui::code_mode
