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

TEST(ChatTreeRules, Roots) {
    MessageMap messages{
        {"a", {"a", std::nullopt, 7}},
        {"b", {"b", "a", 5}},
        {"c", {"c", std::nullopt, 3}},
    };
    auto roots = chat::collect_root_messages(messages);
    EXPECT_EQ(ids_of(roots), (Strings{"a", "c"}));
}

TEST(ChatTreeRules, UnfinishedAndMatching) {
    MessageMap messages{
        {"u", {"u", std::nullopt, 1, "user", false}},
        {"r1", {"r1", "u", 2, "assistant", false}},
        {"r2", {"r2", "u", 3, "assistant", false}},
        {"r3", {"r3", "u", 4, "assistant", true}},
    };
    EXPECT_EQ(chat::collect_unfinished_ids(messages), (Strings{"r1", "r2", "u"}));

    std::map<std::string, std::string> running{{"x", "chat-1"}, {"y", "chat-2"}, {"z", "chat-1"}};
    EXPECT_EQ(chat::collect_matching_keys(running, "chat-1"), (Strings{"x", "z"}));
    EXPECT_EQ(chat::collect_matching_keys(running, "chat"), Strings{});
}

TEST(RequestRules, ModelsWithoutVision) {
    std::vector<Model> models{{"m1", "Model One", false}, {"m2", "", false}, {"m3", "Three", true}, {"m1", "Dup", true}};
    auto has_vision = [](const Model& m) { return m.vision; };
    EXPECT_EQ(collect_models_without_vision({"m1", "m2", "m3", "gone"}, models, has_vision),
              (Strings{"Model One", "m2"}));
}

TEST(QuoteRules, Quote) {
    EXPECT_EQ(quote_lines("a\n\nc"), (Strings{"> a", ">", "> c"}));
    EXPECT_EQ(quote_lines("a\n\nc\n"), (Strings{"> a", ">", "> c"}));
    EXPECT_EQ(quote_lines("a\r\nb"), (Strings{"> a", "> b"}));
    EXPECT_EQ(quote_lines(""), Strings{});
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

}  // namespace list_building_test
}  // namespace corvane::app
