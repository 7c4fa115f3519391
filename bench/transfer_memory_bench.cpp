// Memory of the big transfers against the loopback server: uploading a 200 MB
// file attachment and exporting 5,000 chats (about 100 MB of JSON) to disk. Each
// run reports how far the process's peak resident size rose above where it
// stood before (counters rss_growth_mb), next to its time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "src/app/chat/attachment_tasks.hpp"
#include "src/app/chat/export_tasks.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/core/runtime.hpp"
#include "tests/api/support/loopback_server.hpp"

namespace {

using namespace corvane;

// Resident and peak resident size in kB, from /proc/self/status.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The key has to carry its colon, as in "VmRSS:", so that stol starts at the blanks before
        // the number, skips them and stops at the unit. A leading colon would make it throw.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
}
// Starts a new peak measurement at the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The server, runtime and scratch folder both benchmarks work with. The process id in the folder's
// name keeps simultaneous runs apart, and the destructor deletes the folder with whatever is left
// in it, such as the exported file.
struct Fixture {
    test::LoopbackServer server;
    std::shared_ptr<rt::Runtime> runtime = std::move(rt::Runtime::create()).value();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvane-transfer-bench-" + std::to_string(::getpid()));
    Fixture() {
        std::filesystem::create_directories(dir);
        server.seed({{"users", {{{"id", "u1"}, {"email", "a@x"}, {"password", "pw"}, {"token", "t1"}}}}});
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    api::Client client() { return api::Client::create(server.base_url(), std::string("t1")); }
};

// Built at the first call and kept until the program exits, so what one benchmark leaves in the
// server is there for the next.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Answers the save dialog with the path given here, whatever name the export suggests, so the task
// runs without a user.
class OneSave : public app::FileDialogs {
public:
    explicit OneSave(std::filesystem::path p) : path_(std::move(p)) {}
    Result<std::vector<std::filesystem::path>> open_files(const app::OpenFilesOptions&) override { return std::vector<std::filesystem::path>{}; }
    Result<std::optional<std::filesystem::path>> save_file(const app::SaveFileOptions&) override {
        return std::optional<std::filesystem::path>(path_);
    }

private:
    std::filesystem::path path_;
};

void BM_Upload200MB(benchmark::State& state) {
    auto& f = fixture();
    auto path = (f.dir / "upload.bin").string();
    {
        // Real bytes, so that the page cache and the file system do real work.
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        // 131 is odd, so the bytes pass through all 256 values before they repeat: 7, 138, 13 and
        // so on.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < 200; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    double growth = 0;
    for (auto _ : state) {
        long before = status_kb("VmRSS:");
        reset_peak();
        // The size must match the file written above: 200 blocks of 1 MiB are 209,715,200 bytes,
        // which is 200 << 20.
        app::AttachmentUpload upload{path, "application/octet-stream", "a1", "upload.bin", uint64_t{200} << 20, false,
                                     std::make_shared<http::Progress>()};
        auto answer = rt::block_on(*f.runtime, app::upload_attachment_task(f.client(), upload));
        long peak = status_kb("VmHWM:");
        // Each test guards the dereference after it. The break is needed because SkipWithError
        // does not leave the loop by itself.
        if (!answer || !answer->ok() || !(*answer)->is<app::AppMessage::AttachmentUploaded>()) {
            state.SkipWithError("upload failed");
            break;
        }
        // Keeps the worst iteration. Both figures are in kB: 50,000 before and 60,240 at the peak
        // give 10.
        growth = std::max(growth, static_cast<double>(peak - before) / 1024.0);
        f.server.reset();
        // Repeats the seed of Fixture's constructor, so that the next iteration and a later
        // benchmark find the user of token t1.
        f.server.seed({{"users", {{{"id", "u1"}, {"email", "a@x"}, {"password", "pw"}, {"token", "t1"}}}}});
    }
    state.counters["rss_growth_mb"] = growth;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{200} << 20));
    std::filesystem::remove(path);
}
// Bytes per second are worked out from wall time, because the main thread's CPU time leaves out
// what it spends waiting in block_on.
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Export5000Chats(benchmark::State& state) {
    auto& f = fixture();
    // About 20 kB per chat: 5,000 chats make some 100 MB of JSON.
    std::string filler(19000, 'x');
    // Batches of 500 keep the JSON built at one time near 10 MB. Ids run on across them: batch 3,
    // chat 7 is c1507.
    for (int batch = 0; batch < 10; ++batch) {
        nlohmann::json chats = nlohmann::json::array();
        for (int i = 0; i < 500; ++i) {
            int n = batch * 500 + i;
            chats.push_back({{"id", "c" + std::to_string(n)}, {"user_id", "u1"}, {"title", "Chat " + std::to_string(n)},
                             {"chat", {{"title", "Chat"}, {"messages", {{{"role", "user"}, {"content", filler}}}}}}});
        }
        f.server.seed({{"chats", chats}});
    }
    auto target = f.dir / "export.json";
    auto dialogs = std::make_shared<OneSave>(target);
    double growth = 0;
    for (auto _ : state) {
        long before = status_kb("VmRSS:");
        reset_peak();
        auto out = rt::block_on(*f.runtime, app::export_all_chats_task(f.client(), dialogs, "chat-export.json"));
        long peak = status_kb("VmHWM:");
        const app::AppMessage::Toast* toast = out && out->ok() ? (*out)->get<app::AppMessage::Toast>() : nullptr;
        // The exact count in the toast shows that all seeded chats were exported. Any other toast
        // becomes the error text.
        if (!toast || toast->text != "Exported 5000 chats") {
            state.SkipWithError(toast ? toast->text.c_str() : "export failed");
            break;
        }
        growth = std::max(growth, static_cast<double>(peak - before) / 1024.0);
    }
    state.counters["rss_growth_mb"] = growth;
    // In MiB: the filler alone is 95,000,000 bytes, which counts as about 90.6.
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(target)) / (1 << 20);
}
BENCHMARK(BM_Export5000Chats)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
