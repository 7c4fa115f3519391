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
    const Registry* registry = nullptr;

    // The grammar, read on first use; null when it does not read.
    const RawGrammar* grammar() const;
};

class SyntaxSet {
public:
    // The built-in set: every grammar compiled into the library, lines handed over with their
    // line feed. Each grammar is read when a block first needs it, so the set costs little
    // until then; one missing from the library is left out, with a warning.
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
    // How many grammars have been read so far.
    size_t loaded_grammars() const;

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
    // The same two, read only when first used; `json` must outlive the set. A grammar that
    // does not read then highlights as plain text.
    void add_lazy_syntax(std::string_view json, std::string scope_name, std::string name,
                         std::vector<std::string> file_extensions);
    void add_lazy_embedded_grammar(std::string_view json, std::string scope_name);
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
