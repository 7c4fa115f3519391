#pragma once
// Error contexts that name what a failed operation was about. Each wraps a
// failure in one more context message; a success passes through.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "src/core/error.hpp"

namespace corvane::core {

template <class T>
Result<T> context_reading(Result<T> result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("reading {}", path.string()));
}
template <class T>
Result<T> context_writing(Result<T> result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("writing {}", path.string()));
}
template <class T>
Result<T> context_could_not_create(Result<T> result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("could not create {}", path.string()));
}
template <class T>
Result<T> context_could_not_write(Result<T> result, std::string_view path) {
    return std::move(result).context(fmt::format("could not write {}", path));
}
template <class T>
Result<T> context_message(Result<T> result, std::string_view text) {
    return std::move(result).context(std::string(text));
}

}  // namespace corvane::core
