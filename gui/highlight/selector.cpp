/*
 * Turns selector text into alternatives and scores them against a scope stack given outermost
 * first. ScopeSelector::parse feeds the tokens to a recursive-descent parser and keeps the
 * alternatives that have a path or an exclude. match scores each alternative's path, drops it if
 * one of its excludes matches as well, and returns the highest score left. match_priority runs the
 * same test on one alternative at a time to learn which of them won.
 */
#include "gui/highlight/selector.hpp"

#include <cctype>
#include <cmath>

namespace gui::highlight {
namespace {

// The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be.
bool is_word_start(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '*';
}
// A hyphen can continue a word but not start one, so "a-b" is one token while "a - b" is three.
bool is_word_char(char c) { return is_word_start(c) || c == '-'; }

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if ((c == 'L' || c == 'R') && i + 1 < text.size() && text[i + 1] == ':') {
            // Tested before the word branch, which would take "L:source.js" as a single word,
            // since ':' is a word character.
            out.emplace_back(text.substr(i, 2));
            i += 2;
        } else if (is_word_start(c)) {
            size_t j = i + 1;
            while (j < text.size() && is_word_char(text[j])) ++j;
            out.emplace_back(text.substr(i, j - i));
            i = j;
        } else if (c == ',' || c == '|' || c == '-' || c == '(' || c == ')') {
            out.emplace_back(1, c);
            ++i;
        } else {
            out.emplace_back(1, c);  // reported by the parser
            ++i;
        }
    }
    return out;
}

// Splits at dots and drops empty atoms: "a..b" gives "a" and "b", and "." gives nothing.
std::vector<std::string> split_atoms(std::string_view word) {
    std::vector<std::string> atoms;
    size_t start = 0;
    while (start <= word.size()) {
        size_t dot = word.find('.', start);
        if (dot == std::string_view::npos) dot = word.size();
        if (dot > start) atoms.emplace_back(word.substr(start, dot - start));
        start = dot + 1;
    }
    return atoms;
}

// The priority marks begin with a letter, so they have to be ruled out by name.
bool is_word(const std::string& tok) { return !tok.empty() && is_word_start(tok[0]) && tok != "L:" && tok != "R:"; }

class Parser {
public:
    explicit Parser(std::vector<std::string> toks) : toks_(std::move(toks)) {}

    // Reads alternatives up to the end of the tokens or, in a group, through the closing
    // parenthesis. Running out of tokens is an error in a group and the normal end outside one.
    // pos_ is shared with the recursive call, so the outer level resumes right after the group.
    Result<std::vector<SelectorAlternative>> alternatives(bool in_group) {
        std::vector<SelectorAlternative> out;
        while (true) {
            SelectorAlternative alt;
            if (pos_ < toks_.size() && (toks_[pos_] == "L:" || toks_[pos_] == "R:")) {
                alt.priority = toks_[pos_] == "L:" ? -1 : 1;
                ++pos_;
            }
            while (pos_ < toks_.size() && is_word(toks_[pos_])) {
                auto atoms = split_atoms(toks_[pos_++]);
                // A word made only of dots yields no atoms and is skipped, so no path element is
                // ever empty.
                if (!atoms.empty()) alt.path.elements.push_back(std::move(atoms));
            }
            // Excludes can be chained: "a - b - c" rejects a stack that matches either b or c.
            while (pos_ < toks_.size() && toks_[pos_] == "-") {
                ++pos_;
                if (pos_ < toks_.size() && toks_[pos_] == "(") {
                    ++pos_;
                    auto group = alternatives(true);
                    if (!group) return group.error();
                    // Each alternative of the group becomes an exclude of its own, so "a - (b, c)"
                    // has the same effect as "a - b - c".
                    for (auto& g : *group) alt.excludes.push_back(std::move(g.path));
                } else {
                    ScopePath ex;
                    while (pos_ < toks_.size() && is_word(toks_[pos_])) {
                        auto atoms = split_atoms(toks_[pos_++]);
                        if (!atoms.empty()) ex.elements.push_back(std::move(atoms));
                    }
                    if (ex.elements.empty()) return Error{"expected a scope after \"-\""};
                    alt.excludes.push_back(std::move(ex));
                }
            }
            // Added even when empty, as after a trailing comma; parse() filters those out.
            out.push_back(std::move(alt));
            if (pos_ >= toks_.size()) {
                if (in_group) return Error{"missing \")\""};
                return out;
            }
            const std::string& t = toks_[pos_];
            if (t == "," || t == "|") {
                ++pos_;
                continue;
            }
            if (t == ")" && in_group) {
                ++pos_;
                return out;
            }
            return Error{"unexpected \"" + t + "\""};
        }
    }

private:
    std::vector<std::string> toks_;
    size_t pos_ = 0;
};

// Inner-most first, greedy: each path element takes the deepest scope still free.
std::optional<double> path_score(const ScopePath& path, std::span<const std::string_view> scopes) {
    // An empty path fits every stack with score 0, so "- comment" selects everything outside a
    // comment.
    if (path.elements.empty()) return 0.0;
    double score = 0;
    int j = static_cast<int>(path.elements.size()) - 1;
    for (int i = static_cast<int>(scopes.size()) - 1; i >= 0 && j >= 0; --i) {
        const auto& el = path.elements[static_cast<size_t>(j)];
        if (scope_prefix_matches(el, scopes[static_cast<size_t>(i)])) {
            // Each level of depth weighs eight times the one above it. On the stack "source.css",
            // "entity.other", the path "source.css" scores 2 * 1 = 2 and "entity.other" scores 2 *
            // 8 = 16, so a single atom one level deeper outweighs up to seven atoms here.
            score += static_cast<double>(el.size()) * std::ldexp(1.0, 3 * i);
            --j;
        }
    }
    // Elements left over mean the path did not fit. Scopes between two matched elements may be
    // skipped, but the order has to hold.
    if (j >= 0) return std::nullopt;
    return score;
}

}  // namespace

bool scope_prefix_matches(const std::vector<std::string>& atoms, std::string_view scope) {
    size_t pos = 0;
    for (const auto& atom : atoms) {
        // Once the last atom of the scope is used, pos is one past its size. For "string.quoted"
        // against "string", pos is 7 after the first atom, which exceeds 6, so the second atom
        // fails.
        if (pos > scope.size()) return false;
        size_t dot = scope.find('.', pos);
        if (dot == std::string_view::npos) dot = scope.size();
        std::string_view have = scope.substr(pos, dot - pos);
        if (atom != "*" && have != atom) return false;
        pos = dot + 1;
    }
    return true;
}

Result<ScopeSelector> ScopeSelector::parse(std::string_view text) {
    Parser p(tokenize(text));
    auto alts = p.alternatives(false);
    if (!alts) return Error{"scope selector \"" + std::string(text) + "\": " + alts.error().message};
    ScopeSelector sel;
    for (auto& a : *alts) {
        // "a, , b" leaves empty alternatives; they select nothing.
        if (!a.path.elements.empty() || !a.excludes.empty()) sel.alternatives_.push_back(std::move(a));
    }
    return sel;
}

std::optional<double> ScopeSelector::match(std::span<const std::string_view> scopes) const {
    std::optional<double> best;
    for (const auto& alt : alternatives_) {
        auto s = path_score(alt.path, scopes);
        if (!s) continue;
        bool excluded = false;
        for (const auto& ex : alt.excludes) {
            // Tests whether there is a score, not its size: an exclude that matches with 0 still
            // excludes.
            if (path_score(ex, scopes)) {
                excluded = true;
                break;
            }
        }
        if (excluded) continue;
        if (!best || *s > *best) best = s;
    }
    return best;
}

std::optional<int> ScopeSelector::match_priority(std::span<const std::string_view> scopes) const {
    std::optional<double> best;
    int priority = 0;
    for (const auto& alt : alternatives_) {
        // A selector holding just this alternative lets match() apply the excludes too. On equal
        // scores the earlier alternative keeps its priority.
        ScopeSelector one;
        one.alternatives_.push_back(alt);
        auto s = one.match(scopes);
        if (s && (!best || *s > *best)) {
            best = s;
            priority = alt.priority;
        }
    }
    if (!best) return std::nullopt;
    return priority;
}

}  // namespace gui::highlight
