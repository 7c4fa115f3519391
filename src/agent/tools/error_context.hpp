#pragma once
// Error contexts of the agent's tools.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "src/core/error.hpp"
#include "src/core/error_context.hpp"

namespace corvane::agent::tools {

using core::context_could_not_write;

template <class T>
Result<T> context_could_not_read(Result<T> result, std::string_view display_path) {
    return std::move(result).context(fmt::format("could not read {}", display_path));
}

// Names the shell that failed to start: "bash" when `bash` exists (links
// followed), otherwise "sh".
template <class T>
Result<T> context_could_not_start(Result<T> result, const std::filesystem::path& bash = "/bin/bash") {
    std::error_code ignored;
    const char* shell = std::filesystem::exists(bash, ignored) ? "bash" : "sh";
    return std::move(result).context(fmt::format("could not start {}", shell));
}

}  // namespace corvane::agent::tools
