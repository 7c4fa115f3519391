/*
 * Answers whether a session has work under way and finds sessions by id or by the current
 * selection; the pointers lead into the sessions vector, so they do not outlast a change to it.
 */
#include "src/app/code_mode/state.hpp"

#include <algorithm>

namespace corvane::app::code_mode {

bool CodeModeState::is_working(std::string_view id) const {
    const std::string key(id);
    return tasks.count(key) > 0 || compacting.count(key) > 0;
}

Session* CodeModeState::find_session(std::string_view id) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == id; });
    return it == sessions.end() ? nullptr : &*it;
}

const Session* CodeModeState::find_session(std::string_view id) const {
    // The cast is sound because the other overload changes nothing.
    return const_cast<CodeModeState*>(this)->find_session(id);
}

Session* CodeModeState::current_session() {
    return current_session_id ? find_session(*current_session_id) : nullptr;
}

const Session* CodeModeState::current_session() const {
    return const_cast<CodeModeState*>(this)->current_session();
}

}  // namespace corvane::app::code_mode
