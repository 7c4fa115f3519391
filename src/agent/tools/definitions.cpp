/*
 * Builds the JSON function schemas that describe the local tools, and turns a call's name and
 * arguments into a short verb and detail for display. It also shortens long texts and picks a
 * shell name. The functions share no state and can be called in any order. Schemas and labels are
 * tied only by string literals: a tool name or argument key changed in the schema list must be
 * changed in the label code too, or the label silently falls back to the generic verb or an empty
 * detail.
 */
#include "src/agent/tools/definitions.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "src/agent/tools/text.hpp"

namespace corvane::agent::tools {
namespace {

using nlohmann::json;

// The description key is left out when there is no text, so a bare boolean property is just
// {"type": "boolean"}.
json property(std::string_view type, std::string_view description = {}) {
    json p = {{"type", type}};
    if (!description.empty()) p["description"] = description;
    return p;
}

// Arguments may be malformed, so anything but an object holding a string under the key gives ""
// instead of an exception from get.
std::string string_or_empty(const json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json tool_schema(std::string_view name, std::string_view description, json properties,
                 const std::vector<std::string>& required) {
    // "required" starts as an explicit empty array; a tool without required arguments then sends
    // [] rather than null.
    json parameters = {{"type", "object"}, {"properties", std::move(properties)}, {"required", json::array()}};
    for (const auto& key : required) parameters["required"].push_back(key);
    return {{"type", "function"},
            {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

json tool_schemas() {
    json list = json::array();
    list.push_back(tool_schema(
        "list_files", "List files and folders as a tree. Respects .gitignore.",
        {{"path", property("string", "Folder to list, relative to the project root. Default: the root.")},
         {"depth", property("integer", "How many levels deep to go (1-6, default 2).")}},
        {}));
    list.push_back(tool_schema(
        "read_file", "Read a text file. Lines are numbered. Use offset/limit for large files.",
        {{"path", property("string", "File path relative to the project root.")},
         {"offset", property("integer", "First line to read (1-based).")},
         {"limit", property("integer", "Number of lines to read (default 2000).")}},
        {"path"}));
    list.push_back(tool_schema(
        "search", "Search file contents with a regular expression (like grep -rn). Respects .gitignore.",
        {{"pattern", property("string",
                              "A regular expression in Perl-style syntax, without look-around or backreferences.")},
         {"path", property("string", "Folder or file to search in. Default: the project root.")},
         {"glob", property("string", "Only search files matching this glob, e.g. \"*.rs\".")},
         {"case_insensitive", property("boolean")}},
        {"pattern"}));
    list.push_back(tool_schema("find_files",
                               "Find files by name with a glob pattern, e.g. \"*.toml\" or \"src/**/*.rs\".",
                               {{"pattern", property("string")}}, {"pattern"}));
    list.push_back(tool_schema(
        "edit_file",
        "Replace exact text in a file. old_string must match the file exactly (including indentation) and be "
        "unique unless replace_all is true. Read the file first.",
        {{"path", property("string")},
         {"old_string", property("string", "The exact text to replace.")},
         {"new_string", property("string", "The replacement text.")},
         {"replace_all", property("boolean", "Replace every occurrence.")}},
        {"path", "old_string", "new_string"}));
    list.push_back(tool_schema(
        "write_file", "Create a file, or overwrite it completely. Prefer edit_file for changes to existing files.",
        {{"path", property("string")}, {"content", property("string", "The full file content.")}},
        {"path", "content"}));
    list.push_back(tool_schema(
        "run_command",
        "Run a shell command in the project folder and return its output and exit code. Non-interactive: no "
        "input, no terminal.",
        {{"command", property("string")},
         {"timeout_secs", property("integer", "Give up after this many seconds (default 120, max 600).")}},
        {"command"}));
    return list;
}

// `running` picks only the tense; the detail is the same in both states. Missing arguments give an
// empty detail.
ActivityLabel tool_activity_label(std::string_view name, const json& args, bool running) {
    auto label = [&](const char* doing, const char* done, std::string detail) {
        return ActivityLabel{running ? doing : done, std::move(detail)};
    };
    if (name == "list_files") {
        std::string path = string_or_empty(args, "path");
        // The usual spellings of the root read as "the project"; other paths are shown as given,
        // so "./src" stays "./src".
        if (path.empty() || path == "." || path == "./") path = "the project";
        return label("Listing", "Listed", path);
    }
    if (name == "read_file") return label("Reading", "Read", string_or_empty(args, "path"));
    if (name == "search") return label("Searching", "Searched", "\"" + string_or_empty(args, "pattern") + "\"");
    if (name == "find_files") return label("Finding", "Found", string_or_empty(args, "pattern"));
    if (name == "edit_file") return label("Editing", "Edited", string_or_empty(args, "path"));
    if (name == "write_file") return label("Writing", "Wrote", string_or_empty(args, "path"));
    if (name == "run_command") {
        // Only the first line of a script is shown: "make\r\nmake test" becomes "make". The
        // carriage return is dropped only when a line break was found after it.
        std::string command = string_or_empty(args, "command");
        size_t nl = command.find('\n');
        if (nl != std::string::npos) {
            command.resize(nl);
            if (!command.empty() && command.back() == '\r') command.pop_back();
        }
        return label("Running", "Ran", command);
    }
    // An unknown tool still gets a label, with its own name as the detail.
    return label("Calling", "Called", std::string(name));
}

// Lengths are in characters, not bytes. With 20 characters given, 80 already dropped and a limit
// of 10, n is 100 and half is 5: the ends keep 5 each and the line reports 90. When `omitted` is
// above zero, the text must still hold both ends in full.
std::string truncate_middle(std::string_view text, size_t limit, size_t omitted) {
    const size_t n = char_count(text) + omitted;
    const size_t half = limit / 2;
    if (n <= limit) return std::string(text);
    std::string out(first_chars(text, half));
    // The count subtracts 2 * half, not the limit, because an odd limit such as 11 keeps only 10
    // characters. It cannot underflow, since n is above the limit here.
    out += fmt::format("\n\u2026 [{} characters omitted] \u2026\n", n - 2 * half);
    out += last_chars(text, half);
    return out;
}

std::string truncate_middle(std::string_view text, size_t limit) { return truncate_middle(text, limit, 0); }

// Any failure of stat gives "sh". The result is a bare name, not the path that was tested.
std::string shell_path(const std::filesystem::path& bash) {
    struct stat st{};
    return ::stat(bash.c_str(), &st) == 0 ? "bash" : "sh";
}

}  // namespace corvane::agent::tools
