// The window with a 2,000-message chat (mixed Markdown and code, about 5 MB) on its chat
// screen: the first frame after opening it, frames while scrolling through it, frames while
// a reply streams at 300 tokens a second into 100 KB, and the memory the open chat takes.
// Frame times are the GUI thread's CPU time for the whole window as it runs a frame (the
// App's work of the frame, sidebar, top bar, conversation, composer, toasts): input, layout,
// shapes and tessellation.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/support/screen_bench.hpp"

namespace {

using namespace corvane;
using bench::percentile;

// About 2.5 KB per reply: a heading, prose with emphasis and a link, a list and code.
std::string reply_text(size_t i) {
    std::string t = "## Part " + std::to_string(i) + "\n\n";
    for (int p = 0; p < 3; ++p)
        t += "The **list** keeps its items in order, and `push_back` adds one at the end; see "
             "[the reference](https://en.cppreference.com/w/cpp/container/vector) for the details of growth. ";
    t += "\n\n- first point about lists\n- second point, with *emphasis*\n- third point\n\n";
    t += "```cpp\n#include <vector>\n\nint main() {\n    std::vector<int> v;\n    for (int i = 0; i < " + std::to_string(i) +
         "; ++i) v.push_back(i * 2);\n    return static_cast<int>(v.size());\n}\n```\n\n";
    // Paragraphs of a few sentences, as replies have them.
    while (t.size() < 2500) {
        for (int k = 0; k < 5; ++k) t += "More prose follows here so the reply has the size of a real answer. ";
        t += "\n\n";
    }
    return t;
}

chat::ChatState long_chat(size_t messages) {
    chat::ChatState chat = chat::ChatState::create({"llama3"});
    std::optional<std::string> parent;
    for (size_t i = 0; i < messages / 2; ++i) {
        chat::Message q;
        q.id = "q" + std::to_string(i);
        q.role = "user";
        q.content = "Question " + std::to_string(i) + ": " + std::string(120, 'w');
        q.parent_id = parent;
        q.timestamp = 1700000000;
        chat.insert_message(q);
        chat::Message a;
        a.id = "a" + std::to_string(i);
        a.role = "assistant";
        a.model = "llama3";
        a.content = reply_text(i);
        a.parent_id = q.id;
        a.timestamp = 1700000000;
        chat.insert_message(a);
        parent = a.id;
    }
    chat.current_id = parent;
    return chat;
}

// The window with the pointer over the messages; each frame's CPU time is kept.
struct Screen : bench::WindowScreen {
    std::vector<double> frames;  // CPU seconds per frame

    Screen() { app->focus_composer = false; }

    void frame(float wheel = 0) {
        std::vector<gui::Event> events{gui::PointerMoved{{600, 300}}};
        if (wheel != 0) events.push_back(gui::WheelEvent{gui::WheelUnit::Point, {0, wheel}, {}, {}});
        frames.push_back(WindowScreen::frame(std::move(events)));
    }

    void open(chat::ChatState chat) {
        app->current_chat = std::move(chat);
        app->scroll_to_bottom = true;
        app->follow_reply = true;
    }
};

void BM_ChatOpenFirstFrame(benchmark::State& state) {
    Screen s;
    const chat::ChatState chat = long_chat(2000);
    // As after sign-in with the highlighter warmed up: grammars compiled and the glyphs of
    // text and code in the atlas, from a short chat shown once.
    s.open(long_chat(4));
    for (int i = 0; i < 5; ++i) s.frame();
    s.frames.clear();
    for (auto _ : state) {
        chat::ChatState copy = chat;
        copy.local_id = "chat-" + std::to_string(s.frames.size());
        s.app->markdown_cache.clear();
        s.open(std::move(copy));
        s.frame();
        state.SetIterationTime(s.frames.back());
    }
    state.counters["first_ms"] = s.frames.front() * 1e3;
    state.counters["max_ms"] = percentile(s.frames, 1.0) * 1e3;
    state.counters["median_ms"] = percentile(s.frames, 0.5) * 1e3;
}
BENCHMARK(BM_ChatOpenFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChatScrollFrames(benchmark::State& state) {
    Screen s;
    s.open(long_chat(2000));
    for (int i = 0; i < 120; ++i) s.frame();  // at the end, older rows measured a few a frame
    s.frames.clear();
    size_t n = 0;
    for (auto _ : state) {
        // Wheel steps of 120 points up, a screenful of rows entering every few frames.
        s.frame(120);
        state.SetIterationTime(s.frames.back());
        ++n;
    }
    state.counters["p50_ms"] = percentile(s.frames, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(s.frames, 0.99) * 1e3;
}
BENCHMARK(BM_ChatScrollFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1500);

void BM_ChatStreamingFrames(benchmark::State& state) {
    Screen s;
    chat::ChatState chat = long_chat(2000);
    chat::Message q;
    q.id = "qs";
    q.role = "user";
    q.content = "Write a long answer";
    q.parent_id = chat.current_id;
    chat.insert_message(q);
    chat::Message a;
    a.id = "as";
    a.role = "assistant";
    a.model = "llama3";
    a.parent_id = "qs";
    a.done = false;
    chat.insert_message(a);
    chat.current_id = "as";
    s.open(std::move(chat));
    s.app->socket_session_id = "sid";
    for (int i = 0; i < 60; ++i) s.frame();
    s.frames.clear();
    // 300 tokens a second of about 4 bytes at 60 frames a second: 20 bytes a frame.
    std::string source;
    for (size_t i = 0; source.size() < 100'000; ++i) source += reply_text(i);
    size_t at = 0;
    for (auto _ : state) {
        if (at >= source.size()) at = 0, s.app->current_chat.messages["as"].content.clear();
        std::string& content = s.app->current_chat.messages["as"].content;
        content.append(source, at, 20);
        at += 20;
        s.frame();
        state.SetIterationTime(s.frames.back());
    }
    state.counters["p50_ms"] = percentile(s.frames, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(s.frames, 0.99) * 1e3;
}
BENCHMARK(BM_ChatStreamingFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5000);

void BM_ChatOpenMemory(benchmark::State& state) {
    for (auto _ : state) {
        Screen s;
        s.frame();
        for (int i = 0; i < 10; ++i) s.frame();
        const double idle = bench::rss_mb();
        s.open(long_chat(2000));
        for (int i = 0; i < 300; ++i) s.frame();
        for (int i = 0; i < 600; ++i) s.frame(i % 2 ? 400 : 0);  // a walk up through the chat
        state.counters["idle_mb"] = idle;
        state.counters["open_mb"] = bench::rss_mb();
        state.counters["delta_mb"] = bench::rss_mb() - idle;
    }
}
BENCHMARK(BM_ChatOpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
