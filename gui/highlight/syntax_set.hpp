#pragma once
// The syntaxes the highlighter knows: TextMate grammars with a name and file extensions.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/highlight/result.hpp"

namespace gui::highlight {

class Registry;
struct RawGrammar;

struct Syntax {
    std::string name;
    std::vector<std::string> file_extensions;
    std::string scope_name;

    // Where the grammar lives; set by the syntax set.
    const RawGrammar* grammar = nullptr;
    const Registry* registry = nullptr;
};

class SyntaxSet {
public:
    // The built-in set: every grammar compiled into the library, lines handed over with their
    // line feed. A grammar that fails to load is left out, with a warning.
    static SyntaxSet load_defaults();

    std::span<const Syntax> syntaxes() const;
    // The last syntax listing this extension (ASCII letters compared without case).
    const Syntax* find_by_extension(std::string_view extension) const;
    // The last syntax with this name (ASCII letters compared without case).
    const Syntax* find_by_name(std::string_view name) const;
    const Syntax* find_by_scope(std::string_view scope_name) const;
    // The syntax named "Plain Text"; a set without it is a programming error.
    const Syntax& plain_text() const;
    const std::vector<std::string>& warnings() const;

private:
    friend class SyntaxSetBuilder;
    struct Data;
    std::shared_ptr<const Data> data_;
};

class SyntaxSetBuilder {
public:
    SyntaxSetBuilder();
    ~SyntaxSetBuilder();

    // Compile every regular expression while adding, so a bad one is reported here rather
    // than silently never matching. On by default.
    void set_check_patterns(bool check) { check_patterns_ = check; }
    // A grammar in JSON form, offered as a syntax.
    Status add_syntax(std::string_view json, std::string name, std::vector<std::string> file_extensions);
    // A grammar other grammars include, not offered as a syntax of its own.
    Status add_embedded_grammar(std::string_view json);
    // The "Plain Text" syntax, which colours nothing.
    void add_plain_text();
    void add_warning(std::string warning);

    SyntaxSet build() &&;

private:
    Result<const RawGrammar*> add_grammar(std::string_view json);

    std::shared_ptr<SyntaxSet::Data> data_;
    bool check_patterns_ = true;
};

}  // namespace gui::highlight
