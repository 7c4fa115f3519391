/*
 * Turns a reply into one plain line and shows it by running notify-send on a detached thread, so
 * the caller does not wait for the child process.
 */
#include "src/system/notify.hpp"

#include "src/system/desktop_icons.hpp"
#include "src/core/text.hpp"

#include <thread>
#include <vector>

namespace corvane::app {

std::string notification_body(std::string_view text) {
    for (std::string_view line : core::split_lines(text)) {
        line = core::trim(line);
        // "- **Done**: `x` works" loses its leading "- **" here and the inner marks below, giving
        // "Done: x works".
        size_t start = line.find_first_not_of(" #*->");
        line = start == std::string_view::npos ? std::string_view() : line.substr(start);
        if (line.starts_with("```")) continue;
        std::string kept;
        for (char c : line) {
            if (c != '*' && c != '`') kept += c;
        }
        if (core::is_blank(kept)) continue;
        // Count characters, not bytes.
        size_t pos = 0, count = 0, cut = std::string::npos;
        while (pos < kept.size()) {
            // Remembers where character 140 starts. A text of 200 characters keeps 139 plus the
            // ellipsis, 140 in all; one of exactly 140 stays whole.
            if (count == 139) cut = pos;
            core::decode_utf8(kept, pos);
            ++count;
        }
        if (count <= 140) return kept;
        return kept.substr(0, cut) + "\u2026";
    }
    return {};
}

void notify_send_thread(const std::string& title, const std::string& body) {
    // The "--" keeps a title that starts with a dash from being read as an option.
    run_program({"notify-send", "--app-name=Corvane", "--icon=corvane", "--", title, body}, true);
}

void notify_desktop(std::string title, std::string body) {
    std::thread([title = std::move(title), body = std::move(body)] { notify_send_thread(title, body); }).detach();
}

}  // namespace corvane::app
