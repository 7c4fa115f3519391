/*
 * Checks the WebSocket framing on plain byte strings, with no network. Server frames are built by
 * hand and fed to WsReader in reads of different sizes, and the messages and faults it yields must
 * not depend on where the bytes were cut. The client's direction is checked by decoding what
 * encode_client_frame writes, as a server would. The remaining tests compare two UTF-8 checks with
 * each other and pin the handshake values.
 */
#include "src/socket/ws_frames.hpp"

#include "src/core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace corvane::socket {
namespace {

// A server frame: unmasked, with the shortest length form.
std::string frame(std::uint8_t first, std::string_view payload) {
    // The caller gives the whole first byte, final bit, reserved bits and opcode together, so that
    // invalid combinations can be built too.
    std::string out(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 is written as 126, 0x01, 0x2C.
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        // Eight bytes, highest first: 70009 becomes five zero bytes, then 0x01, 0x11, 0x79. The
        // value is widened to 64 bits because a shift by 56 would be undefined on a 32-bit size_t.
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xFF);
    }
    return out + std::string(payload);
}
std::string text(std::string_view s) { return frame(0x81, s); }

// What a reader makes of `bytes` handed over `chunk` bytes a read: each message as
// "<opcode>:<payload>" ("8:<code>:<reason>" for a close), then "error:<fault>" if it stopped.
std::vector<std::string> read_all(std::string_view bytes, std::size_t chunk, std::size_t limit = 1 << 20) {
    WsReader reader(limit);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        // The reader is drained before more bytes are handed over, since one read can complete
        // several messages. An empty optional means it needs more input.
        Result<std::optional<WsMessage>> next = reader.next();
        if (!next) {
            out.push_back("error:" + std::to_string(static_cast<int>(reader.fault())));
            return out;
        }
        if (*next) {
            const WsMessage& m = **next;
            std::string line = std::to_string(static_cast<int>(m.opcode)) + ":";
            if (m.opcode == WsOpcode::Close) line += std::to_string(m.close_code) + ":";
            out.push_back(line + std::string(m.payload));
            continue;
        }
        // Input that ends inside a message is no fault; the messages completed so far are
        // returned.
        if (at == bytes.size()) return out;
        const std::span<char> room = reader.prepare();
        // The reader decides how much room it offers, so a read may bring fewer bytes than the
        // chunk asks for. commit must be given the number actually copied.
        const std::size_t n = std::min({chunk, room.size(), bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, n);
        reader.commit(n);
        at += n;
    }
}

constexpr int kTooBig = static_cast<int>(WsReader::Fault::TooBig);
constexpr int kProtocol = static_cast<int>(WsReader::Fault::Protocol);
constexpr int kUtf8 = static_cast<int>(WsReader::Fault::Utf8);
std::string fault(int f) { return "error:" + std::to_string(f); }

TEST(WsReader, ReadsFramesHoweverTheBytesArrive) {
    const std::string long_text(300, 'a');
    const std::string longer_text = std::string(70000, 'b') + "日本語";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> messages;
    };
    // First bytes: 0x81 is a whole text, 0x01 starts a text in pieces, 0x00 continues it and 0x80
    // ends it; 0x82 is binary, 0x88 close, 0x89 ping. A ping between pieces is delivered at once,
    // ahead of the joined text. The close bytes 0x03 0xE8 are code 1000. An empty close reads as
    // 1005, a code that must not itself be sent, so 0x03 0xED is refused. Strings with zero bytes
    // inside need their explicit length.
    const std::vector<Case> cases = {
        {"one text", text("hello"), {"1:hello"}},
        {"empty text", text(""), {"1:"}},
        {"16-bit length", text(long_text), {"1:" + long_text}},
        {"64-bit length", text(longer_text), {"1:" + longer_text}},
        {"several in one read", text("a") + frame(0x89, "p") + text("Grüße") + frame(0x82, "\xff"),
         {"1:a", "9:p", "1:Grüße", "2:\xff"}},
        {"fragments joined around a ping", frame(0x01, "he") + frame(0x89, "x") + frame(0x00, "l") + frame(0x80, "lo"),
         {"9:x", "1:hello"}},
        {"a character cut between fragments", frame(0x01, "\xe2\x82") + frame(0x80, "\xac"), {"1:€"}},
        {"close with a reason", frame(0x88, std::string("\x03\xe8", 2) + "bye"), {"8:1000:bye"}},
        {"close without a code", frame(0x88, ""), {"8:1005:"}},
        {"not UTF-8", text("ok") + text("\xc0\x80"), {"1:ok", fault(kUtf8)}},
        {"a surrogate", text("\xed\xa0\x80"), {fault(kUtf8)}},
        {"past U+10FFFF", text("\xf4\x90\x80\x80"), {fault(kUtf8)}},
        {"a cut character at the end", frame(0x01, "a") + frame(0x80, "\xe2\x82"), {fault(kUtf8)}},
        {"a close reason not UTF-8", frame(0x88, std::string("\x03\xe8\xff", 3)), {fault(kUtf8)}},
        {"masked", std::string("\x81\x81\x00\x00\x00\x00" "a", 7), {fault(kProtocol)}},
        {"reserved bit", frame(0xC1, "a"), {fault(kProtocol)}},
        {"unknown opcode", frame(0x83, "a"), {fault(kProtocol)}},
        {"a control frame in pieces", frame(0x09, "a"), {fault(kProtocol)}},
        {"a control frame too long", frame(0x89, std::string(126, 'p')), {fault(kProtocol)}},
        {"continuation without a start", frame(0x80, "a"), {fault(kProtocol)}},
        {"a new message inside another", frame(0x01, "a") + text("b"), {fault(kProtocol)}},
        {"close of one byte", frame(0x88, "\x03"), {fault(kProtocol)}},
        {"close code not for the wire", frame(0x88, std::string("\x03\xed", 2)), {fault(kProtocol)}},
        {"impossible length", std::string("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), {fault(kProtocol)}},
    };
    for (const Case& c : cases) {
        // One byte a read cuts through every header and character, seven cuts at uneven places,
        // and size + 1 delivers everything in one go.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.bytes.size() + 1}) {
            EXPECT_EQ(read_all(c.bytes, chunk), c.messages) << c.name << ", " << chunk << " bytes a read";
        }
    }
}

TEST(WsReader, AMessageOverTheLimitFailsBeforeItIsRead) {
    // Only its header has arrived: the limit is known from it.
    const std::string head = frame(0x81, std::string(200, 'x')).substr(0, 4);
    // The four bytes are 0x81, 126, 0 and 200: the announced 200 is over the limit of 100, so the
    // reader fails without waiting for the payload.
    EXPECT_EQ(read_all(head, 64, 100), std::vector<std::string>{fault(kTooBig)});
    // Exactly 100 bytes still pass; the limit is inclusive. The two pieces of 60 below are each
    // within it but make 120 together.
    EXPECT_EQ(read_all(text(std::string(100, 'x')), 64, 100), std::vector<std::string>{"1:" + std::string(100, 'x')});
    // Fragments count together.
    EXPECT_EQ(read_all(frame(0x01, std::string(60, 'x')) + frame(0x80, std::string(60, 'x')), 64, 100),
              std::vector<std::string>{fault(kTooBig)});
}

TEST(WsReader, TheFastUtf8CheckAgreesWithTheCharacterReader) {
    // Valid and broken sequences are mixed, because the test asks for agreement and not for a
    // particular answer.
    const std::vector<std::string> pieces = {
        "plain words ", "日本語のテキスト", "e\u0301 combining", "👩‍👩‍👧 emoji", "Grüße", "\xc0\x80", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\xe2\x82", "\xff", "\x80", "\xf0\x9f\x98",
    };
    // Each piece alone and at every offset around the reader's wide steps.
    for (const std::string& piece : pieces) {
        for (std::size_t pad = 0; pad < 70; ++pad) {
            // At least one 'z' always follows the piece, so a cut character here is broken by the
            // next letter, not by the end of the string. The padding moves it across every offset
            // from 0 to 69.
            const std::string s = std::string(pad, 'a') + piece + std::string(70 - pad, 'z');
            EXPECT_EQ(valid_utf8(s), core::is_valid_utf8(s)) << piece << " after " << pad;
        }
    }
}

// The client's frames as a server reads them: masked, with the length in the right form.
TEST(WsFrames, ClientFramesAreMaskedAndUnmaskToThePayload) {
    // The sizes stand on both sides of each change of length form: 125 and 126, 65535 and 65536.
    for (const std::size_t n : {std::size_t{0}, std::size_t{125}, std::size_t{126}, std::size_t{65535},
                                std::size_t{65536}}) {
        std::string payload(n, '\0');
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('a' + i % 26);
        // A fixed mask makes the frame repeatable, and its four different bytes let a wrong mask
        // position show.
        const std::string f = encode_client_frame(WsOpcode::Text, payload, 0x01020304);
        ASSERT_GE(f.size(), 6u);
        EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x81);
        // The top bit of the second byte says that the frame is masked, which RFC 6455 demands of
        // every client frame. The other seven bits are the length or the marks 126 and 127.
        EXPECT_TRUE(static_cast<unsigned char>(f[1]) & 0x80) << n;
        std::size_t header = 2;
        std::uint64_t length = static_cast<unsigned char>(f[1]) & 0x7F;
        if (length == 126) {
            header = 4;
            length = (std::uint64_t{static_cast<unsigned char>(f[2])} << 8) | static_cast<unsigned char>(f[3]);
        } else if (length == 127) {
            header = 10;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(f[i]);
        }
        EXPECT_EQ(length, n);
        // The length must use the shortest form that fits, so 126 takes the 4-byte header and
        // 65536 the 10-byte one.
        EXPECT_EQ(header, n < 126 ? 2u : n <= 0xFFFF ? 4u : 10u);
        // The four mask bytes lie between header and payload: for 126 bytes that is 4 + 4 + 126 =
        // 134.
        ASSERT_EQ(f.size(), header + 4 + n);
        std::string unmasked = f.substr(header + 4);
        // XOR is its own inverse, so applying mask byte i % 4 again restores the payload. The mask
        // is read from the frame, as a server would do.
        for (std::size_t i = 0; i < n; ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ f[header + i % 4]);
        EXPECT_EQ(unmasked, payload) << n;
    }
}

TEST(WsFrames, HandshakeKeyAndAnswer) {
    // The example of RFC 6455, 1.3.
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::uint8_t nonce[16] = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p', 'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
    // Sixteen bytes encode to 24 base64 characters ending in "==". These bytes yield the very key
    // used above, which ties the two functions together.
    EXPECT_EQ(websocket_key(nonce), "dGhlIHNhbXBsZSBub25jZQ==");
}

}  // namespace
}  // namespace corvane::socket
