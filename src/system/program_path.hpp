#pragma once
// Finding helper programs through PATH.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// The path of the program found through PATH: the first entry where the entry
// joined with the name is a regular file (links followed; the execute bit is not
// looked at). Empty entries are skipped, so the working folder is never searched.
// A name that is empty or holds a slash or backslash is not looked up.
std::optional<std::string> find_in_path(std::string_view name);

}  // namespace corvane::app
