#pragma once
// The argument list that runs a script through a shell, after the options of
// the program it is handed to (a terminal, for example).

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui::code {

// Copies of the leading arguments in order, then the shell, its option and the script.
std::vector<std::string> collect_terminal_args(const std::vector<std::string>& leading, std::string_view shell,
                                               std::string_view option, std::string_view script);

}  // namespace corvane::ui::code

namespace corvane::app {

// The leading arguments unchanged, then the shell, "-c" and the script as
// one argument.
std::vector<std::string> shell_argv(const std::vector<std::string>& leading, std::string_view shell,
                                    std::string_view script);

}  // namespace corvane::app
