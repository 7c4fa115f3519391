#pragma once
// What the live connection reports to the App, and what the App sends back.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace corvane::socket {

// Which part of a message a full-state event replaces.
enum class StateField : uint8_t { Content, Output };

// A full-state event: its data holds the whole reply so far ({"content": text} or
// {"output": [...]}) and nothing else, so the newest one of a message makes the earlier ones
// moot. It travels as its frame, read only as far as its route; the App decodes the newest.
struct StateFrame {
    std::string frame;  // the whole "42[...]" text
    std::string chat_id;
    std::string message_id;
    std::string type;  // "chat:completion", "chat:message" or "replace"
    StateField field = StateField::Content;
};

struct SocketEvent {
    // An "events" packet that expects an answer. `connection` names the connection it came on:
    // an answer is only ever written back on that same connection.
    struct Call {
        nlohmann::json data;
        std::uint64_t ack_id = 0;
        std::uint64_t connection = 0;
    };
    // An "events" packet without acknowledgement: its data, or, for a full-state event, the
    // frame still undecoded in `state` (and `data` null).
    struct Event {
        nlohmann::json data;
        std::shared_ptr<const StateFrame> state;
        // The full-state event of the same message that this one replaced while both waited;
        // applied when `state` does not read.
        std::shared_ptr<const StateFrame> fallback = {};
    };
    // The connect reply arrived and "user-join" has been sent. Connection numbers
    // are unique in the process, so a late report of an old connection is told
    // apart from the reports of the next one.
    struct Connected {
        std::string sid;
        std::uint64_t connection = 0;
    };
    // After every connection end, also after a failed attempt.
    struct Disconnected {
        std::uint64_t connection = 0;
    };

    using Kind = std::variant<Call, Event, Connected, Disconnected>;
    Kind kind;
    // The size of the frame it came in, what it costs while it waits for the App.
    std::size_t bytes = 0;

    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    SocketEvent(T&& v) : kind(std::forward<T>(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <class T>
    const T* get() const { return std::get_if<T>(&kind); }
};

// One acknowledgement frame on its way to the server, tied to the connection whose call it answers.
struct SocketAck {
    std::uint64_t connection = 0;
    std::string frame;
};

}  // namespace corvane::socket
