/*
 * Checks the JSON layer from text to value and back: parse() with its positioned errors, the
 * compact and pretty writers, pointer() lookups and the pull-style Reader. Most tests walk a table
 * of inputs and compare exact results, so a changed message, column or number format shows up as a
 * failing row. The Reader tests drive calls in document order, since each call continues from
 * where the one before it stopped.
 */
#include "src/core/json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// Gives depth opening brackets followed by as many closing ones, so the text is well formed and
// only its depth can make it fail.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text is an owned string because some rows are assembled at run time with nested_arrays().
struct ParseErrorCase {
    std::string text;
    std::string message;
};

TEST(JsonParse, MalformedTextGivesPositionedMessage) {
    // Columns count characters, not bytes: in the row with two é the x is the 10th byte but is
    // reported at column 8. An early end of text reports the last column read, so "[1,2" gives 4
    // and empty text gives 0. A repeated key is reported at its closing quote, column 10 for the
    // second "a". The depth limit is 128 containers of either kind: one object around 128 arrays
    // fails at the last bracket, 5 + 128 = 133.
    const ParseErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\u12x4")", "invalid escape at line 1 column 6"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        {"[\"\xc3\xa9\xc3\xa9\", x]", "expected value at line 1 column 8"},
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {R"([{"x":{"k":1,"k":2}}])", "duplicate field `k` at line 1 column 16"},
        {nested_arrays(129), "recursion limit exceeded at line 1 column 129"},
        {R"({"x":)" + nested_arrays(128) + "}", "recursion limit exceeded at line 1 column 133"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        // Stops at the first text wrongly accepted, so error() below is asked only of a failed
        // result.
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error().to_string(), c.message) << c.text;
    }
}

TEST(JsonParse, KeepsIntegerKindsApartFromFloats) {
    struct Case {
        std::string text;
        Value::value_t type;
    };
    // The rows sit on the edges of the 64-bit ranges: 2^64-1 stays unsigned and 2^64 turns into a
    // float, and likewise -2^63 stays an integer while one less does not. A fraction or exponent
    // makes a float even when the value is whole. 1E-400 is too small for a double yet accepted,
    // unlike 1e999, which is refused as out of range.
    const Case cases[] = {
        {"0", Value::value_t::number_unsigned},
        {"-0", Value::value_t::number_unsigned},
        {"1", Value::value_t::number_unsigned},
        {"-1", Value::value_t::number_integer},
        {"18446744073709551615", Value::value_t::number_unsigned},
        {"-9223372036854775808", Value::value_t::number_integer},
        {"18446744073709551616", Value::value_t::number_float},
        {"-9223372036854775809", Value::value_t::number_float},
        {"1.0", Value::value_t::number_float},
        {"1e3", Value::value_t::number_float},
        {"1E-400", Value::value_t::number_float},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a good result.
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().to_string();
        EXPECT_EQ(v->type(), c.type) << c.text;
    }
    // The kind alone would not reveal lost digits, so the two extreme values are read back as
    // well.
    EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
}

TEST(JsonParse, ReadsNestedValuesAndEscapes) {
    auto v = parse(" {\"s\": \"\\u00e9\\ud83d\\ude00\\n\\\"\\/\", \"a\": [true, false, null, {}, []], \"n\": -2.5 } ");
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ((*v)["s"], "\xc3\xa9\xf0\x9f\x98\x80\n\"/");
    // The expected value comes from Value::parse, not from the parse() under test.
    EXPECT_EQ((*v)["a"], Value::parse(R"([true,false,null,{},[]])"));
    EXPECT_EQ((*v)["n"].get<double>(), -2.5);
    // Exactly 128 levels must pass; the error table holds the matching failure at 129.
    EXPECT_TRUE(parse(nested_arrays(128)).ok());
}

// Without KeepLast a repeated key is an error. The mode must reach nested objects too: the inner
// "c" ends as "x", not 1.
TEST(JsonParse, KeepLastTakesTheLastOfRepeatedKeys) {
    auto v = parse(R"({"a":1,"b":{"c":1,"c":"x"},"a":2})", DuplicateKeys::KeepLast);
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ(*v, Value::parse(R"({"a":2,"b":{"c":"x"}})"));
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndSortedKeys) {
    auto v = parse(R"({"b":[],"a":{"x":1}})");
    ASSERT_TRUE(v.ok());
    // Keys come out sorted although the input has "b" first, and an empty array stays on one line.
    EXPECT_EQ(write_pretty(*v), "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": []\n}");
    EXPECT_EQ(write_compact(*v), R"({"a":{"x":1},"b":[]})");
}

TEST(JsonWrite, NumbersAndTextRoundTrip) {
    const std::string texts[] = {
        R"([1.5,1.0,-3,0,18446744073709551615,-9223372036854775808,1e+300])",
        R"({"k":"é \"q\" \\ \n"})",
    };
    for (const auto& t : texts) {
        auto v = parse(t);
        ASSERT_TRUE(v.ok()) << t;
        auto again = parse(write_compact(*v));
        ASSERT_TRUE(again.ok()) << write_compact(*v);
        // Compares two written forms instead of the source text, so a spelling may change once but
        // must then be stable.
        EXPECT_EQ(write_compact(*again), write_compact(*v));
    }
    // 1.0 has to keep its ".0", or reading it again would give an integer kind.
    EXPECT_EQ(write_compact(*parse("[1.5,1.0,-3]")), "[1.5,1.0,-3]");
}

TEST(JsonWrite, InvalidUtf8InAValueDoesNotThrow) {
    // Built directly because parse() refuses this byte; the writer puts U+FFFD, the bytes ef bf
    // bd, in its place.
    Value v = std::string("a\xff");
    EXPECT_EQ(write_compact(v), "\"a\xef\xbf\xbd\"");
}

TEST(JsonPointer, FindsMembersAndElements) {
    auto v = parse(R"({"a":[{"b":1},2],"x/y":3,"t~":4,"":5})");
    ASSERT_TRUE(v.ok());
    struct Case {
        std::string ptr;
        const char* found;  // compact text, or nullptr for nothing
    };
    // An empty pointer means the whole document, while "/" looks up the member with the empty key.
    // In a key, ~1 stands for a slash and ~0 for a tilde; ~2 is no escape and finds nothing. An
    // array index takes neither a leading zero nor a sign, and /a/2 is one past the last element.
    const Case cases[] = {
        {"", R"({"":5,"a":[{"b":1},2],"t~":4,"x/y":3})"},
        {"/a/0/b", "1"},
        {"/a/1", "2"},
        {"/x~1y", "3"},
        {"/t~0", "4"},
        {"/", "5"},
        {"/a/2", nullptr},
        {"/a/01", nullptr},
        {"/a/-1", nullptr},
        {"/a/b", nullptr},
        {"/a/0/b/c", nullptr},
        {"a", nullptr},
        {"/t~2", nullptr},
        {"/missing", nullptr},
    };
    for (const auto& c : cases) {
        const Value* found = pointer(*v, c.ptr);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.ptr;
        } else {
            // Must be an ASSERT, because the next line dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.ptr;
            EXPECT_EQ(write_compact(*found), c.found) << c.ptr;
        }
    }
}

TEST(JsonReader, InvalidTypeDescribesWhatWasFound) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Scalars are reported at their last character, containers at their opening bracket. An
    // integer beyond 64 bits keeps its digits and is still called an integer, while 1e3 is shown
    // as 1000.0. Malformed text such as "nope" gives its syntax error instead of a type error.
    const Case cases[] = {
        {"null", "invalid type: null, expected a string at line 1 column 4"},
        {" true", "invalid type: boolean `true`, expected a string at line 1 column 5"},
        {"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        {"1700000000.0", "invalid type: floating point `1700000000.0`, expected a string at line 1 column 12"},
        {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3"},
        {"99999999999999999999", "invalid type: integer `99999999999999999999`, expected a string at line 1 column 20"},
        {R"("a\"b")", "invalid type: string \"a\\\"b\", expected a string at line 1 column 6"},
        {"[1]", "invalid type: sequence, expected a string at line 1 column 1"},
        {"\n {}", "invalid type: map, expected a string at line 2 column 2"},
        {"nope", "expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        EXPECT_EQ(reader.invalid_type("a string").to_string(), c.message) << c.text;
    }
}

TEST(JsonReader, PullsMembersAndElementsInOrder) {
    Reader reader(R"( {"a": [1, "x"], "b": {"skip": [[{}]]}, "c": null} )");
    ASSERT_TRUE(reader.begin_object().ok());
    // Each open container needs its own flag, which starts true; the inner array uses first_el so
    // the object's progress is not disturbed.
    bool first = true;
    std::string key;
    std::string seen;
    for (;;) {
        auto more = reader.next_member(first, key);
        ASSERT_TRUE(more.ok()) << more.error().to_string();
        if (!*more) break;
        seen += key;
        if (key == "a") {
            ASSERT_TRUE(reader.begin_array().ok());
            bool first_el = true;
            ASSERT_TRUE(*reader.next_element(first_el));
            EXPECT_EQ(reader.read_number()->u, 1u);
            ASSERT_TRUE(*reader.next_element(first_el));
            EXPECT_EQ(*reader.read_string(), "x");
            // This call is needed even though both elements are read: it steps past the closing
            // bracket, so next_member can go on from there.
            EXPECT_FALSE(*reader.next_element(first_el));
        } else if (key == "b") {
            ASSERT_TRUE(reader.skip_value().ok());
        } else {
            // Peeking consumes nothing, so the null still has to be read before the next member.
            EXPECT_EQ(*reader.peek(), Kind::Null);
            ASSERT_TRUE(reader.read_null().ok());
        }
    }
    // Reaching "c" shows that skip_value() took the whole nested value of "b" and nothing more.
    EXPECT_EQ(seen, "abc");
    EXPECT_TRUE(reader.finish().ok());
}

TEST(JsonReader, SkipChecksWhatItSkips) {
    // Skipped text is held to the same rules as parsed text: a trailing comma, a byte invalid in
    // UTF-8, a 129th level and a cut-off literal each have to fail.
    const std::string bad[] = {R"({"a":[1,}])", "[\"\xff\"]", nested_arrays(129), R"({"a":tru})"};
    for (const auto& t : bad) {
        Reader reader(t);
        EXPECT_FALSE(reader.skip_value().ok()) << t;
    }
}

}  // namespace
}  // namespace corvane::json
