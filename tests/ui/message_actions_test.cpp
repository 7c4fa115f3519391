// The reply's action row, the branch switcher and the inline editor through the headless
// harness, with the requests they record.

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/chat_view/branch_switcher.hpp"
#include "src/ui/chat_view/inline_editor.hpp"
#include "src/ui/chat_view/message_actions.hpp"

#include "src/app/app.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using gui::testing::Harness;

// The content is derived from the id, so a test can tell whose text a request carries: msg("r2",
// "assistant") holds "content of r2". Messages made without a timestamp share the same one, so
// tests that depend on time order pass their own.
chat::Message msg(std::string id, std::string role, std::optional<std::string> parent = std::nullopt,
                  std::optional<uint64_t> model_idx = std::nullopt, int64_t timestamp = 1700000000) {
    chat::Message m;
    m.id = std::move(id);
    m.role = std::move(role);
    // Reads m.id rather than id, which was moved from two lines above.
    m.content = "content of " + m.id;
    m.parent_id = std::move(parent);
    m.model_idx = model_idx;
    m.timestamp = timestamp;
    return m;
}

// Creates the directory if it is missing and returns a path inside it; writing the file is left to
// the caller. CORVANE_BINARY_DIR has to be a string literal, since it is joined to "/pictures" at
// compile time.
std::filesystem::path picture(const std::string& name) {
    std::filesystem::path dir = CORVANE_BINARY_DIR "/pictures";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// True when some shape of the last frame is drawn in this colour.
bool painted_in(const gui::FullOutput& out, gui::Color colour) {
    for (const auto& clip : out.shapes) {
        // Shapes come as a variant whose alternatives have different members, so each alternative
        // is probed at compile time and one without a matching stroke or fill simply counts as no
        // hit.
        bool hit = std::visit(
            [&](const auto& s) {
                // Strokes whose colour compares directly with gui::Color.
                if constexpr (requires { { s.stroke.color == colour } -> std::convertible_to<bool>; }) {
                    if (s.stroke.color == colour) return true;
                } else if constexpr (requires { s.stroke.color.mode; }) {
                    // Strokes whose colour is a mode: a solid one can match, and other modes are
                    // passed over.
                    const auto* solid = std::get_if<kestrine::ColorMode::Solid>(&s.stroke.color.mode);
                    if (solid && solid->color == colour) return true;
                }
                // A fill is compared when its type is exactly gui::Color; other fill types would
                // not compile against colour, hence the nested if constexpr.
                if constexpr (requires { s.fill; })
                    if constexpr (std::is_same_v<std::decay_t<decltype(s.fill)>, gui::Color>)
                        if (s.fill == colour) return true;
                return false;
            },
            clip.shape.value);
        if (hit) return true;
    }
    return false;
}

// Copies out the requests of type A in the order they were recorded. The result is empty if there
// are none, so callers that go on to .at(0) get an exception that fails the test, not a read past
// the end.
template <class A>
std::vector<A> requests_of(const ChatViewActions& actions) {
    std::vector<A> out;
    for (const auto& r : actions.requests)
        if (const auto* a = std::get_if<A>(&r)) out.push_back(*a);
    return out;
}

// A harness drawing `body` into a left-to-right row, keeping the frame's requests.
struct Row {
    // Written by the drawing callback through the captured this, so a Row must stay where it was
    // constructed. Declared before harness, it is built first and destroyed last.
    ChatViewActions actions;
    Harness harness;
    // `wrapped`: a row that wraps onto more lines, as the chat view lays out a reply's actions.
    explicit Row(std::function<void(gui::Ui&, ChatViewActions&)> body, bool dark = true, bool wrapped = false)
        : harness(Harness::for_ui([this, body, wrapped](gui::Ui& ui) {
              // Starts empty on every draw, so requests of separate frames are not mixed.
              ChatViewActions frame;
              if (wrapped) ui.horizontal_wrapped([&](gui::Ui& row) { body(row, frame); });
              else ui.horizontal([&](gui::Ui& row) { body(row, frame); });
              // Idle frames are dropped; otherwise a frame drawn after a click would wipe the
              // click's request. A later frame with requests replaces the earlier ones and does
              // not add to them.
              if (!frame.requests.empty()) actions = std::move(frame);
          })) {
        harness.ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        harness.run_frames(2);
    }
};

// ---------------------------------------------------------------------------------------

TEST(BranchSwitcher, NarrowsToTheModelsOwnReplies) {
    // Four replies to one question: A and C share model index 0, B alone has index 1, and D has
    // none. A and C therefore count among themselves as 1/2 and 2/2, while D, with no index to
    // narrow by, counts all four and stands at 4/4.
    chat::ChatState chat = chat::ChatState::create({});
    chat.insert_message(msg("u", "user"));
    chat.insert_message(msg("A", "assistant", "u", 0));
    chat.insert_message(msg("B", "assistant", "u", 1));
    chat.insert_message(msg("C", "assistant", "u", 0));
    chat.insert_message(msg("D", "assistant", "u"));
    struct Case {
        const char* id;
        // nullopt means that the switcher should draw nothing at all.
        std::optional<std::string> counter;
    } cases[] = {{"A", "1/2"}, {"B", std::nullopt}, {"C", "2/2"}, {"D", "4/4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Row row([&](gui::Ui& ui, ChatViewActions& a) {
            branch_switcher(ui, chat, chat.messages.at(c.id), gui::Color{1, 2, 3, 255}, a);
        });
        // B is the single reply of its model index, so there is nothing to switch to and no widget
        // appears, not even disabled arrows.
        if (!c.counter) {
            EXPECT_TRUE(row.harness.widgets().empty());
            continue;
        }
        ASSERT_TRUE(row.harness.find(*c.counter).has_value());
        EXPECT_EQ(row.harness.find_text(*c.counter)->color, (gui::Color{1, 2, 3, 255}));
    }
    // The list includes the message itself and leaves out B and D.
    EXPECT_EQ(switchable_siblings(chat, chat.messages.at("A")), (std::vector<std::string>{"A", "C"}));
}

TEST(BranchSwitcher, RootsByTimeAndSteppingAtTheEnds) {
    // Messages without a parent are siblings of one another, ordered by timestamp. They are
    // inserted as 20, 30, 10 on purpose: by insertion r3 would be second, by time it is 3/3 with
    // r2 before it.
    chat::ChatState chat = chat::ChatState::create({});
    chat.insert_message(msg("r2", "user", std::nullopt, std::nullopt, 20));
    chat.insert_message(msg("r3", "user", std::nullopt, std::nullopt, 30));
    chat.insert_message(msg("r1", "user", std::nullopt, std::nullopt, 10));
    Row newest([&](gui::Ui& ui, ChatViewActions& a) { branch_switcher(ui, chat, chat.messages.at("r3"), {}, a); });
    ASSERT_TRUE(newest.harness.find("3/3").has_value());
    EXPECT_FALSE(newest.harness.find("\u203A")->enabled);
    ASSERT_TRUE(newest.harness.click("\u2039"));
    auto selected = requests_of<SelectBranch>(newest.actions);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].message_id, "r2");
    // A disabled arrow ignores clicks; the list does not wrap.
    Row oldest([&](gui::Ui& ui, ChatViewActions& a) { branch_switcher(ui, chat, chat.messages.at("r1"), {}, a); });
    EXPECT_FALSE(oldest.harness.find("\u2039")->enabled);
    oldest.harness.click("\u2039");
    EXPECT_TRUE(oldest.actions.requests.empty());
    // By time r2 follows r1; in insertion order r1 would be last and have nothing after it.
    oldest.harness.click("\u203A");
    EXPECT_EQ(requests_of<SelectBranch>(oldest.actions).at(0).message_id, "r2");
}

TEST(BranchSwitcher, MessageMissingFromItsParentsListStandsFirst) {
    chat::ChatState chat = chat::ChatState::create({});
    chat.insert_message(msg("u", "user"));
    chat.insert_message(msg("a", "assistant", "u"));
    chat.insert_message(msg("b", "assistant", "u"));
    chat.insert_message(msg("c", "assistant", "u"));
    // Leaves c in the chat with parent u, but takes it out of the list that u keeps of its
    // children.
    auto& kids = chat.messages.at("u").children_ids;
    kids.erase(std::find(kids.begin(), kids.end(), "c"));
    Row row([&](gui::Ui& ui, ChatViewActions& a) { branch_switcher(ui, chat, chat.messages.at("c"), {}, a); });
    // The total is the length of the parent's list, a and b, so it is 2 and not 3. A message not
    // found there is given the first position, which also disables the back arrow.
    EXPECT_TRUE(row.harness.find("1/2").has_value());
    EXPECT_FALSE(row.harness.find("\u2039")->enabled);
}

TEST(BranchSwitcher, FiveHundredSiblings) {
    chat::ChatState chat = chat::ChatState::create({});
    chat.insert_message(msg("u", "user"));
    for (int i = 0; i < 500; ++i) chat.insert_message(msg("r" + std::to_string(i), "assistant", "u"));
    Row row([&](gui::Ui& ui, ChatViewActions& a) { branch_switcher(ui, chat, chat.messages.at("r250"), {}, a); });
    // The counter starts at 1, so r250, at index 250, shows as 251. Stepping forward then selects
    // the neighbour at index 251.
    ASSERT_TRUE(row.harness.find("251/500").has_value());
    row.harness.click("\u203A");
    EXPECT_EQ(requests_of<SelectBranch>(row.actions).at(0).message_id, "r251");
}

// ---------------------------------------------------------------------------------------

struct ActionsCase {
    const char* name;
    // The cases below are initialised by position, so a new or moved field must be matched in
    // every row of the table.
    bool busy = false, on_server = true, temporary = false, is_current = true;
    std::vector<std::string> shown;
};

TEST(MessageActions, ButtonsByChatAndRowState) {
    // Also fixes the left-to-right order: the comparison at the end is between vectors, so a
    // button in the wrong place fails as a missing one does.
    const std::vector<std::string> all = {"Edit", "Copy", "Read aloud", "Fork chat", "Good response",
                                          "Bad response", "Continue response", "Regenerate", "Delete"};
    // Apart from the first, each case changes one flag. Busy takes away editing, forking,
    // continuing, regenerating and deleting. Fork and the two ratings need a chat that is on the
    // server and not temporary. Continue response needs the current reply.
    const ActionsCase cases[] = {
        {"idle chat on the server", false, true, false, true, all},
        {"busy", true, true, false, true, {"Copy", "Read aloud", "Good response", "Bad response"}},
        {"not on the server", false, false, false, true,
         {"Edit", "Copy", "Read aloud", "Continue response", "Regenerate", "Delete"}},
        {"temporary", false, true, true, true, {"Edit", "Copy", "Read aloud", "Continue response", "Regenerate", "Delete"}},
        {"older reply of the path", false, true, false, false,
         {"Edit", "Copy", "Read aloud", "Fork chat", "Good response", "Bad response", "Regenerate", "Delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chat::ChatState chat = chat::ChatState::create({});
        // A chat counts as being on the server when it has an id; without this line the id stays
        // as create left it.
        if (c.on_server) chat.id = "chat-1";
        chat.temporary = c.temporary;
        chat.insert_message(msg("r", "assistant"));
        Row row([&](gui::Ui& ui, ChatViewActions& a) {
            message_actions(ui, chat, chat.messages.at("r"), palette_for(true), a, {c.busy, c.is_current, false, {}});
        });
        std::vector<std::string> shown;
        for (const auto& w : row.harness.find_by_role(gui::WidgetRole::Button))
            if (!w.text.empty()) shown.push_back(w.text);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(MessageActions, RatingsUsageAndReading) {
    const Palette pal = palette_for(true);
    chat::ChatState chat = chat::ChatState::create({});
    chat.id = "chat-1";
    chat::Message good = msg("g", "assistant");
    good.annotation = json::Value{{"rating", 1}};
    good.usage = json::Value(7);  // not an object: 0 tokens
    chat::Message bad = msg("b", "assistant");
    bad.annotation = json::Value{{"rating", -1}};
    bad.usage = json::Value{{"total_tokens", 42}};
    chat::Message plain = msg("p", "assistant");
    // Neither 1 nor -1, so it must count as no rating.
    plain.annotation = json::Value{{"rating", 0.5}};
    for (auto* m : {&good, &bad, &plain}) chat.insert_message(*m);

    Row g([&](gui::Ui& ui, ChatViewActions& a) {
        message_actions(ui, chat, chat.messages.at("g"), pal, a, {false, true, true, {}});
    });
    // The rating is visible through colour alone: +1 brings in the palette's Success, -1 its
    // Danger. Checking that the other colour is absent shows that just one thumb is lit.
    EXPECT_TRUE(painted_in(g.harness.last_output(), pal[Success]));
    EXPECT_FALSE(painted_in(g.harness.last_output(), pal[Danger]));
    EXPECT_TRUE(g.harness.shows_text("0 tokens"));
    g.harness.click("Good response");
    EXPECT_EQ(requests_of<Rate>(g.actions).at(0).rating, 1);  // no toggling: +1 again

    Row b([&](gui::Ui& ui, ChatViewActions& a) {
        // The last option is the id of the message being read aloud. When it is this message's
        // own, Read aloud gives way to Stop reading.
        message_actions(ui, chat, chat.messages.at("b"), pal, a, {false, true, true, std::string("b")});
    });
    EXPECT_TRUE(painted_in(b.harness.last_output(), pal[Danger]));
    EXPECT_TRUE(b.harness.shows_text("42 tokens"));
    EXPECT_FALSE(b.harness.find("Read aloud").has_value());
    ASSERT_TRUE(b.harness.click("Stop reading"));
    // Stopping is recorded as the same ReadAloud request as starting, with the message's text, and
    // not as a type of its own.
    auto read = requests_of<ReadAloud>(b.actions);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].text, "content of b");

    Row p([&](gui::Ui& ui, ChatViewActions& a) {
        message_actions(ui, chat, chat.messages.at("p"), pal, a, {false, true, true, {}});
    });
    EXPECT_FALSE(painted_in(p.harness.last_output(), pal[Success]));
    EXPECT_FALSE(painted_in(p.harness.last_output(), pal[Danger]));
    EXPECT_FALSE(p.harness.shows_text("tokens"));  // no usage: no count and no Info
    EXPECT_EQ(message_rating(chat.messages.at("p")), 0);
    chat::Message huge = msg("h", "assistant");
    // 2^63 is one more than a signed 64-bit integer can hold and would turn negative if converted.
    // The rating has to come out as 0, not as a bad response.
    huge.annotation = json::Value{{"rating", uint64_t{1} << 63}};
    EXPECT_EQ(message_rating(huge), 0);
}

TEST(MessageActions, SwitcherStandsOnTheMiddleOfTheButtonsInAWrappingRow) {
    chat::ChatState chat = chat::ChatState::create({});
    chat.id = "chat-1";
    chat.insert_message(msg("u", "user"));
    chat.insert_message(msg("r1", "assistant", "u"));
    chat.insert_message(msg("r2", "assistant", "u"));
    Row row([&](gui::Ui& ui, ChatViewActions& a) {
        // The two trailing arguments are dark and wrapped; the wrapping layout is what this test
        // is about.
        message_actions(ui, chat, chat.messages.at("r2"), palette_for(true), a, {false, true, false, {}});
    }, true, true);
    const auto edit = row.harness.find("Edit");
    ASSERT_TRUE(edit);
    for (const char* part : {"\u2039", "2/2", "\u203A"}) {
        const auto shown = row.harness.find(part);
        ASSERT_TRUE(shown) << part;
        // Centres are compared, not top edges, because the arrows, the counter and the buttons may
        // differ in height.
        EXPECT_NEAR(shown->rect.center().y, edit->rect.center().y, 1.5f) << part;
        EXPECT_LT(shown->rect.max.x, edit->rect.min.x) << part;
    }
}

TEST(MessageActions, ClicksRecordRequestsWithOwnedTexts) {
    chat::ChatState chat = chat::ChatState::create({});
    chat.id = "chat-1";
    chat.insert_message(msg("u", "user"));
    chat.insert_message(msg("r1", "assistant", "u"));
    chat.insert_message(msg("r2", "assistant", "u"));
    // Gives the row its token count and its Info button, which the hover at the end relies on.
    chat.messages.at("r2").usage = json::Value{{"total_tokens", 12}, {"prompt_tokens", 5}};
    Row row([&](gui::Ui& ui, ChatViewActions& a) {
        message_actions(ui, chat, chat.messages.at("r2"), palette_for(true), a, {false, true, true, {}});
    });
    EXPECT_TRUE(row.harness.find("2/2").has_value());
    row.harness.click("Edit");
    EXPECT_EQ(requests_of<StartEdit>(row.actions).at(0).text, "content of r2");
    for (const char* button : {"Copy", "Fork chat", "Continue response", "Regenerate", "Delete"}) {
        SCOPED_TRACE(button);
        // The row keeps the last frame that had requests. Without this reset, a button that
        // recorded nothing would pass on the request of the button before it.
        row.actions = {};
        ASSERT_TRUE(row.harness.click(button));
        EXPECT_EQ(row.actions.requests.size(), 1u);
    }
    // Holds because Delete is the last button in the list above, so its request is the one still
    // kept.
    EXPECT_EQ(requests_of<Delete>(row.actions).at(0).message_id, "r2");
    // Hovering Info opens the usage grid.
    auto buttons = row.harness.find_by_role(gui::WidgetRole::Button);
    // Info has no text to be found by, so it is picked as the first button whose text is empty.
    auto info = std::find_if(buttons.begin(), buttons.end(), [](const auto& w) { return w.text.empty(); });
    ASSERT_NE(info, buttons.end());
    row.harness.hover(info->rect.center());
    row.harness.run_frames(3);
    EXPECT_TRUE(row.harness.shows_text("total tokens"));
    EXPECT_TRUE(row.harness.save_png(picture("actions_row_dark.png").string()));
}

// ---------------------------------------------------------------------------------------

class InlineEditorTest : public ::testing::Test {
protected:
    // CORVANE_CONFIG points into the temporary directory before the app is created, and TearDown
    // unsets it so that later tests in the process do not inherit the path.
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        chat_.insert_message(msg("u", "user"));
        chat_.insert_message(msg("r", "assistant", "u"));
    }
    void TearDown() override {
        // The harness goes first, as its callback dereferences app_.
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    // Draws the editor for one message and returns a harness that stays valid until the next call
    // or TearDown. Frames run in here, so app_->inline_edit must be set beforehand. The id is
    // captured by value because the callback outlives the argument.
    Harness& show(const std::string& id, bool dark = true) {
        harness_ = std::make_unique<Harness>(Harness::for_ui([this, id](gui::Ui& ui) {
            ChatViewActions frame;
            // Overwritten on each frame, so drawn_ tells about the latest one.
            drawn_ = edit_in_place(*app_, ui, chat_.messages.at(id), palette_for(true)[Raised], frame);
            // As in Row, frames without requests leave the last recorded ones in place.
            if (!frame.requests.empty()) actions_ = std::move(frame);
        }));
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        harness_->run_frames(2);
        return *harness_;
    }

    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<Harness> harness_;
    chat::ChatState chat_ = chat::ChatState::create({});
    ChatViewActions actions_;
    bool drawn_ = false;
};

TEST_F(InlineEditorTest, OnlyTheEditedMessageDrawsIt) {
    // The pair holds the id of the message being edited and its draft text. The draft belongs to
    // r, so drawing u must report false and leave no widgets.
    app_->inline_edit = std::pair<std::string, std::string>{"r", "x"};
    Harness& h = show("u");
    EXPECT_FALSE(drawn_);
    EXPECT_TRUE(h.widgets().empty());
}

TEST_F(InlineEditorTest, UserMessageSendsTheTextTypedThisFrame) {
    app_->inline_edit = std::pair<std::string, std::string>{"u", "hello"};
    Harness& h = show("u");
    EXPECT_TRUE(drawn_);
    // The spaces around Send are part of its label.
    auto send = h.find("  Send  "), save = h.find("Save"), cancel = h.find("Cancel");
    ASSERT_TRUE(send && save && cancel);
    // From left to right the buttons stand as Cancel, Save, Send.
    EXPECT_GT(send->rect.min.x, save->rect.min.x);
    EXPECT_GT(save->rect.min.x, cancel->rect.min.x);
    auto edit = h.find_by_role(gui::WidgetRole::TextEdit);
    ASSERT_EQ(edit.size(), 1u);
    h.click_at(edit[0].rect.center());
    // The click gives the field focus but may put the caret inside "hello"; End moves it behind
    // the text so that " world" is appended.
    h.press_key(gui::Key::End);
    h.type_text(" world");
    // Typing goes straight into the draft kept by the app, before any button is pressed.
    EXPECT_EQ(app_->inline_edit->second, "hello world");
    EXPECT_TRUE(h.save_png(picture("inline_editor_dark.png").string()));
    h.click("  Send  ");
    auto sent = requests_of<ResendEdit>(actions_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message_id, "u");
    EXPECT_EQ(sent[0].text, "hello world");
}

TEST_F(InlineEditorTest, ReplyOffersSaveAndCancelAndSavesEvenAnEmptyText) {
    app_->inline_edit = std::pair<std::string, std::string>{"r", ""};
    Harness& h = show("r", false);
    // Sending again is offered for a user message and not for a reply.
    EXPECT_FALSE(h.find("  Send  ").has_value());
    auto save = h.find("Save"), cancel = h.find("Cancel");
    ASSERT_TRUE(save && cancel);
    EXPECT_GT(save->rect.min.x, cancel->rect.min.x);
    EXPECT_TRUE(h.save_png(picture("inline_editor_light.png").string()));
    h.click("Save");
    auto saved = requests_of<SaveEdit>(actions_);
    ASSERT_EQ(saved.size(), 1u);
    // An empty draft is saved as it is: the request is still recorded, with an empty text.
    EXPECT_EQ(saved[0].text, "");
    // Nothing here carries out the recorded SaveEdit, so the editor is still open and Cancel can
    // be clicked on the same harness.
    actions_ = {};
    h.click("Cancel");
    EXPECT_EQ(requests_of<CancelEdit>(actions_).size(), 1u);
}

}  // namespace
}  // namespace corvane::ui::chat_view
