// The only translation unit that includes Boost.Beast: its TCP and TLS streams and HTTP for the
// upgrade; the WebSocket frames are read and written by ws_frames.*.
#include "src/socket/connection.hpp"

#include "src/socket/protocol.hpp"
#include "src/socket/state_frame.hpp"
#include "src/socket/ws_frames.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string_view>

namespace corvane::socket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// An operation's error comes back as the first element of a tuple to be tested, not as an
// exception thrown through the coroutine.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

struct WsUrl {
    bool tls = false;
    std::string host;    // without brackets
    std::string port;
    std::string target;  // path and query
    std::string host_header;
};

Result<WsUrl> parse_ws_url(const std::string& url) {
    WsUrl out;
    std::string_view rest(url);
    if (rest.starts_with("wss://")) {
        out.tls = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else {
        return Error("unsupported address " + url);
    }
    const size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() != '/') out.target.insert(0, "/");
    // Anything up to the last "@" is user information, which must reach neither the resolver nor
    // the Host header.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.host_header = std::string(authority);
    std::string_view port;
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return Error("invalid address " + url);
        out.host = std::string(authority.substr(1, close - 1));
        if (authority.size() > close + 1 && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        out.host = std::string(authority.substr(0, colon));
        port = authority.substr(colon + 1);
    } else {
        out.host = std::string(authority);
    }
    if (out.host.empty()) return Error("invalid address " + url);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    return out;
}

Error beast_error(const beast::error_code& ec) { return Error(ec.message()); }

// Ends that count as the server hanging up, including a TCP close without the TLS closing message.
// The read loop turns them into success, so the reconnection back-off starts over.
bool is_clean_end(const beast::error_code& ec) {
    return ec == asio::error::eof || ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

void print_echo(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

// Serialises writes from the reader and the acknowledgement pump onto one stream.
class WriteLock {
public:
    // The one-slot channel works as a mutex that suspends the coroutine and not the thread: the
    // first send fills the slot, and a second waits until unlock() takes the first out. Nothing
    // unlocks by itself, so each lock() needs its unlock().
    explicit WriteLock(const asio::any_io_executor& ex) : slot_(ex, 1) {}
    awaitable<void> lock() { co_await slot_.async_send(beast::error_code{}, asio::use_awaitable); }
    void unlock() { slot_.try_receive([](beast::error_code) {}); }

private:
    asio::experimental::channel<void(beast::error_code)> slot_;
};

// Runs one upgraded connection as three loops: the reader, the acknowledgement pump and the
// silence watchdog. They share deadline_, paused_ and timed_out_ without a lock, so the executor
// must not run them in parallel. The stream, the reader and the three callbacks are held by
// reference and have to outlive run().
template <class Stream>
class Connection {
public:
    Connection(Stream& stream, WsReader& reader, std::string token, std::uint64_t number, const EventSink& sink,
               const AckSource& acks, const RoomWait& room, SocketTiming timing, const asio::any_io_executor& ex)
        : stream_(stream),
          reader_(reader),
          logic_(std::move(token), number),
          number_(number),
          sink_(sink),
          acks_(acks),
          room_(room),
          timing_(timing),
          timer_(ex),
          write_lock_(ex),
          masks_(std::random_device{}()) {}

    awaitable<Status> run() {
        // The deadline starts at the clock's epoch; without this first touch the watchdog would
        // find it long past and end the connection at once.
        touch();
        // The first loop to return decides the result and the other two are cancelled. An error
        // status is an ordinary return value here, so it ends the group just as success does.
        auto result = co_await (read_loop() || ack_loop() || watchdog());
        co_return std::visit([](auto&& status) -> Status { return std::move(status); }, std::move(result));
    }

private:
    void touch() { deadline_ = std::chrono::steady_clock::now() + timing_.silence; }

    awaitable<Status> write(WsOpcode opcode, std::string_view payload) {
        // The frame is a local of this coroutine, so its bytes stay valid until the write
        // completes. Each frame gets a new mask, as RFC 6455 requires of a client.
        const std::string frame = encode_client_frame(opcode, payload, static_cast<std::uint32_t>(masks_()));
        // One async_write may take several partial writes; without the lock an acknowledgement
        // could land in the middle of a pong.
        co_await write_lock_.lock();
        auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(frame), nothrow);
        (void)n;
        // Released before the error is looked at, so a failed write does not leave the other loop
        // waiting for the slot.
        write_lock_.unlock();
        if (ec) co_return beast_error(ec);
        co_return Status{};
    }

    awaitable<Status> read_loop() {
        for (;;) {
            // Messages already buffered, such as those that arrived with the handshake, are
            // handled before the socket is read again.
            Result<std::optional<WsMessage>> next = reader_.next();
            if (!next) {
                // The server hears why before the connection ends (RFC 6455 7.1.7).
                (void)co_await write(WsOpcode::Close, close_payload(close_code_for(reader_.fault())));
                co_return next.error();
            }
            if (!*next) {
                // Everything the socket holds in one read: a burst of frames costs one wake.
                const std::span<char> room = reader_.prepare();
                auto [ec, n] = co_await stream_.async_read_some(asio::buffer(room.data(), room.size()), nothrow);
                if (ec) {
                    // When the watchdog has run out, its return cancels this read; the flag makes
                    // the aborted read a clean end as well.
                    if (timed_out_ || is_clean_end(ec)) co_return Status{};
                    co_return beast_error(ec);
                }
                reader_.commit(n);
                continue;
            }
            const WsMessage message = **next;
            if (message.opcode == WsOpcode::Close) {
                // Answered with the same code; the server then ends the connection.
                (void)co_await write(WsOpcode::Close, close_payload(message.close_code));
                co_return Status{};
            }
            if (message.opcode == WsOpcode::Ping) {
                Status sent = co_await write(WsOpcode::Pong, message.payload);
                if (!sent) co_return sent;
            }
            if (message.opcode == WsOpcode::Text) {
                const std::size_t bytes = message.payload.size();
                ConnectionLogic::Reaction reaction = logic_.on_frame(logic_.copy_frame(message.payload));
                // Printed now because the logic clears these lines when it takes the next frame.
                print_echo(logic_.echo());
                // Replies are written before anything is reported, so Connected reaches the sink
                // only after "user-join" has gone out. If a write fails, the reports of this frame
                // are not delivered.
                for (const std::string& frame : reaction.send) {
                    Status sent = co_await write(WsOpcode::Text, frame);
                    if (!sent) co_return sent;
                }
                for (SocketEvent& event : reaction.report) {
                    event.bytes = bytes;
                    sink_(std::move(event));
                }
                if (reaction.end) co_return Status{};
            }
            // Reached by every message that does not end the loop, so pings and pongs count as
            // signs of life too.
            touch();
            if (room_) {
                // Waiting on the App is not the server's silence.
                paused_ = true;
                co_await room_();
                paused_ = false;
                // The watchdog moves the deadline only when its timer fires. After a shorter pause
                // the old deadline would still stand, so the server gets the full silence limit
                // again here.
                touch();
            }
        }
    }

    awaitable<Status> ack_loop() {
        for (;;) {
            std::optional<SocketAck> ack = co_await acks_();
            if (!ack) {
                // A closed channel only leaves the wait; the connection goes on.
                asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
                co_await forever.async_wait(nothrow);
                co_return Status{};
            }
            if (ack->connection != number_) continue;  // answers a call of an earlier connection
            Status sent = co_await write(WsOpcode::Text, ack->frame);
            if (!sent) co_return sent;
            touch();
        }
    }

    // touch() moves deadline_ without re-arming the timer, which keeps it cheap for each frame.
    // With a limit of 70 s and a last touch at 50 s, the timer wakes at 70 s, finds the deadline
    // at 120 s and sleeps again until then.
    awaitable<Status> watchdog() {
        for (;;) {
            timer_.expires_at(deadline_);
            auto [ec] = co_await timer_.async_wait(nothrow);
            if (ec) co_return Status{};  // cancelled: another source ended the connection
            if (paused_) {
                touch();
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline_) {
                timed_out_ = true;
                co_return Status{};
            }
        }
    }

    Stream& stream_;
    WsReader& reader_;
    ConnectionLogic logic_;
    std::uint64_t number_;
    const EventSink& sink_;
    const AckSource& acks_;
    const RoomWait& room_;
    SocketTiming timing_;
    asio::steady_timer timer_;
    WriteLock write_lock_;
    std::mt19937 masks_;
    std::chrono::steady_clock::time_point deadline_;
    bool timed_out_ = false;
    bool paused_ = false;
};

// Checks the certificate chain against the system's default authorities. That the certificate
// belongs to the host is a separate check, set on the stream in run_connection().
asio::ssl::context make_tls_context() {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(asio::ssl::verify_peer);
    return ctx;
}

// For header values where case carries no meaning, such as "WebSocket" for "websocket". The accept
// value is compared exactly, since case matters in base64.
bool same_token(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The upgrade to a WebSocket: a bare request (no user agent, token or cookie) and the
// server's 101 checked. Bytes read past the answer are the first frames; they go to `reader`.
template <class Stream>
awaitable<Status> upgrade(Stream& stream, const WsUrl& u, WsReader& reader) {
    std::uint8_t random[16];
    std::random_device device;
    for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(device());
    // A new key for each attempt; the server has to return the value derived from it, which shows
    // that the answer belongs to this request.
    const std::string key = websocket_key(random);
    // 11 is Beast's notation for HTTP/1.1.
    http::request<http::empty_body> request{http::verb::get, u.target, 11};
    request.set(http::field::host, u.host_header);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
    auto [wec, wn] = co_await http::async_write(stream, request, nothrow);
    (void)wn;
    if (wec) co_return beast_error(wec);

    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, nothrow);
    (void)rn;
    if (rec) co_return beast_error(rec);
    const auto& response = parser.get();
    // Any status but 101 fails the attempt, redirects included; they are not followed.
    if (response.result() != http::status::switching_protocols) {
        co_return Error("the server declined the live connection (HTTP " + std::to_string(response.result_int()) + ")");
    }
    if (!same_token(response[http::field::upgrade], "websocket") ||
        response[http::field::sec_websocket_accept] != websocket_accept(key)) {
        co_return Error("the server's answer to the live connection's upgrade is not a WebSocket handshake");
    }
    if (!response[http::field::sec_websocket_extensions].empty()) {
        co_return Error("the server chose WebSocket extensions the client did not offer");
    }
    // The stream will not deliver these bytes again, so dropping them would lose the first frames.
    // They are copied in pieces because the reader's room may be smaller than the rest.
    for (std::string_view rest(static_cast<const char*>(buffer.data().data()), buffer.size()); !rest.empty();) {
        const std::span<char> room = reader.prepare();
        const std::size_t n = std::min(room.size(), rest.size());
        std::memcpy(room.data(), rest.data(), n);
        reader.commit(n);
        rest.remove_prefix(n);
    }
    co_return Status{};
}

// The upgrade and the connection's life, once the byte stream below is ready.
template <class Stream>
awaitable<Status> upgrade_and_run(Stream& stream, const WsUrl& u, std::string token, std::uint64_t connection,
                                  const EventSink& sink, const AckSource& acks, const RoomWait& room,
                                  SocketTiming timing, const asio::any_io_executor& ex) {
    // Made before the upgrade, which may already fill it, and declared before the connection that
    // refers to it.
    WsReader reader(timing.max_frame_bytes);
    Status status = co_await upgrade(stream, u, reader);
    if (status) {
        Connection<Stream> conn(stream, reader, std::move(token), connection, sink, acks, room, timing, ex);
        status = co_await conn.run();
    }
    // Reached after a failed upgrade as well as after a finished connection. The status is already
    // settled, so an error from closing does not replace it.
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
    co_return status;
}

}  // namespace

// Resolves, connects, adds TLS for "wss", then upgrades; the first step to fail ends the attempt
// with its error. `sink` and `acks` are references kept across suspensions, so the caller must
// keep them alive until this completes.
awaitable<Status> run_connection(std::string url, std::string token, std::uint64_t connection,
                                 const EventSink& sink, const AckSource& acks, SocketTiming timing, RoomWait room) {
    auto ex = co_await asio::this_coro::executor;
    Result<WsUrl> parsed = parse_ws_url(url);
    if (!parsed) co_return parsed.error();
    const WsUrl& u = *parsed;

    tcp::resolver resolver(ex);
    auto [rec, endpoints] = co_await resolver.async_resolve(u.host, u.port, nothrow);
    if (rec) co_return beast_error(rec);

    if (!u.tls) {
        beast::tcp_stream stream(ex);
        auto [cec, ep] = co_await stream.async_connect(endpoints, nothrow);
        (void)ep;
        if (cec) co_return beast_error(cec);
        co_return co_await upgrade_and_run(stream, u, std::move(token), connection, sink, acks, room, timing, ex);
    }

    // The context is declared before the stream that uses it, and so is destroyed after it.
    asio::ssl::context ctx = make_tls_context();
    beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
    // The name travels in the first handshake message, where a server with several hosts picks its
    // certificate by it, so it must be set before the handshake.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str())) {
        co_return Error("cannot set the TLS server name");
    }
    // Without this a valid certificate issued for some other host would pass verify_peer.
    stream.set_verify_callback(asio::ssl::host_name_verification(u.host));
    auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, nothrow);
    (void)ep;
    if (cec) co_return beast_error(cec);
    auto [tec] = co_await stream.async_handshake(asio::ssl::stream_base::client, nothrow);
    if (tec) co_return beast_error(tec);
    co_return co_await upgrade_and_run(stream, u, std::move(token), connection, sink, acks, room, timing, ex);
}

// The first number is 1, so the 0 that reports and acknowledgements default to never names a real
// connection.
std::uint64_t next_connection_number() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The parameters are taken by value and live in this coroutine, which lets each run_connection()
// refer to them.
awaitable<void> run_socket_task(EventSink sink, std::string base_url, std::string token, AckSource acks,
                                SocketTiming timing, RoomWait room) {
    const std::string url = socket_url(base_url);
    const bool debug = std::getenv("CORVANE_DEBUG_STREAM") != nullptr;
    Backoff backoff;
    asio::steady_timer sleep(co_await asio::this_coro::executor);
    for (;;) {
        // Every attempt gets its own number, failed ones too, so an acknowledgement still queued
        // for an earlier connection is recognised and dropped.
        const std::uint64_t number = next_connection_number();
        Status status = co_await run_connection(url, token, number, sink, acks, timing, room);
        if (!status && debug) {
            std::fprintf(stderr, "[socket] connection to %s failed: %s\n", url.c_str(),
                         status.error().to_string().c_str());
        }
        // Sent before the sleep, so the receiver learns of the loss at once and not after the
        // back-off.
        sink(SocketEvent::Disconnected{number});
        sleep.expires_after(backoff.next(status.ok()) * timing.backoff_unit);
        // A cancelled sleep throws here, which leaves the endless loop.
        co_await sleep.async_wait(asio::use_awaitable);
    }
}

}  // namespace corvane::socket
