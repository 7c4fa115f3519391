/*
 * Runs jobs on a few worker threads fed by one queue, and lets a coroutine wait for its job to
 * end. `run` wraps the job so that it records an exception and signals the waiting frame, then
 * hands the wrapper to `post`. The queue, the thread list and the stopping flag share one mutex.
 * After `stop`, `post` refuses work and `run` does the job itself.
 */
#include "src/app/chat/picture_lane.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace corvane::app {

PictureLane::PictureLane(int threads) : threads_wanted_(std::max(1, threads)) {}

PictureLane::~PictureLane() { stop(); }

void PictureLane::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Moved out so that the joins below happen without the mutex, which the workers need to
        // drain the queue; a second `stop` finds no threads to join.
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
}

bool PictureLane::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(work));
        // Threads start with the work that needs them, up to the count.
        if (threads_.size() < static_cast<size_t>(threads_wanted_)) {
            threads_.emplace_back([this] {
                for (;;) {
                    std::function<void()> next;
                    {
                        std::unique_lock lock(mutex_);
                        // What is queued runs also when stopping: its awaiters wait for it.
                        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                        if (queue_.empty()) return;
                        next = std::move(queue_.front());
                        queue_.pop_front();
                    }
                    next();
                }
            });
        }
    }
    wake_.notify_one();
    return true;
}

rt::Task<void> PictureLane::run(std::function<void()> job) {
    // Once queued, the job refers to this frame: cancellation is checked before, never during.
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    auto done = rt::Signal::make();
    std::exception_ptr failure;
    std::function<void()> work = [&job, &failure, done] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come last: the waiting frame may resume and end at once, taking `job` and `failure`
        // with it.
        done->notify();
    };
    // `post` got a copy, so `work` can still be called here after a refusal.
    if (!post(work)) work();
    co_await done->wait(false);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace corvane::app
