#include "src/app/code_mode/session_saver.hpp"

#include "src/app/code_mode/session_store.hpp"

namespace corvane::app::code_mode {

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
                writing_.erase(id);
                idle_.notify_all();
                return;
            }
            copy = std::move(it->second);
            pending_.erase(it);
        }
        save_session(copy);
    }
}

void SessionSaver::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return writing_.empty(); });
}

}  // namespace corvane::app::code_mode
