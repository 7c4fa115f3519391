// The chat screen's rules that need no frame: column, durations, pulse, tool-call
// labels and bodies, sources, usage rows, file sizes, rows and their estimates,
// suggestions, the model header, code-block replacement and following the end.

#include "src/app/rules/sort_orders.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/chat_view/details_block.hpp"
#include "src/ui/chat_view/empty_state.hpp"
#include "src/ui/chat_view/message_info.hpp"
#include "src/ui/chat_view/message_list.hpp"
#include "src/ui/chat_view/message_view.hpp"
#include "src/ui/chat_view/sources_list.hpp"
#include "src/ui/chat_view/tool_calls.hpp"
#include "src/ui/chat_view/user_message.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::ui::chat_view {
namespace {

using test::add_messages;
using test::message;

// Two limits shape the result. At 1000 points the column stops at 768 and is centred, (1000 - 768)
// / 2 = 116; at 500 it gives up 16 on each side, 500 - 32 = 468. At 100 the width stays at 120,
// more than is available, and left is 0 rather than the -10 that centring would give. The wide
// setting lifts the 768 limit and leaves 24 on each side, 1000 - 48 = 952.
TEST(ChatColumn, FollowsTheWidthAndTheWidescreenSetting) {
    struct Case { float available; bool wide; float width, left; };
    for (const Case& c : {Case{1000, false, 768, 116}, Case{500, false, 468, 16}, Case{100, false, 120, 0},
                          Case{1000, true, 952, 24}}) {
        Column col = chat_column(c.available, c.wide);
        EXPECT_FLOAT_EQ(col.width, c.width) << c.available;
        EXPECT_FLOAT_EQ(col.left, c.left) << c.available;
    }
}

// Values sit on both sides of each unit change. From an hour on the seconds are dropped, not
// rounded: 3661 is 1h 01m with one second lost. Hours do not roll over into days, so 90061 = 25 *
// 3600 + 61 reads 25h 01m. The smaller unit is padded to two digits, the leading one is not.
TEST(FormatDuration, SecondsMinutesAndHours) {
    const std::pair<uint64_t, const char*> cases[] = {{0, "0s"},         {59, "59s"},       {60, "1m 00s"},
                                                      {61, "1m 01s"},    {3599, "59m 59s"}, {3600, "1h 00m"},
                                                      {3661, "1h 01m"},  {90061, "25h 01m"}};
    for (auto [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

// Level 1 must give exactly the text colour and level 0 exactly the muted one, in the dark and the
// light palette alike.
TEST(PulseColor, RunsBetweenTextAndMutedText) {
    for (bool dark : {true, false}) {
        const ChatPalette pal = palette_for(dark);
        EXPECT_EQ(pulse_color_at(1, pal), pal[Text]);
        EXPECT_EQ(pulse_color_at(0, pal), pal[Muted]);
    }
}

// A and B are interleaved so that grouping by name, and not by neighbouring runs, is what gives "3
// A". A name seen once carries no number.
TEST(ToolCalls, NamesAreCountedInFirstSeenOrder) {
    auto call = [](std::string name) { return chat::ToolCallEntry{std::move(name), "{}", std::nullopt, false}; };
    EXPECT_EQ(counted_labels(count_names({call("A"), call("A"), call("B"), call("A")})),
              (std::vector<std::string>{"3 A", "B"}));
    EXPECT_EQ(counted_labels(count_names({call("only")})), (std::vector<std::string>{"only"}));
}

// Arguments that do not parse as JSON must still appear unchanged inside the json fence. While
// result is nullopt there is no Result section at all; once set, the newlines around it are
// stripped so that the fence holds no blank lines.
TEST(ToolCalls, BodyHasTheArgumentsAsTheyAreAndTheResultTrimmed) {
    chat::ToolCallEntry call{"search", "not json {", std::nullopt, false};
    EXPECT_EQ(tool_call_body(call), "**Arguments**\n```json\nnot json {\n```\n");
    call.result = "\n\n  found 3\n\n";
    EXPECT_EQ(tool_call_body(call), "**Arguments**\n```json\nnot json {\n```\n\n**Result**\n```\nfound 3\n```\n");
}

TEST(Sources, RowsFollowTheLooseShapes) {
    using J = json::Value;
    struct Case { const char* name; J sources; std::vector<SourceRow> rows; };
    const Case cases[] = {
        {"source object without metadata links whatever its url holds",
         J::parse(R"([{"source": {"name": "N", "url": "file.txt"}}])"), {{"N", "file.txt"}}},
        {"equal web addresses in metadata give one row",
         J::parse(R"([{"metadata": [{"source": "https://a.example/x"}, {"source": "https://a.example/x"}]}])"),
         {{"https://a.example/x", "https://a.example/x"}}},
        {"a title that is not text blocks the name",
         J::parse(R"([{"metadata": [{"title": 5, "name": "nm", "source": "https://b.example"}]}])"),
         {{"https://b.example", "https://b.example"}}},
        {"a file source gets no link and falls back to the source name",
         J::parse(R"([{"source": {"name": "Doc"}, "metadata": [{"source": "notes.pdf"}]}])"), {{"Doc", std::nullopt}}},
        {"entries without metadata are never merged",
         J::parse(R"([{"source": {"name": "S"}}, {"source": {"name": "S"}}])"), {{"S", std::nullopt}, {"S", std::nullopt}}},
        {"equal metadata rows of different entries merge",
         J::parse(R"([{"metadata": [{"title": "T", "source": "https://c"}]}, {"metadata": [{"title": "T", "source": "https://c"}]}])"),
         {{"T", "https://c"}}},
        {"values of any other shape", J::parse(R"([1, "x", null])"),
         {{"Source", std::nullopt}, {"Source", std::nullopt}, {"Source", std::nullopt}}},
    };
    // Rows are compared as an ordered list, so a lost duplicate or a changed order fails as well.
    // The case name is printed to tell which shape broke.
    for (const Case& c : cases) EXPECT_EQ(source_rows(c.sources.get<std::vector<J>>()), c.rows) << c.name;
}

TEST(Sources, OnlyWebAndMailAddressesOpen) {
    for (const char* url : {"https://x.example", "HTTP://x", "mailto:a@b"}) EXPECT_TRUE(openable_link(url)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "httpx://x", "notes.pdf", "smb://host/share"})
        EXPECT_FALSE(openable_link(url)) << url;
}

// Rows come out sorted by key, not in the order of the input, and underscores become spaces. The
// nested object, the boolean and the null are dropped. Text is shown in its JSON-escaped form
// without the outer quotes, so a quote inside the model name keeps its backslash.
TEST(MessageInfo, RowsInKeyOrderWithNumbersAndTextsOnly) {
    const auto usage = json::Value::parse(
        R"({"total_tokens": 42, "prompt_tokens": 30, "completion_tokens": 12, "nested": {"a": 1}, "flag": true,
            "none": null, "speed": 0.5, "model": "m\"1"})");
    const std::vector<std::pair<std::string, std::string>> rows = {{"completion tokens", "12"}, {"model", "m\\\"1"},
                                                                   {"prompt tokens", "30"},     {"speed", "0.5"},
                                                                   {"total tokens", "42"}};
    EXPECT_EQ(message_info_rows(usage), rows);
    // A usage value that is not an object gives no rows.
    EXPECT_TRUE(message_info_rows(json::Value(7)).empty());
}

// The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and rounds up to 1024 KB. 1500000 / 1048576 is about 1.43, shown with one decimal. Negative,
// textual and fractional sizes give an empty text.
TEST(UserMessage, FileSizeTexts) {
    const std::pair<json::Value, const char*> cases[] = {
        {1023, "1023 B"}, {1024, "1 KB"}, {1048575, "1024 KB"}, {1500000, "1.4 MB"}, {-5, ""}, {"12", ""}, {1.5, ""}};
    for (const auto& [size, text] : cases) EXPECT_EQ(file_size_text(size), text) << size.dump();
    const FileChip chip = file_chip(json::Value::parse(R"({"type": "collection", "name": "Docs"})"));
    EXPECT_EQ(chip.icon, "\U0001F4DA");
    EXPECT_EQ(chip.name, "Docs");
    // A file entry that is not an object still yields a chip, under the fallback name.
    EXPECT_EQ(file_chip(json::Value(3)).name, "file");
}

// The estimate is lines * 23 + 70. At 760 points a line holds 100 characters, 7.6 points each, so
// 10000 characters make 100 lines: 2300 + 70 = 2370. Empty text costs just the fixed 70.
TEST(MessageList, EstimateUsesCharactersPerLine) {
    EXPECT_FLOAT_EQ(row_estimate(10000, 760), 2370);
    EXPECT_FLOAT_EQ(row_estimate(100, 151), 5 * 23 + 70);  // below 152 points: 20 characters a line
    EXPECT_FLOAT_EQ(row_estimate(0, 760), 70);
}

TEST(MessageList, RepliesOfSeveralModelsShareTheirUserMessagesRow) {
    chat::ChatState chat = chat::ChatState::create({});
    auto reply = [](std::string id, std::optional<uint64_t> idx) {
        chat::Message m = message(id, "assistant", "r " + id, "u");
        m.model_idx = idx;
        return m;
    };
    add_messages(chat, {message("u", "user", "hi"), reply("a", 0), reply("b", 1), reply("c", 0)});

    chat.current_id = "b";
    auto rows = message_rows(chat, chat.path_to(chat.current_id));
    ASSERT_EQ(rows.size(), 1u);
    // Columns follow the model index, and each shows that model's newest reply: c has replaced a
    // for index 0, and b stands for index 1. The reply b on the path is therefore already shown
    // and gets no row of its own.
    EXPECT_EQ(*rows[0].reply_group, (std::vector<std::string>{"c", "b"}));

    // An older reply of model 0 on the path is a row of its own below the columns.
    chat.current_id = "a";
    rows = message_rows(chat, chat.path_to(chat.current_id));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].reply_group.has_value());
    // start is an index into the path, here u, a, so 1 is the reply a.
    EXPECT_EQ(rows[1].start, 1u);

    // Children of one model index: the reply is the next row.
    chat::ChatState single = chat::ChatState::create({});
    // a and c share model index 0, which makes one column and so no group. The test relies on
    // current_id as add_messages leaves it.
    add_messages(single, {message("u", "user", "hi"), reply("a", 0), reply("c", 0)});
    rows = message_rows(single, single.path_to(single.current_id));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].reply_group.has_value());
}

TEST(MessageList, SignatureChangesWithWhatTheRowShows) {
    chat::ChatState chat = chat::ChatState::create({});
    add_messages(chat, {message("u", "user", "hi"), message("a", "assistant", "yo", "u")});
    const MessageRow row{1, std::nullopt};
    // Looks the message up again on every call, so each signature reflects the edits made just
    // before it.
    auto signature = [&] { return row_signature(row_messages(chat, chat.messages["a"], row)); };
    const uint64_t before = signature();
    chat.messages["a"].content += "!";
    const uint64_t grown = signature();
    EXPECT_NE(before, grown);
    chat.messages["a"].done = false;
    EXPECT_NE(signature(), grown);
    // done goes back to true so that the next comparison with grown differs by the status entry
    // alone.
    chat.messages["a"].done = true;
    chat.messages["a"].status_history.push_back({{"description", "Searching"}});
    EXPECT_NE(signature(), grown);
    // The extra braces make content an array holding one object, which is what the [0] below
    // indexes.
    chat.messages["a"].output.push_back({{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "x"}}}}});
    const uint64_t with_output = signature();
    chat.messages["a"].output.back()["content"][0]["text"] = "xy";
    EXPECT_NE(signature(), with_output);  // the output grew, the content did not
}

TEST(EmptyState, SuggestionsAreChosenOncePerChat) {
    std::vector<app::PromptSuggestion> all;
    // Each title carries its index after one letter; the check below reads it back with substr(1).
    for (int i = 0; i < 5; ++i) all.push_back({"t" + std::to_string(i), "", "c" + std::to_string(i)});
    const auto first = prompt_suggestions(all, "chat-1");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(prompt_suggestions(all, "chat-1"), first);
    // The order keys of the chat decide: the chosen ones are the three smallest.
    const uint64_t seed = app::suggestion_seed("chat-1");
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < 5; ++i) keys.push_back(app::suggestion_key(i, seed));
    // Sorting a copy leaves keys indexed by suggestion, which the loop needs. The loop also fixes
    // the order: first[k] must have the k-th smallest key.
    auto smallest = keys;
    std::sort(smallest.begin(), smallest.end());
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(keys[std::stoul(first[k].title.substr(1))], smallest[k]);
    // Counts how many of 20 other chats get a different choice or order. The bound is loose
    // because two chats may draw the same three by chance.
    size_t differ = 0;
    for (int n = 0; n < 20; ++n) differ += prompt_suggestions(all, "chat-x" + std::to_string(n)) != first;
    EXPECT_GT(differ, 10u);
    // With fewer than three suggestions, all there are come back.
    EXPECT_EQ(prompt_suggestions({all[0]}, "c").size(), 1u);
    EXPECT_TRUE(prompt_suggestions({}, "c").empty());
}

// The header names the first model and counts the rest, so four models give +3. The size is 30
// when the title fits, otherwise scaled by available over measured width: 30 * 400 / 600 = 20. A
// width of 6000 would give 2, so the lower limit of 18 applies.
TEST(EmptyState, ModelHeaderTitleAndSize) {
    EXPECT_EQ(model_header_title({}), "Select a model");
    EXPECT_EQ(model_header_title({"Llama"}), "Llama");
    EXPECT_EQ(model_header_title({"Llama", "b", "c", "d"}), "Llama +3");
    EXPECT_FLOAT_EQ(fitted_title_size(300, 400), 30);
    EXPECT_FLOAT_EQ(fitted_title_size(600, 400), 20);
    EXPECT_FLOAT_EQ(fitted_title_size(6000, 400), 18);
}

TEST(ReplaceOccurrence, ChangesOnlyTheChosenOccurrence) {
    std::string text = "tools: ls\n```\nls\n```\n";
    // Occurrences count from 0 over the whole text, not just the code blocks. Here "ls" is found
    // inside "tools", then after the colon, then in the block, which makes the block number 2.
    EXPECT_TRUE(replace_occurrence(text, "ls", "dir", 2));
    EXPECT_EQ(text, "tools: ls\n```\ndir\n```\n");
    std::string twice = "```\nx\n```\n```\nx\n```\n";
    EXPECT_TRUE(replace_occurrence(twice, "x", "y", 0));
    EXPECT_EQ(twice, "```\ny\n```\n```\nx\n```\n");
    EXPECT_FALSE(replace_occurrence(twice, "x", "z", 1));  // only one x is left
    EXPECT_FALSE(replace_occurrence(twice, "", "z", 0));   // an empty block has no place to find
}

TEST(FollowEnd, ReleasedByScrollingUpOrHoldingAwayFromTheEnd) {
    // content 2000, view 500: the end is at offset 1500.
    auto run = [](float offset, float scrolled, bool over, bool down, bool following, float last) {
        // The field order differs from the lambda's parameters: last, the earlier content height,
        // comes right after the offset.
        FollowInput in{2000, 500, offset, last, scrolled, over, down, following};
        return follow_end(in);
    };
    // An upward wheel move wins even though the view is exactly at the end; otherwise the reader
    // could not leave it.
    EXPECT_FALSE(run(1500, 2, true, false, true, 2000).following);     // wheel up over the list
    EXPECT_TRUE(run(1500, 0.5f, true, false, true, 2000).following);  // half a point is not a scroll
    EXPECT_TRUE(run(1500, 2, false, false, true, 2000).following);     // not over the list
    EXPECT_FALSE(run(1000, 0, true, true, true, 2000).following);      // holding away from the end
    // Following was off and resumes, as 1500 - 1470 = 30 is inside the margin.
    EXPECT_TRUE(run(1470, 0, false, false, false, 2000).following);    // within 40 points of the end
    // Content grew from 1800 to 2000 with no input from the user, so following holds although the
    // view is now 500 points short, and a scroll is requested.
    FollowResult grew = run(1000, 0, false, false, true, 1800);
    EXPECT_TRUE(grew.following);
    EXPECT_TRUE(grew.scroll_to_bottom);
    EXPECT_FALSE(run(1000, 0, false, false, true, 1999.5f).scroll_to_bottom);  // grew by less than a point
}

// A numeric count wins over the list lengths; without one, the length of urls or items is used,
// and a count of "many" falls through to the empty urls, giving 0. With no source for the number
// the placeholder stays, as do placeholders of other names.
TEST(MessageView, StatusCountIsFilledIn) {
    struct Case {
        const char* entry;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"description": "Searched {{count}} sites", "urls": ["a", "b", "c"]})", "Searched 3 sites"},
        {R"({"description": "Searched {{count}} sites", "count": 7, "urls": ["a"]})", "Searched 7 sites"},
        {R"({"description": "Found {{count}} of {{count}}", "items": [1, 2]})", "Found 2 of 2"},
        {R"({"description": "Searched {{count}} sites", "count": "many", "urls": []})", "Searched 0 sites"},
        {R"({"description": "Searched {{count}} sites"})", "Searched {{count}} sites"},
        {R"({"description": "Searching {{query}}", "urls": ["a"]})", "Searching {{query}}"},
        // A count of one leaves the server's words as written.
        {R"({"description": "Searched {{count}} sites", "urls": ["a"]})", "Searched 1 sites"},
        {R"({"description": "Read {{count}} news articles", "count": 1})", "Read 1 news articles"},
        {R"({"description": "Checked {{count}} status pages", "count": 1})", "Checked 1 status pages"},
        {R"({"description": "Found {{count}} series", "items": [1]})", "Found 1 series"},
        {R"({"description": "{{count}} was found", "count": 1})", "1 was found"},
        {R"({"description": "Searched {{count}} queries", "count": 1})", "Searched 1 queries"},
    };
    for (const Case& c : cases) {
        chat::Message m = message("a", "assistant", "");
        m.status_history = {json::Value::parse(c.entry)};
        auto status = status_line(m);
        ASSERT_TRUE(status) << c.entry;
        EXPECT_EQ(status->description, c.shown) << c.entry;
    }
}

TEST(MessageView, StatusLineAndReasoningTitles) {
    chat::Message m = message("a", "assistant", "");
    m.done = false;
    // Just the first entry can be shown: the others have a description that is not text, an empty
    // one, or the hidden mark. The later entries must not blank the line.
    m.status_history = json::Value::parse(
        R"([{"description": "Searching"}, {"description": 5}, {"description": ""}, {"description": "x", "hidden": true}])")
                           .get<std::vector<json::Value>>();
    auto status = status_line(m);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->description, "Searching");
    EXPECT_TRUE(status->in_progress);
    m.done = true;
    EXPECT_FALSE(status_line(m)->in_progress);

    chat::ContentBlock::Details block{"reasoning", "Thought for 3 seconds", "", false};
    EXPECT_EQ(details_summary(block, false), "Thinking\u2026");
    // The block itself is still not done, yet with the second argument true the summary changes to
    // a finished wording. Its own title appears once block.done is set.
    EXPECT_EQ(details_summary(block, true), "Thoughts");
    block.done = true;
    EXPECT_EQ(details_summary(block, true), "Thought for 3 seconds");
    // The replacement wording is for reasoning blocks; a block of this other type keeps its title
    // even while unfinished.
    chat::ContentBlock::Details other{"code_interpreter", "Analyzed", "", false};
    EXPECT_EQ(details_summary(other, false), "Analyzed");
    EXPECT_EQ(display_name(message("b", "assistant", "")), "Assistant");
}

}  // namespace
}  // namespace corvane::ui::chat_view
