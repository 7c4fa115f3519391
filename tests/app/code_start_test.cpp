// What a run starts from: the system prompt, the conversation as chat
// messages, the context budget, and the transcript a summary is asked for.

#include "src/app/code_mode/control.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "src/app/code_mode/session_store.hpp"
#include "tests/app/support/temp_dir.hpp"

namespace corvane::app::code_mode {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates the parent folders first, so a test can name a nested path directly. Opening the stream
// creates the file even when the text is empty, and binary mode keeps bytes such as \xff
// unchanged.
void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Platform, shell and date are passed in as fixed values, so the expected prompt text does not
// depend on the machine or the day.
const PromptFacts kFacts{"Linux", "bash", "2026-12-17"};

TEST(SystemPrompt, FillsTheTemplateAndListsTheTopLevel) {
    test::TempDir dir;
    spit(dir.path() / "b.txt", "");
    spit(dir.path() / "src" / "main.cpp", "");
    fs::create_directory(dir.path() / ".git");
    // The link leads to a folder but is expected as "link" without a slash, so an entry is judged
    // by itself and not by its target. The .git folder must not be listed at all.
    fs::create_directory_symlink(dir.path() / "src", dir.path() / "link");
    const std::string prompt = system_prompt(dir.path(), kFacts);
    EXPECT_TRUE(prompt.starts_with("You are a coding agent working in the user's project folder on their computer."));
    EXPECT_NE(prompt.find("\n\nWorking directory: " + dir.path().string() + "\nPlatform: Linux; shell: bash\n"
                          "Today's date: 2026-12-17\n\n"),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n\nTop level of the project:\nb.txt\nlink\nsrc/\n")) << prompt.substr(prompt.size() - 80);
}

TEST(SystemPrompt, ListsSixtyEntriesThenAnEllipsis) {
    test::TempDir dir;
    // Makes f00 to f60, one entry more than the list shows: f59 is the last name printed and f60
    // gives way to the ellipsis. The zero padding makes name order equal number order.
    for (int i = 0; i < 61; ++i) spit(dir.path() / fmt::format("f{:02}", i), "");
    const std::string prompt = system_prompt(dir.path(), kFacts);
    EXPECT_TRUE(prompt.ends_with("f58\nf59\n…\n"));
    EXPECT_EQ(prompt.find("f60"), std::string::npos);
}

TEST(SystemPrompt, UsesTheFirstReadableInstructionFileCut) {
    test::TempDir dir;
    spit(dir.path() / "CLAUDE.md", "claude rules");
    spit(dir.path() / "CONVENTIONS.md", "conventions");
    // The byte \xff makes this text invalid UTF-8, so AGENTS.md is passed over and CLAUDE.md is
    // used. CONVENTIONS.md exists too, which shows that CLAUDE.md comes before it.
    spit(dir.path() / "AGENTS.md", "bad \xff utf8");
    EXPECT_TRUE(system_prompt(dir.path(), kFacts).ends_with("\nProject instructions from CLAUDE.md:\nclaude rules\n"));

    // With valid text AGENTS.md wins over CLAUDE.md. Its 9000 bytes are cut to 8000, with just a
    // newline after the cut, and only one instruction file is ever quoted.
    spit(dir.path() / "AGENTS.md", std::string(9000, 'a'));
    const std::string prompt = system_prompt(dir.path(), kFacts);
    EXPECT_TRUE(prompt.ends_with("\nProject instructions from AGENTS.md:\n" + std::string(8000, 'a') + "\n"));
    EXPECT_EQ(prompt.find("claude rules"), std::string::npos);
}

TEST(SystemPrompt, AnInstructionFileLinkedFromOutsideIsNotRead) {
    test::TempDir dir, outside;
    spit(outside.path() / "secret", "do not show");
    // The target is plain readable text, so its place outside the project folder is the one reason
    // left for keeping it out of the prompt.
    fs::create_symlink(outside.path() / "secret", dir.path() / "AGENTS.md");
    EXPECT_EQ(system_prompt(dir.path(), kFacts).find("do not show"), std::string::npos);
}

TEST(SessionMessages, TurnsItemsIntoChatMessages) {
    Session s = new_session("/p", "m", "x");
    s.items.push_back(Item{Item::User{"do it", 1}});
    Item::Assistant thinking_only;
    // Without the think block only blanks remain and there are no tool calls, so this item yields
    // no message.
    thinking_only.text = "<think>hmm</think>  ";
    s.items.push_back(Item{thinking_only});
    Item::Assistant with_calls;
    with_calls.text = "<think>plan</think>Looking.";
    agent::ToolCall done{"c1", "read_file", "{\"path\":\"a\"}", "A", std::nullopt, agent::ToolCallStatus::Done, {}};
    // This call has no result, yet it still needs a tool message for its id, so the last check
    // expects a fixed text in place of the output.
    agent::ToolCall cut{"c2", "run_command", "{}", std::nullopt, std::nullopt, agent::ToolCallStatus::Interrupted, {}};
    with_calls.tool_calls = {done, cut};
    s.items.push_back(Item{with_calls});
    const auto messages = session_messages(s, "SYS");
    // Three items become five messages: system, user, one assistant message, and one tool message
    // for each of its two calls.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], json({{"role", "system"}, {"content", "SYS"}}));
    EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", "do it"}}));
    // Comparing the dumped text also pins the arguments as a JSON string rather than a nested
    // object. The keys come out in alphabetical order because nlohmann::json sorts them.
    EXPECT_EQ(messages[2].dump(),
              R"({"content":"Looking.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a\"}","name":"read_file"},"id":"c1","type":"function"},{"function":{"arguments":"{}","name":"run_command"},"id":"c2","type":"function"}]})");
    EXPECT_EQ(messages[3], json({{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "read_file"}, {"content", "A"}}));
    EXPECT_EQ(messages[4]["content"], "Interrupted: the tool did not run.");
}

TEST(ContextBudget, NinetyPercentOfTheWindow) {
    std::vector<api::Model> models(2);
    models[0].id = "small";
    models[0].info = json{{"params", {{"num_ctx", 8192}}}};
    models[1].id = "plain";
    // 90% of 8192 is 7372.8, which becomes 7373. A model without num_ctx and an unknown id share
    // one fallback budget.
    EXPECT_EQ(context_budget(models, "small"), 7373u);
    EXPECT_EQ(context_budget(models, "plain"), 117965u);
    EXPECT_EQ(context_budget(models, "missing"), 117965u);
}

TEST(CompactionTranscript, CutsArgumentsResultsAndTheWhole) {
    Session s = new_session("/p", "m", "x");
    s.items.push_back(Item{Item::User{"go", 1}});
    Item::Assistant reply;
    reply.text = "<think>r</think>Reading.";
    // Both strings are longer than their limits: the 1000 characters of arguments are cut to 300
    // and the 5000 of the result to 400, with no mark at the cut.
    reply.tool_calls.push_back(
        {"c", "read_file", std::string(1000, 'a'), std::string(5000, 'r'), std::nullopt, agent::ToolCallStatus::Done, {}});
    s.items.push_back(Item{reply});
    EXPECT_EQ(compaction_transcript(s), "USER: go\n\nASSISTANT: Reading.\n\nTOOL read_file(" + std::string(300, 'a') +
                                            ") -> " + std::string(400, 'r') + "\n");

    // One message of 100000 characters pushes the transcript over its total limit. The bound
    // checked below covers the kept text and the omission note together.
    s.items.push_back(Item{Item::User{std::string(100000, 'u'), 2}});
    const std::string cut = compaction_transcript(s);
    EXPECT_NE(cut.find("characters omitted"), std::string::npos);
    EXPECT_LT(cut.size(), 60200u);

    const json body = compaction_body(s);
    EXPECT_EQ(body["model"], "m");
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body.contains("tools"));
    // The request for a summary is the second message, and the body offers no tools, so the model
    // can only answer with text.
    EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with(
        "Summarize this coding session so a new session can continue it: "));
}

}  // namespace
}  // namespace corvane::app::code_mode
