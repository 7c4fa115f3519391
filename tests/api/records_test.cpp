/*
 * Feeds literal JSON texts to the record readers and checks either the record that comes back or
 * the exact error text with its line and column. The table tests hand their rows to one shared
 * loop, which takes the success or the failure branch by whether a row names an error. Together
 * the rows fix what a reader accepts: object or array form, unknown keys skipped, defaults for
 * absent fields, and no duplicate keys. Messages are compared in full, so a change of wording or
 * of column counting breaks many rows at once.
 */
#include "src/api/records.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/value_reader.hpp"

namespace corvane::api {
namespace {

// One row of a reading table: the answer text and either the exact error
// text, or a check of the record read.
template <class T>
struct Case {
    std::string text;
    std::string error;  // empty when the read must succeed
    // Not called when an error is expected.
    std::function<void(const T&)> check;  // may be empty
};

// T must be named at the call, because it cannot be deduced from braced rows; it selects which
// JsonReader is under test.
template <class T>
void run_cases(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        // Adds the row's text to failures below, including those raised inside check; without it
        // they would all point at the same few lines.
        SCOPED_TRACE(c.text);
        auto result = JsonReader<T>::read(c.text);
        if (c.error.empty()) {
            // A failed ASSERT returns from run_cases and skips the remaining rows, while a failed
            // EXPECT lets the loop go on. It has to come before *result, since a failed read has
            // no record to check. An ASSERT inside check leaves just that lambda.
            ASSERT_TRUE(result.ok()) << result.error().to_string();
            if (c.check) c.check(*result);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().to_string(), c.error);
        }
    }
}

// Builds balanced empty arrays: nest(2) is "[[]]". Used as the value of an object key, nest(127)
// still reads, and nest(128) is refused at its last opening bracket: 5 characters of {"x": plus
// 128 brackets give column 133.
std::string nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The error rows show where a position points. A scalar of the wrong type is reported at its last
// character: in {"role":null} the null fills columns 9 to 12, so the column is 12. Columns restart
// on each line, and empty input gives column 0.
TEST(SessionUserRead, Table) {
    run_cases<SessionUser>({
        {R"({"id":"u1","email":"a@b.c","name":"Ann","role":"admin","profile_image_url":"/p.png",
            "token":"tok","permissions":{"chat":{"edit":true}},"extra":[1,{"x":null}]})",
         "",
         [](const SessionUser& u) {
             EXPECT_EQ(u.id, "u1");
             EXPECT_EQ(u.email, "a@b.c");
             EXPECT_EQ(u.name, "Ann");
             EXPECT_EQ(u.role, "admin");
             EXPECT_EQ(u.profile_image_url, "/p.png");
             EXPECT_EQ(u.token, "tok");
             // Guards the dereference below; reading an empty optional would be undefined
             // behaviour.
             ASSERT_TRUE(u.permissions.has_value());
             EXPECT_EQ(*u.permissions, json::Value::parse(R"({"chat":{"edit":true}})"));
         }},
        {R"({"id":"u1"})", "",
         [](const SessionUser& u) {
             EXPECT_EQ(u.token, "");
             EXPECT_FALSE(u.permissions.has_value());
         }},
        {R"({"permissions":null})", "", [](const SessionUser& u) { EXPECT_FALSE(u.permissions.has_value()); }},
        {R"({"permissions":{}})", "",
         [](const SessionUser& u) {
             ASSERT_TRUE(u.permissions.has_value());
             // An empty object counts as present, unlike the null in the row before, so callers
             // can tell the two apart.
             EXPECT_EQ(*u.permissions, json::Value::object());
         }},
        {R"(["u1","a@b.c","Ann"])", "",
         [](const SessionUser& u) {
             EXPECT_EQ(u.id, "u1");
             EXPECT_EQ(u.email, "a@b.c");
             EXPECT_EQ(u.name, "Ann");
             // An array fills fields by position and may stop early; the fields it does not reach
             // keep their defaults.
             EXPECT_EQ(u.role, "");
         }},
        {R"({"role":null})", "invalid type: null, expected a string at line 1 column 12"},
        {"{\n  \"id\": \"u1\",\n  \"token\": 7\n}", "invalid type: integer `7`, expected a string at line 3 column 12"},
        {R"({"permissions":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 25"},
        {R"("u1")", "invalid type: string \"u1\", expected struct SessionUser at line 1 column 4"},
        {"<html>", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    });
}

// Array form takes id, title, updated_at and created_at in that order. A fifth element is an error
// placed at its first character, column 14 in ["a","b",1,2,3]. A skipped key still has its value
// parsed, so broken JSON under an unknown key fails the whole read. Keys match by exact case,
// which is why "ID" does not collide with "id".
TEST(ChatListItemRead, Table) {
    run_cases<ChatListItem>({
        {R"({"id":"c1","title":"T","updated_at":1700000001,"created_at":1700000000})", "",
         [](const ChatListItem& c) {
             EXPECT_EQ(c.id, "c1");
             EXPECT_EQ(c.title, "T");
             EXPECT_EQ(c.updated_at, 1700000001);
             EXPECT_EQ(c.created_at, 1700000000);
         }},
        {R"(["c1","Title"])", "",
         [](const ChatListItem& c) {
             EXPECT_EQ(c.id, "c1");
             EXPECT_EQ(c.title, "Title");
             EXPECT_EQ(c.updated_at, 0);
             EXPECT_EQ(c.created_at, 0);
         }},
        {"[]", "", [](const ChatListItem& c) { EXPECT_EQ(c.id, ""); }},
        {R"({"x":{"a":[1,{"b":null}]},"id":"c","y":[[]],"ID":"other"})", "",
         [](const ChatListItem& c) { EXPECT_EQ(c.id, "c"); }},
        {R"({"created_at":-9223372036854775808,"updated_at":9223372036854775807})", "",
         [](const ChatListItem& c) {
             // Both ends of the signed 64-bit range must survive unchanged. One step beyond either
             // end is reported as an invalid value, whereas a number written with a fraction or
             // exponent, even 1e3, is an invalid type.
             EXPECT_EQ(c.created_at, INT64_MIN);
             EXPECT_EQ(c.updated_at, INT64_MAX);
         }},
        {R"({"id":"c1","title":null})", "invalid type: null, expected a string at line 1 column 23"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"(["a","b",1,2,3])", "trailing characters at line 1 column 14"},
        {R"({"created_at":1700000000.0})",
         "invalid type: floating point `1700000000.0`, expected i64 at line 1 column 26"},
        {R"({"created_at":"1700000000"})",
         "invalid type: string \"1700000000\", expected i64 at line 1 column 26"},
        {R"({"created_at":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 17"},
        {R"({"created_at":null})", "invalid type: null, expected i64 at line 1 column 18"},
        {R"({"created_at":true})", "invalid type: boolean `true`, expected i64 at line 1 column 18"},
        {R"({"created_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
        {R"({"created_at":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 34"},
        {R"({"id":["c"]})", "invalid type: sequence, expected a string at line 1 column 7"},
        {R"({"x":[1,}],"id":"c"})", "expected value at line 1 column 9"},
        {R"({"id":"c"} x)", "trailing characters at line 1 column 12"},
        {R"({"id":"c")", "EOF while parsing an object at line 1 column 9"},
        {"7", "invalid type: integer `7`, expected struct ChatListItem at line 1 column 1"},
        {R"({"x":)" + nest(127) + "}", "", [](const ChatListItem& c) { EXPECT_EQ(c.id, ""); }},
        {R"({"x":)" + nest(128) + "}", "recursion limit exceeded at line 1 column 133"},
    });
}

// Makes twelve items of which the tenth has a null title. The expected column follows from the
// text: the opening bracket, nine items of 23 characters and nine commas make 217, and the 24
// characters up to the end of null bring it to 241. Changing the item text here means recomputing
// that column.
std::string page_with_bad_tenth_item() {
    std::string text = "[";
    for (int i = 1; i <= 12; ++i) {
        if (i > 1) text += ",";
        text += i == 10 ? R"({"id":"c10","title":null})" : R"({"id":"c)" + std::to_string(i) + R"(","title":"t"})";
    }
    return text + "]";
}

// One bad item fails the whole list, even with good items on both sides of it. A container of the
// wrong kind is reported at its opening character, so {} gives column 1, while null gives column
// 4.
TEST(ChatListRead, Table) {
    run_cases<std::vector<ChatListItem>>({
        {"[]", "", [](const std::vector<ChatListItem>& l) { EXPECT_TRUE(l.empty()); }},
        {" [ {\"id\":\"a\"} , [\"b\",\"B\",5] ] ", "",
         [](const std::vector<ChatListItem>& l) {
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(l[0].id, "a");
             EXPECT_EQ(l[1].id, "b");
             EXPECT_EQ(l[1].title, "B");
             EXPECT_EQ(l[1].updated_at, 5);
         }},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"[1]", "invalid type: integer `1`, expected struct ChatListItem at line 1 column 2"},
        {page_with_bad_tenth_item(), "invalid type: null, expected a string at line 1 column 241"},
        {R"([{"id":"a"},])", "trailing comma at line 1 column 13"},
        {R"([{"id":"a"})", "EOF while parsing a list at line 1 column 11"},
    });
}

// Null is accepted for pinned, share_id, folder_id, tasks and chat, but not for archived, which is
// a plain boolean. The array form holds ten elements; the eleventh in the last row begins at
// column 48 and is refused there.
TEST(ChatRecordRead, Table) {
    using R = ChatRecord;
    run_cases<R>({
        {R"({"id":"c1","title":"T","chat":{"history":{"messages":{},"currentId":null},"title":"T"},
            "updated_at":2,"created_at":1,"share_id":"s","archived":true,"pinned":true,
            "folder_id":"f","tasks":[{"id":"t"},1]})",
         "",
         [](const R& c) {
             EXPECT_EQ(c.id, "c1");
             EXPECT_EQ(c.chat, json::Value::parse(R"({"history":{"messages":{},"currentId":null},"title":"T"})"));
             EXPECT_EQ(c.updated_at, 2);
             EXPECT_EQ(c.created_at, 1);
             EXPECT_EQ(c.share_id, "s");
             EXPECT_TRUE(c.archived);
             // Comparing with true checks the value as well as its presence; testing the optional
             // by itself would also pass for a stored false.
             EXPECT_EQ(c.pinned, true);
             EXPECT_EQ(c.folder_id, "f");
             ASSERT_TRUE(c.tasks.has_value());
             EXPECT_EQ(c.tasks->size(), 2u);
         }},
        {R"({"id":"c1"})", "",
         [](const R& c) {
             // The chat field is not optional: missing and null both end up as a null value.
             EXPECT_TRUE(c.chat.is_null());
             EXPECT_FALSE(c.tasks.has_value());
             EXPECT_FALSE(c.pinned.has_value());
             EXPECT_FALSE(c.share_id.has_value());
             EXPECT_FALSE(c.archived);
         }},
        {R"({"pinned":null,"share_id":null,"folder_id":null,"tasks":null,"chat":null})", "",
         [](const R& c) {
             EXPECT_FALSE(c.pinned.has_value());
             EXPECT_FALSE(c.share_id.has_value());
             EXPECT_FALSE(c.folder_id.has_value());
             EXPECT_FALSE(c.tasks.has_value());
             EXPECT_TRUE(c.chat.is_null());
         }},
        {R"({"tasks":[]})", "",
         [](const R& c) {
             // An empty task list stays distinct from an absent one.
             ASSERT_TRUE(c.tasks.has_value());
             EXPECT_TRUE(c.tasks->empty());
         }},
        {R"({"chat":{"big":18446744073709551615,"neg":-1,"f":1.0}})", "",
         [](const R& c) {
             // This number is 2^64 - 1, too large for a signed 64-bit integer, so it has to be
             // kept as unsigned. Likewise 1.0 must stay a float and not collapse to the integer 1.
             EXPECT_TRUE(c.chat["big"].is_number_unsigned());
             EXPECT_TRUE(c.chat["neg"].is_number_integer());
             EXPECT_TRUE(c.chat["f"].is_number_float());
         }},
        {R"({"created_at":1700000000})", "", [](const R& c) { EXPECT_EQ(c.created_at, 1700000000); }},
        {R"({"archived":null})", "invalid type: null, expected a boolean at line 1 column 16"},
        {R"({"pinned":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
        {R"({"tasks":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"share_id":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"chat":{"history":{"currentId":"a","currentId":"b"}}})",
         "duplicate field `currentId` at line 1 column 47"},
        {R"({"created_at":1700000000.0})",
         "invalid type: floating point `1700000000.0`, expected i64 at line 1 column 26"},
        {R"({"id":"c","id":"c"})", "duplicate field `id` at line 1 column 14"},
        {"[]", "", [](const R& c) { EXPECT_TRUE(c.chat.is_null()); }},
        {R"(["c","t",{"k":1},3,4,null,false,null,null,null,"extra"])", "trailing characters at line 1 column 48"},
    });
}

// A free-form value follows the same duplicate rule as the records, even when both entries are
// equal. The error falls on the closing quote of the second key, column 10, before its value is
// read.
TEST(ValueRead, ParsesStrictly) {
    auto v = JsonReader<json::Value>::read(R"({"a":[1,2.5,"x"]})");
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
    auto dup = JsonReader<json::Value>::read(R"({"a":1,"a":1})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().to_string(), "duplicate field `a` at line 1 column 10");
}

}  // namespace
}  // namespace corvane::api
