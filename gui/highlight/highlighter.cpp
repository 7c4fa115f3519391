/*
 * Splits a line into runs of text that share one scope path, by searching the grammar's patterns
 * from left to right. LineHighlighter hands the line to Impl::run, which calls tokenize; that asks
 * next_match for the nearest match, pushes or pops a Frame and records the covered text through
 * produce. The frames left on the stack are where the next line starts, so lines must come in
 * order. A failure is thrown as LineFailure and caught in run, which puts the old stack back. The
 * recorded tokens are read by pieces and scoped, which must therefore follow a successful run.
 */
#include "gui/highlight/highlighter.hpp"

#include <climits>
#include <deque>
#include <functional>
#include "gui/highlight/onig_library.hpp"
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "gui/highlight/engine.hpp"

namespace gui::highlight {
namespace {

// One scope on top of its parent, so a node stands for a whole scope path. push_scope keeps one
// node per parent and name, which lets the style and the injection masks be worked out once per
// path. The masks are mutable because next_match fills them in later through const pointers.
struct ScopeNode {
    const ScopeNode* parent = nullptr;
    std::string_view scope;
    Style style;
    mutable bool injections_known = false;
    mutable uint64_t injections = 0;       // which injections apply here
    mutable uint64_t left_injections = 0;  // those written with "L:"
};

// One entered rule. Text inside it takes `content`, while its begin and end matches take `name`,
// which lacks the content name.
struct Frame {
    const Rule* rule = nullptr;
    const ScopeNode* name = nullptr;
    const ScopeNode* content = nullptr;
    const Regex* end = nullptr;  // end or while, back-references resolved
    // Where in the current text the rule was entered. run resets it to -1, so a rule carried over
    // from an earlier line is not mistaken for one entered at the same place.
    int enter_pos = -1;
    // The \G position in force before the rule was entered, put back when its end pattern matches.
    int anchor_pos = -1;
    bool begin_captured_eol = false;
};

// A string to search, with an id that tells the cache which text an answer belongs to. The
// contents must not change under one id.
struct Text {
    const std::string* s;
    uint64_t id;
    int size() const { return static_cast<int>(s->size()); }
};

// The last answer of one expression, with the text, start and options it holds for. A text_id of 0
// marks an entry without a usable answer, as real ids start at 1. The region is reused from search
// to search and freed by ~Impl.
struct CacheEntry {
    uint64_t text_id = 0;
    int from = 0;
    int options = 0;
    bool matched = false;
    OnigRegion* region = nullptr;
};

using Captures = std::vector<std::pair<int, int>>;


// Lines up to this long are scanned with set searches.
constexpr int kSetSearchMaxBytes = 256;

// Thrown to leave nested tokenize calls at once; run turns `why` into the returned error.
struct LineFailure {
    std::string why;
};

struct NodeKey {
    const ScopeNode* parent;
    std::string_view scope;
    bool operator==(const NodeKey&) const = default;
};
struct NodeKeyHash {
    size_t operator()(const NodeKey& k) const {
        return std::hash<const void*>()(k.parent) * 31 + std::hash<std::string_view>()(k.scope);
    }
};

// "$1" and "${1:/downcase}" in a scope name take the captured text.
std::string expand_name(const std::string& tmpl, std::string_view text, const Captures& caps) {
    if (tmpl.find('$') == std::string::npos) return tmpl;
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
            out += tmpl[i];
            continue;
        }
        // Example: in "tag.${1:/downcase}.x" with group 1 holding "DIV", index becomes 1,
        // transform becomes "downcase", j ends just past the closing brace, and the result is
        // "tag.div.x".
        size_t j = i + 1;
        bool braced = tmpl[j] == '{';
        if (braced) ++j;
        size_t index = 0, digits = 0;
        // Four digits at most, so index stays below 10000 and cannot overflow; in "$12345" the 5
        // is copied as plain text.
        while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9' && digits < 4) {
            index = index * 10 + static_cast<size_t>(tmpl[j++] - '0');
            ++digits;
        }
        std::string_view transform;
        if (braced && digits) {
            if (tmpl.compare(j, 2, ":/") == 0) {
                size_t close = tmpl.find('}', j);
                if (close == std::string::npos) digits = 0;
                else {
                    transform = std::string_view(tmpl).substr(j + 2, close - j - 2);
                    j = close;
                }
            }
            if (digits && (j >= tmpl.size() || tmpl[j] != '}')) digits = 0;
            else if (digits) ++j;
        }
        // No number, or a brace form that is not closed properly: only the "$" is copied here, and
        // the characters after it go through the loop as usual.
        if (!digits) {
            out += tmpl[i];
            continue;
        }
        std::string value;
        // A group that is out of range or took no part in the match leaves the value empty.
        if (index < caps.size() && caps[index].first >= 0) {
            value = std::string(text.substr(static_cast<size_t>(caps[index].first),
                                            static_cast<size_t>(caps[index].second - caps[index].first)));
            // Leading dots are dropped, so that ".foo" put into "tag.$1" gives "tag.foo" and not
            // an empty part between two dots.
            size_t dots = value.find_first_not_of('.');
            value.erase(0, dots == std::string::npos ? value.size() : dots);
            if (transform == "downcase")
                for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (transform == "upcase")
                for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        out += value;
        // The loop's ++i then lands on j, the first character after the reference.
        i = j - 1;
    }
    return out;
}

}  // namespace

namespace {

// The syntax's engine; a grammar that does not read highlights as plain text.
const Engine& engine_for(const Syntax& syntax) {
    if (const RawGrammar* g = syntax.grammar()) return syntax.registry->engine(*g);
    // The initializer of a static local runs once, even when several threads get here together.
    static const Registry* plain = [] {
        auto* r = new Registry;  // lives as long as the process, like the engines it hands out
        r->add(empty_grammar("text.plain"));
        return r;
    }();
    return plain->engine(*plain->grammar("text.plain"));
}

}  // namespace

void prepare_syntax(const Syntax& syntax) { engine_for(syntax).prepare(); }

class LineHighlighter::Impl {
public:
    Impl(const Syntax& syntax, const Theme& theme, HighlightLimits limits)
        : engine_(engine_for(syntax)), theme_(theme), limits_(limits) {
        // Without the library no expression compiled, so nothing is ever searched.
        if (onig_) {
            mp_ = onig_->new_match_param();
            onig_->initialize_match_param(mp_);
            onig_->set_retry_limit_in_match(mp_, limits_.retry_limit);
            // One search tries many start positions, so it gets a larger budget than a single
            // attempt: 1600000 with the default limit of 200000.
            onig_->set_retry_limit_in_search(mp_, limits_.retry_limit * 8);
        }
        const ScopeNode* root = push_scopes(nullptr, engine_.base().scope_name);
        // The bottom frame has no end expression, so an end match cannot pop it.
        stack_.push_back(Frame{&engine_.root(), root, root, nullptr, -1, -1, false});
    }

    // Runs before the members are destroyed, which matters because the sets still refer to
    // expressions owned by dynamic_. Without the library no region, set or parameter block was
    // made, so onig_ is not used here.
    ~Impl() {
        for (auto& [re, e] : single_cache_)
            if (e.region) onig_->region_free(e.region, 1);
        for (auto& [key, sc] : scanners_) release_scanner(sc);
        if (mp_) onig_->free_match_param(mp_);
    }

    // Tokens of one line as (end offset, scopes); the line gets a line feed when it has none.
    Status run(std::string_view line, bool keep_state = true) {
        // Checked before anything changes, so there is no state to put back.
        if (line.size() > limits_.max_line_bytes)
            return Error{"line of " + std::to_string(line.size()) + " bytes is too long to highlight"};
        line_.assign(line);
        if (line_.empty() || line_.back() != '\n') line_ += '\n';
        // Both a failed line and a peeked one go back to this copy.
        std::vector<Frame> saved = stack_;
        for (auto& f : stack_) {
            f.enter_pos = -1;
            f.anchor_pos = -1;
        }
        tokens_.clear();
        last_end_ = 0;
        steps_ = 0;
        // The cap grows with the line: 80 bytes, line feed included, allow 64 * 80 + 4096 = 9216
        // steps. Nested tokenize calls draw on the same count.
        step_cap_ = 64 * line_.size() + 4096;
        deadline_ = std::chrono::steady_clock::now() + limits_.time_limit;
        try {
            tokenize(stack_, Text{&line_, next_text_id_++}, first_line_, 0, true);
        } catch (const LineFailure& f) {
            stack_ = std::move(saved);
            tokens_.clear();
            return Error{f.why};
        }
        if (keep_state) {
            // Changed only for a line that succeeded and is kept, so after a peeked or failed
            // first line \A can still match on the next one.
            first_line_ = false;
        } else {
            stack_ = std::move(saved);
        }
        return {};
    }

    // Turns end offsets into slices of the caller's line, each token starting where the one before
    // it ended. Offsets are clipped to line.size(), so a line feed added by run yields no text:
    // "ab" is tokenized as 3 bytes but its slices stop at 2, and an empty line yields nothing.
    template <class Fn>
    void for_each_token(std::string_view line, Fn&& fn) const {
        size_t start = 0;
        for (const auto& [end, node] : tokens_) {
            size_t e = std::min(static_cast<size_t>(end), line.size());
            if (e > start) fn(line.substr(start, e - start), node);
            start = std::max(start, e);
        }
    }

    std::vector<Piece> pieces(std::string_view line) const {
        std::vector<Piece> out;
        for_each_token(line, [&](std::string_view text, const ScopeNode* node) {
            // Neighbouring tokens of one style become one piece even when their scopes differ; the
            // pointer test makes sure the two slices touch.
            if (!out.empty() && out.back().style == node->style &&
                out.back().text.data() + out.back().text.size() == text.data())
                out.back().text = std::string_view(out.back().text.data(), out.back().text.size() + text.size());
            else
                out.push_back({node->style, text});
        });
        return out;
    }

    std::vector<ScopedPiece> scoped(std::string_view line) const {
        std::vector<ScopedPiece> out;
        for_each_token(line, [&](std::string_view text, const ScopeNode* node) {
            ScopedPiece p{text, scope_names(node)};
            out.push_back(std::move(p));
        });
        return out;
    }

private:
    static std::vector<std::string_view> scope_names(const ScopeNode* node) {
        std::vector<std::string_view> names;
        for (const ScopeNode* n = node; n; n = n->parent) names.push_back(n->scope);
        return {names.rbegin(), names.rend()};
    }

    const ScopeNode* push_scope(const ScopeNode* parent, std::string_view scope) {
        auto it = children_.find(NodeKey{parent, scope});
        if (it != children_.end()) return it->second;
        // The caller's view may be of a temporary string. Strings in the set stay where they are
        // as it grows, so nodes and keys can keep views of them.
        std::string_view interned = *names_.emplace(scope).first;
        ScopeNode& node = nodes_.emplace_back();
        node.parent = parent;
        node.scope = interned;
        // The style depends on the whole path, so the node has to be linked to its parent before
        // this.
        auto names = scope_names(&node);
        node.style = theme_.style_for(names);
        children_.emplace(NodeKey{parent, interned}, &node);
        return &node;
    }

    // A scope name may hold several scopes separated by spaces.
    const ScopeNode* push_scopes(const ScopeNode* parent, std::string_view names) {
        // Empty names give back the parent itself, so a rule without a name adds no scope; "a b"
        // puts b on top of a.
        size_t i = 0;
        while (i < names.size()) {
            size_t j = names.find(' ', i);
            if (j == std::string_view::npos) j = names.size();
            if (j > i) parent = push_scope(parent, names.substr(i, j - i));
            i = j + 1;
        }
        return parent;
    }

    // Gives `scopes` to the text from last_end_ up to `end`. Calls have to run from left to right,
    // because text already covered keeps its first scopes. With last_end_ at 5, an end of 5 or
    // less is dropped and an end of 9 covers 5 to 9.
    void produce(const ScopeNode* scopes, int end) {
        if (end <= last_end_) return;
        tokens_.push_back({end, scopes});
        last_end_ = end;
    }

    // A rule's patterns, compiled on first use. Compiling (or waiting for another thread to
    // finish compiling) is preparation, not highlighting, and does not count against the line.
    const PatternList& patterns_of(const Rule& rule) {
        if (const PatternList* p = rule.patterns.load(std::memory_order_acquire)) return *p;
        auto start = std::chrono::steady_clock::now();
        const PatternList& list = engine_.patterns(rule);
        deadline_ += std::chrono::steady_clock::now() - start;
        return list;
    }

    // Called for each turn of tokenize and each while rule. The clock is read only between
    // searches, so the length of a single search is bounded by Oniguruma's retry limits instead.
    void step() {
        if (++steps_ > step_cap_) throw LineFailure{"highlighting made no progress on this line"};
        if (std::chrono::steady_clock::now() > deadline_)
            throw LineFailure{"highlighting this line took too long"};
    }

    // Whether `re` matches at or after `from`; the region of `ce` then holds the match.
    // Answers are kept for the rest of the text: a match still ahead, or no match at all,
    // stays true as the position moves on.
    bool search(const Regex& re, const Text& t, int from, int options, CacheEntry& ce) {
        if (!re.handle()) return false;
        // The anchor options only change what \A and \G do.
        if (!re.has_a_anchor()) options &= ~ONIG_OPTION_NOT_BEGIN_STRING;
        // Clearing an option that makes no difference lets one cached answer serve more positions,
        // since reuse asks for equal options.
        if (!re.has_g_anchor()) options &= ~ONIG_OPTION_NOT_BEGIN_POSITION;
        // With \G ruled out, where the search starts no longer changes what a match is.
        const bool reusable = !re.has_g_anchor() || (options & ONIG_OPTION_NOT_BEGIN_POSITION);
        // Example: a match at 12 found from 3 answers a query from 7 without a new search, but
        // from 13 it lies behind and the search is run again. No match from 3 means no match from
        // 7 either.
        if (reusable && ce.text_id == t.id && ce.options == options && ce.from <= from) {
            if (!ce.matched) return false;
            if (ce.region->beg[0] >= from) return true;
        }
        if (!ce.region) ce.region = onig_->region_new();
        const auto* s = reinterpret_cast<const OnigUChar*>(t.s->data());
        const auto* end = s + t.s->size();
        int r = onig_->search_with_param(re.handle(), s, end, s + from, end, ce.region,
                                       static_cast<OnigOptionType>(options), mp_);
        if (r < 0 && r != ONIG_MISMATCH) {
            // An error is not an answer, so the entry is made unusable before the throw.
            ce.text_id = 0;
            fail_onig(r);
        }
        ce.text_id = t.id;
        ce.from = from;
        ce.options = options;
        ce.matched = r >= 0;
        return ce.matched;
    }

    [[noreturn]] static void fail_onig(int code) {
        OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_library()->error_code_to_str(buf, code);
        throw LineFailure{std::string("pattern gave up on this line: ") + reinterpret_cast<const char*>(buf)};
    }

    // Copies the offsets, because the next search with the same expression or set overwrites the
    // region. Groups that took no part in the match hold -1.
    static Captures captures_of(const OnigRegion* region) {
        Captures caps(static_cast<size_t>(region->num_regs));
        for (int i = 0; i < region->num_regs; ++i) caps[static_cast<size_t>(i)] = {region->beg[i], region->end[i]};
        return caps;
    }

    struct Found {
        int start = INT_MAX;
        const Rule* rule = nullptr;  // null: the end pattern
        Captures captures;
    };

    // The patterns tried together in one place: a rule's list with its end pattern first or last.
    struct Scanner {
        // regexes and rules run in parallel and the set is built in the same order, so an index
        // from Oniguruma picks the rule. A null rule stands for the end pattern.
        std::vector<const Regex*> regexes;
        std::vector<const Rule*> rules;
        OnigRegSet* set = nullptr;
        std::vector<OnigMatchParam*> params;
    };
    // One rule can be entered with different resolved end expressions, so its list alone does not
    // identify a scanner.
    struct ScannerKey {
        uint32_t list;
        const Regex* end;
        bool end_last;
        bool operator==(const ScannerKey&) const = default;
    };
    struct ScannerKeyHash {
        size_t operator()(const ScannerKey& k) const {
            return (std::hash<const void*>()(k.end) * 31 + k.list) * 2 + k.end_last;
        }
    };

    // Builds the scanner on first use and keeps it until ~Impl. The returned reference stays good
    // as the map grows.
    Scanner& scanner_for(const PatternList& list, const Regex* end, bool end_last) {
        auto [it, fresh] = scanners_.try_emplace(ScannerKey{list.id, end, end_last});
        Scanner& sc = it->second;
        if (!fresh) return sc;
        auto add = [&](const Regex* re, const Rule* rule) {
            if (!re || !re->handle()) return;  // an expression Oniguruma rejected never matches
            sc.regexes.push_back(re);
            sc.rules.push_back(rule);
        };
        // Order decides ties: an end placed first beats a pattern that starts at the same offset,
        // and an end placed last loses to it.
        if (end && !end_last) add(end, nullptr);
        for (const auto& e : list.entries) add(e.regex, e.rule);
        if (end && end_last) add(end, nullptr);
        if (!sc.regexes.empty()) {
            // The set borrows the shared expressions; they are taken out again before it is freed.
            std::vector<OnigRegex> regs;
            for (const Regex* re : sc.regexes) regs.push_back(re->handle());
            // When no set can be made, scan falls back to searching the expressions one by one.
            if (onig_->regset_new(&sc.set, static_cast<int>(regs.size()), regs.data()) != ONIG_NORMAL) sc.set = nullptr;
            // The set search takes one parameter block per expression; they all point to the
            // shared mp_.
            sc.params.assign(sc.regexes.size(), mp_);
        }
        return sc;
    }

    static void release_scanner(Scanner& sc) {
        if (!sc.set) return;
        const OnigLibrary* onig = onig_library();
        // Freeing a set also frees the expressions in it, and these have other owners. Going from
        // the last index down keeps the remaining indexes valid.
        for (int n = onig->regset_number_of_regex(sc.set); n > 0; --n) onig->regset_replace(sc.set, n - 1, nullptr);
        onig->regset_free(sc.set);
        sc.set = nullptr;
    }

    // The earliest match in the scanner, earlier patterns winning ties. On short lines one
    // Oniguruma set search stops at the first position where any pattern matches. On long
    // lines the patterns are searched one by one, so that one which matches nowhere further
    // on is searched once rather than at every step.
    std::optional<Found> scan(const PatternList& list, const Regex* end, bool end_last, const Text& t, int pos,
                              int options) {
        Scanner& sc = scanner_for(list, end, end_last);
        // With no usable expression there is nothing to search, and this return also keeps onig_
        // unused when the library is absent.
        if (sc.regexes.empty()) return std::nullopt;
        const auto* s = reinterpret_cast<const OnigUChar*>(t.s->data());
        const auto* e = s + t.s->size();
        if (sc.set && t.size() <= kSetSearchMaxBytes) {
            int match_pos = 0;
            int idx = onig_->regset_search_with_param(sc.set, s, e, s + pos, e, ONIG_REGSET_POSITION_LEAD,
                                                    static_cast<OnigOptionType>(options), sc.params.data(),
                                                    &match_pos);
            if (idx == ONIG_MISMATCH) return std::nullopt;
            if (idx < 0) fail_onig(idx);
            const OnigRegion* region = onig_->regset_get_region(sc.set, idx);
            return Found{region->beg[0], sc.rules[static_cast<size_t>(idx)], captures_of(region)};
        }
        const CacheEntry* best = nullptr;
        size_t best_index = 0;
        for (size_t i = 0; i < sc.regexes.size(); ++i) {
            CacheEntry& ce = single_cache_[sc.regexes[i]];
            // The strict comparison keeps the earlier pattern when two start together. `best` can
            // point into single_cache_ because growing the map does not move its entries.
            if (search(*sc.regexes[i], t, pos, options, ce) && (!best || ce.region->beg[0] < best->region->beg[0])) {
                best = &ce;
                best_index = i;
                // No later pattern can start before pos, so the rest need not be tried.
                if (ce.region->beg[0] == pos) break;
            }
        }
        if (!best) return std::nullopt;
        return Found{best->region->beg[0], sc.rules[best_index], captures_of(best->region)};
    }

    // \A may match only on the first line and \G only at the anchor. An anchor of -1 equals no
    // position and so turns \G off.
    static int options_for(bool first_line, int pos, int anchor) {
        int options = ONIG_OPTION_NONE;
        if (!first_line) options |= ONIG_OPTION_NOT_BEGIN_STRING;
        if (pos != anchor) options |= ONIG_OPTION_NOT_BEGIN_POSITION;
        return options;
    }

    std::optional<Found> next_match(const std::vector<Frame>& stack, const Text& t, bool first_line, int pos,
                                    int anchor) {
        const Frame& top = stack.back();
        int options = options_for(first_line, pos, anchor);
        // A begin/while rule's expression is left out here, because check_while tries it at the
        // start of a line.
        const Regex* end = top.rule->kind == RuleKind::BeginEnd ? top.end : nullptr;
        auto best = scan(patterns_of(*top.rule), end, top.rule->apply_end_pattern_last, t, pos, options);

        const auto& injections = engine_.injections();
        if (injections.empty()) return best;
        const ScopeNode* scopes = top.content;
        // The answer depends only on the scope path, so it is stored on the node and reused
        // whenever that path comes back. A mask has 64 bits, so injections after the first 64 are
        // not considered.
        if (!scopes->injections_known) {
            auto names = scope_names(scopes);
            for (size_t i = 0; i < injections.size() && i < 64; ++i) {
                auto priority = injections[i].selector.match_priority(names);
                if (!priority) continue;
                scopes->injections |= uint64_t{1} << i;
                if (*priority < 0) scopes->left_injections |= uint64_t{1} << i;
            }
            scopes->injections_known = true;
        }
        std::optional<Found> inj;
        bool left = false;
        for (size_t i = 0; i < injections.size() && i < 64; ++i) {
            if (!(scopes->injections & (uint64_t{1} << i))) continue;
            auto one = scan(patterns_of(*injections[i].rule), nullptr, false, t, pos, options);
            if (one && (!inj || one->start < inj->start)) {
                inj = std::move(one);
                left = scopes->left_injections & (uint64_t{1} << i);
            }
        }
        // An injection that starts earlier wins. On a tie the rule's own match wins unless the
        // injection is a left one: with both at 4 only a left injection is taken, while any
        // injection at 3 beats a match at 4.
        if (inj && (!best || inj->start < best->start || (left && inj->start == best->start))) return inj;
        return best;
    }

    // An end with back-references is built from what the begin match captured and compiled once
    // per resulting source. Frames, scanner keys and single_cache_ keep the pointer, so entries of
    // dynamic_ must stay until the highlighter goes.
    const Regex* end_regex(const Rule& rule, std::string_view text, const Captures& caps) {
        if (!rule.end_has_back_references) return rule.end;
        std::string source = resolve_back_references(rule.end_source, text, caps);
        auto it = dynamic_.find(source);
        if (it == dynamic_.end()) it = dynamic_.emplace(source, std::make_unique<Regex>(source)).first;
        return it->second.get();
    }

    // Divides a match among its capture groups, with `local` as the stack of groups still open; a
    // new group first closes those that end at or before its start. With groups a at 2-8, b at 3-5
    // and c at 9-10, base covers up to 2, a up to 3, b up to 5, a up to 8, base up to 9 and c up
    // to 10.
    void handle_captures(std::span<const Frame> stack, const Text& t, bool first_line,
                         const std::vector<std::optional<CaptureRule>>& rules, const Captures& caps) {
        if (rules.empty() || caps.empty()) return;
        struct Local {
            const ScopeNode* scopes;
            int end;
        };
        std::vector<Local> local;
        const ScopeNode* base = stack.back().content;
        int max_end = caps[0].second;
        std::string_view text(*t.s);
        for (size_t i = 0; i < rules.size() && i < caps.size(); ++i) {
            if (!rules[i]) continue;
            auto [start, end] = caps[i];
            if (start < 0 || end <= start) continue;
            // A group inside a look-ahead can lie past the match. That text is not consumed yet
            // and is left to later matches.
            if (start > max_end) break;
            while (!local.empty() && local.back().end <= start) {
                produce(local.back().scopes, local.back().end);
                local.pop_back();
            }
            produce(local.empty() ? base : local.back().scopes, start);
            const CaptureRule& cr = *rules[i];
            if (cr.patterns) {
                const ScopeNode* name = push_scopes(base, expand_name(cr.name, text, caps));
                const ScopeNode* content = push_scopes(name, expand_name(cr.content_name, text, caps));
                // The nested walk works on a copy, so rules still open at the end of the group are
                // dropped with it.
                std::vector<Frame> nested(stack.begin(), stack.end());
                nested.push_back(Frame{cr.patterns, name, content, nullptr, start, -1, false});
                // Cut at the group's end but not at its start, so offsets still fit the line and a
                // look-behind sees what comes before. It is a different text and needs its own id,
                // as answers cached for the full line may not hold in it.
                std::string sub(text.substr(0, static_cast<size_t>(end)));
                tokenize(nested, Text{&sub, next_text_id_++}, first_line && start == 0, start, false);
                continue;
            }
            std::string name = expand_name(cr.name, text, caps);
            if (!name.empty()) local.push_back({push_scopes(local.empty() ? base : local.back().scopes, name), end});
        }
        while (!local.empty()) {
            produce(local.back().scopes, local.back().end);
            local.pop_back();
        }
    }

    // Lines inside begin/while rules go on only while each rule's "while" still matches.
    void check_while(std::vector<Frame>& stack, const Text& t, bool& first_line, int& pos, int& anchor) {
        // When the begin match ran to the end of its line, \G may match at the start of this one.
        anchor = stack.back().begin_captured_eol ? 0 : -1;
        for (size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].rule->kind != RuleKind::BeginWhile) continue;
            step();
            const Regex* re = stack[i].end;
            CacheEntry& ce = single_cache_[re];
            if (!re || !search(*re, t, pos, options_for(first_line, pos, anchor), ce)) {
                // Rules are checked from the outside in, so a failed one takes everything nested
                // in it off the stack and leaves the frames below.
                stack.resize(i);
                return;
            }
            Captures caps = captures_of(ce.region);
            // Captures must take the scopes of this rule and not those of rules nested in it, so
            // they see the stack only up to here.
            std::span<const Frame> upto(stack.data(), i + 1);
            produce(stack[i].content, caps[0].first);
            handle_captures(upto, t, first_line, stack[i].rule->end_captures, caps);
            produce(stack[i].content, caps[0].second);
            anchor = caps[0].second;
            if (caps[0].second > pos) {
                pos = caps[0].second;
                first_line = false;
            }
        }
    }

    // Walks one text from pos to its end, leaving its changes in `stack` for the caller. Each way
    // out first covers the text up to len, so no text is left without a token. A capture passes
    // false for the last argument, since the while rules belong to the line as a whole.
    void tokenize(std::vector<Frame>& stack, const Text& t, bool first_line, int pos, bool check_while_rules) {
        const int len = t.size();
        int anchor = -1;
        if (check_while_rules) check_while(stack, t, first_line, pos, anchor);
        std::string_view text(*t.s);
        while (true) {
            step();
            auto m = next_match(stack, t, first_line, pos, anchor);
            if (!m) {
                produce(stack.back().content, len);
                return;
            }
            const Captures& caps = m->captures;
            // A match of no width leaves pos where it is, and each branch below has its own guard
            // against finding it again for ever.
            const bool advanced = caps[0].second > pos;
            if (!m->rule) {
                // The top rule ends here.
                Frame popped = stack.back();
                produce(popped.content, caps[0].first);
                // The end match belongs to the rule's name but not to its content name.
                stack.back().content = stack.back().name;
                handle_captures(stack, t, first_line, popped.rule->end_captures, caps);
                produce(stack.back().content, caps[0].second);
                popped = stack.back();
                stack.pop_back();
                anchor = popped.anchor_pos;
                // enter_pos equals pos only for a rule entered in this text at this very offset;
                // one carried over from an earlier line has -1 and may end without width.
                if (!advanced && popped.enter_pos == pos) {
                    // Pushed and popped without moving on: stop here rather than loop.
                    stack.push_back(popped);
                    produce(stack.back().content, len);
                    return;
                }
            } else {
                const Rule& rule = *m->rule;
                produce(stack.back().content, caps[0].first);
                const size_t before_push = stack.size();
                const int enter = pos;
                const ScopeNode* name = push_scopes(stack.back().content, expand_name(rule.name, text, caps));
                // Pushed even for a plain match, so that its captures see the rule's scopes. The
                // frame also keeps the current anchor for when the rule ends.
                stack.push_back(Frame{&rule, name, name, nullptr, pos, anchor, caps[0].second == len});
                if (rule.kind == RuleKind::Match) {
                    handle_captures(stack, t, first_line, rule.captures, caps);
                    produce(stack.back().content, caps[0].second);
                    stack.pop_back();
                    // The same empty match would be found again at once, so the rest of the line
                    // is closed off here, and the enclosing rule is popped unless it is the last
                    // frame.
                    if (!advanced) {
                        if (stack.size() > 1) stack.pop_back();
                        produce(stack.back().content, len);
                        return;
                    }
                } else {
                    handle_captures(stack, t, first_line, rule.captures, caps);
                    produce(stack.back().content, caps[0].second);
                    // Lets \G in the rule's own patterns match right after the begin match.
                    anchor = caps[0].second;
                    // The content name applies only from here on, after the begin match has been
                    // recorded under the name alone.
                    stack.back().content = push_scopes(name, expand_name(rule.content_name, text, caps));
                    stack.back().end = end_regex(rule, text, caps);
                    if (!advanced) {
                        // The same rule entered again at the same place would never end.
                        bool same = false;
                        // Looks only at the frames entered at this offset. Entering A, then B,
                        // then A again at 5 is stopped, while A then B goes on, since B may still
                        // consume text.
                        for (size_t i = before_push; i-- > 0 && stack[i].enter_pos == enter;)
                            same = same || stack[i].rule == &rule;
                        if (same) {
                            stack.pop_back();
                            produce(stack.back().content, len);
                            return;
                        }
                    }
                }
            }
            if (caps[0].second > pos) {
                pos = caps[0].second;
                first_line = false;
            }
        }
    }

    const Engine& engine_;
    const Theme& theme_;
    HighlightLimits limits_;
    const OnigLibrary* onig_ = onig_library();
    OnigMatchParam* mp_ = nullptr;

    // With first_line_, the parse state that one line hands to the next.
    std::vector<Frame> stack_;
    bool first_line_ = true;
    std::string line_;
    std::vector<std::pair<int, const ScopeNode*>> tokens_;
    int last_end_ = 0;
    size_t steps_ = 0, step_cap_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    // Grows for each line and each capture with its own patterns, so cached answers of older texts
    // are not taken for the current one.
    uint64_t next_text_id_ = 1;

    std::unordered_set<std::string> names_;
    // A deque, because frames, tokens and child nodes keep pointers to nodes, and growth at the
    // back does not move them.
    std::deque<ScopeNode> nodes_;
    std::unordered_map<NodeKey, const ScopeNode*, NodeKeyHash> children_;
    std::unordered_map<ScannerKey, Scanner, ScannerKeyHash> scanners_;
    // Used for long texts and for while expressions, with one entry per expression.
    std::unordered_map<const Regex*, CacheEntry> single_cache_;
    std::unordered_map<std::string, std::unique_ptr<Regex>> dynamic_;
};

LineHighlighter::LineHighlighter(const Syntax& syntax, const Theme& theme, HighlightLimits limits)
    : impl_(std::make_unique<Impl>(syntax, theme, limits)) {}

LineHighlighter::~LineHighlighter() = default;

Result<std::vector<Piece>> LineHighlighter::highlight_line(std::string_view line) {
    auto st = impl_->run(line);
    if (!st) return st.error();
    // Cut from the caller's `line` and not from line_, so the pieces stay good over the next call
    // for as long as the caller's buffer does.
    return impl_->pieces(line);
}

Result<std::vector<Piece>> LineHighlighter::peek_line(std::string_view line) {
    // With false the stack is put back after the walk, but the tokens stay, so the pieces can
    // still be read.
    auto st = impl_->run(line, false);
    if (!st) return st.error();
    return impl_->pieces(line);
}

Result<std::vector<ScopedPiece>> LineHighlighter::scope_line(std::string_view line) {
    auto st = impl_->run(line);
    if (!st) return st.error();
    return impl_->scoped(line);
}

}  // namespace gui::highlight
