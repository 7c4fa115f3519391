/*
 * Turns the server's byte stream into WebSocket messages, and builds the client's frames and
 * handshake values. The reader is driven in a cycle: prepare() gives room, the caller reads into
 * it and reports the size through commit(), then next() is called until it returns none. Unread
 * bytes lie between begin_ and end_ of one buffer, and wanted_ carries the size of an incomplete
 * frame from next() to prepare(). Fragments are gathered in a separate string until the final one
 * arrives. The first fault is kept, and close_code_for translates it into the status for a Close
 * frame.
 */
#include "src/socket/ws_frames.hpp"

#include "src/core/base64.hpp"

#include <openssl/evp.h>
#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace corvane::socket {
namespace {

// A read asks for at least this much room: a burst of frames comes in with one call.
constexpr std::size_t kReadRoom = std::size_t{64} << 10;

bool is_control(WsOpcode op) { return static_cast<std::uint8_t>(op) >= 8; }

// Once this has passed, the cast to WsOpcode in next() yields a named enumerator.
bool known_opcode(std::uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

// Close codes a peer may send (RFC 6455, 7.4).
bool sendable_close_code(std::uint16_t code) {
    // The gaps are deliberate: 1005, 1006 and 1015 are only reported locally and never travel in a
    // frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

WsReader::WsReader(std::size_t max_message_bytes) : max_message_(max_message_bytes) {}

std::span<char> WsReader::prepare() {
    const std::size_t held = end_ - begin_;
    // With 100 bytes held of a frame that needs 200000, the room is 199900; when little or nothing
    // is missing it is 64 KiB. The comparison guards the unsigned subtraction against wrapping.
    const std::size_t room = std::max(kReadRoom, wanted_ > held ? wanted_ - held : 0);
    if (held == 0) {
        begin_ = end_ = 0;
    } else if (buffer_.size() - end_ < room && begin_ > 0) {
        // Bytes are moved only when the tail is too short, so a run of small reads does not shift
        // the buffer every time.
        std::memmove(buffer_.data(), buffer_.data() + begin_, held);
        begin_ = 0;
        end_ = held;
    }
    if (buffer_.size() - end_ < room) buffer_.resize(end_ + room);
    return {buffer_.data() + end_, buffer_.size() - end_};
}

// Clamped so that end_ cannot pass the buffer.
void WsReader::commit(std::size_t n) { end_ = std::min(end_ + n, buffer_.size()); }

Error WsReader::fail(Fault fault, std::string message) {
    fault_ = fault;
    return Error(std::move(message));
}

Result<std::optional<WsMessage>> WsReader::next() {
    // After a fault begin_ may no longer stand at a frame boundary, so reading on could take
    // payload bytes for headers.
    if (fault_ != Fault::None) return Error("the connection's frames can no longer be read");
    for (;;) {
        const std::size_t held = end_ - begin_;
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
        if (held < 2) {
            // Returning none leaves begin_ where it was; the same header is parsed again once more
            // bytes are there.
            wanted_ = 2;
            return std::optional<WsMessage>{};
        }
        const bool fin = (p[0] & 0x80) != 0;
        const std::uint8_t code = p[0] & 0x0F;
        if ((p[0] & 0x70) != 0) return fail(Fault::Protocol, "the server sent a frame with reserved bits set");
        if ((p[1] & 0x80) != 0) return fail(Fault::Protocol, "the server sent a masked frame");
        if (!known_opcode(code)) return fail(Fault::Protocol, "the server sent a frame of an unknown kind");
        const auto op = static_cast<WsOpcode>(code);
        std::size_t header = 2;
        std::uint64_t length = p[1] & 0x7F;
        if (length == 126) {
            header = 4;
            if (held < header) {
                wanted_ = header;
                return std::optional<WsMessage>{};
            }
            // The length is sent high byte first: bytes 0x01 0x2C give 256 + 44 = 300.
            length = (std::uint64_t{p[2]} << 8) | p[3];
        } else if (length == 127) {
            header = 10;
            if (held < header) {
                wanted_ = header;
                return std::optional<WsMessage>{};
            }
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
            if ((length >> 63) != 0) return fail(Fault::Protocol, "the server sent a frame of an impossible length");
        }
        // Control frames may arrive between the fragments of a message, so this branch leaves the
        // fragment state alone.
        if (is_control(op)) {
            if (!fin || length > 125) return fail(Fault::Protocol, "the server sent a control frame that is not whole");
        } else {
            if (op == WsOpcode::Continuation && !fragmented_) {
                return fail(Fault::Protocol, "the server continued a message it had not begun");
            }
            if (op != WsOpcode::Continuation && fragmented_) {
                return fail(Fault::Protocol, "the server began a message before it ended the last");
            }
            // fragments_ keeps the text of the last joined message, so its size counts only while
            // a message is open.
            const std::uint64_t so_far = fragmented_ ? fragments_.size() : 0;
            // Judged from the header alone, so an oversized frame is refused before its payload is
            // buffered. Testing `length` first keeps the sum from overflowing and makes the cast
            // to size_t below lossless.
            if (length > max_message_ || so_far + length > max_message_) {
                return fail(Fault::TooBig, "the server sent a frame larger than " + std::to_string(max_message_) +
                                               " bytes");
            }
        }
        const std::size_t whole = header + static_cast<std::size_t>(length);
        if (held < whole) {
            wanted_ = whole;
            return std::optional<WsMessage>{};
        }
        wanted_ = 0;
        const std::string_view payload(buffer_.data() + begin_ + header, static_cast<std::size_t>(length));
        // Consumes the frame without touching its bytes, so `payload` stays readable until
        // prepare() moves or resizes the buffer.
        begin_ += whole;

        switch (op) {
            case WsOpcode::Close: {
                WsMessage m{op, {}, 1005};
                // A close payload is either empty or starts with a two-byte code, so a single byte
                // cannot be valid. Bytes 0x03 0xE8 give 3 * 256 + 232 = 1000.
                if (payload.size() == 1) return fail(Fault::Protocol, "the server sent a broken close frame");
                if (payload.size() >= 2) {
                    m.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                              static_cast<unsigned char>(payload[1]));
                    if (!sendable_close_code(m.close_code)) {
                        return fail(Fault::Protocol, "the server closed with an invalid status code");
                    }
                    m.payload = payload.substr(2);
                    if (!valid_utf8(m.payload)) return fail(Fault::Utf8, "the server's close reason is not UTF-8");
                }
                return std::optional<WsMessage>{m};
            }
            case WsOpcode::Ping:
            case WsOpcode::Pong:
                return std::optional<WsMessage>{WsMessage{op, payload}};
            case WsOpcode::Text:
            case WsOpcode::Binary:
                if (!fin) {
                    // UTF-8 is not checked yet, because a character may be split between two
                    // fragments; the joined text is checked at the end.
                    fragmented_ = op;
                    fragments_.assign(payload);
                    continue;
                }
                if (op == WsOpcode::Text && !valid_utf8(payload)) {
                    return fail(Fault::Utf8, "the server sent a text frame that is not UTF-8");
                }
                return std::optional<WsMessage>{WsMessage{op, payload}};
            case WsOpcode::Continuation: {
                fragments_.append(payload);
                if (!fin) continue;
                // Copied before the reset, which clears the optional it comes from.
                const WsOpcode whole_op = *fragmented_;
                fragmented_.reset();
                if (whole_op == WsOpcode::Text && !valid_utf8(fragments_)) {
                    return fail(Fault::Utf8, "the server sent a text frame that is not UTF-8");
                }
                return std::optional<WsMessage>{WsMessage{whole_op, fragments_}};
            }
        }
        return fail(Fault::Protocol, "the server sent a frame of an unknown kind");
    }
}

std::uint16_t close_code_for(WsReader::Fault fault) {
    switch (fault) {
        case WsReader::Fault::Utf8: return 1007;
        case WsReader::Fault::TooBig: return 1009;
        case WsReader::Fault::None:
        case WsReader::Fault::Protocol: break;
    }
    return 1002;
}

// High byte first, as next() reads it: 1000 becomes 0x03 0xE8.
std::string close_payload(std::uint16_t code) {
    if (code == 1005) return {};
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string encode_client_frame(WsOpcode opcode, std::string_view payload, std::uint32_t mask) {
    std::string out;
    // 14 is the largest header: two bytes, eight of extended length and four of mask key.
    out.reserve(payload.size() + 14);
    out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
    const std::size_t n = payload.size();
    // The length takes the shortest form: 125 fits the second byte, 300 is written as marker 126
    // and bytes 0x01 0x2C, and 65536 needs marker 127 with eight bytes. The 0x80 in that byte
    // marks the frame as masked.
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xFF);
    }
    // The key is sent in the same byte order in which it is applied below; otherwise the server
    // would unmask to different bytes.
    const char key[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                         static_cast<char>(mask)};
    out.append(key, 4);
    const std::size_t start = out.size();
    out.append(payload);
    // Only the payload is masked, from `start` on, with the four key bytes repeating. Applying the
    // same XOR again restores the text.
    for (std::size_t i = 0; i < n; ++i) out[start + i] = static_cast<char>(out[start + i] ^ key[i & 3]);
    return out;
}

// Taking the array by reference keeps `sizeof random` at 16; a pointer parameter would give the
// pointer's size.
std::string websocket_key(const std::uint8_t (&random)[16]) {
    return base64::encode({reinterpret_cast<const char*>(random), sizeof random});
}

std::string websocket_accept(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string joined(key);
    joined += kGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The key is hashed as the text that was sent, not decoded first, and the raw 20-byte SHA-1
    // digest, not its hex form, is what gets encoded.
    EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
    return base64::encode({reinterpret_cast<const char*>(digest), size});
}

}  // namespace corvane::socket
