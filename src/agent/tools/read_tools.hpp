#pragma once
// The four tools that only look at the project: list_files (an indented
// tree), find_files (by glob), search (lines by regular expression) and
// read_file (numbered lines). Each takes the project root and the call's
// arguments and gives a text for the model or an error. Every answer is
// bounded by fixed limits.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::agent::tools {

inline constexpr size_t LIST_MAX_ENTRIES = 500;
inline constexpr size_t FIND_MAX_RESULTS = 500;
inline constexpr size_t SEARCH_MAX_MATCHES = 200;
inline constexpr std::uintmax_t SEARCH_MAX_FILE_BYTES = 2'000'000;
inline constexpr size_t SEARCH_LINE_CHARS = 300;
inline constexpr size_t BINARY_PROBE_BYTES = 8000;
inline constexpr size_t READ_LINE_CHARS = 2000;
inline constexpr size_t READ_OUTPUT_BYTES = 120000;

Result<std::string> list_files(const std::filesystem::path& root, const nlohmann::json& args);
Result<std::string> find_files(const std::filesystem::path& root, const nlohmann::json& args);
Result<std::string> search(const std::filesystem::path& root, const nlohmann::json& args);
Result<std::string> read_file(const std::filesystem::path& root, const nlohmann::json& args);

}  // namespace corvane::agent::tools
