#pragma once
// Waiting in tests for something another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

// Polls `done` until it holds; false only after `limit`, which ends a test that
// went wrong and is generous so that a busy machine never reaches it.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace corvane::testing
