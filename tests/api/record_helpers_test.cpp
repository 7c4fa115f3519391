/*
 * Checks the small functions that pull facts out of loosely shaped model, tool and message JSON,
 * and those that encode or order text. The JSON helpers share one rule: a value of the wrong type
 * is treated as missing and never as an error. The tests therefore mix good values with wrong
 * types and look for the fallback. The text helpers are compared byte by byte, with UTF-8 written
 * as escapes.
 */
#include "src/api/record_helpers.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// Builds a model from JSON text. A null pointer leaves info or meta unset, which is a different
// case from an empty object.
Model model(const char* info, const char* meta = nullptr, std::optional<std::uint64_t> context_length = {}) {
    Model m;
    m.id = "m";
    if (info) m.info = json::Value::parse(info);
    if (meta) m.meta = json::Value::parse(meta);
    m.context_length = context_length;
    return m;
}

TEST(ModelContextLength, FirstSourceWithANonNegativeInteger) {
    struct Case {
        Model m;
        std::optional<std::uint64_t> want;
    };
    // The sources are tried in order: num_ctx in info, n_ctx in meta, then context_length. A
    // float, a negative number or a string is passed over, so -1 and "8192" lead to 100. Zero is
    // an integer and ends the search, but means no known length, so the second row gives nothing
    // and not 8192.
    const Case cases[] = {
        {model(R"({"params":{"num_ctx":4096}})", R"({"n_ctx":8192})", 100), 4096},
        {model(R"({"params":{"num_ctx":0}})", R"({"n_ctx":8192})", 100), std::nullopt},
        {model(R"({"params":{"num_ctx":4096.0}})", R"({"n_ctx":8192})"), 8192},
        {model(R"({"params":{"num_ctx":-1}})", R"({"n_ctx":"8192"})", 100), 100},
        {model(R"({"params":{}})", R"({"n_ctx":0})", 100), std::nullopt},
        {model(nullptr, nullptr, 0), std::nullopt},
        {model(nullptr, nullptr), std::nullopt},
        {model("[]", "[]", 2048), 2048},
    };
    for (const auto& c : cases) EXPECT_EQ(model_context_length(c.m), c.want) << c.m.info.value_or(nullptr).dump();
}

// Only a literal false switches a capability off; the string "false" does not. The name is used as
// one plain key, so "a/b" is not split into a path.
TEST(ModelCapability, MissingMeansCapable) {
    EXPECT_FALSE(model_has_capability(model(R"({"meta":{"capabilities":{"vision":false}}})"), "vision"));
    EXPECT_TRUE(model_has_capability(model(R"({"meta":{"capabilities":{"vision":"false"}}})"), "vision"));
    EXPECT_TRUE(model_has_capability(model(R"({"meta":{"capabilities":{"vision":true}}})"), "vision"));
    EXPECT_TRUE(model_has_capability(model(R"({"meta":{}})"), "vision"));
    EXPECT_TRUE(model_has_capability(model(nullptr), "vision"));
    EXPECT_FALSE(model_has_capability(model(R"({"meta":{"capabilities":{"a/b":false}}})"), "a/b"));
}

// One element that is not a string voids the whole list: "a" followed by 1 gives nothing, not just
// "a".
TEST(ModelIdLists, OnlyArraysOfStrings) {
    EXPECT_EQ(model_tool_ids(model(R"({"meta":{"toolIds":["a","b"]}})")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(model_tool_ids(model(R"({"meta":{"toolIds":["a",1]}})")).empty());
    EXPECT_TRUE(model_tool_ids(model(R"({"meta":{"toolIds":"a"}})")).empty());
    EXPECT_TRUE(model_tool_ids(model(nullptr)).empty());
    EXPECT_EQ(model_default_feature_ids(model(R"({"meta":{"defaultFeatureIds":["web_search"]}})")),
              (std::vector<std::string>{"web_search"}));
}

TEST(JsonDescription, StringUnderMeta) {
    Tool t;
    EXPECT_EQ(json_description(t), "");
    t.meta = json::Value::parse(R"({"description":"Looks things up"})");
    EXPECT_EQ(json_description(t), "Looks things up");
    t.meta = json::Value::parse(R"({"description":3})");
    EXPECT_EQ(json_description(t), "");
    t.meta = json::Value::parse(R"(["description"])");
    EXPECT_EQ(json_description(t), "");
}

TEST(FunctionCallOutputs, CallIdsOfOutputItems) {
    // Only b and c qualify. The first item is the call and not its output, 7 is not a string, one
    // item has no call_id, and the bare string is not an object.
    auto output = json::Value::parse(R"([
        {"type":"function_call","call_id":"a"},
        {"type":"function_call_output","call_id":"b"},
        {"type":"function_call_output","call_id":7},
        {"type":"function_call_output"},
        "function_call_output",
        {"type":"function_call_output","call_id":"c"}])");
    EXPECT_EQ(find_function_call_outputs(output), (std::set<std::string>{"b", "c"}));
    EXPECT_TRUE(find_function_call_outputs(json::Value::object()).empty());
}

TEST(ContentTexts, TextOfObjectPartsOnly) {
    // The type is not looked at, so the part with only a text counts. The bare string "s" is left
    // out, unlike when a message's content is read.
    auto parts = json::Value::parse(R"([{"type":"text","text":"a"},{"type":"image_url"},{"text":5},"s",{"text":"b"}])");
    EXPECT_EQ(collect_content_texts(parts), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collect_content_texts(json::Value("a")).empty());
}

TEST(TextEncoders, Table) {
    // The explicit length is needed because the first byte is zero, where a plain C string would
    // end.
    EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
    const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(hex_lower(digest), "deadbeef");
    EXPECT_EQ(hex_lower(std::string_view()), "");

    EXPECT_EQ(percent_encode("a b"), "a%20b");
    // Each byte of a UTF-8 character is encoded by itself, in upper-case hex, while hex_lower
    // gives lower case.
    EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
    EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percent_encode("a/b?c=d&e+f"), "a%2Fb%3Fc%3Dd%26e%2Bf");

    EXPECT_EQ(safe_file_stem("Plan/Q1: \xd0\x98\xd1\x82\xd0\xbe\xd0\xb3\xd0\xb8"), "Plan_Q1_ \xd0\x98\xd1\x82\xd0\xbe\xd0\xb3\xd0\xb8");
    EXPECT_EQ(safe_file_stem("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e-2024 ok"), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e-2024 ok");
    // The last byte is not valid UTF-8 and is replaced like a forbidden character, while the dot
    // stays.
    EXPECT_EQ(safe_file_stem("a.b*c\xff"), "a.b_c_");
    // Emoji, joined emoji and signs stay; what a file name cannot hold or that hides or
    // reorders text becomes "_", one for each character.
    EXPECT_EQ(safe_file_stem("\xf0\x9f\xa6\x9c Parrots \xe2\x9c\x93!"), "\xf0\x9f\xa6\x9c Parrots \xe2\x9c\x93!");
    // The zero-width joiner between the two emoji is invisible but has to stay, or they would fall
    // apart into separate pictures.
    EXPECT_EQ(safe_file_stem("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"), "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb");
    EXPECT_EQ(safe_file_stem("a\\b<c>d|e\"f?g"), "a_b_c_d_e_f_g");
    EXPECT_EQ(safe_file_stem("x\ty\nz\x7f"), "x_y_z_");
    // The three bytes are one character that reverses the reading direction, so they become a
    // single underscore.
    EXPECT_EQ(safe_file_stem("abc\xe2\x80\xaetxt.exe"), "abc_txt.exe");
    // The literals are split because b and c are hex digits and would otherwise be read as part of
    // the escape before them.
    EXPECT_EQ(safe_file_stem("a\xc2\xa0" "b\xe2\x80\xa8" "c"), "a_b_c");
    // Long titles are cut at 200 bytes, never inside a character.
    auto times = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Cut {
        std::string title, stem;
    };
    // With 199 bytes used, a two-byte letter would reach 201 and is dropped whole. Likewise 67
    // three-byte characters are 201 bytes and shrink to 66, or 198 bytes, while 50 four-byte ones
    // fill the 200 exactly.
    for (const Cut& c : {Cut{times("x", 300), times("x", 200)}, Cut{times("x", 199) + "\xc3\xa9", times("x", 199)},
                         Cut{times("\xe6\x97\xa5", 67), times("\xe6\x97\xa5", 66)},
                         Cut{times("\xf0\x9f\xa6\x9c", 64), times("\xf0\x9f\xa6\x9c", 50)},
                         Cut{times("\xff", 250), times("_", 200)}, Cut{times("/", 201), times("_", 200)}}) {
        EXPECT_EQ(safe_file_stem(c.title), c.stem) << c.title.size();
    }
}

TEST(FolderNameOrder, CaseInsensitiveAndStable) {
    auto folder = [](const char* id, const char* name) {
        Folder f;
        f.id = id;
        f.name = name;
        return f;
    };
    std::vector<Folder> folders = {folder("1", "beta"), folder("2", "Alpha"), folder("3", "BETA"),
                                   folder("4", "\xc3\x89t\xc3\xa9"), folder("5", "alpha")};
    // The comparison ignores ids, so names differing only in case are equal and need a stable sort
    // to keep their input order: 2 before 5, and 1 before 3. The accented name starts with a byte
    // above ASCII and comes last, giving 25134.
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return cmp_name_ci(a, b) < 0; });
    std::string order;
    for (const auto& f : folders) order += f.id;
    EXPECT_EQ(order, "25134");
    // Equal here means the same place in the order, not the same folder: both the ids and the case
    // differ.
    EXPECT_EQ(cmp_name_ci(folder("a", "X"), folder("b", "x")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace corvane::api
