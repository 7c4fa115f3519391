#include "src/core/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <malloc.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace rt = corvane::rt;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::string thread_name() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Waits until the flag is set, at most ten seconds.
bool wait_for(const std::atomic<bool>& flag) {
    for (auto end = std::chrono::steady_clock::now() + 60s; !flag.load();) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

int threads_named(const std::string& name) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "comm");
        std::string comm;
        std::getline(f, comm);
        n += comm == name;
    }
    return n;
}

// Waits until `count` threads carry the name, at most ten seconds.
bool wait_for_threads(const std::string& name, int count) {
    for (auto end = std::chrono::steady_clock::now() + 60s; threads_named(name) != count;) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::shared_ptr<rt::Runtime> make_runtime() {
    auto r = rt::Runtime::create();
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

}  // namespace

TEST(Runtime, RunsExactlyTwoNamedIoThreadsAndASeparatePool) {
    ASSERT_EQ(threads_named("corvane-io"), 0);
    {
        auto runtime = make_runtime();
        EXPECT_EQ(threads_named("corvane-io"), 2);
        auto where = rt::block_on(*runtime, []() -> rt::Task<std::pair<std::string, std::string>> {
            std::string io = thread_name();
            std::string pool = co_await rt::run_blocking([] { return thread_name(); });
            co_return std::pair{io, pool};
        }());
        ASSERT_TRUE(where.has_value());
        EXPECT_EQ(where->first, "corvane-io");
        EXPECT_EQ(where->second, "corvane-block");
    }
    EXPECT_EQ(threads_named("corvane-io"), 0);
}

TEST(Runtime, TaskStartedAloneRunsOnAThreadOfItsOwnUntilItEnds) {
    auto runtime = make_runtime();
    auto [tx, rx] = rt::unbounded_channel<int>();
    auto [done_tx, done_rx] = rt::unbounded_channel<std::pair<std::string, std::string>>();
    // Waits on a channel (no I/O pending), then takes a blocking job and a second item.
    auto task = runtime->spawn_alone(
        [](rt::Receiver<int> r, rt::Sender<std::pair<std::string, std::string>> out) -> rt::Task<void> {
            co_await r.receive();
            const std::string pool = co_await rt::run_blocking([] { return thread_name(); });
            co_await r.receive();
            out.send({thread_name(), pool});
        }(std::move(rx), std::move(done_tx)));
    ASSERT_TRUE(wait_for_threads("corvane-io", 3));
    // A shared thread stays free while the lone task waits.
    EXPECT_TRUE(rt::block_on(*runtime, []() -> rt::Task<void> { co_return; }()));
    tx.send(1);
    tx.send(2);
    auto where = done_rx.receive_blocking(30s);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->first, "corvane-io");
    EXPECT_EQ(where->second, "corvane-block");
    EXPECT_TRUE(task.wait(30s));
    // Its thread ends with it.
    EXPECT_TRUE(wait_for_threads("corvane-io", 2));
}

namespace {

// The address space the process has reserved, in KiB.
long address_space_kib() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
    }
    return -1;
}

int live_threads() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// A lone task's thread is joined and its context freed once the task ends, not when the
// runtime does: each sign-in starts one, and an ended thread keeps its stack reserved.
TEST(Runtime, TasksStartedAloneGiveTheirThreadsBackWhenTheyEnd) {
    // One allocator arena for every thread, so that the address space measures stacks alone
    // and not the arenas a busy machine makes the allocator add. A sanitizer's allocator
    // has no such arenas and refuses the setting.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ASSERT_EQ(::mallopt(M_ARENA_MAX, 1), 1);
#endif
    auto runtime = make_runtime();
    const int threads_before = live_threads();
    const long space_before = address_space_kib();
    ASSERT_GT(space_before, 0);
    constexpr int kTasks = 80;
    for (int i = 0; i < kTasks; ++i) {
        auto [tx, rx] = rt::unbounded_channel<int>();
        auto task = runtime->spawn_alone([](rt::Receiver<int> r) -> rt::Task<void> { co_await r.receive(); }(std::move(rx)));
        tx.send(i);
        ASSERT_TRUE(task.wait(30s));
    }
    EXPECT_TRUE(wait_for_threads("corvane-io", 2));
    EXPECT_EQ(live_threads(), threads_before);
    // Left unjoined, eighty stacks of 8 MiB each (640 MiB) stay reserved; joined ones are reused.
    const long limit = space_before + 128 * 1024;
    for (auto end = std::chrono::steady_clock::now() + 10s; address_space_kib() > limit;) {
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::yield();
    }
    EXPECT_LE(address_space_kib(), limit) << "grew from " << space_before << " KiB";
}

// Whoever wakes or cancels a lone task still holds its executor for a moment after posting
// to it, while the task may already have ended and its thread been reaped: the lane's
// context must outlive them (the sanitizer builds of these tests see it when it does not).
TEST(Runtime, LoneTasksEndingWhileOtherThreadsPostToThemFreeNothingInUse) {
    enum class End { SendThenCancel, BlockingJobReturns };
    for (End end : {End::SendThenCancel, End::BlockingJobReturns}) {
        SCOPED_TRACE(end == End::SendThenCancel ? "send then cancel" : "blocking job returns");
        auto runtime = make_runtime();
        constexpr int kTasks = 300;
        for (int i = 0; i < kTasks; ++i) {
            auto [tx, rx] = rt::unbounded_channel<int>();
            rt::TaskHandle task;
            if (end == End::SendThenCancel) {
                std::atomic<bool> waits{false};
                task = runtime->spawn_alone([](rt::Receiver<int> r, std::atomic<bool>& w) -> rt::Task<void> {
                    w = true;
                    co_await r.receive();
                }(std::move(rx), waits));
                ASSERT_TRUE(wait_for(waits));
                tx.send(i);
                // Cancels until it has ended, so that some straddle its end.
                while (!task.finished()) task.cancel();
            } else {
                // The pool thread's notify resumes the task, which then ends with its lane.
                task = runtime->spawn_alone([]() -> rt::Task<void> { co_await rt::run_blocking([] {}); }());
            }
            ASSERT_TRUE(task.wait(10s));
        }
        EXPECT_TRUE(wait_for_threads("corvane-io", 2));
    }
}

TEST(Runtime, TaskStartedAloneIsCancelledOrDroppedWithTheRuntime) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "runtime dropped");
        std::atomic<bool> waits{false};
        auto [tx, rx] = rt::unbounded_channel<int>();
        rt::TaskHandle task;
        {
            auto runtime = make_runtime();
            task = runtime->spawn_alone([](rt::Receiver<int> r, std::atomic<bool>& w) -> rt::Task<void> {
                asio::steady_timer t(co_await asio::this_coro::executor, 1h);
                w = true;
                co_await r.receive();
                co_await t.async_wait(asio::use_awaitable);
            }(std::move(rx), waits));
            ASSERT_TRUE(wait_for(waits));
            if (cancel) {
                task.cancel();
                EXPECT_TRUE(task.wait(30s));
            }
        }
        EXPECT_TRUE(task.wait(30s));
        EXPECT_FALSE(tx.send(1));  // the receiver went with the task
        EXPECT_EQ(threads_named("corvane-io"), 0);
    }
}

TEST(Runtime, CancelStopsATaskWaitingOnATimerOrAChannel) {
    auto runtime = make_runtime();
    std::atomic<int> reached_end{0};
    std::atomic<bool> timer_waits{false}, channel_waits{false};
    auto timer_task = runtime->spawn([](std::atomic<int>& end, std::atomic<bool>& waits) -> rt::Task<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 1h);
        waits = true;
        co_await t.async_wait(asio::use_awaitable);
        ++end;
    }(reached_end, timer_waits));
    auto [tx, rx] = rt::unbounded_channel<int>();
    auto channel_task = runtime->spawn([](rt::Receiver<int> r, std::atomic<int>& end, std::atomic<bool>& waits) -> rt::Task<void> {
        waits = true;
        co_await r.receive();
        ++end;
    }(std::move(rx), reached_end, channel_waits));
    ASSERT_TRUE(wait_for(timer_waits));
    ASSERT_TRUE(wait_for(channel_waits));
    EXPECT_FALSE(timer_task.finished());
    EXPECT_FALSE(channel_task.finished());
    timer_task.cancel();
    channel_task.cancel();
    EXPECT_TRUE(timer_task.wait(30s));
    EXPECT_TRUE(channel_task.wait(30s));
    EXPECT_EQ(reached_end.load(), 0);
    // The receiver went with the cancelled task.
    EXPECT_FALSE(tx.send(1));
}

TEST(Runtime, BlockingPoolStartsThreadsOnlyAsJobsNeedThem) {
    auto runtime = std::move(rt::Runtime::create({.io_threads = 2, .blocking_threads = 3})).value();
    EXPECT_EQ(threads_named("corvane-block"), 0);
    // Jobs one after the other share one thread.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rt::block_on(*runtime, rt::run_blocking([] {})));
    EXPECT_EQ(threads_named("corvane-block"), 1);

    // Five jobs at once: three run together (they wait for each other), never more.
    std::mutex m;
    std::condition_variable cv;
    int active = 0, most = 0;
    auto job = [&] {
        std::unique_lock lock(m);
        ++active;
        most = std::max(most, active);
        cv.notify_all();
        cv.wait_for(lock, 60s, [&] { return most >= 3; });
        --active;
    };
    std::vector<rt::TaskHandle> tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back(runtime->spawn([](decltype(job)& j) -> rt::Task<void> { co_await rt::run_blocking(j); }(job)));
    for (auto& t : tasks) EXPECT_TRUE(t.wait(20s));
    EXPECT_EQ(most, 3);
    EXPECT_EQ(threads_named("corvane-block"), 3);
}

TEST(Runtime, CancelledTaskStillWaitsForItsBlockingJob) {
    auto runtime = make_runtime();
    std::atomic<bool> job_started{false}, may_finish{false}, job_done{false};
    auto h = runtime->spawn([](std::atomic<bool>& started, std::atomic<bool>& go, std::atomic<bool>& done) -> rt::Task<void> {
        co_await rt::run_blocking([&] {
            started = true;
            (void)wait_for(go);
            done = true;
        });
        // The next await after cancellation fails.
        asio::steady_timer t(co_await asio::this_coro::executor, 0ms);
        co_await t.async_wait(asio::use_awaitable);
        ADD_FAILURE() << "ran past cancellation";
    }(job_started, may_finish, job_done));
    ASSERT_TRUE(wait_for(job_started));
    h.cancel();
    // Cancelled, the task still waits for the job it runs.
    EXPECT_FALSE(h.finished());
    may_finish = true;
    EXPECT_TRUE(h.wait(30s));
    EXPECT_TRUE(job_done.load());
}

TEST(Channel, KeepsEachProducersOrderAndClosesWhenSendersAreGone) {
    auto runtime = make_runtime();
    constexpr int producers = 4, per = 2000;
    auto [tx, rx] = rt::unbounded_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx] {
            for (int i = 0; i < per; ++i) ASSERT_TRUE(s.send({p, i}));
        });
    }
    { auto drop = std::move(tx); }
    auto seen = rt::block_on(*runtime, [](rt::Receiver<std::pair<int, int>> r) -> rt::Task<std::vector<int>> {
        std::vector<int> next(producers, 0);
        while (auto item = co_await r.receive()) {
            auto [p, i] = *item;
            if (i != next[p]) co_return std::vector<int>{-1};
            ++next[p];
        }
        co_return next;
    }(std::move(rx)));
    for (auto& t : threads) t.join();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, std::vector<int>(producers, per));
}

TEST(Channel, TryReceiveNeverBlocksAndDrainsInOrder) {
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    EXPECT_FALSE(rx.try_receive().has_value());
    tx.send("a");
    tx.send("b");
    EXPECT_EQ(rx.try_receive(), "a");
    EXPECT_EQ(rx.try_receive(), "b");
    EXPECT_FALSE(rx.try_receive().has_value());
    EXPECT_FALSE(rx.is_closed());
}

TEST(Channel, OnlyTheFirstSendAfterTheReceiverRearmsWakesIt) {
    auto [tx, rx] = rt::unbounded_channel<int>();
    const auto tx2 = tx;  // another producer shares the pending wake
    EXPECT_TRUE(tx.send_waking(1));
    EXPECT_FALSE(tx2.send_waking(2));
    EXPECT_FALSE(tx.send_waking(3));
    // Taking without rearming leaves the wake pending: the receiver has not started a new batch.
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_FALSE(tx.send_waking(4));
    rx.rearm();
    // What came before the rearm is still there for this batch; the next send wakes for the next.
    EXPECT_TRUE(tx2.send_waking(5));
    EXPECT_FALSE(tx.send_waking(6));
    std::vector<int> taken;
    while (auto v = rx.try_receive()) taken.push_back(*v);
    EXPECT_EQ(taken, (std::vector<int>{2, 3, 4, 5, 6}));
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send_waking(7)) << "nobody to wake";
}

TEST(Channel, SendAfterReceiverDroppedReportsFalse) {
    auto [tx, rx] = rt::unbounded_channel<int>();
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send(7));
}

TEST(OneShot, DeliversOnceOrClosesWhenSenderDropped) {
    {
        auto [tx, rx] = rt::oneshot<int>();
        std::thread t([s = std::move(tx)]() mutable { std::move(s).send(42); });
        EXPECT_EQ(rx.receive_blocking(30s), 42);
        t.join();
    }
    {
        auto [tx, rx] = rt::oneshot<int>();
        { auto drop = std::move(tx); }
        EXPECT_FALSE(rx.receive_blocking(30s).has_value());
        EXPECT_TRUE(rx.is_closed());
    }
}

TEST(Runtime, DroppingItAbandonsTasksThatStillWait) {
    auto [tx, rx] = rt::unbounded_channel<int>();
    rt::TaskHandle handle;
    std::atomic<bool> waits{false};
    {
        auto runtime = make_runtime();
        handle = runtime->spawn([](rt::Receiver<int> r, std::atomic<bool>& waiting) -> rt::Task<void> {
            waiting = true;
            co_await r.receive();
            ADD_FAILURE() << "resumed after its runtime was dropped";
        }(std::move(rx), waits));
        ASSERT_TRUE(wait_for(waits));
    }
    // The waiting task went with its runtime, and its receiver with it.
    EXPECT_TRUE(handle.finished());
    handle.cancel();  // harmless once the runtime is gone
    EXPECT_FALSE(tx.send(1));
}
