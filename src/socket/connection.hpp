#pragma once
// The live connection: one WebSocket at a time to the server's socket.io endpoint,
// reconnected for ever by run_socket_task.

#include "src/core/error.hpp"
#include "src/socket/event.hpp"
#include "src/socket/state_frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane::socket {

// Receives every report; the App's side sends it on as a message and asks for a repaint.
using EventSink = std::function<void(SocketEvent)>;

// Completes once the receiver of the reports has room for more; the connection reads
// nothing meanwhile, so a flooding server is held back by the socket's own buffers.
using RoomWait = std::function<boost::asio::awaitable<void>()>;

// Completes with the next acknowledgement to write, or none once its channel has closed.
using AckSource = std::function<boost::asio::awaitable<std::optional<SocketAck>>()>;

struct SocketTiming {
    std::chrono::milliseconds silence{70'000};    // a connection with nothing in or out ends cleanly
    std::chrono::milliseconds backoff_unit{1'000}; // one step of the reconnection back-off
    std::size_t max_frame_bytes = kMaxFrameBytes;     // a larger frame ends the connection with an error
};

// One connection from connect to end: success is a clean end, an error a failure.
// `connection` numbers this connection; acknowledgements for other numbers are dropped.
boost::asio::awaitable<Status> run_connection(std::string url, std::string token, std::uint64_t connection,
                                              const EventSink& sink, const AckSource& acks,
                                              SocketTiming timing = {}, RoomWait room = {});

// A connection number no other connection of this process had.
std::uint64_t next_connection_number();

// The reconnection loop; never returns on its own (the owner cancels it).
boost::asio::awaitable<void> run_socket_task(EventSink sink, std::string base_url, std::string token,
                                             AckSource acks, SocketTiming timing = {}, RoomWait room = {});

}  // namespace corvane::socket
