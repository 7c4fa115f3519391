/*
 * Checks the short cut for events that carry a reply's full state. skim_state_event reads the
 * routing members from the raw text, make_state_frame joins that route to the text, and
 * decode_state_event parses the content or the output items later. The skim is strict about an
 * event's shape but does not check the text it steps over, so bad bytes or escapes surface as
 * decode errors. The last test follows the same frames through ConnectionLogic, where other events
 * still arrive parsed.
 */
#include "src/socket/state_frame.hpp"

#include "src/socket/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::socket {
namespace {

// Builds an "events" packet by pasting the pieces in unescaped. The payload must therefore be JSON
// text already, and a test can pass broken JSON or an escaped id on purpose.
std::string state(std::string_view type, std::string_view payload, std::string_view chat = "c1",
                  std::string_view message = "m1") {
    return std::string(R"(42["events",{"chat_id":")") + std::string(chat) + R"(","message_id":")" +
           std::string(message) + R"(","data":{"type":")" + std::string(type) + R"(","data":)" +
           std::string(payload) + "}}]";
}

// Two cases aim at the search for a value's end: the brackets inside the string "]}" must not
// close the output list, and in "x\\" the quote after the escaped backslash does close the string.
TEST(SkimStateEventTest, ReadsTheRouteOfFullStateEvents) {
    const struct {
        std::string frame;
        StateField field;
        const char* type;
    } cases[] = {
        {state("chat:completion", R"({"content":"Hello"})"), StateField::Content, "chat:completion"},
        {state("chat:message", R"({"content":""})"), StateField::Content, "chat:message"},
        {state("replace", R"({"content":"a \"quoted\" \\ line\n"})"), StateField::Content, "replace"},
        {state("chat:completion", R"({"output":[{"type":"message","content":[{"text":"]}"}]}]})"),
         StateField::Output, "chat:completion"},
        // Members in another order, with white space between the tokens.
        {R"(42[ "events" , { "data" : { "data" : { "content" : "x\\" } , "type" : "replace" } ,)"
         R"( "message_id" : "m1" , "chat_id" : "c1" } ] )",
         StateField::Content, "replace"},
    };
    for (const auto& c : cases) {
        auto route = skim_state_event(c.frame);
        ASSERT_TRUE(route) << c.frame;
        EXPECT_EQ(route->chat_id, "c1");
        EXPECT_EQ(route->message_id, "m1");
        EXPECT_EQ(route->type, c.type);
        EXPECT_EQ(route->field, c.field) << c.frame;
    }
}

TEST(SkimStateEventTest, LeavesEveryOtherPacketToTheUsualPath) {
    // There are 131 opening and 131 closing brackets, so the value is balanced and depth is the
    // one reason to refuse it.
    std::string deep = "[";
    for (int i = 0; i < 130; ++i) deep += "[";
    for (int i = 0; i < 131; ++i) deep += "]";
    const std::string cases[] = {
        state("chat:message:delta", R"({"content":"x"})"),          // appends: order matters
        state("message", R"({"content":"x"})"),
        state("status", R"({"content":"x"})"),
        state("chat:message", R"({"output":[]})"),                   // output only on completions
        state("chat:completion", R"({"content":"x","done":true})"),  // ends the reply
        state("chat:completion", R"({"done":true,"content":"x"})"),
        state("chat:completion", R"({"usage":{"tokens":1}})"),
        state("chat:completion", R"({"content":1})"),
        state("chat:completion", R"({})"),
        state("chat:completion", R"({"content":"x"})", "c\\u0031"),  // escaped routing text
        state("chat:completion", R"({"content":"unterminated})"),
        state("chat:completion", R"({"content":"x\"})"),
        state("chat:completion", R"({"output":)" + deep + "}"),     // nested beyond the limit
        state("chat:completion", R"({"content":"x"})").substr(0, 60),
        state("chat:completion", R"({"content":"x"})") + "x",
        R"(4217["events",{"chat_id":"c1","message_id":"m1","data":{"type":"replace","data":{"content":"x"}}}])",
        R"(42["other",{"chat_id":"c1","message_id":"m1","data":{"type":"replace","data":{"content":"x"}}}])",
        R"(42["events",{"chat_id":"c1","message_id":"m1","extra":1,"data":{"type":"replace","data":{"content":"x"}}}])",
        R"(42["events",{"chat_id":"c1","chat_id":"c2","message_id":"m1","data":{"type":"replace","data":{"content":"x"}}}])",
        R"(42["events",{"message_id":"m1","data":{"type":"replace","data":{"content":"x"}}}])",
        R"(42["events",{"chat_id":"c1","message_id":"m1","data":{"type":"replace","data":{"content":"x"}}},2])",
    };
    // An empty result is no error here; it means that the skim does not claim the frame.
    for (const std::string& frame : cases) EXPECT_FALSE(skim_state_event(frame)) << frame;
}

TEST(DecodeStateEventTest, TakesTheContentOrTheOutputItems) {
    auto frame = [](std::string text) {
        // The skim has to run before the text is moved into the frame.
        auto route = skim_state_event(text);
        EXPECT_TRUE(route) << text;
        // EXPECT_TRUE lets the test go on after a failure, so value_or supplies an empty route
        // where dereferencing would be undefined.
        return make_state_frame(std::move(text), route.value_or(StateRoute{}));
    };
    auto content = decode_state_event(frame(state("replace", R"({"content":"a \"b\" \\ \u00e9\n\ud83d\ude00"})")));
    ASSERT_TRUE(content) << content.error().to_string();
    EXPECT_EQ(content->chat_id, "c1");
    EXPECT_EQ(content->message_id, "m1");
    EXPECT_EQ(content->type, "replace");
    EXPECT_EQ(content->content, "a \"b\" \\ \u00e9\n\U0001F600");
    // An event fills one of the two fields: content leaves output unset.
    EXPECT_FALSE(content->output);

    auto output = decode_state_event(
        frame(state("chat:completion", R"({"output":[{"type":"message","content":[{"type":"output_text","text":"Hi"}]}]})")));
    ASSERT_TRUE(output) << output.error().to_string();
    ASSERT_TRUE(output->output);
    ASSERT_EQ(output->output->size(), 1u);
    EXPECT_EQ((*output->output)[0]["content"][0]["text"], "Hi");

    // What the skim steps over is checked here: broken UTF-8, a control character, a bad escape.
    for (std::string bad : {std::string("{\"content\":\"a\xff\"}"), std::string("{\"content\":\"a\x01\"}"),
                            std::string(R"({"content":"\q"})")}) {
        // The frame helper also expects a route, so each bad text is shown to pass the skim and
        // fail only in the decode.
        auto decoded = decode_state_event(frame(state("replace", bad)));
        ASSERT_FALSE(decoded) << bad;
        EXPECT_TRUE(decoded.error().to_string().starts_with("unreadable reply event: ")) << decoded.error().to_string();
    }
    // A frame without room for the parser's padding is read from a copy.
    StateFrame tight{state("replace", R"({"content":"tight"})"), "c1", "m1", "replace", StateField::Content};
    // shrink_to_fit is a request the library may ignore; the expected result is the same whether
    // or not spare room remains.
    tight.frame.shrink_to_fit();
    auto copied = decode_state_event(tight);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->content, "tight");
}

// A streamed reply's frames grow a few bytes at a time and its parser's buffers with them;
// each frame reads whole whatever size came before it, a shorter one after a longer included.
TEST(DecodeStateEventTest, FramesOfAGrowingReplyEachReadWhole) {
    std::string reply;
    // The sizes step just over 64, 4096 and twice 70000. The 3 after 70000 would show bytes left
    // over from the longer frame.
    for (size_t size : {1u, 5u, 64u, 65u, 4096u, 4100u, 70000u, 3u, 140001u}) {
        reply.assign(size, 'x');
        std::string text = state("chat:completion", "{\"content\":\"" + reply + "\"}");
        // The route is taken while the text is still whole; the next call moves the text away.
        auto route = skim_state_event(text);
        ASSERT_TRUE(route);
        auto decoded = decode_state_event(make_state_frame(std::move(text), *route));
        ASSERT_TRUE(decoded) << size << ": " << decoded.error().to_string();
        EXPECT_EQ(decoded->content.size(), size);
        EXPECT_EQ(decoded->content, reply);
    }
}

// Output items are built while the frame is read, to the value the shared reader gives
// for the same text, with its limits.
TEST(DecodeStateEventTest, OutputItemsAreTheSharedReadersValues) {
    // The loop wraps the 0 in 127 lists, and the list of items adds the last level allowed.
    std::string nested = "0";
    for (int i = 0; i < 127; ++i) nested = "[" + nested + "]";  // inside the list: 128 deep
    // The numbers sit on the edges of the integer types: the largest unsigned 64-bit value and one
    // more, the smallest signed one and one less. No result is written down here; the shared
    // reader's answer is the measure.
    const std::string same[] = {
        R"([])",
        R"([{"type":"message","id":"m","content":[{"type":"output_text","text":"a \"b\" \u00e9 \ud83d\ude00\n"}]}])",
        R"([{"n":[0,-0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5,1e3,-2E-2]}])",
        R"([{"t":true,"f":false,"z":null,"o":{},"a":[],"deep":{"x":{"y":[1,[2,[3]]]}}}])",
        R"([  { "spaced" : [ 1 , 2 ] }  ])",
        "[" + nested + "]",
    };
    // Built as the skim routes them; the deepest go past the skim's own limit, so they are routed here.
    auto frame = [](const std::string& items) {
        // The frame itself puts four containers around the list, which makes 132 levels for the
        // deepest case. It must still decode, so the limit counts from the list and not from the
        // frame.
        return make_state_frame(state("chat:completion", R"({"output":)" + items + "}"),
                                StateRoute{"c1", "m1", "chat:completion", StateField::Output});
    };
    for (const std::string& items : same) {
        SCOPED_TRACE(items);
        auto decoded = decode_state_event(frame(items));
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        ASSERT_TRUE(decoded->output);
        // In this file json is the project's namespace, and parse returns a result that has to be
        // checked before use.
        auto expected = json::parse(items);
        ASSERT_TRUE(expected);
        EXPECT_EQ(json::Value(*decoded->output), *expected);
        // Equality alone is too weak: numbers of different kinds can be equal, as 1 and 1.0 are in
        // nlohmann::json, while their written forms differ.
        EXPECT_EQ(json::Value(*decoded->output).dump(), expected->dump());
    }
    // Each text is wrong for one reason. The nested one has 129 levels, and 1e999 is far above the
    // largest double, about 1.8e308.
    const std::string refused[] = {
        R"([{"a":1,"a":2}])",                  // a duplicate key
        "[[" + nested + "]]",                  // one level past the limit
        R"([1e999])",                          // out of range
        std::string("[\"a\xff\"]"),           // broken UTF-8
    };
    for (const std::string& items : refused) {
        SCOPED_TRACE(items);
        auto decoded = decode_state_event(frame(items));
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().to_string().starts_with("unreadable reply event: ")) << decoded.error().to_string();
        // Checked in both directions: a text refused here but taken by the shared reader would
        // mean the two had drifted apart.
        EXPECT_FALSE(json::parse(items)) << "the shared reader refuses it too";
    }
}

TEST(ConnectionLogicTest, FullStateEventsTravelAsTheirFrame) {
    ::unsetenv("CORVANE_DEBUG_STREAM");
    ConnectionLogic logic("tok", 1);
    const std::string text = state("chat:completion", R"({"content":"Hello"})");
    // on_frame may pass an event on unparsed. Then data stays null and the frame holds the
    // received text unchanged, so a receiver must look at state before it uses data.
    auto r = logic.on_frame(text);
    ASSERT_EQ(r.report.size(), 1u);
    const auto* event = r.report[0].get<SocketEvent::Event>();
    ASSERT_TRUE(event && event->state);
    EXPECT_TRUE(event->data.is_null());
    EXPECT_EQ(event->state->frame, text);
    EXPECT_EQ(event->state->message_id, "m1");

    // Other events arrive parsed, as before.
    r = logic.on_frame(state("status", R"({"description":"Searching"})"));
    ASSERT_EQ(r.report.size(), 1u);
    // The old pointer led into the previous report, which the assignment to r replaced, so it has
    // to be fetched again after every frame.
    event = r.report[0].get<SocketEvent::Event>();
    ASSERT_TRUE(event && !event->state);
    EXPECT_EQ(event->data["data"]["type"], "status");

    // The debug echo prints the data; the event still travels as its frame.
    ::setenv("CORVANE_DEBUG_STREAM", "1", 1);
    // The variable is set only around this call, so later tests do not inherit the echo.
    r = logic.on_frame(text);
    ::unsetenv("CORVANE_DEBUG_STREAM");
    ASSERT_EQ(r.report.size(), 1u);
    event = r.report[0].get<SocketEvent::Event>();
    ASSERT_TRUE(event && event->state);
    ASSERT_EQ(logic.echo().size(), 1u);
    // "data" stands before "message_id" here but after it in the frame: the line is written from
    // the parsed value with sorted keys, not copied from the text.
    EXPECT_EQ(logic.echo()[0],
              R"([socket] events: {"chat_id":"c1","data":{"data":{"content":"Hello"},"type":"chat:completion"},"message_id":"m1"})");
}

}  // namespace
}  // namespace corvane::socket
