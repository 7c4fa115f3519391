#pragma once
// Socket frames for App tests: an "events" envelope as the server sends it, and the
// App message the live connection makes of it.

#include "src/app/message.hpp"
#include "src/socket/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::test {

inline std::string envelope(std::string_view chat, std::string_view message, std::string_view type,
                            std::string_view data) {
    return std::string(R"(42["events",{"chat_id":")") + std::string(chat) + R"(","message_id":")" +
           std::string(message) + R"(","data":{"type":")" + std::string(type) + R"(","data":)" + std::string(data) +
           "}}]";
}

// A frame as the live connection reports it, with its size counted as the inbox counts it.
inline app::AppMessage frame(const std::string& text) {
    socket::ConnectionLogic logic("tok", 1);
    auto reaction = logic.on_frame(text);
    EXPECT_EQ(reaction.report.size(), 1u) << text;
    socket::SocketEvent event = std::move(reaction.report.at(0));
    event.bytes = text.size();
    return app::AppMessage::Socket{std::move(event)};
}

}  // namespace corvane::test
