/*
 * Builds an argument vector by copying the leading arguments and appending shell, option and
 * script as three elements, with shell_argv fixing the option. No quoting is added: a script such
 * as "ls -l" stays one element, its space included.
 */
#include "src/system/shell_argv.hpp"

namespace corvane::ui::code {

std::vector<std::string> collect_terminal_args(const std::vector<std::string>& leading, std::string_view shell,
                                               std::string_view option, std::string_view script) {
    std::vector<std::string> argv = leading;
    argv.emplace_back(shell);
    argv.emplace_back(option);
    argv.emplace_back(script);
    return argv;
}

}  // namespace corvane::ui::code

namespace corvane::app {

std::vector<std::string> shell_argv(const std::vector<std::string>& leading, std::string_view shell,
                                    std::string_view script) {
    return ui::code::collect_terminal_args(leading, shell, "-c", script);
}

}  // namespace corvane::app
