/*
 * Exercises the code that turns a coding session into JSON text, writes it as one file per session
 * and reads the folder back. The plain tests compare text and values in memory: serialize_session
 * against a fixed document, read_session against good and bad input, and the small helpers for
 * titles, names, new sessions and the folder path. The StoreFolder tests work on real files in a
 * temporary folder, often placing files there by hand so that load_sessions_from meets input the
 * saver would not write. Most start from the same sample session and change one field, so a
 * failure points at that field. Only the last two tests choose the folder through environment
 * variables.
 */
#include "src/app/code_mode/session_store.hpp"
#include "src/agent/permission_mode.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::app::code_mode {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Both ids have the version 4 UUID shape, with a 4 opening the third group and 8 or 9 opening the
// fourth. The shape matters because the loader drops a session whose id is not a UUID.
constexpr const char* ID_A = "0d9c2f4e-3b1a-4c5d-8e6f-7a8b9c0d1e2f";
constexpr const char* ID_B = "1e0d3a5f-4c2b-4d6e-9f70-8b9cad0e1f30";

// The two tool calls are opposites on purpose: the first has a result, a diff and undo data, the
// second has none of them. Between them they show how set and unset optional fields are written.
// Changing a value here also means changing the expected JSON text in the first test.
Session sample_session() {
    Session s;
    s.id = ID_A;
    s.title = "Fix the bug";
    s.folder = "/home/u/p";
    s.model = "qwen";
    s.created_at = 100;
    s.updated_at = 200;
    s.items.push_back(Item{Item::User{"fix it", 150}});
    Item::Assistant reply;
    reply.text = "<think>hm</think>done";
    reply.reasoning_secs = 3;
    reply.model = "qwen";
    reply.ts = 160;
    reply.done = true;
    // The keys are given in reverse order. nlohmann::json keeps object keys sorted, so
    // prompt_tokens comes out before total_tokens in the file, and undo likewise gets before ahead
    // of path.
    reply.usage = nlohmann::json{{"total_tokens", 12}, {"prompt_tokens", 10}};
    ToolCall edit;
    edit.id = "call_1";
    edit.name = "edit_file";
    edit.arguments = R"({"path":"a.c"})";
    // The minus sign here is a non-ASCII character, and the expected text holds it as raw UTF-8,
    // so the writer must not turn it into an escape.
    edit.result = "Edited a.c (+1 \u22121 lines).";
    edit.diff = "--- a/a.c\n";
    edit.status = ToolCallStatus::Done;
    edit.undo = nlohmann::json{{"path", "/home/u/p/a.c"}, {"before", nullptr}};
    ToolCall list;
    list.id = "call_2";
    list.name = "list_files";
    // Arguments are stored as a string and not as nested JSON, so text that does not parse, such
    // as this lone brace, still survives a save.
    list.arguments = "{";
    list.status = ToolCallStatus::Denied;
    reply.tool_calls = {edit, list};
    s.items.push_back(Item{reply});
    return s;
}

TEST(SessionStore, WritesKeysInFixedOrderWithTwoSpaceIndentAndNoFinalNewline) {
    auto text = serialize_session(sample_session());
    ASSERT_TRUE(text.ok());
    // The comparison is byte for byte. The literal closes right after the last brace, which is
    // what checks that no newline ends the file. A call without undo data has no undo key at all,
    // while its missing result and diff are written as null.
    const std::string expected = R"({
  "id": "0d9c2f4e-3b1a-4c5d-8e6f-7a8b9c0d1e2f",
  "title": "Fix the bug",
  "folder": "/home/u/p",
  "model": "qwen",
  "created_at": 100,
  "updated_at": 200,
  "items": [
    {
      "role": "user",
      "text": "fix it",
      "ts": 150
    },
    {
      "role": "assistant",
      "text": "<think>hm</think>done",
      "reasoning": "",
      "reasoning_secs": 3,
      "tool_calls": [
        {
          "id": "call_1",
          "name": "edit_file",
          "arguments": "{\"path\":\"a.c\"}",
          "result": "Edited a.c (+1 −1 lines).",
          "diff": "--- a/a.c\n",
          "status": "done",
          "undo": {
            "before": null,
            "path": "/home/u/p/a.c"
          }
        },
        {
          "id": "call_2",
          "name": "list_files",
          "arguments": "{",
          "result": null,
          "diff": null,
          "status": "denied"
        }
      ],
      "model": "qwen",
      "ts": 160,
      "error": null,
      "done": true,
      "usage": {
        "prompt_tokens": 10,
        "total_tokens": 12
      }
    }
  ]
})";
    EXPECT_EQ(*text, expected);

    // With no items the array must stay on one line as [] and still be present.
    Session empty = sample_session();
    empty.items.clear();
    auto short_text = serialize_session(empty);
    ASSERT_TRUE(short_text.ok());
    EXPECT_NE(short_text->find("\"items\": []\n}"), std::string::npos);
}

TEST(SessionStore, ReadsBackWhatItWrites) {
    Session s = sample_session();
    auto text = serialize_session(s);
    ASSERT_TRUE(text.ok());
    auto back = read_session(*text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, s);
}

TEST(SessionStore, ReadingDefaultsAndLeniency) {
    // The keys are out of order, and unknown ones sit at three levels: extra in an item, x in a
    // call and unknown at the top. The reader must accept all of this. The id is just "i", so
    // read_session itself does not insist on a UUID; that check shows up when a folder is loaded.
    auto s = read_session(R"({"items":[
        {"ts":5,"model":"m","role":"assistant","extra":1},
        {"role":"assistant","model":"m","ts":6,"done":false,"usage":null,"reasoning_secs":null,
         "tool_calls":[{"id":"c","name":"n","arguments":"not json","status":"done","undo":null,"x":2}]}
      ],"id":"i","title":"t","folder":"/f","model":"m","created_at":-3,"updated_at":9223372036854775807,
      "unknown":{"a":[1,2]}})");
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    EXPECT_EQ(s->created_at, -3);
    // This is the largest signed 64-bit value and must be kept exactly. One more,
    // 9223372036854775808, is refused in the test for bad input.
    EXPECT_EQ(s->updated_at, INT64_MAX);
    ASSERT_EQ(s->items.size(), 2u);
    const auto& first = std::get<Item::Assistant>(s->items[0].kind);
    // A reply without a done key counts as finished; only an explicit false makes it unfinished.
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.text, "");
    EXPECT_TRUE(first.tool_calls.empty());
    EXPECT_FALSE(first.reasoning_secs);
    const auto& second = std::get<Item::Assistant>(s->items[1].kind);
    EXPECT_FALSE(second.done);
    EXPECT_FALSE(second.usage);
    ASSERT_EQ(second.tool_calls.size(), 1u);
    EXPECT_EQ(second.tool_calls[0].arguments, "not json");
    EXPECT_FALSE(second.tool_calls[0].undo);

    auto no_items = read_session(R"({"id":"i","title":"t","folder":"/f","model":"m","created_at":1,"updated_at":2})");
    ASSERT_TRUE(no_items.ok());
    EXPECT_TRUE(no_items->items.empty());
    // Written again, the null undo is left out and the null usage stays null.
    Session copy = *s;
    copy.id = ID_A;
    auto text = serialize_session(copy);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find("\"undo\""), std::string::npos);
    EXPECT_NE(text->find("\"usage\": null"), std::string::npos);
}

// One bad value anywhere fails the whole read, so no partly filled session comes back. The entries
// share a valid head and valid surroundings, so that the named defect is the reason for the
// refusal.
TEST(SessionStore, RejectsWholeFileOnBadInput) {
    const std::string head = R"("id":"i","title":"t","folder":"/f","model":"m","created_at":1,"updated_at":2)";
    auto with_items = [&](const std::string& items) { return "{" + head + ",\"items\":[" + items + "]}"; };
    const std::string call = R"({"id":"c","name":"n","arguments":"{}","status":"done"})";
    // Repeated keys need their own check, since a plain nlohmann::json parse keeps just one of the
    // values and hides the repeat. Missing and null are also different things: an absent text or
    // done gets a default, but a null one is an error. The truncated case keeps 40 characters,
    // which ends inside the "model" key of the head.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"repeated title", R"({"title":"a",)" + head + "}"},
        {"repeated key in an item", with_items(R"({"role":"assistant","model":"m","ts":1,"text":"a","text":"b"})")},
        {"negative reasoning_secs", with_items(R"({"role":"assistant","model":"m","ts":1,"reasoning_secs":-1})")},
        {"fractional ts", with_items(R"({"role":"user","text":"x","ts":1.5})")},
        {"ts beyond i64", with_items(R"({"role":"user","text":"x","ts":9223372036854775808})")},
        {"unknown status", with_items(R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","arguments":"{}","status":"paused"}]})")},
        {"status in capitals", with_items(R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","arguments":"{}","status":"Done"}]})")},
        {"system role", with_items(R"({"role":"system","text":"x","ts":1})")},
        {"role in capitals", with_items(R"({"role":"User","text":"x","ts":1})")},
        {"missing role", with_items(R"({"text":"x","ts":1})")},
        {"null text", with_items(R"({"role":"assistant","model":"m","ts":1,"text":null})")},
        {"null done", with_items(R"({"role":"assistant","model":"m","ts":1,"done":null})")},
        {"missing model", with_items(R"({"role":"assistant","ts":1})")},
        {"missing arguments", with_items(R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","status":"done"}]})")},
        {"repeated key in a call", with_items(R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","id":"d","name":"n","arguments":"{}","status":"done"}]})")},
        {"missing created_at", R"({"id":"i","title":"t","folder":"/f","model":"m","updated_at":2})"},
        {"truncated file", with_items(call).substr(0, 40)},
        {"not an object", "[]"},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(read_session(text).ok()) << name;
}

// GoogleTest builds a new fixture object for each test, so no files carry over from one to the
// next.
class StoreFolder : public ::testing::Test {
protected:
    TempDir dir;
    // Initialised from dir, so it has to be declared after it. The path is only computed here; the
    // folder does not exist until a test or a save creates it.
    fs::path folder = dir / "code-sessions";
};

TEST_F(StoreFolder, SaveWritesOwnerOnlyFileAtomically) {
    Session s = sample_session();
    ASSERT_TRUE(save_session_in(folder, s).ok());
    const fs::path file = folder / (s.id + ".json");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file), *serialize_session(s));

    // The second save goes over an existing file. It must replace the whole content and leave
    // exactly one entry in the folder, so a leftover temporary would make the count 2.
    s.title = "second";
    ASSERT_TRUE(save_session_in(folder, s).ok());
    EXPECT_EQ(read_file(file), *serialize_session(s));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) ++files, (void)e;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(StoreFolder, SaveRemovesTemporariesOfKilledSaves) {
    Session s = sample_session();
    fs::create_directories(folder);
    // These names follow the pattern of a temporary file for this session: a dot, the id, .json
    // and a six-character suffix. Both match it, so age alone decides which one the save removes.
    const fs::path stale = folder / ("." + s.id + ".json.Ab12Cd");
    const fs::path fresh = folder / ("." + s.id + ".json.Xy34Zw");
    for (const auto& p : {stale, fresh}) std::ofstream(p) << "{}";
    // The time is set back after the streams have closed, because a later write would move it
    // forward again. One file is now an hour old and the other a moment old, and the limit for
    // removal lies between the two.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(save_session_in(folder, s).ok());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)) << "a save still running elsewhere keeps its file";
    EXPECT_TRUE(fs::exists(folder / (s.id + ".json")));
}

TEST_F(StoreFolder, SaveRefusesWhatWouldBreakTheOldFile) {
    Session s = sample_session();
    ASSERT_TRUE(save_session_in(folder, s).ok());
    const std::string before = read_file(folder / (s.id + ".json"));

    Session bad_folder = s;
    // The byte 0xff never occurs in valid UTF-8, so this path cannot be written as JSON text. The
    // save has to fail before it replaces anything, which is why the old file is compared
    // afterwards.
    bad_folder.folder = std::string("/home/\xff/p");
    auto status = save_session_in(folder, bad_folder);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().to_string(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(folder / (s.id + ".json")), before);

    Session escaping = s;
    // The id becomes the file name, so this one would resolve to escaped.json beside the sessions
    // folder instead of inside it. The save must refuse it and create nothing there.
    escaping.id = "../escaped";
    EXPECT_FALSE(save_session_in(folder, escaping).ok());
    EXPECT_FALSE(fs::exists(dir / "escaped.json"));
}

TEST_F(StoreFolder, LoadsOnlyJsonFilesAndSkipsTheRestSilently) {
    Session a = sample_session();
    Session b = sample_session();
    b.id = ID_B;
    b.updated_at = 300;
    fs::create_directories(folder);
    write_file(folder / "a.json", *serialize_session(a));
    // Only the last extension counts, so a further dot in the name is fine. The file name also
    // need not match the id inside.
    write_file(folder / "v1.2.json", *serialize_session(b));
    const std::string valid = *serialize_session(a);
    // To std::filesystem a name that is just .json has no extension, since the leading dot belongs
    // to the stem.
    write_file(folder / ".json", valid);
    Session hidden = sample_session();
    hidden.id = "3f0c1c9e-8d4b-4c55-9a0e-2b7d6f1a4c11";
    // Later than the other sessions, so if a file whose name starts with a dot were read, this
    // session would come first in the result and the checks below would fail.
    hidden.updated_at = 900;
    write_file(folder / (".hidden.json"), *serialize_session(hidden));
    write_file(folder / ("." + hidden.id + ".json"), *serialize_session(hidden));
    write_file(folder / "b.JSON", valid);
    write_file(folder / "notes.txt", valid);
    write_file(folder / "x.json.bak", valid);
    write_file(folder / "d.json", "{\"id\":");
    fs::create_directories(folder / "c.json");
    Session foreign = a;
    // This file is well-formed JSON and parses, but its id is not a UUID, so the loader leaves it
    // out.
    foreign.id = "not-a-uuid";
    write_file(folder / "e.json", *serialize_session(foreign));

    auto sessions = load_sessions_from(folder);
    // Two sessions remain, newest first: updated_at 300 comes before 200.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, ID_B);
    EXPECT_EQ(sessions[1].id, ID_A);
    EXPECT_EQ(read_file(folder / "d.json"), "{\"id\":") << "unreadable files stay untouched";
    // A folder that does not exist gives an empty list and no error, as on a first start.
    EXPECT_TRUE(load_sessions_from(dir / "missing").empty());
}

TEST_F(StoreFolder, OnlyRegularFilesAreReadAndTheRestIsNamed) {
    Session good = sample_session();
    good.id = ID_A;
    const std::string valid = *serialize_session(good);
    write_file(folder / "good.json", valid);
    // A reader that followed this link would never reach the end of the data.
    fs::create_symlink("/dev/zero", folder / "zero.json");
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does so here.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    write_file(dir / "elsewhere.json", valid);
    // The target is a regular file with valid content, so the refusal is about the link itself and
    // not about what it points to.
    fs::create_symlink(dir / "elsewhere.json", folder / "link.json");
    fs::create_directories(folder / "folder.json");

    // Read on another thread: a pipe or an endless device must not hold the load up.
    auto loading = std::async(std::launch::async, [&] {
        std::vector<std::string> skipped;
        auto sessions = load_sessions_from(folder, &skipped);
        return std::make_pair(std::move(sessions), std::move(skipped));
    });
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the load never returned";
    auto [sessions, skipped] = loading.get();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, ID_A);
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"folder.json (it is not a regular file)", "link.json (it is a link)",
                                                 "pipe.json (it is not a regular file)", "zero.json (it is a link)"}));

    // The size limit, checked on the file that was opened.
    const struct {
        // The limit is inclusive: a file of exactly that many bytes is read, and a limit one byte
        // lower refuses it.
        size_t limit;
        bool read;
    } limits[] = {{valid.size(), true}, {valid.size() - 1, false}};
    for (const auto& l : limits) {
        auto text = read_session_file(folder / "good.json", l.limit);
        EXPECT_EQ(text.ok(), l.read) << l.limit;
        if (text) {
            EXPECT_EQ(*text, valid);
        }
    }
    EXPECT_EQ(read_session_file(folder / "good.json", size_t{3} << 20).value(), valid);
    // This must run before big.json is written below, because it checks that a missing file
    // reports the system's own error text.
    EXPECT_EQ(read_session_file(dir / "big.json", size_t{1} << 20).error().to_string(), "No such file or directory");
    // One byte over the limit: 1 MiB is 1,048,576 bytes and the file has 1,048,577. The message
    // gives the limit in MiB, not the size of the file.
    write_file(dir / "big.json", std::string((size_t{1} << 20) + 1, ' '));
    EXPECT_EQ(read_session_file(dir / "big.json", size_t{1} << 20).error().to_string(), "it is larger than 1 MiB");
}

TEST_F(StoreFolder, LoadRepairsUnfinishedCallsWithoutRewritingTheFile) {
    // The first three calls are in states that only make sense while a session is live. After
    // loading they must be Interrupted. A result already present, "r", is kept, and a missing one
    // is filled with INTERRUPTED_RESULT. The fourth call had already ended in an error and stays
    // as it was.
    const std::string text = std::string(R"({"id":")") + ID_A + R"(","title":"t","folder":"/f","model":"m",
      "created_at":1,"updated_at":2,"items":[{"role":"assistant","model":"m","ts":1,"done":false,"tool_calls":[
      {"id":"a","name":"read_file","arguments":"{}","status":"running","result":"r"},
      {"id":"b","name":"read_file","arguments":"{}","status":"pending"},
      {"id":"c","name":"read_file","arguments":"{}","status":"waiting_approval"},
      {"id":"d","name":"read_file","arguments":"{}","status":"error","result":"e"}]}]})";
    write_file(folder / "s.json", text);
    auto sessions = load_sessions_from(folder);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& reply = std::get<Item::Assistant>(sessions[0].items[0].kind);
    // The file says done is false, but nothing is still producing this reply after a load, so it
    // is marked finished.
    EXPECT_TRUE(reply.done);
    const std::vector<std::pair<ToolCallStatus, std::string>> expected = {
        {ToolCallStatus::Interrupted, "r"},
        {ToolCallStatus::Interrupted, std::string(INTERRUPTED_RESULT)},
        {ToolCallStatus::Interrupted, std::string(INTERRUPTED_RESULT)},
        {ToolCallStatus::Error, "e"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reply.tool_calls[i].status, expected[i].first) << i;
        EXPECT_EQ(reply.tool_calls[i].result, expected[i].second) << i;
    }
    // The repair exists only in memory; the file must stay byte for byte the same.
    EXPECT_EQ(read_file(folder / "s.json"), text);
}

// Checks that the sort by time is stable. With times 5, 9, 5 and 5 only the second session moves,
// to the front, and the other three keep the order in which the directory lists them.
TEST_F(StoreFolder, EqualTimesKeepTheListingOrder) {
    const char* ids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                         "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004"};
    const std::int64_t times[] = {5, 9, 5, 5};
    for (int i = 0; i < 4; ++i) {
        Session s = sample_session();
        s.id = ids[i];
        s.updated_at = times[i];
        ASSERT_TRUE(save_session_in(folder, s).ok());
    }
    std::vector<std::string> listing;
    // The order is read from the folder itself after all the saves, as it depends on the file
    // system. The stem of each name is the id.
    for (const auto& e : fs::directory_iterator(folder)) listing.push_back(e.path().stem().string());
    std::vector<std::string> expected = {ids[1]};
    for (const auto& id : listing)
        if (id != ids[1]) expected.push_back(id);

    auto sessions = load_sessions_from(folder);
    std::vector<std::string> got;
    for (const auto& s : sessions) got.push_back(s.id);
    EXPECT_EQ(got, expected);
}

TEST(SessionStore, TitlesFromTheFirstPrompt) {
    const std::string sixty_one(61, 'x');
    // The title is the first line that is not blank, trimmed, with Unicode spaces such as U+3000
    // trimmed too. Up to 60 characters are kept whole, so 60 y's stay. At 61 the title becomes the
    // first 57 plus an ellipsis. The last case has 61 characters but 64 bytes. Blank prompts fall
    // back to a fixed title.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n\n   fix the bug  \r\nmore", "fix the bug"},
        {sixty_one, std::string(57, 'x') + "\u2026"},
        {std::string(60, 'y'), std::string(60, 'y')},
        {"   \n  \t", "New session"},
        {"", "New session"},
        {"\u00a0\u3000hello\u2003", "hello"},
        {std::string(58, 'x') + "\u00e9\u00e9\u00e9", std::string(57, 'x') + "\u2026"},
    };
    for (const auto& [prompt, title] : cases) EXPECT_EQ(session_title(prompt), title) << prompt;
}

TEST(SessionStore, StoredNamesOfStatusesAndPermissionModes) {
    // These names are what session files contain, so changing one would make existing files
    // unreadable, because an unknown status fails the whole read.
    const std::vector<std::pair<ToolCallStatus, std::string>> statuses = {
        {ToolCallStatus::Pending, "pending"}, {ToolCallStatus::WaitingApproval, "waiting_approval"},
        {ToolCallStatus::Running, "running"}, {ToolCallStatus::Done, "done"},
        {ToolCallStatus::Error, "error"},     {ToolCallStatus::Denied, "denied"},
        {ToolCallStatus::Interrupted, "interrupted"},
    };
    for (const auto& [status, name] : statuses) {
        EXPECT_EQ(tool_call_status_name(status), name);
        EXPECT_EQ(parse_tool_call_status(name), status);
        // Relies on the order of the enumerators: Pending, WaitingApproval and Running must come
        // no later than Running, and the finished states after it. A new status has to be placed
        // with this in mind.
        EXPECT_EQ(is_unfinished(status), status <= ToolCallStatus::Running) << name;
    }
    using agent::PermissionMode;
    for (auto mode : {PermissionMode::Ask, PermissionMode::AutoEdit, PermissionMode::Auto})
        EXPECT_EQ(agent::parse_permission_mode(agent::permission_mode_name(mode)), mode);
    EXPECT_EQ(agent::permission_mode_name(PermissionMode::AutoEdit), "AutoEdit");
    // Parsing is exact in case and spelling, with no lenient variants.
    EXPECT_FALSE(agent::parse_permission_mode("auto"));
    EXPECT_FALSE(agent::parse_permission_mode("Auto-Edit"));
}

TEST(SessionStore, NewSessionHasRandomUuidAndCurrentTimes) {
    // Taken before the sessions are made and cut to whole seconds, the unit of created_at, so the
    // new time cannot be lower unless the clock is set back. The upper bound leaves 5 seconds for
    // a slow machine.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    Session s = new_session("/p", "m", "hello");
    Session t = new_session("/p", "m", "hello");
    // The fixed 4 is the UUID version, and the 8, 9, a or b opening the fourth group is the
    // variant.
    static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(s.id, uuid)) << s.id;
    EXPECT_NE(s.id, t.id);
    EXPECT_EQ(s.created_at, s.updated_at);
    EXPECT_GE(s.created_at, before);
    EXPECT_LE(s.created_at, before + 5);
    EXPECT_EQ(s.title, "hello");
    EXPECT_EQ(s.folder, fs::path("/p"));
    EXPECT_TRUE(s.items.empty());
}

TEST(SessionStore, SessionsFolderFollowsTheEnvironment) {
    using testing::ScopedEnv;
    struct Case {
        // An empty optional means the variable is unset, which differs from an empty string. An
        // empty CORVANE_CONFIG gives no folder at all, while an unset one falls back to
        // XDG_DATA_HOME and then HOME. A relative XDG_DATA_HOME is ignored in favour of HOME.
        std::optional<std::string> config, xdg, home;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/tmp/x/config.json", std::nullopt, "/h", "/tmp/x/code-sessions"},
        {"config.json", std::nullopt, "/h", "code-sessions"},
        {"", std::nullopt, "/h", std::nullopt},
        {"/", std::nullopt, "/h", std::nullopt},
        {"/config.json", std::nullopt, "/h", "/code-sessions"},
        {std::nullopt, "/data", "/h", "/data/corvane/code-sessions"},
        {std::nullopt, std::nullopt, "/h", "/h/.local/share/corvane/code-sessions"},
        {std::nullopt, "relative", "/h", "/h/.local/share/corvane/code-sessions"},
    };
    for (const auto& c : cases) {
        // Named objects, so that the settings last until the end of this round of the loop;
        // unnamed temporaries would be gone before sessions_dir runs.
        ScopedEnv config("CORVANE_CONFIG", c.config);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto dir = sessions_dir();
        ASSERT_EQ(dir.has_value(), c.expected.has_value()) << c.config.value_or("(unset)");
        if (dir) {
            // Compares the raw text, because path equality works by components and would overlook
            // a doubled slash.
            EXPECT_EQ(dir->native(), *c.expected);
        }
    }
}

TEST(SessionStore, SaveAndLoadGoThroughTheSessionsFolder) {
    TempDir dir;
    // The sessions folder sits beside the configured file, here x/code-sessions. Neither x nor the
    // config file is created by the test, so the save has to make the folders itself.
    testing::ScopedEnv config("CORVANE_CONFIG", (dir / "x/config.json").native());
    Session s = sample_session();
    ASSERT_TRUE(save_session(s));
    EXPECT_TRUE(fs::exists(dir / "x/code-sessions" / (s.id + ".json")));
    auto loaded = load_sessions();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], s);

    // Overrides the first setting while that one is still alive. The two are destroyed in reverse
    // order, so the inner one ends first.
    testing::ScopedEnv none("CORVANE_CONFIG", "");
    // No folder: nothing is written, and the save says so.
    Status written = save_session(s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "there is no folder for code sessions");
    // The file saved earlier is still on disk, so an empty result shows that loading looks nowhere
    // else when there is no folder.
    EXPECT_TRUE(load_sessions().empty());
}

}  // namespace
}  // namespace corvane::app::code_mode
