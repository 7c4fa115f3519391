// Highlighting of code blocks: fence tags to syntaxes, the requests built from highlighted
// lines, the App's cache and the growth of a streamed block.

#include "src/ui/code/highlighting.hpp"

#include "gui/highlight/highlighter.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace corvane::ui::code {
namespace {

namespace text = kestrine::text;

// The colour of the byte at `pos` of a highlighted block.
kestrine::Color colour_at(const HighlightedCode& code, size_t pos) {
    for (const auto& chunk : code.chunks) {
        if (pos > chunk->text.size()) {
            pos -= chunk->text.size() + 1;
            continue;
        }
        for (const auto& span : chunk->spans)
            if (pos >= span.text_range.start && pos < span.text_range.end) return span.format.colour;
        break;
    }
    return kestrine::Color::TRANSPARENT;
}

TEST(SyntaxForTag, AliasesFindTheSyntaxOfTheirToken) {
    const auto& set = highlight_resources().syntaxes;
    struct Case {
        const char* tag;
        const char* same_as;
    } cases[] = {{"ts", "js"},     {"typescript", "js"}, {"tsx", "js"},   {"svg", "html"}, {"xml", "html"},
                 {"vue", "html"},  {"python3", "py"},    {"bash", "sh"},  {"console", "sh"}, {"c++", "cpp"},
                 {"golang", "go"}, {"yml", "yaml"},      {"jsonc", "json"}, {"markdown", "md"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(&syntax_for_tag(set, c.tag), &syntax_for_tag(set, c.same_as));
        EXPECT_NE(&syntax_for_tag(set, c.tag), &set.plain_text());
    }
    EXPECT_EQ(&syntax_for_tag(set, ""), &set.plain_text());
    EXPECT_EQ(&syntax_for_tag(set, "zzz"), &set.plain_text());
    // A tag the table does not know is looked up as itself: by extension, then by name.
    EXPECT_NE(&syntax_for_tag(set, "rust"), &set.plain_text());
    EXPECT_NE(&syntax_for_tag(set, "lua"), &set.plain_text());
}

TEST(HighlightCode, RequestTextIsTheCodeInMonospaceWithThemeColours) {
    const std::string code = "fn main() {\n    // note\n    let s = \"hi\";\n}\n";
    HighlightedCode dark = syntax_for_language(code, "rust", true);
    EXPECT_EQ(dark.text(), code);
    EXPECT_EQ(dark.lines, 5u);
    for (const auto& chunk : dark.chunks)
        for (const auto& span : chunk->spans) {
            EXPECT_FLOAT_EQ(span.format.font.size, CODE_SIZE);
            EXPECT_EQ(span.format.font.family, text::FontFamily::monospace());
            EXPECT_EQ(span.format.colour.a, 255);
        }
    // The stored dark theme: comments #7d8799, strings #98c379, keywords #c678dd.
    EXPECT_EQ(colour_at(dark, code.find("note")), (kestrine::Color{0x7d, 0x87, 0x99, 255}));
    EXPECT_EQ(colour_at(dark, code.find("hi")), (kestrine::Color{0x98, 0xc3, 0x79, 255}));
    EXPECT_EQ(colour_at(dark, code.find("let")), (kestrine::Color{0xc6, 0x78, 0xdd, 255}));
    HighlightedCode light = syntax_for_language(code, "rust", false);
    EXPECT_NE(colour_at(light, code.find("note")), colour_at(dark, code.find("note")));
}

TEST(HighlightCode, UnknownTagIsPlainInTheThemeForeground) {
    HighlightedCode code = syntax_for_language("a = b\nc", "zzz", true);
    ASSERT_EQ(code.chunks.size(), 1u);
    for (const auto& span : code.chunks[0]->spans) EXPECT_EQ(span.format.colour, (kestrine::Color{171, 178, 191, 255}));
}

TEST(HighlightCode, LineTooLongToHighlightIsGreyAndTheNextLineGoesOn) {
    const std::string longline(200'000, 'x');
    const std::string code = "let a = 1;\n" + longline + "\nlet b = 2;";
    HighlightedCode out = syntax_for_language(code, "rs", true);
    EXPECT_EQ(out.text(), code);
    EXPECT_EQ(colour_at(out, 20), (kestrine::Color{160, 160, 160, 255}));
    EXPECT_EQ(colour_at(out, code.rfind("let")), (kestrine::Color{0xc6, 0x78, 0xdd, 255}));
}

TEST(HighlightCode, ChunksHoldWholeLinesAndJoinBackIntoTheCode) {
    std::string code;
    for (int i = 0; i < 200; ++i) code += "x = " + std::to_string(i) + "\n";
    HighlightedCode out = syntax_for_language(code, "py", true);
    EXPECT_EQ(out.lines, 201u);
    EXPECT_EQ(out.chunks.size(), 4u);  // 64 + 64 + 64 + the last 8 and the empty line
    EXPECT_EQ(out.text(), code);
    EXPECT_EQ(out.joined().text, code);
    for (size_t i = 0; i + 1 < out.chunks.size(); ++i) EXPECT_NE(out.chunks[i]->text.back(), '\n');
}

TEST(HighlightCache, ThemesTakeSeparateEntriesAndAFullCacheEmpties) {
    HighlightCache cache;
    auto a = cache.get("x = 1", "py", true);
    auto b = cache.get("x = 1", "py", false);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get("x = 1", "py", true), a);  // a hit is the same build
    EXPECT_NE(a, b);
    for (int i = 0; cache.size() < 401; ++i) (void)cache.get("v" + std::to_string(i), "zzz", true);
    EXPECT_EQ(cache.size(), 401u);
    (void)cache.get("x = 1", "py", true);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(HighlightCache, GrowingBlockHighlightsOnlyItsNewLinesAndEndsAsAFreshBuild) {
    // A multi-line comment opened early must still colour later lines: state carries over.
    std::string full = "/* start\n";
    for (int i = 0; i < 300; ++i) full += "   line " + std::to_string(i) + "\n";
    full += "*/\nint main() { return 0; }";
    HighlightCache cache;
    uint64_t previous = 0;
    for (size_t n = 1; n <= full.size(); n += 7) {
        (void)cache.get(full.substr(0, n), "c", true);
        // Each step highlights the lines it completed and the unfinished one, never all again.
        EXPECT_LE(cache.lines_highlighted() - previous, 3u) << n;
        previous = cache.lines_highlighted();
    }
    auto grown = cache.get(full, "c", true);
    HighlightedCode fresh = syntax_for_language(full, "c", true);
    ASSERT_EQ(grown->text(), full);
    EXPECT_EQ(grown->joined(), fresh.joined());
    // A block that changed before its end starts again.
    auto changed = cache.get("int x;\n" + full.substr(0, 40), "c", true);
    EXPECT_EQ(changed->text(), "int x;\n" + full.substr(0, 40));
    EXPECT_EQ(changed->joined(), syntax_for_language("int x;\n" + full.substr(0, 40), "c", true).joined());
}

TEST(HighlightCache, BlockSeenFirstShowsPlainUntilTheWorkerHasHighlightedIt) {
    const std::string code = "fn main() {\n    let x = \"hi\"; // note\n}";
    prepare_grammar("rs");  // compiled, as once an earlier block of the language was shown
    HighlightCache cache;
    std::atomic<int> wakes{0};
    auto wake = [&] { ++wakes; };
    auto first = cache.get_soon(code, "rs", true, wake);
    const HighlightedCode plain = plain_code(code, true);
    EXPECT_EQ(first->text(), code);
    EXPECT_EQ(first->joined(), plain.joined());
    // Asked again before the worker is done: the same stand-in, not a second job.
    auto again = cache.get_soon(code, "rs", true, wake);
    cache.wait_for_worker();
    EXPECT_EQ(wakes.load(), 1);
    auto done = cache.get_soon(code, "rs", true, wake);
    EXPECT_NE(done, first);
    EXPECT_EQ(done->joined(), syntax_for_language(code, "rs", true).joined());
    EXPECT_NE(colour_at(*done, code.find("fn")), colour_at(*done, code.find("main")));
    EXPECT_EQ(cache.get("fn main() {\n    let x = \"hi\"; // note\n}", "rs", true), done);
    EXPECT_TRUE(again == first || again == done);
}

TEST(HighlightCache, PlainStandInHasTheHighlightedChunksAndOneColour) {
    std::string code;
    for (int i = 0; i < 150; ++i) code += "x = " + std::to_string(i) + "  # c\n";
    const HighlightedCode plain = plain_code(code, false);
    const HighlightedCode coloured = syntax_for_language(code, "py", false);
    ASSERT_EQ(plain.chunks.size(), coloured.chunks.size());
    for (size_t i = 0; i < plain.chunks.size(); ++i) EXPECT_EQ(plain.chunks[i]->text, coloured.chunks[i]->text);
    EXPECT_EQ(plain.lines, coloured.lines);
    EXPECT_EQ(colour_at(plain, code.find('x')), colour_at(plain, code.find('#')));
}

TEST(HighlightCache, StreamingBlockGrowsAtOnceAndManyNewBlocksAllArriveInTheEnd) {
    prepare_grammar("c");
    HighlightCache cache;
    // A block that continues the one growing is highlighted now, not queued.
    (void)cache.get("int a;\n", "c", true);
    auto grown = cache.get_soon("int a;\nint b;", "c", true, {});
    EXPECT_EQ(grown->joined(), syntax_for_language("int a;\nint b;", "c", true).joined());
    // More blocks than the queue holds: those given up are queued again when seen again.
    std::vector<std::string> blocks;
    for (int i = 0; i < 200; ++i) blocks.push_back("int v" + std::to_string(i) + " = " + std::to_string(i) + ";");
    for (const auto& b : blocks) (void)cache.get_soon(b, "c", true, {});
    for (int round = 0; round < 5; ++round) {
        cache.wait_for_worker();
        for (const auto& b : blocks) (void)cache.get_soon(b, "c", true, {});
    }
    cache.wait_for_worker();
    for (const auto& b : blocks) {
        EXPECT_EQ(cache.get_soon(b, "c", true, {})->joined(), syntax_for_language(b, "c", true).joined()) << b;
    }
}

// Waits, with a generous limit, until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A language whose grammar nobody compiled yet: the GUI's calls show the code plain and
// compile nothing themselves; once the grammar is ready (another thread compiled it, and
// said so through the wake) the same calls highlight it.
TEST(HighlightCache, CodeShowsPlainWhileItsGrammarIsCompiledElsewhere) {
    struct Case {
        const char* language;
        std::string code;
        bool soon;  // a block only shown (through the worker), else one streaming or edited
    };
    const std::vector<Case> cases = {
        {"lua", "local x = \"hi\" -- note\nfunction f() return 1 end", false},
        {"kotlin", "fun main() {\n    val x = \"hi\" // note\n}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_FALSE(grammar_ready(c.language));
        HighlightCache cache;
        std::atomic<int> wakes{0};
        auto ask = [&] {
            return c.soon ? cache.get_soon(c.code, c.language, true, [&] { ++wakes; })
                          : cache.get_ready(c.code, c.language, true, [&] { ++wakes; });
        };
        const auto first = ask();
        EXPECT_EQ(first->joined(), plain_code(c.code, true).joined());
        EXPECT_EQ(cache.waiting_for_grammar(), 1u);
        ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));
        EXPECT_TRUE(grammar_ready(c.language));
        const HighlightedCode coloured = syntax_for_language(c.code, c.language, true);
        ASSERT_TRUE(eventually([&] {
            if (c.soon) cache.wait_for_worker();
            return ask()->joined() == coloured.joined();
        }));
        EXPECT_EQ(cache.waiting_for_grammar(), 0u);
        EXPECT_NE(colour_at(coloured, c.code.find("\"hi\"")), colour_at(coloured, c.code.find("x")));
    }
}

// The window's warm-up builds themes and the table of syntaxes and compiles no grammar; the
// first block of a language brings that language's grammar alone, on the warm-up's thread.
TEST(HighlightWarmup, CompilesNoGrammarUntilABlockAsksAndThenOnlyItsOwn) {
    // What is compiled is kept for the process: this needs one that highlighted nothing yet
    // (ctest runs each test in a process of its own).
    if (highlight_resource_builds() > 0) GTEST_SKIP() << "an earlier test in this process highlighted code";
    start_highlight_warmup();
    start_highlight_warmup();
    ASSERT_TRUE(eventually([] { return highlight_resource_builds() == 1; }));
    finish_highlight_warmup();
    const auto& syntaxes = highlight_resources().syntaxes;
    const size_t read_before = syntaxes.loaded_grammars();  // "Plain Text" only
    const char* others[] = {"rs", "js", "html", "css", "sh", "json", "cpp", "go", "yaml", "md"};
    for (const char* tag : others) EXPECT_FALSE(grammar_ready(tag)) << tag;
    EXPECT_FALSE(grammar_ready("py"));

    HighlightCache cache;
    std::atomic<int> wakes{0};
    const std::string code = "def total(items):\n    t = sum(i.price for i in items)\n    return t\n";
    const auto first = cache.get_ready(code, "python", true, [&] { ++wakes; });
    EXPECT_EQ(first->joined(), plain_code(code, true).joined());
    ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));
    EXPECT_TRUE(grammar_ready("py"));
    for (const char* tag : others) EXPECT_FALSE(grammar_ready(tag)) << tag;
    // Python's grammar is the one grammar read beyond those before.
    EXPECT_EQ(syntaxes.loaded_grammars(), read_before + 1);
    EXPECT_EQ(cache.get_ready(code, "python", true, {})->joined(), syntax_for_language(code, "python", true).joined());

    // Stopped, the thread starts again for a grammar a block asks for.
    finish_highlight_warmup();
    wakes = 0;
    (void)cache.get_ready("<?php echo 1; ?>", "php", true, [&] { ++wakes; });
    EXPECT_TRUE(eventually([&] { return wakes.load() > 0; }));
    EXPECT_FALSE(grammar_ready("rs"));
    finish_highlight_warmup();
    EXPECT_EQ(highlight_resource_builds(), 1u);
}

TEST(HighlightWarmup, BuildsTheResourcesOnceOnANamedThread) {
    start_highlight_warmup();
    start_highlight_warmup();
    finish_highlight_warmup();
    const auto& a = highlight_resources();
    const auto& b = highlight_resources();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(highlight_resource_builds(), 1u);
    EXPECT_EQ(a.dark.name, "One Dark (Corvane)");
    EXPECT_EQ(a.dark.settings.foreground, (gui::highlight::Color{0xab, 0xb2, 0xbf, 255}));
    highlight_warmup_body();
    EXPECT_EQ(highlight_resource_builds(), 1u);
}

}  // namespace
}  // namespace corvane::ui::code
