#include "src/system/shell_argv.hpp"

namespace corvane::app {

std::vector<std::string> shell_argv(const std::vector<std::string>& leading, std::string_view shell,
                                    std::string_view script) {
    std::vector<std::string> argv = leading;
    argv.emplace_back(shell);
    argv.emplace_back("-c");
    argv.emplace_back(script);
    return argv;
}

}  // namespace corvane::app
