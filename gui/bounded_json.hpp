#pragma once
// Reading JSON from files the toolkit keeps (widget memory, window state):
// such a file may have been damaged or replaced, so its nesting is limited.

#include <string_view>

#include <nlohmann/json.hpp>

namespace gui {

// Arrays and objects nested deeper than this make the whole text unreadable.
inline constexpr int kMaxJsonDepth = 128;

// The value of `text`, or a discarded value when it is not JSON or nests too
// deep. A too deep part is refused while parsing and never built, so nothing
// recursive (copying, writing, comparing) ever meets it.
inline nlohmann::json parse_bounded_json(std::string_view text) {
    bool too_deep = false;
    auto limit = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text, limit, false);
    if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

}  // namespace gui
