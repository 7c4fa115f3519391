#pragma once
// Stand-ins for desktop programs: shell scripts in a folder that becomes the
// whole PATH (plus the system folders when a script needs sh, sleep or cat).
// Each records its arguments, one per line, in log/<name> and then runs the
// body it was given. PATH and TMPDIR come back when the fixture ends.

#include "tests/app/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class FakePrograms {
public:
    explicit FakePrograms(bool with_system = false) {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(logs());
        std::filesystem::create_directories(tmp());
        saved_path_ = env("PATH");
        saved_tmp_ = env("TMPDIR");
        std::string path = bin().string();
        if (with_system) path += ":/usr/bin:/bin";
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    ~FakePrograms() {
        restore("PATH", saved_path_);
        restore("TMPDIR", saved_tmp_);
    }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path logs() const { return dir_.path() / "log"; }
    std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
    const std::filesystem::path& root() const { return dir_.path(); }

    // A script that logs its arguments and its pid, then runs `body`.
    void add(const std::string& name, const std::string& body = "", bool executable = true) const {
        std::filesystem::path file = bin() / name;
        std::ofstream out(file);
        out << "#!/bin/sh\n"
            << "log='" << (logs() / name).string() << "'\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$log\"\n"
            << "echo \"pid $$\" >> \"$log.pid\"\n"
            << body << "\n";
        out.close();
        std::filesystem::permissions(file, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    }

    // The logged argument lines; nothing when the program never ran.
    std::optional<std::vector<std::string>> args(const std::string& name) const {
        std::ifstream in(logs() / name);
        if (!in) return std::nullopt;
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string text(const std::string& file) const {
        std::ifstream in(logs() / file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The process id the `index`th run of the program logged; nothing until its line is
    // whole (the shell creates the file before it writes the line).
    std::optional<pid_t> pid(const std::string& name, size_t index = 0) const {
        std::ifstream in(logs() / (name + ".pid"));
        std::string line;
        for (size_t i = 0; i <= index; ++i)
            if (!std::getline(in, line) || in.eof()) return std::nullopt;
        if (!line.starts_with("pid ")) return std::nullopt;
        const long value = std::strtol(line.c_str() + 4, nullptr, 10);
        if (value <= 0) return std::nullopt;
        return static_cast<pid_t>(value);
    }
    // Waits until the program has logged its arguments and its pid (the pid line comes after them).
    bool wait_for(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return corvane::testing::eventually([&] { return pid(name).has_value(); }, limit);
    }

private:
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    TempDir dir_;
    std::optional<std::string> saved_path_, saved_tmp_;
};

}  // namespace corvane::test
