// The chat screen in the headless harness: which layout shows, replies with their
// sections, the user's messages, side-by-side replies, requests applied after
// drawing, the list building only what is near the view, hostile replies, and
// pictures of it all.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/chat_view/details_block.hpp"
#include "src/ui/chat_view/message_view.hpp"
#include "src/ui/chat_view/shown_content.hpp"
#include "tests/app/support/socket_frames.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/testing/raster.hpp"
#include "gui/uri_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace corvane::ui::chat_view {
namespace {

using test::add_messages;
using test::message;
using test::picture_dir;

// The base fixture under a name of its own. The tests write messages, flags and settings straight
// into the App's state, run frames, and read back what was drawn, so at least one frame must run
// between a change and a check of the screen.
class ChatScreen : public test::ChatScreenTest {};

// An assistant message with a fixed model. The tests look the name "Llama 3" up in the reply's
// header, and the avatar test builds its picture address from the id "llama3", so neither can
// change alone. A test that needs a running reply clears `done` itself.
chat::Message reply(std::string id, std::string content, std::string parent) {
    chat::Message m = message(std::move(id), "assistant", std::move(content), std::move(parent));
    m.model = "llama3";
    m.model_name = "Llama 3";
    return m;
}

TEST_F(ChatScreen, EmptyChatShowsTheModelHeaderAndSuggestionsThatSend) {
    // The first two strings of a suggestion are drawn on its card and the third is what a click
    // puts in the composer. The second entry covers a suggestion whose middle string is empty.
    app_->server_config.default_prompt_suggestions = {{"Plan a trip", "to the sea", "Plan a trip to the sea"},
                                                      {"Explain", "", "Explain monads"}};
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Select a model"));
    EXPECT_TRUE(harness_->shows_text("\u26A1 Suggested"));
    EXPECT_TRUE(harness_->shows_text("to the sea"));
    // With a draft in place, the check after the click tells replacing from appending: an append
    // would leave "draft" in front of the prompt.
    app_->composer_text = "draft";
    const auto card = harness_->find_text("Plan a trip");
    ASSERT_TRUE(card);
    harness_->click_at(card->rect.center());
    EXPECT_EQ(app_->composer_text, "Plan a trip to the sea");  // the draft is replaced
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_empty.png").string()));

    app_->server_config.default_prompt_suggestions.clear();
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("\u26A1 Suggested"));
}

TEST_F(ChatScreen, ConversationShowsFromTheFirstMessageOrWhileAChatOpens) {
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("How can I help you today?"));
    // The chat still has no messages here. Waiting for one to open is enough to leave the empty
    // layout, and a spinner stands in for the rows.
    app_->awaited_chat_id = "c1";
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->shows_text("How can I help you today?"));
    EXPECT_FALSE(harness_->find_by_role(gui::WidgetRole::Spinner).empty());
    // The wait ends and the first message arrives before the next frame, so from here the
    // conversation shows because of its message alone.
    app_->awaited_chat_id.reset();
    add_messages(chat(), {message("u", "user", "Hello there")});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Hello there"));
    EXPECT_FALSE(harness_->shows_text("How can I help you today?"));
}

TEST_F(ChatScreen, MessagesAreSplitForDisplayWhenTheyChangeNotEveryFrame) {
    chat::Message r = reply("a", "<think>plan</think>First part", "u");
    r.done = false;
    add_messages(chat(), {message("u", "user", "q"), r});
    harness_->run_frames(2);
    // The counter covers every build made for this context so far. Its start value is not fixed,
    // hence the loose lower bound here and exact differences afterwards.
    const uint64_t built = ui::chat_view::shown_content_builds(harness_->ctx());
    EXPECT_GE(built, 1u);
    harness_->run_frames(5);
    EXPECT_EQ(ui::chat_view::shown_content_builds(harness_->ctx()), built);

    // Each kind of change shows at the next frame, built once.
    struct Case {
        const char* name;
        std::function<void(chat::Message&)> change;
        const char* shown;
    };
    // The cases run in order on one message, each starting from the text the last one left: "First
    // part", then "First part and more", then "Other part and more". "First" and "Other" both have
    // five letters, so a check that compared lengths alone would miss the second case. In the
    // third the content stays, but the output items are shown in its place.
    const Case cases[] = {
        {"streamed text", [](chat::Message& m) { m.content += " and more"; }, "First part and more"},
        {"text of the same size", [](chat::Message& m) { m.content.replace(m.content.find("First"), 5, "Other"); },
         "Other part and more"},
        {"output items", [](chat::Message& m) {
             m.output = {json::Value{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "From items"}}}}}};
         }, "From items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, so `before + 1` means that one change cost one build. The
        // unchanged question beside the reply must not add another.
        const uint64_t before = ui::chat_view::shown_content_builds(harness_->ctx());
        c.change(chat().messages["a"]);
        harness_->run();
        EXPECT_TRUE(harness_->shows_text(c.shown));
        EXPECT_EQ(ui::chat_view::shown_content_builds(harness_->ctx()), before + 1);
        harness_->run_frames(3);
        EXPECT_EQ(ui::chat_view::shown_content_builds(harness_->ctx()), before + 1);
    }
}

// A reply that the live connection grows to a megabyte on one line, delta by delta as the
// socket brings them: the chat screen keeps laid-out text only for what is near the view,
// not for every byte of the reply.
TEST_F(ChatScreen, AReplyGrownByDeltasKeepsLaidOutTextOnlyNearTheView) {
    // The envelopes below name chat "c1" and message "a". The chat's id, the running reply's entry
    // and the session id are set to match a reply that is streaming over a live connection.
    chat().id = "c1";
    chat::Message r = reply("a", "", "u");
    r.done = false;
    add_messages(chat(), {message("u", "user", "q"), r});
    app_->running_replies["a"] = "c1";
    app_->socket_session_id = "sid";
    harness_->run_frames(2);
    std::string piece;
    // Numbered words up to "word1943 " make a piece of 16386 bytes. It has no line break, so the
    // reply stays one line, and no quote or backslash, so it can be put into the JSON below
    // without escaping.
    for (size_t i = 0; piece.size() < 16 * 1024; ++i) piece += "word" + std::to_string(i) + " ";
    size_t sent = 0;
    // 63 pieces make 1032318 bytes, still under 1048576, so the loop sends 64 and ends with
    // 1048704.
    while (sent < (1u << 20)) {
        app_->handle_message(test::frame(test::envelope("c1", "a", "chat:message:delta", R"({"content":")" + piece + "\"}")));
        sent += piece.size();
        // A frame after each delta makes the layout follow the growth step by step, as it does
        // while a reply streams. One frame at the end would test a finished text instead.
        harness_->run();
    }
    harness_->run_frames(2);
    // Without this check, deltas that were dropped would leave a short reply, and the limits below
    // would hold for the wrong reason.
    ASSERT_EQ(chat().messages["a"].content.size(), sent);
    const std::string& content = chat().messages["a"].content;
    // A drawn piece of at least 1000 bytes that occurs word for word in the reply shows that the
    // text really is on screen. Otherwise a screen that drew nothing would pass the glyph limit
    // too.
    EXPECT_TRUE(std::any_of(harness_->texts().begin(), harness_->texts().end(), [&](const gui::ShownText& t) {
        return t.text.size() >= 1000 && content.find(t.text) != std::string::npos;
    })) << "pieces of the reply show";
    // About two views of text at most, however long the reply.
    EXPECT_LT(app_->markdown_cache.glyphs_held(), 60000u);

    // A frame after one more delta lays out the growing end, not the reply: a quit asked for
    // meanwhile waits for a frame whose work does not grow with the reply.
    const uint64_t laid = app_->markdown_cache.bytes_laid_out();
    app_->handle_message(test::frame(test::envelope("c1", "a", "chat:message:delta", R"({"content":"one more"})")));
    harness_->run();
    // The lower bound proves that the new words were laid out at all; the upper one allows 16384
    // bytes, a small part of a reply of more than a million.
    EXPECT_GT(app_->markdown_cache.bytes_laid_out(), laid);
    EXPECT_LE(app_->markdown_cache.bytes_laid_out() - laid, 16u * 1024);
}

TEST_F(ChatScreen, ReplyShowsStatusNotesProcessingAndErrors) {
    chat::Message r = reply("a", "", "u");
    r.done = false;
    add_messages(chat(), {message("u", "user", "q"), r});
    // A completion still queued while there is no session id gives the note about waiting for the
    // connection. The entry in `running_replies` uses the local id, since this test gives the chat
    // no server id.
    app_->queued_completions.push_back({"a", json::Value::object()});
    app_->running_replies["a"] = chat().local_id;
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Llama 3"));
    EXPECT_TRUE(harness_->shows_text("Waiting for the live connection to the server\u2026"));
    EXPECT_TRUE(harness_->shows_text("Processing the prompt\u2026"));
    // The session id is still missing, but nothing is queued any more: the same running reply now
    // reports a lost connection instead of a wait for the first one.
    app_->queued_completions.clear();
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Connection lost \u2014 reconnecting\u2026"));
    // The session id takes the connection note away, and the status entry takes the place of the
    // processing line. Both are set before one frame, which must show both effects.
    app_->socket_session_id = "sid";
    chat().messages["a"].status_history.push_back({{"description", "Searching the web"}});
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("reconnecting"));
    EXPECT_TRUE(harness_->shows_text("Searching the web"));
    EXPECT_FALSE(harness_->shows_text("Processing the prompt"));  // a status line replaces it

    // Ending the reply with an error adds the error line but does not clear the status history, so
    // both are expected together.
    chat().messages["a"].done = true;
    chat().messages["a"].error = "the model is overloaded";
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("\u26A0 the model is overloaded"));
    EXPECT_TRUE(harness_->shows_text("Searching the web"));  // the last status stays, without spinner
}

TEST_F(ChatScreen, DetailsSectionsOpenOnClickEachUnderItsOwnKey) {
    // Both replies carry the same text, so their sections have the same summary and the same
    // index. The message id in the key is all that keeps their open states apart.
    const std::string content =
        "<details type=\"reasoning\" done=\"true\">\n<summary>Thought for 2 seconds</summary>\n> first idea\n</details>\nAnswer one.";
    add_messages(chat(), {message("u", "user", "q"), reply("a", content, "u"), message("u2", "user", "again", "a"),
                          reply("b", content, "u2")});
    harness_->run_frames(3);
    // The header is looked for as a widget first and as drawn text otherwise. Either way one
    // section gets one click.
    auto headers = harness_->find_all("Thought for 2 seconds");
    if (headers.empty()) {
        auto shown = harness_->find_text("Thought for 2 seconds");
        ASSERT_TRUE(shown);
        harness_->click_at(shown->rect.center());
    } else {
        harness_->click_at(headers.front().rect.center());
    }
    harness_->run();
    // A section without a stored value counts as closed. This check says that at least one is open
    // and the next that the two differ, so together exactly one is open, without fixing which.
    EXPECT_TRUE(harness_->ctx().data().get_temp<bool>(details_open_id(block_key("a", 0))).value_or(false) ||
                harness_->ctx().data().get_temp<bool>(details_open_id(block_key("b", 0))).value_or(false));
    EXPECT_NE(harness_->ctx().data().get_temp<bool>(details_open_id(block_key("a", 0))).value_or(false),
              harness_->ctx().data().get_temp<bool>(details_open_id(block_key("b", 0))).value_or(false));
    EXPECT_TRUE(harness_->shows_text("first idea"));
}

TEST_F(ChatScreen, ToolCallGroupSummarisesAndOpens) {
    chat::Message r = reply("a", "", "u");
    // Calls 1 and 2 share a name and are summed up as "2 search"; the single "fetch" gets no
    // number. Call 2 has arguments that are not JSON, and calls 2 and 3 have no output item, yet
    // the group must still be drawn.
    r.output = json::Value::parse(R"([
      {"type": "function_call", "call_id": "1", "name": "search", "arguments": "{\"q\": 1}", "status": "completed"},
      {"type": "function_call_output", "call_id": "1", "output": [{"type": "input_text", "text": "hit"}]},
      {"type": "function_call", "call_id": "2", "name": "search", "arguments": "not json", "status": "completed"},
      {"type": "function_call", "call_id": "3", "name": "fetch", "arguments": "{}", "status": "completed"},
      {"type": "message", "content": [{"type": "output_text", "text": "Done."}]}
    ])").get<std::vector<json::Value>>();
    add_messages(chat(), {message("u", "user", "q"), r});
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Explored"));
    EXPECT_TRUE(harness_->shows_text("2 search, fetch"));
    auto header = harness_->find_text("Explored");
    ASSERT_TRUE(header);
    // The group starts closed; its click reveals a line per call. "fetch" gets its result line
    // although no output came for it.
    harness_->click_at(header->rect.center());
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("View Result from search"));
    EXPECT_TRUE(harness_->shows_text("View Result from fetch"));
}

TEST_F(ChatScreen, UserMessageButtonsShowOnlyWhileHoveredAndCopyToasts) {
    // The asterisks show that a user's text is drawn as typed and that Copy hands out that same
    // text, not a rendered form. The attached file's 2048 bytes are shown as 2048 / 1024 = 2 KB.
    chat::Message u = message("u", "user", "**raw** text");
    u.files = json::Value::parse(R"([{"type": "file", "name": "notes.txt", "size": 2048}])").get<std::vector<json::Value>>();
    add_messages(chat(), {u});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("notes.txt"));
    EXPECT_TRUE(harness_->shows_text("2 KB"));
    EXPECT_FALSE(harness_->find("Copy").has_value());  // no hover text while not hovered
    auto bubble = harness_->find_text("**raw** text");
    ASSERT_TRUE(bubble);
    // The buttons depend on the pointer, so the hover and its frames must come before the lookup
    // of "Copy".
    harness_->hover(bubble->rect.center());
    harness_->run_frames(2);
    auto copy = harness_->find("Copy");
    ASSERT_TRUE(copy);
    // The copied text is read from the output of the last frame, so no further frame may run
    // between this release and the checks below.
    harness_->press(copy->rect.center());
    harness_->release(copy->rect.center());
    ASSERT_FALSE(app_->toasts.empty());
    EXPECT_EQ(app_->toasts.back().text, "Copied to clipboard");
    ASSERT_EQ(harness_->last_output().platform_output.copied_text.size(), 1u);
    EXPECT_EQ(harness_->last_output().platform_output.copied_text[0], "**raw** text");
}

TEST_F(ChatScreen, ClickOnTheOtherModelsReplySwitchesTheBranch) {
    chat::Message a = reply("a", "Answer from model zero", "u");
    // Two replies with one parent and different model indexes stand side by side. "a" is made the
    // current one below, so that a click on the other has something to change.
    a.model_idx = 0;
    chat::Message b = reply("b", "Answer from model one", "u");
    b.model_idx = 1;
    b.model_name = "Qwen";
    add_messages(chat(), {message("u", "user", "compare"), a, b});
    chat().current_id = "a";
    harness_->run_frames(3);
    const auto left = harness_->find_text("Answer from model zero");
    const auto right = harness_->find_text("Answer from model one");
    ASSERT_TRUE(left && right);
    // The left text ends before the right one begins and both start at the same height, within one
    // unit: two columns, not two rows.
    EXPECT_LT(left->rect.max.x, right->rect.min.x);
    EXPECT_NEAR(left->rect.min.y, right->rect.min.y, 1);
    // A click on the reply's frame outside its text, which can be selected.
    const auto name = harness_->find_text("Qwen");
    ASSERT_TRUE(name);
    harness_->click_at(name->rect.center());
    EXPECT_EQ(chat().current_id, "b");
}

TEST_F(ChatScreen, RequestsApplyAfterDrawingInOrder) {
    add_messages(chat(), {message("u", "user", "one"), reply("a", "two", "u")});
    // The order of these requests is what the checks measure. The cancel sits between two edits,
    // so the edit left open at the end is that of "a"; in reverse order it would be that of "u".
    ChatViewActions actions;
    actions.push(StartEdit{"u", "one"});
    actions.push(Copy{""});
    actions.push(SendText{"follow"});
    // "missing" does not occur in the content "two", so this replacement has to fail with a toast
    // and leave the message as it was.
    actions.push(ReplaceInMessage{"a", "missing", "x", 0});
    actions.push(CancelEdit{});
    actions.push(StartEdit{"a", "two"});
    app_->composer_text = "draft";
    apply_actions(*app_, harness_->ctx(), std::move(actions));
    ASSERT_TRUE(app_->inline_edit);
    EXPECT_EQ(app_->inline_edit->first, "a");
    EXPECT_EQ(app_->composer_text, "follow");
    // The number of toasts is left open; the first and the last are pinned instead. The copy's
    // toast coming before that of the failed replacement shows the order once more.
    ASSERT_GE(app_->toasts.size(), 2u);
    EXPECT_EQ(app_->toasts[0].text, "Copied to clipboard");  // also for an empty text
    EXPECT_EQ(app_->toasts.back().text, "The code block is no longer in the message; the edit was not saved.");
    EXPECT_EQ(chat().messages["a"].content, "two");

    ChatViewActions branch;
    // The request names the question, not a reply. Selecting it goes on down to the reply below,
    // so the view does not stop at a message that has an answer.
    branch.push(SelectBranch{"u"});
    chat().current_id = "u";
    apply_actions(*app_, harness_->ctx(), std::move(branch));
    EXPECT_EQ(chat().current_id, "a");  // the newest leaf below
}

TEST_F(ChatScreen, SourceLinksOpenOnlyWebAddresses) {
    chat::Message r = reply("a", "See sources.", "u");
    // Both sources are listed by name, but the second has a file address. Its name can be clicked
    // like the first and must open nothing.
    r.sources = json::Value::parse(R"([{"source": {"name": "Paper", "url": "https://example.org/p"}},
                                       {"source": {"name": "Local", "url": "file:///etc/passwd"}}])")
                    .get<std::vector<json::Value>>();
    add_messages(chat(), {message("u", "user", "q"), r});
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("\U0001F4DA 2 Sources"));
    harness_->run();
    auto paper = harness_->find_text("Paper");
    ASSERT_TRUE(paper);
    // As with copied text, the opened addresses belong to one frame's output and are read straight
    // after the release. That is also why the list can be empty again after the click on "Local".
    harness_->press(paper->rect.center());
    harness_->release(paper->rect.center());
    ASSERT_EQ(harness_->last_output().platform_output.open_urls.size(), 1u);
    EXPECT_EQ(harness_->last_output().platform_output.open_urls[0].url, "https://example.org/p");
    auto local = harness_->find_text("Local");
    ASSERT_TRUE(local);
    harness_->press(local->rect.center());
    harness_->release(local->rect.center());
    EXPECT_TRUE(harness_->last_output().platform_output.open_urls.empty());
}

TEST_F(ChatScreen, FollowUpsOnlyUnderTheCurrentFinishedReply) {
    chat::Message r = reply("a", "Answer.", "u");
    r.follow_ups = {"Tell me more"};
    add_messages(chat(), {message("u", "user", "q"), r});
    harness_->run_frames(2);
    auto follow = harness_->find_text("\u21AA Tell me more");
    ASSERT_TRUE(follow);
    // The reply is still the current one and keeps its follow-ups; clearing `done` alone must hide
    // them at the next frame.
    chat().messages["a"].done = false;
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Tell me more"));
}

// A long chat: opened at its end, only rows near the view are built; the heights of
// the others come from measuring a few per frame.
chat::ChatState long_chat(size_t pairs) {
    chat::ChatState chat = chat::ChatState::create({"llama3"});
    // Empty for the first question, then the id of the latest answer, so the messages form one
    // chain without branches. Two pairs give q0, a0, q1, a1.
    std::optional<std::string> parent;
    for (size_t i = 0; i < pairs; ++i) {
        std::string q = "q" + std::to_string(i);
        std::string a = "a" + std::to_string(i);
        chat::Message user = message(q, "user", "Question number " + std::to_string(i) + ": how do lists work?", parent);
        chat::Message answer = reply(a,
                                     "## Answer " + std::to_string(i) +
                                         "\n\nLists hold **items** in order.\n\n- first\n- second\n\n```python\nprint(" +
                                         std::to_string(i) + ")\n```\n",
                                     q);
        add_messages(chat, {user, answer});
        parent = a;
    }
    return chat;
}

TEST_F(ChatScreen, LongChatBuildsOnlyTheRowsNearTheView) {
    // 1000 pairs are 2000 messages, numbered from 0, so the last answer is 999. Answer 500 lies
    // far from both ends and stands for the rows that must not be drawn.
    app_->current_chat = long_chat(1000);
    app_->scroll_to_bottom = true;
    app_->follow_reply = true;
    harness_->run_frames(30);  // the scroll to the end is animated
    EXPECT_TRUE(harness_->shows_text("Answer 999"));
    EXPECT_FALSE(harness_->shows_text("Answer 500"));
    EXPECT_FALSE(harness_->shows_text("Question number 0:"));
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_long_dark.png").string()));
    dark_ = false;
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_long_light.png").string()));

    // The jump to the top must also stop following the end. If `follow_reply` stayed set, the text
    // added to the last answer below could drag the view down again.
    app_->scroll_to_top = true;
    harness_->run_frames(10);
    EXPECT_FALSE(app_->follow_reply);
    EXPECT_TRUE(harness_->shows_text("Question number 0:"));
    // A growing last reply does not pull the view back down.
    chat().messages["a999"].content += "\n\nMore text.";
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Question number 0:"));
}

TEST_F(ChatScreen, HostileRepliesStayResponsive) {
    std::string huge;
    while (huge.size() < 1'000'000) huge += "Paragraph with some words and `code` in it.\n\n";
    std::string nested;
    // The indent grows by two spaces per item up to 118 and falls back to none at each sixtieth:
    // item 59 has 118 spaces, item 60 has none. The list is thus both deep and long.
    for (int i = 0; i < 3000; ++i) nested += std::string(static_cast<size_t>(i % 60) * 2, ' ') + "- level\n";
    chat::Message bad_tools = reply("t", "", "u4");
    bad_tools.output = json::Value::parse(R"([{"type": "function_call", "call_id": "1", "name": "x",
                                             "arguments": "{{{not json", "status": "completed"}])")
                           .get<std::vector<json::Value>>();
    chat::Message image = reply("i", "Picture:", "u5");
    image.files = json::Value::parse(R"([{"type": "image", "url": "data:image/png;base64,AAAA"}])")
                      .get<std::vector<json::Value>>();
    // One chain of five questions, each with a reply that is awkward in its own way: a megabyte of
    // paragraphs, 200000 letters without a place to break, the nested list, the unreadable tool
    // arguments and the picture.
    add_messages(chat(), {message("u", "user", "big"), reply("a", huge, "u"), message("u2", "user", "line", "a"),
                          reply("b", std::string(200'000, 'x'), "u2"), message("u3", "user", "nest", "b"),
                          reply("c", nested, "u3"), message("u4", "user", "tools", "c"), bad_tools,
                          message("u5", "user", "img", "t"), image});
    // 500 sibling branches below the last question.
    for (int k = 0; k < 500; ++k) chat().insert_message(reply("s" + std::to_string(k), "branch", "u5"));
    // The 500 siblings share the parent "u5" with "i". The current message is set after the
    // inserts, so that "i" is on show whatever they did to it.
    chat().current_id = "i";
    app_->follow_reply = true;
    app_->scroll_to_bottom = true;
    harness_->run_frames(30);
    EXPECT_TRUE(harness_->shows_text("Picture:"));
    app_->scroll_to_top = true;
    harness_->run_frames(5);
    // No check follows these frames. Drawing the heavy rows near the top has to come to an end
    // without a crash, and that is the test.
    harness_->scroll({0, -40});
    harness_->run_frames(3);
}

TEST_F(ChatScreen, PictureOfAReplyWithReasoningToolsSourcesAndCode) {
    chat::Message r = reply("a",
                            "<details type=\"reasoning\" done=\"true\" duration=\"4\">\n<summary>Thought for 4 "
                            "seconds</summary>\n> The user wants a script.\n</details>\n"
                            "Here is the script:\n\n```python\nfor i in range(3):\n    print(i)\n```\n\nIt prints **three** lines.",
                            "u");
    r.sources = json::Value::parse(R"([{"source": {"name": "Python docs", "url": "https://docs.python.org"}}])")
                    .get<std::vector<json::Value>>();
    r.follow_ups = {"How do I count down?"};
    chat::Message tools = reply("t", "", "u2");
    tools.output = json::Value::parse(R"([
      {"type": "function_call", "call_id": "1", "name": "web_search", "arguments": "{\"q\": \"python range\"}", "status": "completed"},
      {"type": "function_call_output", "call_id": "1", "output": [{"type": "input_text", "text": "3 results"}]},
      {"type": "message", "content": [{"type": "output_text", "text": "Found three pages about `range`."}]}
    ])").get<std::vector<json::Value>>();
    add_messages(chat(), {message("u", "user", "Write a loop in Python"), r, message("u2", "user", "Search it", "a"), tools});
    // "u2" and "t" lie below "a", so with "a" current the first picture ends at the script. The
    // tool reply comes into view when "t" is made current further down.
    chat().current_id = "a";
    harness_->run_frames(3);
    auto thought = harness_->find_text("Thought for 4 seconds");
    ASSERT_TRUE(thought);
    harness_->click_at(thought->rect.center());
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("\U0001F4DA 1 Source"));
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_reply_parts.png").string()));
    chat().current_id = "t";
    harness_->run_frames(3);
    auto explored = harness_->find_text("Explored");
    ASSERT_TRUE(explored);
    // Two levels have to be opened: this click unfolds the group, and the one on the result line
    // unfolds what that call returned.
    harness_->click_at(explored->rect.center());
    harness_->run_frames(2);
    auto result = harness_->find_text("View Result from web_search");
    ASSERT_TRUE(result);
    harness_->click_at(result->rect.center());
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("3 results"));
    EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_tool_calls.png").string()));
}

TEST_F(ChatScreen, ReplyHeaderShowsTheModelPictureOrItsLetterWhenThePictureDoesNotDecode) {
    // Decoding at once on the asking thread, so the outcome is there on the next frame.
    gui::install_image_loaders(harness_->ctx(), nullptr, {}, [](std::function<void()> work) { work(); });
    // A real PNG is written and read back, which gives one set of bytes that must decode and, cut
    // off, one that looks right at its start but must not.
    const std::string png_path = (picture_dir() / "avatar_source.png").string();
    ASSERT_TRUE(gui::testing::write_png(png_path, kestrine::PixelImage::filled({64, 64}, gui::Color{30, 120, 200, 255})));
    std::ifstream in(png_path, std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool picture;
    };
    // A PNG's signature and header chunk take 8 + 25 = 33 bytes. The first 40 therefore still tell
    // the picture's size but hold no pixel data, which a check of the start alone would not
    // notice.
    const std::vector<Case> cases = {
        {"picture", png, true},
        {"not an image", {'n', 'o', 'p', 'e'}, false},
        {"cut short", std::vector<uint8_t>(png.begin(), png.begin() + 40), false},
    };
    add_messages(chat(), {message("u", "user", "q"), reply("a", "Answer.", "u")});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A new address per case keeps the loader's result for one case from being shown in the
        // next.
        const std::string uri = "bytes://model-" + std::to_string(i);
        gui::register_image_bytes(harness_->ctx(), uri, cases[i].bytes);
        // The key is the profile picture path with the model id that `reply` sets. If the two
        // differ, the avatar does not find these bytes and the first case fails.
        app_->image_uris["/api/v1/models/model/profile/image?id=llama3"] = uri;
        harness_->run_frames(3);
        const auto name = harness_->find_text("Llama 3");
        ASSERT_TRUE(name);
        // The avatar sits just left of the name, on its row.
        const auto images = harness_->find_by_role(gui::WidgetRole::Image);
        const bool picture = std::any_of(images.begin(), images.end(), [&](const gui::WidgetInfo& w) {
            return w.rect.max.x <= name->rect.min.x && std::abs(w.rect.center().y - name->rect.center().y) < 8;
        });
        EXPECT_EQ(picture, cases[i].picture);
        const auto& texts = harness_->texts();
        // The letter is looked for in the same place as the picture: left of the name, with
        // centres less than 8 units apart in height. Each case expects exactly one of the two.
        const bool letter_before_name = std::any_of(texts.begin(), texts.end(), [&](const gui::ShownText& t) {
            return t.text == "L" && t.rect.max.x <= name->rect.min.x &&
                   std::abs(t.rect.center().y - name->rect.center().y) < 8;
        });
        EXPECT_EQ(letter_before_name, !cases[i].picture);
        if (i == 1) {
            EXPECT_TRUE(harness_->save_png((picture_dir() / "chat_reply_avatar_fallback.png").string()));
        }
    }
}

}  // namespace
}  // namespace corvane::ui::chat_view

namespace corvane::ui::chat_view {
namespace {

// The result counts the matches before the given position, so the first match is 0. In this text
// the "ls" of the sentence is 0 and those of the two blocks are 1 and 2. In "aaaa" the matches of
// "aa" start at 0 and 2, so position 2 gives 1 and position 1 gives nothing.
TEST(CodeEdits, OccurrenceIsCountedWhereTheBlockStands) {
    const std::string content = "Run ls first.\n\n```\nls\n```\n\nThen:\n\n```\nls\n```\n";
    EXPECT_EQ(occurrence_at(content, content.find("ls\n```"), "ls"), 1u);
    EXPECT_EQ(occurrence_at(content, content.rfind("ls"), "ls"), 2u);
    EXPECT_EQ(occurrence_at(content, 0, "ls"), std::nullopt);  // no "ls" starts there
    EXPECT_EQ(occurrence_at("aaaa", 2, "aa"), 1u);             // counted without overlap
    EXPECT_EQ(occurrence_at("aaaa", 1, "aa"), std::nullopt);
    EXPECT_EQ(occurrence_at("x", 0, ""), std::nullopt);
}

TEST_F(ChatScreen, SavingTheSecondOfTwoEqualCodeBlocksChangesTheSecond) {
    // "ls" stands here three times, once in the sentence and once in each block. A save that
    // replaced the first match would change the sentence, so the final check compares the whole
    // content.
    add_messages(chat(), {message("u", "user", "q"),
                          reply("a", "Run ls first.\n\n```sh\nls\n```\n\nThen again:\n\n```sh\nls\n```\n", "u")});
    harness_->run_frames(3);
    auto saves = harness_->find_all("Save");
    ASSERT_EQ(saves.size(), 2u);
    // The second block's editor: the last "ls" shown.
    std::optional<gui::ShownText> last;
    // Each match overwrites the one before, which leaves the last one drawn. The exact comparison
    // skips the sentence, whose text is longer than "ls".
    for (const auto& t : harness_->texts())
        if (t.text == "ls") last = t;
    ASSERT_TRUE(last);
    // The click near the right edge gives that editor the keyboard, and End then puts the caret
    // behind "ls" wherever the click landed in the line.
    harness_->click_at({last->rect.max.x - 1, last->rect.center().y});
    harness_->press_key(gui::Key::End);
    harness_->type_text(" -la");
    harness_->run();
    // Looked up again because the frames since the first lookup may have moved the buttons. The
    // second entry belongs to the edited block.
    saves = harness_->find_all("Save");
    ASSERT_EQ(saves.size(), 2u);
    harness_->click_at(saves[1].rect.center());
    EXPECT_EQ(chat().messages["a"].content, "Run ls first.\n\n```sh\nls\n```\n\nThen again:\n\n```sh\nls -la\n```\n");
}

TEST_F(ChatScreen, RepliesMadeOfOutputItemsOfferNoCodeSave) {
    // The code comes from an output item while the message's content is empty, so a save that
    // replaces text in the content would have nothing to find.
    chat::Message r = reply("a", "", "u");
    r.output = json::Value::parse(R"([{"type": "message", "content": [{"type": "output_text", "text": "```sh\nls\n```\n"}]}])")
                   .get<std::vector<json::Value>>();
    add_messages(chat(), {message("u", "user", "q"), r});
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("ls"));
    EXPECT_FALSE(harness_->find("Save").has_value());
}

// Edit puts the keyboard in the editor it opens, caret at the end: what is typed next
// goes there, not into the composer that had the focus.
TEST_F(ChatScreen, TheInlineEditorTakesTheKeyboardWhenItOpens) {
    struct Case {
        const char* name;
        std::string id, text;
    };
    const std::vector<Case> cases = {{"question", "u", "Where is Lisbon?"}, {"reply", "a", "In Portugal."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts from a new chat, since both use the ids "u" and "a".
        app_->new_chat();
        add_messages(chat(), {message("u", "user", "Where is Lisbon?"), reply("a", "In Portugal.", "u")});
        app_->composer_text.clear();
        // The composer is given the focus first. If the editor failed to take it over, the typed
        // words would land in the composer and the last check would see them.
        app_->focus_composer = true;
        harness_->run_frames(3);
        const auto shown = harness_->find_text(c.text);
        ASSERT_TRUE(shown);
        harness_->hover(shown->rect.center());
        harness_->run_frames(2);
        std::optional<gui::WidgetInfo> edit;
        // More than one message can show an Edit button. This takes the topmost one below the
        // text, which is that message's own; the two units of slack allow for a small overlap.
        for (const auto& w : harness_->find_all("Edit", gui::WidgetRole::Button))
            if (w.rect.min.y >= shown->rect.max.y - 2 && (!edit || w.rect.min.y < edit->rect.min.y)) edit = w;
        ASSERT_TRUE(edit);
        harness_->click_at(edit->rect.center());
        harness_->run_frames(2);
        ASSERT_TRUE(app_->inline_edit && app_->inline_edit->first == c.id);
        // Typed without a click into the editor first. Finding the words behind the old text
        // proves both the focus and the caret's place at the end.
        harness_->type_text(" Really?");
        EXPECT_EQ(app_->inline_edit->second, c.text + " Really?");
        EXPECT_EQ(app_->composer_text, "");
        // Closes the editor by hand, so that the next case cannot pass on an edit left open by
        // this one.
        app_->inline_edit.reset();
    }
}

TEST_F(ChatScreen, FinishedReplyShowsItsActionsAndNoneWhileAReplyRuns) {
    add_messages(chat(), {message("u", "user", "q"), reply("a", "Answer.", "u")});
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_reply_actions.png").string()));
    for (const char* name : {"Edit", "Copy", "Read aloud", "Continue response", "Regenerate", "Delete"})
        EXPECT_TRUE(harness_->find(name, gui::WidgetRole::Button)) << name;
    const auto regenerate = harness_->find("Regenerate", gui::WidgetRole::Button);
    ASSERT_TRUE(regenerate);
    // A reply running elsewhere in the chat leaves only what cannot disturb it.
    chat::Message running = reply("b", "", "a");
    // The unfinished child alone marks the chat as busy; no entry in `running_replies` is made
    // here. Copy changes nothing in the chat and stays, while the buttons that would alter it go.
    running.done = false;
    chat().insert_message(running);
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->find("Copy", gui::WidgetRole::Button));
    for (const char* name : {"Edit", "Continue response", "Regenerate", "Delete"})
        EXPECT_FALSE(harness_->find(name, gui::WidgetRole::Button)) << name;
}

}  // namespace
}  // namespace corvane::ui::chat_view
