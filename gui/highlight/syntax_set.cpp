/*
 * Assembles the set of known syntaxes and answers lookups by extension, name or scope.
 * SyntaxSetBuilder fills one shared Data object with grammars, held by a Registry, and with
 * syntaxes that refer to them by scope name; build() then links each syntax to that registry and
 * hands the data to a SyntaxSet. load_defaults registers the embedded grammars unread, and
 * Syntax::grammar asks the registry for one when it is needed. Lookups run from the back of the
 * list, so a later syntax overrides an earlier one.
 */
#include "gui/highlight/syntax_set.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "gui/highlight/embedded.hpp"
#include "gui/highlight/engine.hpp"

namespace gui::highlight {

// Lives on the heap behind a shared_ptr, so copies of a SyntaxSet share it and the registry keeps
// its address. That address is what each Syntax points to, so a Syntax copied out of the set must
// not outlive the last SyntaxSet that shares this data.
struct SyntaxSet::Data {
    Registry registry;
    std::vector<Syntax> syntaxes;
    std::vector<std::string> warnings;
};

namespace {

// Folds only A to Z, independent of the locale; bytes outside ASCII have to be identical.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One row of the table below. The file name is relative to "grammars/" among the embedded files.
struct BuiltinSyntax {
    const char* file;
    const char* scope;  // the grammar's "scopeName", known before it is read
    const char* name;
    std::vector<std::string> extensions;
};

// The built-in syntaxes in set order; on a shared extension the later one wins.
const std::vector<BuiltinSyntax>& builtin_syntaxes() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<BuiltinSyntax> list = {
        {"c.json", "source.c", "C", {"c", "h"}},
        {"cpp.json", "source.cpp", "C++", {"cpp", "cc", "cp", "cxx", "c++", "hpp", "hh", "hxx", "h++", "ipp", "inl", "tcc"}},
        {"csharp.json", "source.cs", "C#", {"cs", "csx", "csharp"}},
        {"css.json", "source.css", "CSS", {"css"}},
        {"diff.json", "source.diff", "Diff", {"diff", "patch"}},
        {"docker.json", "source.dockerfile", "Dockerfile", {"dockerfile", "containerfile"}},
        {"go.json", "source.go", "Go", {"go"}},
        {"html.json", "text.html.basic", "HTML", {"html", "htm", "xhtml", "shtml"}},
        {"java.json", "source.java", "Java", {"java", "bsh"}},
        {"javascript.json", "source.js", "JavaScript", {"js", "mjs", "cjs"}},
        {"jsx.json", "source.js.jsx", "JavaScript (JSX)", {"jsx"}},
        {"json.json", "source.json", "JSON", {"json", "jsonc", "geojson", "webmanifest", "sublime-settings"}},
        {"kotlin.json", "source.kotlin", "Kotlin", {"kt", "kts"}},
        {"lua.json", "source.lua", "Lua", {"lua"}},
        {"make.json", "source.makefile", "Makefile", {"make", "makefile", "mk", "mak", "gnumakefile"}},
        {"markdown.json", "text.html.markdown", "Markdown", {"md", "markdown", "mdown", "mkd", "mkdn"}},
        {"php.json", "source.php", "PHP", {"php", "php3", "php4", "php5", "phtml"}},
        {"python.json", "source.python", "Python", {"py", "pyw", "pyi", "py3", "python", "python3"}},
        {"ruby.json", "source.ruby", "Ruby", {"rb", "rbw", "rake", "gemspec", "ru", "rakefile", "gemfile"}},
        {"rust.json", "source.rust", "Rust", {"rs"}},
        {"scala.json", "source.scala", "Scala", {"scala", "sc", "sbt"}},
        {"shellscript.json", "source.shell", "Shell Script (Bash)", {"sh", "bash", "zsh", "ksh", "ash", "bashrc", "zshrc", "profile",
                                                     "bash_profile", "ebuild"}},
        {"sql.json", "source.sql", "SQL", {"sql", "ddl", "dml"}},
        {"swift.json", "source.swift", "Swift", {"swift"}},
        {"toml.json", "source.toml", "TOML", {"toml", "tml"}},
        {"tsx.json", "source.tsx", "TypeScript (TSX)", {"tsx"}},
        {"typescript.json", "source.ts", "TypeScript", {"ts", "mts", "cts"}},
        {"xml.json", "text.xml", "XML", {"xml", "xsd", "xsl", "xslt", "svg", "plist", "rss", "opml", "tmtheme", "tmlanguage"}},
        {"yaml.json", "source.yaml", "YAML", {"yaml", "yml"}},
    };
    return list;
}

// Included by the grammars above, not offered on their own: file and scope.
constexpr std::pair<const char*, const char*> kEmbeddedOnly[] = {{"cpp-macro.json", "source.cpp.embedded.macro"},
                                                                 {"html-derivative.json", "text.html.derivative"}};

// Compiles every expression a grammar holds; the first one Oniguruma rejects is reported.
Status check_patterns(const RawGrammar& g) {
    for (const RawRule& r : g.rules) {
        for (const std::string* text : {&r.match, &r.begin, &r.end, &r.while_}) {
            // Rules leave the expressions they do not use empty. Those with back references are
            // passed over too, so an error in one of them is not reported here.
            if (text->empty() || has_back_references(*text)) continue;
            // Built only for its error text and then thrown away.
            Regex re(*text);
            if (!re.error().empty())
                return Error{"grammar " + g.scope_name + ": invalid regular expression \"" + *text + "\": " + re.error()};
        }
    }
    return {};
}

}  // namespace

SyntaxSetBuilder::SyntaxSetBuilder() : data_(std::make_shared<SyntaxSet::Data>()) {}
SyntaxSetBuilder::~SyntaxSetBuilder() = default;

// Shared by the two eager add functions. The patterns are checked before the registry receives the
// grammar, so a rejected one leaves the set as it was.
Result<const RawGrammar*> SyntaxSetBuilder::add_grammar(std::string_view json) {
    auto g = parse_grammar_json(json);
    if (!g) return g.error();
    if (check_patterns_) {
        auto st = check_patterns(**g);
        if (!st) return st.error();
    }
    return data_->registry.add(std::move(*g));
}

Status SyntaxSetBuilder::add_syntax(std::string_view json, std::string name, std::vector<std::string> file_extensions) {
    auto g = add_grammar(json);
    if (!g) return g.error();
    Syntax s;
    s.name = std::move(name);
    s.file_extensions = std::move(file_extensions);
    // The scope comes from the grammar itself here, whereas add_lazy_syntax has to be told it
    // because the JSON has not been read yet.
    s.scope_name = (*g)->scope_name;
    data_->syntaxes.push_back(std::move(s));
    return {};
}

void SyntaxSetBuilder::add_lazy_syntax(std::string_view json, std::string scope_name, std::string name,
                                       std::vector<std::string> file_extensions) {
    // Not moved, because scope_name is needed again for the syntax below. Nothing is parsed or
    // checked at this point, so there is no Status to return.
    data_->registry.add_source(scope_name, json);
    Syntax s;
    s.name = std::move(name);
    s.file_extensions = std::move(file_extensions);
    s.scope_name = std::move(scope_name);
    data_->syntaxes.push_back(std::move(s));
}

void SyntaxSetBuilder::add_lazy_embedded_grammar(std::string_view json, std::string scope_name) {
    data_->registry.add_source(std::move(scope_name), json);
}

// Adds to the registry but not to the list of syntaxes, so the lookups of the set do not find it.
Status SyntaxSetBuilder::add_embedded_grammar(std::string_view json) {
    auto g = add_grammar(json);
    if (!g) return g.error();
    return {};
}

void SyntaxSetBuilder::add_plain_text() {
    Syntax s;
    s.name = "Plain Text";
    s.file_extensions = {"txt"};
    s.scope_name = "text.plain";
    // The empty grammar gives this scope an entry in the registry like that of the other syntaxes.
    data_->registry.add(empty_grammar("text.plain"));
    data_->syntaxes.push_back(std::move(s));
}

void SyntaxSetBuilder::add_warning(std::string warning) { data_->warnings.push_back(std::move(warning)); }

// Takes the builder's data with it: data_ is null afterwards, so the builder cannot be used again.
SyntaxSet SyntaxSetBuilder::build() && {
    // Until this runs, a syntax has no registry and its grammar() returns null.
    for (auto& s : data_->syntaxes) s.registry = &data_->registry;
    SyntaxSet set;
    set.data_ = std::move(data_);
    return set;
}

SyntaxSet SyntaxSet::load_defaults() {
    SyntaxSetBuilder b;
    // Added first, so that a later syntax would win should it list "txt" as well. plain_text()
    // aborts on a set without this entry.
    b.add_plain_text();
    // Gives the contents of an embedded grammar, or an empty view when there is none; 9 is the
    // length of "grammars/". A file that is present but empty therefore counts as missing too.
    auto find = [](std::string_view file) -> std::string_view {
        for (const auto& f : embedded_files())
            if (f.path.starts_with("grammars/") && f.path.substr(9) == file) return f.data;
        return {};
    };
    // Reports on stderr and also keeps the text for warnings(). The print comes first because the
    // string is moved away after it.
    auto warn = [&](const std::string& file, const std::string& why) {
        std::string w = "highlight: skipping grammar " + file + ": " + why;
        std::fprintf(stderr, "%s\n", w.c_str());
        b.add_warning(std::move(w));
    };
    for (const auto& [file, scope] : kEmbeddedOnly) {
        auto data = find(file);
        // A missing grammar costs only its own entry; the loop goes on with the others.
        if (data.empty()) { warn(file, "not built in"); continue; }
        b.add_lazy_embedded_grammar(data, scope);
    }
    for (const auto& s : builtin_syntaxes()) {
        auto data = find(s.file);
        if (data.empty()) { warn(s.file, "not built in"); continue; }
        // Hands over a view of the embedded data, not a copy, which is why that data has to
        // outlive the set.
        b.add_lazy_syntax(data, s.scope, s.name, s.extensions);
    }
    return std::move(b).build();
}

// Asks the registry on each call and stores nothing in the Syntax. A Syntax that belongs to no set
// yields null.
const RawGrammar* Syntax::grammar() const { return registry ? registry->grammar(scope_name) : nullptr; }

size_t SyntaxSet::loaded_grammars() const { return data_ ? data_->registry.loaded() : 0; }

// A default-constructed set has no data and counts as empty. The span points into the shared data
// and is valid as long as a set holding it exists.
std::span<const Syntax> SyntaxSet::syntaxes() const {
    if (!data_) return {};
    return data_->syntaxes;
}

// The extension is given without its dot, as in the table: "HPP" finds C++, ".hpp" finds nothing.
// The result points into the set's shared data.
const Syntax* SyntaxSet::find_by_extension(std::string_view extension) const {
    auto list = syntaxes();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        for (const auto& e : it->file_extensions)
            if (ascii_iequal(e, extension)) return &*it;
    return nullptr;
}

const Syntax* SyntaxSet::find_by_name(std::string_view name) const {
    auto list = syntaxes();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (ascii_iequal(it->name, name)) return &*it;
    return nullptr;
}

// Unlike the other two lookups, this one compares case exactly.
const Syntax* SyntaxSet::find_by_scope(std::string_view scope_name) const {
    auto list = syntaxes();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->scope_name == scope_name) return &*it;
    return nullptr;
}

// Returns a reference, so there is no null to give back when the syntax is absent; the program
// stops instead.
const Syntax& SyntaxSet::plain_text() const {
    const Syntax* s = find_by_name("Plain Text");
    if (!s) {
        std::fprintf(stderr, "All syntax sets ought to have a plain text syntax\n");
        std::abort();
    }
    return *s;
}

const std::vector<std::string>& SyntaxSet::warnings() const {
    // Gives a set without data something lasting to refer to.
    static const std::vector<std::string> none;
    return data_ ? data_->warnings : none;
}

}  // namespace gui::highlight
