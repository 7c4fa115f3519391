#pragma once
// What the model is told about the local tools, and how their calls and
// outputs are presented: the seven tool definitions, the activity labels of
// the conversation, the middle cut of long outputs and the shell choice.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::agent::tools {

// {"type": "function", "function": {"name", "description", "parameters":
// {"type": "object", "properties", "required"}}}.
nlohmann::json tool_schema(std::string_view name, std::string_view description, nlohmann::json properties,
                           const std::vector<std::string>& required);

// list_files, read_file, search, find_files, edit_file, write_file, run_command.
nlohmann::json tool_schemas();

struct ActivityLabel {
    std::string verb;
    std::string detail;
    friend bool operator==(const ActivityLabel&, const ActivityLabel&) = default;
};
// The verb while the call runs ("Reading") or once done ("Read"), and the
// detail taken from its arguments.
ActivityLabel tool_activity_label(std::string_view name, const nlohmann::json& args, bool running);

// A text of more than `limit` characters becomes its first and last
// limit/2 characters around the line "… [{} characters omitted] …".
std::string truncate_middle(std::string_view text, size_t limit);
// The same for a text of which `omitted` further characters, from its
// middle, were already dropped.
std::string truncate_middle(std::string_view text, size_t limit, size_t omitted);

// "bash" when `bash` exists (links followed), else "sh".
std::string shell_path(const std::filesystem::path& bash = "/bin/bash");

}  // namespace corvane::agent::tools
