#pragma once
// The web-engine pack: a zip of WebKitGTK's libraries downloaded once from the
// release server, checked against a digest built into the client and unpacked
// into the preview folder, for machines without the system's engine.

#include "src/app/task_work.hpp"
#include "src/core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::preview {

struct PackIdle {};
struct PackDownloading {
    float fraction = 0;
};
struct PackReady {};
struct PackFailed {
    std::string text;
};
using PackState = std::variant<PackIdle, PackDownloading, PackReady, PackFailed>;

// The process-wide download state, copied under its lock.
PackState pack_state();
void set_pack_state(PackState state);

// The most bytes a pack download may bring.
inline constexpr size_t MAX_PACK_BYTES = size_t{512} << 20;

struct PackSource {
    std::string url;
    std::string sha256;  // lower-case hexadecimal
    size_t limit = MAX_PACK_BYTES;
};
// The pack this build was given (its address and digest are build settings), or
// none: then no download is offered.
std::optional<PackSource> published_pack();
// Told when a preview cannot have its own window: no engine and no pack to get.
inline constexpr const char* NEEDS_WEBKIT_TEXT =
    "Previews need WebKitGTK 4.1 (libwebkit2gtk-4.1); this one opens in the browser";

// Downloads the pack to a file in the preview folder as it arrives, checks it and
// unpacks it there; answers a Success or Warning toast.
app::TaskWork download_pack_task(PackSource source);

// Unpacks the archive in the open file into "webkit-1.part", marks it complete,
// removes older packs and renames it to "webkit-1".
Status install_pack(int archive_fd, const std::filesystem::path& preview_folder);

}  // namespace corvane::preview
