// A long reply streamed over the live connection, end to end on the client's side: socket.io
// text frames as the server sends them (each holding the whole reply so far), the protocol,
// the App's inbox and its handling of live events, the chat state, and the Markdown cache laying
// out one frame per 1/60 s of stream time at 300 tokens a second. Also the cost of a cached
// frame of a finished reply against its cold layout, for each kind of last block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "gui/markdown/cache.hpp"
#include "gui/markdown/layout.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "src/app/app.hpp"
#include "src/system/memory_trim.hpp"
#include "src/socket/protocol.hpp"
#include "bench/support/reply_view.hpp"

namespace md = gui::markdown;
namespace kt = kestrine::text;

namespace {

// The allocator as the client's main sets it up.
const bool kAllocatorTuned = (corvane::app::tune_allocator(), true);

// CPU seconds of the calling thread.
double corvane_bench_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr size_t kEvents = 20000;
constexpr size_t kEventsPerFrame = 5;  // 300 tokens a second, one event per token, 60 frames a second
constexpr float kWidth = 700;

std::string mixed_section(int n) {
    std::string out = "## Step " + std::to_string(n) + ": configure the *service*\n\n";
    out += "The **configuration** lives in `config.toml`; see [the guide](https://example.org/guide) for details. "
           "Each option is read once at start-up, and ~~old~~ keys are ignored.\n"
           "A second line of the same paragraph keeps going for a while to make it wrap.\n\n";
    out += "1. Install the package\n2. Edit the file:\n   - set `port`\n   - set `host`\n3. Restart\n\n";
    out += "```python\ndef handler(request):\n    data = request.json()\n\n    if not data:\n        return None\n\n"
           "    return process(data)\n```\n\n";
    out += "| Option | Default | Meaning |\n|:--|:-:|--:|\n| port | 8080 | listening port |\n"
           "| host | 0.0.0.0 | bound address |\n\n";
    out += "> Note: changes apply after a restart.\n\n";
    return out;
}

std::string list_item(int n) {
    return "- Item " + std::to_string(n) + ": check the *value* of `key_" + std::to_string(n) +
           "` and [read more](https://example.org/" + std::to_string(n) + ")\n";
}

std::string table_row(int n) {
    return "| " + std::to_string(n) + " | service-" + std::to_string(n % 17) + " | " + std::to_string(n * 37 % 1000) +
           " ms | **ok** |\n";
}

enum class Kind { Mixed, List, Table, Paragraph, Code };

// Prose without a line break, as the long paragraph of finished_reply has it.
std::string paragraph_text(size_t size) {
    std::string out;
    while (out.size() < size) out += "A long closing paragraph that goes on and on, *wrapping* many times. ";
    return out;
}

std::string reply(Kind kind, size_t size) {
    std::string out;
    int n = 0;
    switch (kind) {
    case Kind::Mixed:
        while (out.size() < size) out += mixed_section(++n);
        break;
    case Kind::List:
        while (out.size() < size) out += list_item(++n);
        break;
    case Kind::Table:
        out = "| # | Service | Latency | State |\n|--:|:--|--:|:-:|\n";
        while (out.size() < size) out += table_row(++n);
        break;
    case Kind::Paragraph:
        out = paragraph_text(size);
        break;
    default:
        break;
    }
    out.resize(size);
    return out;
}

// A finished reply of `size` bytes whose last block is long and of the given kind.
std::string finished_reply(Kind last, size_t size) {
    std::string tail;
    int n = 0;
    switch (last) {
    case Kind::Table:
        tail = "| # | Service | Latency | State |\n|--:|:--|--:|:-:|\n";
        while (tail.size() < size / 4) tail += table_row(++n);
        break;
    case Kind::List:
        while (tail.size() < size / 4) tail += list_item(++n);
        break;
    case Kind::Paragraph:
        tail = paragraph_text(size / 20) + "\n";
        break;
    case Kind::Code:
        tail = "```python\n";
        while (tail.size() < size / 4) tail += "def step_" + std::to_string(++n) + "(x):\n    return x * 2\n\n";
        tail += "```\n";
        break;
    case Kind::Mixed:
        break;
    }
    std::string out;
    while (out.size() + tail.size() < size) out += mixed_section(++n);
    return out + tail;
}

// The reply text as JSON string content, with where each prefix of the text ends in it.
struct Escaped {
    std::string text;
    std::vector<size_t> end_of;  // end_of[i]: escaped length of the first i bytes
};

Escaped escape(const std::string& raw) {
    Escaped e;
    e.end_of.reserve(raw.size() + 1);
    e.end_of.push_back(0);
    for (char c : raw) {
        switch (c) {
        case '"': e.text += "\\\""; break;
        case '\\': e.text += "\\\\"; break;
        case '\n': e.text += "\\n"; break;
        case '\t': e.text += "\\t"; break;
        default: e.text += c; break;
        }
        e.end_of.push_back(e.text.size());
    }
    return e;
}

std::string envelope(std::string_view type, std::string_view data) {
    return std::string(R"(42["events",{"chat_id":"chat-1","message_id":"reply-1","data":{"type":")") +
           std::string(type) + R"(","data":)" + std::string(data) + "}}]";
}

// The frame of the k-th full-state event in the shape of newer servers: the reply as one
// message item of the output list.
std::string output_frame(const Escaped& e, size_t raw_length) {
    static const std::string head =
        R"(42["events",{"chat_id":"chat-1","message_id":"reply-1","data":{"type":"chat:completion","data":{"output":[)"
        R"({"type":"message","id":"msg_1","status":"in_progress","role":"assistant","content":[{"type":"output_text","text":")";
    static const std::string tail = "\"}]}]}}}]";
    std::string frame;
    frame.reserve(head.size() + e.end_of[raw_length] + tail.size() + 64);
    frame += head;
    frame.append(e.text, 0, e.end_of[raw_length]);
    frame += tail;
    return frame;
}

// The frame of the k-th full-state event, as the socket's read loop hands it over.
std::string state_frame(const Escaped& e, size_t raw_length) {
    static const std::string head =
        R"(42["events",{"chat_id":"chat-1","message_id":"reply-1","data":{"type":"chat:completion","data":{"content":")";
    static const std::string tail = "\"}}}]";
    std::string frame;
    frame.reserve(head.size() + e.end_of[raw_length] + tail.size() + 64);
    frame += head;
    frame.append(e.text, 0, e.end_of[raw_length]);
    frame += tail;
    return frame;
}

std::unique_ptr<corvane::app::App> make_app() {
    auto app = corvane::app::App::create({.gui = nullptr, .config = corvane::app::Config{}, .start_release_check = {}}).value();
    app->current_chat.id = "chat-1";
    corvane::api::Message m;
    m.id = "reply-1";
    m.role = "assistant";
    m.done = false;
    app->current_chat.insert_message(std::move(m));
    app->running_replies["reply-1"] = "chat-1";
    return app;
}

void live_stream(benchmark::State& state, Kind kind, bool output_items) {
    const std::string text = reply(kind, 80 * 1024);
    const Escaped escaped = escape(text);
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const md::Look look;
    size_t frames = 0;
    size_t height = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = make_app();
        md::Cache cache;
        fonts.scale_view(1.0f).entries.clear();
        corvane::socket::ConnectionLogic logic("token", 1);
        state.ResumeTiming();

        auto feed = [&](std::string frame) {
            auto reaction = logic.on_frame(std::move(frame));
            for (auto& event : reaction.report) app->inbox.send(corvane::app::AppMessage::Socket{std::move(event)});
        };
        auto draw = [&](uint64_t pass) {
            app->frame();
            fonts.begin_pass(kt::FontOptions{}, 1.0f);
            const std::string& content = app->current_chat.messages.at("reply-1").content;
            height = static_cast<size_t>(cache.layout(fonts, 1, content, look, kWidth, 1.0f, pass).height);
        };
        feed(envelope("status", R"({"description":"Thinking","done":false})"));
        frames = 0;
        for (size_t k = 1; k <= kEvents; ++k) {
            const size_t length = text.size() * k / kEvents;
            feed(output_items ? output_frame(escaped, length) : state_frame(escaped, length));
            if (k % kEventsPerFrame == 0) draw(++frames);
        }
        feed(envelope("chat:completion", R"({"done":true,"title":"Setup","content":")" + escaped.text + "\"}"));
        feed(envelope("chat:active", R"({"active":false})"));
        draw(++frames);
        if (app->current_chat.messages.at("reply-1").content != text) state.SkipWithError("the reply did not arrive whole");
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["height"] = static_cast<double>(height);
}
void BM_LiveStream(benchmark::State& state, Kind kind) { live_stream(state, kind, false); }
// The same, each event carrying the reply as output items instead of content.
void BM_LiveStreamOutputItems(benchmark::State& state, Kind kind) { live_stream(state, kind, true); }

BENCHMARK_CAPTURE(BM_LiveStreamOutputItems, mixed, Kind::Mixed)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LiveStream, mixed, Kind::Mixed)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LiveStream, one_list, Kind::List)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LiveStream, one_table, Kind::Table)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LiveStream, one_paragraph, Kind::Paragraph)->Unit(benchmark::kMillisecond)->Iterations(2);

// A frame of a finished 100 KB reply, its layout cached; "percent_of_cold" compares it with
// laying the same reply out with nothing cached.
void BM_CachedFrame(benchmark::State& state, Kind last) {
    const std::string text = finished_reply(last, 100 * 1024);
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const md::Look look;
    double cold = 1e9;
    for (int i = 0; i < 3; ++i) {
        fonts.scale_view(1.0f).entries.clear();
        md::Cache fresh;
        auto start = std::chrono::steady_clock::now();
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        benchmark::DoNotOptimize(fresh.layout(fonts, 1, text, look, kWidth, 1.0f, 1).height);
        cold = std::min(cold, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    md::Cache cache;
    uint64_t pass = 0;
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    cache.layout(fonts, 1, text, look, kWidth, 1.0f, ++pass);
    const uint64_t laid = cache.blocks_laid_out();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        benchmark::DoNotOptimize(cache.layout(fonts, 1, text, look, kWidth, 1.0f, ++pass).height);
    }
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold * 1000;
    state.counters["percent_of_cold"] = 100 * each / cold;
    state.counters["relaid"] = static_cast<double>(cache.blocks_laid_out() - laid);
}
BENCHMARK_CAPTURE(BM_CachedFrame, table_last, Kind::Table)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedFrame, list_last, Kind::List)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedFrame, paragraph_last, Kind::Paragraph)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedFrame, code_last, Kind::Code)->Unit(benchmark::kMicrosecond);

// A whole frame of a finished 100 KB reply shown in a scroll area of a 900 x 800 window, as
// the conversation shows it, scrolled to its end: layout through the cache, the widget's
// shapes and their tessellation. "percent_of_cold" compares it with laying the same reply
// out with nothing cached.
void BM_CachedViewFrame(benchmark::State& state, Kind kind) {
    const std::string text = kind == Kind::Mixed ? finished_reply(Kind::Mixed, 100 * 1024) : reply(kind, 100 * 1024);
    corvane::bench::ReplyView view;
    view.stick_to_bottom = true;
    gui::Context& ctx = view.ctx;
    md::Cache& cache = view.cache;
    auto frame = [&](std::vector<gui::Event> events) { view.frame(text, std::move(events)); };
    double cold = 1e9;
    for (int i = 0; i < 3; ++i) {
        cache.clear();
        ctx.fonts().scale_view(ctx.pixels_per_point()).entries.clear();
        const double start = corvane_bench_cpu();
        frame({gui::WheelEvent{gui::WheelUnit::Point, {0, -1e7f}, {}, {}}});
        cold = std::min(cold, corvane_bench_cpu() - start);
    }
    for (int i = 0; i < 5; ++i) frame({});
    const uint64_t laid = cache.blocks_laid_out();
    const double start = corvane_bench_cpu();
    for (auto _ : state) frame({gui::PointerMoved{{400, 400}}});
    const double each = (corvane_bench_cpu() - start) / static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold * 1000;
    state.counters["frame_ms"] = each * 1000;
    state.counters["percent_of_cold"] = 100 * each / cold;
    state.counters["relaid"] = static_cast<double>(cache.blocks_laid_out() - laid);
}
BENCHMARK_CAPTURE(BM_CachedViewFrame, mixed, Kind::Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedViewFrame, one_list, Kind::List)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedViewFrame, one_table, Kind::Table)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CachedViewFrame, one_paragraph, Kind::Paragraph)->Unit(benchmark::kMicrosecond);

// One frame late in the stream of a 1 MB reply that is one list or one table: 20 more bytes,
// parsed and laid out through the cache.
void BM_LateFrameOfOneMegabyte(benchmark::State& state, Kind kind) {
    const std::string text = reply(kind, 1 << 20);
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const md::Look look;
    const size_t start = text.size() - 64 * 1024;
    md::Cache cache;
    uint64_t pass = 0;
    auto frame_at = [&](size_t length) {
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        return cache.layout(fonts, 1, std::string_view(text.data(), length), look, kWidth, 1.0f, ++pass).height;
    };
    frame_at(start);
    size_t n = start;
    for (auto _ : state) {
        n += 20;
        if (n > text.size()) {
            state.PauseTiming();
            cache.clear();
            frame_at(start);
            n = start + 20;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(frame_at(n));
    }
}
BENCHMARK_CAPTURE(BM_LateFrameOfOneMegabyte, list, Kind::List)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LateFrameOfOneMegabyte, table, Kind::Table)->Unit(benchmark::kMicrosecond);

}  // namespace
