/*
 * Turns a grammar's JSON text into a RawGrammar that owns its rules and repositories.
 * parse_grammar_json checks the document and scope name, then lets a Reader descend through
 * repository, patterns and injections in turn. Includes are kept as text and not looked up here,
 * so a rule may name one that is read later. The first error ends the reading, and the partly
 * filled grammar is discarded with it.
 */
#include "gui/highlight/grammar.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace gui::highlight {
namespace {

using nlohmann::json;

// Reads rules by mutual recursion: rule calls patterns, captures and repository, and each of these
// calls rule for its elements. The path grows along the way and serves only error messages, as in
// "patterns[2].captures.1: a rule must be an object".
class Reader {
public:
    explicit Reader(RawGrammar& g) : g_(g) {}

    Result<const RawRule*> rule(const json& j, const RawRepository* repo, const std::string& path, int depth) {
        // Depth rises by one for each nested list, capture set or repository, which bounds the
        // recursion on the call stack.
        if (depth > 200) return Error{path + ": nested too deeply"};
        if (!j.is_object()) return Error{path + ": a rule must be an object"};
        // A rule with a repository of its own sees it before the enclosing ones.
        if (auto it = j.find("repository"); it != j.end()) {
            auto own = repository(*it, repo, path + ".repository", depth + 1);
            if (!own) return own.error();
            repo = *own;
        }
        // The deque keeps r valid while the nested calls below add more rules to it; a vector
        // could move it.
        RawRule& r = g_.rules.emplace_back();
        r.grammar = &g_;
        r.repository = repo;
        for (auto [key, field] : {std::pair{"include", &r.include}, {"name", &r.name}, {"contentName", &r.content_name}}) {
            if (auto it = j.find(key); it != j.end()) {
                if (!it->is_string()) return Error{path + "." + key + ": expected a string"};
                *field = it->get<std::string>();
            }
        }
        struct Re { const char* key; std::string* text; bool* has; };
        // The flags record that a key was present, so an empty expression still differs from a
        // missing one.
        for (Re re : {Re{"match", &r.match, &r.has_match}, Re{"begin", &r.begin, &r.has_begin},
                      Re{"end", &r.end, &r.has_end}, Re{"while", &r.while_, &r.has_while}}) {
            if (auto it = j.find(re.key); it != j.end()) {
                if (!it->is_string()) return Error{path + "." + re.key + ": expected a regular expression string"};
                *re.text = it->get<std::string>();
                *re.has = true;
            }
        }
        struct Caps { const char* key; std::vector<RawCapture>* out; };
        for (Caps c : {Caps{"captures", &r.captures}, Caps{"beginCaptures", &r.begin_captures},
                       Caps{"endCaptures", &r.end_captures}, Caps{"whileCaptures", &r.while_captures}}) {
            if (auto it = j.find(c.key); it != j.end()) {
                auto st = captures(*it, repo, path + "." + c.key, depth + 1, *c.out);
                if (!st) return st.error();
            }
        }
        if (auto it = j.find("patterns"); it != j.end()) {
            auto st = patterns(*it, repo, path + ".patterns", depth + 1, r.patterns);
            if (!st) return st.error();
            // Set even for an empty array. A capture's text is given rules of its own only when
            // this flag is set.
            r.has_patterns = true;
        }
        // Accepts a boolean or a number: true and 1 switch it on, 0 or a value of another type
        // leaves it off.
        if (auto it = j.find("applyEndPatternLast"); it != j.end())
            r.apply_end_pattern_last = it->is_boolean() ? it->get<bool>() : (it->is_number() && it->get<double>() != 0);
        return static_cast<const RawRule*>(&r);
    }

    Status patterns(const json& j, const RawRepository* repo, const std::string& path, int depth,
                    std::vector<const RawRule*>& out) {
        if (!j.is_array()) return Error{path + ": expected an array"};
        for (size_t i = 0; i < j.size(); ++i) {
            auto r = rule(j[i], repo, path + "[" + std::to_string(i) + "]", depth);
            if (!r) return r.error();
            out.push_back(*r);
        }
        return {};
    }

    Status captures(const json& j, const RawRepository* repo, const std::string& path, int depth,
                    std::vector<RawCapture>& out) {
        auto add = [&](const std::string& key, const json& v) -> Status {
            char* end = nullptr;
            // For "2" the parse stops at the terminator and gives 2; for "name" it stops at once
            // on 'n' and the key is skipped. An empty key needs its own test, since it would pass
            // as 0. The limit of 1000 also bounds the vector that is later indexed by this number.
            long index = std::strtol(key.c_str(), &end, 10);
            // Named-group keys are not numbered captures; they select nothing.
            if (key.empty() || *end != '\0' || index < 0 || index > 1000) return {};
            auto r = rule(v, repo, path + "." + key, depth);
            if (!r) return r.error();
            out.push_back({static_cast<int>(index), *r});
            return {};
        };
        if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) {
                auto st = add(it.key(), it.value());
                if (!st) return st;
            }
        } else if (j.is_array()) {
            // In an array the position is the group number, so the second element describes
            // capture 1.
            for (size_t i = 0; i < j.size(); ++i) {
                auto st = add(std::to_string(i), j[i]);
                if (!st) return st;
            }
        } else {
            return Error{path + ": expected an object"};
        }
        return {};
    }

    Result<const RawRepository*> repository(const json& j, const RawRepository* parent, const std::string& path,
                                            int depth) {
        if (!j.is_object()) return Error{path + ": expected an object"};
        RawRepository& repo = g_.repositories.emplace_back();
        repo.parent = parent;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // The new repository is passed as the scope, so its rules see their siblings first and
            // the enclosing repositories after them.
            auto r = rule(it.value(), &repo, path + "." + it.key(), depth);
            if (!r) return r.error();
            repo.rules.emplace(it.key(), *r);
        }
        return static_cast<const RawRepository*>(&repo);
    }

private:
    RawGrammar& g_;
};

}  // namespace

// The innermost repository holding the name wins, so a nested entry hides an outer one of the same
// name.
const RawRule* RawRepository::find(std::string_view name) const {
    for (const RawRepository* r = this; r; r = r->parent) {
        auto it = r->rules.find(name);
        if (it != r->rules.end()) return it->second;
    }
    return nullptr;
}

Result<std::unique_ptr<RawGrammar>> parse_grammar_json(std::string_view json_text) {
    json j;
    try {
        j = json::parse(json_text);
    } catch (const json::exception& e) {
        return Error{std::string("grammar: not valid JSON: ") + e.what()};
    }
    if (!j.is_object()) return Error{"grammar: the document is not an object"};
    auto g = std::make_unique<RawGrammar>();
    auto scope = j.find("scopeName");
    if (scope == j.end() || !scope->is_string() || scope->get<std::string>().empty())
        return Error{"grammar: \"scopeName\" is missing or not a string"};
    g->scope_name = scope->get<std::string>();
    auto fail = [&](const Error& e) { return Error{"grammar " + g->scope_name + ": " + e.message}; };
    // "displayName" is preferred over "name"; if neither is a string, display_name stays empty.
    if (auto it = j.find("displayName"); it != j.end() && it->is_string()) g->display_name = it->get<std::string>();
    else if (auto n = j.find("name"); n != j.end() && n->is_string()) g->display_name = n->get<std::string>();

    Reader reader(*g);
    const RawRepository* top = nullptr;
    if (auto it = j.find("repository"); it != j.end()) {
        auto repo = reader.repository(*it, nullptr, "repository", 0);
        if (!repo) return fail(repo.error());
        top = *repo;
    } else {
        // An empty repository stands in for a missing one, so lookups through g->repository need
        // no null check.
        top = &g->repositories.emplace_back();
    }
    g->repository = top;
    // The top-level patterns are wrapped in a rule without an include, so "$self" and "$base" end
    // here like a reference to an ordinary group.
    RawRule& root = g->rules.emplace_back();
    root.grammar = g.get();
    root.repository = top;
    root.has_patterns = true;
    if (auto it = j.find("patterns"); it != j.end()) {
        auto st = reader.patterns(*it, top, "patterns", 0, root.patterns);
        if (!st) return fail(st.error());
    }
    g->root = &root;
    if (auto it = j.find("injections"); it != j.end()) {
        if (!it->is_object()) return fail(Error{"injections: expected an object"});
        // The key is the selector text, kept unparsed. nlohmann::json sorts object keys, so
        // injections come in the order of their selectors, not that of the text.
        for (auto inj = it->begin(); inj != it->end(); ++inj) {
            auto r = reader.rule(inj.value(), top, "injections." + inj.key(), 0);
            if (!r) return fail(r.error());
            g->injections.push_back({inj.key(), *r});
        }
    }
    return g;
}

// Has the same shape as a parsed grammar, with a root and a repository that are both empty, so an
// Engine can be built on it without a special case.
std::unique_ptr<RawGrammar> empty_grammar(std::string scope_name) {
    auto g = std::make_unique<RawGrammar>();
    g->scope_name = std::move(scope_name);
    g->repository = &g->repositories.emplace_back();
    RawRule& root = g->rules.emplace_back();
    root.grammar = g.get();
    root.repository = g->repository;
    root.has_patterns = true;
    g->root = &root;
    return g;
}

}  // namespace gui::highlight

