/*
 * Each call to set records the value it is about to replace, and the destructor plays the records
 * back in reverse, so a name set twice ends at the value it had before the first call.
 */
#pragma once
// Sets or clears environment variables for one test and restores them after.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane::ui::testing {

class EnvGuard {
public:
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
        tzset();
    }
    void set(const std::string& name, std::optional<std::string> value) {
        const char* old = std::getenv(name.c_str());
        // The old text is copied before setenv runs, as that call may invalidate getenv's pointer.
        // nullopt marks a name that was not set, as distinct from one set to nothing.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
        tzset();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace corvane::ui::testing
