// The composer's decisions that need no frame: which keys it takes, which
// saved prompts a "/" text offers, and the texts of its chips, buttons and
// task panel.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/core/uuid.hpp"
#include "src/ui/composer/composer_rules.hpp"

#include <gtest/gtest.h>

namespace corvane::ui::chat_view {
namespace {

using gui::Key;
using gui::Modifiers;

// Calls the composer's rule functions directly, mostly through tables of input and expected
// result, and prints the row's label or input when a row fails. The key tests build a FrameInput,
// let take_composer_keys remove what it claims, and then check both the returned flags and the
// events that remain, because what remains is what the text box gets. The saved-prompt tests build
// their lists with prompts() and reduce the results with commands_of(), so that one comparison
// covers content, count and order. Apart from the constant modifier sets the tests share no state.
constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
// ctrl and command are set together, as for a press on a platform where Ctrl is the command key.
// With one flag alone the rows below would describe another combination.
constexpr Modifiers CTRL{.ctrl = true, .command = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true, .command = true};

// Counts the key presses still in the input after take_composer_keys has run. Releases and text
// events are passed over, so typed text cannot hide a key that was left or taken.
size_t presses_left(const gui::FrameInput& input) {
    size_t n = 0;
    for (const gui::Event& e : input.events) {
        if (const auto* key = std::get_if<gui::KeyEvent>(&e); key && key->pressed) ++n;
    }
    return n;
}

TEST(ComposerKeys, SendKeyFollowsTheSettingAndPromptMatchesTakeTabOrEnter) {
    // match says whether a "/" text has prompts on offer at that moment. The last three fields are
    // separate expectations: a key may set neither flag, and then it must stay in the input.
    struct Case {
        const char* what;
        bool send_on_enter, match;
        Key key;
        Modifiers mods;
        bool send, use_prompt, left_for_the_box;
    };
    // Without a match the setting decides plain Enter, while Ctrl+Enter sends under both settings.
    // With a match, plain Enter goes to the prompt under both settings. An added Shift turns each
    // of these into a key for the box.
    const Case cases[] = {
        {"Enter sends", true, false, Key::Enter, NONE, true, false, false},
        {"Shift+Enter is left to break the line", true, false, Key::Enter, SHIFT, false, false, true},
        {"Alt+Enter is left to break the line", true, false, Key::Enter, ALT, false, false, true},
        {"Ctrl+Enter sends with Enter sending too", true, false, Key::Enter, CTRL, true, false, false},
        {"Enter makes a new line", false, false, Key::Enter, NONE, false, false, true},
        {"Shift+Enter makes a new line", false, false, Key::Enter, SHIFT, false, false, true},
        {"Ctrl+Enter sends", false, false, Key::Enter, CTRL, true, false, false},
        {"Ctrl+Shift+Enter is not Ctrl+Enter", false, false, Key::Enter, CTRL_SHIFT, false, false, true},
        {"Tab picks the prompt", true, true, Key::Tab, NONE, false, true, false},
        {"Enter picks the prompt", true, true, Key::Enter, NONE, false, true, false},
        {"Enter picks it with send on Ctrl+Enter too", false, true, Key::Enter, NONE, false, true, false},
        {"Shift+Enter neither picks nor sends", true, true, Key::Enter, SHIFT, false, false, true},
        {"Shift+Tab is left alone", true, true, Key::Tab, SHIFT, false, false, true},
        {"Tab without a match stays", true, false, Key::Tab, NONE, false, false, true},
    };
    for (const Case& c : cases) {
        gui::FrameInput input;
        input.events.push_back(gui::KeyEvent{c.key, true, false, c.mods});
        // The text event shows that the key alone is removed: two events remain when the key is
        // left for the box, one when it is taken.
        input.events.push_back(gui::TextEvent{"x"});
        const ComposerKeys keys = take_composer_keys(input, c.send_on_enter, c.match);
        EXPECT_EQ(keys.send, c.send) << c.what;
        EXPECT_EQ(keys.use_prompt, c.use_prompt) << c.what;
        EXPECT_EQ(presses_left(input) == 1, c.left_for_the_box) << c.what;
        EXPECT_EQ(input.events.size(), c.left_for_the_box ? 2u : 1u) << c.what;  // typed text always stays
    }
}

TEST(ComposerKeys, TabIsPreferredOverEnterWhenBothArrive) {
    gui::FrameInput input;
    // Enter is queued first on purpose: if the order of arrival decided, Enter would be taken and
    // Tab would remain.
    input.events.push_back(gui::KeyEvent{Key::Enter, true, false, NONE});
    input.events.push_back(gui::KeyEvent{Key::Tab, true, false, NONE});
    EXPECT_TRUE(take_composer_keys(input, true, true).use_prompt);
    // ASSERT, because front() on an empty list on the next line would be undefined behaviour.
    ASSERT_EQ(presses_left(input), 1u);  // Enter stays: it neither sends nor picks twice
    EXPECT_EQ(std::get<gui::KeyEvent>(input.events.front()).key, Key::Enter);
}

// Name and content are derived from the command as given, slashes included, so a test can tell
// which entry a match came from.
std::vector<api::Prompt> prompts(std::initializer_list<const char*> commands) {
    std::vector<api::Prompt> out;
    for (const char* c : commands) out.push_back({std::nullopt, c, std::string("name of ") + c, std::string("text of ") + c});
    return out;
}

std::vector<std::string> commands_of(const std::vector<PromptMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.command);
    return out;
}

TEST(SavedPrompts, SlashCommandsMatchByPrefixIgnoringCaseAndLeadingSlashes) {
    using V = std::vector<std::string>;
    // The list mixes one, two and no leading slashes. Matches come back without them, so "//cmd"
    // gives "cmd", but the command keeps its own capitals, as in "Translate".
    const auto list = prompts({"/summarize", "//cmd", "/Translate", "/sum-up", "plain"});
    struct Case {
        const char* text;
        V commands;
    };
    // The text must begin with a slash, hold no white space anywhere, even at the end, and be a
    // prefix of the command: "/SUM" finds two entries, while "/summarizer" is one letter longer
    // than "summarize" and finds none.
    const Case cases[] = {
        {"/", {"summarize", "cmd", "Translate", "sum-up", "plain"}},
        {"/SUM", {"summarize", "sum-up"}},
        {"/cmd", {"cmd"}},
        {"/tr", {"Translate"}},
        {"/summarize", {"summarize"}},
        {"/summarizer", {}},
        {"/sum x", {}},
        {" /sum", {}},
        {"/sum\u3000x", {}},  // an ideographic space is white space too
        {"/sum\n", {}},
        {"sum", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(commands_of(prompt_matches_for(list, c.text)), c.commands) << c.text;
    // Both "summarize" and "sum-up" fit "/sum"; the front one is the first in list order, and it
    // brings its prompt's name and content along.
    const auto match = prompt_matches_for(list, "/sum");
    ASSERT_FALSE(match.empty());
    EXPECT_EQ(match.front().name, "name of /summarize");
    EXPECT_EQ(match.front().content, "text of /summarize");
}

TEST(SavedPrompts, AtMostEightInListOrder) {
    // Ten commands fit "/", so a8 and a9 are the ones cut off.
    const auto list = prompts({"/a0", "/a1", "/a2", "/a3", "/a4", "/a5", "/a6", "/a7", "/a8", "/a9"});
    EXPECT_EQ(commands_of(prompt_matches_for(list, "/")),
              (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
    EXPECT_TRUE(prompt_matches_for({}, "/").empty());
}

TEST(SavedPrompts, LowerCasingIsFullUnicode) {
    // Lowering ASCII letters alone would leave "É" different from "é", and the second lookup would
    // fail.
    const auto list = prompts({"/Straße", "/ÉCRIRE"});
    EXPECT_EQ(commands_of(prompt_matches_for(list, "/STRA")), (std::vector<std::string>{"Straße"}));
    EXPECT_EQ(commands_of(prompt_matches_for(list, "/écr")), (std::vector<std::string>{"ÉCRIRE"}));
}

TEST(SavedPrompts, AHugeSlashTextMatchesNothingWithoutBeingScanned) {
    const auto list = prompts({"/summarize"});
    // 5,242,880 letters follow the slash against nine in "summarize", so the text cannot be a
    // prefix of the command.
    std::string huge = "/" + std::string(5 << 20, 's');
    EXPECT_TRUE(prompt_matches_for(list, huge).empty());
    // A command as long as the text still matches.
    std::vector<api::Prompt> long_command{{std::nullopt, "/" + std::string(300, 'q'), "long", "body"}};
    // Any limit on the text has to come from the commands' lengths: a fixed cap below 300 letters
    // would lose this match.
    EXPECT_EQ(prompt_matches_for(long_command, "/" + std::string(300, 'Q')).size(), 1u);
}

TEST(ComposerTexts, AttachmentSizes) {
    // The unit is chosen from the byte count before rounding, so 1048575 bytes show as "1024 KB"
    // and not as "1.0 MB". Kilobytes are rounded to whole numbers (1536 / 1024 = 1.5 gives 2),
    // megabytes keep one decimal.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},          {1024, "1 KB"},           {1536, "2 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},      {5 * 1048576 + 524288, "5.5 MB"}};
    for (auto [bytes, text] : cases) EXPECT_EQ(attachment_size_text(bytes), text) << bytes;
}

TEST(ComposerTexts, ChipKindMarks) {
    app::PendingAttachment a;
    EXPECT_FALSE(attachment_kind_mark(a));  // uploading: a spinner shows
    // Any record ends the uploading state. From here the image flag and the size choose the mark,
    // and a size of 0 without the image flag gives the books.
    a.record = json::Value::object();
    a.size = 10;
    EXPECT_EQ(attachment_kind_mark(a), "\U0001F4C4");
    a.image = true;
    EXPECT_EQ(attachment_kind_mark(a), "\U0001F5BC");
    a.image = false;
    a.size = 0;
    EXPECT_EQ(attachment_kind_mark(a), "\U0001F4DA");
}

TEST(ComposerTexts, ModelChip) {
    const std::string thirty(30, 'n');
    struct Case {
        std::string first;
        size_t selected;
        std::string text;
    };
    // The number after the plus is the selection less one. The limit of 24 characters applies to
    // name and count together: "Model Number Twenty +11" has 23 and stays, while "Model Number
    // Twenty-One +2" has 26 and is cut to its first 23 plus an ellipsis, which here drops the
    // whole count.
    const Case cases[] = {
        {"", 0, "Select a model"},
        {"Model One", 1, "Model One"},
        {"Model One", 2, "Model One +1"},
        {std::string(24, 'x'), 1, std::string(24, 'x')},
        {thirty, 1, std::string(23, 'n') + "\u2026"},
        {"Model Number Twenty", 12, "Model Number Twenty +11"},
        {"Model Number Twenty-One", 3, "Model Number Twenty-One\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(model_chip_text(c.first, c.selected), c.text) << c.first;
}

TEST(ComposerTexts, RecordingTime) {
    // 75 seconds make 1:15, and fractions are dropped, not rounded: 9.9 seconds show as 0:09.
    // Minutes run on past 59 instead of turning into hours.
    EXPECT_EQ(recording_time_text(100, 175), "1:15");
    EXPECT_EQ(recording_time_text(100, 109.9), "0:09");
    EXPECT_EQ(recording_time_text(100, 99), "0:00");  // a clock that went back
    EXPECT_EQ(recording_time_text(0, 3600), "60:00");
}

TEST(TaskPanel, StatusesContentsAndTheCount) {
    // Seven entries, among them a numeric content, an unknown status, a missing status and a bare
    // string, since a task list may hold entries of the wrong shape.
    const std::vector<json::Value> tasks = json::Value::parse(R"([
        {"status": "completed", "content": "one"},
        {"status": "in_progress", "content": "two"},
        {"status": "pending", "content": 3},
        {"status": "cancelled", "content": "four"},
        {"status": "weird", "content": "five"},
        {"content": "six"},
        "seven"
    ])").get<std::vector<json::Value>>();
    EXPECT_EQ(completed_tasks(tasks), 1u);
    // The total counts each entry, even the bare string; cancelled and unknown statuses do not
    // count as completed.
    EXPECT_EQ(task_summary(completed_tasks(tasks), tasks.size()), "1 out of 7 tasks completed");
    // Wrong shapes fall back instead of throwing: a content that is no string reads as empty, a
    // missing status as pending. An unknown status is kept as it is.
    EXPECT_EQ(read_task(tasks[2]).content, "");
    EXPECT_EQ(read_task(tasks[4]).status, "weird");
    EXPECT_EQ(read_task(tasks[5]).status, "pending");
    EXPECT_EQ(read_task(tasks[6]).status, "pending");
    EXPECT_EQ(task_summary(1, 1), "1 out of 1 tasks completed");
}

TEST(Knowledge, BaseBecomesAReadyCollectionAttachment) {
    const api::Knowledge base{"kb1", "Handbook", "", 0};
    const app::PendingAttachment a = knowledge_attachment(base);
    // The same base is converted twice to show that the local id belongs to the attachment and not
    // to the base, so attaching a base twice gives two distinct entries.
    const app::PendingAttachment b = knowledge_attachment(base);
    EXPECT_TRUE(is_canonical_uuid_v4(a.local_id));
    EXPECT_NE(a.local_id, b.local_id);
    EXPECT_EQ(a.name, "Handbook");
    // Size 0, no image flag and a record present: this is the combination that ChipKindMarks
    // expects to show as books.
    EXPECT_EQ(a.size, 0u);
    EXPECT_FALSE(a.image);
    ASSERT_TRUE(a.record);
    // The whole object is compared, so an extra or missing field fails too; the empty description
    // must still be there.
    EXPECT_EQ(*a.record, json::Value::parse(R"({"type": "collection", "id": "kb1", "name": "Handbook",
                                                "description": "", "status": "processed"})"));
}

}  // namespace
}  // namespace corvane::ui::chat_view
