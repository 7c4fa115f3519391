#pragma once
// Running one file tool by name, the way the agent stores the outcome in its
// tool call: the text for the model, the diff and undo record of a file
// change, and whether it failed. Blocking: the agent calls it on the
// runtime's blocking pool, one job per call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::agent::tools {

inline constexpr size_t TOOL_RESULT_CHARS = 120000;

struct LocalToolOutput {
    std::string text;
    std::optional<std::string> diff;
    std::optional<nlohmann::json> undo;
    bool failed = false;
};

// search, read_file, edit_file, write_file, list_files or find_files; any
// other name fails with "unknown tool \"{name}\"". A failure becomes
// "Error: " and the whole error chain.
LocalToolOutput run_local_tool(std::string_view name, const std::filesystem::path& folder,
                               const nlohmann::json& args);

}  // namespace corvane::agent::tools
