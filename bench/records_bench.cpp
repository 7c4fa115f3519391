// Reading a large chat (about 5 MB, 2,000 messages) through the record readers.

#include <string>

#include <benchmark/benchmark.h>

#include "src/api/message.hpp"
#include "src/api/records.hpp"
#include "src/core/json.hpp"
#include "bench/long_chat.hpp"

namespace {

// Built on the first call and shared by the benchmarks below. They call it before their timed
// loops, so generating the text is not measured. Its 2000 messages of at least 2000 bytes give
// over 4 MB of content before JSON escaping.
const std::string& chat_text() {
    static const std::string text = corvane::bench::make_chat_text(2000, 2000);
    return text;
}

void BM_ReadChatRecord(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto record = corvane::api::JsonReader<corvane::api::ChatRecord>::read(text);
        if (!record.ok()) state.SkipWithError(record.error().to_string().c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadChatRecord)->Unit(benchmark::kMillisecond);

// Parses the same text into a generic value without the typed record, as a baseline for
// BM_ReadChatRecord; both report throughput over the same byte count.
void BM_ParseChatValue(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto value = corvane::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseChatValue)->Unit(benchmark::kMillisecond);

// The whole road of an opened chat: the record, then every message of its history.
void BM_ReadChatRecordAndMessages(benchmark::State& state) {
    const std::string& text = chat_text();
    for (auto _ : state) {
        auto record = corvane::api::JsonReader<corvane::api::ChatRecord>::read(text);
        if (!record.ok()) state.SkipWithError(record.error().to_string().c_str());
        // Counts the messages that convert successfully, starting afresh in each iteration. The
        // total is compared with a literal 2000, which must change together with the message count
        // passed in chat_text.
        std::size_t count = 0;
        for (const auto& [id, value] : record->chat["history"]["messages"].items()) {
            auto message = corvane::api::message_from_value(value);
            count += message.ok();
            benchmark::DoNotOptimize(message);
        }
        if (count != 2000) state.SkipWithError("messages were lost");
    }
    // Counts the record text once per iteration, although its messages are visited again after the
    // read, so the rate stays comparable with the other two.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatRecordAndMessages)->Unit(benchmark::kMillisecond);

}  // namespace
