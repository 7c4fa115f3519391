#pragma once
// Writes code sessions off the GUI thread. The GUI thread hands over a copy;
// one job per session writes the newest copy it has (older copies that were
// not written yet are skipped), so saves never pile up and never go back in
// time. A session whose write failed is remembered until a later write of it
// succeeds, so the App can say so once, retry it and warn at quit.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/app/code_mode/session.hpp"
#include "src/core/error.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app::code_mode {

class SessionSaver : public std::enable_shared_from_this<SessionSaver> {
public:
    using Writer = std::function<Status(const Session&)>;
    struct Failure {
        std::string id;
        std::string title;
        std::string reason;  // names the file and the cause
    };

    // `write` defaults to save_session.
    explicit SessionSaver(Writer write = {});

    // Writes on the runtime's blocking pool; without a runtime, at once.
    void save(const std::shared_ptr<rt::Runtime>& runtime, Session session);
    // Blocks until every handed-over copy is written.
    void flush();
    // Called from the writing thread when a session's write fails after it had
    // not failed before (the App asks for a frame there).
    void on_new_failure(std::function<void()> notify);
    // Failures not handed out before: the first failure of each session since
    // it was last saved.
    std::vector<Failure> take_new_failures();
    // Every session whose newest write failed, by id.
    std::vector<Failure> unsaved() const;
    // A deleted session is no longer unsaved.
    void forget(const std::string& id);

private:
    void write_pending(const std::string& id);

    Writer write_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::string, Session> pending_;
    std::set<std::string> writing_;
    std::map<std::string, Failure> failed_;
    std::vector<Failure> fresh_;
    std::function<void()> notify_;
};

}  // namespace corvane::app::code_mode
