/*
 * Turns an image on the desktop's clipboard into a file, with the help of an external clipboard
 * program. One run lists the offered types, the best of them is picked, and a second run reads
 * that type's bytes, which must begin with the type's signature before they are written to the
 * private temporary folder. Nothing is remembered between pastes: a name already in use is noticed
 * only when the write is refused.
 */
#include "src/app/desktop/clipboard_image.hpp"

#include "src/core/error_context.hpp"
#include "src/system/child_process.hpp"
#include "src/system/private_temp.hpp"
#include "src/core/text.hpp"

#include <cerrno>
#include <cstdlib>

namespace corvane::app {

namespace {

constexpr std::string_view kPreferred[] = {"image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"};

// The variable's presence alone decides; its value is not looked at.
bool wayland() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace

std::optional<std::string> run_clipboard_command(const std::string& program, const std::vector<std::string>& args,
                                                 size_t limit) {
    auto output = run_captured(program, args, limit);
    // Output cut off at `limit` counts as a failure, like a non-zero exit: part of an image is no
    // use.
    if (!output || !output->status.success() || output->truncated) return std::nullopt;
    return std::move(output->out);
}

std::optional<std::string> wl_paste_command(std::string_view type) {
    return run_clipboard_command("wl-paste", {"--no-newline", "--type", std::string(type)});
}

std::optional<std::string> xclip_command(std::string_view type) {
    return run_clipboard_command("xclip", {"-selection", "clipboard", "-t", std::string(type), "-o"});
}

std::optional<std::string> preferred_image_type(std::string_view listing) {
    std::vector<std::string_view> offered;
    for (std::string_view line : core::split_lines(listing)) offered.push_back(core::trim(line));
    // Preference is the outer loop, so the listing's own order has no say: "image/bmp" listed
    // before "image/png" still gives png.
    for (std::string_view type : kPreferred) {
        for (std::string_view o : offered)
            if (o == type) return std::string(type);
    }
    return std::nullopt;
}

bool looks_like_image(std::string_view type, std::string_view bytes) {
    if (type == "image/png") return bytes.starts_with("\x89PNG\r\n\x1a\n");
    if (type == "image/jpeg") return bytes.starts_with("\xff\xd8\xff");
    // The size test comes first because `substr(8, 4)` throws on fewer than 8 bytes. Bytes 4 to 7
    // hold a length and are not compared.
    if (type == "image/webp") return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
    if (type == "image/gif") return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
    if (type == "image/bmp") return bytes.starts_with("BM");
    return false;
}

std::string pasted_image_name(std::string_view type, std::time_t when) {
    // The part after the slash is the extension, apart from "jpeg": a JPEG gives, say,
    // pasted-image-20250131-090503.jpg.
    std::string ext(type.substr(type.find('/') + 1));
    if (ext == "jpeg") ext = "jpg";
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return "pasted-image-" + std::string(stamp) + "." + ext;
}

ClipboardImage paste_clipboard_image() {
    const bool on_wayland = wayland();
    auto listing = on_wayland ? run_clipboard_command("wl-paste", {"--list-types"}, size_t{1} << 20)
                              : run_clipboard_command("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                                                      size_t{1} << 20);
    if (!listing) return {};
    auto type = preferred_image_type(*listing);
    // Neither path nor problem is set, which tells the caller to paste text instead.
    if (!type) return {};
    auto bytes = on_wayland ? wl_paste_command(*type) : xclip_command(*type);
    if (!bytes || bytes->empty()) return {.path = {}, .problem = "the clipboard did not hand over its image"};
    if (!looks_like_image(*type, *bytes)) return {.path = {}, .problem = "the clipboard's " + *type + " is not a readable image"};

    auto dir = private_temp_dir();
    if (!dir) return {.path = {}, .problem = dir.error().to_string()};
    std::string name = pasted_image_name(*type, std::time(nullptr));
    size_t dot = name.rfind('.');
    // Two pastes in one second get different files: the first may still be uploading.
    for (int n = 1; n < 1000; ++n) {
        // The number goes before the extension: the second try ends in "-2.png", the last in
        // "-999.png".
        std::string candidate = n == 1 ? name : name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
        std::filesystem::path path = *dir / candidate;
        auto written = write_private_file(path, *bytes, true);
        if (written) return {.path = path, .problem = {}};
        // A taken name is recognised by its error text and leads to the next number; any other
        // error ends the paste.
        if (written.error().message() != system_error_text(EEXIST)) {
            return {.path = {}, .problem = core::context_writing(std::move(written).error(), path).to_string()};
        }
    }
    return {.path = {}, .problem = "too many pasted images this second"};
}

}  // namespace corvane::app
