#pragma once
// Writes code sessions off the GUI thread. The GUI thread hands over a copy;
// one job per session writes the newest copy it has (older copies that were
// not written yet are skipped), so saves never pile up and never go back in
// time.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "src/app/code_mode/session.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app::code_mode {

class SessionSaver : public std::enable_shared_from_this<SessionSaver> {
public:
    // Writes on the runtime's blocking pool; without a runtime, at once.
    void save(const std::shared_ptr<rt::Runtime>& runtime, Session session);
    // Blocks until every handed-over copy is written.
    void flush();

private:
    void write_pending(const std::string& id);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::string, Session> pending_;
    std::set<std::string> writing_;
};

}  // namespace corvane::app::code_mode
