/*
 * Turns the environment, the file and the monitor's measurements into plain values that main
 * passes on to GTK. Only choose_backend changes anything outside its own result: it writes
 * environment variables. read_text reports failure through FileText, where either text is set or
 * error holds the reason.
 */
#include "preview/rules.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace corvane::preview_helper {

namespace {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Decodes one sequence per round and rejects stray or missing continuation bytes, overlong forms,
// surrogates and values above 0x10ffff. An empty string is valid.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so 3 bytes. A continuation
        // byte in this place gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Smallest code point allowed for each length. The bytes C0 80 decode to 0 with n = 2,
        // which is below 0x80 and so overlong.
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool wants_x11(const std::optional<std::string>& current_desktop, bool display_set, bool gdk_backend_set) {
    // The variable may hold a list such as "ubuntu:GNOME", hence the substring search.
    if (current_desktop && valid_utf8(*current_desktop) && ascii_upper(*current_desktop).find("GNOME") != std::string::npos)
        return false;
    return display_set && !gdk_backend_set;
}

void choose_backend() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    std::optional<std::string> current = desktop ? std::optional<std::string>(desktop) : std::nullopt;
    if (wants_x11(current, std::getenv("DISPLAY") != nullptr, std::getenv("GDK_BACKEND") != nullptr)) {
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GTK_CSD", "0", 1);
    }
}

std::string page_for(std::string_view file_argument, std::string_view text) {
    std::string lower(file_argument);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!lower.ends_with(".svg")) return std::string(text);
    std::string page =
        "<!DOCTYPE html><html><body style=\"margin:0;min-height:100vh;display:flex;align-items:center;"
        "justify-content:center\">";
    // Goes in unescaped, so that the engine parses the SVG as inline markup instead of showing its
    // source.
    page += text;
    page += "</body></html>";
    return page;
}

std::string window_title(std::string_view title) { return std::string(title) + " \u2014 Corvane"; }

Geometry window_geometry(int monitor_x, int monitor_y, int monitor_width, int monitor_height, int scale) {
    // The scale is a divisor below, so it must not be 0.
    if (scale < 1) scale = 1;
    long dx = std::lround(static_cast<double>(monitor_x) * scale);
    long dy = std::lround(static_cast<double>(monitor_y) * scale);
    // A 1920 x 1080 monitor at 0,0 with scale 2 has dw = 3840 and dh = 2160, which gives a 960 x
    // 540 window at 480,270.
    long dw = std::lround(static_cast<double>(monitor_width) * scale);
    long dh = std::lround(static_cast<double>(monitor_height) * scale);
    Geometry g;
    g.width = static_cast<int>(dw / 2 / scale);
    g.height = static_cast<int>(dh / 2 / scale);
    g.x = static_cast<int>((dx + dw / 4) / scale);
    g.y = static_cast<int>((dy + dh / 4) / scale);
    return g;
}

FileText read_text(const std::string& path) {
    FileText out;
    // Cleared so that a failed open isn't explained by an older error.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = std::strerror(errno ? errno : ENOENT);
        return out;
    }
    std::string text;
    char buffer[65536];
    // The last, short read fails but still delivers bytes; gcount keeps that tail from being lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (text.size() + static_cast<size_t>(in.gcount()) > MAX_FILE_BYTES) {
            out.error = "the file is larger than 64 MiB";
            return out;
        }
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; bad means that reading itself broke off.
    if (in.bad()) {
        out.error = std::strerror(errno ? errno : EIO);
        return out;
    }
    if (!valid_utf8(text)) {
        out.error = "the file is not valid UTF-8";
        return out;
    }
    out.text = std::move(text);
    return out;
}

}  // namespace corvane::preview_helper
