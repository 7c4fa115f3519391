#pragma once
// The WebSocket framing of the live connection, free of any I/O: the server's frames read out
// of the bytes as they arrive, and the client's frames written masked.

#include "src/core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::socket {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One message of the server: a whole text or binary message (fragments joined), or one
// control frame.
struct WsMessage {
    WsOpcode opcode = WsOpcode::Text;
    // Valid until the next call to prepare() or next().
    std::string_view payload;
    // A close frame's status code; 1005 when it carried none.
    std::uint16_t close_code = 1005;
};

// Reads frames out of one buffer that the socket fills. Many frames may arrive in one read,
// and one frame may take many; the buffer is reused from read to read.
class WsReader {
public:
    enum class Fault { None, TooBig, Protocol, Utf8 };

    explicit WsReader(std::size_t max_message_bytes);

    // Room for the next read: at least what the frame begun needs, or a good share of the
    // buffer. Moves the unread bytes to the front, so earlier payloads are no longer valid.
    std::span<char> prepare();
    // `n` bytes read into the room prepare() gave.
    void commit(std::size_t n);

    // The next message the bytes hold whole, or none until more are read. An error ends the
    // connection: a frame larger than the limit, one the protocol forbids, or a text that is
    // not UTF-8 (also a close frame's reason).
    Result<std::optional<WsMessage>> next();

    Fault fault() const { return fault_; }
    std::size_t buffered() const { return end_ - begin_; }

private:
    Error fail(Fault fault, std::string message);

    std::size_t max_message_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    std::size_t wanted_ = 0; // bytes from begin_ the frame begun needs whole
    // A message in fragments: its opcode and the payloads so far.
    std::optional<WsOpcode> fragmented_;
    std::string fragments_;
    Fault fault_ = Fault::None;
};

// The status a Close frame gives for a fault of the server's frames: 1002 for a frame
// the protocol forbids, 1007 for text that is not UTF-8, 1009 for a frame over the limit.
std::uint16_t close_code_for(WsReader::Fault fault);
// A Close frame's payload with `code` (none for 1005, which is never sent).
std::string close_payload(std::uint16_t code);

// A client frame (always final, always masked with `mask`).
std::string encode_client_frame(WsOpcode opcode, std::string_view payload, std::uint32_t mask);

// The Sec-WebSocket-Key of a handshake from 16 random bytes, and the Sec-WebSocket-Accept
// a server must answer it with.
std::string websocket_key(const std::uint8_t (&random)[16]);
std::string websocket_accept(std::string_view key);

// Whether a text is UTF-8, fast on long texts.
bool valid_utf8(std::string_view text);

}  // namespace corvane::socket
