#pragma once
// edit_file and write_file: one pipeline that checks a call and works out the
// new content without touching the disk (compute), writes it and reports
// what changed (apply), or only shows the diff (preview).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::agent::tools {

struct FileChange {
    std::filesystem::path path;          // resolved, inside the project
    std::optional<std::string> before;   // absent when the file did not exist
    std::string after;
};

struct FileChangeOutcome {
    std::string text;      // one line for the model
    std::string diff;      // unified diff of before and after
    nlohmann::json undo;   // {"path": full path, "before": old text or null}
};

Result<FileChange> compute_file_change(const std::filesystem::path& root, std::string_view tool,
                                       const nlohmann::json& args);
Result<FileChangeOutcome> apply_file_change(const std::filesystem::path& root, std::string_view tool,
                                            const nlohmann::json& args);
// Nothing for tools other than edit_file and write_file; else the diff the
// call would make, or the error it would give. Nothing is written.
// Replaces a project file's whole content (creating it and missing folders),
// walking to it without following links out of the project. A folder that
// cannot be made fails with "could not create {folder}"; other failures are
// the system's text alone.
Status write_project_file(const std::filesystem::path& root, const std::filesystem::path& path,
                          std::string_view bytes);
std::optional<Result<std::string>> preview_file_change(const std::filesystem::path& root, std::string_view tool,
                                                       const nlohmann::json& args);

}  // namespace corvane::agent::tools
