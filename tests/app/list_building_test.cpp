#include "src/app/rules/list_building.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::app {
namespace list_building_test {

using Strings = std::vector<std::string>;

struct Message {
    std::string id;
    std::optional<std::string> parent_id;
    int64_t timestamp = 0;
    std::string role = "assistant";
    bool done = true;
};
using MessageMap = std::map<std::string, Message>;

struct Model {
    std::string id;
    std::string name;
    bool vision = true;
};
struct Chat {
    std::string id;
};
struct Attachment {
    std::string local_id;
    std::optional<Json> file;
};
struct Command {
    std::string name;
};

template <class T>
Strings ids_of(const std::vector<T>& list) {
    Strings out;
    for (const auto& item : list) {
        if constexpr (std::is_pointer_v<T>) {
            out.push_back(item->id);
        } else {
            out.push_back(item.id);
        }
    }
    return out;
}

TEST(ChatTreeRules, MessagesRootsIdsAndTimes) {
    MessageMap messages{
        {"a", {"a", std::nullopt, 7}},
        {"b", {"b", "a", 5}},
        {"c", {"c", std::nullopt, 3}},
    };
    EXPECT_EQ(ids_of(chat::collect_messages_by_id({"c", "missing", "a"}, messages)), (Strings{"c", "a"}));
    auto roots = chat::collect_root_messages(messages);
    EXPECT_EQ(chat::collect_message_ids(roots), (Strings{"a", "c"}));
    EXPECT_EQ(chat::collect_message_times(roots), (std::vector<int64_t>{7, 3}));
}

TEST(ChatTreeRules, ChildIdsByTimeTakeTheLastOfEqualTimes) {
    Message a{"A", "p", 5}, b{"B", "p", 5}, c{"C", "p", 7};
    std::vector<const Message*> children{&a, &b, &c};
    EXPECT_EQ(chat::collect_child_ids_by_time(std::vector<int64_t>{5, 7}, children), (Strings{"B", "C"}));
    EXPECT_EQ(chat::collect_child_ids_by_time(std::vector<int64_t>{6}, children), Strings{});
}

TEST(ChatTreeRules, UnfinishedRunningAndMatching) {
    MessageMap messages{
        {"u", {"u", std::nullopt, 1, "user", false}},
        {"r1", {"r1", "u", 2, "assistant", false}},
        {"r2", {"r2", "u", 3, "assistant", false}},
        {"r3", {"r3", "u", 4, "assistant", true}},
    };
    EXPECT_EQ(chat::collect_unfinished_ids(messages), (Strings{"r1", "r2", "u"}));
    auto waits = [](const Message& m) { return m.id == "r2"; };
    EXPECT_EQ(chat::collect_running_message_ids(messages, waits), (Strings{"r1"}));

    std::map<std::string, std::string> running{{"x", "chat-1"}, {"y", "chat-2"}, {"z", "chat-1"}};
    EXPECT_EQ(chat::collect_matching_keys(running, "chat-1"), (Strings{"x", "z"}));
    EXPECT_EQ(chat::collect_matching_keys(running, "chat"), Strings{});
}

TEST(RequestRules, ModelsAttachmentsAndToolIds) {
    std::vector<Model> models{{"m1", "Model One", false}, {"m2", "", false}, {"m3", "Three", true}, {"m1", "Dup", true}};
    EXPECT_EQ(collect_known_models({"m2", "gone", "m1", "m2"}, models), (Strings{"m2", "m1", "m2"}));
    auto has_vision = [](const Model& m) { return m.vision; };
    EXPECT_EQ(collect_models_without_vision({"m1", "m2", "m3", "gone"}, models, has_vision),
              (Strings{"Model One", "m2"}));

    std::vector<Attachment> attachments{{"a", Json{{"id", "f1"}}}, {"b", std::nullopt}, {"c", Json{{"id", "f3"}}}};
    auto files = collect_attachment_files(attachments, [](const Attachment& a) -> const auto& { return a.file; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1]["id"], "f3");

    EXPECT_EQ(collect_request_parts(std::set<std::string>{"t2", "t1"}), (Strings{"t1", "t2"}));
}

TEST(QuoteRules, QuoteAndUnquote) {
    EXPECT_EQ(quote_lines("a\n\nc"), (Strings{"> a", ">", "> c"}));
    EXPECT_EQ(quote_lines("a\n\nc\n"), (Strings{"> a", ">", "> c"}));
    EXPECT_EQ(quote_lines("a\r\nb"), (Strings{"> a", "> b"}));
    EXPECT_EQ(quote_lines(""), Strings{});
    EXPECT_EQ(chat::collect_unquoted_lines(">\n>>\n> x\n>y\nz"), (Strings{"", ">", "x", "y", "z"}));
}

TEST(JsonRules, ContentTextsExportItemsAndArrayStrings) {
    auto parts = Json::parse(R"([{"type":"text","text":"a"},{"type":"image_url"},{"text":5},"s",{"text":"b"}])");
    EXPECT_EQ(api::collect_content_texts(parts), (Strings{"a", "b"}));

    auto items = collect_export_items("{\"id\":1}\nnot json\r\n{\"a\":1,\"a\":2}\n[2]\n");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], Json::parse("[2]"));

    EXPECT_EQ(collect_array_strings(Json::parse(R"(["a",1,null,"b"])")), (Strings{"a", "b"}));
    EXPECT_EQ(strs_to_strings({"json"}), (Strings{"json"}));
    EXPECT_EQ(collect_relaunch_args({"/usr/bin/corvane", "--x", "y"}), (Strings{"--x", "y"}));
    EXPECT_EQ(collect_relaunch_args({}), Strings{});
}

TEST(AgentRules, ReadOnlyToolsAndTailChars) {
    std::vector<Json> tools;
    for (const char* name : {"list_files", "read_file", "search", "find_files", "edit_file", "write_file", "run_command"}) {
        tools.push_back(Json{{"type", "function"}, {"function", {{"name", name}}}});
    }
    tools.push_back(Json{{"type", "function"}, {"function", {{"name", 3}}}});
    auto read_only = agent::collect_read_only_tools(tools);
    ASSERT_EQ(read_only.size(), 4u);
    EXPECT_EQ(read_only[3]["function"]["name"], "find_files");

    auto tail = agent::tools::collect_tail_chars("ab😀é日", 3);
    EXPECT_EQ(tail, (std::vector<std::string_view>{"日", "é", "😀"}));
    EXPECT_EQ(agent::tools::collect_tail_chars("ab", 5).size(), 2u);
    EXPECT_EQ(agent::tools::collect_tail_chars("a\xff", 1), (std::vector<std::string_view>{"\xff"}));
}

TEST(AgentRules, DrainBytes) {
    std::string buffer = "line one\nrest";
    EXPECT_EQ(drain_bytes(buffer, 0, 9), "line one\n");
    EXPECT_EQ(buffer, "rest");
}

TEST(CodeModeRules, MatchingCommandsAndReplaceByte) {
    std::vector<Command> table{{"/help"}, {"/effort"}, {"/exit"}, {"/Effort"}};
    auto names = [](const std::vector<const Command*>& found) {
        Strings out;
        for (auto* c : found) out.push_back(c->name);
        return out;
    };
    EXPECT_EQ(names(ui::code_mode::collect_matching_commands(table, "/e")), (Strings{"/effort", "/exit"}));
    EXPECT_EQ(names(ui::code_mode::collect_matching_commands(table, "")).size(), 4u);
    EXPECT_EQ(ui::code_mode::replace_byte("run_shell_cmd", '_', ' '), "run shell cmd");
}

TEST(DialogRows, AtMostThirty) {
    std::vector<Chat> twelve(12), forty(40);
    EXPECT_EQ(ui::modals::collect_dialog_rows(twelve).size(), 12u);
    EXPECT_EQ(ui::modals::collect_dialog_rows(forty).size(), 30u);
}

TEST(WorkspaceRules, SearchIgnoresCase) {
    EXPECT_TRUE(ui::workspace::matches_query("", "anything"));
    EXPECT_TRUE(ui::workspace::matches_query("LLAMA", "meta-llama-3-instruct"));
    EXPECT_TRUE(ui::workspace::matches_query("ÄRGER", "kein ärger hier"));
    EXPECT_FALSE(ui::workspace::matches_query("gpt", "llama"));

    std::vector<Model> models{{"m-1", "Big Llama Chat"}, {"qwen", ""}, {"x", "Other"}};
    auto fields = [](const Model& m) { return Strings{m.name.empty() ? m.id : m.name, m.id}; };
    EXPECT_EQ(ids_of(ui::workspace::collect_workspace_rows(models, "LLAMA", fields)), (Strings{"m-1"}));
    EXPECT_EQ(ids_of(ui::workspace::collect_workspace_rows(models, "QWE", fields)), (Strings{"qwen"}));
    EXPECT_EQ(ui::workspace::collect_workspace_rows(models, "", fields).size(), 3u);
}

TEST(CodeBlockRules, SnippetLinesAndCommands) {
    auto lines = ui::code::collect_nonblank_lines("  ls -la  \n\n   \t\n$ echo hi\r\n  $ ls\n$\n");
    EXPECT_EQ(lines, (Strings{"  ls -la", "$ echo hi", "  $ ls", "$"}));
    EXPECT_EQ(ui::code::collect_snippet_commands(lines), (Strings{"echo hi", "ls"}));

    EXPECT_EQ(ui::code::collect_line_numbers(9, 11), (Strings{"9", "10", "11"}));
    EXPECT_EQ(ui::code::collect_line_numbers(3, 2), Strings{});
    EXPECT_EQ(ui::code::collect_line_numbers(INT64_MAX, INT64_MAX).size(), 1u);
    EXPECT_EQ(ui::code::collect_terminal_args("bash", "-c", "ls", {"x"}), (Strings{"bash", "-c", "ls", "x"}));
}

}  // namespace list_building_test
}  // namespace corvane::app
