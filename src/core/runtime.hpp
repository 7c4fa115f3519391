#pragma once
// The background runtime: two I/O threads running coroutine tasks, a separate pool
// for blocking work (its threads started as jobs come), and channels that connect tasks, plain threads and the GUI thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "src/core/error.hpp"

namespace corvane::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

// An auto-reset event that one coroutine or one plain thread waits on.
// A notify with nobody waiting is kept until the next wait, so no wake-up is lost.
class Signal : public std::enable_shared_from_this<Signal> {
public:
    static std::shared_ptr<Signal> make();
    ~Signal();

    void notify();
    // Resumes after a notify; when cancellable, throws operation_aborted once the task is cancelled.
    Task<void> wait(bool cancellable = true);
    // For plain threads; false when the timeout passed without a notify.
    bool wait_blocking(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    struct Waiter;

private:
    friend class Runtime;
    Signal() = default;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    std::unique_ptr<Waiter> waiter_;
};

// What a bounded channel may hold, and which waiting items a newer one replaces.
// The hooks run under the channel's lock and must not send on it.
template <class T>
class QueuePolicy {
public:
    virtual ~QueuePolicy() = default;
    // Items are numbered in the order they were queued. Given the number of the first item
    // still waiting and the number `value` would get, the number of a waiting item that
    // `value` replaces in its place, or nothing to queue it at the end.
    virtual std::optional<uint64_t> supersedes(const T& value, uint64_t first_waiting, uint64_t next) = 0;
    // Puts `value` in the place of `waiting`.
    virtual void replace(T& waiting, T&& value) { waiting = std::move(value); }
    // What an item counts towards `max_weight`.
    virtual size_t weight(const T&) const { return 1; }
    // Past either limit a sender that asks for room waits (0: no limit).
    size_t max_items = 0;
    size_t max_weight = 0;
};

namespace detail {

template <class T>
struct QueueState {
    std::mutex mutex;
    std::deque<T> items;
    size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Signal> signal = Signal::make();
    // Bounded channels only.
    std::shared_ptr<QueuePolicy<T>> policy;
    std::shared_ptr<Signal> room = Signal::make();
    uint64_t popped = 0;
    size_t weight = 0;
    bool room_wanted = false;
    bool wake_pending = false;  // for send_waking()

    bool full() const {
        return policy && ((policy->max_items && items.size() >= policy->max_items) ||
                          (policy->max_weight && weight >= policy->max_weight));
    }
    // Room again once the queue has shrunk to half of each limit.
    bool half_empty() const {
        return !policy || ((!policy->max_items || items.size() <= policy->max_items / 2) &&
                           (!policy->max_weight || weight <= policy->max_weight / 2));
    }

    // `wake`, when given, tells whether the receiver is to be woken: no earlier push asked
    // for that since the receiver last rearmed.
    bool push(T&& value, bool* wake = nullptr) {
        {
            std::lock_guard lock(mutex);
            if (!receiver_alive) return false;
            if (wake) *wake = !std::exchange(wake_pending, true);
            if (policy) {
                const uint64_t next = popped + items.size();
                if (auto older = policy->supersedes(value, popped, next); older && *older >= popped && *older < next) {
                    T& waiting = items[static_cast<size_t>(*older - popped)];
                    weight -= policy->weight(waiting);
                    policy->replace(waiting, std::move(value));
                    weight += policy->weight(waiting);
                } else {
                    weight += policy->weight(value);
                    items.push_back(std::move(value));
                }
            } else {
                items.push_back(std::move(value));
            }
        }
        signal->notify();
        return true;
    }
    void drop_sender() {
        bool last;
        {
            std::lock_guard lock(mutex);
            last = --senders == 0;
        }
        if (last) signal->notify();
    }
    // nullopt with closed=true when every sender is gone and nothing is left.
    std::optional<T> pop(bool& closed) {
        bool wake = false;
        std::optional<T> out;
        {
            std::lock_guard lock(mutex);
            closed = false;
            if (!items.empty()) {
                out.emplace(std::move(items.front()));
                items.pop_front();
                ++popped;
                if (policy) {
                    weight -= std::min(weight, policy->weight(*out));
                    if (room_wanted && half_empty()) {
                        room_wanted = false;
                        wake = true;
                    }
                }
            } else {
                closed = senders == 0;
            }
        }
        if (wake) room->notify();
        return out;
    }
    // True when a sender may go on; otherwise the room signal fires once the queue has shrunk.
    bool has_room() {
        std::lock_guard lock(mutex);
        if (!receiver_alive || !full()) return true;
        room_wanted = true;
        return false;
    }
};

template <class T>
class ReceiverBase {
public:
    explicit ReceiverBase(std::shared_ptr<QueueState<T>> s) : s_(std::move(s)) {}
    ReceiverBase(ReceiverBase&&) noexcept = default;
    ReceiverBase& operator=(ReceiverBase&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~ReceiverBase() { close(); }

    // Non-blocking: an item if one is waiting.
    std::optional<T> try_receive() {
        bool closed;
        return s_->pop(closed);
    }
    // Before taking what waits: the next send_waking() wakes the receiver again.
    void rearm() {
        std::lock_guard lock(s_->mutex);
        s_->wake_pending = false;
    }
    // How many items wait, and their weight under the channel's policy.
    std::pair<size_t, size_t> waiting() {
        std::lock_guard lock(s_->mutex);
        return {s_->items.size(), s_->weight};
    }
    // True once every sender is gone and every item was taken.
    bool is_closed() {
        std::lock_guard lock(s_->mutex);
        return s_->senders == 0 && s_->items.empty();
    }
    // The next item, or nullopt once the channel is closed and drained.
    Task<std::optional<T>> receive() {
        auto s = s_;
        for (;;) {
            bool closed;
            if (auto v = s->pop(closed)) co_return v;
            if (closed) co_return std::nullopt;
            co_await s->signal->wait();
        }
    }
    // For plain threads; nullopt when closed or when the timeout passed.
    std::optional<T> receive_blocking(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
        for (;;) {
            bool closed;
            if (auto v = s_->pop(closed)) return v;
            if (closed) return std::nullopt;
            std::optional<std::chrono::milliseconds> left;
            if (deadline) {
                auto now = std::chrono::steady_clock::now();
                if (now >= *deadline) return std::nullopt;
                left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            }
            s_->signal->wait_blocking(left);
        }
    }

private:
    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->items.clear();
            s_->weight = 0;
        }
        s_->room->notify();
    }

protected:
    std::shared_ptr<QueueState<T>> s_;
};

}  // namespace detail

// The sending end of an unbounded multi-producer channel; copies are further senders.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->mutex);
            ++s_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() {
        if (s_) s_->drop_sender();
    }
    // False when the receiver is gone; the value is then dropped. Never waits, also on a
    // bounded channel: a producer that must not outrun the receiver awaits wait_for_room().
    bool send(T value) const { return s_ && s_->push(std::move(value)); }
    // Like send(), and true when the sender is to wake the receiver: only the first such
    // send after the receiver rearmed. A receiver that rearms, then takes all that waits,
    // needs no more than that one wake per batch and never misses an item.
    bool send_waking(T value) const {
        bool wake = false;
        return s_ && s_->push(std::move(value), &wake) && wake;
    }
    // Resumes once a bounded channel is below its limits (at once when it is, or when the
    // receiver is gone); throws operation_aborted when the task is cancelled meanwhile.
    Task<void> wait_for_room() const {
        auto s = s_;
        if (!s) co_return;
        while (!s->has_room()) co_await s->room->wait();
    }

private:
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class Receiver : public detail::ReceiverBase<T> {
    using detail::ReceiverBase<T>::ReceiverBase;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    auto s = std::make_shared<detail::QueueState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

// A channel whose policy replaces superseded items and sets the limits past which
// wait_for_room() holds a sender back. send() itself never blocks or drops.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::shared_ptr<QueuePolicy<T>> policy) {
    auto s = std::make_shared<detail::QueueState<T>>();
    s->policy = std::move(policy);
    return {Sender<T>(s), Receiver<T>(s)};
}

// A channel for exactly one value. A sender dropped unsent closes it.
template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~OneShotSender() {
        if (s_) s_->drop_sender();
    }
    bool send(T value) && {
        auto s = std::move(s_);
        if (!s) return false;
        bool ok = s->push(std::move(value));
        s->drop_sender();
        return ok;
    }

private:
    std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class OneShotReceiver : public detail::ReceiverBase<T> {
    using detail::ReceiverBase<T>::ReceiverBase;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto s = std::make_shared<detail::QueueState<T>>();
    return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// The handle of a spawned task. Dropping it leaves the task running.
class TaskHandle {
public:
    struct State;
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}

    // Asks the task to stop: its pending and later awaits fail with operation_aborted.
    void cancel() const;
    bool finished() const;
    // Blocks a plain thread until the task ended; false on timeout.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

private:
    std::shared_ptr<State> s_;
};

struct RuntimeOptions {
    int io_threads = 2;
    int blocking_threads = 4;
};

class Runtime {
public:
    // Starts the threads; fails only when the system refuses them.
    static Result<std::shared_ptr<Runtime>> create(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() const;

    // Starts a task on its own strand; an exception escaping it ends only that task.
    TaskHandle spawn(Task<void> task);
    // Like spawn, but on an I/O thread of the task's own, which ends with it: for a task that
    // handles a stream of small events, so that no other thread is woken for each of them.
    TaskHandle spawn_alone(Task<void> task);

    struct Impl;

private:
    explicit Runtime(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

namespace detail {
// Runs job on the blocking pool of the current runtime (inline when there is none)
// and resumes the caller when it returned. Not interrupted by cancellation, so the
// job may refer to the caller's locals.
Task<void> run_on_pool(std::function<void()> job);
}  // namespace detail

// Runs blocking work (file reads, child processes) off the I/O threads and awaits it.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        co_await detail::run_on_pool([&f] { f(); });
    } else {
        std::optional<R> out;
        co_await detail::run_on_pool([&] { out.emplace(f()); });
        co_return std::move(*out);
    }
}

// Runs a task on the runtime and blocks the calling plain thread until it ends.
// nullopt when the task was cancelled or threw.
template <class T>
std::optional<T> block_on(Runtime& runtime, Task<T> task) {
    auto [tx, rx] = oneshot<T>();
    runtime.spawn([](Task<T> t, OneShotSender<T> out) -> Task<void> {
        std::move(out).send(co_await std::move(t));
    }(std::move(task), std::move(tx)));
    return rx.receive_blocking();
}
bool block_on(Runtime& runtime, Task<void> task);

}  // namespace corvane::rt
