#pragma once
// Error contexts of the agent's tools.

#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "src/core/error.hpp"
#include "src/core/error_context.hpp"

namespace corvane::agent::tools {

using core::context_could_not_write;

template <core::Failure R>
R context_could_not_read(R result, std::string_view display_path) {
    return std::move(result).context(fmt::format("could not read {}", display_path));
}

// Names the shell that failed to start, as `shell_path` gives it.
template <core::Failure R>
R context_could_not_start(R result, std::string_view shell) {
    return std::move(result).context(fmt::format("could not start {}", shell));
}

}  // namespace corvane::agent::tools
