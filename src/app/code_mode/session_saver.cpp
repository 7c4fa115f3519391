/*
 * Passes session copies from save to a per-session loop in write_pending through pending_, while
 * writing_ marks the ids whose loop is active. One mutex guards this shared state and is released
 * while the writer runs. Failed writes land in failed_, and a session's first failure also in
 * fresh_ until take_new_failures collects it. flush waits until writing_ is empty.
 */
#include "src/app/code_mode/session_saver.hpp"

#include "src/app/code_mode/session_store.hpp"

namespace corvane::app::code_mode {

SessionSaver::SessionSaver(Writer write) : write_(write ? std::move(write) : Writer(save_session)) {}

void SessionSaver::save(const std::shared_ptr<rt::Runtime>& runtime, Session session) {
    const std::string id = session.id;
    {
        std::lock_guard lock(mutex_);
        pending_.insert_or_assign(id, std::move(session));
        if (writing_.count(id)) return;  // the running job takes this copy next
        writing_.insert(id);
    }
    if (!runtime) {
        write_pending(id);
        return;
    }
    // The saver and id are passed as parameters, not captured, because the lambda object is gone
    // before the coroutine finishes. Parameters live in its frame, and self keeps the saver alive.
    runtime->spawn([](std::shared_ptr<SessionSaver> self, std::string id) -> rt::Task<void> {
        co_await rt::run_blocking([&] { self->write_pending(id); });
    }(shared_from_this(), id));
}

void SessionSaver::write_pending(const std::string& id) {
    for (;;) {
        Session copy;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it == pending_.end()) {
                // Done under the same lock that found nothing pending, so a concurrent save either
                // is picked up by this loop or starts a new job.
                writing_.erase(id);
                idle_.notify_all();
                return;
            }
            copy = std::move(it->second);
            pending_.erase(it);
        }
        Status written = write_(copy);
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            if (written) {
                failed_.erase(id);
                continue;
            }
            Failure failure{id, copy.title, written.error().to_string()};
            const bool first = failed_.count(id) == 0;
            failed_.insert_or_assign(id, failure);
            if (!first) continue;
            fresh_.push_back(std::move(failure));
            notify = notify_;
        }
        // Called without the lock, so the callback may call back into the saver.
        if (notify) notify();
    }
}

void SessionSaver::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return writing_.empty(); });
}

void SessionSaver::on_new_failure(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

std::vector<SessionSaver::Failure> SessionSaver::take_new_failures() {
    std::lock_guard lock(mutex_);
    return std::exchange(fresh_, {});
}

std::vector<SessionSaver::Failure> SessionSaver::unsaved() const {
    std::lock_guard lock(mutex_);
    std::vector<Failure> out;
    for (const auto& [id, failure] : failed_) out.push_back(failure);
    return out;
}

void SessionSaver::forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    failed_.erase(id);
    std::erase_if(fresh_, [&](const Failure& f) { return f.id == id; });
}

}  // namespace corvane::app::code_mode
