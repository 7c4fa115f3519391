// The App's attachments and images: files into the composer with their
// uploads, and image addresses turned into keys of the toolkit's image loader,
// each fetched at most once per run.

#include "src/app/app.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/app/chat/attachment_tasks.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/core/text.hpp"
#include "src/core/base64.hpp"
#include "src/core/uuid.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace corvane::app {

namespace {

// The last component of a path when it is an ordinary, valid UTF-8 name.
std::string attachment_name(const std::filesystem::path& path) {
    // filename() is empty for a path that ends in a slash, and "." or ".." name no file, so these,
    // like names with broken UTF-8, become "file".
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return "file";
    return name;
}

}  // namespace

// Takes one path, despite the plural name; picking several files leads to one call for each. The
// entry joins the composer's list before its upload is started, so the result, which is matched by
// local_id, has something to find.
void App::attach_files(const std::filesystem::path& path) {
    PendingAttachment attachment;
    attachment.local_id = new_uuid_v4();
    attachment.name = attachment_name(path);
    std::string content_type(api::media_type_for_path(path.string()));
    // This flag picks the route in upload_attachment_task: images are embedded in the record,
    // other files are sent to the server.
    attachment.image = content_type.starts_with("image/");
    struct stat st {};
    // A file that cannot be examined counts as size 0 here; the attempt goes on, and the task
    // reports any failure to read it.
    attachment.size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (attachment.image) {
        // This is a notice only, and the image is attached all the same. Two names are joined as
        // "A, B may not support images".
        auto names = collect_models_without_vision(selected_models, models);
        if (!names.empty()) {
            std::string joined;
            for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
            push_toast(ToastKind::Info, fmt::format("{} may not support images", joined));
        }
    }
    attachment.progress = std::make_shared<http::Progress>();
    // The upload is filled in before the entry is moved away below. Both hold the same Progress
    // object, which is how remove_attachment can reach a running upload.
    AttachmentUpload upload{path.string(), content_type, attachment.local_id, attachment.name,
                            attachment.size, attachment.image, attachment.progress};
    attachments.push_back(std::move(attachment));
    spawn_api_task([&](api::Client c) { return upload_attachment_task(std::move(c), std::move(upload)); });
}

void App::pick_files() {
    if (!runtime) return;
    // The value of sign_ins is taken now, so the messages carry the one from when the dialog was
    // opened, even if it changes before the user has chosen.
    runtime->spawn(pick_files_task(file_dialogs, inbox, gui, sign_ins));
}

void App::remove_attachment(const std::string& local_id) {
    for (auto& a : attachments) {
        // An upload still running is stopped; its failure then finds nothing to report.
        if (a.local_id == local_id && a.progress) a.progress->cancel = true;
    }
    // The app:: prefix is needed because this method's own name hides the free function that edits
    // the list.
    app::remove_attachment(attachments, local_id);
}

// Returns the loader key for an address, and can be asked again and again. The map holds nullopt
// for an address that has been tried but has no key yet, an empty string after a failed fetch, and
// the key once the bytes are registered.
std::optional<std::string> App::image_uri(const std::string& url) {
    if (auto known = image_uris.find(url); known != image_uris.end()) return known->second;
    // The address is entered before any work begins, so a repeated call ends at the lookup above
    // instead of decoding or fetching again.
    image_uris.emplace(url, std::nullopt);
    std::string key = "bytes://img-" + new_uuid_v4();
    if (url.starts_with("data:")) {
        // The search starts after "data:". In "data:image/png;base64,AAAA" the marker is at 14,
        // and the payload starts 8 characters on, at 22.
        size_t marker = url.find(";base64,", 5);
        if (marker == std::string::npos) return std::nullopt;
        auto bytes = base64::decode(core::trim(std::string_view(url).substr(marker + 8)));
        if (!bytes) return std::nullopt;
        if (gui) gui->register_image_bytes(key, std::move(*bytes));
        image_uris[url] = key;
        return key;
    }
    if (!client) return std::nullopt;
    std::string fetch = url;
    // The prefix is 14 characters long. A bare file address such as /api/v1/files/abc is fetched
    // as /api/v1/files/abc/content, while one that already contains "/content" is left as it is.
    if (url.size() >= 14 && url.starts_with("/api/v1/files/") && url.find("/content") == std::string::npos) {
        fetch += "/content";
    }
    // The original url travels beside the altered fetch path because the answer is stored under
    // the address the caller asks with.
    spawn_api_task([&](api::Client c) { return fetch_image_task(std::move(c), std::move(fetch), url, std::move(key), image_decodes, pictures);
    });
    return std::nullopt;
}

std::optional<std::string> App::model_image_url(const std::string& model_id) {
    auto key = image_uri("/api/v1/models/model/profile/image?id=" + percent_encode_id(model_id));
    // Still loading and failed both come out as nullopt here, so callers never receive the empty
    // string that marks a failure.
    if (!key || key->empty()) return std::nullopt;
    return key;
}

// Returns true when the message was one of the five kinds handled here. The payloads are moved
// out, so a handled message must not be read again.
bool App::handle_attachment_message(AppMessage& message) {
    if (auto* m = message.get<AppMessage::FilePicked>()) {
        attach_files(m->path);
    } else if (auto* m = message.get<AppMessage::AttachmentUploaded>()) {
        auto it = std::find_if(attachments.begin(), attachments.end(),
                               [&](const PendingAttachment& a) { return a.local_id == m->local_id; });
        // The entry may have been removed while its upload ran; the record is then dropped.
        if (it != attachments.end()) {
            it->record = std::move(m->file);
            // Without a Progress object the entry counts as finished, and remove_attachment has
            // nothing left to cancel.
            it->progress.reset();
        }
    } else if (auto* m = message.get<AppMessage::AttachmentFailed>()) {
        // This has to be asked before the removal below, after which the entry would be gone in
        // every case and no failure would be reported.
        bool pending = std::any_of(attachments.begin(), attachments.end(),
                                   [&](const PendingAttachment& a) { return a.local_id == m->local_id; });
        remove_attachment(m->local_id);
        // An attachment the user removed meanwhile ends without a word.
        if (pending) push_toast(ToastKind::Warning, fmt::format("Upload failed: {}", m->error));
    } else if (auto* m = message.get<AppMessage::ImageFetched>()) {
        if (gui) gui->register_image_bytes(m->uri, std::move(m->bytes), std::move(m->image));
        image_uris[m->url] = m->uri;
    } else if (auto* m = message.get<AppMessage::ImageFetchFailed>()) {
        // The empty string marks the failure. As the address stays in the map, image_uri does not
        // fetch it again.
        image_uris[m->url] = std::string();
    } else {
        return false;
    }
    return true;
}

}  // namespace corvane::app
