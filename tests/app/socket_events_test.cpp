// Live events between two frames: full-state events that a newer one of the same message
// replaces are skipped, everything that must be seen in order is kept, and the newest reaches
// the chat state.

#include "src/app/chat/socket_events.hpp"

#include "src/app/app.hpp"
#include "src/socket/protocol.hpp"
#include "tests/app/support/socket_frames.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::app {
namespace {

using test::envelope;
using test::frame;
// The text is pasted into the JSON as it stands, so a caller must escape quotes and line breaks
// itself.
AppMessage content(std::string_view chat, std::string_view message, std::string_view text) {
    return frame(envelope(chat, message, "chat:completion", R"({"content":")" + std::string(text) + "\"}"));
}
// The same event type as content(), but the full state travels as a list of output items.
AppMessage output(std::string_view chat, std::string_view message, std::string_view text) {
    return frame(envelope(chat, message, "chat:completion",
                          R"({"output":[{"type":"message","content":")" + std::string(text) + "\"}]}"));
}
// Builds the list by pushing instead of from a braced list, whose elements are const and would
// have to be copied. Wrapping each argument in AppMessage lets a bare Toast or Socket stand beside
// finished messages.
template <class... M>
std::vector<AppMessage> batch(M&&... messages) {
    std::vector<AppMessage> out;
    (out.push_back(AppMessage(std::forward<M>(messages))), ...);
    return out;
}
AppMessage event(std::string_view chat, std::string_view message, std::string_view type, std::string_view data) {
    return frame(envelope(chat, message, type, data));
}

TEST(MootStateEventsTest, KeepsOnlyTheNewestFullStateAndEverythingOrdered) {
    // A full state is skipped when a newer one for the same chat and message follows with no
    // barrier between. A delta is a barrier because it adds to the text before it: after "a",
    // delta "b" and "abc", all three are applied. The end of the reply, chat:active for that chat,
    // a reconnect and a message that is no live event are barriers too; status, sources and
    // another chat's delta are not. Output replaces content, but content does not replace output.
    const struct {
        const char* name;
        std::vector<AppMessage> batch;
        // One entry per event of the batch, true where the event must still be applied.
        std::vector<bool> applied;
    } cases[] = {
        {"a growing reply", batch(content("c1", "m1", "a"), content("c1", "m1", "ab"), content("c1", "m1", "abc")),
         {false, false, true}},
        {"two replies interleaved",
         batch(content("c1", "m1", "a"), content("c1", "m2", "x"), content("c1", "m1", "ab"), content("c1", "m2", "xy")),
         {false, false, true, true}},
        {"the same message id in another chat", batch(content("c1", "m1", "a"), content("c2", "m1", "b")), {true, true}},
        {"status and sources between",
         batch(content("c1", "m1", "a"), event("c1", "m1", "status", R"({"description":"Searching"})"),
          event("c1", "m1", "source", R"({"name":"doc"})"), content("c1", "m1", "ab")),
         {false, true, true, true}},
        {"a delta between", batch(content("c1", "m1", "a"), event("c1", "m1", "chat:message:delta", R"({"content":"b"})"),
                             content("c1", "m1", "abc")),
         {true, true, true}},
        {"the end of the reply between",
         batch(content("c1", "m1", "a"), event("c1", "m1", "chat:completion", R"({"done":true,"content":"a"})"),
          content("c1", "m1", "ab")),
         {true, true, true}},
        {"chat:active false between",
         batch(content("c1", "m1", "a"), event("c1", "", "chat:active", R"({"active":false})"), content("c1", "m1", "ab")),
         {true, true, true}},
        {"another chat's delta between",
         batch(content("c1", "m1", "a"), event("c2", "m9", "chat:message:delta", R"({"content":"b"})"),
          content("c1", "m1", "ab")),
         {false, true, true}},
        {"a message that is no live event between",
         batch(content("c1", "m1", "a"), AppMessage::Toast{"x", ToastKind::Info}, content("c1", "m1", "ab")),
         {true, true, true}},
        {"a reconnect between",
         batch(content("c1", "m1", "a"), AppMessage::Socket{socket::SocketEvent::Connected{"s2"}},
          content("c1", "m1", "ab")),
         {true, true, true}},
        {"output replaces content", batch(content("c1", "m1", "a"), output("c1", "m1", "ab")), {false, true}},
        {"content leaves the output standing", batch(output("c1", "m1", "a"), content("c1", "m1", "ab")), {true, true}},
        {"output replaces output", batch(output("c1", "m1", "a"), output("c1", "m1", "ab")), {false, true}},
    };
    for (const auto& c : cases) {
        // The result runs parallel to the batch: kNotMoot for an event to apply, otherwise a value
        // above the event's own index, since only something later can replace it.
        std::vector<size_t> moot = moot_state_events(c.batch);
        ASSERT_EQ(moot.size(), c.batch.size()) << c.name;
        for (size_t i = 0; i < moot.size(); ++i) {
            EXPECT_EQ(moot[i] == kNotMoot, c.applied[i]) << c.name << ", event " << i;
            if (moot[i] != kNotMoot) {
                EXPECT_GT(moot[i], i) << c.name;
            }
        }
    }
}

// Runs an App with two unfinished replies: m1 in the open chat c1 and m2 in the background chat
// c2. Events go in through the inbox and are applied by draining it, as in a real frame, and the
// tests then read the chat state.
class SocketEventsAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        app_ = App::create({.gui = gui_, .config = Config{}, .start_release_check = {}}).value();
        app_->current_chat.id = "c1";
        app_->current_chat.insert_message(reply("m1"));
        chat::ChatState parked = chat::ChatState::create({});
        parked.id = "c2";
        parked.insert_message(reply("m2"));
        app_->background_chats.push_back(std::move(parked));
    }
    // The App goes before the variable is cleared, so for its whole life the settings path points
    // into the temporary folder.
    void TearDown() override {
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    static api::Message reply(std::string id) {
        api::Message m;
        m.id = std::move(id);
        m.role = "assistant";
        m.done = false;
        return m;
    }
    // Everything is sent before the one drain, so the batch is seen together and older states can
    // be skipped.
    void deliver(std::vector<AppMessage> batch) {
        for (AppMessage& m : batch) app_->inbox.send(std::move(m));
        app_->drain_inbox();
    }
    // at() throws on an unknown id, so a missing message fails the test.
    const api::Message& message(const chat::ChatState& chat, const std::string& id) { return chat.messages.at(id); }

    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<App> app_;
};

TEST_F(SocketEventsAppTest, TheNewestStateOfEachMessageReachesItsChat) {
    // Marks m2 as a running reply of c2. That is what makes its events record the time, 12.5, as
    // activity of c2.
    app_->running_replies["m2"] = "c2";
    gui_->set_now(12.5);
    // The last two events name an unknown message and an unknown chat. The one for c9 reuses the
    // id m1, so m1 of c1 would turn into "x" if the chat were ignored.
    deliver(batch(content("c1", "m1", "He"), content("c2", "m2", "Bon"), content("c1", "m1", "Hello \\\"you\\\"\\n"),
             content("c2", "m2", "Bonjour"), content("c1", "m-unknown", "x"), content("c9", "m1", "x")));
    EXPECT_EQ(message(app_->current_chat, "m1").content, "Hello \"you\"\n");
    EXPECT_EQ(message(app_->background_chats[0], "m2").content, "Bonjour");
    EXPECT_EQ(app_->chat_activity.at("c2"), 12.5);
    EXPECT_FALSE(app_->chat_activity.count("c1"));  // no reply of c1 is running

    // Output items also fill the plain content, and the item itself is kept in the message.
    deliver(batch(output("c1", "m1", "From items")));
    EXPECT_EQ(message(app_->current_chat, "m1").content, "From items");
    ASSERT_EQ(message(app_->current_chat, "m1").output.size(), 1u);
}

TEST_F(SocketEventsAppTest, AFrameThatDoesNotReadLeavesTheOlderOneApplied) {
    // The last frame holds a byte that is not valid UTF-8. It is the newest state, yet it cannot
    // be applied, so "Hello" must not be lost for having been replaced by it.
    deliver(batch(content("c1", "m1", "Hel"), content("c1", "m1", "Hello"), content("c1", "m1", "bad \xff")));
    EXPECT_EQ(message(app_->current_chat, "m1").content, "Hello");

    deliver(batch(content("c1", "m1", "bad \xff")));
    EXPECT_EQ(message(app_->current_chat, "m1").content, "Hello");
}

// Streamed text as the live connection hands it to the App: the event, not yet a message.
socket::SocketEvent delta_event(std::string_view text) {
    // The text goes into JSON unescaped, which is fine for the digits and commas sent here.
    // std::get throws if the frame did not become a socket message.
    AppMessage m = event("c1", "m1", "chat:message:delta", R"({"content":")" + std::string(text) + "\"}");
    return std::move(std::get<AppMessage::Socket>(m.kind).event);
}

TEST_F(SocketEventsAppTest, ABurstOfEventsWakesTheWindowOnce) {
    std::string expected;
    // Expected text grows across both bursts because deltas append to m1 and the content is never
    // reset.
    auto send = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            socket_event_sink(app_->inbox, gui_, 0, delta_event(std::to_string(i) + ","));
            expected += std::to_string(i) + ",";
        }
    };
    const int before = gui_->repaints();
    send(0, 600);
    EXPECT_EQ(gui_->repaints(), before + 1) << "the first event wakes the window; the frame takes them all";
    app_->drain_inbox();
    EXPECT_EQ(message(app_->current_chat, "m1").content, expected);
    // Counted again after the drain, so a repaint asked for by the drain itself is not taken for a
    // wake from the second burst.
    const int drained = gui_->repaints();
    send(600, 1000);
    EXPECT_EQ(gui_->repaints(), drained + 1) << "an event after the frame began taking them wakes it again";
    app_->drain_inbox();
    EXPECT_EQ(message(app_->current_chat, "m1").content, expected);
}

// The io thread streams while the GUI thread drains only when woken: a wake that went
// missing leaves events waiting with nothing to bring the frame that takes them.
TEST_F(SocketEventsAppTest, EventsSentWhileTheWindowDrainsAreNeverLeftWithoutAWake) {
    constexpr int kCount = 20000;
    std::string expected;
    // Each event adds exactly one digit, so the length of the content tells how many events have
    // arrived: 20000 means the last one is in.
    for (int i = 0; i < kCount; ++i) expected += std::to_string(i % 10);
    const int before = gui_->repaints();
    std::thread io([&] {
        for (int i = 0; i < kCount; ++i) {
            socket_event_sink(app_->inbox, gui_, 0, delta_event(std::to_string(i % 10)));
            // Yielding now and then mixes sends with drains, where a wake could get lost.
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    int drains = 0;
    for (;;) {
        // The count must be read before the drain. A wake that comes during the drain then already
        // differs from seen and the wait ends at once; read afterwards, it would be swallowed and
        // the loop would wait for one that never comes.
        const int seen = gui_->repaints();
        app_->drain_inbox();
        ++drains;
        // Leaves before waiting, because after the last event there may be no further wake.
        if (message(app_->current_chat, "m1").content.size() == expected.size()) break;
        // Only a wake goes on; the limit ends a test whose wake went missing.
        gui_->wait_past(seen, std::chrono::seconds(60));
        // The count did not move within the limit, so events are still missing and nothing
        // announced them.
        if (gui_->repaints() == seen) {
            ADD_FAILURE() << "events wait and no wake came";
            break;
        }
    }
    // The sender must have finished before the final wake count is read; the thread also has to be
    // joined before its object is destroyed.
    io.join();
    EXPECT_EQ(message(app_->current_chat, "m1").content, expected);
    // One wake brings the first frame; each frame lets one more come.
    EXPECT_LE(gui_->repaints() - before, drains + 1) << "at most one wake per frame";
    std::printf("%d events: %d wakes, %d frames\n", kCount, gui_->repaints() - before, drains);
}

}  // namespace
}  // namespace corvane::app
