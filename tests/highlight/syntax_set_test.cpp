// The built-in syntax set and lookups by extension and name.
#include <gtest/gtest.h>

#include "gui/highlight/embedded.hpp"
#include "gui/highlight/grammar.hpp"
#include "tests/highlight/support/fixtures.hpp"

namespace {

using namespace gui::highlight;

// The lookup folds case, so "RS" and "rs" give the same syntax, and the extension is passed
// without its dot: ".rs" finds nothing. Whole file names such as "makefile" and "dockerfile" go
// through the same call as ordinary extensions.
TEST(SyntaxSet, FindsBuiltInSyntaxesByExtension) {
    const auto& set = hl_test::builtin_syntaxes();
    struct Row {
        const char* extension;
        const char* name;
    };
    const Row rows[] = {
        {"rs", "Rust"}, {"RS", "Rust"}, {"py", "Python"}, {"cpp", "C++"}, {"cc", "C++"}, {"hpp", "C++"},
        {"c++", "C++"}, {"c", "C"}, {"h", "C"}, {"cs", "C#"}, {"js", "JavaScript"}, {"mjs", "JavaScript"},
        {"jsx", "JavaScript (JSX)"}, {"ts", "TypeScript"}, {"tsx", "TypeScript (TSX)"}, {"md", "Markdown"},
        {"go", "Go"}, {"rb", "Ruby"}, {"yaml", "YAML"}, {"yml", "YAML"}, {"html", "HTML"}, {"htm", "HTML"},
        {"json", "JSON"}, {"jsonc", "JSON"}, {"css", "CSS"}, {"sql", "SQL"}, {"java", "Java"}, {"toml", "TOML"},
        {"sh", "Shell Script (Bash)"}, {"bash", "Shell Script (Bash)"}, {"zsh", "Shell Script (Bash)"},
        {"diff", "Diff"}, {"patch", "Diff"}, {"dockerfile", "Dockerfile"}, {"kt", "Kotlin"}, {"lua", "Lua"},
        {"makefile", "Makefile"}, {"Makefile", "Makefile"}, {"php", "PHP"}, {"scala", "Scala"},
        {"swift", "Swift"}, {"xml", "XML"}, {"svg", "XML"}, {"txt", "Plain Text"},
    };
    for (const auto& r : rows) {
        const Syntax* s = set.find_by_extension(r.extension);
        // Stops here on a miss, since the next line reads through the pointer.
        ASSERT_NE(s, nullptr) << r.extension;
        EXPECT_EQ(s->name, r.name) << r.extension;
    }
    for (const char* unknown : {"", "zzz", "rust", ".rs"}) EXPECT_EQ(set.find_by_extension(unknown), nullptr) << unknown;
}

// The whole name has to match once case is folded. "Rusty" begins with a known name and still
// finds nothing.
TEST(SyntaxSet, FindsByNameWithoutCase) {
    const auto& set = hl_test::builtin_syntaxes();
    ASSERT_NE(set.find_by_name("rust"), nullptr);
    EXPECT_EQ(set.find_by_name("rust")->scope_name, "source.rust");
    EXPECT_EQ(set.find_by_name("C++")->scope_name, "source.cpp");
    EXPECT_EQ(set.find_by_name("plain text")->name, "Plain Text");
    // Compares addresses: the lookup and plain_text() must hand out the same stored object, not
    // two equal ones.
    EXPECT_EQ(set.find_by_name("Plain Text"), &set.plain_text());
    EXPECT_EQ(set.find_by_name("Rusty"), nullptr);
    EXPECT_EQ(set.find_by_name(""), nullptr);
    // The streamed front() is evaluated just when the check fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(set.warnings().empty()) << set.warnings().front();
    // Grammars only embedded by others are not offered.
    EXPECT_EQ(set.find_by_scope("source.cpp.embedded.macro"), nullptr);
}

// Later additions take over keys that are equal without case. "x" and "X" collide, so the second
// syntax answers for "x", while the first keeps "one", which nobody else claimed.
TEST(SyntaxSet, TheLastSyntaxWins) {
    SyntaxSetBuilder b;
    b.add_plain_text();
    ASSERT_TRUE(b.add_syntax(R"({"scopeName": "source.one"})", "Same", {"x", "one"}).ok());
    ASSERT_TRUE(b.add_syntax(R"({"scopeName": "source.two"})", "same", {"X"}).ok());
    // build() consumes the builder, so b is not used after this line.
    auto set = std::move(b).build();
    EXPECT_EQ(set.find_by_extension("x")->scope_name, "source.two");
    EXPECT_EQ(set.find_by_extension("one")->scope_name, "source.one");
    EXPECT_EQ(set.find_by_name("SAME")->scope_name, "source.two");
    // Losing a key does not remove a syntax from the list: plain text, the first and the second
    // make 3.
    EXPECT_EQ(set.syntaxes().size(), 3u);
}

// Building without plain text succeeds; it is the call to plain_text() that ends the process.
// EXPECT_DEATH runs that call in a child process, so the test run itself goes on.
TEST(SyntaxSetDeathTest, PlainTextIsRequired) {
    SyntaxSetBuilder b;
    ASSERT_TRUE(b.add_syntax(R"({"scopeName": "source.one"})", "One", {}).ok());
    auto set = std::move(b).build();
    EXPECT_DEATH(set.plain_text(), "All syntax sets ought to have a plain text syntax");
}

TEST(SyntaxSet, EveryBuiltInGrammarCompiles) {
    // The built-in set skips this check at start-up, so it is made here, expression by expression.
    size_t grammars = 0;
    for (const auto& f : embedded_files()) {
        if (!f.path.starts_with("grammars/")) continue;
        ++grammars;
        // A new builder for each file ties an error to the path printed with it.
        SyntaxSetBuilder b;
        Status st = b.add_embedded_grammar(f.data);
        EXPECT_TRUE(st.ok()) << f.path << ": " << (st.ok() ? "" : st.error().message);
    }
    // Without this lower bound the test would pass with nothing checked if no path began with the
    // prefix.
    EXPECT_GE(grammars, 29u);
}

}  // namespace

namespace {

using namespace gui::highlight;

// Scopes of the piece that holds `part` in `line`, joined by spaces.
std::string scopes_of(LineHighlighter& h, std::string_view line, std::string_view part) {
    auto pieces = h.scope_line(line);
    // The word "error" holds none of the scope names searched for below, so a failed line shows up
    // as a failed find.
    if (!pieces.ok()) return "error";
    for (const auto& p : *pieces) {
        // The first piece containing the text wins. Text that is split over two pieces is not
        // found and gives an empty result.
        if (p.text.find(part) == std::string_view::npos) continue;
        std::string out;
        for (auto s : p.scopes) out += std::string(s) + " ";
        return out;
    }
    return "";
}

TEST(SyntaxSet, GrammarsAreReadWhenABlockFirstNeedsThem) {
    // A set of its own, so the counts do not depend on what other tests have made a shared set
    // load.
    SyntaxSet set = SyntaxSet::load_defaults();
    EXPECT_EQ(set.loaded_grammars(), 1u);  // the plain text one, which has nothing to read
    const Theme& theme = hl_test::blank_theme();
    {
        LineHighlighter rust(*set.find_by_extension("rs"), theme, hl_test::relaxed());
        // The count has risen from 1 to 2 before a line is scoped: creating the highlighter is
        // enough to read the main grammar.
        EXPECT_EQ(set.loaded_grammars(), 2u);
        EXPECT_NE(scopes_of(rust, "fn main() {}\n", "fn").find("source.rust"), std::string::npos);
    }
    // An included language is read when a rule first reaches it.
    LineHighlighter html(*set.find_by_extension("html"), theme, hl_test::relaxed());
    // Taken after the highlighter exists, so the rise checked below comes from scoping the line
    // with the style element.
    const size_t before_style = set.loaded_grammars();
    EXPECT_NE(scopes_of(html, "<style>a { color: red }</style>\n", "color").find("source.css"), std::string::npos);
    EXPECT_GT(set.loaded_grammars(), before_style);
    // The scope each table row names is the one its grammar declares.
    for (const Syntax& s : set.syntaxes()) {
        const RawGrammar* g = s.grammar();
        ASSERT_NE(g, nullptr) << s.name;
        EXPECT_EQ(g->scope_name, s.scope_name) << s.name;
    }
}

TEST(SyntaxSet, AGrammarThatDoesNotReadHighlightsAsPlainText) {
    // The JSON ends inside the "patterns" array, so it cannot be parsed. Static storage keeps the
    // text alive until the late read.
    static const std::string broken = R"({"scopeName": "source.broken", "patterns": [)";
    SyntaxSetBuilder b;
    b.add_plain_text();
    // The bad text is not reported here or by build(). It comes to light when grammar() is asked
    // for and returns null.
    b.add_lazy_syntax(broken, "source.broken", "Broken", {"brk"});
    SyntaxSet set = std::move(b).build();
    const Syntax& syntax = *set.find_by_extension("brk");
    EXPECT_EQ(syntax.grammar(), nullptr);
    LineHighlighter h(syntax, hl_test::blank_theme(), hl_test::relaxed());
    auto pieces = h.highlight_line("let x = 1;\n");
    ASSERT_TRUE(pieces.ok());
    std::string text;
    for (const auto& p : *pieces) text += p.text;
    // Joining the pieces must give back the line unchanged, line break included.
    EXPECT_EQ(text, "let x = 1;\n");
    EXPECT_NE(scopes_of(h, "let x\n", "let").find("text.plain"), std::string::npos);
}

}  // namespace
