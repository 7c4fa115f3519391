#pragma once
// The program's version: set once, as the project's VERSION in CMakeLists.txt,
// which the build passes to every file as CORVANE_VERSION.

#include <string_view>

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION is set by the build"
#endif

namespace corvane::core {

inline constexpr std::string_view VERSION = CORVANE_VERSION;

}  // namespace corvane::core
