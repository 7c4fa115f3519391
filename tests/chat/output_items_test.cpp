/*
 * Checks how streamed response events build up a list of output items and how that list turns into
 * display blocks. Events find their item by id, call_id or index, create what is missing and are
 * ignored when their shape or index does not fit. Size limits apply to the list, to the parts
 * inside an item and to a completed answer. The later tests cover the other direction: grouping
 * tool calls with their outputs, judging errors and collecting reasoning text.
 */
#include "src/chat/output_items.hpp"

#include <gtest/gtest.h>

#include "tests/chat/support/blocks.hpp"

namespace corvane::chat {
namespace {

using testing::details_block;
using testing::text_block;

OutputList list(const char* text) { return Json::parse(text).get<OutputList>(); }

OutputList apply_all(OutputList output, std::initializer_list<const char*> events) {
    for (const char* event : events) apply_responses_event(output, Json::parse(event));
    return output;
}

TEST(ReplaceOutputText, MessageItemsGiveWayToOneAtTheFirstsPlace) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // The new message keeps the first one's id if that is a string; the number 3, or no message at
    // all, gives msg_edited. Later messages go, while calls and reasoning keep their order.
    const Case cases[] = {
        {"reasoning, call and two texts",
         R"([{"type":"reasoning","id":"rs"},{"type":"message","id":"m1","content":[{"type":"output_text","text":"a"}]},
             {"type":"function_call","call_id":"c"},{"type":"message","id":"m2","content":[]}])",
         R"([{"type":"reasoning","id":"rs"},{"type":"message","id":"m1","status":"completed","role":"assistant",
             "content":[{"type":"output_text","text":"New"}]},{"type":"function_call","call_id":"c"}])"},
        {"only reasoning: the text goes last", R"([{"type":"reasoning","id":"rs"}])",
         R"([{"type":"reasoning","id":"rs"},{"type":"message","id":"msg_edited","status":"completed","role":"assistant",
             "content":[{"type":"output_text","text":"New"}]}])"},
        {"an item that is no object stays", R"([7,{"type":"message","id":3}])",
         R"([7,{"type":"message","id":"msg_edited","status":"completed","role":"assistant",
             "content":[{"type":"output_text","text":"New"}]}])"},
        {"no items: nothing to draw from", "[]", "[]"},
    };
    for (const Case& c : cases) {
        OutputList output = list(c.before);
        replace_output_text(output, "New");
        EXPECT_EQ(Json(output), Json::parse(c.after)) << c.name;
    }
}

TEST(ApplyResponsesEvent, DeltaBeyondEndAppendsPlaceholders) {
    OutputList out = apply_all({}, {R"({"type":"response.output_text.delta","output_index":2,"item_id":"m","delta":"Hi"})"});
    ASSERT_EQ(out.size(), 3u);
    // Index 2 on an empty list needs two entries before it. These are messages with a null id;
    // only the third takes the event's item_id.
    EXPECT_EQ(out[0], Json::parse(R"({"id":null,"type":"message","status":"in_progress","role":"assistant","content":[]})"));
    EXPECT_TRUE(out[1]["id"].is_null());
    EXPECT_EQ(out[2]["id"], "m");
    EXPECT_EQ(out[2]["content"], Json::parse(R"([{"type":"output_text","text":"Hi"}])"));
}

TEST(ApplyResponsesEvent, ReasoningSummaryDeltaCreatesSummaryAndFillers) {
    OutputList out = apply_all({}, {R"({"type":"response.reasoning_summary_text.delta","summary_index":1,"delta":"a"})",
                                         R"({"type":"response.reasoning_summary_text.delta","summary_index":1,"delta":"b"})"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["type"], "reasoning");
    // summary_index 1 needs an empty part at 0 first. The second delta then adds to part 1, giving
    // ab, instead of starting another item.
    EXPECT_EQ(out[0]["summary"], Json::parse(R"([{"type":"summary_text","text":""},{"type":"summary_text","text":"ab"}])"));
}

TEST(ApplyResponsesEvent, ItemEventsReplaceByIdOrCallIdAndInsertOrAppend) {
    OutputList out = list(R"([{"id":"a","type":"message"},{"type":"function_call","call_id":"c"}])");
    // The first two events find their items by id and call_id and replace them. Then n is inserted
    // at index 1, which moves the call to 2. Index 9 is past the end, so z is appended without
    // placeholders, and the event with no item does nothing. The order becomes a, n, c, z.
    out = apply_all(out, {
        R"({"type":"response.output_item.done","item":{"id":"a","type":"message","v":2}})",
        R"({"type":"response.output_item.done","item":{"call_id":"c","type":"function_call","v":3}})",
        R"({"type":"response.output_item.added","output_index":1,"item":{"id":"n","type":"reasoning"}})",
        R"({"type":"response.output_item.added","output_index":9,"item":{"id":"z"}})",
        R"({"type":"response.output_item.added","output_index":0})",
    });
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["v"], 2);
    EXPECT_EQ(out[1]["id"], "n");
    EXPECT_EQ(out[2]["v"], 3);
    EXPECT_EQ(out[3]["id"], "z");
}

TEST(ApplyResponsesEvent, DoneItemInsideListReplacesAtTarget) {
    OutputList out = apply_all(list(R"([{"id":"a"},{"id":"b"}])"),
                         {R"({"type":"response.output_item.done","output_index":0,"item":{"id":"x"}})"});
    // No item has the id x, so the done event goes by its index and replaces a; an added event at
    // an index inside the list inserts instead.
    EXPECT_EQ(Json(out), Json::parse(R"([{"id":"x"},{"id":"b"}])"));
}

TEST(ApplyResponsesEvent, FunctionCallArgumentsDeltasThenDone) {
    OutputList out = apply_all(list(R"([{"type":"function_call","call_id":"c"}])"),
                         {R"({"type":"response.function_call_arguments.delta","item_id":"c","delta":"{\"a\""})",
                          R"({"type":"response.function_call_arguments.delta","item_id":"c","delta":":1}"})"});
    // Here item_id holds the call_id. The item has no arguments yet, so the first piece starts the
    // string and the second is added to it.
    EXPECT_EQ(out[0]["arguments"], "{\"a\":1}");
    out = apply_all(out, {R"({"type":"response.function_call_arguments.done","item_id":"c","arguments":"{}"})"});
    // The done event carries the full arguments, so they replace the collected pieces.
    EXPECT_EQ(out[0]["arguments"], "{}");
}

TEST(ApplyResponsesEvent, ContentPartEvents) {
    OutputList reasoning = list(R"([{"type":"reasoning","content":[]}])");
    EXPECT_EQ(apply_all(reasoning, {R"({"type":"response.content_part.added","part":{"type":"x"}})"}), reasoning);
    OutputList without_content = list(R"([{"type":"message"}])");
    EXPECT_EQ(apply_all(without_content, {R"({"type":"response.content_part.added","part":{"type":"x"}})"}), without_content);
    // Unlike added, done creates the missing content list, with an empty text part at 0 so that
    // its own part lands at index 1.
    OutputList out = apply_all(without_content, {R"({"type":"response.content_part.done","content_index":1,"part":{"type":"x"}})"});
    EXPECT_EQ(out[0]["content"], Json::parse(R"([{"type":"output_text","text":""},{"type":"x"}])"));
    out = apply_all(out, {R"({"type":"response.output_text.done","content_index":0,"text":"T"})"});
    EXPECT_EQ(out[0]["content"][0]["text"], "T");
}

TEST(ApplyResponsesEvent, UnmatchedItemIdWithoutIndexActsOnLastItem) {
    OutputList out = apply_all(list(R"([{"id":"a"},{"id":"b"}])"),
                         {R"({"type":"response.refusal.delta","item_id":"zz","delta":"no"})"});
    // zz matches neither id and there is no index, so the last item takes the refusal. The part
    // made for it starts with an empty text.
    EXPECT_EQ(out[1]["content"], Json::parse(R"([{"type":"output_text","text":"","refusal":"no"}])"));
    EXPECT_FALSE(out[0].contains("content"));
}

TEST(ApplyResponsesEvent, CompletedReplacesWholeList) {
    OutputList out = apply_all(list(R"([{"id":"a"}])"), {R"({"type":"response.completed","response":{"output":[{"id":"z"}]}})"});
    EXPECT_EQ(Json(out), Json::parse(R"([{"id":"z"}])"));
    // An output that is not a list leaves the current items standing.
    EXPECT_EQ(apply_all(out, {R"({"type":"response.completed","response":{"output":5}})"}), out);
}

TEST(ApplyResponsesEvent, IgnoresEventsOfUnexpectedShape) {
    // Items of three kinds, so that an index can point at something that is no object: index 1
    // hits the string, which must stay as it is.
    const OutputList start = list(R"([{"id":"a","content":"not a list"}, "text item", 5])");
    for (const char* event : {
             R"({"type":"response.in_progress"})",
             R"({"type":"response."})",
             R"({"type":"respond.output_text.delta","delta":"x"})",
             R"({"type":7})",
             R"([1,2])",
             R"({"type":"response.output_text.delta","output_index":1,"delta":"x"})",
             R"({"type":"response.output_text.delta","output_index":-1,"delta":"x"})",
             R"({"type":"response.output_item.done"})",
         }) {
        OutputList out = start;
        apply_responses_event(out, Json::parse(event));
        EXPECT_EQ(out, start) << event;
    }
    // A non-list "content" is replaced by a list once an event writes into it.
    OutputList out = apply_all(start, {R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})"});
    EXPECT_EQ(out[0]["content"], Json::parse(R"([{"type":"output_text","text":"x"}])"));
}

TEST(ApplyResponsesEvent, IndexesFarPastTheEndAreIgnored) {
    OutputList out;
    // On an empty list 1001 is one step too far, while 1000 further down is accepted and gives
    // 1000 placeholders plus the item itself.
    apply_responses_event(out, Json::parse(R"({"type":"response.output_text.delta","output_index":1001,"delta":"x"})"));
    EXPECT_TRUE(out.empty());
    // The largest unsigned 64-bit value: adding 1 wraps to 0, so a size worked out as index plus
    // one would look small enough.
    apply_responses_event(out, Json::parse(R"({"type":"response.output_text.delta","output_index":18446744073709551615,"delta":"x"})"));
    EXPECT_TRUE(out.empty());
    // When the part's index is refused, the item that would hold it must not be created either.
    apply_responses_event(out, Json::parse(R"({"type":"response.output_text.delta","content_index":5000,"delta":"x"})"));
    EXPECT_TRUE(out.empty());
    apply_responses_event(out, Json::parse(R"({"type":"response.output_text.delta","output_index":1000,"delta":"x"})"));
    EXPECT_EQ(out.size(), 1001u);
}

// Steps that each stay within the gap still stop at the most a list may hold:
// the output list, the parts of an item and a completed answer's list alike.
TEST(ApplyResponsesEvent, ManySmallStepsStopAtTheListLimit) {
    auto delta_at = [](size_t output_index, size_t content_index) {
        return Json{{"type", "response.output_text.delta"}, {"output_index", output_index},
                    {"content_index", content_index}, {"delta", "x"}};
    };
    OutputList out;
    // Each index lies exactly one gap past the end, so an accepted event adds the gap plus one
    // entries, until the limit refuses the next.
    for (int i = 0; i < 100; ++i) apply_responses_event(out, delta_at(out.size() + kMaxOutputIndexGap, 0));
    EXPECT_LE(out.size(), kMaxEventListEntries);
    // The loop may stop short of the limit. The last allowed index fills the list completely, so
    // the events after it meet a full one.
    apply_responses_event(out, delta_at(kMaxEventListEntries - 1, 0));
    EXPECT_EQ(out.size(), kMaxEventListEntries);
    apply_responses_event(out, delta_at(kMaxEventListEntries, 0));
    const Json added = {{"type", "response.output_item.added"}, {"output_index", size_t{0}},
                        {"item", {{"id", "new"}, {"type", "message"}}}};
    apply_responses_event(out, added);
    Json appended = added;
    appended["output_index"] = kMaxEventListEntries + 5;
    // On a full list neither the insert at 0 nor this append may add an entry.
    apply_responses_event(out, appended);
    EXPECT_EQ(out.size(), kMaxEventListEntries);
    EXPECT_NE(out[0]["id"], "new");
    // Items already there are still written.
    apply_responses_event(out, Json{{"type", "response.output_item.done"}, {"output_index", size_t{3}},
                                    {"item", {{"id", "three"}, {"type", "message"}}}});
    EXPECT_EQ(out[3]["id"], "three");

    OutputList parts;
    for (int i = 0; i < 100; ++i) {
        size_t have = parts.empty() ? 0 : parts[0]["content"].size();
        apply_responses_event(parts, delta_at(0, have + kMaxOutputIndexGap));
    }
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_LE(parts[0]["content"].size(), kMaxEventListEntries);
    // The lower bound shows that the parts did grow to within one gap of the limit; refusing every
    // event would meet the upper bound alone.
    EXPECT_GT(parts[0]["content"].size(), kMaxEventListEntries - kMaxOutputIndexGap);

    Json many = Json::array();
    for (size_t i = 0; i < 2 * kMaxEventListEntries; ++i) many.push_back(Json{{"type", "message"}});
    OutputList completed;
    // A completed answer of twice the limit is cut to the limit, not refused as a whole.
    apply_responses_event(completed, Json{{"type", "response.completed"}, {"response", {{"output", many}}}});
    EXPECT_EQ(completed.size(), kMaxEventListEntries);
}

TEST(AppendEventEntry, StopsAtTheListLimit) {
    std::vector<Json> history;
    for (size_t i = 0; i < kMaxEventListEntries; ++i) ASSERT_TRUE(append_event_entry(history, Json(i)));
    EXPECT_FALSE(append_event_entry(history, Json("one more")));
    EXPECT_EQ(history.size(), kMaxEventListEntries);
    EXPECT_EQ(history.back(), Json(kMaxEventListEntries - 1));
}

TEST(OutputToMarkdown, WithoutItemsParsesContent) {
    EXPECT_EQ(output_to_markdown({}, "<think>r</think>a"),
              (std::vector<ContentBlock>{details_block("reasoning", "Thoughts", "r", true), text_block("a")}));
}

TEST(OutputToMarkdown, ItemsTakeOverFromContent) {
    // The blank message makes no block, so the calls on either side of it share one group. The
    // output found reaches the search call through call_id c1, though other items lie between.
    // Arguments are printed with two-space indents whether they came as a string or an object. A
    // call without a name is shown as tool, and its failed status marks an error. The last
    // reasoning ignores its duration because it is still in progress, and the two junk entries are
    // skipped.
    OutputList items = list(R"J([
      {"type":"reasoning","status":"completed","duration":7,"summary":[{"type":"summary_text","text":" plan "}]},
      {"type":"function_call","call_id":"c1","name":"search","arguments":"{\"q\":1}"},
      {"type":"message","content":[{"type":"output_text","text":"  "}]},
      {"type":"function_call","call_id":"c2","arguments":{"x":true},"status":"failed"},
      {"type":"function_call_output","call_id":"c1","output":"found"},
      {"type":"message","content":[{"type":"output_text","text":"Done."}]},
      {"type":"open_webui:code_interpreter","status":"in_progress","code":"print(1)","output":null},
      {"type":"open_webui:code_interpreter","lang":"js","code":"1","output":{"a":1}},
      {"type":"reasoning","status":"in_progress","duration":1.5},
      "junk", {"type":5}
    ])J");
    // For the code items, a missing lang means python, a missing status counts as done, and a null
    // output adds no second fence.
    std::vector<ContentBlock> expected{
        details_block("reasoning", "Thought for 7 seconds", "plan", true),
        ContentBlock{ContentBlock::ToolCalls{{
            {"search", "{\n  \"q\": 1\n}", "found", false},
            {"tool", "{\n  \"x\": true\n}", std::nullopt, true},
        }}},
        text_block("Done."),
        details_block("code_interpreter", "Analyzing\u2026", "```python\nprint(1)\n```\n", false),
        details_block("code_interpreter", "Analyzed", "```js\n1\n```\n\n```\n{\"a\":1}\n```\n", true),
        details_block("reasoning", "Thinking\u2026", "", false),
    };
    EXPECT_EQ(output_to_markdown(items, "content is not shown"), expected);
}

TEST(OutputToMarkdown, ToolCallErrorRules) {
    struct Row {
        const char* output_item;
        bool is_error;
    };
    // A string output is read as JSON, and once more if that yields a string. A false success
    // counts as an error with a message beside it but not without one. An error field counts even
    // as an empty object, but not when blank. The status inside the output is compared trimmed and
    // without regard to case, and a failed status on the item itself is enough, whatever the text
    // says.
    const Row rows[] = {
        {R"({"output":"plain words"})", false},
        {R"({"output":"{\"success\":false,\"message\":\"x\"}"})", true},
        {R"({"output":"\"{\\\"success\\\":false,\\\"message\\\":\\\"x\\\"}\""})", true},
        {R"({"output":"\"{\\\"success\\\":false}\""})", false},
        {R"({"output":"{\"success\":true,\"ok\":false,\"message\":{}}"})", true},
        {R"({"output":"{\"error\":\"  \"}"})", false},
        {R"({"output":"{\"error\":{}}"})", true},
        {R"({"output":"{\"status\":\" Error \"}"})", true},
        {R"({"output":"[1]"})", false},
        {R"({"output":"ok","status":"failed"})", true},
    };
    for (const Row& row : rows) {
        Json output_item = Json::parse(row.output_item);
        output_item["type"] = "function_call_output";
        output_item["call_id"] = "c";
        OutputList items{Json{{"type", "function_call"}, {"call_id", "c"}, {"name", "t"}}, output_item};
        auto blocks = output_to_markdown(items, "");
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(std::get<ContentBlock::ToolCalls>(blocks[0].value).calls.at(0).is_error, row.is_error) << row.output_item;
    }
}

TEST(ReasoningDetailsText, TextBeforeSummary) {
    std::string text = ">";
    // The text is added after what the string already holds. A text that is present but no string,
    // the 5, still keeps the summary c out, and the bare string d is skipped.
    reasoning_details_text(Json::parse(R"([{"text":"a"},{"summary":"b"},{"text":5,"summary":"c"},"d",{"text":"e"}])"), text);
    EXPECT_EQ(text, ">abe");
}

}  // namespace
}  // namespace corvane::chat
