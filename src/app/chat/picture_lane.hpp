#pragma once
// Pictures are decoded on threads of their own: a chat full of costly pictures then
// never holds up the other blocking work (agent tool runs, saves, file dialogs), which
// shares the runtime's pool.

#include "src/core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::app {

class PictureLane {
public:
    explicit PictureLane(int threads = 2);
    // Runs what is still queued (its awaiters wait for it), then ends the threads.
    ~PictureLane();
    PictureLane(const PictureLane&) = delete;
    PictureLane& operator=(const PictureLane&) = delete;

    // As the destructor; later work runs on the caller's thread.
    void stop();

    // Runs `job` on the lane and resumes the caller when it returned. Not interrupted by
    // cancellation once queued, so the job may refer to the caller's locals.
    rt::Task<void> run(std::function<void()> job);

    template <class F>
    rt::Task<std::invoke_result_t<F&>> call(F f) {
        std::optional<std::invoke_result_t<F&>> out;
        co_await run([&] { out.emplace(f()); });
        co_return std::move(*out);
    }

private:
    bool post(std::function<void()> work);

    const int threads_wanted_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corvane::app
