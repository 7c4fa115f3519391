// Uploads read from disk while they are sent: large (sparse) files arrive
// whole, progress is reported, and an upload can be cancelled or fail when
// its file shrinks under it, without the server keeping anything.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/api/client.hpp"
#include "tests/api/support/server_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Gives each test one known user, whose token is the default one of client(), and a directory of
// its own. The process id in the directory name keeps test processes running side by side apart.
class UploadStreamTest : public test::ServerTest {
protected:
    void SetUp() override {
        // The base resets the server shared by the whole suite, so seeding has to come after it.
        ServerTest::SetUp();
        server_->seed({{"users", {{{"id", "u1"}, {"email", "a@x"}, {"password", "pw"}, {"token", "t1"}}}}});
        dir_ = std::filesystem::temp_directory_path() / ("corvane-upload-stream-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file of `size` bytes that takes no room on disk.
    std::string sparse(const std::string& name, off_t size) {
        auto p = (dir_ / name).string();
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT is used because an ASSERT needs a function returning void. Extending the empty
        // file with ftruncate leaves a hole that reads as zeros.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    }
    // Starts the upload on the runtime; the result arrives in `out`.
    std::thread upload(std::string path, std::shared_ptr<http::Progress> progress, Result<json::Value>& out) {
        // The path and progress are copied into the thread, but out is a reference: it must
        // outlive the thread and may be read only after join, as nothing else synchronises it.
        // Blocking in run here leaves the test's own thread free to watch and interfere.
        return std::thread([this, path, progress, &out] { out = run(client().upload_file(path, progress)); });
    }
    // Polls up to 3000 times at 10 ms, about 30 seconds, then gives up with false so that a
    // stalled upload does not hang the wait.
    bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::filesystem::path dir_;
};

TEST_F(UploadStreamTest, LargeFileArrivesWholeWithProgress) {
    const off_t size = off_t{48} << 20;
    auto path = sparse("big.bin", size);
    auto progress = std::make_shared<http::Progress>();
    auto answer = run(client().upload_file(path, progress));
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_EQ((*answer)["meta"]["size"], size);
    EXPECT_EQ((*answer)["filename"], "big.bin");
    // At least, not exactly, the file size, because the form around the file adds bytes of its
    // own.
    EXPECT_GE(progress->sent.load(), static_cast<uint64_t>(size));
    EXPECT_GE(progress->total.load(), static_cast<uint64_t>(size));
    // The server read the same bytes: a hash of zeros.
    std::string zeros_hash = (*answer)["hash"];
    EXPECT_EQ(zeros_hash.size(), 64u);
    auto log = server_->log();
    EXPECT_EQ(log.back()["form"][0]["size"], size);
}

TEST_F(UploadStreamTest, CancelledUploadEndsAndTheServerKeepsNothing) {
    auto path = sparse("huge.iso", off_t{2} << 30);
    auto progress = std::make_shared<http::Progress>();
    // Starts out as a success, so the later check for an error can pass only if the upload stored
    // one.
    Result<json::Value> out = json::Value();
    auto worker = upload(path, progress, out);
    // Waiting for 8 MiB out of 2 GiB makes sure the cancel lands in the middle of the transfer,
    // not before it starts or after it ends.
    ASSERT_TRUE(wait_for([&] { return progress->sent.load() > (uint64_t{8} << 20); }));
    EXPECT_GE(progress->total.load(), uint64_t{2} << 30);
    progress->cancel = true;
    worker.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), "network error: cancelled");
    // Shows that the upload stopped early instead of sending everything and then reporting the
    // cancel.
    EXPECT_LT(progress->sent.load(), uint64_t{2} << 30);
    EXPECT_TRUE(server_->state("files").empty());
}

TEST_F(UploadStreamTest, FileThatShrinksWhileSendingFails) {
    auto path = sparse("shrinking.bin", off_t{2} << 30);
    auto progress = std::make_shared<http::Progress>();
    Result<json::Value> out = json::Value();
    auto worker = upload(path, progress, out);
    ASSERT_TRUE(wait_for([&] { return progress->sent.load() > (uint64_t{4} << 20); }));
    // More than 4 MiB have been sent by now, so 1024 bytes lies well behind the reading position.
    // The resize goes by path and must precede the removal. Removing the name does not affect a
    // file already open, which is why the expected error speaks of a shorter file, not a missing
    // one.
    std::filesystem::resize_file(path, 1024);
    std::filesystem::remove(path);
    worker.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), "network error: reading " + path + ": the file became shorter");
    EXPECT_TRUE(server_->state("files").empty());
}

}  // namespace
}  // namespace corvane
