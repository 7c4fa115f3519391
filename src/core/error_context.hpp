#pragma once
// Error contexts that name what a failed operation was about. Each wraps a
// failure (an Error, or a Result whose success passes through) in one more
// context message.

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "src/core/error.hpp"

namespace corvane::core {

// An Error, or a Result of any type.
template <class R>
concept Failure = requires(R r, std::string text) {
    { std::move(r).context(std::move(text)) } -> std::same_as<R>;
};

template <Failure R>
R context_reading(R result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("reading {}", path.string()));
}
template <Failure R>
R context_writing(R result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("writing {}", path.string()));
}
template <Failure R>
R context_could_not_create(R result, const std::filesystem::path& path) {
    return std::move(result).context(fmt::format("could not create {}", path.string()));
}
template <Failure R>
R context_could_not_write(R result, std::string_view path) {
    return std::move(result).context(fmt::format("could not write {}", path));
}
template <Failure R>
R context_message(R result, std::string_view text) {
    return std::move(result).context(std::string(text));
}

}  // namespace corvane::core
