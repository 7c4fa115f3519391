/*
 * Compiles raw grammars into rules and regular expressions and shares them between threads.
 * Registry parses a grammar when it is first asked for and keeps one Engine per base grammar. An
 * Engine turns raw rules into Rule objects through rule_for, which follows includes and may pull
 * further grammars from the Registry; patterns then flattens a rule's children into the list to
 * try. The caches behind this are mutable and guarded by mu_, so the private helpers expect their
 * caller to hold that lock.
 */
#include "gui/highlight/engine.hpp"

#include <cctype>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include "gui/highlight/onig_library.hpp"

namespace gui::highlight {
namespace {

// Shared by all engines, each of which has its own mutex, so it must be atomic. Counting from 1
// keeps 0 as the id of a list not yet numbered.
std::atomic<uint32_t> next_list_id{1};

// An empty pattern matches where it is tried: a rule with "begin" and no "end" ends right
// after its begin, so a lone marker (a "--" inside an XML comment) does not swallow the rest.
const std::string kEndsAtOnce;

}  // namespace

Regex::Regex(std::string source) : source_(std::move(source)) {
    // Plain text searches made before compiling, so the flags are set even when the library is
    // absent or the expression is rejected.
    has_g_ = source_.find("\\G") != std::string::npos;
    has_a_ = source_.find("\\A") != std::string::npos;
    std::string missing;
    const OnigLibrary* onig = onig_library(&missing);
    if (!onig) {
        // Without the library every expression is one that never matches: the text stays plain.
        error_ = missing;
        return;
    }
    OnigErrorInfo einfo{};
    const auto* p = reinterpret_cast<const OnigUChar*>(source_.data());
    // The end pointer is exclusive, so the text needs no terminator. ONIG_OPTION_CAPTURE_GROUP
    // keeps plain groups capturing beside named ones; without it Oniguruma would drop them and the
    // numbered captures would shift.
    int r = onig->new_regex(&re_, p, p + source_.size(), ONIG_OPTION_CAPTURE_GROUP, onig->utf8, *onig->default_syntax,
                            &einfo);
    if (r != ONIG_NORMAL) {
        OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig->error_code_to_str(buf, r, &einfo);
        error_ = reinterpret_cast<const char*>(buf);
        // A null handle marks an expression that cannot match, and keeps the destructor from
        // freeing it.
        re_ = nullptr;
    }
}

Regex::~Regex() {
    if (re_) onig_library()->free(re_);
}

bool has_back_references(std::string_view source) {
    // Writing the bound as i + 1 < size avoids the wrap-around that size - 1 would give for an
    // empty text.
    for (size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] == '\\' && std::isdigit(static_cast<unsigned char>(source[i + 1]))) return true;
    }
    return false;
}

// Inserts captured text so that it matches literally: with line "a.b rest" and capture 1 at {0,
// 3}, the source "\1$" becomes "a\.b$". All digits after the backslash are read as one number, so
// "\12" means group 12, not group 1 followed by "2". A group that is out of range or did not take
// part (a negative start) is replaced by nothing.
std::string resolve_back_references(const std::string& source, std::string_view line,
                                    const std::vector<std::pair<int, int>>& captures) {
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size() && std::isdigit(static_cast<unsigned char>(source[i + 1]))) {
            size_t j = i + 1;
            size_t index = 0;
            // The limit on index stops a long run of digits from overflowing it.
            while (j < source.size() && std::isdigit(static_cast<unsigned char>(source[j])) && index < 100000)
                index = index * 10 + static_cast<size_t>(source[j++] - '0');
            if (index < captures.size() && captures[index].first >= 0) {
                auto [b, e] = captures[index];
                for (char c : line.substr(static_cast<size_t>(b), static_cast<size_t>(e - b))) {
                    if (std::string_view("-\\{}*+?|^$.,[]()#").find(c) != std::string_view::npos ||
                        std::isspace(static_cast<unsigned char>(c)))
                        out += '\\';
                    out += c;
                }
            }
            // The loop's own ++i then lands on the first character after the number.
            i = j - 1;
        } else {
            out += source[i];
        }
    }
    return out;
}

Engine::Engine(const Registry& registry, const RawGrammar& base) : registry_(registry), base_(base) {
    std::lock_guard lock(mu_);
    root_ = rule_for(base.root);
    for (const auto& inj : base.injections) {
        auto sel = ScopeSelector::parse(inj.selector);
        const Rule* rule = rule_for(inj.rule);
        // An injection whose selector does not parse or whose rule resolves to nothing is dropped,
        // and the others keep their order.
        if (!sel || !rule) continue;
        injections_.push_back({std::move(*sel), rule});
    }
}

// Caches by source text, so rules with equal expressions share one Regex. Rejected expressions are
// cached too and not compiled again. The unique_ptr keeps the returned address valid when the map
// rehashes.
const Regex* Engine::regex(const std::string& source) const {
    auto it = regexes_.find(source);
    if (it != regexes_.end()) return it->second.get();
    auto re = std::make_unique<Regex>(source);
    const Regex* p = re.get();
    regexes_.emplace(source, std::move(re));
    return p;
}

// Goes one step along an include, which must not be empty. "$self" is the root of the grammar the
// rule was written in, "$base" the root of the one this engine was made for. "#name" looks in the
// rule's visible repositories. Otherwise the text before '#' names a grammar: "source.css#rules"
// splits at 10 into "source.css" and "rules", and without '#' the whole grammar is meant.
const RawRule* Engine::resolve_include(const RawRule* raw) const {
    const std::string& inc = raw->include;
    if (inc == "$self") return raw->grammar->root;
    if (inc == "$base") return base_.root;
    if (inc[0] == '#') return raw->repository ? raw->repository->find(std::string_view(inc).substr(1)) : nullptr;
    size_t hash = inc.find('#');
    const RawGrammar* g = registry_.grammar(std::string_view(inc).substr(0, hash));
    if (!g) return nullptr;
    if (hash == std::string::npos) return g->root;
    return g->repository->find(std::string_view(inc).substr(hash + 1));
}

std::vector<std::optional<CaptureRule>> Engine::capture_rules(const std::vector<RawCapture>& caps) const {
    std::vector<std::optional<CaptureRule>> out;
    for (const auto& c : caps) {
        // The result is indexed by group number, so gaps stay empty: a lone capture 3 gives four
        // slots with 0 to 2 unset. A repeated number overwrites the earlier one.
        if (static_cast<size_t>(c.index) >= out.size()) out.resize(static_cast<size_t>(c.index) + 1);
        CaptureRule cr;
        cr.name = c.rule->name;
        cr.content_name = c.rule->content_name;
        if (c.rule->has_patterns) cr.patterns = rule_for(c.rule);
        out[static_cast<size_t>(c.index)] = std::move(cr);
    }
    return out;
}

// Returns the one Rule for a raw rule, building it on first request. A rule with an include is
// only an alias: its other fields are ignored and the target's Rule is returned.
const Rule* Engine::rule_for(const RawRule* raw) const {
    if (!raw) return nullptr;
    if (auto it = by_raw_.find(raw); it != by_raw_.end()) return it->second;
    if (!raw->include.empty()) {
        // Follow chains of includes; a loop resolves to nothing.
        const RawRule* target = raw;
        for (int hops = 0; target && !target->include.empty(); ++hops) {
            if (hops > 32) { target = nullptr; break; }
            target = resolve_include(target);
        }
        // A placeholder, so that meeting this include again while its target is being built
        // returns null instead of recursing.
        by_raw_[raw] = nullptr;
        const Rule* rule = target ? rule_for(target) : nullptr;
        by_raw_[raw] = rule;
        return rule;
    }
    Rule& r = rules_.emplace_back();
    // Registered before it is filled in, because the captures below may lead back to this same raw
    // rule. The deque keeps the address stable as more rules are added.
    by_raw_[raw] = &r;
    r.raw = raw;
    r.name = raw->name;
    r.content_name = raw->content_name;
    if (raw->has_match) {
        r.kind = RuleKind::Match;
        r.head = regex(raw->match);
        r.captures = capture_rules(raw->captures);
    } else if (raw->has_begin) {
        r.head = regex(raw->begin);
        r.apply_end_pattern_last = raw->apply_end_pattern_last;
        // The shared "captures" serve both ends of the rule unless the specific list has entries.
        r.captures = capture_rules(raw->begin_captures.empty() ? raw->captures : raw->begin_captures);
        if (raw->has_while) {
            r.kind = RuleKind::BeginWhile;
            r.end_source = raw->while_;
            r.end_captures = capture_rules(raw->while_captures.empty() ? raw->captures : raw->while_captures);
        } else {
            r.kind = RuleKind::BeginEnd;
            r.end_source = raw->has_end ? raw->end : kEndsAtOnce;
            r.end_captures = capture_rules(raw->end_captures.empty() ? raw->captures : raw->end_captures);
        }
        r.end_has_back_references = has_back_references(r.end_source);
        // With back-references, end stays null: the expression depends on what begin captured and
        // must first go through resolve_back_references.
        if (!r.end_has_back_references) r.end = regex(r.end_source);
    } else {
        r.kind = RuleKind::Patterns;
    }
    return &r;
}

// Appends the children in order, depth first. Groups are replaced by their contents, other rules
// are kept as entries, and a rule met a second time is skipped, so its first position decides.
void Engine::collect(const Rule& rule, std::vector<PatternEntry>& out, std::vector<const Rule*>& seen) const {
    for (const RawRule* child : rule.raw->patterns) {
        const Rule* c = rule_for(child);
        if (!c) continue;
        bool dup = false;
        for (const Rule* s : seen) dup = dup || s == c;
        if (dup) continue;
        seen.push_back(c);
        if (c->kind == RuleKind::Patterns) collect(*c, out, seen);
        else out.push_back({c->head, c});
    }
}

const PatternList& Engine::patterns(const Rule& rule) const {
    // Finished lists are returned without the lock; the acquire load pairs with the release store
    // below, so the entries are visible too. The check is repeated under the lock because another
    // thread may have built the list meanwhile.
    if (const PatternList* p = rule.patterns.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(mu_);
    if (const PatternList* p = rule.patterns.load(std::memory_order_acquire)) return *p;
    PatternList& list = lists_.emplace_back();
    list.id = next_list_id.fetch_add(1);
    // Only rules that merely group patterns are tracked against recursion: a begin/end
    // rule may well nest inside itself.
    std::vector<const Rule*> seen;
    if (rule.kind == RuleKind::Patterns) seen.push_back(&rule);
    collect(rule, list.entries, seen);
    rule.patterns.store(&list, std::memory_order_release);
    return list;
}

void Engine::prepare() const {
    // An explicit stack replaces recursion, and the seen set ends the walk when rules contain each
    // other. Calling patterns is what builds a rule's children and compiles their expressions.
    std::vector<const Rule*> todo{root_};
    for (const Injection& inj : injections_) todo.push_back(inj.rule);
    std::unordered_set<const Rule*> seen;
    while (!todo.empty()) {
        const Rule* rule = todo.back();
        todo.pop_back();
        if (rule == nullptr || !seen.insert(rule).second) continue;
        // Another grammar's rules wait until highlighting reaches them.
        if (rule->raw->grammar != &base_ && rule != root_) continue;
        for (const PatternEntry& entry : patterns(*rule).entries) todo.push_back(entry.rule);
        for (const auto* captures : {&rule->captures, &rule->end_captures})
            for (const auto& capture : *captures)
                if (capture && capture->patterns) todo.push_back(capture->patterns);
    }
}

const RawGrammar* Registry::grammar(std::string_view scope_name) const {
    std::string_view source;
    {
        std::lock_guard lock(grammars_mu_);
        auto it = grammars_.find(scope_name);
        if (it == grammars_.end()) return nullptr;
        // An entry with a grammar has been read, one with neither grammar nor source has failed,
        // and one with a source is still to be read.
        if (it->second.grammar || it->second.source.empty()) return it->second.grammar.get();
        source = it->second.source;
    }
    // Read without the lock, so asking for a grammar already read never waits for another's
    // reading; two threads reading the same one keep the first result.
    auto g = parse_grammar_json(source);
    std::lock_guard lock(grammars_mu_);
    auto it = grammars_.find(scope_name);
    Entry& entry = it->second;
    if (entry.grammar || entry.source.empty()) return entry.grammar.get();
    // Cleared on failure as well, so a bad grammar is neither parsed nor reported again.
    entry.source = {};
    if (!g) {
        std::fprintf(stderr, "highlight: skipping grammar %s: %s\n", it->first.c_str(), g.error().message.c_str());
        return nullptr;
    }
    entry.grammar = std::move(*g);
    return entry.grammar.get();
}

const RawGrammar* Registry::add(std::unique_ptr<RawGrammar> g) {
    std::lock_guard lock(grammars_mu_);
    const RawGrammar* p = g.get();
    // Copied out first, because g is moved into the entry in the call below. The registry then
    // owns the grammar, and adding the same scope again destroys the earlier one.
    std::string scope = g->scope_name;
    grammars_.insert_or_assign(std::move(scope), Entry{{}, std::move(g)});
    return p;
}

void Registry::add_source(std::string scope_name, std::string_view json) {
    std::lock_guard lock(grammars_mu_);
    grammars_.insert_or_assign(std::move(scope_name), Entry{json, nullptr});
}

size_t Registry::loaded() const {
    std::lock_guard lock(grammars_mu_);
    size_t n = 0;
    // Entries still waiting or failed hold no grammar and add 0.
    for (const auto& [scope, entry] : grammars_) n += entry.grammar != nullptr;
    return n;
}

const Engine& Registry::engine(const RawGrammar& base) const {
    {
        std::lock_guard lock(engines_mu_);
        if (auto it = engines_.find(&base); it != engines_.end()) return *it->second;
    }
    // Made without the lock, for the same reason as grammars are read without it.
    auto made = std::make_unique<Engine>(*this, base);
    std::lock_guard lock(engines_mu_);
    auto& slot = engines_[&base];
    // If another thread stored its engine first, that one is kept and this one discarded, so
    // callers share one engine per grammar.
    if (!slot) slot = std::move(made);
    return *slot;
}

}  // namespace gui::highlight
