/*
 * Turns source code into coloured layout requests, cut into chunks of lines, and caches them per
 * code, language and theme. A lookup first collects what the worker thread has finished, then
 * tries the cache, and otherwise continues the growing block, queues a job for the worker or
 * highlights on the spot, handing out plain text while a result or a grammar is pending. A second
 * thread, shared by the process, builds the themes and syntax table and compiles grammars on
 * demand. The cache's maps belong to the calling thread; the two threads share only what their
 * mutexes guard, and call wakes so that the block is drawn again.
 */
#include "src/ui/code/highlighting.hpp"

#include "gui/context.hpp"
#include "gui/highlight/highlighter.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace corvane::ui::code {

namespace text = kestrine::text;
namespace hl = gui::highlight;

namespace {

// A TextMate theme kept as text and parsed when the resources are built. The first entry has no
// scope and holds the general colours; each later one colours the scopes in its comma-separated
// list.
constexpr std::string_view kDarkTheme = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>name</key>
  <string>One Dark (Corvane)</string>
  <key>settings</key>
  <array>
    <dict>
      <key>settings</key>
      <dict>
        <key>background</key>
        <string>#000000</string>
        <key>foreground</key>
        <string>#abb2bf</string>
        <key>caret</key>
        <string>#528bff</string>
        <key>selection</key>
        <string>#3e4451</string>
      </dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>comment, punctuation.definition.comment</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#7d8799</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>string, string.quoted, punctuation.definition.string, markup.inserted</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#98c379</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>constant.numeric, entity.name.type, entity.name.class, support.class, support.type, storage.modifier, entity.name.namespace, variable.language.this, variable.language.self</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#e5c07b</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>constant.language, constant.other, support.constant, entity.other.attribute-name, constant.character</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#d19a66</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>keyword, storage, storage.type, keyword.control, keyword.other</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#c678dd</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>keyword.operator, constant.character.escape, string.regexp, markup.underline.link, punctuation.separator.key-value</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#56b6c2</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>entity.name.function, support.function, meta.function-call entity.name.function, variable.function</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#61afef</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>variable, variable.other, variable.other.property, support.variable, entity.name.tag, meta.property-name, support.type.property-name, markup.deleted, variable.parameter</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#e06c75</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>markup.heading, entity.name.section</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#e06c75</string><key>fontStyle</key><string>bold</string></dict>
    </dict>
    <dict>
      <key>scope</key>
      <string>punctuation, meta.brace, meta.delimiter</string>
      <key>settings</key>
      <dict><key>foreground</key><string>#abb2bf</string></dict>
    </dict>
  </array>
</dict>
</plist>
)";

// Grey for lines that get no highlighting although a highlighter exists. The line feeds put
// between joined chunks use it too, where the colour does not show.
constexpr kestrine::Color kFailedLine{160, 160, 160, 255};

// Atomic because the resources may be built on the warm-up thread while another thread reads the
// count.
std::atomic<size_t> g_builds{0};

// Both built-in themes must be present, or the process aborts: light is used directly and
// base16-ocean.dark is the fallback for the stored dark theme.
HighlightResources* build_resources() {
    g_builds.fetch_add(1);
    hl::ThemeSet themes = hl::ThemeSet::load_defaults();
    const hl::Theme* light = themes.find("InspiredGitHub");
    const hl::Theme* fallback = themes.find("base16-ocean.dark");
    if (light == nullptr || fallback == nullptr) {
        std::fprintf(stderr, "The built-in themes base16-ocean.dark and InspiredGitHub are missing\n");
        std::abort();
    }
    // A stored theme that does not parse is no error: dark blocks then use the fallback.
    auto stored = hl::parse_theme(kDarkTheme);
    // Never freed: the warm-up thread may still read it while the process ends.
    return new HighlightResources{hl::SyntaxSet::load_defaults(), stored ? std::move(*stored) : *fallback, *light};
}

text::FontSelection code_font() { return {CODE_SIZE, text::FontFamily::monospace()}; }

// Takes the foreground colour and the slant from the style. Alpha is fixed at 255, so text is
// drawn opaque whatever the theme says.
text::TextSpanFormat piece_format(const hl::Style& style) {
    text::TextSpanFormat format;
    format.font = code_font();
    format.colour = kestrine::Color{style.foreground.r, style.foreground.g, style.foreground.b, 255};
    format.slanted = style.font_style.italic;
    return format;
}

// Appends one line (with its line feed, unless it is the code's last) highlighted; a line
// that fails goes in plain grey and the highlighter carries on from the state before it.
void append_line(hl::LineHighlighter* highlighter, std::string_view line, bool peek, const hl::Theme& theme,
                 text::TextLayoutRequest& request) {
    if (line.empty()) return;
    // No highlighter means the whole code is plain: the line gets the theme's default text colour,
    // not the grey of a failed line.
    if (highlighter == nullptr) {
        request.append(line, 0, text::TextSpanFormat::simple(code_font(), piece_format(theme.default_style()).colour));
        return;
    }
    // A line too long to highlight goes in grey, as a line that fails.
    if (line.size() > MAX_HIGHLIGHT_LINE_BYTES) {
        // The highlighter never sees this line, so the next one is highlighted from the state
        // before it.
        request.append(line, 0, text::TextSpanFormat::simple(code_font(), kFailedLine));
        return;
    }
    // Peeking is for an unfinished last line, which will come again longer: the state must stay
    // where the last whole line left it. A whole line moves the state on.
    auto pieces = peek ? highlighter->peek_line(line) : highlighter->highlight_line(line);
    if (!pieces) {
        request.append(line, 0, text::TextSpanFormat::simple(code_font(), kFailedLine));
        return;
    }
    size_t used = 0;
    for (const auto& piece : *pieces) {
        std::string_view chunk = piece.text;
        // Pieces together may not pass the end of the line, so the text stays equal to the code.
        // For a line of 10 bytes and pieces of 6 and 5, the second is cut to 4, and a further one
        // would be empty and skipped.
        if (used + chunk.size() > line.size()) chunk = chunk.substr(0, line.size() - used);
        used += chunk.size();
        if (!chunk.empty()) request.append(chunk, 0, piece_format(piece.style));
    }
}

// Builds chunks line by line.
class ChunkBuilder {
public:
    // Keeps a reference to `out`, which must outlive the builder and stay at its address.
    explicit ChunkBuilder(HighlightedCode& out) : out_(out) {}

    text::TextLayoutRequest& current() { return current_; }
    // The line just appended ended with a line feed.
    void line_done() {
        // Counts whole lines only, so a chunk is closed right after a line feed and never in the
        // middle of a line.
        if (++lines_in_chunk_ < CHUNK_LINES) return;
        // The chunk's last line feed is implied by the next chunk.
        if (!current_.text.empty() && current_.text.back() == '\n') drop_last_byte(current_);
        // With chunks of two lines, "a\nb\nc" becomes "a\nb" and "c", and joining them with a line
        // feed gives the code back. A closed chunk is const and can be shared between results
        // without copying.
        out_.chunks.push_back(std::make_shared<const text::TextLayoutRequest>(std::move(current_)));
        current_ = {};
        lines_in_chunk_ = 0;
    }
    size_t lines_in_chunk() const { return lines_in_chunk_; }
    // Pushes the open chunk even when it is empty. With chunks of two lines, "a\nb\n" gives "a\nb"
    // and an empty chunk, and that empty one brings back the final line feed on joining.
    void finish() { out_.chunks.push_back(std::make_shared<const text::TextLayoutRequest>(std::move(current_))); }

    static void drop_last_byte(text::TextLayoutRequest& request) {
        // The text must not be empty. Spans are then fitted to the shorter text: for "ab\n" with
        // spans 0..2 and 2..3 the second starts at the new size 2 and goes, while a single span
        // 0..3 is cut to 0..2.
        request.text.pop_back();
        while (!request.spans.empty() && request.spans.back().text_range.start >= request.text.size()) request.spans.pop_back();
        if (!request.spans.empty()) request.spans.back().text_range.end = request.text.size();
    }

private:
    HighlightedCode& out_;
    text::TextLayoutRequest current_;
    size_t lines_in_chunk_ = 0;
};

// One more than the number of line feeds: empty code has 1 line, "a" has 1 and "a\n" has 2.
size_t count_lines(std::string_view code) {
    size_t n = 1;
    for (char c : code)
        if (c == '\n') ++n;
    return n;
}

// Changes A to Z only; other bytes, those of UTF-8 sequences included, stay as they are, whatever
// the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

const HighlightResources& highlight_resources() {
    // The static is initialised once even when the warm-up thread and a drawing thread arrive
    // together: the later one waits for the first. The objects then stay at their addresses, which
    // the grammar thread relies on when it identifies a syntax by its pointer.
    static const HighlightResources* resources = build_resources();
    return *resources;
}

size_t highlight_resource_builds() { return g_builds.load(); }

std::string_view stored_dark_theme() { return kDarkTheme; }

// Maps the usual spellings of a tag to one token, so "tsx" and "typescript" both give "js". A tag
// in no list comes back unchanged as a view of the caller's text, so it must not outlive that
// text.
std::string_view language_token(std::string_view tag) {
    struct Alias {
        std::string_view token;
        std::initializer_list<std::string_view> tags;
    };
    static const Alias aliases[] = {
        {"js", {"js", "ts", "jsx", "tsx", "mjs", "javascript", "typescript"}},
        {"py", {"py", "python", "python3"}},
        {"sh", {"sh", "zsh", "bash", "shell", "console"}},
        {"rs", {"rs", "rust"}},
        {"cpp", {"cc", "c++", "cpp", "hpp"}},
        {"cs", {"cs", "csharp"}},
        {"md", {"md", "markdown"}},
        {"go", {"go", "golang"}},
        {"rb", {"rb", "ruby"}},
        {"yaml", {"yml", "yaml"}},
        {"html", {"htm", "html", "svg", "xml", "vue"}},
        {"json", {"json", "jsonc"}},
    };
    for (const auto& alias : aliases)
        for (auto t : alias.tags)
            if (t == tag) return alias.token;
    return tag;
}

// Looks the token up as a file extension first, then as a syntax name. An unknown or empty match
// ends in plain text, so there is always a syntax to use.
const hl::Syntax& syntax_for_tag(const hl::SyntaxSet& set, std::string_view tag) {
    std::string token = lower_ascii(language_token(tag));
    if (const hl::Syntax* s = set.find_by_extension(token)) return *s;
    if (const hl::Syntax* s = set.find_by_name(token)) return *s;
    return set.plain_text();
}

kestrine::text::TextLayoutRequest HighlightedCode::joined() const {
    text::TextLayoutRequest out;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& chunk = *chunks[i];
        // Spans count from the start of their own chunk and must be moved by the text before it.
        // After "a\nb" (3 bytes) and its separator the base is 4, so a span 0..1 of the next chunk
        // becomes 4..5.
        size_t base = out.text.size();
        out.text += chunk.text;
        for (auto span : chunk.spans) {
            span.text_range.start += base;
            span.text_range.end += base;
            out.spans.push_back(std::move(span));
        }
        // Puts back the line feed that was dropped when the chunk was closed; none follows the
        // last chunk.
        if (i + 1 < chunks.size()) out.append("\n", 0, text::TextSpanFormat::simple(code_font(), kFailedLine));
    }
    return out;
}

const kestrine::text::TextLayoutRequest& HighlightedCode::joined_request() const {
    // Joined on the first call and kept, so the chunks must not change afterwards. A single chunk
    // is shared instead of copied. The member is filled without a lock, so one object is to be
    // asked by one thread at a time.
    if (!joined_) joined_ = chunks.size() == 1 ? chunks.front() : std::make_shared<const text::TextLayoutRequest>(joined());
    return *joined_;
}

// Gives back the code itself, using the same rule as joined(): one line feed between chunks, none
// at the end.
std::string HighlightedCode::text() const {
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) out += '\n';
        out += chunks[i]->text;
    }
    return out;
}

namespace {

// Highlights the lines of `code` into `builder`, the last (without line feed) peeked when
// `peek_last`.
void highlight_into(hl::LineHighlighter* highlighter, std::string_view code, const hl::Theme& theme,
                    ChunkBuilder& builder, uint64_t& counter, bool peek_last) {
    size_t pos = 0;
    while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        // The line feed belongs to its line. "a\nb" is passed on as "a\n" and "b", and code ending
        // in a line feed yields no extra empty line.
        size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        bool last = nl == std::string_view::npos;
        append_line(highlighter, code.substr(pos, end - pos), last && peek_last, theme, builder.current());
        ++counter;
        // An unfinished last line does not count towards the chunk, since more of it may follow.
        if (!last) builder.line_done();
        pos = end;
    }
}

}  // namespace

// Highlights the whole code from a fresh state and touches nothing shared but the resources, which
// is why the worker can call it without a lock. Code beyond MAX_HIGHLIGHT_BYTES gets no
// highlighter and comes out in the default colour.
HighlightedCode syntax_for_language(std::string_view code, std::string_view language, bool dark) {
    const HighlightResources& res = highlight_resources();
    const hl::Theme& theme = dark ? res.dark : res.light;
    HighlightedCode out;
    out.lines = count_lines(code);
    ChunkBuilder builder(out);
    uint64_t counter = 0;
    std::unique_ptr<hl::LineHighlighter> highlighter;
    if (code.size() <= MAX_HIGHLIGHT_BYTES)
        highlighter = std::make_unique<hl::LineHighlighter>(syntax_for_tag(res.syntaxes, language), theme);
    highlight_into(highlighter.get(), code, theme, builder, counter, false);
    builder.finish();
    return out;
}

// Chunks and line count come out as syntax_for_language would make them, so the layout keeps its
// lines when the highlighted result replaces the plain one.
HighlightedCode plain_code(std::string_view code, bool dark) {
    const HighlightResources& res = highlight_resources();
    HighlightedCode out;
    out.lines = count_lines(code);
    ChunkBuilder builder(out);
    uint64_t counter = 0;
    highlight_into(nullptr, code, dark ? res.dark : res.light, builder, counter, false);
    builder.finish();
    return out;
}

uint64_t highlight_key(std::string_view code, std::string_view language, bool dark) {
    // Code, 0xFF, language, 0xFF: the separator keeps ("ab", "c") apart from ("a", "bc").
    uint64_t h = std::hash<std::string_view>{}(code);
    h ^= 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2) + 0xFF;
    h ^= std::hash<std::string_view>{}(language) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h = h * 0xff51afd7ed558ccdULL + 0xFF;
    h ^= h >> 33;
    // The lowest bit holds the theme, so the dark and light keys of the same code and language
    // always differ.
    return (h << 1) | (dark ? 1u : 0u);
}

namespace {
// Grammars compiled ahead (below).
bool is_ready(const hl::Syntax& syntax);
bool prepare_soon(const hl::Syntax& syntax, std::function<void()> wake);
}  // namespace

// The block last highlighted, when it may still grow: its finished chunks, the chunk being
// filled and the highlighter's state after its last whole line.
struct HighlightCache::Growing {
    std::string language;
    bool dark = true;
    std::unique_ptr<hl::LineHighlighter> highlighter;
    size_t done = 0;  // bytes of whole lines highlighted
    // Hash of the first `done` bytes. It lets a later text be recognised as a continuation without
    // keeping the earlier one.
    uint64_t done_hash = 0;
    HighlightedCode finished;
    // Refers to `finished` in the same object, so a Growing is created on the heap and not moved.
    std::unique_ptr<ChunkBuilder> builder;  // fills `finished`; its open chunk holds whole lines only
};

// Highlights queued blocks, newest first: while the user scrolls, what came into view last
// is what is on the screen.
struct HighlightCache::Worker {
    struct Job {
        uint64_t key = 0;
        std::string code;
        std::string language;
        bool dark = true;
        std::function<void()> wake;
    };
    // Blocks scrolled past quickly are given up beyond this many; they queue again when seen.
    static constexpr size_t kMaxQueued = 64;

    // Guards jobs, finished, busy and stop.
    std::mutex mutex;
    std::condition_variable work;  // a job came, or stop
    std::condition_variable idle;  // the queue ran empty
    std::deque<Job> jobs;          // the newest at the back
    std::vector<std::pair<uint64_t, std::shared_ptr<const HighlightedCode>>> finished;
    // Covers the time when a job has left the queue but its result is not yet delivered; an empty
    // queue alone does not mean idle.
    bool busy = false;
    bool stop = false;
    std::thread thread;

    void run(std::atomic<uint64_t>& lines) {
        pthread_setname_np(pthread_self(), "highlight");
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return stop || !jobs.empty(); });
                // Stop is checked before taking a job, so jobs still queued do not delay the end.
                if (stop) return;
                job = std::move(jobs.back());
                jobs.pop_back();
                busy = true;
            }
            // Runs without the lock, so the drawing thread can queue jobs and collect results
            // while a long block is being highlighted.
            auto result = std::make_shared<const HighlightedCode>(syntax_for_language(job.code, job.language, job.dark));
            lines.fetch_add(result->lines);
            {
                std::lock_guard lock(mutex);
                finished.emplace_back(job.key, std::move(result));
            }
            // The result must be in `finished` before the wake, or the frame it causes would find
            // nothing new. The lock is released by then, so the wake runs without holding up
            // others.
            if (job.wake) job.wake();
            {
                std::lock_guard lock(mutex);
                busy = false;
            }
            // Sent after each job; a waiter checks for itself whether the queue is empty too.
            idle.notify_all();
        }
    }
};

HighlightCache::HighlightCache() = default;

HighlightCache::~HighlightCache() {
    // No worker exists until a block was first queued.
    if (!worker_) return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
        // Queued jobs are dropped, but one being highlighted is completed before the join returns.
        // The join has to come before the members go, because the thread uses the worker and its
        // line counter through plain pointers.
        worker_->jobs.clear();
    }
    worker_->work.notify_all();
    if (worker_->thread.joinable()) worker_->thread.join();
}

// Always returns the highlighted block, doing the work on the calling thread if need be.
std::shared_ptr<const HighlightedCode> HighlightCache::get(std::string_view code, std::string_view language,
                                                           bool dark) {
    take_finished();
    // The cache is emptied as a whole once it holds more than 400 entries. Results already handed
    // out live on through their shared pointers.
    if (entries_.size() > 400) entries_.clear();
    uint64_t key = highlight_key(code, language, dark);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    auto result = grow(code, language, dark);
    entries_.emplace(key, result);
    // The plain version is no longer needed. If a job for the same key is still running, its
    // result simply replaces this entry later.
    waiting_.erase(key);
    return result;
}

// Returns plain text while the grammar is still to be compiled, or null when the caller should go
// on and highlight.
std::shared_ptr<const HighlightedCode> HighlightCache::unless_ready(uint64_t key, std::string_view code,
                                                                    std::string_view language, bool dark,
                                                                    std::function<void()>& wake) {
    // Too long to highlight: shown plain anyway, with no grammar to wait for.
    if (code.size() > MAX_HIGHLIGHT_BYTES) return nullptr;
    const hl::Syntax& syntax = syntax_for_tag(highlight_resources().syntaxes, language);
    // When the grammar is ready, prepare_soon is not called and `wake` keeps its value for the
    // caller to use. When no thread can be started, null sends the caller on to compile the
    // grammar in place.
    if (is_ready(syntax) || !prepare_soon(syntax, std::move(wake))) {
        unready_.erase(key);
        return nullptr;
    }
    if (unready_.size() > 400) unready_.clear();
    auto [it, fresh] = unready_.try_emplace(key);
    // Built once per key, so repeated frames get the same object and with it the joined request it
    // has kept.
    if (fresh) it->second = std::make_shared<const HighlightedCode>(plain_code(code, dark));
    return it->second;
}

// Waits only for the grammar, never for the worker: once the grammar is compiled, the result is
// highlighted within the call.
std::shared_ptr<const HighlightedCode> HighlightCache::get_ready(std::string_view code, std::string_view language,
                                                                 bool dark, std::function<void()> wake) {
    take_finished();
    if (entries_.size() > 400) entries_.clear();
    const uint64_t key = highlight_key(code, language, dark);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    if (auto plain = unless_ready(key, code, language, dark, wake)) return plain;
    return get(code, language, dark);
}

// Tries the cheapest source first: a finished result, plain text already waiting, a missing
// grammar, the growing block, and the worker last.
std::shared_ptr<const HighlightedCode> HighlightCache::get_soon(std::string_view code, std::string_view language,
                                                                bool dark, std::function<void()> wake) {
    take_finished();
    if (entries_.size() > 400) entries_.clear();
    const uint64_t key = highlight_key(code, language, dark);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    // A waiting key has its job queued or running already; returning here keeps the block from
    // being queued again in every frame.
    if (auto it = waiting_.find(key); it != waiting_.end()) return it->second;
    if (auto plain = unless_ready(key, code, language, dark, wake)) return plain;
    // Plain text in the editor's font, highlighted in one go, costs little for short code,
    // and a block that continues the growing one costs only its new lines.
    if (continues_growing(code, language, dark)) return get(code, language, dark);
    if (!worker_) {
        auto worker = std::make_unique<Worker>();
        try {
            // The worker is held by pointer, so its address stays valid when the unique_ptr is
            // moved into worker_ below.
            worker->thread = std::thread([w = worker.get(), lines = &worker_lines_] { w->run(*lines); });
        } catch (const std::system_error&) {
            return get(code, language, dark);  // without a thread, highlighted here
        }
        worker_ = std::move(worker);
    }
    auto plain = std::make_shared<const HighlightedCode>(plain_code(code, dark));
    waiting_.emplace(key, plain);
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back({key, std::string(code), std::string(language), dark, std::move(wake)});
        if (worker_->jobs.size() > Worker::kMaxQueued) {
            // The 65th job pushes out the oldest. Its waiting entry has to go with it, or the
            // block would stay plain for good, since get_soon would keep finding it there and
            // never queue it again.
            waiting_.erase(worker_->jobs.front().key);
            worker_->jobs.pop_front();
        }
    }
    worker_->work.notify_one();
    return plain;
}

void HighlightCache::take_finished() {
    if (!worker_) return;
    std::vector<std::pair<uint64_t, std::shared_ptr<const HighlightedCode>>> finished;
    {
        std::lock_guard lock(worker_->mutex);
        // The swap keeps the lock short. The maps are changed afterwards without it, as the worker
        // does not touch them.
        finished.swap(worker_->finished);
    }
    for (auto& [key, result] : finished) {
        waiting_.erase(key);
        // Overwrites, because get() may have highlighted the same block in the meantime.
        entries_.insert_or_assign(key, std::move(result));
    }
}

void HighlightCache::wait_for_worker() {
    if (!worker_) return;
    std::unique_lock lock(worker_->mutex);
    // On return the results lie in `finished`; the next lookup moves them into the cache.
    worker_->idle.wait(lock, [&] { return worker_->jobs.empty() && !worker_->busy; });
}

bool HighlightCache::continues_growing(std::string_view code, std::string_view language, bool dark) const {
    const Growing* g = growing_.get();
    // The size is checked before the prefix is taken, so the hash covers exactly `done` bytes.
    // With "a\nb\n" done, "a\nb\nc" continues while "a\nx\nc" does not. A block that grows past
    // MAX_HIGHLIGHT_BYTES does not continue either, as it must lose its highlighter.
    return g != nullptr && g->language == language && g->dark == dark && code.size() >= g->done &&
           (g->highlighter != nullptr) == (code.size() <= MAX_HIGHLIGHT_BYTES) &&
           g->done_hash == std::hash<std::string_view>{}(code.substr(0, g->done));
}

// Highlights only what is new. For "a\nb" the line "a\n" goes into the builder and "b" is peeked;
// when the text becomes "a\nbc\n", work resumes at byte 2 with the state after "a\n" and takes in
// "bc\n".
std::shared_ptr<const HighlightedCode> HighlightCache::grow(std::string_view code, std::string_view language,
                                                            bool dark) {
    const HighlightResources& res = highlight_resources();
    const hl::Theme& theme = dark ? res.dark : res.light;
    Growing* g = growing_.get();
    // The earlier text must be a prefix; its whole lines are compared in full, so a block
    // whose start changed is highlighted afresh.
    const bool highlight = code.size() <= MAX_HIGHLIGHT_BYTES;
    if (!continues_growing(code, language, dark)) {
        growing_ = std::make_unique<Growing>();
        g = growing_.get();
        g->language = std::string(language);
        g->dark = dark;
        if (highlight)
            g->highlighter = std::make_unique<hl::LineHighlighter>(syntax_for_tag(res.syntaxes, language), theme);
        g->builder = std::make_unique<ChunkBuilder>(g->finished);
        // Matches the empty prefix that continues_growing compares while `done` is 0, so a block
        // without a whole line yet can still be continued.
        g->done_hash = std::hash<std::string_view>{}(std::string_view{});
    }
    // Whole new lines go into the builder for good.
    size_t nl = code.rfind('\n');
    size_t whole = nl == std::string_view::npos ? 0 : nl + 1;
    if (whole > g->done) {
        highlight_into(g->highlighter.get(), code.substr(g->done, whole - g->done), theme, *g->builder,
                       lines_highlighted_, false);
        g->done = whole;
        // Has to change together with `done`, as the two describe the same prefix.
        g->done_hash = std::hash<std::string_view>{}(code.substr(0, whole));
    }
    // The result: the finished chunks shared, the open chunk copied with the unfinished line.
    auto out = std::make_shared<HighlightedCode>();
    out->lines = count_lines(code);
    // Copies pointers, not text, so a long block costs little here.
    out->chunks = g->finished.chunks;
    // A copy, because the unfinished line must not enter the builder: it would stand there a
    // second time once it is complete.
    text::TextLayoutRequest open = g->builder->current();
    if (whole < code.size()) {
        append_line(g->highlighter.get(), code.substr(whole), true, theme, open);
        ++lines_highlighted_;
    }
    out->chunks.push_back(std::make_shared<const text::TextLayoutRequest>(std::move(open)));
    return out;
}

std::shared_ptr<const gui::TextBlock> highlight_layout(gui::Ui& ui, HighlightCache& cache, const std::string& code,
                                                       std::string_view language, bool editing) {
    const bool dark = ui.visuals().dark_mode;
    auto wake = [ctx = ui.ctx()]() mutable { ctx.request_repaint(); };
    // While editing, a changed text would otherwise show plain until the worker is done, at each
    // key press. Blocks that are only shown can wait for it.
    auto highlighted = editing ? cache.get_ready(code, language, dark, wake) : cache.get_soon(code, language, dark, wake);
    return ui.ctx().layout_request(highlighted->joined_request());
}

// [SECTION] Grammars compiled ahead of the blocks that need them

namespace {

// One thread compiles grammars, those blocks ask for, newest first, after building the
// resources when the warm-up asks for them.
struct Preparer {
    // Guards the other members. Grammars are compiled and wakes are called without it.
    std::mutex mutex;
    std::condition_variable work;
    std::deque<const hl::Syntax*> queue;
    std::unordered_set<const hl::Syntax*> ready;
    // Callbacks to run once the grammar is compiled, collected from the blocks that asked for it.
    std::unordered_map<const hl::Syntax*, std::vector<std::function<void()>>> wakes;
    std::thread thread;
    bool warmup_asked = false;
    bool warmup_pending = false;
    bool stop = false;
    int holds = 0;  // GrammarHold objects alive: the queue waits
};

// Never freed: the thread may still be compiling while the process ends.
Preparer& preparer() {
    static Preparer* p = new Preparer;
    return *p;
}

bool is_ready(const hl::Syntax& syntax) {
    Preparer& p = preparer();
    std::lock_guard lock(p.mutex);
    return p.ready.contains(&syntax);
}

void prepare_now(const hl::Syntax& syntax) {
    if (is_ready(syntax)) return;
    // Compiling happens without the lock, so drawing code can still ask is_ready() and queue other
    // grammars.
    hl::prepare_syntax(syntax);
    std::vector<std::function<void()>> wakes;
    {
        Preparer& p = preparer();
        std::lock_guard lock(p.mutex);
        // Marked ready before the wakes run, so a block drawn because of them finds its grammar.
        p.ready.insert(&syntax);
        if (auto it = p.wakes.find(&syntax); it != p.wakes.end()) {
            wakes = std::move(it->second);
            p.wakes.erase(it);
        }
    }
    // Called after the lock is released: a wake that came back to this code would otherwise lock
    // the same mutex twice.
    for (auto& wake : wakes)
        if (wake) wake();
}

// Compiles what blocks asked for until nothing is queued; false once told to stop.
bool serve_queue() {
    Preparer& p = preparer();
    for (;;) {
        const hl::Syntax* next = nullptr;
        {
            std::lock_guard lock(p.mutex);
            // Checked between grammars, so stopping waits for one compilation at most.
            if (p.stop) return false;
            if (p.queue.empty() || p.holds > 0) return true;
            next = p.queue.front();
            p.queue.pop_front();
        }
        prepare_now(*next);
    }
}

// The thread: what blocks ask for first, the warm-up when asked, until told to stop.
void run_preparer() {
    pthread_setname_np(pthread_self(), "syntax-warmup");
    Preparer& p = preparer();
    for (;;) {
        {
            std::unique_lock lock(p.mutex);
            // A hold keeps back only the queue; the warm-up still runs. Without the check of
            // `holds` the thread would spin, as serve_queue() returns at once while one is alive.
            p.work.wait(lock, [&] { return p.stop || (p.holds == 0 && !p.queue.empty()) || p.warmup_pending; });
            if (p.stop) return;
        }
        if (!serve_queue()) return;
        bool warmup = false;
        {
            std::lock_guard lock(p.mutex);
            warmup = std::exchange(p.warmup_pending, false);
        }
        if (warmup) highlight_warmup_body();
    }
}

// Starts the thread unless it runs. The caller holds the lock.
void start_thread(Preparer& p) {
    // A thread counts as joinable until it is joined or moved away, so at most one is kept here.
    if (p.thread.joinable()) return;
    // Clears the mark left by finish_highlight_warmup(); with it set, a new thread would return at
    // once.
    p.stop = false;
    try {
        p.thread = std::thread(run_preparer);
    } catch (const std::system_error&) {
        // Without the thread each grammar is compiled where it is first needed.
    }
}

// Queues the syntax for the thread; false when no thread could be started.
bool prepare_soon(const hl::Syntax& syntax, std::function<void()> wake) {
    Preparer& p = preparer();
    {
        std::lock_guard lock(p.mutex);
        if (p.ready.contains(&syntax)) return true;
        p.wakes[&syntax].push_back(std::move(wake));
        // Put at the front, where serve_queue() takes from, so the newest request goes first. A
        // syntax already queued keeps its place.
        if (std::find(p.queue.begin(), p.queue.end(), &syntax) == p.queue.end()) p.queue.push_front(&syntax);
        start_thread(p);
        if (!p.thread.joinable()) {
            // The caller compiles the grammar itself after false, so no callback is left behind
            // for it.
            p.wakes.erase(&syntax);
            return false;
        }
    }
    p.work.notify_one();
    return true;
}

}  // namespace

// Themes and the table of syntaxes; no grammar is compiled before a block needs it.
void highlight_warmup_body() { (void)highlight_resources(); }

void start_highlight_warmup() {
    Preparer& p = preparer();
    {
        std::lock_guard lock(p.mutex);
        // The first call is the one that counts; later ones return without waking the thread.
        if (p.warmup_asked) return;
        p.warmup_asked = true;
        p.warmup_pending = true;
        start_thread(p);
    }
    p.work.notify_one();
}

void finish_highlight_warmup() {
    Preparer& p = preparer();
    std::thread thread;
    {
        std::lock_guard lock(p.mutex);
        p.stop = true;
        // Moved out under the lock but joined after it is released, since the thread needs the
        // mutex to see the stop. Without a running thread the handle is not joinable and the call
        // just returns.
        thread = std::move(p.thread);
    }
    p.work.notify_all();
    if (thread.joinable()) thread.join();
}

GrammarHold::GrammarHold() {
    Preparer& p = preparer();
    std::lock_guard lock(p.mutex);
    // A count, so holds may overlap: with two alive, the end of one leaves 1 and the queue still
    // waits. A grammar already being compiled is not interrupted, and prepare_grammar() works
    // regardless.
    ++p.holds;
}

GrammarHold::~GrammarHold() {
    Preparer& p = preparer();
    {
        std::lock_guard lock(p.mutex);
        --p.holds;
    }
    // The thread checks `holds` only when woken, so grammars queued during the hold would
    // otherwise lie there until the next request.
    p.work.notify_all();
}

bool grammar_ready(std::string_view language) {
    return is_ready(syntax_for_tag(highlight_resources().syntaxes, language));
}

// Compiles on the calling thread and returns when the grammar is ready. If it is also queued, the
// thread later finds it ready and skips it.
void prepare_grammar(std::string_view language) {
    prepare_now(syntax_for_tag(highlight_resources().syntaxes, language));
}

}  // namespace corvane::ui::code
