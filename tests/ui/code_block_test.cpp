// The Markdown split and the code block through the headless harness: runs and their ids,
// the block's toolbar, editing and saving, collapsing and the pinned header.

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/code/code_block.hpp"
#include "src/ui/code/highlighting.hpp"
#include "src/ui/code/markdown_split.hpp"
#include "src/ui/code/terminal.hpp"

#include "src/app/app.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/markdown/cache.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>

namespace corvane::ui::code {
namespace {

using gui::testing::Harness;

// ---------------------------------------------------------------------------------------
// Splitting

struct SplitCase {
    const char* name;
    std::string text;
    // Kind letter ("m" or "c"), language, text of each run.
    std::vector<std::tuple<char, std::string, std::string>> runs;
};

TEST(SplitSegments, FenceRules) {
    const SplitCase cases[] = {
        {"no fences", "a\nb\n", {{'m', "", "a\nb\n"}}},
        {"bare fence as last line", "```", {{'c', "", ""}}},
        {"four spaces stay markdown", "    ```\nx\n", {{'m', "", "    ```\nx\n"}}},
        {"three spaces open", "   ```\nx\n```\n", {{'c', "", "x"}}},
        {"longer fence needs a long close", "````\na\n```\nb\n````\n", {{'c', "", "a\n```\nb"}}},
        {"tilde not closed by backticks", "~~~\na\n```\n~~~\n", {{'c', "", "a\n```"}}},
        {"backtick not closed by tildes", "```\na\n~~~\n", {{'c', "", "a\n~~~"}}},
        {"backtick in info stays markdown", "```js `x`\ny\n", {{'m', "", "```js `x`\ny\n"}}},
        {"tilde info may hold backticks", "~~~js `x`\ny\n~~~", {{'c', "js", "y"}}},
        {"language is first word lower-cased", "``` Python x\np\n```\n", {{'c', "python", "p"}}},
        {"md is code", "```md\n# h\n```\n", {{'c', "md", "# h"}}},
        {"closing fence with trailing blanks", "```\na\n```   \nb", {{'c', "", "a"}, {'m', "", "b"}}},
        {"fence with word is code", "```\na\n``` x\n```\n", {{'c', "", "a\n``` x"}}},
        {"unclosed after prose", "a\n```\nb", {{'m', "", "a\n"}, {'c', "", "b"}}},
        {"blank run between blocks", "```\na\n```\n\n\n```\nb\n```\n",
         {{'c', "", "a"}, {'m', "", "\n\n"}, {'c', "", "b"}}},
        {"only one final line feed dropped", "```\na\n\n```\n", {{'c', "", "a\n"}}},
        {"crlf fence", "```py\r\nx\r\n```\r\n", {{'c', "py", "x\r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto segments = split_segments(c.text);
        ASSERT_EQ(segments.size(), c.runs.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto& [kind, language, text] = c.runs[i];
            EXPECT_EQ(segments[i].kind, kind == 'c' ? Segment::Kind::Code : Segment::Kind::Markdown);
            EXPECT_EQ(segments[i].language, language);
            EXPECT_EQ(segments[i].text, text);
            EXPECT_EQ(c.text.substr(segments[i].offset, segments[i].text.size()), text);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Drawing

class CodeBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
    }
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    // A harness drawing `body` in a vertical scroll area of the given height.
    Harness& show(std::function<void(gui::Ui&)> body, gui::Vec2 size = {700, 500}, bool dark = true) {
        // Each harness counts its passes from 0: the renderer's cache must start with it.
        app_->markdown_cache.clear();
        harness_ = std::make_unique<Harness>(Harness::for_ui(
            [this, body](gui::Ui& ui) {
                auto area = gui::ScrollArea::vertical().id_salt(gui::Id::make("conversation")).auto_shrink(false, false);
                if (scroll_offset) area = std::move(area).vertical_scroll_offset(*scroll_offset);
                area.show(ui, [&](gui::Ui& inner) { body(inner); });
            },
            size));
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        harness_->run_frames(2);
        return *harness_;
    }
    std::vector<CodeEdit> draw_text(gui::Ui& ui, const std::string& text, bool editable) {
        return split_markdown(*app_, ui, {"msg", 0}, text, editable);
    }
    std::filesystem::path picture(const std::string& name) {
        std::filesystem::path dir = CORVANE_BINARY_DIR "/pictures";
        std::filesystem::create_directories(dir);
        return dir / name;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : app_->toasts) out.push_back(t.text);
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<Harness> harness_;
    std::optional<float> scroll_offset;
};

// Clicks the widget with this text and returns what the click's frame put on the clipboard.
std::vector<std::string> copied_by_click(Harness& h, std::string_view text) {
    auto w = h.find(text);
    if (!w) return {};
    h.press(w->rect.center());
    h.release(w->rect.center());
    auto copied = h.last_output().platform_output.copied_text;
    h.run();
    return copied;
}

TEST_F(CodeBlockTest, LineNumbersFollowTheBuffer) {
    struct Case {
        std::string code;
        std::string numbers;
    } cases[] = {{"", "1"}, {"a", "1"}, {"a\n", "1\n2"}, {"a\nb\nc", "1\n2\n3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Harness& h = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, "py", c.code, false); });
        EXPECT_TRUE(h.find(c.numbers).has_value());
    }
    EXPECT_EQ(line_number_strings(3), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(LineNumbers, RangesBothEndsIncluded) {
    struct Case {
        size_t first, last;
        std::vector<std::string> want;
    } cases[] = {{1, 1, {"1"}}, {9, 11, {"9", "10", "11"}}, {401, 403, {"401", "402", "403"}}, {5, 4, {}}};
    for (const auto& c : cases) EXPECT_EQ(collect_line_numbers(c.first, c.last), c.want) << c.first << ".." << c.last;
}

TEST_F(CodeBlockTest, RunsGetTheirOwnScopesAndBlankRunsKeepTheirIndex) {
    const std::string text = "Intro\n```py\nx = 1\n```\n\n```sh\nls\n```\nOutro\n";
    std::vector<gui::Id> scopes;
    Harness& h = show([&](gui::Ui& ui) {
        scopes.clear();
        (void)draw_text(ui, text, false);
        scopes.push_back(run_id(ui, "code", {"msg", 0}, 1));
        scopes.push_back(run_id(ui, "code", {"msg", 0}, 3));
    });
    EXPECT_TRUE(h.shows_text("Intro"));
    EXPECT_TRUE(h.shows_text("Outro"));
    EXPECT_TRUE(h.id_clashes().empty());
    // Collapsing the second block (run 3: run 2 is the blank run between them) uses its id.
    ASSERT_TRUE(h.click("\u2303 Collapse"));  // the last one found: the sh block
    h.run();
    EXPECT_TRUE(h.ctx().data().get_temp<bool>(scopes[1].with(std::string_view("code_collapsed"))).value_or(false));
    EXPECT_FALSE(h.ctx().data().get_temp<bool>(scopes[0].with(std::string_view("code_collapsed"))).has_value());
    EXPECT_TRUE(h.shows_text("1 hidden lines"));
    EXPECT_TRUE(h.find("\u2304 Expand").has_value());
}

TEST_F(CodeBlockTest, CollapsedBlockShowsTheFullLineCount) {
    Harness& h = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, "", "a\nb\n", true); });
    ASSERT_TRUE(h.click("\u2303 Collapse"));
    h.run();
    EXPECT_TRUE(h.shows_text("3 hidden lines"));
    EXPECT_FALSE(h.find("1\n2\n3").has_value());
}

TEST_F(CodeBlockTest, SaveReturnsAChangedEditOnceAndShowsSavedForASecond) {
    std::vector<CodeEdit> saved;
    std::string text = "Two equal blocks:\n```py\nx = 1\n```\n```py\nx = 1\n```\n";
    Harness& h = show([&](gui::Ui& ui) {
        auto edits = draw_text(ui, text, true);
        saved.insert(saved.end(), edits.begin(), edits.end());
    });
    // Save without a change: "Saved", nothing returned.
    auto saves = h.find_all("Save");
    ASSERT_EQ(saves.size(), 2u);
    h.click_at(saves[1].rect.center());
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(h.find_all("Saved").size(), 1u);
    EXPECT_TRUE(h.last_output().repaint_delay <= 0.2 + 1e-9);
    h.advance_time(1.1);
    h.run();
    EXPECT_EQ(h.find_all("Saved").size(), 0u);

    // Type into the second block's editor, then save it.
    auto editors = h.find_by_role(gui::WidgetRole::TextEdit);
    ASSERT_EQ(editors.size(), 2u);
    h.click_at(editors[1].rect.center());
    h.press_key(gui::Key::End);
    h.type_text("0");
    EXPECT_TRUE(saved.empty());
    h.click_at(h.find_all("Save")[1].rect.center());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].old_text, "x = 1");
    EXPECT_EQ(saved[0].new_text, "x = 10");
    // The second of two equal blocks: found by its place, not by its text.
    EXPECT_EQ(saved[0].occurrence, 1u);
    EXPECT_EQ(saved[0].offset, text.rfind("x = 1"));
    // The edit buffer is gone: the block shows the message's code again.
    h.run();
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(CodeBlockTest, StreamingBlockHasNoSaveAndIgnoresAStoredEdit) {
    gui::Id buffer;
    Harness& h = show([&](gui::Ui& ui) {
        buffer = edit_buffer_id(ui);
        (void)collapsible_code(*app_, ui, "py", "x = 1", false);
    });
    h.ctx().data().insert_temp(buffer, std::string("stale"));
    h.run();
    EXPECT_FALSE(h.find("Save").has_value());
    EXPECT_TRUE(h.find_by_role(gui::WidgetRole::TextEdit).empty());
    EXPECT_EQ(copied_by_click(h, "Copy"), (std::vector<std::string>{"x = 1"}));
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Copying to clipboard was successful!"}));
}

TEST_F(CodeBlockTest, CopyAndPreviewActOnTheUnsavedEdit) {
    std::vector<std::pair<std::string, std::string>> previews;
    app_->open_preview = [&](const std::string& lang, const std::string& text) { previews.emplace_back(lang, text); };
    Harness& h = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, "html", "<b>", true); });
    auto editors = h.find_by_role(gui::WidgetRole::TextEdit);
    ASSERT_EQ(editors.size(), 1u);
    h.click_at(editors[0].rect.center());
    h.press_key(gui::Key::End);
    h.type_text("!");
    ASSERT_TRUE(h.click("Preview"));
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], (std::pair<std::string, std::string>{"html", "<b>!"}));
    EXPECT_EQ(copied_by_click(h, "Copy"), (std::vector<std::string>{"<b>!"}));
}

TEST_F(CodeBlockTest, PreviewOnlyForHtmlAndSvg) {
    for (const char* lang : {"html", "svg", "htm", "xml", "js"}) {
        SCOPED_TRACE(lang);
        Harness& h = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, lang, "<a/>", false); });
        EXPECT_EQ(h.find("Preview").has_value(), std::string_view(lang) == "html" || std::string_view(lang) == "svg");
    }
}

TEST_F(CodeBlockTest, RunOnlyWithASnippetFolderAndItsToasts) {
    test::TempDir bin;
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    ::unsetenv("TERMINAL");
    Harness& h = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, "bash", "$ ls\nfile", true); });
    EXPECT_FALSE(h.find("\u25B6 Run").has_value());
    app_->snippet_folder = dir_.path().string();
    h.run();
    ASSERT_TRUE(h.find("\u25B6 Run").has_value());
    EXPECT_TRUE(h.save_png(picture("code_block_run.png").string()));
    // No terminal at all: the warning says so.
    ASSERT_TRUE(h.click("\u25B6 Run"));
    EXPECT_EQ(toasts().back(), NO_TERMINAL);
    EXPECT_EQ(app_->toasts.back().kind, app::ToastKind::Warning);
    // A terminal that starts: named with its first letter upper-cased.
    {
        std::ofstream(bin.path() / "gnome-terminal") << "#!/bin/sh\n";
    }
    std::filesystem::permissions(bin.path() / "gnome-terminal", std::filesystem::perms::owner_all);
    ASSERT_TRUE(h.click("\u25B6 Run"));
    EXPECT_EQ(toasts().back(), "Running in Gnome-terminal");
    // A python block is never a snippet.
    Harness& p = show([&](gui::Ui& ui) { (void)collapsible_code(*app_, ui, "python", "ls", true); });
    EXPECT_FALSE(p.find("\u25B6 Run").has_value());
    ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(CodeBlockTest, PinnedHeaderWhileTheBlockTopIsScrolledOut) {
    std::string code;
    for (int i = 0; i < 120; ++i) code += "print(" + std::to_string(i) + ")\n";
    gui::Rect block;  // in content coordinates
    gui::Rect clip;
    auto body = [&](gui::Ui& ui) {
        const float origin = ui.max_rect().min.y;
        ui.add_space(100);
        float before = ui.cursor().min.y;
        (void)collapsible_code(*app_, ui, "py", code, false);
        block = gui::Rect{{ui.max_rect().min.x, before - origin}, {ui.max_rect().max.x, ui.cursor().min.y - origin}};
        clip = ui.clip_rect();
        ui.add_space(400);
    };
    Harness& h = show(body, {700, 400});
    EXPECT_EQ(h.find_all("Copy").size(), 1u);
    const float header_offset = h.find("Copy")->rect.center().y - block.min.y;
    // Scroll so the block's top is 300 points above the view.
    scroll_offset = block.min.y + 300;
    h.run_frames(2);
    // The header itself is out of view: the Copy shown is the pinned one, at the view's top.
    auto copies = h.find_all("Copy");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NEAR(copies[0].rect.center().y - clip.min.y, header_offset, 1.0);
    EXPECT_TRUE(h.save_png(picture("code_block_pinned.png").string()));
    // The pinned Copy acts like the header's.
    h.click_at(copies[0].rect.center());
    EXPECT_EQ(toasts().size(), 1u);
    // Near the block's end the pinned copy goes.
    scroll_offset = block.max.y - 60;
    h.run_frames(2);
    EXPECT_EQ(h.find_all("Copy").size(), 0u);
}

TEST_F(CodeBlockTest, BlocksOutOfSightKeepTheirRoomAndTakeNewRoomWhenTheirTextChanges) {
    auto reply = [](int long_block) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            text += "Paragraph " + std::to_string(i) + "\n\n```python\nvalue_" + std::to_string(i) + " = 1\n";
            if (i == long_block)
                for (int k = 0; k < 6; ++k) text += "more_" + std::to_string(k) + " = 2\n";
            text += "```\n\n";
        }
        return text;
    };
    std::string text = reply(-1);
    float height = 0;
    auto body = [&](gui::Ui& ui) {
        const float top = ui.cursor().min.y;
        (void)draw_text(ui, text, false);
        height = ui.cursor().min.y - top;
    };
    // The height of the text drawn whole, in a view tall enough to see all of it.
    auto whole_height = [&](const std::string& t) {
        std::string kept = text;
        text = t;
        show(body, {700, 4000});
        const float h = height;
        text = kept;
        return h;
    };
    const float plain = whole_height(reply(-1));
    const float longer = whole_height(reply(10));
    ASSERT_GT(longer, plain + 50);

    Harness& h = show(body, {700, 300});
    EXPECT_NEAR(height, plain, 0.5);
    EXPECT_TRUE(h.shows_text("value_0"));
    EXPECT_FALSE(h.shows_text("value_10"));
    // Block 10, out of sight, grows.
    text = reply(10);
    h.run_frames(2);
    EXPECT_NEAR(height, longer, 0.5);
    // Scrolled to the end, the blocks there show.
    scroll_offset = longer - 250;
    h.run_frames(2);
    EXPECT_TRUE(h.shows_text("value_11"));
    EXPECT_TRUE(h.shows_text("more_5"));
    EXPECT_NEAR(height, longer, 0.5);
}

// Markdown runs out of sight keep the height they were drawn with; after a change to a run's
// text, the width or the text size, the reply takes the height it has when drawn whole.
TEST_F(CodeBlockTest, MarkdownOutOfSightTakesTheHeightOfAFreshDrawingAfterAChange) {
    auto reply = [](int long_run) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            text += "## Step " + std::to_string(i) + "\n\nParagraph " + std::to_string(i) +
                    " says enough words that a narrow view wraps them onto more lines\n\n- one\n- two\n\n";
            if (i == long_run) {
                for (int k = 0; k < 6; ++k) text += "- more " + std::to_string(k) + "\n";
                text += "\n| a | b |\n|---|---|\n| cell | cell |\n| cell | cell |\n\n";
            }
            text += "```python\nvalue_" + std::to_string(i) + " = 1\n```\n\n";
        }
        return text;
    };
    struct Case {
        const char* name;
        int long_run;      // the run that grows while out of sight, or -1
        float width;       // the view's width after the change
        float text_size;   // the body text size after the change, or 0 to keep it
    };
    const Case cases[] = {
        {"a run grows", 9, 700, 0},
        {"the view narrows", -1, 260, 0},
        {"the text grows larger", -1, 700, 22},
    };
    std::string text;
    float height = 0;
    float last_top = 0;  // where the last run starts, in the reply
    auto body = [&](gui::Ui& ui) {
        const float top = ui.cursor().min.y;
        (void)draw_text(ui, text, false);
        height = ui.cursor().min.y - top;
        if (auto w = harness_ ? harness_->find("value_11") : std::nullopt) last_top = w->rect.min.y - top;
    };
    auto enlarge = [](gui::Context& ctx, float size) {
        if (size <= 0) return;
        gui::Style style = ctx.style();
        style.text_styles[gui::TextStyle::Body].size = size;
        ctx.set_style(style);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn whole after the change, in a view tall enough to see all of it.
        text = reply(c.long_run);
        show(body, {c.width, 6000});
        enlarge(harness_->ctx(), c.text_size);
        harness_->run_frames(2);
        const float fresh = height;

        // Drawn before the change in a short view that shows the reply's start, then changed.
        text = reply(-1);
        scroll_offset.reset();
        Harness& h = show(body, {700, 300});
        const float before = height;
        EXPECT_TRUE(h.shows_text("value_0"));
        EXPECT_FALSE(h.shows_text("value_11"));
        text = reply(c.long_run);
        h.set_screen_size({c.width, 300});
        enlarge(h.ctx(), c.text_size);
        h.run_frames(2);
        EXPECT_NE(height, before);
        EXPECT_NEAR(height, fresh, 0.5);
        // Scrolled to the end, the last block shows where a fresh drawing puts it.
        scroll_offset = height - 250;
        h.run_frames(2);
        EXPECT_TRUE(h.shows_text("value_11"));
        EXPECT_NEAR(height, fresh, 0.5);
        scroll_offset.reset();
    }
}

TEST_F(CodeBlockTest, PicturesOfBlocksInSeveralLanguages) {
    const std::string text =
        "A few languages:\n"
        "```rust\nfn main() {\n    // greet\n    println!(\"hi {}\", 42);\n}\n```\n"
        "```python\ndef f(x):\n    return x * 2  # double\n```\n"
        "```html\n<div class=\"a\">Hello</div>\n```\n"
        "```\nno language\n```\n"
        "```zzz\nunknown tag\n```\n";
    for (const char* tag : {"rust", "python", "html"}) prepare_grammar(tag);  // compiled, as once earlier blocks were shown
    for (bool dark : {true, false}) {
        Harness& h = show([&](gui::Ui& ui) { (void)draw_text(ui, text, true); }, {700, 760}, dark);
        app_->highlight_cache->wait_for_worker();
        h.run_frames(2);
        EXPECT_TRUE(h.id_clashes().empty());
        EXPECT_TRUE(h.save_png(picture(dark ? "code_blocks_dark.png" : "code_blocks_light.png").string()));
    }
}

TEST_F(CodeBlockTest, ShownBlocksAreHighlightedByTheWorkerAndTypedTextAtOnce) {
    const std::string text = "```rust\nfn main() {}\n```\n```python\nx = 1\n```\n";
    for (const char* tag : {"rust", "python"}) prepare_grammar(tag);  // compiled, as once earlier blocks were shown
    Harness& h = show([&](gui::Ui& ui) { (void)draw_text(ui, text, true); });
    // The first block shown makes the App's cache.
    ASSERT_TRUE(app_->highlight_cache);
    auto& cache = *app_->highlight_cache;
    // Both blocks went to the worker on their first frame and show plain meanwhile.
    EXPECT_EQ(cache.waiting() + cache.size(), 2u);
    cache.wait_for_worker();
    h.run_frames(2);
    EXPECT_EQ(cache.waiting(), 0u);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(h.shows_text("fn main() {}"));
    // Typing into a block: each new text is highlighted in the frame that shows it.
    auto code = h.find_text("x = 1");
    ASSERT_TRUE(code);
    gui::Pos2 end = code->rect.center();
    end.x = code->rect.max.x - 1;
    h.click_at(end);
    h.run_frames(1);
    h.type_text("0");
    h.run_frames(1);
    EXPECT_TRUE(h.shows_text("x = 10"));
    EXPECT_EQ(cache.waiting(), 0u);
    EXPECT_EQ(cache.size(), 3u);
}

// Pixels of strong colour in the picture: highlighted code has them, plain grey code and
// its line numbers do not.
size_t coloured_pixels(const kestrine::PixelImage& image) {
    size_t n = 0;
    for (const auto& p : image.pixels) {
        const int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
        n += hi - lo > 60;
    }
    return n;
}

// The first block of a language whose grammar is not compiled yet: its frame shows the code
// plain at once, and the highlighted code follows once another thread compiled the grammar.
TEST_F(CodeBlockTest, FirstBlockOfALanguageShowsPlainUntilItsGrammarIsCompiled) {
    struct Case {
        const char* name;
        const char* language;
        const char* code;
        bool editable;  // a finished reply's block; else one still streaming
    };
    const std::vector<Case> cases = {
        {"streaming", "swift", "func greet() -> String {\n    let x = \"hi\" // note\n    return x\n}", false},
        {"finished", "scala", "object Main {\n  val x = \"hi\" // note\n  def f(): Int = 42\n}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(grammar_ready(c.language));
        const std::string text = std::string("```") + c.language + "\n" + c.code + "\n```\n";
        // The grammar thread waits until the plain block has been looked at.
        auto hold = std::make_optional<GrammarHold>();
        Harness& h = show([&](gui::Ui& ui) { (void)draw_text(ui, text, c.editable); });
        EXPECT_TRUE(h.shows_text("// note"));
        EXPECT_EQ(coloured_pixels(h.render()), 0u);
        EXPECT_EQ(app_->highlight_cache->waiting_for_grammar(), 1u);
        EXPECT_FALSE(grammar_ready(c.language));
        hold.reset();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        size_t coloured = 0;
        while (coloured < 50 && std::chrono::steady_clock::now() < end) {
            app_->highlight_cache->wait_for_worker();
            h.run();
            coloured = coloured_pixels(h.render());
            if (coloured < 50) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(coloured, 50u);
        EXPECT_TRUE(grammar_ready(c.language));
        EXPECT_EQ(app_->highlight_cache->waiting_for_grammar(), 0u);
    }
}

TEST_F(CodeBlockTest, BadInputStaysResponsive) {
    const std::string long_line(200'000, 'a');
    const std::string text = "```zzz\n" + long_line + "\n```\n```bash\n" + std::string("echo \x1b[31mred\x1b[0m\n") +
                             "```\n```py\nunclosed = [";
    Harness& h = show([&](gui::Ui& ui) { (void)draw_text(ui, text, false); });
    EXPECT_EQ(h.find_all("Copy").size(), 3u);
    EXPECT_TRUE(h.id_clashes().empty());
}

}  // namespace
}  // namespace corvane::ui::code
