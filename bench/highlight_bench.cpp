// Highlighting speed on a few thousand lines of C++ and Python, in lines per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/highlight/highlighter.hpp"

namespace hl = gui::highlight;

namespace {

// Measures the highlighter from several sides: steady speed over many lines, loading the defaults,
// one line in each of fifteen languages, the first block of a language, and preparing a grammar
// alone. The samples are cut into lines by lines_of and fed in order to a LineHighlighter made
// anew for each pass. What differs between the benchmarks is how long a SyntaxSet lives: shared by
// the whole process for steady speed, fresh in each iteration for the start-up costs.
const char* kCpp = R"(#include <vector>
#include "widget.hpp"

namespace app {

// Keeps the rows sorted by their key; lookups are binary searches.
template <typename T>
class Table {
public:
    explicit Table(std::size_t capacity) : rows_() { rows_.reserve(capacity); }

    /* Inserts or replaces the row with this key.
       Returns true when a new row was added. */
    bool put(int key, const T& value) {
        auto it = std::lower_bound(rows_.begin(), rows_.end(), key,
                                   [](const Row& r, int k) { return r.key < k; });
        if (it != rows_.end() && it->key == key) {
            it->value = value;
            return false;
        }
        rows_.insert(it, Row{key, value});
        return true;
    }

    const T* find(int key) const noexcept {
        for (const auto& row : rows_) {
            if (row.key == key) return &row.value;
        }
        return nullptr;
    }

private:
    struct Row {
        int key = 0;
        T value{};
    };
    std::vector<Row> rows_;
};

int run(int argc, char** argv) {
    Table<std::string> table(16);
    for (int i = 0; i < argc; ++i) table.put(i * 0x1F, argv[i]);
    const char* label = "rows: %d\n";
    std::printf(label, static_cast<int>(3.5e2));
    return argc > 1 ? 0 : -1;
}

}  // namespace app
)";

const char* kPython = R"(import os
from dataclasses import dataclass, field


@dataclass
class Entry:
    """One line of the report."""
    name: str
    size: int = 0
    tags: list[str] = field(default_factory=list)

    def describe(self) -> str:
        return f"{self.name} ({self.size} bytes): {', '.join(self.tags)}"


def walk(root: str, pattern=r"\.py$"):
    # Yields every file below root with its size.
    for folder, _dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            try:
                yield Entry(name=path, size=os.path.getsize(path))
            except OSError as err:
                print("skipped", path, err)


class Report:
    limit = 0x400

    def __init__(self, entries):
        self.entries = sorted(entries, key=lambda e: -e.size)

    def top(self, count=10):
        '''The largest entries,
        at most count of them.'''
        return [e for e in self.entries[:count] if e.size > self.limit]


if __name__ == "__main__":
    for entry in Report(walk(".")).top():
        print(entry.describe())
)";

// Cuts the sample after each newline, keeping the newline, then repeats the lines from the top
// until there are count of them: 3 lines and a count of 7 give 0 1 2 0 1 2 0. Text after the last
// newline is dropped, and the sample must hold at least one newline, because the number of its
// lines is the divisor below.
std::vector<std::string> lines_of(const char* sample, size_t count) {
    std::vector<std::string> sample_lines;
    std::string line;
    for (const char* p = sample; *p; ++p) {
        line += *p;
        if (*p == '\n') {
            sample_lines.push_back(line);
            line.clear();
        }
    }
    std::vector<std::string> out;
    while (out.size() < count) out.push_back(sample_lines[out.size() % sample_lines.size()]);
    return out;
}

void highlight(benchmark::State& state, const char* extension, const char* sample) {
    // Static, so loading happens once, outside the timed loop, and is shared by the C++ and the
    // Python run. The benchmark library may call this function several times while it settles the
    // iteration count, and the sets survive those calls too.
    static const hl::SyntaxSet set = hl::SyntaxSet::load_defaults();
    static const hl::ThemeSet themes = hl::ThemeSet::load_defaults();
    const hl::Syntax* syntax = set.find_by_extension(extension);
    const hl::Theme* theme = themes.find("base16-ocean.dark");
    // Both pointers are dereferenced in the loop, so a failed lookup has to leave here; the run is
    // then reported as an error instead of a time.
    if (!syntax || !theme) {
        state.SkipWithError("missing syntax or theme");
        return;
    }
    auto lines = lines_of(sample, 5000);
    size_t pieces = 0, failed = 0;
    for (auto _ : state) {
        // One highlighter per pass: the lines of a pass follow each other, as the samples'
        // two-line comment and docstring need, while the next pass starts at the first line
        // without what the last one left behind.
        hl::LineHighlighter h(*syntax, *theme);
        for (const auto& l : lines) {
            auto r = h.highlight_line(l);
            // A line that fails does not stop the run. The count adds up over all iterations, so
            // one failing line in the list shows as 20 after 20 passes; anything but 0 means the
            // speed covers less work than it seems.
            if (r) pieces += r->size();
            else ++failed;
        }
    }
    benchmark::DoNotOptimize(pieces);
    state.counters["failed_lines"] = static_cast<double>(failed);
    // The total number of lines divided by the measured time: 5,000 lines in 20 iterations taking
    // 2 s give 50,000 per second.
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_HighlightCpp(benchmark::State& state) { highlight(state, "cpp", kCpp); }
void BM_HighlightPython(benchmark::State& state) { highlight(state, "py", kPython); }

// Start-up cost: loading the built-in syntaxes and themes.
void BM_LoadDefaults(benchmark::State& state) {
    // Both sets are destroyed at the end of each iteration, so freeing them is timed as well. The
    // summed sizes keep both loads in use.
    for (auto _ : state) {
        auto set = hl::SyntaxSet::load_defaults();
        auto themes = hl::ThemeSet::load_defaults();
        benchmark::DoNotOptimize(set.syntaxes().size() + themes.themes().size());
    }
}

// Fifteen common languages, one short line each, with nothing compiled ahead: what a reply
// showing all of them costs in grammars.
void BM_WarmUp(benchmark::State& state) {
    // The load is inside the timing because each iteration needs a set with no grammar used yet;
    // compare with BM_LoadDefaults to see what the languages add.
    for (auto _ : state) {
        auto set = hl::SyntaxSet::load_defaults();
        auto themes = hl::ThemeSet::load_defaults();
        size_t pieces = 0;
        for (const char* ext : {"rs", "py", "js", "html", "css", "sh", "json", "sql", "cpp", "c", "java", "go", "yaml",
                                "toml", "md"}) {
            // Neither lookup is checked, so an extension added to the list must be one the default
            // set knows.
            hl::LineHighlighter h(*set.find_by_extension(ext), *themes.find("base16-ocean.dark"));
            auto r = h.highlight_line("x = 1\n");
            if (r) pieces += r->size();
        }
        benchmark::DoNotOptimize(pieces);
    }
}

// What the thread showing a language's first block spends on it: with the grammar read and
// compiled then (cold), or compiled beforehand by another thread (prepared). A fresh syntax
// set each time, so nothing carries over from an earlier block.
void first_block(benchmark::State& state, const char* extension, const char* sample, bool prepared) {
    static const hl::ThemeSet themes = hl::ThemeSet::load_defaults();
    const hl::Theme* theme = themes.find("base16-ocean.dark");
    // 30 lines stand for one block: the C++ and Python samples are longer and are cut off, the 6
    // JavaScript lines appear five times and the 12 Markdown lines two and a half times.
    const auto lines = lines_of(sample, 30);
    size_t pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<hl::SyntaxSet>(hl::SyntaxSet::load_defaults());
        const hl::Syntax* syntax = set->find_by_extension(extension);
        // Runs with the clock stopped, so the prepared figure leaves out the compiling that the
        // cold one pays inside highlight_line or the highlighter's construction.
        if (prepared) hl::prepare_syntax(*syntax);
        state.ResumeTiming();
        // From here the clock runs to the end of the iteration, which includes destroying the
        // highlighter and the set, in both variants.
        hl::LineHighlighter h(*syntax, *theme);
        for (const auto& l : lines)
            if (auto r = h.highlight_line(l)) pieces += r->size();
    }
    benchmark::DoNotOptimize(pieces);
}

const char* kJs = "import { a } from './a.js';\nexport async function load(url) {\n  const r = await fetch(url); // go\n"
                  "  return r.ok ? r.json() : null;\n}\nclass A extends B { #x = 1; get y() { return `t${this.#x}`; } }\n";
// The fence puts a second language inside the Markdown.
const char* kMd = "# Title\n\nSome *words* and `code` with a [link](http://x).\n\n- item\n- item 2\n\n"
                  "```js\nconst x = 1;\n```\n\n> quote\n";

void BM_FirstBlockCold(benchmark::State& state, const char* ext, const char* sample) { first_block(state, ext, sample, false); }
void BM_FirstBlockPrepared(benchmark::State& state, const char* ext, const char* sample) { first_block(state, ext, sample, true); }

// The fixed count bounds the untimed work: the library picks a count from measured time, and would
// not see the loading and preparing done while the clock is stopped.
BENCHMARK_CAPTURE(BM_FirstBlockCold, js, "js", kJs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockPrepared, js, "js", kJs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockCold, cpp, "cpp", kCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockPrepared, cpp, "cpp", kCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockCold, md, "md", kMd)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockPrepared, md, "md", kMd)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockCold, py, "py", kPython)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FirstBlockPrepared, py, "py", kPython)->Unit(benchmark::kMillisecond)->Iterations(5);

// Compiling a whole grammar ahead, as the warm-up thread does for each common language.
void BM_PrepareGrammar(benchmark::State& state, const char* ext) {
    // Each iteration prepares a set of its own, since a set prepared before would no longer show
    // the full cost.
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<hl::SyntaxSet>(hl::SyntaxSet::load_defaults());
        state.ResumeTiming();
        hl::prepare_syntax(*set->find_by_extension(ext));
    }
}
BENCHMARK_CAPTURE(BM_PrepareGrammar, js, "js")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PrepareGrammar, cpp, "cpp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PrepareGrammar, md, "md")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PrepareGrammar, py, "py")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_HighlightCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDefaults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond);

}  // namespace
