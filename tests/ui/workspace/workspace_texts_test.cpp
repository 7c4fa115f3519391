// The filters and texts behind the workspace, notes and admin lists.

#include "src/ui/workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace corvane::ui::workspace {
namespace {

using json = nlohmann::json;

// A match is a case-insensitive substring search in which an empty query accepts every text, even
// an empty one. The query is used untrimmed, so " x" is not found in "x". Folding must reach
// beyond ASCII, since "ÉTÉ" has to be found in "un été chaud".
TEST(WorkspaceTexts, QueryMatching) {
    struct Case {
        const char* query;
        const char* text;
        bool match;
    };
    for (const Case& c : {Case{"", "anything", true}, Case{"", "", true}, Case{"Ab", "cab", true},
                          Case{"Ab", "ABOUT", true}, Case{" x", "x", false}, Case{"NOTE", "my notes", true},
                          Case{"ÉTÉ", "un été chaud", true}, Case{"x", "", false}, Case{"abc", "ab", false}}) {
        EXPECT_EQ(matches_query(c.query, c.text), c.match) << c.query << " in " << c.text;
    }
}

TEST(WorkspaceTexts, ModelsAreFoundByNameOrIdAndReadTheirMeta) {
    // The three models cover well-typed meta, wrongly typed meta and no info at all. A description
    // that is not a string reads as absent, and the string "true" does not count as the boolean
    // true, so the second model stays visible.
    const std::vector<api::Model> models = {
        {.id = "llama3", .name = "", .info = json{{"meta", {{"description", "Fast"}, {"hidden", true}}}}},
        {.id = "gpt-x", .name = "Writer", .info = json{{"meta", {{"description", 7}, {"hidden", "true"}}}}},
        {.id = "plain", .name = "Plain"},
    };
    // An empty name falls back to the id, so a row has a title even when the server sent no name.
    EXPECT_EQ(model_title(models[0]), "llama3");
    EXPECT_EQ(model_title(models[1]), "Writer");
    EXPECT_EQ(model_description(models[0]), "Fast");
    EXPECT_EQ(model_description(models[1]), std::nullopt);
    EXPECT_EQ(model_description(models[2]), std::nullopt);
    EXPECT_TRUE(model_hidden(models[0]));
    EXPECT_FALSE(model_hidden(models[1]));
    EXPECT_FALSE(model_hidden(models[2]));

    auto ids = [](const std::vector<api::Model>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.id);
        return out;
    };
    // The first model has an empty name, so this hit has to come from its id, again ignoring case.
    EXPECT_EQ(ids(collect_workspace_rows(models, "LLAMA")), std::vector<std::string>{"llama3"});
    EXPECT_EQ(ids(collect_workspace_rows(models, "gpt")), std::vector<std::string>{"gpt-x"});  // the id only
    EXPECT_EQ(ids(collect_workspace_rows(models, "")).size(), 3u);
}

TEST(WorkspaceTexts, OtherListsFilterOnTheirOwnFields) {
    // The second prompt is stored without a slash. A query of "/" therefore finds only the first
    // one: the slash that prompt_subtitle puts in front for display is not part of the searched
    // text.
    const std::vector<api::Prompt> prompts = {{"p1", "/sum", "Summary", "x"}, {std::nullopt, "tr", "Translate", "y"}};
    EXPECT_EQ(collect_workspace_rows(prompts, "/").size(), 1u);  // the stored command keeps its slash
    EXPECT_EQ(collect_workspace_rows(prompts, "trans").size(), 1u);
    EXPECT_EQ(collect_workspace_rows(prompts, "x").size(), 0u);  // not the content

    const std::vector<api::Knowledge> bases = {{"k1", "Docs", "about cats", 0}};
    EXPECT_EQ(collect_workspace_rows(bases, "doc").size(), 1u);
    EXPECT_EQ(collect_workspace_rows(bases, "cats").size(), 0u);  // not the description

    const std::vector<api::Tool> tools = {{"t1", "Weather", std::nullopt}};
    EXPECT_EQ(collect_workspace_rows(tools, "WEA").size(), 1u);
    // Unlike models, tools are not found by their id.
    EXPECT_EQ(collect_workspace_rows(tools, "t1").size(), 0u);

    const std::vector<api::Note> notes = {{"n1", "my notes", std::nullopt, 0}, {"n2", "", std::nullopt, 0}};
    EXPECT_EQ(collect_workspace_rows(notes, "NOTE").size(), 1u);
    EXPECT_EQ(collect_workspace_rows(notes, "").size(), 2u);
}

TEST(WorkspaceTexts, PromptCommands) {
    // Leading slashes are collapsed to exactly one, so a command looks the same whether it was
    // stored as "sum" or "/sum".
    EXPECT_EQ(prompt_subtitle("//x"), "/x");
    EXPECT_EQ(prompt_subtitle(""), "/");
    EXPECT_EQ(prompt_subtitle("sum"), "/sum");
    struct Case {
        const char* typed;
        std::optional<std::string> saved;
    };
    // Outer blanks go first, then the leading slashes: "  /summarize  " becomes "/summarize" and
    // then "summarize". If nothing is left, as with "///", the result is nullopt rather than an
    // empty command. Inner spaces stay.
    for (const Case& c : {Case{"  /summarize  ", "summarize"}, Case{"plain", "plain"}, Case{"///", std::nullopt},
                          Case{"   ", std::nullopt}, Case{"", std::nullopt}, Case{"/a b", "a b"}}) {
        EXPECT_EQ(prompt_command_to_save(c.typed), c.saved) << '"' << c.typed << '"';
    }
}

TEST(WorkspaceTexts, KnowledgeFileNamesSizesAndStatus) {
    EXPECT_EQ(file_display_name(json{{"filename", "a.md"}}), "a.md");
    // A filename of the wrong type does not fall through to meta.name; that fallback serves only
    // when filename is missing, as in the next case.
    EXPECT_EQ(file_display_name(json{{"filename", 7}, {"meta", {{"name", "n"}}}}), "file");
    EXPECT_EQ(file_display_name(json{{"meta", {{"name", "n"}}}}), "n");
    EXPECT_EQ(file_display_name(json{{"meta", {}}}), "file");
    EXPECT_EQ(file_display_name(json("not an object")), "file");

    // A json value built from the int 12 is stored as a signed integer, so the reader must accept
    // signed numbers that are not negative, not just the unsigned type. Negatives, fractions and
    // numeric strings give nullopt.
    EXPECT_EQ(file_size(json{{"meta", {{"size", 12}}}}), 12u);
    EXPECT_EQ(file_size(json{{"meta", {{"size", -1}}}}), std::nullopt);
    EXPECT_EQ(file_size(json{{"meta", {{"size", 1.5}}}}), std::nullopt);
    EXPECT_EQ(file_size(json{{"meta", {{"size", "12"}}}}), std::nullopt);
    EXPECT_EQ(file_size(json::object()), std::nullopt);

    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // The unit is picked from the raw byte count before rounding. 1048575 is still below 1024 *
    // 1024, so it stays in KB and rounds up to "1024 KB"; one byte more switches to MB with one
    // decimal. 1536 / 1024 = 1.5 shows as 2.
    for (const Case& c : {Case{0, "0 B"}, Case{512, "512 B"}, Case{1023, "1023 B"}, Case{1024, "1 KB"},
                          Case{1536, "2 KB"}, Case{1048575, "1024 KB"}, Case{1048576, "1.0 MB"},
                          Case{2621440, "2.5 MB"}}) {
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
    }

    // No text means there is nothing to report: a completed file and one without a status are
    // treated alike.
    EXPECT_EQ(file_status_text(json{{"data", {{"status", "completed"}}}}), std::nullopt);
    EXPECT_EQ(file_status_text(json::object()), std::nullopt);
    EXPECT_EQ(file_status_text(json{{"data", {{"status", "pending"}}}}), "Processing\u2026");
    EXPECT_EQ(file_status_text(json{{"data", {{"status", "failed"}, {"error", "no text"}}}}), "Failed: no text");
    // An error that is not a string is dropped along with the colon, leaving the bare word.
    EXPECT_EQ(file_status_text(json{{"data", {{"status", "failed"}, {"error", 3}}}}), "Failed");
}

TEST(WorkspaceTexts, NoteTitlesAndPreviewLines) {
    auto note = [](json md) { return api::Note{"n", "", json{{"content", {{"md", std::move(md)}}}}, 0}; };
    EXPECT_EQ(note_title(note("")), "Untitled");
    EXPECT_EQ(note_title(api::Note{"n", "Plan", std::nullopt, 0}), "Plan");

    // Lines holding only whitespace are skipped, here the empty one and "  \r". The first line
    // with content keeps its own leading and trailing spaces.
    EXPECT_EQ(note_preview_line(note("\n  \r\n  first line \nsecond")), "  first line ");
    EXPECT_EQ(note_preview_line(note("line\r\nnext")), "line");
    EXPECT_EQ(note_preview_line(note(" \n\t\n")), "");
    EXPECT_EQ(note_preview_line(note(42)), "");
    EXPECT_EQ(note_preview_line(api::Note{"n", "", std::nullopt, 0}), "");
    const std::string long_line(200, 'x');
    EXPECT_EQ(note_preview_line(note("\n" + long_line)), std::string(90, 'x'));
    // Characters, not bytes.
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "\u00e9";
    std::string expected;
    for (int i = 0; i < 90; ++i) expected += "\u00e9";
    EXPECT_EQ(note_preview_line(note(accents)), expected);
}

TEST(WorkspaceTexts, RelativeTimes) {
    constexpr int64_t now = 2'000'000'000, H = 3600, D = 86400;
    struct Case {
        int64_t ago;
        const char* text;
    };
    // The cases sit on the edges between wordings, for example 44 and 45 seconds, or 2699 and
    // 2700. Counts are truncated: 2699 / 60 = 44.98 gives 44, and 36 hours are 1.5 days and give
    // 1. A time in the future, -5, reads as just now.
    for (const Case& c : {Case{44, "a few seconds ago"}, Case{-5, "a few seconds ago"}, Case{45, "a minute ago"},
                          Case{89, "a minute ago"}, Case{90, "1 minutes ago"}, Case{2699, "44 minutes ago"},
                          Case{2700, "an hour ago"}, Case{90 * 60, "1 hours ago"}, Case{22 * H, "a day ago"},
                          Case{36 * H, "1 days ago"}, Case{26 * D, "a month ago"}, Case{45 * D, "1 months ago"},
                          Case{320 * D, "a year ago"}, Case{548 * D, "1 years ago"}}) {
        EXPECT_EQ(relative_time(now, now - c.ago), c.text) << c.ago;
    }
    // Never active: the years since 1970.
    EXPECT_EQ(relative_time(now, 0), "63 years ago");
    // Subtracting either value from now exceeds the int64_t range, and signed overflow is
    // undefined, so the age has to be bounded before the subtraction. Both extremes must end in
    // the same text.
    EXPECT_EQ(relative_time(now, INT64_MIN), relative_time(now, INT64_MIN + 1));
}

TEST(WorkspaceTexts, RolesDatesAndUserForms) {
    EXPECT_EQ(role_label("admin"), "Admin");
    EXPECT_EQ(role_label("pending"), "Pending");
    EXPECT_EQ(role_label(""), "");
    // Only an ASCII first letter is capitalised; a role starting with a multibyte character comes
    // back unchanged.
    EXPECT_EQ(role_label("\u00e9lu"), "\u00e9lu");

    EXPECT_EQ(created_text(0), "");
    EXPECT_EQ(created_text(-3), "");
    // The year of this timestamp does not fit the int in std::tm, so the conversion to local time
    // fails and the text must be empty.
    EXPECT_EQ(created_text(INT64_MAX), "");
    std::time_t t = 1'700'000'000;
    std::tm local{};
    // The expected date is built in local time, because the calendar day of a timestamp depends on
    // the time zone of the machine running the test.
    localtime_r(&t, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "%B %e, %Y", &local);
    std::string want(expected);
    if (auto pos = want.find("  "); pos != std::string::npos) want.erase(pos, 1);  // no padding of the day
    EXPECT_EQ(created_text(t), want);

    // An empty user_id marks a new account and a set one an existing account; that decides whether
    // the password is required. Name and email must hold more than whitespace in both cases.
    app::UserEdit add{.name = "Bo", .email = "bo@x.io", .role = "user", .password = "", .user_id = std::nullopt};
    EXPECT_FALSE(user_form_ready(add));  // a new account needs a password
    add.password = "pw";
    EXPECT_TRUE(user_form_ready(add));
    add.name = "   ";
    EXPECT_FALSE(user_form_ready(add));
    app::UserEdit edit{.name = " Bo ", .email = "bo@x.io", .role = "user", .password = "", .user_id = "u2"};
    EXPECT_TRUE(user_form_ready(edit));  // an empty password keeps the old one
    edit.email = "\t";
    EXPECT_FALSE(user_form_ready(edit));
}

}  // namespace
}  // namespace corvane::ui::workspace
