// Lists of the sidebar that could not be read: said once in words, and asked
// for again until the server answers, so a passing outage leaves no empty sidebar.

#include "src/app/app.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace corvane::app {

void App::list_failed(std::string_view what, std::string error, bool retry) {
    std::string text = fmt::format("{}: {}", what, error);
    // A refused token is for the session check to judge; it shows the text when the session stands.
    if (error.starts_with("401")) {
        warn_or_check_session(std::move(text), true);
        return;
    }
    // Lists that fail together, and again at each retry, fail for one reason: told once.
    const bool told = !list_retry.failing.empty();
    if (retry) {
        list_retry.failing.emplace(what);
        if (!list_retry.due) {
            list_retry.pause = list_retry.pause == 0 ? kListRetryFirst : std::min(list_retry.pause * 2, kListRetryLongest);
            list_retry.due = now() + list_retry.pause;
            if (gui) gui->request_repaint_after(list_retry.pause);
        }
    }
    if (!told) push_toast(ToastKind::Warning, std::move(text));
}

void App::list_read(std::string_view what) {
    if (auto found = list_retry.failing.find(what); found != list_retry.failing.end()) list_retry.failing.erase(found);
    if (list_retry.failing.empty()) {
        list_retry.due.reset();
        list_retry.pause = 0;
    }
}

void App::retry_lists(bool right_away) {
    if (!client) {
        list_retry = {};
        return;
    }
    if (!list_retry.due) return;
    if (!right_away && now() < *list_retry.due) {
        if (gui) gui->request_repaint_after(*list_retry.due - now());
        return;
    }
    list_retry.due.reset();
    refresh_chat_lists();
}

void App::list_retry_connection(bool connected) {
    if (!connected) {
        list_retry.connection_lost = true;
        return;
    }
    const bool back = std::exchange(list_retry.connection_lost, false);
    if (back) retry_lists(true);
}

}  // namespace corvane::app
