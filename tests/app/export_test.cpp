// Saving chats to files: the export writer on every shape the server answers
// in (and on garbage), the export of all chats against the loopback server in
// both of its answer forms, and saving one chat.

#include "src/app/chat/export_tasks.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace corvane::app {
namespace {

using test::FakeFileDialogs;
using test::SignedInAppTest;

// Runs the export writer alone on strings, then whole exports through a signed-in app against the
// test server. The writer tests go through convert, which cuts the input into pieces and gathers
// text and count in a Written. The app tests share one path: sign in, put the fake dialogs into
// the app, set the dialog's answer, start the export, pump until a toast appears, then compare the
// toast and the file on disk. The dialogs and the output folder belong to the fixture, so both
// outlive a single export.
struct Written {
    std::string text;
    Result<size_t> count = size_t{0};
};

// Feeds the input in pieces of `piece` bytes.
Written convert(std::string_view input, size_t piece) {
    Written out;
    // The callback appends to out by reference, so out has to be declared before the writer.
    ChatExportWriter writer([&](std::string_view bytes) { out.text.append(bytes); });
    // A piece of 0 would never advance. substr shortens the last piece by itself, and an empty
    // input feeds nothing at all.
    for (size_t at = 0; at < input.size(); at += piece) {
        // The first error ends the run without a call to finish; text keeps whatever was written
        // up to then.
        if (auto ok = writer.feed(input.substr(at, piece)); !ok) {
            out.count = std::move(ok).error();
            return out;
        }
    }
    // Needed even when every feed succeeded: only here is it known that no more input comes, so an
    // open array turns into an error and a last line without a line break still counts.
    out.count = writer.finish();
    return out;
}

TEST(ChatExportWriterTest, WritesEveryChatPrettyInTheServersOrder) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        size_t count;
    };
    // The first chat arrives as b, then a, and is expected as a, then b: keys are sorted inside a
    // chat while the chats keep their order. Empty arrays and objects stay on one line.
    const std::string two = "[\n  {\n    \"a\": [],\n    \"b\": {}\n  },\n  {\n    \"id\": \"x\\\"]}\"\n  }\n]";
    // Counts cover written chats, not lines. In the case with lines passed over, ids 1 and 3 are
    // written, while plain text, the cut id 2, 42, a bare string and the unfinished last line are
    // not, which makes 2.
    const std::vector<Case> cases = {
        {"empty array", "[]", "[]", 0},
        {"no line at all", " \n", "[]", 0},
        {"array with blanks", " \n[ {\"b\":{},\"a\":[]} ,\n {\"id\":\"x\\\"]}\"}\n] \n", two, 2},
        {"one object on one line", R"({"id":"c1","title":"T"})",
         "[\n  {\n    \"id\": \"c1\",\n    \"title\": \"T\"\n  }\n]", 1},
        {"lines with a blank line between", "{\"id\":1}\n{\"id\":2}\n\n{\"id\":3}\n",
         "[\n  {\n    \"id\": 1\n  },\n  {\n    \"id\": 2\n  },\n  {\n    \"id\": 3\n  }\n]", 3},
        {"lines that hold no chat are passed over",
         "{\"id\":1}\nnot json\n{\"id\":2,\"t\":\"cut\n42\n\"just text\"\n{\"id\":3}\n{\"id\":",
         "[\n  {\n    \"id\": 1\n  },\n  {\n    \"id\": 3\n  }\n]", 2},
        {"byte-order mark and CRLF lines", "\xEF\xBB\xBF{\"id\":1}\r\n{\"id\":2}",
         "[\n  {\n    \"id\": 1\n  },\n  {\n    \"id\": 2\n  }\n]", 2},
        {"nested texts with brackets", R"([{"t":"[{,}]","m":{"h":[1,{"x":"\\"}]}}])",
         "[\n  {\n    \"m\": {\n      \"h\": [\n        1,\n        {\n          \"x\": \"\\\\\"\n        }\n      ]\n    },\n"
         "    \"t\": \"[{,}]\"\n  }\n]",
         1},
    };
    for (const auto& c : cases) {
        // Every split of the answer into pieces gives the same file.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.input.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            // Pieces of 1 byte split the byte-order mark, CRLF pairs and escapes such as \" across
            // calls, so the writer has to carry its state from feed to feed. The size plus 1 hands
            // over everything in a single call.
            auto out = convert(c.input, piece);
            ASSERT_TRUE(out.count.ok()) << out.count.error().to_string();
            EXPECT_EQ(*out.count, c.count);
            EXPECT_EQ(out.text, c.output);
        }
    }
}

TEST(ChatExportWriterTest, AnswersThatAreNotListsOfChatsAreErrors) {
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    // Inside an array one bad element fails the whole export, whereas bad lines fail it only if no
    // line holds a chat; the error then names the first line. The nesting case opens 200 brackets
    // against a limit of 128.
    const std::vector<Case> cases = {
        {"a web page", "<!doctype html><html></html>", "line 1: chat 1 is not JSON: "},
        {"an array cut short", R"([{"id":1},{"id":)", "the list ended early"},
        {"text after the list", R"([{"id":1}] x)", "text after the end of the list"},
        {"a number in the list", "[1]", "chat 1 is not a chat object"},
        {"a trailing comma", R"([{"id":1},])", "a comma before the end of the list"},
        {"a missing comma", R"([{"id":1} {"id":2}])", "a comma or the end of the list was expected"},
        {"no line holds a chat", "not json\n[1]\n\"just text\"\n", "line 1: chat 1 is not JSON: "},
        {"a text on a line", "\"just text\"", "line 1: chat 1 is string \"just text\", not a chat object"},
        {"deep nesting", "[{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}]",
         "a chat nests deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = convert(c.input, 4);
        ASSERT_FALSE(out.count.ok());
        // Only the start is compared, because some messages go on with further detail, such as the
        // text after "is not JSON: ".
        EXPECT_TRUE(out.count.error().to_string().starts_with(c.error)) << out.count.error().to_string();
    }
}

TEST(ChatExportWriterTest, DefaultFileNameUsesTheLocalDate) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved serves only
    // to tell an unset TZ from an empty one.
    std::string keep = saved ? saved : "";
    // POSIX zones count westward: TEST+08 is 8 hours behind UTC, so 05:06:40 becomes 21:06:40 on
    // the 30th, while TEST-14 is 14 hours ahead and gives 19:06:40, still on the 31st.
    for (auto [zone, name] : {std::pair{"UTC0", "chat-export-20250131.json"}, std::pair{"TEST+08", "chat-export-20250130.json"},
                              std::pair{"TEST-14", "chat-export-20250131.json"}}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // EXPECT rather than ASSERT, since a return from here would leave the changed TZ to the
        // tests that follow.
        EXPECT_EQ(export_file_name(1738300000), name) << zone;  // 2025-01-31 05:06:40 UTC
    }
    if (saved) ::setenv("TZ", keep.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

class ExportTest : public SignedInAppTest {
protected:
    // Gives an empty string for a file that can't be opened, so a comparison fails instead of
    // throwing.
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sorted because a directory is iterated in no fixed order. Temporary files show up here too,
    // which is how the tests notice leftovers.
    std::vector<std::string> files_in(const std::filesystem::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Shared with the app, so a test can go on setting answers and reading the recorded dialogs
    // after handing it over.
    std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
    test::TempDir out_;
};

// c1 carries a full chat with an empty object, a null and non-ASCII keys; c2 has the later
// updated_at and no chat body. The colon and slash in c1's title matter for the suggested file
// name.
const nlohmann::json kTwoChats = {
    {"chats",
     {{{"id", "c1"}, {"user_id", "u1"}, {"title", "Plan: Q3/Q4"}, {"updated_at", 20}, {"created_at", 10},
       {"chat", {{"title", "Plan: Q3/Q4"}, {"history", {{"messages", nlohmann::json::object()}, {"currentId", nullptr}}},
                 {"models", {"m"}}, {"ü", "ö"}}}},
      {{"id", "c2"}, {"user_id", "u1"}, {"title", "Other"}, {"updated_at", 30}, {"archived", true}}}}};

TEST_F(ExportTest, EveryChatIsStreamedIntoTheChosenFileInBothAnswerForms) {
    for (const char* version : {"0.11.0", "0.8.0"}) {
        SCOPED_TRACE(version);
        // Each round starts from a fresh server, so the version is set after the reset and before
        // signing in.
        server_->reset();
        server_->version(version);
        auto& app = sign_in(kTwoChats);
        app.file_dialogs = dialogs_;
        auto target = out_.path() / (std::string("all-") + version + ".json");
        dialogs_->answer_save(target);
        app.export_all_chats();
        // The export runs on after the call returns; the toast is the sign that it has ended and
        // the file can be read.
        ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
        EXPECT_EQ(app.toasts[0].text, "Exported 2 chats");
        EXPECT_EQ(app.toasts[0].kind, ToastKind::Success);
        auto dialog = dialogs_->saved_dialogs().back();
        // The name holds today's date, so only its shape can be checked.
        EXPECT_TRUE(std::regex_match(dialog.file_name, std::regex(R"(chat-export-\d{8}\.json)"))) << dialog.file_name;
        EXPECT_TRUE(dialog.filters.empty());
        std::string text = read(target);
        auto parsed = nlohmann::json::parse(text);
        ASSERT_EQ(parsed.size(), 2u);
        // c2 was updated at 30 and c1 at 20.
        EXPECT_EQ(parsed[0]["id"], "c2");  // the server's order: newest first
        EXPECT_EQ(parsed[1]["chat"]["ü"], "ö");
        EXPECT_EQ(parsed[1]["chat"]["history"]["messages"], nlohmann::json::object());
        // Exactly the pretty form: two blanks per level, keys in order, no final line break.
        EXPECT_EQ(text, parsed.dump(2));
        // Ends this round's app before the next round resets the server; the app reference is dead
        // from here on.
        app_.reset();
    }
}

TEST_F(ExportTest, CancelWriteFailureAndGarbageLeaveNothingBehind) {
    auto& app = sign_in(kTwoChats);
    app.file_dialogs = dialogs_;
    // Cancelled: no request, no file, no toast.
    dialogs_->answer_save(std::nullopt);
    app.export_all_chats();
    // A cancelled export shows no toast to wait for, so the tasks have to run out before the
    // absence of toasts and requests means anything.
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(app.toasts.empty());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(dialogs_->saved_dialogs().size(), 1u);

    // A folder that cannot be written to: the system's text alone.
    dialogs_->answer_save(out_.path() / "missing-folder" / "x.json");
    app.export_all_chats();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "No such file or directory");
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);

    // A web page with status 200 is no export: nothing is written, an existing file stays.
    app.toasts.clear();
    auto target = out_.path() / "keep.json";
    // The temporary stream closes at the end of the statement, so "old" is on disk before the
    // export starts.
    std::ofstream(target) << "old";
    server_->fault({{"path", "/api/v1/chats/all"}, {"status", 200}, {"body", "<html>\n<body>oops</body>\n</html>"}, {"times", 1}});
    dialogs_->answer_save(target);
    app.export_all_chats();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_TRUE(app.toasts[0].text.starts_with("unexpected response from /api/v1/chats/all: line 1: chat 1 is not JSON"))
        << app.toasts[0].text;
    EXPECT_EQ(read(target), "old");
    // The listing also shows that no partly written file stays beside the target.
    EXPECT_EQ(files_in(out_.path()), std::vector<std::string>{"keep.json"});

    // A refusal reads as usual.
    app.toasts.clear();
    server_->fault({{"path", "/api/v1/chats/all"}, {"status", 500}, {"json", {{"detail", "boom"}}}});
    dialogs_->answer_save(target);
    app.export_all_chats();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    // The toast joins the status and the detail field of the JSON body.
    EXPECT_EQ(app.toasts[0].text, "500 boom");
    EXPECT_EQ(files_in(out_.path()), std::vector<std::string>{"keep.json"});
}

TEST_F(ExportTest, ALineOfTheLineFormThatHoldsNoChatIsPassedOver) {
    auto& app = sign_in(kTwoChats);
    app.file_dialogs = dialogs_;
    // The title in the middle line is never closed, so that line isn't JSON; c2 and c1 remain, in
    // the order they came.
    server_->fault({{"path", "/api/v1/chats/all"},
                    {"status", 200},
                    {"body", "{\"id\":\"c2\"}\n{\"id\":\"c9\",\"title\":\"cut off\n{\"id\":\"c1\"}\n"},
                    {"times", 1}});
    auto target = out_.path() / "lines.json";
    dialogs_->answer_save(target);
    app.export_all_chats();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Exported 2 chats");
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Success);
    const auto parsed = nlohmann::json::parse(read(target));
    EXPECT_EQ(parsed, nlohmann::json::parse(R"([{"id":"c2"},{"id":"c1"}])"));
}

TEST_F(ExportTest, EmptyAccountExportsAnEmptyArray) {
    auto& app = sign_in();
    app.file_dialogs = dialogs_;
    auto target = out_.path() / "none.json";
    dialogs_->answer_save(target);
    app.export_all_chats();
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Exported 0 chats");
    EXPECT_EQ(read(target), "[]");
}

TEST_F(ExportTest, OneChatIsSavedUnderItsSafeTitle) {
    auto& app = sign_in(kTwoChats);
    app.file_dialogs = dialogs_;
    auto target = out_.path() / "one.json";
    dialogs_->answer_save(target);
    // The blanks around the title are trimmed, and the colon and the slash each become an
    // underscore: "Plan_ Q3_Q4".
    app.save_chat_file("c1", "  Plan: Q3/Q4 ");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts[0].text, "Saved to " + target.string());
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Success);
    auto dialog = dialogs_->saved_dialogs().back();
    EXPECT_EQ(dialog.file_name, "chat-export-Plan_ Q3_Q4.json");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "JSON");
    EXPECT_EQ(dialog.filters[0].patterns, std::vector<std::string>{"*.json"});
    std::string text = read(target);
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(text, parsed.dump(2));
    // A single chat is saved as an array of one, the same form as the export of all chats.
    ASSERT_EQ(parsed.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed[0].items()) keys.push_back(k);
    // Pins the exact set of keys: user_id is in the server's data but not in the file. Iteration
    // follows key order, so the list needs no sorting.
    EXPECT_EQ(keys, (std::vector<std::string>{"chat", "created_at", "id", "title", "updated_at"}));
    EXPECT_EQ(parsed[0]["created_at"], 10);
    EXPECT_EQ(parsed[0]["chat"]["models"], nlohmann::json({"m"}));

    app.toasts.clear();
    dialogs_->answer_save(std::nullopt);
    app.save_chat_file("c1", "");
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(app.toasts.empty());
    // An empty title is allowed and leaves nothing between the dash and the extension.
    EXPECT_EQ(dialogs_->saved_dialogs().back().file_name, "chat-export-.json");

    app.save_chat_file("gone", "x");
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    // Either status passes for an unknown id; what counts is that the refusal reaches the user as
    // a toast.
    EXPECT_TRUE(app.toasts[0].text.starts_with("401 ") || app.toasts[0].text.starts_with("404 ")) << app.toasts[0].text;
}

}  // namespace
}  // namespace corvane::app
