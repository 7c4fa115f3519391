/*
 * Checks how workspace records are read from JSON, and the exact errors when they cannot be. Two
 * kinds of list behave differently. Folders, prompts, tools, memories and notes are read straight
 * from text, so errors carry a position and repeated keys are refused. Models, knowledge and users
 * are parsed into a value first and converted afterwards, so conversion errors have no position,
 * the last of repeated keys wins, and the list may sit under a key of a wrapping object.
 */
#include "src/api/workspace_records.hpp"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// Reads `text` as T and returns the error text, or "" on success.
template <class T>
std::string read_error(const std::string& text) {
    // A read that wrongly succeeds shows up in a table as an empty string against the expected
    // message.
    auto r = JsonReader<T>::read(text);
    return r.ok() ? std::string() : r.error().to_string();
}

// The array form takes id, name, parent_id and is_expanded in that order. A null parent_id equals
// a missing one, whereas is_expanded is a plain boolean that defaults to false and rejects null.
TEST(FolderRead, ParentAndExpandedState) {
    auto folders = JsonReader<std::vector<Folder>>::read(
        R"([{"id":"f","name":"F"},{"id":"g","parent_id":null,"is_expanded":true},["h","H","f",false]])");
    ASSERT_TRUE(folders.ok()) << folders.error().to_string();
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_FALSE((*folders)[0].parent_id.has_value());
    EXPECT_FALSE((*folders)[0].is_expanded);
    EXPECT_FALSE((*folders)[1].parent_id.has_value());
    EXPECT_TRUE((*folders)[1].is_expanded);
    EXPECT_EQ((*folders)[2].parent_id, "f");
    EXPECT_EQ((*folders)[2].name, "H");
}

// Positions count from the start of the whole text, not of the item. In the first row the first
// folder ends at column 11, the second opens at 13, and its null fills columns 28 to 31, hence
// column 31.
TEST(TextRecordLists, ErrorsNameTheFirstProblem) {
    struct Case {
        std::string got;
        std::string want;
    };
    // The reads run while this array is being built; the loop below merely compares texts, and a
    // mismatch does not stop the later rows.
    const Case cases[] = {
        {read_error<std::vector<Folder>>(R"([{"id":"f"},{"is_expanded":null}])"),
         "invalid type: null, expected a boolean at line 1 column 31"},
        {read_error<std::vector<Folder>>(R"({"items":[]})"), "invalid type: map, expected a sequence at line 1 column 1"},
        {read_error<std::vector<Prompt>>(R"([{"id":3}])"), "invalid type: integer `3`, expected a string at line 1 column 8"},
        {read_error<std::vector<Tool>>(R"([{"name":"t","name":"u"}])"), "duplicate field `name` at line 1 column 19"},
        {read_error<std::vector<Memory>>(R"([{"updated_at":"5"}])"),
         "invalid type: string \"5\", expected i64 at line 1 column 18"},
        {read_error<std::vector<Note>>(R"([5])"), "invalid type: integer `5`, expected struct Note at line 1 column 2"},
        {read_error<Note>(R"({"id":"n"} {})"), "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A prompt without an id is valid, and null means the same as leaving it out. A number is still
// refused, as the table above shows.
TEST(PromptRead, IdIsOptional) {
    auto prompts = JsonReader<std::vector<Prompt>>::read(
        R"([{"command":"/a","name":"A","content":"x"},{"id":null},{"id":"p3","extra":{"k":[]}}])");
    ASSERT_TRUE(prompts.ok()) << prompts.error().to_string();
    ASSERT_EQ(prompts->size(), 3u);
    EXPECT_FALSE((*prompts)[0].id.has_value());
    EXPECT_EQ((*prompts)[0].command, "/a");
    EXPECT_FALSE((*prompts)[1].id.has_value());
    // Comparing the optional with a plain string passes only if it holds that string, so no
    // separate presence check is needed.
    EXPECT_EQ((*prompts)[2].id, "p3");
}

TEST(ToolRead, MetaNullOrMissingIsNone) {
    auto tools = JsonReader<std::vector<Tool>>::read(
        R"([{"id":"a","meta":null},{"id":"b"},{"id":"c","meta":{"description":"D"}}])");
    ASSERT_TRUE(tools.ok()) << tools.error().to_string();
    EXPECT_FALSE((*tools)[0].meta.has_value());
    EXPECT_FALSE((*tools)[1].meta.has_value());
    EXPECT_EQ((*tools)[2].meta, json::Value::parse(R"({"description":"D"})"));
}

// The time is in nanoseconds and fits a signed 64-bit integer, whose limit is about 9.2e18.
// Dividing by 1000000000 gives 1700000000 seconds, which falls in November 2023.
TEST(NoteRead, NanosecondTimesAndContent) {
    auto note = JsonReader<Note>::read(
        R"({"id":"n1","title":"T","data":{"content":{"md":"# Hi"}},"updated_at":1700000000000000000})");
    ASSERT_TRUE(note.ok()) << note.error().to_string();
    EXPECT_EQ(note->updated_at, 1700000000000000000);
    std::time_t seconds = note->updated_at / 1000000000;
    std::tm utc{};
    // UTC keeps the result independent of the machine's time zone. The year is counted from 1900
    // and the month from 0, so the stored 123 and 10 become 2023 and 11.
    gmtime_r(&seconds, &utc);
    EXPECT_EQ(utc.tm_year + 1900, 2023);
    EXPECT_EQ(utc.tm_mon + 1, 11);
    ASSERT_TRUE(note->data.has_value());
    EXPECT_EQ(*json::pointer(*note->data, "/content/md"), "# Hi");

    auto notes = JsonReader<std::vector<Note>>::read(R"([{"id":"a","data":null},{"id":"b"}])");
    ASSERT_TRUE(notes.ok());
    EXPECT_FALSE((*notes)[0].data.has_value());
}

TEST(MemoryRead, List) {
    auto memories = JsonReader<std::vector<Memory>>::read(R"([{"id":"m","content":"likes tea","updated_at":5}])");
    ASSERT_TRUE(memories.ok());
    EXPECT_EQ((*memories)[0].content, "likes tea");
    EXPECT_EQ((*memories)[0].updated_at, 5);
}

const char* M1 = R"({"id":"m1","name":"One","owned_by":"ollama","info":{"meta":{"hidden":false}},"context_length":8192})";
// Leaves out everything but id and name, to show what absent fields become.
const char* M2 = R"({"id":"m2","name":"Two"})";

// The same two models are read once inside an object and once as a bare array, and the results
// must agree.
TEST(ModelListRead, FoundUnderDataOrBare) {
    auto wrapped = JsonReader<std::vector<Model>>::read(std::string(R"({"object":"list","data":[)") + M1 + "," + M2 + "]}");
    auto bare = JsonReader<std::vector<Model>>::read(std::string("[") + M1 + "," + M2 + "]");
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().to_string();
    ASSERT_TRUE(bare.ok()) << bare.error().to_string();
    ASSERT_EQ(wrapped->size(), 2u);
    ASSERT_EQ(bare->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*wrapped)[i].id, (*bare)[i].id);
        EXPECT_EQ((*wrapped)[i].info, (*bare)[i].info);
        EXPECT_EQ((*wrapped)[i].context_length, (*bare)[i].context_length);
    }
    // Checked on the bare list alone; for info and context_length the loop above carries the
    // result over to the wrapped one.
    EXPECT_EQ((*bare)[0].owned_by, "ollama");
    EXPECT_EQ((*bare)[0].context_length, 8192u);
    EXPECT_FALSE((*bare)[1].info.has_value());
}

// When the wrapping key is missing, the object itself is taken for the list, so the complaint is
// about a map; when the key is there but null, it is about null. Text that is not valid JSON fails
// in the parsing step and so still has a position. An array with too many elements reports its
// length, 7, instead of trailing characters. The last number fits an unsigned 64-bit integer but
// not the signed field, which makes it an invalid value, not an invalid type.
TEST(ParsedValueLists, Table) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {read_error<std::vector<Model>>(R"({"object":"list"})"), "invalid type: map, expected a sequence"},
        {read_error<std::vector<Model>>(R"({"data":null})"), "invalid type: null, expected a sequence"},
        {read_error<std::vector<Model>>(R"([{"context_length":-1}])"), "invalid value: integer `-1`, expected u64"},
        {read_error<std::vector<Model>>(R"([{"context_length":4096.0}])"),
         "invalid type: floating point `4096.0`, expected u64"},
        {read_error<std::vector<Model>>(R"([{"id":)"), "EOF while parsing a value at line 1 column 7"},
        {read_error<std::vector<Model>>(R"([["a","b","c",null,null,1,2]])"),
         "invalid length 7, expected fewer elements in array"},
        {read_error<std::vector<Model>>(R"([true])"), "invalid type: boolean `true`, expected struct Model"},
        {read_error<std::vector<Knowledge>>(R"({"items":[{"id":"k","description":null}]})"),
         "invalid type: null, expected a string"},
        {read_error<std::vector<Knowledge>>("{}"), "invalid type: map, expected a sequence"},
        {read_error<std::vector<UserRow>>(R"({"users":[{"id":"u","last_active_at":1.5}]})"),
         "invalid type: floating point `1.5`, expected i64"},
        {read_error<std::vector<UserRow>>(R"(["x"])"), "invalid type: string \"x\", expected struct UserRow"},
        {read_error<std::vector<UserRow>>(R"([{"created_at":18446744073709551615}])"),
         "invalid value: integer `18446744073709551615`, expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The duplicate disappears while the text is parsed, so the conversion sees just "second". The
// same input in a tool list is an error.
TEST(ParsedValueLists, RepeatedKeyKeepsTheLast) {
    auto models = JsonReader<std::vector<Model>>::read(R"({"data":[{"id":"m","name":"first","name":"second"}]})");
    ASSERT_TRUE(models.ok()) << models.error().to_string();
    EXPECT_EQ((*models)[0].name, "second");
}

// Null clears the optional context_length and info, while an empty meta object is kept as given.
// The extra "total" beside the user list is ignored.
TEST(ParsedValueLists, NullsAndEmptyLists) {
    auto models = JsonReader<std::vector<Model>>::read(R"([{"id":"m","context_length":null,"info":null,"meta":{}}])");
    ASSERT_TRUE(models.ok()) << models.error().to_string();
    EXPECT_FALSE((*models)[0].context_length.has_value());
    EXPECT_FALSE((*models)[0].info.has_value());
    EXPECT_EQ((*models)[0].meta, json::Value::object());

    auto knowledge = JsonReader<std::vector<Knowledge>>::read("[]");
    ASSERT_TRUE(knowledge.ok());
    EXPECT_TRUE(knowledge->empty());

    auto users = JsonReader<std::vector<UserRow>>::read(
        R"({"users":[{"id":"u1","name":"A","email":"a@x","role":"admin","last_active_at":3,"created_at":2}],"total":1})");
    ASSERT_TRUE(users.ok()) << users.error().to_string();
    EXPECT_EQ((*users)[0].role, "admin");
    EXPECT_EQ((*users)[0].last_active_at, 3);
}

// Calls the conversions on single values, without the list around them. The array form of a model
// starts with id, name, owned_by and info, and may end there. Times are signed, so -5 is kept.
TEST(RecordFromValue, ArrayFormAndObjectForm) {
    auto model = model_from_value(json::Value::parse(R"(["m","M","me",{"a":1}])"));
    ASSERT_TRUE(model.ok()) << model.error().to_string();
    EXPECT_EQ(model->id, "m");
    EXPECT_EQ(model->owned_by, "me");
    EXPECT_EQ(model->info, json::Value::parse(R"({"a":1})"));

    auto k = knowledge_from_value(json::Value::parse(R"({"id":"k","updated_at":-5,"files":[1]})"));
    ASSERT_TRUE(k.ok()) << k.error().to_string();
    EXPECT_EQ(k->updated_at, -5);

    auto u = user_from_value(json::Value::parse(R"({"role":null})"));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().to_string(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace corvane::api
