/*
 * Coroutines that do the slow work behind attachments and pictures, and report back to the App in
 * messages. An attached image is read from disk and embedded in its record as a data address,
 * while any other file is uploaded and described by the server's answer. A fetched picture is
 * decoded before it is passed on, so that only real images reach the screens. The file dialog
 * differs from the rest: it may yield several messages, so it puts them into the inbox itself
 * instead of returning one.
 */
#include "src/app/chat/attachment_tasks.hpp"

#include "src/core/base64.hpp"

#include "gui/image_loader.hpp"
#include "src/app/chat/picture_lane.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::app {

namespace {

// The whole file, refused past `limit` bytes without reading it; the error
// is the system's own text.
Result<std::string> read_small_file(const std::string& path, uint64_t limit) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started while the file is
    // open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(std::strerror(errno));
    struct stat st {};
    // The size is asked of the open descriptor, not of the path, so it belongs to the very file
    // that is read below.
    if (::fstat(fd, &st) != 0) {
        // errno is kept aside because close may overwrite it before the text is made.
        int err = errno;
        ::close(fd);
        return Error(std::strerror(err));
    }
    // A file of exactly the limit is accepted. Shifting right by 20 turns bytes into whole MB for
    // the message: 10485760 becomes 10.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return Error(fmt::format("the image is larger than {} MB", limit >> 20));
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the same read is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Error(std::strerror(err));
        }
        // Zero bytes mean the end of the file. The loop relies on this and not on the size
        // measured earlier, so a file that has shrunk also ends normally.
        if (n == 0) break;
        // A file that grows while it is read is still held to the limit.
        if (data.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            return Error(fmt::format("the image is larger than {} MB", limit >> 20));
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

// Builds the record for an uploaded file from two sources: the server's answer, kept whole under
// "file", and what was known locally before the upload. The id stays empty if the answer has none
// in the form of a string.
json::Value file_attachment_record(const json::Value& file, const AttachmentUpload& upload) {
    json::Value record = json::Value::object();
    std::string id;
    if (file.is_object()) {
        if (auto it = file.find("id"); it != file.end() && it->is_string()) id = it->get<std::string>();
    }
    record["type"] = "file";
    record["file"] = file;
    record["id"] = id;
    record["url"] = "/api/v1/files/" + id;
    record["name"] = upload.file_name;
    const json::Value* collection = json::pointer(file, "/meta/collection_name");
    record["collection_name"] = collection ? *collection : json::Value();
    record["status"] = "uploaded";
    record["size"] = upload.size;
    const json::Value* type = json::pointer(file, "/meta/content_type");
    // The server's content type takes precedence; the one derived from the path is used only when
    // the answer lacks it.
    record["content_type"] = type ? *type : json::Value(upload.content_type);
    return record;
}

TaskWork upload_attachment_task(api::Client client, AttachmentUpload upload) {
    if (upload.image) {
        // The lambda can refer to upload because the coroutine's frame keeps it while waiting
        // here. Disk reads go through run_blocking so they do not hold up other coroutines.
        auto data = co_await rt::run_blocking([&] { return read_small_file(upload.path, MAX_IMAGE_ATTACHMENT_BYTES); });
        if (!data) co_return AppMessage{AppMessage::AttachmentFailed{std::move(upload.local_id), data.error().message()}};
        json::Value record = json::Value::object();
        record["type"] = "image";
        // This gives "data:image/png;base64," followed by the encoded bytes, the form that
        // App::image_uri takes apart, so the picture can be shown without a request.
        record["url"] = fmt::format("data:{};base64,{}", upload.content_type, base64::encode(*data));
        record["name"] = upload.file_name;
        co_return AppMessage{AppMessage::AttachmentUploaded{std::move(upload.local_id), std::move(record)}};
    }
    // The Progress object is shared with the composer's entry; setting its cancel flag there is
    // what stops this transfer.
    auto file = co_await client.upload_file(upload.path, upload.progress);
    if (!file) co_return AppMessage{AppMessage::AttachmentFailed{std::move(upload.local_id), file.error().to_string()}};
    json::Value record = file_attachment_record(*file, upload);
    co_return AppMessage{AppMessage::AttachmentUploaded{std::move(upload.local_id), std::move(record)}};
}

namespace {
constexpr gui::ImageBox kCheckBox{256, 256};
}  // namespace

// Fetches from fetch_path but reports under url, the App's map key. Each failure carries only that
// url, and the App then marks the address as failed. The shared pointers are held by value so that
// the stop flag and the lane outlive the waits.
TaskWork fetch_image_task(api::Client client, std::string fetch_path, std::string url, std::string uri,
                          std::shared_ptr<gui::DecodeStop> stop, std::shared_ptr<PictureLane> lane) {
    auto response = co_await client.send(client.request(http::Method::Get, fetch_path));
    if (!response) co_return AppMessage{AppMessage::ImageFetchFailed{std::move(url)}};
    auto body = co_await response->text();  // bounded
    if (!body) co_return AppMessage{AppMessage::ImageFetchFailed{std::move(url)}};
    std::vector<uint8_t> bytes(body->begin(), body->end());
    // A server or proxy that answers the address with a web page has no picture to give:
    // only bytes that decode are handed on, so the screens show their stand-in instead.
    // The image goes with them, so the toolkit does not decode the bytes a second time.
    // Checked at the size of a large avatar: a picture far larger never lives whole here.
    auto decoded = co_await lane->call([&] { return gui::decode_image(bytes, {}, stop.get(), kCheckBox); });
    if (!decoded.ok()) co_return AppMessage{AppMessage::ImageFetchFailed{std::move(url)}};
    co_return AppMessage{
        AppMessage::ImageFetched{std::move(url), std::move(bytes), std::move(uri), std::move(decoded.image)}};
}

rt::Task<void> pick_files_task(std::shared_ptr<FileDialogs> dialogs, Inbox inbox, GuiContext gui,
                               std::uint64_t sign_in) {
    // The dialog blocks until the user is done, so it too runs through run_blocking, and this
    // coroutine waits for the answer.
    auto chosen = co_await rt::run_blocking([&] {
        OpenFilesOptions options;
        options.title = "Attach files";
        options.multiple = true;
        return dialogs->open_files(options);
    });
    // An empty choice is not an error: nothing is sent and no toast appears.
    if (chosen && chosen->empty()) co_return;
    if (!chosen) {
        AppMessage message = AppMessage::Toast{chosen.error().to_string(), ToastKind::Warning};
        message.sign_in = sign_in;
        inbox.send(std::move(message));
    } else {
        // Each path gets its own message, so the App attaches the files one by one and a failed
        // upload affects only its own entry.
        for (auto& path : *chosen) {
            AppMessage message = AppMessage::FilePicked{std::move(path)};
            message.sign_in = sign_in;
            inbox.send(std::move(message));
        }
    }
    // Asked for after the messages are in the inbox, so the frame it brings about can already find
    // them.
    if (gui) gui->request_repaint();
}

}  // namespace corvane::app
