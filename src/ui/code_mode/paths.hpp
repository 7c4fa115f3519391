#pragma once
// How the code screens show and open project folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ui::code_mode {

// The last component when it is an ordinary name ("app" for "/home/ann/src/app/"),
// else the whole path ("/" for "/").
std::string folder_name(std::string_view path);
// "~/…" for a path inside $HOME (the home folder itself reads "~/"), else the path;
// bytes that are not UTF-8 become U+FFFD.
std::string tilde_path(std::string_view path);
// The folder above, or none for an empty path, a root or a bare name.
std::optional<std::filesystem::path> parent_folder(std::filesystem::path path);

}  // namespace corvane::ui::code_mode
