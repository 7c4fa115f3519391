#pragma once
// Compiled grammars: rules with their Oniguruma expressions, built lazily and shared
// read-only between threads once built.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/highlight/grammar.hpp"
#include "gui/highlight/selector.hpp"

typedef struct re_pattern_buffer OnigRegexType;

namespace gui::highlight {

// One compiled regular expression. A text Oniguruma rejects compiles to a regex that
// never matches, with the reason kept in `error`.
class Regex {
public:
    explicit Regex(std::string source);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& source() const { return source_; }
    OnigRegexType* handle() const { return re_; }
    const std::string& error() const { return error_; }
    bool has_g_anchor() const { return has_g_; }
    bool has_a_anchor() const { return has_a_; }

private:
    std::string source_;
    OnigRegexType* re_ = nullptr;
    std::string error_;
    bool has_g_ = false;
    bool has_a_ = false;
};

enum class RuleKind { Match, BeginEnd, BeginWhile, Patterns };

struct Rule;

struct CaptureRule {
    std::string name;
    std::string content_name;
    const Rule* patterns = nullptr;  // the captured text is highlighted again with these
};

struct PatternEntry {
    const Regex* regex;
    const Rule* rule;
};

struct PatternList {
    uint32_t id = 0;
    std::vector<PatternEntry> entries;
};

struct Rule {
    RuleKind kind = RuleKind::Patterns;
    const RawRule* raw = nullptr;
    std::string name, content_name;
    const Regex* head = nullptr;        // match or begin
    const Regex* end = nullptr;         // end or while, when it has no back-references
    std::string end_source;             // end or while as written
    bool end_has_back_references = false;
    bool apply_end_pattern_last = false;
    std::vector<std::optional<CaptureRule>> captures;       // match, begin
    std::vector<std::optional<CaptureRule>> end_captures;   // end, while
    mutable std::atomic<const PatternList*> patterns{nullptr};
};

struct Injection {
    ScopeSelector selector;
    const Rule* rule = nullptr;
};

class Registry;

// The rules of one grammar as the base of highlighting, with every grammar it includes.
class Engine {
public:
    Engine(const Registry& registry, const RawGrammar& base);

    const RawGrammar& base() const { return base_; }
    const Rule& root() const { return *root_; }
    const std::vector<Injection>& injections() const { return injections_; }
    // The patterns tried inside a rule, built on first use.
    const PatternList& patterns(const Rule& rule) const;
    // Builds the base grammar's own rules, with their expressions and pattern lists, so
    // highlighting text of that grammar alone compiles nothing more. An included grammar's
    // rules are built where highlighting first reaches them.
    void prepare() const;

private:
    const Rule* rule_for(const RawRule* raw) const;
    const RawRule* resolve_include(const RawRule* raw) const;
    void collect(const Rule& rule, std::vector<PatternEntry>& out, std::vector<const Rule*>& seen) const;
    const Regex* regex(const std::string& source) const;
    std::vector<std::optional<CaptureRule>> capture_rules(const std::vector<RawCapture>& caps) const;

    const Registry& registry_;
    const RawGrammar& base_;
    const Rule* root_ = nullptr;
    std::vector<Injection> injections_;

    mutable std::recursive_mutex mu_;
    mutable std::deque<Rule> rules_;
    mutable std::unordered_map<const RawRule*, const Rule*> by_raw_;
    mutable std::unordered_map<std::string, std::unique_ptr<Regex>> regexes_;
    mutable std::deque<PatternList> lists_;
};

// Grammars by scope name, each read from its JSON text the first time it is asked
// for, and one engine per base grammar. Safe to use from several threads.
class Registry {
public:
    const RawGrammar* add(std::unique_ptr<RawGrammar> g);
    // A grammar read on first use; `json` must outlive the registry.
    void add_source(std::string scope_name, std::string_view json);
    // Null for an unknown scope or a grammar that does not read (reported once).
    const RawGrammar* grammar(std::string_view scope_name) const;
    const Engine& engine(const RawGrammar& base) const;
    // How many grammars have been read so far.
    size_t loaded() const;

private:
    struct Entry {
        std::string_view source;  // empty once read, or for a grammar added whole
        std::unique_ptr<RawGrammar> grammar;
    };
    mutable std::mutex grammars_mu_;
    mutable std::map<std::string, Entry, std::less<>> grammars_;
    mutable std::mutex engines_mu_;
    mutable std::unordered_map<const RawGrammar*, std::unique_ptr<Engine>> engines_;
};

// Fills `text` with the back-references \1..\9.. of `source` replaced by the escaped captures.
std::string resolve_back_references(const std::string& source, std::string_view line,
                                    const std::vector<std::pair<int, int>>& captures);
bool has_back_references(std::string_view source);


}  // namespace gui::highlight
