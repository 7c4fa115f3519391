/*
 * Feeds mixed JSON and model lists to the collectors behind the prompt suggestions and the model
 * picker, and compares what remains, in order. Malformed entries drop out one by one without
 * spoiling the rest of the list.
 */
#include "src/app/rules/json_lists.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(JsonLists, PromptSuggestions) {
    auto got = collect_prompt_suggestions(parse(R"([
        {"title":["Help me study","vocabulary"],"content":"Quiz me"},
        {"title":[1,"T"],"content":"c2"},
        {"title":"not a list","content":"c3"},
        {"content":"c4"},
        {"title":["only"],"content":"c5"},
        {"title":["x","y"]},
        {"title":["x"],"content":5}])"));
    const std::vector<PromptSuggestion> want = {
        {"Help me study", "vocabulary", "Quiz me"}, {"T", "", "c2"}, {"c3", "", "c3"}, {"c4", "", "c4"}, {"only", "", "c5"},
    };
    EXPECT_EQ(got, want);
    // Anything absent on the server's side may arrive as null, which reads as an empty list.
    EXPECT_TRUE(collect_prompt_suggestions(parse("null")).empty());
}

TEST(JsonLists, VisibleModels) {
    auto model = [](const char* id, const char* name, const char* info) {
        api::Model m;
        m.id = id;
        m.name = name;
        if (info) m.info = json::Value::parse(info);
        return m;
    };
    // Just a boolean true hides a model: qwen's "true" is a string, so it stays visible, as does a
    // model without info.
    const std::vector<api::Model> models = {
        model("llama3:8b", "Llama 3", nullptr),
        model("hidden", "Hidden", R"({"meta":{"hidden":true}})"),
        model("qwen", "", R"({"meta":{"hidden":"true"}})"),
        model("gpt", "\xc3\x84rger", R"({"meta":{}})"),
    };
    auto ids = [](const std::vector<api::Model>& list) {
        std::string out;
        for (const auto& m : list) out += m.id + ";";
        return out;
    };
    EXPECT_EQ(ids(collect_visible_models(models, "")), "llama3:8b;qwen;gpt;");
    EXPECT_EQ(ids(collect_visible_models(models, "llama 3")), "llama3:8b;");
    // qwen has an empty name, so this match comes from its id.
    EXPECT_EQ(ids(collect_visible_models(models, "qw")), "qwen;");
    // Hidden models stay out even when the query matches them.
    EXPECT_EQ(ids(collect_visible_models(models, "hid")), "");
    // The query has a lower-case ä and the name a capital one, so case folding must reach beyond
    // ASCII.
    EXPECT_EQ(ids(collect_visible_models(models, "\xc3\xa4rg")), "gpt;");
}

}  // namespace
}  // namespace corvane::app
