#pragma once
// Previews of HTML and SVG code blocks: the text is written to a file and
// shown by the preview helper (carried inside the client, written to the
// preview folder before use) on the system's web engine or the downloaded
// engine pack; whenever the helper cannot be used, the browser opens the file.

#include "src/system/child_process.hpp"
#include "src/system/gui_handle.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::preview {

// The largest block previewed.
inline constexpr size_t MAX_PREVIEW_BYTES = size_t{16} << 20;

// SipHash-1-3 with both keys zero.
uint64_t siphash13(std::string_view bytes);

// "corvane-preview-<hash>.<svg|html>": the hash of the text followed by one 0xff byte.
std::string preview_file_name(std::string_view language, std::string_view content);
// "SVG preview" for the language "svg", "HTML preview" for any other.
std::string preview_title(std::string_view language);
// "file://" and the path, each byte outside the unreserved set and "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

// CORVANE_CONFIG's folder + "preview", else the per-user data folder's corvane/preview.
std::optional<std::filesystem::path> preview_dir();
// "webkit-1" in the preview folder, once its ".complete" marker exists.
std::optional<std::filesystem::path> pack_dir();

// Where the system's web engine library is looked for.
struct EngineProbe {
    std::vector<std::string> folders;
    std::vector<std::string> ldconfig;  // programs asked with -p, in order
};
EngineProbe system_engine_probe();
bool system_has_webkit(const EngineProbe& probe = system_engine_probe());

// "glibc 2.38" or newer in getconf's answer.
bool glibc_new_enough(std::string_view getconf_output);
// Asks getconf GNU_LIBC_VERSION; a missing getconf counts as older.
bool system_glibc_new_enough();

// The helper program carried inside the client.
std::string_view embedded_helper();

// Makes the file at `path` an exact, executable copy of `helper` (written
// beside it as "<name>.new" and renamed over it); an equal file is left alone.
Status install_helper(const std::filesystem::path& path, std::string_view helper = embedded_helper());

struct LaunchOptions {
    std::optional<std::filesystem::path> preview_folder = preview_dir();
    std::string_view helper = embedded_helper();
    EngineProbe probe = system_engine_probe();
    std::chrono::milliseconds watch_window{3000};
};

// Installs and starts the helper for one preview file, with a watcher that
// opens the browser when the helper fails within the watch window. False when
// it was not started (the caller opens the browser).
bool launch_helper(const std::filesystem::path& file, const std::string& title, const std::string& url,
                   app::GuiContext gui, const LaunchOptions& options = {});

// Polls the helper every 100 ms during the window, counted from `started` (when
// it was started, not when the watcher got to run), then waits for it without a
// limit; an unsuccessful end within the window opens the URL in the browser.
void watch_helper(app::Child child, const std::string& url, app::GuiContext gui, std::chrono::milliseconds window,
                  std::chrono::steady_clock::time_point started);

}  // namespace corvane::preview
