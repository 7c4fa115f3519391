// Saving a long code session: 200 turns of tool calls and results, about
// 2 MB on disk. The writer's work (serialising and writing the file
// atomically, on the runtime's blocking pool) and the GUI thread's part of a
// save (handing a copy to the writer).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "src/app/code_mode/session_saver.hpp"
#include "src/app/code_mode/session_store.hpp"

namespace {

using namespace corvane;
using app::code_mode::Item;
using app::code_mode::Session;

Session long_session() {
    Session s = app::code_mode::new_session("/home/user/project", "model", "Refactor the parser");
    const std::string result(6000, 'r');
    const std::string diff = "--- a/src/x.cpp\n+++ b/src/x.cpp\n@@ -1,3 +1,3 @@\n" + std::string(3000, 'd') + "\n";
    for (int turn = 0; turn < 200; ++turn) {
        s.items.push_back(Item{Item::User{"Please change step " + std::to_string(turn), 1700000000 + turn}});
        Item::Assistant reply;
        reply.text = "I will look at the file and change it. " + std::string(400, 't');
        reply.reasoning = std::string(300, 'k');
        reply.model = "model";
        reply.ts = 1700000000 + turn;
        reply.done = true;
        reply.usage = nlohmann::json{{"prompt_tokens", 1000 + turn}, {"completion_tokens", 200}};
        for (int c = 0; c < 2; ++c) {
            agent::ToolCall call;
            call.id = "call_" + std::to_string(turn) + "_" + std::to_string(c);
            call.name = c ? "edit_file" : "read_file";
            call.arguments = R"({"path":"src/x.cpp","old_string":"a","new_string":"b"})";
            call.result = c ? std::string("Edited src/x.cpp (+1 -1 lines).") : result;
            call.status = agent::ToolCallStatus::Done;
            if (c) {
                call.diff = diff;
                call.undo = nlohmann::json{{"path", "/home/user/project/src/x.cpp"}, {"before", std::string(100, 'b')}};
            }
            reply.tool_calls.push_back(std::move(call));
        }
        s.items.push_back(Item{std::move(reply)});
    }
    return s;
}

std::filesystem::path bench_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-save-bench-XXXXXX").native();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// The writer's part of one save.
void BM_WriteLongSession(benchmark::State& state) {
    const Session session = long_session();
    const auto folder = bench_folder();
    size_t bytes = 0;
    for (auto _ : state) {
        auto written = app::code_mode::save_session_in(folder, session);
        if (!written) state.SkipWithError("the save failed");
    }
    bytes = std::filesystem::file_size(folder / (session.id + ".json"));
    state.counters["file_bytes"] = static_cast<double>(bytes);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteLongSession)->Unit(benchmark::kMillisecond);

// The text alone.
void BM_SerializeLongSession(benchmark::State& state) {
    const Session session = long_session();
    for (auto _ : state) benchmark::DoNotOptimize(app::code_mode::serialize_session(session));
}
BENCHMARK(BM_SerializeLongSession)->Unit(benchmark::kMillisecond);

// The GUI thread's part of one save: the copy handed to the writer.
void BM_HandOverLongSession(benchmark::State& state) {
    const Session session = long_session();
    for (auto _ : state) {
        Session copy = session;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_HandOverLongSession)->Unit(benchmark::kMillisecond);

}  // namespace
