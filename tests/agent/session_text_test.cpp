#include "src/app/code_mode/session_store.hpp"

#include <gtest/gtest.h>

namespace corvane::app::code_mode {
namespace {

// The direct writer gives exactly the tree printer's text.
TEST(SessionText, MatchesThePrettyPrintedTree) {
    Session s = new_session("/home/ann/pröject", "m", "Fix \"it\"");
    s.items.push_back(Item{Item::User{"line\nwith\ttab, \x01 control, \\ slash, ünïcode 🎉 and \x7f", 5}});
    Item::Assistant empty;
    s.items.push_back(Item{empty});
    Item::Assistant full;
    full.text = "broken \xff\xfe bytes";
    full.reasoning = "why";
    full.reasoning_secs = 3;
    full.model = "m";
    full.ts = -7;
    full.error = "bad";
    full.done = true;
    full.usage = nlohmann::json{{"b", 1.5}, {"a", {{"nested", {1, 2}}, {"empty", nlohmann::json::object()}}}, {"c", nullptr}};
    agent::ToolCall with_undo{"c1", "write_file", "{\"path\":\"a\"}", "ok", "--- a\n+++ b\n", agent::ToolCallStatus::Done,
                              nlohmann::json{{"path", "/p/a"}, {"before", nullptr}}};
    agent::ToolCall bare{"c2", "run_command", "{", std::nullopt, std::nullopt, agent::ToolCallStatus::Interrupted,
                         nlohmann::json(nullptr)};
    full.tool_calls = {with_undo, bare};
    s.items.push_back(Item{full});

    auto direct = serialize_session(s);
    ASSERT_TRUE(direct.ok());
    auto tree = session_to_json(s);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(*direct, tree->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));

    Session none = new_session("/p", "m", "x");
    EXPECT_EQ(*serialize_session(none), session_to_json(none)->dump(2));
    auto back = read_session(*direct);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->items.size(), 3u);
}

}  // namespace
}  // namespace corvane::app::code_mode
