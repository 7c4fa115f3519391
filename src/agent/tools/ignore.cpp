/*
 * Turns git-style ignore lines into rules and decides from them whether an entry met on a walk is
 * ignored. parse_line sorts each pattern into a plain comparison, a suffix test or an RE2
 * expression, and match scans a file's rules from the last one back. Levels form a shared chain
 * from a folder up to its ancestors. for_start must run first: it builds the chain above the start
 * and loads the fallback files; the walk then extends the chain with enter and hands the current
 * level to is_ignored, which asks the nearest level first and the fallback files last.
 */
#include "src/agent/tools/ignore.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/agent/tools/glob.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

// Nothing is returned only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// lstat lets a ".git" link whose target is gone still count as present, so for_start stops there
// even though git_dir_of then finds no repository folder.
bool exists_no_follow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// Git drops trailing blanks unless a backslash quotes them.
std::string_view trim_trailing_spaces(std::string_view line) {
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        size_t backslashes = 0;
        for (size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 1) break;
        --end;
    }
    return line.substr(0, end);
}

// A backslash counts too, because a quoted character has to pass through translate_pattern to lose
// its quote; a plain comparison would keep the backslash.
bool has_wildcard(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// A git class "[...]" from `pos` (at "["); appends the RE2 form. Nothing
// when it is malformed: git then matches nothing with the whole pattern.
bool translate_class(std::string_view p, size_t& pos, std::string& out) {
    size_t i = pos + 1;
    bool negated = false;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        negated = true;
        ++i;
    }
    // Items are collected apart, so `out` and `pos` stay unchanged on every failing return.
    std::string items;
    // A "]" directly after the opening (or after the negation) is an ordinary member: "[]a]"
    // matches "]" or "a".
    bool first = true;
    // Code points are written in hex, so no member needs escaping inside the RE2 class. A range
    // across "/" is split around it: "+-9" becomes \x{2b}-\x{2e} and \x{30}-\x{39}. A lone "/"
    // adds nothing.
    auto add_range = [&](char32_t lo, char32_t hi) {
        // A class never matches "/" in a path pattern.
        if (!negated && lo <= '/' && hi >= '/') {
            if (lo < '/') items += fmt::format("\\x{{{:x}}}-\\x{{2e}}", static_cast<unsigned>(lo));
            if (hi > '/') items += fmt::format("\\x{{30}}-\\x{{{:x}}}", static_cast<unsigned>(hi));
            return;
        }
        items += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(lo));
        if (hi != lo) items += fmt::format("-\\x{{{:x}}}", static_cast<unsigned>(hi));
    };
    while (true) {
        if (i >= p.size()) return false;
        if (p[i] == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        // A named class such as "[:digit:]" is copied as it stands, since RE2 uses the same
        // syntax; an unknown name makes the whole pattern malformed.
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            size_t close = p.find(":]", i + 2);
            if (close == std::string_view::npos) return false;
            std::string name(p.substr(i + 2, close - i - 2));
            static const char* known[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                          "lower", "print", "punct", "space", "upper", "xdigit"};
            bool ok = false;
            for (const char* k : known) ok = ok || name == k;
            if (!ok) return false;
            items += "[:" + name + ":]";
            i = close + 2;
            continue;
        }
        if (p[i] == '\\') {
            ++i;
            if (i >= p.size()) return false;
        }
        char32_t lo = next_char(p, i);
        char32_t hi = lo;
        // A "-" just before the closing "]" is a literal member, so "[a-]" matches "a" or "-".
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\') {
                ++i;
                if (i >= p.size()) return false;
            }
            hi = next_char(p, i);
            if (hi < lo) return false;
        }
        add_range(lo, hi);
    }
    // Reached with no items when "/" was the only member, as in "[/]"; an empty class would not be
    // a valid expression.
    if (items.empty()) return false;
    out += negated ? "[^/" : "[";
    out += items;
    out += ']';
    pos = i;
    return true;
}

std::optional<std::string> translate_pattern(std::string_view p) {
    std::string out;
    size_t pos = 0;
    while (pos < p.size()) {
        char c = p[pos];
        if (c == '*') {
            size_t run_end = pos;
            while (run_end < p.size() && p[run_end] == '*') ++run_end;
            const bool starts = pos == 0 || p[pos - 1] == '/';
            const bool ends = run_end == p.size() || p[run_end] == '/';
            // Two or more stars span folders only when they fill a whole component. In "a**b" they
            // act like a single star and stop at "/".
            if (run_end - pos >= 2 && starts && ends) {
                if (run_end == p.size()) {
                    out += ".*";
                    pos = run_end;
                } else {
                    out += "(?:.*/)?";
                    pos = run_end + 1;
                }
            } else {
                out += "[^/]*";
                pos = run_end;
            }
            continue;
        }
        if (c == '?') {
            out += "[^/]";
            ++pos;
            continue;
        }
        if (c == '[') {
            if (!translate_class(p, pos, out)) return std::nullopt;
            continue;
        }
        // Only the backslash is skipped here; the character after it falls through to the literal
        // below, whatever its special meaning.
        if (c == '\\') {
            ++pos;
            if (pos >= p.size()) return std::nullopt;
        }
        append_regex_literal(out, next_char(p, pos));
    }
    return out;
}

// core.excludesFile from one git configuration file, when it sets it.
std::optional<std::string> excludes_from_config(const fs::path& file) {
    // Reads the file line by line, remembering whether the current section is "core". Section and
    // key names are compared in lower case.
    auto content = read_small_file(file);
    if (!content) return std::nullopt;
    std::optional<std::string> found;
    bool in_core = false;
    std::istringstream lines(*content);
    std::string line;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    auto strip = [](std::string_view s) {
        size_t a = s.find_first_not_of(" \t\r");
        if (a == std::string_view::npos) return std::string();
        size_t b = s.find_last_not_of(" \t\r");
        return std::string(s.substr(a, b - a + 1));
    };
    while (std::getline(lines, line)) {
        std::string t = strip(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // Without a closing "]" the rest of the line is taken as the name. A section with a
            // subsection, such as [core "x"], does not equal "core" and is passed over.
            std::string section = lower(strip(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            in_core = section == "core";
            if (close == std::string::npos) continue;
            // A setting may follow its section header on the same line, as in "[core] excludesFile
            // = x", so the rest goes on to the key test.
            t = strip(t.substr(close + 1));
            if (t.empty()) continue;
        }
        if (!in_core) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (lower(strip(t.substr(0, eq))) != "excludesfile") continue;
        std::string raw = strip(t.substr(eq + 1));
        std::string value;
        bool quoted = false;
        // Quotes are dropped but shield "#" and ";", which otherwise start a comment: the raw text
        // "a#b" # note, with its quotes, yields a#b. A backslash takes the next character
        // literally, except that \t and \n become a tab and a line break.
        for (size_t i = 0; i < raw.size(); ++i) {
            char ch = raw[i];
            if (ch == '"') {
                quoted = !quoted;
            } else if (!quoted && (ch == '#' || ch == ';')) {
                break;
            } else if (ch == '\\' && i + 1 < raw.size()) {
                char n = raw[++i];
                value += n == 't' ? '\t' : n == 'n' ? '\n' : n;
            } else {
                value += ch;
            }
        }
        // A later setting replaces an earlier one. An empty value still counts as set, which
        // global_excludes_file relies on.
        found = strip(value);
    }
    return found;
}

// An empty HOME is treated like an unset one, so no path is built from an empty prefix.
std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return fs::path(h);
}

// Returns an empty path when neither variable helps; the caller has to test for that before
// appending to it.
fs::path xdg_config_home() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x) return fs::path(x);
    if (auto h = home()) return *h / ".config";
    return {};
}

// The repository folder of a work tree: ".git" itself, or the folder a
// ".git" file points to ("gitdir: ...").
std::optional<fs::path> git_dir_of(const fs::path& work_tree) {
    fs::path dot_git = work_tree / ".git";
    struct stat st{};
    // stat follows links, so a ".git" that links to a folder counts as that folder.
    if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return dot_git;
    auto content = read_small_file(dot_git);
    if (!content || content->rfind("gitdir:", 0) != 0) return std::nullopt;
    std::string target = content->substr(7);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r' || target.back() == ' '))
        target.pop_back();
    size_t start = target.find_first_not_of(' ');
    target = start == std::string::npos ? std::string() : target.substr(start);
    if (target.empty()) return std::nullopt;
    fs::path dir(target);
    // A relative target starts at the work tree: "gitdir: ../.git/modules/sub" in /w/sub gives
    // /w/sub/../.git/modules/sub.
    return dir.is_absolute() ? dir : work_tree / dir;
}

}  // namespace

// The markers are peeled off in a fixed order: carriage return, trailing blanks, "!", the final
// "/", then the leading "/". For example "!/build/" becomes a negated, folder-only, anchored
// Literal "build". Blank and comment lines give nothing, whereas a malformed pattern gives a rule
// of kind Never.
std::optional<IgnoreFile::Rule> IgnoreFile::parse_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    line = trim_trailing_spaces(line);
    Rule rule;
    if (!line.empty() && line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty()) return std::nullopt;
    // Tested after the final "/" is gone, so "build/" still matches by name at any depth, while
    // "/build" and "a/build" are tied to the base folder. The leading "/" is dropped because match
    // gets paths without one.
    rule.basename_only = line.find('/') == std::string_view::npos;
    if (!rule.basename_only && line.front() == '/') line.remove_prefix(1);

    if (!has_wildcard(line)) {
        rule.kind = Rule::Kind::Literal;
        rule.text = std::string(line);
        return rule;
    }
    // Patterns like "*.o" need only a comparison of the name's end. This holds for names alone: in
    // a longer path the star would have to stop at "/". A lone "*" goes on to the regex.
    if (rule.basename_only && line.size() > 1 && line.front() == '*' && !has_wildcard(line.substr(1))) {
        rule.kind = Rule::Kind::Suffix;
        rule.text = std::string(line.substr(1));
        return rule;
    }
    auto regex = translate_pattern(line);
    if (!regex) return rule;  // Kind::Never
    RE2::Options options;
    // A pattern RE2 rejects is ordinary input here: it becomes a Never rule without a log line.
    options.set_log_errors(false);
    // File names may contain line breaks, which "." would not match by default.
    options.set_dot_nl(true);
    auto re = std::make_shared<const re2::RE2>(*regex, options);
    if (!re->ok()) return rule;
    rule.kind = Rule::Kind::Regex;
    rule.re = std::move(re);
    return rule;
}

IgnoreFile IgnoreFile::parse(std::string_view content, std::string base) {
    IgnoreFile file;
    file.base_ = std::move(base);
    // Skip a UTF-8 byte order mark, as git does.
    if (content.substr(0, 3) == "\xef\xbb\xbf") content.remove_prefix(3);
    size_t start = 0;
    // Rules are stored in line order, which match depends on. A last line without a line break is
    // parsed too.
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        size_t end = nl == std::string_view::npos ? content.size() : nl;
        if (auto rule = parse_line(content.substr(start, end - start))) file.rules_.push_back(std::move(*rule));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return file;
}

// A missing, irregular or unreadable file and one without rules all give nothing, so callers store
// only files that can contribute. The type is tested before opening because opening a pipe could
// block.
std::optional<IgnoreFile> IgnoreFile::load(const fs::path& path, std::string base) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto content = read_small_file(path);
    if (!content) return std::nullopt;
    IgnoreFile file = parse(*content, std::move(base));
    if (file.empty()) return std::nullopt;
    return file;
}

IgnoreMatch IgnoreFile::match(std::string_view relative, std::string_view name, bool is_dir) const {
    // Going backwards makes the first hit the last matching line: with "*.log" followed by
    // "!keep.log", keep.log gives Include and a.log gives Ignore.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        const Rule& rule = *it;
        if (rule.dir_only && !is_dir) continue;
        std::string_view subject = rule.basename_only ? name : relative;
        bool hit = false;
        switch (rule.kind) {
            case Rule::Kind::Literal: hit = subject == rule.text; break;
            case Rule::Kind::Suffix:
                // The length test comes first, since the subtraction below it would wrap around
                // for a shorter subject.
                hit = subject.size() >= rule.text.size() &&
                      subject.substr(subject.size() - rule.text.size()) == rule.text;
                break;
            case Rule::Kind::Regex: hit = RE2::FullMatch(subject, *rule.re); break;
            case Rule::Kind::Never: break;
        }
        if (hit) return rule.negated ? IgnoreMatch::Include : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

std::shared_ptr<const IgnoreLevel> IgnoreRules::enter(std::shared_ptr<const IgnoreLevel> parent,
                                                      const std::string& folder) {
    std::string base = folder;
    // The final "/" makes the prefix test in is_ignored respect folder borders: "/a/b/" is no
    // prefix of "/a/bc".
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<IgnoreFile> files;
    if (auto f = IgnoreFile::load(fs::path(base + ".gitignore"), base)) files.push_back(std::move(*f));
    // Loaded second so that it overrides .gitignore, since is_ignored reads the files from the
    // back.
    if (auto f = IgnoreFile::load(fs::path(base + ".ignore"), base)) files.push_back(std::move(*f));
    if (files.empty()) return parent;
    auto level = std::make_shared<IgnoreLevel>();
    // The parent is shared, not copied, so sibling folders can hang their own levels on the same
    // chain.
    level->parent = std::move(parent);
    level->files = std::move(files);
    return level;
}

IgnoreRules IgnoreRules::for_start(const fs::path& start) {
    IgnoreRules rules;
    // The folders from the repository's top (or the file system's root
    // outside a repository) down to the start's parent.
    std::vector<fs::path> above;
    std::optional<fs::path> repo_top;
    std::optional<fs::path> git_dir;
    // The start itself is left out of `above`, so the walk has to call enter for it. The climb
    // ends at the first folder with a ".git" entry, included when it lies above the start, or at
    // the root, which is its own parent.
    for (fs::path p = start;; p = p.parent_path()) {
        if (p != start) above.push_back(p);
        if (exists_no_follow(p / ".git")) {
            repo_top = p;
            git_dir = git_dir_of(p);
            break;
        }
        if (!p.has_parent_path() || p.parent_path() == p) break;
    }
    std::shared_ptr<const IgnoreLevel> level;
    // Levels link upwards and so must be made from the top down. With /r/.git and the start
    // /r/a/b, `above` holds /r/a and /r, and /r is entered first.
    for (auto it = above.rbegin(); it != above.rend(); ++it) level = enter(level, it->native());
    rules.above_start = level;

    // Patterns in the fallback files are relative to the repository's top, or to the start when no
    // repository was found.
    std::string top = (repo_top ? *repo_top : start).native();
    if (top.empty() || top.back() != '/') top += '/';
    if (auto global = global_excludes_file(git_dir))
        if (auto f = IgnoreFile::load(*global, top)) rules.fallback_.push_back(std::move(*f));
    if (git_dir)
        if (auto f = IgnoreFile::load(*git_dir / "info" / "exclude", top)) rules.fallback_.push_back(std::move(*f));
    return rules;
}

bool IgnoreRules::is_ignored(const IgnoreLevel* level, const std::string& path, std::string_view name,
                             bool is_dir) const {
    auto decide = [&](const IgnoreFile& file) {
        const std::string& base = file.base();
        // A file has no say on its own base folder or on paths outside it.
        if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return IgnoreMatch::None;
        return file.match(std::string_view(path).substr(base.size()), name, is_dir);
    };
    // The first verdict ends the search, so "!x" in a deeper folder beats "x" further up. Only the
    // entry itself is tested, not its parents: "build/" hits the folder but not a file "x" in it,
    // so the walk must not descend into an ignored folder.
    for (; level; level = level->parent.get()) {
        for (auto it = level->files.rbegin(); it != level->files.rend(); ++it) {
            IgnoreMatch m = decide(*it);
            if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
        }
    }
    for (auto it = fallback_.rbegin(); it != fallback_.rend(); ++it) {
        IgnoreMatch m = decide(*it);
        if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    return false;
}

std::optional<fs::path> global_excludes_file(const std::optional<fs::path>& git_dir) {
    std::optional<std::string> value;
    // Sources are read from the weakest to the strongest, each replacing the value before it: the
    // XDG configuration, ~/.gitconfig, then the repository's own.
    fs::path xdg = xdg_config_home();
    if (!xdg.empty())
        if (auto v = excludes_from_config(xdg / "git" / "config")) value = v;
    if (auto h = home())
        if (auto v = excludes_from_config(*h / ".gitconfig")) value = v;
    if (git_dir)
        if (auto v = excludes_from_config(*git_dir / "config")) value = v;
    if (value) {
        // Setting the value to nothing turns the global file off; the default location is used
        // only when no configuration sets it.
        if (value->empty()) return std::nullopt;
        if (value->rfind("~/", 0) == 0) {
            auto h = home();
            if (!h) return std::nullopt;
            return *h / value->substr(2);
        }
        return fs::path(*value);
    }
    if (xdg.empty()) return std::nullopt;
    return xdg / "git" / "ignore";
}

}  // namespace corvane::agent::tools
