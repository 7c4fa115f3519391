#include "src/core/runtime.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>

#include <algorithm>
#include <latch>
#include <unordered_set>
#include <thread>
#include <vector>

namespace corvane::rt {

namespace asio = boost::asio;
using boost::system::error_code;

// ---------------------------------------------------------------- Signal

struct Signal::Waiter {
    Executor executor;
    asio::any_completion_handler<void(error_code)> handler;
    // Set when the waiting task runs on a Runtime: once that runtime is gone, its
    // executor must not be used and the task is dropped instead of resumed.
    bool on_runtime = false;
    std::weak_ptr<void> runtime_alive;
    // Set when it runs alone: its context lives while this can be locked.
    bool on_lane = false;
    std::weak_ptr<void> lane_alive;
};

namespace {
// Signals that held a waiter of a runtime task; a runtime being dropped destroys
// the tasks still waiting in them while its contexts exist.
std::mutex registry_mutex;
std::unordered_set<Signal*> registry;

thread_local std::weak_ptr<void> current_runtime_alive;
thread_local bool on_runtime_thread = false;
thread_local std::weak_ptr<void> current_lane_alive;
thread_local bool on_lane_thread = false;

std::unique_ptr<Signal::Waiter> make_waiter(Executor ex, asio::any_completion_handler<void(error_code)> h) {
    auto w = std::make_unique<Signal::Waiter>(Signal::Waiter{std::move(ex), std::move(h)});
    w->on_runtime = on_runtime_thread;
    w->runtime_alive = current_runtime_alive;
    w->on_lane = on_lane_thread;
    w->lane_alive = current_lane_alive;
    return w;
}
}  // namespace

std::shared_ptr<Signal> Signal::make() { return std::shared_ptr<Signal>(new Signal()); }

Signal::~Signal() {
    std::lock_guard lock(registry_mutex);
    registry.erase(this);
}

namespace {
void complete(std::unique_ptr<Signal::Waiter> w, error_code ec) {
    // The task may end and its context go as soon as the post is in: both are held
    // until every copy of the executor here is gone.
    std::shared_ptr<void> runtime, lane;
    if ((w->on_runtime && !(runtime = w->runtime_alive.lock())) || (w->on_lane && !(lane = w->lane_alive.lock()))) {
        // Cannot happen once the runtime purged its waiters; leaking beats
        // destroying a task whose executor is gone.
        static_cast<void>(new Signal::Waiter(std::move(*w)));
        return;
    }
    auto ex = std::move(w->executor);
    auto handler = std::move(w->handler);
    w.reset();
    asio::post(ex, [h = std::move(handler), ec]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(ec);
    });
}
}  // namespace

void Signal::notify() {
    std::unique_ptr<Waiter> w;
    {
        std::lock_guard lock(mutex_);
        if (waiter_) {
            w = std::move(waiter_);
        } else {
            set_ = true;
        }
    }
    cv_.notify_all();
    if (w) complete(std::move(w), {});
}

Task<void> Signal::wait(bool cancellable) {
    // A named initiation: g++ 12 may destroy a temporary of a co_await expression twice.
    auto init = [self = shared_from_this(), cancellable](auto handler) {
        std::unique_lock lock(self->mutex_);
        if (self->set_) {
            self->set_ = false;
            lock.unlock();
            Executor ex = asio::get_associated_executor(handler);
            auto w = make_waiter(std::move(ex), std::move(handler));
            complete(std::move(w), {});
            return;
        }
        // The type-erased handler owns the slot of the awaiting coroutine, so
        // the cancellation hook goes onto its slot.
        Executor ex = asio::get_associated_executor(handler);
        self->waiter_ = make_waiter(std::move(ex), std::move(handler));
        if (self->waiter_->on_runtime) {
            // Lock order is registry first: register only after the signal's lock.
            lock.unlock();
            {
                std::lock_guard r(registry_mutex);
                registry.insert(self.get());
            }
            lock.lock();
            if (!self->waiter_) return;  // already completed meanwhile
        }
        auto slot = asio::get_associated_cancellation_slot(self->waiter_->handler);
        if (cancellable && slot.is_connected()) {
            std::weak_ptr<Signal> weak = self;
            slot.assign([weak](asio::cancellation_type) {
                auto s = weak.lock();
                if (!s) return;
                std::unique_ptr<Waiter> w;
                {
                    std::lock_guard l(s->mutex_);
                    w = std::move(s->waiter_);
                }
                if (w) complete(std::move(w), asio::error::operation_aborted);
            });
        }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(std::move(init),
                                                                                    asio::use_awaitable);
}

bool Signal::wait_blocking(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return set_; };
    if (timeout) {
        if (!cv_.wait_for(lock, *timeout, ready)) return false;
    } else {
        cv_.wait(lock, ready);
    }
    set_ = false;
    return true;
}

// ---------------------------------------------------------------- TaskHandle

// Lives as long as the task: the handle reaches it only while it runs, so no
// executor of the runtime outlives the runtime through a handle.
struct TaskControl;

struct TaskHandle::State {
    std::weak_ptr<TaskControl> control;
    // What owns the context the task runs on: its lane, or the runtime.
    std::weak_ptr<void> context;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

struct TaskControl {
    TaskControl(Executor ex, std::shared_ptr<TaskHandle::State> s) : strand(std::move(ex)), state(std::move(s)) {}
    // A task ends when it returns, throws or is destroyed with its runtime.
    ~TaskControl() {
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    }
    Executor strand;
    asio::cancellation_signal cancel_signal;
    std::shared_ptr<TaskHandle::State> state;
};

void TaskHandle::cancel() const {
    if (!s_) return;
    // Locked first and let go last: the task may end, and its context be reaped,
    // while this thread still posts to its strand and drops the control.
    auto context = s_->context.lock();
    if (!context) return;
    auto c = s_->control.lock();
    if (!c) return;
    // The handler holds no control: one that misses a lane that has stopped must not
    // keep the task's end from being seen.
    asio::post(c->strand, [weak = std::weak_ptr<TaskControl>(c)] {
        if (auto control = weak.lock()) control->cancel_signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::finished() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->done;
}

bool TaskHandle::wait(std::optional<std::chrono::milliseconds> timeout) const {
    if (!s_) return true;
    std::unique_lock lock(s_->mutex);
    auto ready = [this] { return s_->done; };
    if (timeout) return s_->cv.wait_for(lock, *timeout, ready);
    s_->cv.wait(lock, ready);
    return true;
}

// ---------------------------------------------------------------- Runtime

namespace {
thread_local Runtime::Impl* current_impl = nullptr;

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }
}  // namespace

struct Runtime::Impl {
    asio::io_context io;
    asio::io_context blocking;
    asio::executor_work_guard<asio::io_context::executor_type> io_guard{io.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> blocking_guard{blocking.get_executor()};
    // The contexts of tasks started alone, each run by one thread (under pool_mutex).
    // Shared: whoever posts to a lane holds it until its copies of the lane's executor
    // are gone, so a lane reaped meanwhile goes with the last of them.
    std::vector<std::shared_ptr<asio::io_context>> lanes;
    std::vector<std::thread> threads;
    // The blocking pool grows on demand, one thread per job that finds none free,
    // up to blocking_limit: most sessions never block, so no thread waits idle.
    std::mutex pool_mutex;
    int blocking_limit = 0;
    int blocking_started = 0;
    int blocking_outstanding = 0;  // jobs posted and not yet finished
    bool stopping = false;
    std::weak_ptr<Impl> self;

    void start_thread(asio::io_context& ctx, const char* name, std::shared_ptr<Impl> keep,
                      const std::shared_ptr<std::latch>& started, const std::shared_ptr<asio::io_context>& lane = {});
    // Joins the ended thread of a lone task and frees its context; runs on a shared thread.
    void reap_lane(std::thread::id thread, asio::io_context* lane);
    // False when no pool thread could be started; the job is then left in `job`.
    // `done` runs once the pool counts the job as finished, so that whoever it wakes
    // and posts the next job finds the thread free again.
    bool post_blocking(std::function<void()>& job, std::function<void()> done);
};

// Each thread keeps the contexts alive: a thread that had to detach itself
// still runs them until it returns.
void Runtime::Impl::start_thread(asio::io_context& ctx, const char* name, std::shared_ptr<Impl> keep,
                                 const std::shared_ptr<std::latch>& started, const std::shared_ptr<asio::io_context>& lane_owner) {
    std::weak_ptr<void> alive = keep;
    std::weak_ptr<void> lane_alive = lane_owner;
    const bool lane = lane_owner != nullptr;
    threads.emplace_back([&ctx, name, impl = this, started, alive, lane_alive, lane, keep = std::move(keep)] {
        name_thread(name);
        current_impl = impl;
        current_runtime_alive = alive;
        on_runtime_thread = true;
        current_lane_alive = lane_alive;
        on_lane_thread = lane;
        if (started) started->count_down();
        ctx.run();
        // A thread cannot join itself: a shared thread does, unless the runtime is
        // stopping, whose end joins every thread still listed.
        if (lane) asio::post(impl->io, [impl, me = std::this_thread::get_id(), ctx = &ctx] { impl->reap_lane(me, ctx); });
    });
}

void Runtime::Impl::reap_lane(std::thread::id thread, asio::io_context* lane) {
    std::thread ended;
    std::shared_ptr<asio::io_context> context;
    {
        std::lock_guard lock(pool_mutex);
        if (stopping) return;
        auto t = std::find_if(threads.begin(), threads.end(), [&](const std::thread& x) { return x.get_id() == thread; });
        auto l = std::find_if(lanes.begin(), lanes.end(), [&](const auto& x) { return x.get() == lane; });
        if (t == threads.end() || l == lanes.end()) return;
        ended = std::move(*t);
        threads.erase(t);
        context = std::move(*l);
        lanes.erase(l);
    }
    ended.join();
    // Its thread has left run(); the context goes now, or with whoever still posts to it.
    context.reset();
}

bool Runtime::Impl::post_blocking(std::function<void()>& job, std::function<void()> done) {
    {
        std::lock_guard lock(pool_mutex);
        // A stopping runtime runs nothing more; the job is dropped with its context.
        if (!stopping && blocking_outstanding >= blocking_started && blocking_started < blocking_limit) {
            try {
                start_thread(blocking, "corvane-block", self.lock(), nullptr);
                ++blocking_started;
            } catch (const std::system_error&) {
                // The threads already running take the job in turn; without any, the caller runs it.
                if (blocking_started == 0) return false;
            }
        }
        ++blocking_outstanding;
    }
    asio::post(blocking, [this, job = std::move(job), done = std::move(done)] {
        job();
        {
            std::lock_guard lock(pool_mutex);
            --blocking_outstanding;
        }
        done();
    });
    return true;
}

Runtime::Runtime(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
    std::shared_ptr<Runtime> rt(new Runtime(std::make_shared<Impl>()));
    Impl* impl = rt->impl_.get();
    impl->self = rt->impl_;
    impl->blocking_limit = std::max(1, options.blocking_threads);
    // Returns only once every I/O thread carries its name.
    auto started = std::make_shared<std::latch>(options.io_threads);
    try {
        for (int i = 0; i < options.io_threads; ++i) impl->start_thread(impl->io, "corvane-io", rt->impl_, started);
    } catch (const std::system_error& e) {
        return Error(std::string("cannot start runtime threads: ") + e.what());
    }
    started->wait();
    return rt;
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(impl_->pool_mutex);
        impl_->stopping = true;
    }
    impl_->io_guard.reset();
    impl_->blocking_guard.reset();
    impl_->io.stop();
    impl_->blocking.stop();
    {
        std::lock_guard lock(impl_->pool_mutex);
        for (auto& lane : impl_->lanes) lane->stop();
    }
    auto me = std::this_thread::get_id();
    bool detached = false;
    std::vector<std::thread> threads;
    {
        // No thread starts once stopping is set, so the list is final.
        std::lock_guard lock(impl_->pool_mutex);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads) {
        if (t.get_id() == me) {
            // Dropped from one of its own tasks: that thread cannot join itself.
            t.detach();
            detached = true;
        } else if (t.joinable()) {
            t.join();
        }
    }
    if (detached) return;  // the detached thread still runs; it drops the contexts when it returns
    // Tasks suspended in signals are owned by their waiters: destroy them now, while
    // their executors exist. Destroying one may suspend none but may wake others.
    for (;;) {
        std::vector<std::unique_ptr<Signal::Waiter>> doomed;
        {
            std::lock_guard r(registry_mutex);
            for (Signal* s : registry) {
                std::lock_guard l(s->mutex_);
                auto& w = s->waiter_;
                if (w && w->on_runtime && !w->runtime_alive.owner_before(impl_) &&
                    !std::weak_ptr<void>(impl_).owner_before(w->runtime_alive)) {
                    doomed.push_back(std::move(w));
                }
            }
        }
        if (doomed.empty()) break;
        doomed.clear();
    }
}

Executor Runtime::executor() const { return impl_->io.get_executor(); }

TaskHandle Runtime::spawn(Task<void> task) {
    auto state = std::make_shared<TaskHandle::State>();
    state->context = impl_;
    auto control = std::make_shared<TaskControl>(asio::make_strand(impl_->io.get_executor()), state);
    state->control = control;
    asio::co_spawn(control->strand, std::move(task),
                   asio::bind_cancellation_slot(control->cancel_signal.slot(),
                                                [control](std::exception_ptr) mutable { control.reset(); }));
    return TaskHandle(state);
}

TaskHandle Runtime::spawn_alone(Task<void> task) {
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    // Held until the control below is dropped: the task may have ended and its lane
    // been reaped by then.
    std::shared_ptr<asio::io_context> lane;
    // The thread runs until the task has ended, also while the task waits on no I/O.
    std::shared_ptr<Guard> guard;
    {
        std::lock_guard lock(impl_->pool_mutex);
        if (!impl_->stopping) {
            lane = std::make_shared<asio::io_context>(1);
            impl_->lanes.push_back(lane);
            guard = std::make_shared<Guard>(lane->get_executor());
            try {
                impl_->start_thread(*lane, "corvane-io", impl_, nullptr, lane);
            } catch (const std::system_error&) {
                guard.reset();
                impl_->lanes.pop_back();
                lane.reset();
            }
        }
    }
    if (!lane) return spawn(std::move(task));  // no thread to spare: the shared threads run it
    auto state = std::make_shared<TaskHandle::State>();
    state->context = lane;
    auto control = std::make_shared<TaskControl>(asio::make_strand(lane->get_executor()), state);
    state->control = control;
    asio::co_spawn(control->strand, std::move(task),
                   asio::bind_cancellation_slot(control->cancel_signal.slot(),
                                                [control, guard](std::exception_ptr) mutable {
                                                    control.reset();
                                                    guard->reset();
                                                }));
    return TaskHandle(state);
}

Task<void> detail::run_on_pool(std::function<void()> job) {
    Runtime::Impl* rt = current_impl;
    if (!rt) {
        job();
        co_return;
    }
    // Once posted, the job refers to this frame: check cancellation before, never during.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    auto sig = Signal::make();
    std::function<void()> work = [&job] { job(); };
    auto done = [sig] { sig->notify(); };
    if (!rt->post_blocking(work, done)) {
        work();
        done();
    }
    co_await sig->wait(false);
}

bool block_on(Runtime& runtime, Task<void> task) {
    auto [tx, rx] = oneshot<bool>();
    runtime.spawn([](Task<void> t, OneShotSender<bool> out) -> Task<void> {
        co_await std::move(t);
        std::move(out).send(true);
    }(std::move(task), std::move(tx)));
    return rx.receive_blocking().has_value();
}

}  // namespace corvane::rt
