#pragma once
// Highlighted code for the conversation's code blocks: the highlighter's syntaxes and the
// two themes, built once per process; fence tags mapped to syntaxes; the App's cache of
// highlighted blocks, with a worker thread that highlights blocks as they come into view;
// the warm-up thread that builds the resources before the first reply.
//
// Highlighted code is kept as chunks of whole lines, so a block that grows while a reply
// streams highlights and lays out only its new lines: earlier chunks stay as they were.

#include "gui/highlight/syntax_set.hpp"
#include "gui/highlight/theme.hpp"
#include "kestrine/src/text/text_layout_types.hpp"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gui {
class Ui;
struct TextBlock;
}  // namespace gui
namespace gui::highlight {
class LineHighlighter;
}

namespace corvane::ui::code {

inline constexpr float CODE_SIZE = 13.5f;
// Lines per chunk of highlighted code.
inline constexpr size_t CHUNK_LINES = 64;
// Longer code is shown in the theme's plain colour: highlighting it would stall the frame.
inline constexpr size_t MAX_HIGHLIGHT_BYTES = 256 * 1024;
// A longer line is shown plain (the highlighter's patterns search to the line's end at every
// token); the lines after it go on from the state before it.
inline constexpr size_t MAX_HIGHLIGHT_LINE_BYTES = 32 * 1024;

struct HighlightResources {
    gui::highlight::SyntaxSet syntaxes;
    gui::highlight::Theme dark;   // "One Dark (Corvane)", else "base16-ocean.dark"
    gui::highlight::Theme light;  // "InspiredGitHub"
};

// Built on the first call; a caller arriving during the build waits for it.
const HighlightResources& highlight_resources();
// How many times the resources were built (once per process).
size_t highlight_resource_builds();

// The stored dark theme, a TextMate property list.
std::string_view stored_dark_theme();

// A fence tag's lookup token: common aliases ("ts", "svg", "c++" ...) map to the tag of the
// syntax that serves them; any other tag is itself.
std::string_view language_token(std::string_view tag);
// The syntax for a fence tag: by file extension, then by name, else "Plain Text".
const gui::highlight::Syntax& syntax_for_tag(const gui::highlight::SyntaxSet& set, std::string_view tag);

// Highlighted code: whole-line chunks. Each chunk but the last leaves out the line feed that
// ends it, so each lays out as exactly its own lines; joined with line feeds they are the code.
struct HighlightedCode {
    std::vector<std::shared_ptr<const kestrine::text::TextLayoutRequest>> chunks;
    size_t lines = 1;

    // The chunks joined into one request (the editor lays out one galley).
    kestrine::text::TextLayoutRequest joined() const;
    // The same, made on first use and kept (GUI thread only).
    const kestrine::text::TextLayoutRequest& joined_request() const;
    std::string text() const;

private:
    mutable std::shared_ptr<const kestrine::text::TextLayoutRequest> joined_;
};

// Highlights `code` for the fence tag in the dark or light theme.
HighlightedCode syntax_for_language(std::string_view code, std::string_view language, bool dark);

// The code in the theme's plain colour, in the same chunks as its highlighted form.
HighlightedCode plain_code(std::string_view code, bool dark);

// Highlighted blocks by (code, language, theme). Matched by a 64-bit hash and the theme
// alone. More than 400 entries are all dropped before the next lookup. A block that only
// grew since the last lookup in the same language and theme (a streaming reply) continues
// from its earlier lines. Used from the GUI thread; its worker thread only highlights.
class HighlightCache {
public:
    HighlightCache();
    ~HighlightCache();
    HighlightCache(const HighlightCache&) = delete;
    HighlightCache& operator=(const HighlightCache&) = delete;

    // Highlighted now, on the calling thread, compiling the language's grammar when needed.
    std::shared_ptr<const HighlightedCode> get(std::string_view code, std::string_view language, bool dark);
    // The same for the GUI thread, which never compiles a grammar: while the language's is
    // not compiled yet the code shows plain, the grammar is compiled on another thread and
    // `wake` is called from there once it is ready.
    std::shared_ptr<const HighlightedCode> get_ready(std::string_view code, std::string_view language, bool dark,
                                                     std::function<void()> wake);
    // For a block that just came into view: what is known now, else the plain code while the
    // worker highlights it; `wake` is called from the worker once it is ready. A block that
    // only grew is continued at once, as `get_ready` does.
    std::shared_ptr<const HighlightedCode> get_soon(std::string_view code, std::string_view language, bool dark,
                                                    std::function<void()> wake);
    // Blocks the caller until the worker has nothing left to do (tests and benchmarks).
    void wait_for_worker();

    size_t size() const { return entries_.size(); }
    // Blocks shown plain while the worker highlights them.
    size_t waiting() const { return waiting_.size(); }
    // Blocks shown plain while their language's grammar is compiled.
    size_t waiting_for_grammar() const { return unready_.size(); }
    // Lines highlighted since the cache was made, by either thread (tests and benchmarks).
    uint64_t lines_highlighted() const { return lines_highlighted_ + worker_lines_.load(); }

private:
    struct Growing;
    struct Worker;
    std::shared_ptr<const HighlightedCode> grow(std::string_view code, std::string_view language, bool dark);
    bool continues_growing(std::string_view code, std::string_view language, bool dark) const;
    void take_finished();
    // The plain stand-in while the language's grammar is not compiled (and its compiling
    // asked for); none once it is.
    std::shared_ptr<const HighlightedCode> unless_ready(uint64_t key, std::string_view code, std::string_view language,
                                                        bool dark, std::function<void()>& wake);

    std::unordered_map<uint64_t, std::shared_ptr<const HighlightedCode>> entries_;
    // Plain stand-ins of the blocks the worker has yet to return, so a frame that shows one
    // again lays out the same text.
    std::unordered_map<uint64_t, std::shared_ptr<const HighlightedCode>> waiting_;
    std::unordered_map<uint64_t, std::shared_ptr<const HighlightedCode>> unready_;
    std::unique_ptr<Growing> growing_;
    uint64_t lines_highlighted_ = 0;
    std::atomic<uint64_t> worker_lines_{0};
    std::unique_ptr<Worker> worker_;
};

uint64_t highlight_key(std::string_view code, std::string_view language, bool dark);

// The cached highlighting of a block, plain while its grammar is compiled (see get_ready).
inline std::shared_ptr<const HighlightedCode> cached_highlight(HighlightCache& cache, std::string_view code,
                                                               std::string_view language, bool dark,
                                                               std::function<void()> wake) {
    return cache.get_ready(code, language, dark, std::move(wake));
}

// Lays the editor's text out highlighted and never wrapped, whatever width is offered.
// While the user edits it is highlighted at once; a block only shown is highlighted by
// the cache's worker and shows plain until then.
std::shared_ptr<const gui::TextBlock> highlight_layout(gui::Ui& ui, HighlightCache& cache, const std::string& text,
                                                       std::string_view language, bool editing);

// Builds the resources (themes and the table of syntaxes) on the calling thread, without
// the cache. No grammar is compiled: a language's grammar is compiled when its first block
// asks for it (see prepare_grammar).
void highlight_warmup_body();
// Runs the same on a thread "syntax-warmup", once per process; the same thread then
// compiles the grammars blocks ask for, each only when its first block asks.
void start_highlight_warmup();
// Stops that thread and waits for it, so the process never ends under it. Asking for a
// grammar later starts it again.
void finish_highlight_warmup();
// While one lives, the grammar thread compiles no grammar blocks asked for (tests that look
// at a block before its grammar is ready); the queue is served once the last one ends.
class GrammarHold {
public:
    GrammarHold();
    ~GrammarHold();
    GrammarHold(const GrammarHold&) = delete;
    GrammarHold& operator=(const GrammarHold&) = delete;
};
// Whether the fence tag's grammar is compiled, so highlighting it compiles nothing more.
bool grammar_ready(std::string_view language);
// Compiles the fence tag's grammar on the calling thread (once per process): its own rules;
// a grammar it includes is compiled where highlighting first reaches it.
void prepare_grammar(std::string_view language);

}  // namespace corvane::ui::code
