/*
 * Checks how a chat gets its starting models, how the code model falls back, and how models are
 * named and searched. The choices hang on the loaded models: an id that is not loaded is passed
 * over, and the next source is tried.
 */
#include "src/chat/model_defaults.hpp"

#include <gtest/gtest.h>

namespace corvane::chat {
namespace {

api::Model model(std::string id, std::string name = "", bool hidden = false) {
    api::Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    if (hidden) m.info = json::Value::parse(R"({"meta":{"hidden":true}})");
    return m;
}

// Parsing the list from text lets a row hold a malformed one, such as a string beside a number.
json::Value settings(const char* ui_models) {
    return json::Value{{"ui", {{"models", json::Value::parse(ui_models)}}}};
}

TEST(DefaultChatModels, Table) {
    // hid comes first, so a fallback that took the first loaded model without looking at the
    // hidden flag would show up.
    const std::vector<api::Model> loaded{model("hid", "", true), model("a"), model("b")};
    // gone is not loaded, so these server defaults come down to b.
    const std::vector<std::string> server{"b", "gone"};
    struct Row {
        json::Value user_settings;
        std::vector<std::string> server_defaults;
        std::vector<std::string> expected;
    };
    // The user's own list keeps its order and its duplicates.
    const Row rows[] = {
        {settings(R"(["a","b","a"])"), server, {"a", "b", "a"}},
        {settings(R"(["a",5])"), server, {"b"}},            // a list with a number counts as absent
        {settings(R"([])"), server, {"b"}},                 // empty: server defaults
        {settings(R"(["unknown"])"), server, {"a"}},        // first visible model, not the server defaults
        {settings(R"(["hid"])"), server, {"hid"}},          // a loaded hidden model is kept
        {json::Value(), {"gone"}, {"a"}},
        {json::Value("junk"), {}, {"a"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(default_chat_models(loaded, row.user_settings, row.server_defaults), row.expected)
            << row.user_settings.dump();
    }
    // A hidden model does not serve as the fallback, so with nothing else loaded the list is
    // empty.
    EXPECT_EQ(default_chat_models({model("h", "", true)}, json::Value(), {}), std::vector<std::string>{});
}

TEST(DefaultCodeModel, FallsBackInOrder) {
    const std::vector<api::Model> loaded{model("a"), model("b")};
    EXPECT_EQ(default_code_model("b", {"a"}, loaded, {}, {}), "b");
    EXPECT_EQ(default_code_model("removed", {"a"}, loaded, {}, {}), "a");
    // The defaults decide before the first loaded model does: b, not a.
    EXPECT_EQ(default_code_model(std::nullopt, {}, loaded, {}, {"b"}), "b");
    // With nothing loaded, even a configured default is no choice.
    EXPECT_EQ(default_code_model(std::nullopt, {}, {}, {}, {"b"}), std::nullopt);
    // An empty composer model names none: the defaults decide.
    EXPECT_EQ(default_code_model(std::nullopt, {""}, loaded, {}, {"b"}), "b");
}

TEST(ModelDisplayName, NameOrId) {
    const std::vector<api::Model> loaded{model("a", ""), model("b", "Bee"), model("b", "Second")};
    EXPECT_EQ(model_display_name(loaded, "a"), "a");
    // Two models share the id b; the first in the list names it.
    EXPECT_EQ(model_display_name(loaded, "b"), "Bee");
    EXPECT_EQ(model_display_name(loaded, "zz"), "zz");
}

TEST(ModelMatchesSearch, LowerCasedIdOrName) {
    EXPECT_TRUE(app::model_matches_search("", model("X")));
    EXPECT_TRUE(app::model_matches_search("gpt", model("GPT-4o")));
    EXPECT_TRUE(app::model_matches_search("llama", model("m1", "Meta LLAMA")));
    // Lower-casing covers letters beyond ASCII too.
    EXPECT_TRUE(app::model_matches_search("\u00e9t\u00e9", model("\u00c9T\u00c9")));
    EXPECT_FALSE(app::model_matches_search("GPT", model("GPT-4o")));  // the search text is compared as given
    EXPECT_FALSE(app::model_matches_search("qwen", model("m1", "Llama")));
}

}  // namespace
}  // namespace corvane::chat
