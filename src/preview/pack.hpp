#pragma once
// The web-engine pack: a zip of WebKitGTK's libraries downloaded once from the
// release server, checked against a digest built into the client and unpacked
// into the preview folder, for machines without the system's engine.

#include "src/app/task_work.hpp"
#include "src/core/error.hpp"

#include <filesystem>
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

struct PackSource {
    std::string url;
    std::string sha256;  // lower-case hexadecimal
};
// The published pack: its address on the release server and its digest.
PackSource published_pack();

// Downloads, checks and unpacks the pack into the preview folder; answers a
// Success or Warning toast.
app::TaskWork download_pack_task(PackSource source = published_pack());

// Unpacks the archive into "webkit-1.part", marks it complete, removes older
// packs and renames it to "webkit-1".
Status install_pack(std::string_view archive, const std::filesystem::path& preview_folder);

}  // namespace corvane::preview
