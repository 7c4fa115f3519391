#pragma once
// Images pasted from the desktop's clipboard, read through wl-paste under
// Wayland and xclip under X11 and saved as a file for the composer to attach.

#include "src/core/error.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// The largest clipboard image taken.
inline constexpr size_t MAX_CLIPBOARD_IMAGE = size_t{64} << 20;

// Runs a clipboard program: input from the null device, error discarded; its
// output when it exited with status 0, nothing otherwise.
std::optional<std::string> run_clipboard_command(const std::string& program, const std::vector<std::string>& args,
                                                 size_t limit = MAX_CLIPBOARD_IMAGE);
std::optional<std::string> wl_paste_command(std::string_view type);
std::optional<std::string> xclip_command(std::string_view type);

// The best image type among the offered ones (png, jpeg, webp, gif, bmp in that
// order of preference); nothing when none of them is offered.
std::optional<std::string> preferred_image_type(std::string_view listing);

// Whether the bytes begin like an image of that type.
bool looks_like_image(std::string_view type, std::string_view bytes);

// "pasted-image-%Y%m%d-%H%M%S.<ext>" for the local time.
std::string pasted_image_name(std::string_view type, std::time_t when);

// What a paste found: no image offered (paste text instead), an image saved
// to `path`, or an offered image that could not be taken (`problem`).
struct ClipboardImage {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> problem;
};

// Lists the clipboard's types, picks the best image type, reads it and saves
// it in the private temporary folder under a name no other paste has used.
ClipboardImage paste_clipboard_image();

}  // namespace corvane::app
