// The App's inbox under a flood of live events: superseded events take the place of the waiting
// ones, past the limits the live connection stops reading instead of the inbox growing, the
// frames take a bounded share each, the newest state still arrives, and the App ends at once
// whatever waits.

#include "src/app/chat/socket_events.hpp"

#include "src/chat/output_items.hpp"
#include "src/socket/protocol.hpp"
#include "tests/app/support/socket_frames.hpp"
#include "src/socket/state_frame.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::app {
namespace {

using test::envelope;
using test::frame;
AppMessage status(std::string_view message, std::string_view description, bool hidden = false) {
    return frame(envelope("c1", message, "status",
                          std::string(R"({"description":")") + std::string(description) + R"(","hidden":)" +
                              (hidden ? "true" : "false") + "}"));
}
AppMessage content(std::string_view message, std::string_view text) {
    return frame(envelope("c1", message, "chat:completion", R"({"content":")" + std::string(text) + "\"}"));
}
AppMessage output(std::string_view message, std::string_view text) {
    return frame(envelope("c1", message, "chat:completion",
                          R"({"output":[{"type":"message","content":")" + std::string(text) + "\"}]}"));
}
AppMessage delta(std::string_view message, std::string_view text) {
    return frame(envelope("c1", message, "chat:message:delta", R"({"content":")" + std::string(text) + "\"}"));
}

template <class... M>
std::vector<AppMessage> batch(M&&... messages) {
    std::vector<AppMessage> out;
    (out.push_back(AppMessage(std::forward<M>(messages))), ...);
    return out;
}

// What a waiting message is, in short: "status m1 Searching", "state m1 ab (a)", "delta m1", "toast".
std::string describe(const AppMessage& message) {
    const auto* socket = std::get_if<AppMessage::Socket>(&message.kind);
    if (socket == nullptr) return "toast";
    const auto* event = socket->event.get<socket::SocketEvent::Event>();
    if (event == nullptr) return "other";
    if (event->state) {
        auto text = [](const socket::StateFrame& f) {
            auto decoded = socket::decode_state_event(f);
            if (!decoded) return std::string("?");
            return decoded->output ? "output" : decoded->content;
        };
        std::string out = "state " + event->state->message_id + " " + text(*event->state);
        if (event->fallback) out += " (" + text(*event->fallback) + ")";
        return out;
    }
    const json::Value* type = json::pointer(event->data, "/data/type");
    std::string out = type->get<std::string>() + " " + event->data["message_id"].get<std::string>();
    if (const json::Value* d = json::pointer(event->data, "/data/data/description")) out += " " + d->get<std::string>();
    return out;
}

TEST(InboxPolicyTest, SupersededEventsTakeTheirPredecessorsPlace) {
    const struct {
        const char* name;
        std::function<std::vector<AppMessage>()> sent;
        std::vector<std::string> waiting;
    } cases[] = {
        {"status lines of one message", [] { return batch(status("m1", "A"), status("m1", "B"), status("m1", "C")); }, {"status m1 C"}},
        {"status lines of two messages", [] { return batch(status("m1", "A"), status("m2", "X"), status("m1", "B"), status("m2", "Y")); },
         {"status m1 B", "status m2 Y"}},
        {"a hidden line keeps the shown one before it", [] { return batch(status("m1", "A"), status("m1", "h1", true), status("m1", "B"), status("m1", "h2", true)); },
         {"status m1 B", "status m1 h2"}},
        {"a line without description does not show", [] { return batch(status("m1", ""), status("m1", "A")); }, {"status m1 ", "status m1 A"}},
        {"deltas stay in order around status lines", [] { return batch(delta("m1", "a"), status("m1", "A"), delta("m1", "b"), status("m1", "B")); },
         {"chat:message:delta m1", "status m1 B", "chat:message:delta m1"}},
        {"nothing moves across another kind of message", [] { return batch(status("m1", "A"), AppMessage::Toast{"x", ToastKind::Info}, status("m1", "B")); },
         {"status m1 A", "toast", "status m1 B"}},
        {"full states of one message keep the one before", [] { return batch(content("m1", "a"), content("m1", "ab"), content("m1", "abc")); },
         {"state m1 abc (ab)"}},
        {"a delta between full states keeps both", [] { return batch(content("m1", "a"), delta("m1", "b"), content("m1", "abc")); },
         {"state m1 a", "chat:message:delta m1", "state m1 abc"}},
        {"status lines between full states do not", [] { return batch(content("m1", "a"), status("m1", "A"), content("m1", "ab")); },
         {"state m1 ab (a)", "status m1 A"}},
        {"content leaves an output standing", [] { return batch(output("m1", "a"), content("m1", "ab")); },
         {"state m1 output", "state m1 ab"}},
        {"output replaces content", [] { return batch(content("m1", "a"), output("m1", "ab")); }, {"state m1 output (a)"}},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = rt::bounded_channel<AppMessage>(std::make_shared<InboxPolicy>());
        for (AppMessage& m : c.sent()) tx.send(std::move(m));
        std::vector<std::string> waiting;
        while (auto m = rx.try_receive()) waiting.push_back(describe(*m));
        EXPECT_EQ(waiting, c.waiting) << c.name;
    }
}

TEST(InboxPolicyTest, AMessageTakenMeanwhileIsNotReplaced) {
    auto [tx, rx] = rt::bounded_channel<AppMessage>(std::make_shared<InboxPolicy>());
    tx.send(status("m1", "A"));
    ASSERT_TRUE(rx.try_receive());
    tx.send(status("m1", "B"));
    tx.send(status("m1", "C"));
    auto m = rx.try_receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(describe(*m), "status m1 C");
    EXPECT_FALSE(rx.try_receive());
}

TEST(InboxPolicyTest, MessagesTakenAreForgotten) {
    auto policy = std::make_shared<InboxPolicy>();
    auto [tx, rx] = rt::bounded_channel<AppMessage>(policy);
    // Status lines and full states for ever new messages, taken as they come.
    for (size_t i = 0; i < 10 * InboxPolicy::kMaxItems; ++i) {
        tx.send(status("s" + std::to_string(i), "A"));
        tx.send(content("c" + std::to_string(i), "a"));
        ASSERT_TRUE(rx.try_receive());
        ASSERT_TRUE(rx.try_receive());
    }
    EXPECT_LE(policy->tracked(), 2 * InboxPolicy::kMaxItems + 2);
}

TEST(InboxPolicyTest, ASenderWaitsPastTheLimitsUntilHalfIsTaken) {
    auto runtime = rt::Runtime::create({.io_threads = 1, .blocking_threads = 1}).value();
    for (bool by_bytes : {false, true}) {
        auto [tx, rx] = rt::bounded_channel<AppMessage>(std::make_shared<InboxPolicy>());
        // Deltas of distinct messages: nothing supersedes them.
        const std::string big(by_bytes ? (size_t{1} << 20) : 1, 'x');
        size_t sent = 0;
        auto fill = [&] {
            while (rx.waiting().first < InboxPolicy::kMaxItems && rx.waiting().second < InboxPolicy::kMaxBytes) {
                AppMessage m = delta("m" + std::to_string(sent++), "");
                std::get<AppMessage::Socket>(m.kind).event.bytes = big.size();
                tx.send(std::move(m));
            }
        };
        fill();
        std::atomic<bool> passed{false};
        auto waiter = runtime->spawn([](rt::Sender<AppMessage> s, std::atomic<bool>* done) -> rt::Task<void> {
            co_await s.wait_for_room();
            *done = true;
        }(tx, &passed));
        EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(200))) << by_bytes;
        EXPECT_FALSE(passed);
        // Taking a few is not enough: the sender goes on once half is gone.
        const size_t count = rx.waiting().first;
        for (size_t i = 0; i < count / 4; ++i) ASSERT_TRUE(rx.try_receive());
        EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(100))) << by_bytes;
        for (size_t i = 0; i < count / 2; ++i) ASSERT_TRUE(rx.try_receive());
        EXPECT_TRUE(waiter.wait(std::chrono::seconds(10))) << by_bytes;
        EXPECT_TRUE(passed) << by_bytes;
    }
}

TEST(InboxPolicyTest, AWaitingSenderIsReleasedWhenTheReceiverGoesOrTheTaskIsCancelled) {
    auto runtime = rt::Runtime::create({.io_threads = 1, .blocking_threads = 1}).value();
    for (bool cancel : {false, true}) {
        auto [tx, rx] = rt::bounded_channel<AppMessage>(std::make_shared<InboxPolicy>());
        auto receiver = std::make_unique<rt::Receiver<AppMessage>>(std::move(rx));
        for (size_t i = 0; i < InboxPolicy::kMaxItems; ++i) tx.send(delta("m" + std::to_string(i), ""));
        auto waiter = runtime->spawn([](rt::Sender<AppMessage> s) -> rt::Task<void> { co_await s.wait_for_room(); }(tx));
        EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(100)));
        if (cancel) waiter.cancel();
        else receiver.reset();
        EXPECT_TRUE(waiter.wait(std::chrono::seconds(10))) << cancel;
    }
}

// Resident memory of this process in bytes.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

class InboxFloodTest : public test::SignedInAppTest {
protected:
    nlohmann::json flood_state() const { return server_->admin("GET", "/__admin/socket/flood"); }
    app::App& open_reply() {
        app::App& app = sign_in();
        EXPECT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
        app.current_chat.id = "c1";
        api::Message reply;
        reply.id = "m1";
        reply.role = "assistant";
        reply.done = false;
        app.current_chat.insert_message(reply);
        return app;
    }
    // Waits, without frames, with a generous limit.
    static bool wait_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

TEST_F(InboxFloodTest, AFloodOfStatusLinesWaitsAsOneAndTheNewestShows) {
    app::App& app = open_reply();
    const size_t before = resident_bytes();
    server_->admin("POST", "/__admin/socket/flood",
                   {{"user", "u1"}, {"chat_id", "c1"}, {"message_id", "m1"}, {"count", 200000}});
    // A window too busy to draw all along: each line takes the place of the one before. All
    // sent is not all read (the kernel holds tens of thousands of lines): wait for the client
    // to have read the last one.
    ASSERT_TRUE(wait_until([&] { return flood_state().value("read", false); }));
    // "Flood over" in the place of the lines shown, and the last hidden line.
    ASSERT_EQ(app.inbox_rx.waiting().first, 2u);
    const size_t grown = resident_bytes() - std::min(resident_bytes(), before);
    std::printf("200000 status lines: inbox %zu messages; resident memory grew by %zu KiB\n",
                app.inbox_rx.waiting().first, grown / 1024);
    EXPECT_LT(grown, size_t{32} << 20);

    ASSERT_TRUE(pump([&] { return app.inbox_rx.waiting().first == 0; }));
    // What the status line shows: the last entry that is not hidden.
    const auto& history = app.current_chat.messages.at("m1").status_history;
    auto shown = std::find_if(history.rbegin(), history.rend(), [](const json::Value& e) { return status_is_shown(e); });
    ASSERT_NE(shown, history.rend());
    EXPECT_EQ(shown->value("description", ""), "Flood over");
    EXPECT_EQ(history.size(), 2u);
}

TEST_F(InboxFloodTest, AFloodOfDeltasHoldsTheConnectionBackAndLosesNone) {
    app::App& app = open_reply();
    const size_t before = resident_bytes();
    constexpr size_t kCount = 200000;
    server_->admin("POST", "/__admin/socket/flood",
                   {{"user", "u1"}, {"chat_id", "c1"}, {"message_id", "m1"}, {"count", kCount}, {"kind", "delta"}});
    // Nothing supersedes a delta: past the limit the connection stops reading.
    ASSERT_TRUE(wait_until([&] {
        nlohmann::json s = flood_state();
        return s.value("heldMs", 0) >= 1000 || s.value("over", false);
    }));
    const auto [items, bytes] = app.inbox_rx.waiting();
    const size_t grown = resident_bytes() - std::min(resident_bytes(), before);
    std::printf("deltas held back after %zu sent; inbox %zu messages, %zu bytes; resident memory grew by %zu KiB\n",
                flood_state().value("sent", size_t{0}), items, bytes, grown / 1024);
    EXPECT_FALSE(flood_state().value("over", false)) << "the flood was never held back";
    EXPECT_LE(items, InboxPolicy::kMaxItems + 64);
    EXPECT_LT(grown, size_t{64} << 20);

    // Frames take a bounded share each; every delta arrives, in order.
    size_t most = 0;
    EXPECT_TRUE(pump(
        [&] {
            most = std::max(most, app.inbox_rx.waiting().first);
            return app.current_chat.messages.at("m1").content.size() >= kCount;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(app.current_chat.messages.at("m1").content, std::string(kCount, 'x'));
    EXPECT_LE(most, InboxPolicy::kMaxItems + 64);
}

TEST_F(InboxFloodTest, TheAppEndsAtOnceWithTheInboxFull) {
    open_reply();
    server_->admin("POST", "/__admin/socket/flood",
                   {{"user", "u1"}, {"chat_id", "c1"}, {"message_id", "m1"}, {"kind", "delta"}});
    ASSERT_TRUE(wait_until([&] { return flood_state().value("heldMs", 0) >= 500; }));
    // The connection's reader waits for room in the full inbox: ending must wake it rather
    // than wait for a frame that never comes (a hang ends in the test's time limit). How
    // long it took is told in the output; its goal is measured by scripts/flood_check.py.
    const auto start = std::chrono::steady_clock::now();
    app_.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("the App ended in %lld ms with the inbox full\n", static_cast<long long>(took.count()));
    server_->admin("POST", "/__admin/socket/flood/stop");
}

}  // namespace
}  // namespace corvane::app
