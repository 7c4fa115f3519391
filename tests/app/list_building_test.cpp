/*
 * Checks the list builders for chat requests, relaunching, quoting and workspace search. They are
 * templates over the element type, so small local structs with the same member names stand in for
 * the app's own, and callers pass lambdas for what differs, such as whether a model has vision or
 * which fields are searched.
 */
#include "src/app/rules/list_building.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::app {
namespace list_building_test {

using Strings = std::vector<std::string>;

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
        // The branch is chosen at compile time because the other one would not compile for the
        // same T.
        if constexpr (std::is_pointer_v<T>) {
            out.push_back(item->id);
        } else {
            out.push_back(item.id);
        }
    }
    return out;
}

TEST(RequestRules, ModelsWithoutVision) {
    // m1 appears twice and the first entry decides; were it the second, which has vision, "Model
    // One" would be missing below. m2 has no name and is reported by its id.
    std::vector<Model> models{{"m1", "Model One", false}, {"m2", "", false}, {"m3", "Three", true}, {"m1", "Dup", true}};
    auto has_vision = [](const Model& m) { return m.vision; };
    EXPECT_EQ(collect_models_without_vision({"m1", "m2", "m3", "gone"}, models, has_vision),
              (Strings{"Model One", "m2"}));
}

TEST(RequestRules, KnownModelsAndAttachmentFiles) {
    std::vector<Model> models{{"m1", "One"}, {"m2", "Two"}};
    // The result follows the requested ids, repeats included, not the order of the models.
    EXPECT_EQ(collect_known_models({"m2", "gone", "m1", "m2"}, models), (Strings{"m2", "m1", "m2"}));
    EXPECT_TRUE(collect_known_models({"m1"}, std::vector<Model>{}).empty());

    std::vector<Attachment> attachments{{"a", Json{{"id", "f1"}}}, {"b", std::nullopt}, {"c", Json{{"id", "f3"}}}};
    // The explicit return type yields a reference to the optional; a plain lambda would return a
    // copy of it.
    auto files = collect_attachment_files(attachments, [](const Attachment& a) -> const auto& { return a.file; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["id"], "f1");
    EXPECT_EQ(files[1]["id"], "f3");
}

TEST(JsonRules, RelaunchArgs) {
    EXPECT_EQ(collect_relaunch_args({"/usr/bin/corvane", "--x", "y"}), (Strings{"--x", "y"}));
    EXPECT_EQ(collect_relaunch_args({"/usr/bin/corvane"}), Strings{});
    // With no program path to drop, the empty list must be handled before skipping the first
    // element.
    EXPECT_EQ(collect_relaunch_args({}), Strings{});
}

TEST(QuoteRules, Quote) {
    // An empty line becomes a bare ">" with no trailing space.
    EXPECT_EQ(quote_lines("a\n\nc"), (Strings{"> a", ">", "> c"}));
    // The final newline ends the last line and does not open another quoted one.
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
    // A model without a name is searched by its id, which is how "QWE" finds qwen below.
    auto fields = [](const Model& m) { return Strings{m.name.empty() ? m.id : m.name, m.id}; };
    EXPECT_EQ(ids_of(ui::workspace::collect_workspace_rows(models, "LLAMA", fields)), (Strings{"m-1"}));
    EXPECT_EQ(ids_of(ui::workspace::collect_workspace_rows(models, "QWE", fields)), (Strings{"qwen"}));
    EXPECT_EQ(ui::workspace::collect_workspace_rows(models, "", fields).size(), 3u);
}

}  // namespace list_building_test
}  // namespace corvane::app
