/*
 * Turns the text frames of a socket.io connection into what to send, what to report and whether to
 * end; the caller does the writing, reporting and printing. A frame enters at on_frame(), which
 * hands on full-state events undecoded and gives the rest to on_text(). That answers the handshake
 * and pings and leads event packets through parse_event_packet() to on_event(). A ConnectionLogic
 * serves a single connection, because it remembers that the join was sent. Backoff spaces the
 * reconnections.
 */
#include "src/socket/protocol.hpp"

#include "src/socket/state_frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "src/core/json.hpp"

namespace corvane::socket {
namespace {

using nlohmann::json;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The first n characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so no character is cut:
    // two characters of "aéb" are three bytes.
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// Frames come from the server: read with the shared reader's nesting limit,
// so no frame builds a value deep enough to overflow a recursive copy, write
// or comparison later on.
std::optional<json> parse_json(std::string_view text) {
    auto v = corvane::json::parse(text, corvane::json::DuplicateKeys::KeepLast);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

}  // namespace

std::string socket_url(std::string_view base) {
    std::string url;
    if (starts_with(base, "https://")) {
        url = "wss://" + std::string(base.substr(8));
    } else if (starts_with(base, "http://")) {
        url = "ws://" + std::string(base.substr(7));
    } else {
        url = "wss://" + std::string(base);
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/ws/socket.io/?EIO=4&transport=websocket";
    return url;
}

std::optional<SocketPacket> parse_event_packet(std::string_view text) {
    if (!starts_with(text, "42")) return std::nullopt;
    const size_t bracket = text.find('[', 2);
    if (bracket == std::string_view::npos) return std::nullopt;

    SocketPacket packet;
    // What stands between "42" and the array: for 42/ns,17["events"] it is "/ns,17", and the
    // digits give the id 17.
    const std::string_view head = text.substr(2, bracket - 2);
    const size_t first_digit = head.find_first_of("0123456789");
    if (first_digit != std::string_view::npos) {
        const std::string_view run = head.substr(first_digit);
        std::uint64_t id = 0;
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), id);
        // A run with other characters after the digits, or too large for 64 bits, leaves the
        // packet without an id, so it is handled as one that expects no answer.
        if (ec == std::errc() && end == run.data() + run.size()) packet.ack_id = id;
    }

    std::optional<json> array = parse_json(text.substr(bracket));
    if (!array || !array->is_array() || array->empty() || !(*array)[0].is_string()) return std::nullopt;
    packet.name = (*array)[0].get<std::string>();
    if (array->size() > 1) packet.data = std::move((*array)[1]);
    return packet;
}

// The answer is wrapped in an array: id 17 with null gives 4317[null].
std::string encode_ack(std::uint64_t ack_id, const json& answer) {
    return "43" + std::to_string(ack_id) + corvane::json::write_compact(json::array({answer}));
}

std::string open_reply_frame(std::string_view token) {
    return "40" + corvane::json::write_compact(json{{"token", token}});
}

std::string user_join_frame(std::string_view token) {
    return "42" + corvane::json::write_compact(json::array({"user-join", json{{"auth", json{{"token", token}}}}}));
}

std::string mask_token(std::string_view frame, std::string_view token) {
    std::string out(frame);
    // An empty token would match at every position, and the loop below would insert for ever.
    if (token.empty()) return out;
    // The token appears as a JSON string; mask its escaped form.
    std::string escaped = corvane::json::write_compact(json(token));
    escaped = escaped.substr(1, escaped.size() - 2);
    // The search goes on behind the inserted "***", so a token made of asterisks cannot match its
    // own mask.
    for (size_t at = out.find(escaped); at != std::string::npos; at = out.find(escaped, at + 3)) {
        out.replace(at, escaped.size(), "***");
    }
    return out;
}

ConnectionLogic::ConnectionLogic(std::string token, std::uint64_t connection)
    : token_(std::move(token)), connection_(connection) {}

ConnectionLogic::Reaction ConnectionLogic::on_text(std::string_view text) {
    echo_.clear();
    Reaction out;
    if (text.empty()) return out;
    switch (text[0]) {
        case '0':
            out.send.push_back(open_reply_frame(token_));
            return out;
        case '1':
            out.end = true;
            return out;
        case '2':
            out.send.emplace_back("3");
            return out;
        case '4':
            break;
        default:  // '3' (pong) and anything unknown
            return out;
    }
    if (starts_with(text, "40")) {
        // A repeated connect reply neither joins nor reports Connected a second time.
        if (user_joined_) return out;
        user_joined_ = true;
        std::string sid;
        if (std::optional<json> reply = parse_json(text.substr(2));
            reply && reply->is_object() && reply->contains("sid") && (*reply)["sid"].is_string()) {
            sid = (*reply)["sid"].get<std::string>();
        }
        out.send.push_back(user_join_frame(token_));
        out.report.emplace_back(SocketEvent::Connected{std::move(sid), connection_});
        return out;
    }
    // A socket.io disconnect ("41") and a refused connect ("44") both end the connection, which
    // the read loop reports as success.
    if (starts_with(text, "41") || starts_with(text, "44")) {
        out.end = true;
        return out;
    }
    if (std::optional<SocketPacket> packet = parse_event_packet(text)) on_event(*packet, out);
    return out;
}

ConnectionLogic::Reaction ConnectionLogic::on_frame(std::string text) {
    std::optional<StateRoute> route = skim_state_event(text);
    if (!route) return on_text(text);
    echo_.clear();
    // The echo needs the whole packet decoded, and has to come before the text is moved into the
    // state frame.
    if (std::getenv("CORVANE_DEBUG_STREAM") != nullptr) {
        if (std::optional<SocketPacket> packet = parse_event_packet(text)) echo(*packet);
    }
    Reaction out;
    out.report.emplace_back(SocketEvent::Event{nullptr, share_state_frame(std::move(text), std::move(*route), pool_)});
    return out;
}

void ConnectionLogic::echo(const SocketPacket& packet) {
    // The name comes from the server as well as the data, so both are masked.
    std::string line = "[socket] " + mask_token(packet.name, token_);
    if (packet.ack_id) line += " (call " + std::to_string(*packet.ack_id) + ")";
    line += ": ";
    // Masked before it is cut, since a cut through the token would leave a part that no longer
    // matches.
    line += first_chars(mask_token(corvane::json::write_compact(packet.data), token_), 400);
    echo_.push_back(std::move(line));
}

void ConnectionLogic::on_event(const SocketPacket& packet, Reaction& out) {
    if (std::getenv("CORVANE_DEBUG_STREAM") != nullptr) echo(packet);
    if (packet.name == "events") {
        if (packet.ack_id) {
            out.report.emplace_back(SocketEvent::Call{packet.data, *packet.ack_id, connection_});
        } else {
            out.report.emplace_back(SocketEvent::Event{packet.data});
        }
    } else if (packet.ack_id) {
        // Nobody handles this event, but the server expects an answer, so it gets null at once.
        out.send.push_back(encode_ack(*packet.ack_id, nullptr));
    }
}

// Returns the current delay and doubles it for next time, up to 15: a clean end gives 1, and
// failures after it give 2, 4, 8, 15 and 15 again.
int Backoff::next(bool clean_end) {
    if (clean_end) delay_ = 1;
    const int wait = delay_;
    delay_ = std::min(delay_ * 2, 15);
    return wait;
}

}  // namespace corvane::socket
