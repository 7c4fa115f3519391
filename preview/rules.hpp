#pragma once
// The preview helper's decisions that need no display: the display backend,
// the page made from the file, the window's title and place, and reading the file.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::preview_helper {

// The largest file shown.
inline constexpr size_t MAX_FILE_BYTES = size_t{64} << 20;

// Whether to ask GTK for its X11 backend without client-side decorations:
// outside GNOME, with DISPLAY set and GDK_BACKEND not set.
bool wants_x11(const std::optional<std::string>& current_desktop, bool display_set, bool gdk_backend_set);

// Sets GDK_BACKEND=x11 and GTK_CSD=0 when wants_x11 says so for this environment.
void choose_backend();

// The file's text as it is, or wrapped in a page that centres it for an SVG file.
std::string page_for(std::string_view file_argument, std::string_view text);

// "{title} — Corvane".
std::string window_title(std::string_view title);

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
// Half the monitor's size, centred on it; computed in device pixels (the
// monitor's logical geometry times its scale), handed back in logical pixels.
Geometry window_geometry(int monitor_x, int monitor_y, int monitor_width, int monitor_height, int scale);

// The whole file as UTF-8 text, or the reason it cannot be shown.
struct FileText {
    std::optional<std::string> text;
    std::string error;
};
FileText read_text(const std::string& path);

}  // namespace corvane::preview_helper
