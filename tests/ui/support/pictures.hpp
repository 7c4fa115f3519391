#pragma once
// Where the UI tests write their pictures to look at: build/test-output.

#include <filesystem>

namespace corvane::test {

inline std::filesystem::path picture_dir() {
    std::filesystem::path dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace corvane::test
