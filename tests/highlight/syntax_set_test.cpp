// The built-in syntax set and lookups by extension and name.
#include <gtest/gtest.h>

#include "gui/highlight/embedded.hpp"
#include "tests/highlight/support/fixtures.hpp"

namespace {

using namespace gui::highlight;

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
        ASSERT_NE(s, nullptr) << r.extension;
        EXPECT_EQ(s->name, r.name) << r.extension;
    }
    for (const char* unknown : {"", "zzz", "rust", ".rs"}) EXPECT_EQ(set.find_by_extension(unknown), nullptr) << unknown;
}

TEST(SyntaxSet, FindsByNameWithoutCase) {
    const auto& set = hl_test::builtin_syntaxes();
    ASSERT_NE(set.find_by_name("rust"), nullptr);
    EXPECT_EQ(set.find_by_name("rust")->scope_name, "source.rust");
    EXPECT_EQ(set.find_by_name("C++")->scope_name, "source.cpp");
    EXPECT_EQ(set.find_by_name("plain text")->name, "Plain Text");
    EXPECT_EQ(set.find_by_name("Plain Text"), &set.plain_text());
    EXPECT_EQ(set.find_by_name("Rusty"), nullptr);
    EXPECT_EQ(set.find_by_name(""), nullptr);
    EXPECT_TRUE(set.warnings().empty()) << set.warnings().front();
    // Grammars only embedded by others are not offered.
    EXPECT_EQ(set.find_by_scope("source.cpp.embedded.macro"), nullptr);
}

TEST(SyntaxSet, TheLastSyntaxWins) {
    SyntaxSetBuilder b;
    b.add_plain_text();
    ASSERT_TRUE(b.add_syntax(R"({"scopeName": "source.one"})", "Same", {"x", "one"}).ok());
    ASSERT_TRUE(b.add_syntax(R"({"scopeName": "source.two"})", "same", {"X"}).ok());
    auto set = std::move(b).build();
    EXPECT_EQ(set.find_by_extension("x")->scope_name, "source.two");
    EXPECT_EQ(set.find_by_extension("one")->scope_name, "source.one");
    EXPECT_EQ(set.find_by_name("SAME")->scope_name, "source.two");
    EXPECT_EQ(set.syntaxes().size(), 3u);
}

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
        SyntaxSetBuilder b;
        Status st = b.add_embedded_grammar(f.data);
        EXPECT_TRUE(st.ok()) << f.path << ": " << (st.ok() ? "" : st.error().message);
    }
    EXPECT_GE(grammars, 29u);
}

}  // namespace
