// Opening a long chat (2,000 messages, about 5 MB of JSON): from the server's
// answer to the chat's state ready on screen. The task reads the answer and
// builds the state off the GUI thread; the GUI thread only swaps it in.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/long_chat.hpp"
#include "src/api/records.hpp"
#include "src/app/app.hpp"
#include "src/app/chat/chat_open_tasks.hpp"

namespace {

using namespace corvane;

const std::string& chat_text() {
    static const std::string text = bench::make_chat_text(2000, 2000);
    return text;
}

app::AppMessage read_answer() {
    return app::opened_chat_message("chat-1", api::JsonReader<api::ChatRecord>::read(chat_text()));
}

// An App with no window and no account, its settings in a folder of its own.
std::unique_ptr<app::App> quiet_app() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / "corvane-chat-open-bench";
        std::filesystem::create_directories(path);
        return path;
    }();
    ::setenv("CORVANE_CONFIG", (dir / "config.json").c_str(), 1);
    return app::App::create({.gui = nullptr, .config = app::Config{}, .start_release_check = {}}).value();
}

// The open task's work after the answer arrived: reading it and building the state.
void BM_OpenLongChatTask(benchmark::State& state) {
    for (auto _ : state) {
        app::AppMessage message = read_answer();
        if (!message.is<app::AppMessage::ChatOpened>()) state.SkipWithError("the chat did not open");
        benchmark::DoNotOptimize(message);
    }
    state.counters["bytes"] = static_cast<double>(chat_text().size());
}
BENCHMARK(BM_OpenLongChatTask)->Unit(benchmark::kMillisecond);

// The GUI thread's share: showing the opened chat in place of another long one.
void BM_OpenLongChatOnGuiThread(benchmark::State& state) {
    auto app = quiet_app();
    app->handle_message(read_answer());
    for (auto _ : state) {
        state.PauseTiming();
        app::AppMessage message = read_answer();
        state.ResumeTiming();
        app->handle_message(std::move(message));
        if (app->current_chat.messages.size() != 2000) state.SkipWithError("messages were lost");
    }
}
BENCHMARK(BM_OpenLongChatOnGuiThread)->Unit(benchmark::kMillisecond);

// Both, one after the other: from the answer arriving to the state ready.
void BM_OpenLongChatWhole(benchmark::State& state) {
    auto app = quiet_app();
    app->handle_message(read_answer());
    for (auto _ : state) {
        app->handle_message(read_answer());
        if (app->current_chat.messages.size() != 2000) state.SkipWithError("messages were lost");
    }
}
BENCHMARK(BM_OpenLongChatWhole)->Unit(benchmark::kMillisecond);

}  // namespace
