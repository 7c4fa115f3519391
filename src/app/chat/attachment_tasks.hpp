#pragma once
// Files into the composer and images onto the screen: the "Attach files"
// dialog, the upload of one attachment (an image is embedded as a data
// address, any other file is streamed to the server) and the fetch of one
// image for display.

#include "src/api/client.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/app/tasks.hpp"
#include "src/core/http.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace gui {
class DecodeStop;
}

namespace corvane::app {

class PictureLane;

// Largest image embedded in a message as a data address.
inline constexpr uint64_t MAX_IMAGE_ATTACHMENT_BYTES = uint64_t{20} << 20;

struct AttachmentUpload {
    std::string path;
    std::string content_type;
    std::string local_id;
    std::string file_name;
    uint64_t size = 0;
    bool image = false;
    // Follows the upload of a file and cancels it.
    std::shared_ptr<http::Progress> progress;
};

// The record a message carries for an uploaded file.
json::Value file_attachment_record(const json::Value& file, const AttachmentUpload& upload);

// AttachmentUploaded or AttachmentFailed; never a toast of its own.
TaskWork upload_attachment_task(api::Client client, AttachmentUpload upload);
// ImageFetched with the bytes, or ImageFetchFailed; never a toast of its own.
// The bytes are decoded here once on the picture lane, small (what a larger box shows is
// decoded again for it), `stop` ending the decode early; the image goes along.
TaskWork fetch_image_task(api::Client client, std::string fetch_path, std::string url, std::string uri,
                          std::shared_ptr<gui::DecodeStop> stop, std::shared_ptr<PictureLane> lane);
// One FilePicked per chosen file, in the dialog's order, then one redraw;
// nothing at all when cancelled.
rt::Task<void> pick_files_task(std::shared_ptr<FileDialogs> dialogs, Inbox inbox, GuiContext gui,
                               std::uint64_t sign_in);

}  // namespace corvane::app
