// The list rules over the real record types of the api and code-mode modules.
#include "src/api/message.hpp"
#include "src/api/records.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/app/rules/sort_orders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::app {
namespace {

using Strings = std::vector<std::string>;

// done defaults to true, so a message counts as unfinished only where the test passes false.
api::Message message(std::string id, std::optional<std::string> parent, int64_t time, bool done = true) {
    api::Message m;
    m.id = std::move(id);
    m.parent_id = std::move(parent);
    m.timestamp = time;
    m.done = done;
    return m;
}

TEST(RecordRules, ChatTreeOverApiMessages) {
    std::map<std::string, api::Message> messages{
        {"r2", message("r2", std::nullopt, 9)},
        {"r1", message("r1", std::nullopt, 4)},
        {"c", message("c", "r1", 5, false)},
    };
    // r1 and r2 have no parent and become roots, while c hangs under r1. The roots are reached
    // through pointers, and sorting by time puts r1 (4) before r2 (9).
    auto roots = chat::collect_root_messages(messages);
    sort_by_timestamp(roots);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->id, "r1");
    EXPECT_EQ(roots[1]->id, "r2");
    EXPECT_EQ(chat::collect_unfinished_ids(messages), (Strings{"c"}));
    struct Chat {
        std::map<std::string, api::Message> messages;
    };
    // The chat is kept because its message c is not done; one unfinished message is enough.
    std::vector<Chat> chats{{messages}};
    retain_busy_chats(chats);
    EXPECT_EQ(chats.size(), 1u);
}

TEST(RecordRules, FoldersModelsAndSessions) {
    // Folder 3 names a parent that is not in the list, so it counts as a root beside folder 1. The
    // roots are indices into folders, ordered by name without regard to case: "alpha" (index 2),
    // then "beta" (index 0).
    std::vector<api::Folder> folders{{"1", "beta", std::nullopt}, {"2", "Alpha", "1"}, {"3", "alpha", "gone"}};
    auto tree = ui::sidebar::collect_folder_tree(folders);
    EXPECT_EQ(tree.roots, (std::vector<size_t>{2, 0}));

    std::vector<api::Model> models(2);
    models[0].id = "llava";
    models[0].name = "LLaVA";
    models[0].info = json::parse(R"({"meta":{"capabilities":{"vision":true}}})").value();
    models[1].id = "coder";
    models[1].info = json::parse(R"({"meta":{"capabilities":{"vision":false}}})").value();
    EXPECT_EQ(collect_models_without_vision({"llava", "coder"}, models), (Strings{"coder"}));
    // The search ignores case. The second model is given no name here, so "CODE" has to find it by
    // its id, "coder".
    EXPECT_EQ(ui::workspace::collect_workspace_rows(models, "LLA").size(), 1u);
    EXPECT_EQ(ui::workspace::collect_workspace_rows(models, "CODE").size(), 1u);

    std::vector<api::Prompt> prompts{{std::nullopt, "/summary", "Summarise", "..."}};
    EXPECT_EQ(ui::workspace::collect_workspace_rows(prompts, "/SUM").size(), 1u);

    std::vector<code_mode::Session> sessions(3);
    sessions[0].id = "a", sessions[0].updated_at = 1;
    sessions[1].id = "b", sessions[1].updated_at = 3;
    sessions[2].id = "c", sessions[2].updated_at = 2;
    // Newest first gives b (3), c (2), a (1); removing c then leaves two.
    code_mode::sort_sessions_newest_first(sessions);
    EXPECT_EQ(sessions[0].id, "b");
    code_mode::remove_session(sessions, "c");
    EXPECT_EQ(sessions.size(), 2u);
}

}  // namespace
}  // namespace corvane::app
