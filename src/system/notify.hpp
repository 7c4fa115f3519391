#pragma once
// Desktop notifications for replies that finish while the window is in the background.

#include <string>
#include <string_view>

namespace corvane::app {

// One short line from a reply's Markdown: the first line with words, without list, heading,
// quote and emphasis marks, at most 140 characters; empty when no line has words.
std::string notification_body(std::string_view text);

// Shows a notification through notify-send on a short thread of its own; returns at once.
void notify_desktop(std::string title, std::string body);
// That thread's body: runs notify-send to its end, whatever the outcome.
void notify_send_thread(const std::string& title, const std::string& body);

}  // namespace corvane::app
