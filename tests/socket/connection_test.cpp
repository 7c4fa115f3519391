/*
 * Drives the App's socket.io client over real loopback connections: handshake, heartbeats, events,
 * calls that want an answer, reconnects and protocol errors. SocketTaskTest spawns the
 * reconnecting task and joins it to the test by two channels, reports coming out through events_
 * and answers going in through acks_. Each report and answer carries a connection number, which
 * ties an answer to the connection that asked. Tests that need the final Status of a single
 * connection call run_connection directly instead. The server's side is played by a scripted
 * server, by RawPeer where exact bytes matter, and by a real socket.io server in the last tests.
 */
#include "src/socket/connection.hpp"

#include "src/core/runtime.hpp"
#include "src/socket/protocol.hpp"
#include "src/socket/ws_frames.hpp"
#include "tests/socket/support/scripted_ws_server.hpp"
#include "tests/api/support/loopback_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::socket {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;

// A free coroutine that takes the pointer by value: the copy lives in the coroutine's frame and
// keeps the receiver alive while it is suspended, whatever happens to the lambda that called it.
rt::Task<std::optional<SocketAck>> next_ack(std::shared_ptr<rt::Receiver<SocketAck>> receiver) {
    co_return co_await receiver->receive();
}

// Runs the socket task against the scripted server and collects its reports.
class SocketTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto rt = rt::Runtime::create();
        ASSERT_TRUE(rt.ok());
        runtime_ = std::move(rt).value();
    }
    // A test's local server is already gone when this runs, so the task may be in the middle of a
    // reconnect. It is cancelled and given time to end before the fixture's members are destroyed.
    // Tests that call run_connection never fill task_, so both calls also run on an empty handle.
    void TearDown() override {
        task_.cancel();
        task_.wait(5s);
    }

    // Must be called before event() or any use of acks_, as it creates both channels. The base is
    // the plain HTTP address; the task derives the socket address from it.
    void start(const std::string& base, SocketTiming timing = fast()) {
        auto [events_tx, events_rx] = rt::unbounded_channel<SocketEvent>();
        auto [acks_tx, acks_rx] = rt::unbounded_channel<SocketAck>();
        events_ = std::make_unique<rt::Receiver<SocketEvent>>(std::move(events_rx));
        acks_ = std::make_unique<rt::Sender<SocketAck>>(std::move(acks_tx));
        // Shared, so that every call of the source reads from one queue. Answers queued while no
        // connection is up therefore stay there for the task to judge by their connection number.
        auto receiver = std::make_shared<rt::Receiver<SocketAck>>(std::move(acks_rx));
        EventSink sink = [tx = events_tx](SocketEvent e) { tx.send(std::move(e)); };
        AckSource source = [receiver] { return next_ack(receiver); };
        task_ = runtime_->spawn(run_socket_task(sink, base, "tok", source, timing));
    }

    // Ten seconds of silence keeps the limit out of the way of tests that are not about it, while
    // the small backoff unit makes reconnects quick.
    static SocketTiming fast() { return SocketTiming{.silence = 10s, .backoff_unit = 20ms}; }

    // Generous limits: they only bound how long a failing test waits on a loaded machine.
    std::optional<SocketEvent> event(std::chrono::milliseconds timeout = 20s) {
        return events_->receive_blocking(timeout);
    }

    // Plays the server's side of a connection up to the App learning the session id.
    void handshake(test::ScriptedWsServer& server, const std::string& sid) {
        // The order is strict. The client sends its token only after the server's open packet (0),
        // and sends user-join only after the server has accepted the connect packet (40).
        // Connected is reported with the session id from that second reply, not with the "eio" id
        // of the first.
        ASSERT_TRUE(server.next("open"));
        server.send(R"(0{"sid":"eio","pingInterval":25000,"pingTimeout":20000})");
        EXPECT_EQ(server.next_text(), R"(40{"token":"tok"})");
        server.send(R"(40{"sid":")" + sid + "\"}");
        EXPECT_EQ(server.next_text(), R"(42["user-join",{"auth":{"token":"tok"}}])");
        auto connected = event();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(connected->is<SocketEvent::Connected>());
        EXPECT_EQ(connected->get<SocketEvent::Connected>()->sid, sid);
        // Remembered so that tests can address answers to this connection and compare later
        // reports with it.
        last_connection_ = connected->get<SocketEvent::Connected>()->connection;
    }

    // The number of the connection that handshake completed last; 0 before the first.
    std::uint64_t last_connection_ = 0;

    // Declared before the task and the channel ends, so it is destroyed after them.
    std::shared_ptr<rt::Runtime> runtime_;
    rt::TaskHandle task_;
    // The test's ends of the two channels; both are null until start has run.
    std::unique_ptr<rt::Receiver<SocketEvent>> events_;
    std::unique_ptr<rt::Sender<SocketAck>> acks_;
};

TEST_F(SocketTaskTest, HandshakeHeartbeatsEventsAndAnswers) {
    test::ScriptedWsServer server;
    // The extra slash checks that joining the base and the socket path does not produce a double
    // one.
    start(server.base_url() + "/");
    auto open = server.next("open");
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["url"], "/ws/socket.io/?EIO=4&transport=websocket");
    // The token travels in the connect packet below, so it must not show up in the upgrade request
    // as well.
    EXPECT_FALSE((*open)["headers"].contains("user-agent"));
    EXPECT_FALSE((*open)["headers"].contains("authorization"));

    // An open packet without a session id or ping times is enough for the client to go on.
    server.send("0{}");
    EXPECT_EQ(server.next_text(), R"(40{"token":"tok"})");
    server.send(R"(40{"sid":"s1"})");
    EXPECT_EQ(server.next_text(), R"(42["user-join",{"auth":{"token":"tok"}}])");
    auto connected = event();
    ASSERT_TRUE(connected && connected->is<SocketEvent::Connected>());
    EXPECT_EQ(connected->get<SocketEvent::Connected>()->sid, "s1");

    // A heartbeat of the protocol inside the text frames: 2 is a ping and the bare 3 its answer,
    // without the text that followed the ping.
    server.send("2probe");
    EXPECT_EQ(server.next_text(), "3");
    // This ping is a WebSocket control frame, a layer below the one above, and here the pong has
    // to return the payload.
    server.command({{"ping", "hello"}});
    auto pong = server.next("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["data"], "hello");

    server.command({{"binary", R"(42["events",{"x":1}])"}});  // binary frames are ignored
    server.send(R"(42["events",{"type":"a"}])");
    // Reports arrive in order, so seeing type "a" first proves that the binary frame before it
    // produced nothing.
    auto ev = event();
    ASSERT_TRUE(ev && ev->is<SocketEvent::Event>());
    EXPECT_EQ(ev->get<SocketEvent::Event>()->data, json({{"type", "a"}}));

    // The digits after 42 are the id of a call that wants an answer: 4217 is an event with id 17.
    // The answer uses 43 with the same id, hence 4317.
    server.send(R"(4217["events",{"type":"b"}])");
    auto call = event();
    ASSERT_TRUE(call && call->is<SocketEvent::Call>());
    const auto c = *call->get<SocketEvent::Call>();
    EXPECT_EQ(c.ack_id, 17u);
    acks_->send(SocketAck{c.connection, encode_ack(c.ack_id, json{{"answer", true}})});
    EXPECT_EQ(server.next_text(), R"(4317[{"answer":true}])");

    // A call under a name other than "events" never reaches the test. The task answers it with
    // null on its own, as no answer is sent through acks_ here.
    server.send(R"(429["other",{}])");
    EXPECT_EQ(server.next_text(), "439[null]");
}

// Answers are matched by connection number as well as by call id, since an id means nothing to
// another connection.
TEST_F(SocketTaskTest, CleanEndReconnectsAndDropsAnswersForTheOldConnection) {
    test::ScriptedWsServer server;
    start(server.base_url());
    handshake(server, "first");
    server.send(R"(425["events",{"q":1}])");
    auto call = event();
    ASSERT_TRUE(call && call->is<SocketEvent::Call>());
    const auto old = *call->get<SocketEvent::Call>();
    EXPECT_EQ(old.connection, last_connection_);

    // 41 is the socket.io disconnect packet, by which the server ends the session in an orderly
    // way.
    server.send("41");
    auto gone = event();
    ASSERT_TRUE(gone && gone->is<SocketEvent::Disconnected>());
    // Connected, calls and Disconnected of one connection carry its number.
    EXPECT_EQ(gone->get<SocketEvent::Disconnected>()->connection, old.connection);

    // The answer arrives late: it must not reach the next connection.
    acks_->send(SocketAck{old.connection, encode_ack(old.ack_id, nullptr)});
    // Had the late answer leaked, the server would have received 435[null], and the exact
    // comparison of the next texts here or below would fail.
    handshake(server, "second");
    server.send(R"(426["events",{"q":2}])");
    auto next_call = event();
    ASSERT_TRUE(next_call && next_call->is<SocketEvent::Call>());
    const auto fresh = *next_call->get<SocketEvent::Call>();
    EXPECT_NE(fresh.connection, old.connection);
    EXPECT_EQ(fresh.connection, last_connection_);
    acks_->send(SocketAck{fresh.connection, encode_ack(fresh.ack_id, nullptr)});
    EXPECT_EQ(server.next_text(), "436[null]");
}

// Three ways for a connection to end, each reported by one Disconnected and followed by a new
// connection that the next handshake uses.
TEST_F(SocketTaskTest, EndsOnCloseFramesAbruptDropsAndSilence) {
    test::ScriptedWsServer server;
    // The silence limit is short so that the last case ends soon, but each handshake still has to
    // fit into its gaps.
    start(server.base_url(), SocketTiming{.silence = 300ms, .backoff_unit = 20ms});

    handshake(server, "a");
    server.command({{"close", 1000}});
    auto e = event();
    ASSERT_TRUE(e && e->is<SocketEvent::Disconnected>());

    handshake(server, "b");
    // Unlike the close before it, this cuts the connection without a closing handshake.
    server.command({{"terminate", true}});
    e = event();
    ASSERT_TRUE(e && e->is<SocketEvent::Disconnected>());

    handshake(server, "c");
    // Nothing more is sent: the connection ends after the silence limit.
    e = event(3s);
    ASSERT_TRUE(e && e->is<SocketEvent::Disconnected>());
    EXPECT_TRUE(server.next("close"));
}

// Server frames as bytes on the wire: unmasked, final unless `first` says otherwise.
std::string wire_frame(std::uint8_t first, std::string_view payload) {
    // The first byte holds the final flag in its top bit and the kind of frame in the low four:
    // 0x81 is a whole text, 0x01 the start of a fragmented one and 0x80 its last part.
    std::string out(1, static_cast<char>(first));
    // Lengths below 126 fit into the second byte. Longer ones put 126 there and the length in two
    // bytes, high byte first: 1001 becomes 0x03 0xE9. Payloads must therefore stay below 65536
    // bytes.
    if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
    } else {
        out += static_cast<char>(126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    }
    return out + std::string(payload);
}

// Lets a command carry bytes that are not valid text.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Without the cast, a byte such as 0xC3 could be negative where char is signed and index
        // in front of the table.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

TEST_F(SocketTaskTest, ReadsFramesThatArriveTogetherAndDropsAConnectionThatSendsBrokenText) {
    test::ScriptedWsServer server;
    start(server.base_url());
    handshake(server, "a");

    // One write: a text, a ping, a text in two fragments and a full-state event.
    const std::string state = R"(42["events",{"chat_id":"c","message_id":"m","data":{"type":"chat:completion",)"
                              R"("data":{"content":"Grüße 日本語"}}}])";
    server.command({{"raw", hex(wire_frame(0x81, R"(42["events",{"type":"a"}])") + wire_frame(0x89, "p") +
                                wire_frame(0x01, R"(42["events",)") + wire_frame(0x80, R"({"type":"b"}])") +
                                wire_frame(0x81, state))}});
    // The fragmented text must come out as one event. The ping between the two texts must neither
    // appear as a report nor disturb their order.
    for (const char* type : {"a", "b"}) {
        auto e = event();
        ASSERT_TRUE(e && e->is<SocketEvent::Event>()) << type;
        EXPECT_EQ(e->get<SocketEvent::Event>()->data, json({{"type", type}}));
    }
    auto e = event();
    ASSERT_TRUE(e && e->is<SocketEvent::Event>());
    // For a full-state event the report keeps the text of the whole frame, which must match byte
    // for byte, non-ASCII characters included.
    ASSERT_TRUE(e->get<SocketEvent::Event>()->state);
    EXPECT_EQ(e->get<SocketEvent::Event>()->state->frame, state);
    auto pong = server.next("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["data"], "p");

    // An answer longer than 16 bits of length reaches the server whole.
    const std::string answer = encode_ack(5, json{{"text", std::string(70000, 'y')}});
    acks_->send(SocketAck{last_connection_, answer});
    EXPECT_EQ(server.next_text(), answer);

    // A text frame that is not UTF-8 ends the connection before anything of it is reported;
    // the next connection comes.
    server.command({{"raw", hex(wire_frame(0x81, "42[\"events\",{\"type\":\"\xff\"}]"))}});
    // The next report has to be the end of the connection; an Event here would mean that the
    // broken text was passed on.
    e = event();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is<SocketEvent::Disconnected>());
    handshake(server, "b");
}

// An attempt that never got as far as Connected still reports Disconnected, once for each try.
TEST_F(SocketTaskTest, RefusedConnectionsReportDisconnectedEachTime) {
    test::ScriptedWsServer server;
    // Stopped before the task starts, so that already the first attempt is refused.
    server.command({{"stop", true}});
    start(server.base_url());
    for (int i = 0; i < 3; ++i) {
        auto e = event();
        ASSERT_TRUE(e) << i;
        EXPECT_TRUE(e->is<SocketEvent::Disconnected>()) << i;
    }
    // The task keeps trying the address it was given at the start, so the server has to come back
    // on the same port.
    server.command({{"listen", true}});
    handshake(server, "back");
}

// Calls run_connection directly, because the reconnecting task reports only Disconnected and not
// the error behind it.
TEST_F(SocketTaskTest, AFrameOverTheLimitEndsTheConnectionWithAnError) {
    test::ScriptedWsServer server;
    EventSink sink = [](SocketEvent) {};
    // A source that never has an answer: the timer does not expire by itself, so nothing ends the
    // connection from this side. If the wait is cancelled, as_tuple turns the error into a value
    // and the coroutine finishes with an empty result.
    AckSource acks = []() -> rt::Task<std::optional<SocketAck>> {
        asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return std::nullopt;
    };
    // Shared between test and task. The outer optional tells "not finished yet" from a finished
    // connection, whose Status then holds success or an error.
    auto status = std::make_shared<std::optional<Status>>();
    SocketTiming timing{.silence = 10s, .backoff_unit = 20ms, .max_frame_bytes = 1000};
    // Captures nothing, so the coroutine does not depend on the lambda object. The url, timing and
    // result pointer are copied into its frame, but sink and acks are references and must outlive
    // the task.
    auto run = [](std::string url, const EventSink& sink, const AckSource& acks, SocketTiming timing,
                  std::shared_ptr<std::optional<Status>> out) -> rt::Task<void> {
        *out = co_await run_connection(std::move(url), "tok", 1, sink, acks, timing);
    };
    rt::TaskHandle task = runtime_->spawn(run(socket_url(server.base_url()), sink, acks, timing, status));
    ASSERT_TRUE(server.next("open"));
    server.send("0{}");
    EXPECT_EQ(server.next_text(), R"(40{"token":"tok"})");
    server.send(R"(42["events",{"content":")" + std::string(980, 'x') + "\"}]");  // within the limit
    server.send(R"(42["events",{"content":")" + std::string(1000, 'x') + "\"}]");
    ASSERT_TRUE(task.wait(20s));
    ASSERT_TRUE(status->has_value());
    // The first star opens the pointer, the second the optional; a Status that tests false holds
    // an error.
    ASSERT_FALSE(**status);
    EXPECT_EQ((*status)->error().to_string(), "the server sent a frame larger than 1000 bytes");
}

// A WebSocket server on a bare socket: it answers the upgrade, writes the bytes the test
// gives and hands back the client's frames unmasked, as they were on the wire.
class RawPeer {
public:
    // The port stays 0 for bind, which makes the kernel pick a free one; getsockname then writes
    // the real port back into addr.
    RawPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 1) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(addr.sin_port);
    }
    ~RawPeer() {
        if (conn_ >= 0) ::close(conn_);
        if (listen_ >= 0) ::close(listen_);
    }
    // The object owns two descriptors, and a copy would close them a second time.
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // run_connection takes the finished socket address, whereas the reconnecting task takes the
    // base.
    std::string url() const { return socket_url("http://127.0.0.1:" + std::to_string(port_)); }

    // Takes the client's connection and answers its upgrade.
    bool accept_upgrade(std::chrono::milliseconds timeout) {
        // Polling first puts a limit on accept, which would otherwise block for ever if the client
        // never came. The timeout applies to each wait, not to the whole upgrade.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ < 0) return false;
        std::string request;
        // The request may arrive in several pieces; the blank line marks its end.
        while (request.find("\r\n\r\n") == std::string::npos) {
            std::string more = read_some(timeout);
            if (more.empty()) return false;
            request += more;
        }
        const std::string field = "Sec-WebSocket-Key: ";
        const size_t at = request.find(field);
        if (at == std::string::npos) return false;
        const size_t end = request.find("\r\n", at);
        // The reply has to be derived from the client's own random key, so a fixed response would
        // not do.
        const std::string key = request.substr(at + field.size(), end - at - field.size());
        write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n");
        return true;
    }

    // send may take only part of the bytes, so it repeats with the rest.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            // The client may hang up while bytes are still being written. MSG_NOSIGNAL turns that
            // into an error return instead of a signal that would kill the test process.
            const ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    struct Frame {
        std::uint8_t opcode = 0;
        bool masked = false;
        std::string payload;
    };
    // The client's frames until it ends the connection (or the time is up).
    std::vector<Frame> frames_until_end(std::chrono::milliseconds timeout) {
        std::string bytes;
        // Gathers everything before parsing, so a frame split over several reads needs no special
        // care.
        for (std::string more; !(more = read_some(timeout)).empty();) bytes += more;
        std::vector<Frame> frames;
        size_t i = 0;
        // The subtraction can't wrap around: i moves only past frames that were checked to be
        // complete.
        while (bytes.size() - i >= 2) {
            const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
            Frame f;
            f.opcode = at(0) & 0x0F;
            f.masked = (at(1) & 0x80) != 0;
            size_t length = at(1) & 0x7F, header = 2;
            // 126 is a marker, not a length: the next two bytes hold it, high byte first. 0x01
            // 0x2C gives 300 and a header of 4 bytes.
            if (length == 126) length = (size_t{at(2)} << 8) | at(3), header = 4;
            if (length == 127) break;  // nothing the client sends here is that long
            const size_t key = f.masked ? 4 : 0;
            // A frame cut off at the end of the stream is dropped rather than returned in part.
            if (bytes.size() - i < header + key + length) break;
            // The mask's four bytes sit between header and payload, and byte k is combined with
            // mask byte k % 4. Unmasked frames use 0, which changes nothing.
            for (size_t k = 0; k < length; ++k)
                f.payload += static_cast<char>(at(header + key + k) ^ (f.masked ? at(header + k % 4) : 0));
            frames.push_back(std::move(f));
            i += header + key + length;
        }
        return frames;
    }

private:
    // What the connection holds; empty at its end or when nothing came in time.
    std::string read_some(std::chrono::milliseconds timeout) {
        // A timeout, an error and the end of the stream all look the same to the callers:
        // accept_upgrade takes the empty string as failure, frames_until_end as the end.
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {};
        char buffer[4096];
        const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    int listen_ = -1, conn_ = -1;
    int port_ = 0;
};

TEST_F(SocketTaskTest, FramesThatBreakTheProtocolAreAnsweredWithACloseThatSaysWhy) {
    struct Case {
        std::string name, bytes;
        std::uint16_t code;
    };
    // The bad text in fragments splits inside a character: 0xC3 asks for a continuation byte and
    // the next fragment begins with "(", so a check has to carry over from one fragment to the
    // next. In the close frames, 0x03 0xE8 is the valid status 1000 followed by a bad reason byte,
    // and 0x03 0xED is 1005, which must not appear on the wire. The last case is one byte over the
    // limit of 1000.
    const Case cases[] = {
        {"text that is not UTF-8", wire_frame(0x81, "42[\"events\",\"\xff\"]"), 1007},
        {"text in fragments that is not UTF-8", wire_frame(0x01, "42[\"\xc3") + wire_frame(0x80, "(\"]"), 1007},
        {"a close reason that is not UTF-8", wire_frame(0x88, "\x03\xe8\xff"), 1007},
        {"reserved bits", wire_frame(0xC1, "x"), 1002},
        {"an unknown kind of frame", wire_frame(0x83, "x"), 1002},
        {"a continuation of nothing", wire_frame(0x80, "x"), 1002},
        {"a ping in fragments", wire_frame(0x09, "p"), 1002},
        {"a masked frame", std::string("\x81\x81\x01\x02\x03\x04x", 7), 1002},
        {"a close with a status that may not be sent", wire_frame(0x88, "\x03\xed"), 1002},
        {"a frame over the limit", wire_frame(0x81, std::string(1001, 'x')), 1009},
    };
    EventSink sink = [](SocketEvent) {};
    AckSource acks = []() -> rt::Task<std::optional<SocketAck>> {
        asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return std::nullopt;
    };
    auto run = [](std::string url, const EventSink& sink, const AckSource& acks, SocketTiming timing,
                  std::shared_ptr<std::optional<Status>> out) -> rt::Task<void> {
        *out = co_await run_connection(std::move(url), "tok", 1, sink, acks, timing);
    };
    for (const Case& c : cases) {
        RawPeer peer;
        auto status = std::make_shared<std::optional<Status>>();
        SocketTiming timing{.silence = 20s, .backoff_unit = 20ms, .max_frame_bytes = 1000};
        rt::TaskHandle task = runtime_->spawn(run(peer.url(), sink, acks, timing, status));
        ASSERT_TRUE(peer.accept_upgrade(20s)) << c.name;
        // Sent right after the upgrade, without the socket.io packets, as these rules belong to
        // the frames themselves.
        peer.write(c.bytes);
        // Returns once the client has closed the connection, so the close frame must have been
        // written before that.
        const std::vector<RawPeer::Frame> frames = peer.frames_until_end(20s);
        ASSERT_TRUE(task.wait(20s)) << c.name;
        ASSERT_TRUE(status->has_value() && !**status) << c.name << ": the connection should end with an error";
        ASSERT_FALSE(frames.empty()) << c.name << ": the connection was dropped without a word";
        // Nothing may follow a close frame, so it has to be the last one; frames before it are not
        // examined.
        const RawPeer::Frame& close = frames.back();
        EXPECT_EQ(close.opcode, 0x8) << c.name;
        // A client has to mask what it sends, its control frames included.
        EXPECT_TRUE(close.masked) << c.name;
        // Exactly two bytes: the status code and no reason text.
        ASSERT_EQ(close.payload.size(), 2u) << c.name;
        // The code is sent high byte first: 0x03 0xEF gives 3 * 256 + 239 = 1007. The casts keep
        // 0xEF from turning negative.
        const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(close.payload[0]) << 8) |
                                                     static_cast<unsigned char>(close.payload[1]));
        EXPECT_EQ(code, c.code) << c.name;
    }
}

}  // namespace
}  // namespace corvane::socket

namespace corvane::socket {
namespace {

// A server whose certificate no system root vouches for is refused before any frame.
TEST_F(SocketTaskTest, RefusesAnUntrustedCertificate) {
    // mkdtemp writes the chosen name into this array and returns a pointer to it, so it has to be
    // writable and outlive dir.
    char dir_template[] = "/tmp/corvane-tls-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    const std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
    // The certificate signs itself, so no system root stands behind it. -nodes leaves the key
    // without a passphrase, which nobody could type in here.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                            key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Set only around the server's construction, so that servers started later in the same process
    // do not find them.
    setenv("CORVANE_WS_TLS_CERT", cert.c_str(), 1);
    setenv("CORVANE_WS_TLS_KEY", key.c_str(), 1);
    test::ScriptedWsServer server;
    unsetenv("CORVANE_WS_TLS_CERT");
    unsetenv("CORVANE_WS_TLS_KEY");

    start("https://127.0.0.1:" + std::to_string(server.port()));
    auto e = event();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is<SocketEvent::Disconnected>());
    EXPECT_TRUE(server.next("tls-error"));
    // A short wait, because here the timeout is the expected result: the upgrade request must not
    // have been sent.
    EXPECT_FALSE(server.next("open", 200ms));
    std::filesystem::remove_all(dir);
}

// Against the real socket.io server of the loopback server.
class SocketIoServerTest : public SocketTaskTest {
protected:
    void SetUp() override {
        SocketTaskTest::SetUp();
        // The seeded user has the token "tok" that start passes to the task, which lets the server
        // recognise the join as u1.
        server_.seed({{"users", json::array({{{"id", "u1"}, {"email", "a@b.c"}, {"password", "pw"},
                                               {"name", "Ada"}, {"token", "tok"}}})}});
    }
    // Passes over other reports, such as the Disconnected that follows a drop, until a connection
    // is up. The ten seconds bound each wait for a report, not the whole search.
    std::string connected_sid() {
        for (;;) {
            auto e = event(10s);
            if (!e) return "<none>";
            if (const auto* c = e->get<SocketEvent::Connected>()) return c->sid;
        }
    }
    test::LoopbackServer server_;
};

TEST_F(SocketIoServerTest, JoinsReceivesEventsAnswersCallsAndComesBackAfterADrop) {
    start(server_.base_url());
    const std::string sid = connected_sid();
    ASSERT_FALSE(sid.empty());

    // Asks the server what it saw: the join must have come over this very session and been matched
    // to the seeded user.
    json log = server_.state("socketLog");
    bool joined = false;
    for (const json& entry : log) {
        if (entry["ev"] == "user-join" && entry["sid"] == sid && entry["user"] == "u1") joined = true;
    }
    EXPECT_TRUE(joined) << log.dump();

    for (int i = 0; i < 3; ++i) {
        server_.admin("POST", "/__admin/socket/emit", {{"sid", sid}, {"data", {{"n", i}}}});
    }
    // Reading starts only after all three were emitted; the channel holds them, and they must come
    // out in the order sent.
    for (int i = 0; i < 3; ++i) {
        auto e = event();
        ASSERT_TRUE(e && e->is<SocketEvent::Event>());
        EXPECT_EQ(e->get<SocketEvent::Event>()->data, json({{"n", i}}));
    }

    // The server's promise resolves with what the App answers.
    std::thread app([&] {
        auto e = event();
        if (!e || !e->is<SocketEvent::Call>()) return;
        const auto call = *e->get<SocketEvent::Call>();
        acks_->send(SocketAck{call.connection, encode_ack(call.ack_id, json{{"confirmed", true}})});
    });
    json answer = server_.admin("POST", "/__admin/socket/call", {{"sid", sid}, {"data", {{"type", "confirmation"}}}});
    // Joined before the test reads events again, so two threads never take reports from the
    // channel at once.
    app.join();
    EXPECT_EQ(answer, json({{"answer", {{"confirmed", true}}}}));

    server_.admin("POST", "/__admin/socket/drop");
    // A new session id shows that the client really connected again instead of keeping the old
    // session.
    const std::string again = connected_sid();
    EXPECT_FALSE(again.empty());
    EXPECT_NE(again, sid);
}

}  // namespace
}  // namespace corvane::socket
