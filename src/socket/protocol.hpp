#pragma once
// The Engine.IO 4 / socket.io text protocol of the live connection, free of any I/O:
// address mapping, packet parsing and encoding, and the per-connection reaction to frames.

#include "src/socket/event.hpp"
#include "src/socket/state_frame.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::socket {

struct SocketPacket {
    std::string name;
    nlohmann::json data;  // null when the array holds only the name
    std::optional<std::uint64_t> ack_id;
};

// "https://host/" -> "wss://host/ws/socket.io/?EIO=4&transport=websocket".
std::string socket_url(std::string_view base);

// A socket.io EVENT packet ("42[...]", "4217[...]"), or none.
std::optional<SocketPacket> parse_event_packet(std::string_view text);

// "43" + id + compact JSON array holding the answer.
std::string encode_ack(std::uint64_t ack_id, const nlohmann::json& answer);

// The frames the client writes itself.
std::string open_reply_frame(std::string_view token);
std::string user_join_frame(std::string_view token);

// The same frames with the token masked, for the debug echo.
std::string mask_token(std::string_view frame, std::string_view token);

// What one connection does with one received text frame.
class ConnectionLogic {
public:
    struct Reaction {
        std::vector<std::string> send;       // frames to write, in order, before reading on
        std::vector<SocketEvent> report;     // events for the App; reported after the sends succeed
        bool end = false;                    // the connection ends cleanly
    };

    ConnectionLogic(std::string token, std::uint64_t connection);

    Reaction on_text(std::string_view text);
    // The same for a frame handed over whole: a full-state event keeps it undecoded (see
    // state_frame.hpp); only the debug echo reads it at once.
    Reaction on_frame(std::string text);

    // A frame's text in a string for on_frame, reusing one of a frame the App let go of.
    std::string copy_frame(std::string_view text) { return pool_->copy(text); }

    // Debug lines produced by the last on_text call; filled only while CORVANE_DEBUG_STREAM is set.
    const std::vector<std::string>& echo() const { return echo_; }

private:
    void on_event(const SocketPacket& packet, Reaction& out);
    void echo(const SocketPacket& packet);

    std::string token_;
    std::uint64_t connection_;
    bool user_joined_ = false;
    std::vector<std::string> echo_;
    std::shared_ptr<FramePool> pool_ = std::make_shared<FramePool>();
};

// Waits before the next attempt: 1, 2, 4, 8, 15, 15, ... seconds; a clean end starts over at 1.
class Backoff {
public:
    // Called after every connection end; returns the seconds to sleep now.
    int next(bool clean_end);

private:
    int delay_ = 1;
};

}  // namespace corvane::socket
