/*
 * Compiles glob patterns and checks them against texts, then checks the errors of malformed ones.
 * A pattern becomes a regular expression, which a failing match case prints.
 */
#include "src/agent/tools/glob.hpp"

#include <gtest/gtest.h>

namespace corvane::agent::tools {
namespace {

TEST(Glob, MatchesTheDialect) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*.md", "README.md", true},
        {"*.md", "docs/README.md", true},  // the star crosses "/"
        {"*.md", "README.mdx", false},
        {"src/*.c", "src/a/b.c", true},
        {"src/**/*.rs", "src/main.rs", true},
        {"src/**/*.rs", "src/a/b/main.rs", true},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"a/**", "a/b/c", true},
        {"a/**", "a", false},
        {"**", "anything/at/all", true},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"[ab].c", "b.c", true},
        {"[!ab].c", "c.c", true},
        {"[!ab].c", "a.c", false},
        {"[a-c]x", "bx", true},
        {"[]]", "]", true},
        {"*.{rs,toml}", "Cargo.toml", true},
        {"*.{rs,toml}", "main.rs", true},
        {"*.{rs,toml}", "main.c", false},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a.c", "abc", false},  // the dot is literal
        {"A.md", "a.md", false},
        {"(x)+", "(x)+", true},
        {"\u00e9?", "\u00e9\u00e8", true},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error().to_string();
        EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text << " (" << glob->regex() << ")";
    }
}

TEST(Glob, ReportsMalformedPatterns) {
    // Compiling must fail with an error here, not yield a glob that matches nothing. A range must
    // run upwards, so "[z-a]" is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"[", "unclosed character class; missing ']'"},
        {"a[bc", "unclosed character class; missing ']'"},
        {"{a,b", "unclosed alternate group; missing '}'"},
        {"a\\", "dangling '\\'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
    };
    for (const auto& [pattern, message] : cases) {
        auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob.ok()) << pattern;
        EXPECT_EQ(glob.error().to_string(), message) << pattern;
    }
}

}  // namespace
}  // namespace corvane::agent::tools
