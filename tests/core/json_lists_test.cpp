/*
 * Checks the helpers that pull strings out of loosely shaped JSON lists and comma-separated text.
 * Elements of the wrong shape are skipped and a non-array gives an empty list, so the tables mix
 * good and bad entries to show that good ones keep their order.
 */
#include "src/core/json_lists.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

using Strings = std::vector<std::string>;

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(JsonLists, StringCollectors) {
    struct Case {
        const char* name;
        Strings got;
        Strings want;
    };
    // The bytes e2 80 83 are an em space in UTF-8, which must be trimmed like an ASCII blank. The
    // literal is split before "d" because a hex escape would otherwise swallow that letter as
    // another digit.
    const Case cases[] = {
        {"tag names", collect_tag_names(parse(R"([{"name":"a"},{"name":1},"b",{"id":"c"},{"name":"d"}])")), {"a", "d"}},
        {"tag names of non-array", collect_tag_names(parse(R"({"name":"a"})")), {}},
        {"array strings", collect_array_strings(parse(R"(["a",{"name":"b"},3,null,"c"])")), {"a", "c"}},
        {"array strings of non-array", collect_array_strings(parse(R"("a")")), {}},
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
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonLists, NameFieldOfOneElement) {
    EXPECT_EQ(json_name_field(parse(R"({"name":"work"})")), "work");
    // A name of the wrong type counts as absent, with no conversion to "3".
    EXPECT_EQ(json_name_field(parse(R"({"name":3})")), std::nullopt);
    EXPECT_EQ(json_name_field(parse(R"({"id":"x"})")), std::nullopt);
    EXPECT_EQ(json_name_field(parse(R"("work")")), std::nullopt);
}

}  // namespace
}  // namespace corvane::core
