#include "src/app/json_lists.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

using Strings = std::vector<std::string>;

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(JsonLists, StringCollectors) {
    struct Case {
        const char* name;
        Strings got;
        Strings want;
    };
    const Case cases[] = {
        {"tag names", collect_tag_names(parse(R"([{"name":"a"},{"name":1},"b",{"id":"c"},{"name":"d"}])")), {"a", "d"}},
        {"tag names of non-array", collect_tag_names(parse(R"({"name":"a"})")), {}},
        {"string array", collect_string_array(parse(R"(["a",{"name":"b"},3,{"name":null},null])")), {"a", "b"}},
        {"text parts", collect_text_parts(parse(R"(["a",{"type":"text","text":"b"},{"type":"image"},{"text":2}])")),
         {"a", "b"}},
        {"image urls",
         collect_image_urls(parse(R"([
             {"type":"image","url":"u1"},
             {"type":"file","content_type":"image/png","url":"u2"},
             {"type":"file","file":{"meta":{"content_type":"image/jpeg"}},"url":"u3"},
             {"type":"image"},
             {"type":"file","content_type":"text/plain","url":"no"},
             {"type":"file","file":{"meta":{"content_type":5}},"url":"no"},
             "image"])")),
         {"u1", "u2", "u3"}},
        {"comma list", split_comma_list(" a, b ,,c ,\xe2\x80\x83" "d\xe2\x80\x83"), {"a", "b", "c", "d"}},
        {"comma list of blanks", split_comma_list(" , ,"), {}},
        {"empty comma list", split_comma_list(""), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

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
    EXPECT_EQ(ids(collect_visible_models(models, "qw")), "qwen;");
    EXPECT_EQ(ids(collect_visible_models(models, "hid")), "");
    EXPECT_EQ(ids(collect_visible_models(models, "\xc3\xa4rg")), "gpt;");
    EXPECT_EQ(ids(collect_visible_code_models(models, "8b")), "llama3:8b;");
}

}  // namespace
}  // namespace corvane::app
