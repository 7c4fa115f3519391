#pragma once
// Small fixtures for the agent tests: temporary folders, environment
// overrides, file helpers and running a shell command for its output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::testing {

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes away. path() is canonical.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) a variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes bytes, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

struct ShellResult {
    int status = -1;
    std::string output;
};
// Runs `sh -c command` in `folder`, returning its exit status and stdout.
ShellResult run_shell(const std::string& command, const std::filesystem::path& folder = {});

// Single quotes a text for sh.
std::string shell_quote(std::string_view text);

}  // namespace corvane::testing
