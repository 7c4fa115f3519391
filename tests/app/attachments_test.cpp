// Attachments and images against the loopback server: picking files, the
// record each kind of upload gives, failures and cancellation, and image
// addresses fetched once, with the token only for the server itself.

#include "src/app/chat/attachment_tasks.hpp"
#include "src/app/chat/picture_lane.hpp"
#include "src/core/base64.hpp"
#include "src/core/uuid.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include "gui/image_loader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace corvane::app {
namespace {

using test::FakeFileDialogs;
using test::SignedInAppTest;

// A 1 x 1 PNG, as Base64.
const std::string kPixelBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// Built by dynamic initialisation, which within one source file follows the order of definition,
// so kPixelBase64 must stay above it. Placed the other way round, the decoder would read a string
// not yet constructed.
const std::string kPixel = [] {
    auto bytes = base64::decode(kPixelBase64);
    return std::string(bytes->begin(), bytes->end());
}();

class AttachmentsTest : public SignedInAppTest {
protected:
    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before the path is returned and the app may open the file at once.
    std::filesystem::path write(const std::string& name, const std::string& data) {
        auto p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    // ftruncate sets the length without writing data, so a file of 2 GiB is made at once and,
    // where the file system keeps holes, takes almost no disk space. Reading it gives zero bytes.
    std::filesystem::path sparse(const std::string& name, off_t size) {
        auto p = dir_.path() / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    }
    // Returns the first attachment of that name, or null, which the pump conditions below read as
    // "not there yet". The pointer goes into app_->attachments and dies when that list changes, so
    // the tests look the name up again after pumping.
    const PendingAttachment* find(const std::string& name) {
        for (const auto& a : app_->attachments) {
            if (a.name == name) return &a;
        }
        return nullptr;
    }
    std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
};

// Two models without vision and one with it. The empty name of "b" is there to show that a warning
// falls back to the id.
const nlohmann::json kModels = {
    {"models",
     {{{"id", "a"}, {"name", "Alpha"}, {"info", {{"meta", {{"capabilities", {{"vision", false}}}}}}}},
      {{"id", "b"}, {"name", ""}, {"info", {{"meta", {{"capabilities", {{"vision", false}}}}}}}},
      {{"id", "c"}, {"name", "Gamma"}, {"info", {{"meta", {{"capabilities", {{"vision", true}}}}}}}}}}};

// Covers the path of an image: a warning about the selected models at once, then a record built
// later from the file's bytes alone.
TEST_F(AttachmentsTest, ImagesAreEmbeddedAndModelsWithoutVisionAreNamed) {
    auto& app = sign_in(kModels);
    ASSERT_TRUE(pump([&] { return app.models.size() == 3; }));
    app.selected_models = {"a", "b", "c"};
    app.attach_files(write("X.PNG", kPixel));
    // Checked before any pump, so the toast has to come from attach_files itself and not from the
    // task that reads the file.
    ASSERT_EQ(app.toasts.size(), 1u);
    // Alpha goes by its name, the nameless model by its id "b", and Gamma is left out because it
    // has vision.
    EXPECT_EQ(app.toasts[0].text, "Alpha, b may not support images");
    EXPECT_EQ(app.toasts[0].kind, ToastKind::Info);
    ASSERT_TRUE(pump([&] { return find("X.PNG") && find("X.PNG")->record; }));
    const auto& a = *find("X.PNG");
    EXPECT_TRUE(a.image);
    EXPECT_EQ(a.size, kPixel.size());
    EXPECT_TRUE(corvane::is_canonical_uuid_v4(a.local_id));
    // The record carries the whole image as a data address. The upper-case extension of X.PNG
    // still gives the type image/png.
    EXPECT_EQ(*a.record, json::Value({{"name", "X.PNG"}, {"type", "image"},
                                      {"url", "data:image/png;base64," + kPixelBase64}}));
    EXPECT_TRUE(requests().empty()) << "an image never goes to the server";
}

TEST_F(AttachmentsTest, FilesAreUploadedAndTheirRecordIsBuiltFromTheAnswer) {
    auto& app = sign_in();
    // A name without an extension gives no hint of its type, hence application/octet-stream both
    // in the form sent and in the record.
    app.attach_files(write("notes", "plain words"));
    ASSERT_TRUE(pump([&] { return find("notes") && find("notes")->record; }));
    auto sent = server_->log()[0];
    EXPECT_EQ(sent["url"], "/api/v1/files/?process=true&process_in_background=false");
    EXPECT_EQ(sent["form"][0]["contentType"], "application/octet-stream");
    const json::Value& record = *find("notes")->record;
    std::string id = record["id"];
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(record["url"], "/api/v1/files/" + id);
    EXPECT_EQ(record["type"], "file");
    EXPECT_EQ(record["status"], "uploaded");
    // "plain words" is 5 + 1 + 5 = 11 bytes.
    EXPECT_EQ(record["size"], 11);
    EXPECT_EQ(record["collection_name"], json::Value());
    EXPECT_EQ(record["content_type"], "application/octet-stream");
    EXPECT_EQ(record["file"]["id"], id);
    EXPECT_FALSE(find("notes")->image);

    // An answer without "meta" and with a numeric id.
    server_->fault({{"path", "/api/v1/files/"}, {"status", 200}, {"json", {{"id", 7}}}, {"times", 1}});
    // The fault serves one request only. A numeric id is not turned into "7" but counts as no id,
    // so the record's id is empty and its address ends after the prefix. The type text/csv then
    // comes from the file's name, as the answer names none.
    app.attach_files(write("table.csv", "a,b\n"));
    ASSERT_TRUE(pump([&] { return find("table.csv") && find("table.csv")->record; }));
    const json::Value& odd = *find("table.csv")->record;
    EXPECT_EQ(odd["id"], "");
    EXPECT_EQ(odd["url"], "/api/v1/files/");
    EXPECT_EQ(odd["collection_name"], json::Value());
    EXPECT_EQ(odd["content_type"], "text/csv");
}

TEST_F(AttachmentsTest, FailedUploadsAreRemovedWithAWarning) {
    auto& app = sign_in();
    // The path is made by a function so that a fault is set, or a file created, only when its own
    // case runs.
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make;
        std::string toast;
    };
    // The first case fails at the server, the other three while the file is opened or measured.
    // The last is 2 << 30 = 2,147,483,648 bytes against a limit of 20 MB; off_t keeps the shift
    // from overflowing an int.
    const std::vector<Case> cases = {
        {"refused by the server",
         [&] {
             server_->fault({{"path", "/api/v1/files/"}, {"status", 400}, {"json", {{"detail", "[ERROR: unsupported]"}}}, {"times", 1}});
             return write("a.bin", "x");
         },
         "Upload failed: 400 [ERROR: unsupported]"},
        {"a file gone before its upload", [&] { return dir_.path() / "gone.txt"; },
         "Upload failed: reading " + (dir_.path() / "gone.txt").string() + ": No such file or directory"},
        {"an image gone before it is read", [&] { return dir_.path() / "gone.png"; },
         "Upload failed: No such file or directory"},
        {"an image too large to embed", [&] { return sparse("huge.png", off_t{2} << 30); },
         "Upload failed: the image is larger than 20 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.toasts.clear();
        app.attach_files(c.make());
        // Even a file that does not exist is listed first. attach_files does not report the
        // failure itself; the task behind it removes the entry and adds the toast.
        ASSERT_EQ(app.attachments.size(), 1u);
        ASSERT_TRUE(pump([&] { return app.attachments.empty(); }));
        ASSERT_EQ(app.toasts.size(), 1u);
        EXPECT_EQ(app.toasts[0].text, c.toast);
        EXPECT_EQ(app.toasts[0].kind, ToastKind::Warning);
    }
}

// Removing an attachment has to stop its running upload quietly, unlike the failures above, which
// warn.
TEST_F(AttachmentsTest, HugeUploadShowsProgressAndStopsWhenRemoved) {
    auto& app = sign_in();
    app.attach_files(sparse("disk.img", off_t{2} << 30));
    ASSERT_EQ(app.attachments.size(), 1u);
    // Copied out of the attachment because the counters are still read after the entry has been
    // removed.
    auto progress = app.attachments[0].progress;
    ASSERT_TRUE(progress);
    // Waits for more than 4 MiB, so the upload is surely under way but still far from its 2 GiB
    // end when it is removed.
    ASSERT_TRUE(pump([&] { return progress->sent.load() > (uint64_t{4} << 20); }));
    // At least the file's own size, since the form around the file may add bytes to the total.
    EXPECT_GE(progress->total.load(), uint64_t{2} << 30);
    app.remove_attachment(app.attachments[0].local_id);
    EXPECT_TRUE(app.attachments.empty());
    // The upload task must end by itself after the removal. Only then are the counters and the
    // server's file list final.
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(app.toasts.empty()) << app.toasts[0].text;
    EXPECT_LT(progress->sent.load(), uint64_t{2} << 30);
    EXPECT_TRUE(server_->state("files").empty());
}

TEST_F(AttachmentsTest, PickedFilesArriveInTheDialogsOrder) {
    auto& app = sign_in();
    app.file_dialogs = dialogs_;
    // The answer is queued before pick_files asks for it.
    dialogs_->answer_open({write("1.txt", "1"), write("2.txt", "2"), write("3.txt", "3")});
    int before = gui_->repaints();
    app.pick_files();
    ASSERT_TRUE(pump([&] { return app.attachments.size() == 3; }));
    EXPECT_EQ(app.attachments[0].name, "1.txt");
    EXPECT_EQ(app.attachments[2].name, "3.txt");
    ASSERT_EQ(dialogs_->opened_dialogs().size(), 1u);
    EXPECT_EQ(dialogs_->opened_dialogs()[0].title, "Attach files");
    EXPECT_TRUE(dialogs_->opened_dialogs()[0].multiple);
    // The picked files arrive after pick_files has returned, so a repaint must be asked for or an
    // idle window could go on showing the old list. Other work may repaint too, hence "at least
    // one more".
    EXPECT_GE(gui_->repaints(), before + 1);

    // An empty answer is a cancelled dialog. The list is cleared first so that anything found in
    // it afterwards would come from the second pick.
    dialogs_->answer_open({});
    app.attachments.clear();
    app.pick_files();
    EXPECT_TRUE(finish_tasks());
    EXPECT_TRUE(app.attachments.empty());
    EXPECT_TRUE(app.toasts.empty());
}

// [SECTION] Images

TEST_F(AttachmentsTest, ImageAddressesAreFetchedOnceAndRemembered) {
    auto& app = sign_in({{"files", {{{"id", "abc"}, {"user_id", "u1"}, {"filename", "p.png"}, {"content_type", "image/png"}, {"content_base64", kPixelBase64}}}}});
    // image_uri answers in three ways: no value while a fetch is under way, an empty string once
    // it has failed, and a key once the picture is registered. The first call starts the fetch and
    // the second must find it running, which the single GET below confirms.
    EXPECT_FALSE(app.image_uri("/api/v1/files/abc"));
    EXPECT_FALSE(app.image_uri("/api/v1/files/abc"));
    ASSERT_TRUE(pump([&] { return app.image_uri("/api/v1/files/abc").has_value(); }));
    std::string key = *app.image_uri("/api/v1/files/abc");
    EXPECT_TRUE(key.starts_with("bytes://img-"));
    EXPECT_TRUE(corvane::is_canonical_uuid_v4(key.substr(12)));
    EXPECT_EQ(gui_->registered(key), kPixel);
    // With the image its check decoded, so the toolkit does not decode it again.
    EXPECT_TRUE(gui_->registered_decoded(key));
    // The address asked for had no "/content"; it is added for the request, while the address as
    // given stays the one to ask with.
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/files/abc/content"});
    EXPECT_EQ(server_->log()[0]["headers"]["authorization"], "Bearer T");

    // A missing image is remembered as failed and never asked again.
    app.image_uri("/api/v1/files/nope/content");
    ASSERT_TRUE(pump([&] { return app.image_uri("/api/v1/files/nope/content") == std::optional<std::string>(""); }));
    app.image_uri("/api/v1/files/nope/content");
    EXPECT_TRUE(finish_tasks());
    EXPECT_EQ(requests().size(), 2u);

    // Another origin gets no token; a path that is no path is not fetched at all.
    std::string other = server_->base_url();
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    app.image_uri(other + "/api/v1/files/abc/content");
    // Put straight after the server's address, this text would turn what stands before the "@"
    // into user information and "evil.example" into the host.
    app.image_uri("@evil.example/x.png");
    ASSERT_TRUE(pump([&] { return app.image_uri("@evil.example/x.png") == std::optional<std::string>(""); }));
    // A value of either kind will do here: without the token the server may refuse, and only the
    // request sent matters.
    ASSERT_TRUE(pump([&] { return app.image_uri(other + "/api/v1/files/abc/content").has_value(); }));
    auto log = server_->log();
    // One request each for abc, nope and the other origin; the "@" address added none.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[2]["headers"].contains("authorization"));

    // Model pictures go by a percent-encoded id.
    app.model_image_url("a b/c");
    ASSERT_TRUE(pump([&] { return requested("GET /api/v1/models/model/profile/image?id=a%20b%2Fc"); }));
}

TEST_F(AttachmentsTest, DataAddressesAreDecodedOnceOrNever) {
    auto& app = sign_in();
    // The key is there on the first call, with no pump, because data addresses are decoded inside
    // image_uri. The blanks and the line break around the Base64 text are left out before
    // decoding.
    auto key = app.image_uri("data:image/png;base64, UElYRUxT \n");
    ASSERT_TRUE(key);
    EXPECT_EQ(gui_->registered(*key), "PIXELS");
    EXPECT_EQ(app.image_uri("data:image/png;base64, UElYRUxT \n"), key);
    // Without ";base64" the address is not decoded. This and broken Base64 give no value, where a
    // failed fetch gives an empty string.
    EXPECT_FALSE(app.image_uri("data:image/png,PIXELS"));
    EXPECT_FALSE(app.image_uri("data:image/png;base64,not base64!"));
    EXPECT_FALSE(app.image_uri("data:image/png;base64,not base64!"));
    EXPECT_EQ(gui_->registered_count(), 1u);
    EXPECT_TRUE(requests().empty());
}

TEST_F(AttachmentsTest, AnswersThatDoNotDecodeAreRememberedAsFailedAndNeverRegistered) {
    // A PNG header that claims 100,000 x 100,000 pixels, a web page where a picture was
    // asked for, and a picture cut short.
    std::string giant = kPixel;
    // A PNG starts with 8 bytes of signature, then 4 of length and 4 of chunk type, so width and
    // height stand at byte 16 as two big-endian numbers: 0x000186A0 = 100,000. The length 8 is
    // given because the text contains zero bytes.
    giant.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    // The signature and the header chunk take 8 + 25 = 33 bytes, so 40 keeps a valid header and
    // cuts into the chunk after it.
    const std::string cut = kPixel.substr(0, 40);
    auto& app = sign_in({{"files",
                          {{{"id", "html"}, {"user_id", "u1"}, {"content_type", "text/html"}, {"content", "<!doctype html><html>"}},
                           {{"id", "cut"}, {"user_id", "u1"}, {"content_type", "image/png"},
                            {"content_base64", base64::encode(cut)}}}}});
    // The giant's bytes reach the server through a real upload.
    app.attach_files(write("giant.bin", giant));
    ASSERT_TRUE(pump([&] { return !app.attachments.empty() && app.attachments[0].record; }));
    std::string id = (*app.attachments[0].record)["id"];
    for (const std::string& url : {"/api/v1/files/" + id, std::string("/api/v1/files/html"), std::string("/api/v1/files/cut")}) {
        SCOPED_TRACE(url);
        app.image_uri(url);
        ASSERT_TRUE(pump([&] { return app.image_uri(url).has_value(); }));
        EXPECT_EQ(app.image_uri(url), std::optional<std::string>(""));
    }
    EXPECT_EQ(gui_->registered_count(), 0u);
    // And the server's picture of a model that answers with a page is no picture either.
    server_->fault({{"path", "/api/v1/models/model/profile/image"}, {"status", 200}, {"body", "<!doctype html><title>Sign in</title>"},
                    {"headers", {{"Content-Type", "text/html"}}}});
    app.model_image_url("m1");
    // count comes first because operator[] would insert an entry for the address and so change the
    // map being tested.
    ASSERT_TRUE(pump([&] { return app.image_uris.count("/api/v1/models/model/profile/image?id=m1") &&
                                  app.image_uris["/api/v1/models/model/profile/image?id=m1"].has_value(); }));
    // A failed picture is an empty string in image_uris, but model_image_url turns it into no
    // value.
    EXPECT_EQ(app.model_image_url("m1"), std::nullopt);
    EXPECT_EQ(gui_->registered_count(), 0u);
}

// Fetched pictures are decoded on a lane of their own: with it full of costly pictures,
// a fetched one waits there while the other blocking work (agent tool runs, saves,
// dialogs) goes on.
TEST_F(AttachmentsTest, PicturesAreDecodedOnALaneOfTheirOwn) {
    auto& app = sign_in({{"files", {{{"id", "abc"}, {"user_id", "u1"}, {"filename", "p.png"}, {"content_type", "image/png"}, {"content_base64", kPixelBase64}}}}});
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    std::atomic<int> busy{0};
    std::atomic<int> done{0};
    // The coroutines reach the captured locals through this closure, so it must outlive them. It
    // is a named variable, and the last pump waits for all 20 to end.
    auto costly = [&]() -> rt::Task<void> {
        co_await app.pictures->run([&] {
            ++busy;
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return open; });
        });
        ++done;
    };
    for (int i = 0; i < 20; ++i) app.runtime->spawn(costly());
    ASSERT_TRUE(pump([&] { return busy.load() >= 1; }));

    app.image_uri("/api/v1/files/abc");
    ASSERT_TRUE(pump([&] { return requested("GET /api/v1/files/abc/content"); }));
    // The lane is full by now, so an answer of 7 means that run_blocking does not queue behind the
    // pictures.
    EXPECT_EQ(rt::block_on(*app.runtime, rt::run_blocking([] { return 7; })), std::optional<int>(7));
    for (int i = 0; i < 10; ++i) app.frame();
    EXPECT_FALSE(app.image_uri("/api/v1/files/abc").has_value());
    // No more than two jobs run on the lane at once; the rest of the 20 wait their turn.
    EXPECT_LE(busy.load(), 2);

    {
        // Set under the mutex, so that no job can test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(mutex);
        open = true;
    }
    wake.notify_all();
    ASSERT_TRUE(pump([&] { return app.image_uri("/api/v1/files/abc").has_value(); }));
    EXPECT_TRUE(gui_->registered_decoded(*app.image_uri("/api/v1/files/abc")));
    ASSERT_TRUE(pump([&] { return done.load() == 20; }));
}

}  // namespace
}  // namespace corvane::app
