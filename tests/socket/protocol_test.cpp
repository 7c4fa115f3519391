/*
 * Checks the live connection's text protocol from the client's side without opening a socket. The
 * address, packet and encoding functions are tried alone first, then ConnectionLogic is fed one
 * text at a time and answers with frames to send, events to report and an end flag. It remembers
 * whether it has joined, so the steps inside one test depend on their order, and tests that need a
 * fresh connection build a new object. The debug echo is steered through the process environment,
 * which its test clears again when done.
 */
#include "src/socket/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::socket {
namespace {

using nlohmann::json;

TEST(SocketUrlTest, MapsSchemesAndTrimsSlashes) {
    const struct {
        const char* base;
        const char* url;
    } cases[] = {
        {"http://host:8080/", "ws://host:8080/ws/socket.io/?EIO=4&transport=websocket"},
        {"https://host:8443", "wss://host:8443/ws/socket.io/?EIO=4&transport=websocket"},
        {"host", "wss://host/ws/socket.io/?EIO=4&transport=websocket"},
        {"HTTPS://host", "wss://HTTPS://host/ws/socket.io/?EIO=4&transport=websocket"},
        {"https://host/prefix///", "wss://host/prefix/ws/socket.io/?EIO=4&transport=websocket"},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_url(c.base), c.url) << c.base;
}

// What stands between "42" and the opening bracket may hold an ack id: in "4217[" the packet type
// is 42 and the id 17. A bad id costs only the id; the packet itself is still read.
TEST(ParseEventPacketTest, ReadsNameDataAndAckId) {
    auto p = parse_event_packet(R"(42["events",{"a":1}])");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "events");
    EXPECT_EQ(p->data, json({{"a", 1}}));
    EXPECT_FALSE(p->ack_id);

    p = parse_event_packet(R"(4217["events",{"a":1}])");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ack_id, 17u);

    p = parse_event_packet(R"(42/ns,-17["events"])");  // characters before the first digit are skipped
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ack_id, 17u);
    // An array with a name and nothing after it gives null data, not a failed parse.
    EXPECT_TRUE(p->data.is_null());

    // The run after "42" has 22 digits, while the largest 64-bit value, 18446744073709551615, has
    // 20.
    p = parse_event_packet(R"(421234567890123456789012["events",1])");  // beyond 64 bits: no ack id
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->ack_id);

    p = parse_event_packet(R"(4212x3["events",1])");  // a non-digit inside the run: no ack id
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->ack_id);
}

TEST(ParseEventPacketTest, RejectsWhatIsNoEvent) {
    // The refusals cover a missing or different packet type, no array, an empty array, a name that
    // is not a string, an object in place of the array, and JSON cut short.
    for (const char* text : {"", "4", "43[\"events\"]", "42", "42[]", "42[1,2]", R"(42{"a":1})",
                             R"(42["events",{)", "42x"}) {
        EXPECT_FALSE(parse_event_packet(text)) << text;
    }
}

// Frames nested past the shared reader's limit are dropped whole, however
// deep, and the connection carries on.
TEST(ParseEventPacketTest, DropsFramesNestedTooDeep) {
    // A million levels would exhaust the stack of a reader that recursed without a bound, so this
    // fails by crashing and not only by a wrong answer.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_FALSE(parse_event_packet("42[\"events\"," + deep + "]"));
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    auto kept = parse_event_packet("42[\"events\"," + at_limit + "]");  // 128 levels with the frame's own
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->data.is_array());
    // One more bracket makes 129 levels, the first depth refused.
    EXPECT_FALSE(parse_event_packet("42[\"events\",[" + at_limit + "]]"));

    ConnectionLogic logic("tok", 1);
    // The frame carries ack id 11, yet nothing is sent: a dropped frame gets no answer, not even a
    // null one.
    auto reaction = logic.on_text("4211[\"events\",{\"a\":" + deep + "}]");
    EXPECT_TRUE(reaction.report.empty());
    EXPECT_TRUE(reaction.send.empty());
    EXPECT_FALSE(reaction.end);
    reaction = logic.on_text("40{\"sid\":" + deep + "}");
    ASSERT_EQ(reaction.report.size(), 1u);  // joins all the same, without a session id
    ASSERT_TRUE(reaction.report[0].get<SocketEvent::Connected>());
    EXPECT_EQ(reaction.report[0].get<SocketEvent::Connected>()->sid, "");
}

TEST(EncodeTest, AckAndOwnFrames) {
    EXPECT_EQ(encode_ack(7, nullptr), "437[null]");
    // Keys come out sorted, "a" before "b", because nlohmann::json keeps its objects in key order.
    EXPECT_EQ(encode_ack(3, json{{"b", 1}, {"a", "x y"}}), R"(433[{"a":"x y","b":1}])");
    EXPECT_EQ(open_reply_frame("t\"k"), R"(40{"token":"t\"k"})");
    EXPECT_EQ(user_join_frame("tok"), R"(42["user-join",{"auth":{"token":"tok"}}])");
    // The token holds a quote, so the frame contains it as t\"k. Masking has to find that escaped
    // spelling although it is given the raw token.
    EXPECT_EQ(mask_token(user_join_frame("t\"k"), "t\"k"), R"(42["user-join",{"auth":{"token":"***"}}])");
}

TEST(ConnectionLogicTest, FollowsTheFrameTable) {
    // One object runs through the whole table. The 5 is the connection number, which comes back in
    // each reported call.
    ConnectionLogic logic("tok", 5);

    auto r = logic.on_text(R"(0{"sid":"x","pingInterval":25000})");
    EXPECT_EQ(r.send, std::vector<std::string>{R"(40{"token":"tok"})"});
    r = logic.on_text("0garbage");  // a second open is answered again
    EXPECT_EQ(r.send.size(), 1u);

    // The pong is a bare "3"; the text after the ping's "2" is not sent back.
    r = logic.on_text("2probe");
    EXPECT_EQ(r.send, std::vector<std::string>{"3"});
    r = logic.on_text("3");
    EXPECT_TRUE(r.send.empty() && r.report.empty() && !r.end);
    r = logic.on_text("");
    EXPECT_TRUE(r.send.empty() && r.report.empty() && !r.end);
    r = logic.on_text("9whatever");
    EXPECT_TRUE(r.send.empty() && r.report.empty() && !r.end);

    // The join frame goes out together with the Connected report, and only for the first connect
    // reply.
    r = logic.on_text(R"(40{"sid":"abc"})");
    EXPECT_EQ(r.send, std::vector<std::string>{user_join_frame("tok")});
    ASSERT_EQ(r.report.size(), 1u);
    EXPECT_EQ(r.report[0].get<SocketEvent::Connected>()->sid, "abc");

    r = logic.on_text(R"(40{"sid":"again"})");  // a second connect reply is ignored
    EXPECT_TRUE(r.send.empty() && r.report.empty());

    // An "events" packet with an id becomes a Call carrying id and connection number, so that
    // whoever handles it can answer later. Without an id it is a plain Event.
    r = logic.on_text(R"(4217["events",{"type":"x"}])");
    ASSERT_EQ(r.report.size(), 1u);
    const auto* call = r.report[0].get<SocketEvent::Call>();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->ack_id, 17u);
    EXPECT_EQ(call->connection, 5u);
    EXPECT_EQ(call->data, json({{"type", "x"}}));

    r = logic.on_text(R"(42["events",{"type":"y"}])");
    ASSERT_EQ(r.report.size(), 1u);
    EXPECT_TRUE(r.report[0].is<SocketEvent::Event>());

    r = logic.on_text(R"(4217["other",{}])");  // other names with an id get a null answer at once
    EXPECT_EQ(r.send, std::vector<std::string>{"4317[null]"});
    EXPECT_TRUE(r.report.empty());

    r = logic.on_text(R"(42["other",{}])");
    EXPECT_TRUE(r.send.empty() && r.report.empty() && !r.end);
}

TEST(ConnectionLogicTest, ConnectReplyWithoutUsableSid) {
    for (const char* text : {"40", "40{}", R"(40{"sid":5})", "40not json"}) {
        // A new object for each text, since a joined connection would ignore the next connect
        // reply.
        ConnectionLogic logic("tok", 1);
        auto r = logic.on_text(text);
        ASSERT_EQ(r.report.size(), 1u) << text;
        EXPECT_EQ(r.report[0].get<SocketEvent::Connected>()->sid, "") << text;
    }
}

TEST(ConnectionLogicTest, CleanEnds) {
    for (const char* text : {"1", "41", "44", R"(44{"message":"no"})"}) {
        ConnectionLogic logic("tok", 1);
        EXPECT_TRUE(logic.on_text(text).end) << text;
    }
}

TEST(ConnectionLogicTest, DebugEchoFollowsTheEnvironmentAndMasksTheToken) {
    // Built before the variable is touched: the setting takes effect on later frames, so it is not
    // fixed at construction.
    ConnectionLogic logic("secret", 1);
    unsetenv("CORVANE_DEBUG_STREAM");
    logic.on_text(R"(4217["events",{"a":1}])");
    EXPECT_TRUE(logic.echo().empty());

    // Being set is what counts; an empty value turns the echo on too.
    setenv("CORVANE_DEBUG_STREAM", "", 1);
    logic.on_text(R"(4217["events",{"a":1}])");
    EXPECT_EQ(logic.echo(), std::vector<std::string>{R"([socket] events (call 17): {"a":1})"});
    logic.on_text(R"(42["user-join",{"auth":{"token":"secret"}}])");
    // A single line is expected although two frames have been echoed by now: echo() holds the
    // lines of the latest frame alone.
    EXPECT_EQ(logic.echo(), std::vector<std::string>{R"([socket] user-join: {"auth":{"token":"***"}})"});
    logic.on_text(R"(42["secret-events",1])");  // the name is the server's too
    EXPECT_EQ(logic.echo(), std::vector<std::string>{R"([socket] ***-events: 1)"});

    std::string long_text(1000, 'x');
    logic.on_text(R"(42["events",")" + long_text + "\"]");
    ASSERT_EQ(logic.echo().size(), 1u);
    // The data is cut to 400 characters of its written form: the opening quote and 399 of the 1000
    // letters, with no closing quote.
    EXPECT_EQ(logic.echo()[0], "[socket] events: \"" + std::string(399, 'x'));
    unsetenv("CORVANE_DEBUG_STREAM");
}

TEST(BackoffTest, DoublesUpToFifteenAndResetsOnCleanEnd) {
    Backoff b;
    std::vector<int> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(b.next(false));
    // The fifth wait would be 16 and is held at 15.
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 15, 15}));
    // A clean end returns 1 and counts as the first step of the new series, so the next failure
    // waits 2, not 1.
    EXPECT_EQ(b.next(true), 1);
    EXPECT_EQ(b.next(false), 2);
    EXPECT_EQ(b.next(false), 4);
}

}  // namespace
}  // namespace corvane::socket
