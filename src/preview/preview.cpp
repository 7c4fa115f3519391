/*
 * Names preview files after their content and opens them in a separate helper program, with the
 * browser as the way out. A launch first puts the embedded helper into the preview folder, then
 * looks for a system engine and, without one, points the helper at the unpacked pack. Once the
 * helper is spawned, a detached thread owns the child process and opens the URL in the browser if
 * the helper soon ends with a failure. The glibc and library checks answer false when they cannot
 * find out.
 */
#include "src/preview/preview.hpp"

#include "src/system/data_dir.hpp"
#include "src/system/private_temp.hpp"
#include "src/core/text.hpp"
#include "src/preview/pack.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace corvane::embedded {
extern const unsigned char preview_helper[];
extern const std::size_t preview_helper_size;
}  // namespace corvane::embedded

namespace corvane::preview {

namespace {

// b must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The SipHash state with one round for each message word; siphash13 adds the three closing rounds.
// No key is passed in, so equal bytes give equal hashes in every run.
struct SipState {
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Builds the number byte by byte, so the result does not depend on the machine's byte order: 01 02
// gives 0x0201. n may be at most 8; 0 gives 0.
uint64_t read_le(const unsigned char* p, size_t n) {
    uint64_t out = 0;
    for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(p[i]) << (8 * i);
    return out;
}

}  // namespace

uint64_t siphash13(std::string_view bytes) {
    SipState s;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) s.absorb(read_le(p + i, 8));
    // At most seven bytes are left over, so the top byte is free for the length modulo 256. For 13
    // bytes, one whole word is absorbed first, then five bytes with 13 on top. The length word is
    // absorbed even when nothing is left over.
    uint64_t last = (static_cast<uint64_t>(bytes.size()) << 56) | read_le(p + whole, bytes.size() - whole);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Equal content gives the same name, so showing it again reuses one file. The language is not
// hashed and only picks the extension; whatever is not "svg" becomes "html".
std::string preview_file_name(std::string_view language, std::string_view content) {
    std::string bytes(content);
    // Part of the hashed input: leaving it out would change every name.
    bytes += '\xff';
    return fmt::format("corvane-preview-{:x}.{}", siphash13(bytes), language == "svg" ? "svg" : "html");
}

std::string preview_title(std::string_view language) { return language == "svg" ? "SVG preview" : "HTML preview"; }

std::string file_url(const std::filesystem::path& path) {
    std::string out = "file://";
    // Unsigned, so that bytes from 0x80 up print as two digits: "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : path.string()) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::filesystem::path> preview_dir() {
        auto data = app::data_dir();
    if (!data) return std::nullopt;
    return *data / "preview";
}

std::optional<std::filesystem::path> pack_dir() {
    auto dir = preview_dir();
    if (!dir) return std::nullopt;
    std::filesystem::path pack = *dir / "webkit-1";
    std::error_code ec;
    // The folder alone is not enough; install_pack writes this marker once everything is unpacked.
    if (!std::filesystem::exists(pack / ".complete", ec)) return std::nullopt;
    return pack;
}

EngineProbe system_engine_probe() {
    return {{"/usr/lib64", "/usr/lib", "/lib64", "/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
             "/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu"},
            {"ldconfig", "/sbin/ldconfig", "/usr/sbin/ldconfig"}};
}

// Looks at the usual folders first and starts a process only if none of them has the library. The
// ldconfig cache covers libraries in other places.
bool system_has_webkit(const EngineProbe& probe) {
    const std::string library = "libwebkit2gtk-4.1.so.0";
    for (const auto& folder : probe.folders) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(folder) / library, ec)) return true;
    }
    for (const auto& program : probe.ldconfig) {
        auto out = app::run_captured(program, {"-p"}, size_t{16} << 20);
        if (out && out->out.find(library) != std::string::npos) return true;
    }
    return false;
}

// Expects the form "glibc 2.38", with white space around it allowed. Major and minor are compared
// as whole numbers, so 2.9 is older than 2.38. Any major above 2 passes without a look at the
// minor, and text that does not parse counts as too old.
bool glibc_new_enough(std::string_view getconf_output) {
    std::string_view text = core::trim(getconf_output);
    if (!text.starts_with("glibc ")) return false;
    text.remove_prefix(6);
    auto number = [](std::string_view piece) -> std::optional<uint32_t> {
        if (piece.starts_with('+')) piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        uint64_t v = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Checked after every digit, so the next multiplication cannot overflow 64 bits
            // however long the piece is.
            if (v > UINT32_MAX) return std::nullopt;
        }
        return static_cast<uint32_t>(v);
    };
    size_t dot = text.find('.');
    // Without a dot this takes the whole text, so "3" passes and "2" fails below for want of a
    // minor number.
    auto major = number(text.substr(0, dot));
    if (!major) return false;
    if (*major > 2) return true;
    if (*major < 2 || dot == std::string_view::npos) return false;
    std::string_view rest = text.substr(dot + 1);
    // Cut at the next dot, so "2.38.1" is read as minor 38.
    auto minor = number(rest.substr(0, rest.find('.')));
    return minor && *minor >= 38;
}

bool system_glibc_new_enough() {
    auto out = app::run_captured("getconf", {"GNU_LIBC_VERSION"});
    return out && glibc_new_enough(out->out);
}

std::string_view embedded_helper() {
    return {reinterpret_cast<const char*>(embedded::preview_helper), embedded::preview_helper_size};
}

namespace {

bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string have;
    // Asks for one byte more than expected, so a longer file shows itself. Against 100 bytes, a
    // file of 150 yields 101 and fails, and one of 100 yields exactly 100.
    have.resize(bytes.size() + 1);
    in.read(have.data(), static_cast<std::streamsize>(have.size()));
    return static_cast<size_t>(in.gcount()) == bytes.size() && std::string_view(have.data(), bytes.size()) == bytes;
}

}  // namespace

// Writes beside the target and renames over it, so the final name never holds a half-written
// helper, and a running older copy does not block the update as writing into it would.
Status install_helper(const std::filesystem::path& path, std::string_view helper) {
    if (holds_exactly(path, helper)) return {};
    std::filesystem::path staged = path;
    staged.replace_extension("new");
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        if (!out) return Error(app::system_error_text(errno)).context("writing " + staged.string());
        out.write(helper.data(), static_cast<std::streamsize>(helper.size()));
        // Flushed here so that a write error, such as a full disk, is noticed before the rename.
        if (!out.flush()) return Error("the file could not be written").context("writing " + staged.string());
    }
    // Done before the rename, so the new file is already executable when it appears under its
    // final name.
    if (::chmod(staged.c_str(), 0755) != 0) return Error(app::system_error_text(errno));
    if (::rename(staged.c_str(), path.c_str()) != 0) return Error(app::system_error_text(errno));
    return {};
}

void watch_helper(app::Child child, const std::string& url, app::GuiContext gui, std::chrono::milliseconds window,
                  std::chrono::steady_clock::time_point started) {
    // The first look counts however late this thread got to run: a helper seen
    // running after the window is left alone.
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() - started >= window) {
            // Past the window the helper runs as long as the user keeps it open.
            (void)child.wait();
            return;
        }
        auto state = child.try_wait();
        if (!state) return;
        // No status yet means the helper is still running; it is looked at again every 100 ms
        // until the window has passed.
        if (!state->has_value()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // A helper closed normally within the window has done its work, so no browser follows.
        if ((*state)->success()) return;
        // The helper could not show it (no engine libraries, for example): the browser can.
        if (gui) {
            gui->open_url(url);
            gui->request_repaint();
        }
        return;
    }
}

// False means no helper was started and the caller has to show the preview another way. True only
// means that it was started; a failure soon after is handled by watch_helper.
bool launch_helper(const std::filesystem::path& file, const std::string& title, const std::string& url,
                   app::GuiContext gui, const LaunchOptions& options) {
    if (!options.preview_folder) return false;
    std::error_code ec;
    std::filesystem::create_directories(*options.preview_folder, ec);
    if (ec) return false;
    std::filesystem::path helper = *options.preview_folder / "corvane-preview";
    // Only the client's own helper runs: a file that differs from it is never started.
    if (!install_helper(helper, options.helper) && !holds_exactly(helper, options.helper)) return false;

    app::SpawnOptions spawn{.in = app::Stdio::Null, .out = app::Stdio::Null, .err = app::Stdio::Null};
    if (!system_has_webkit(options.probe)) {
        std::filesystem::path pack = *options.preview_folder / "webkit-1";
        if (!std::filesystem::exists(pack / ".complete", ec)) return false;
        spawn.cwd = pack.string();
        // Set for the child only, and at its start, because the dynamic loader reads
        // LD_LIBRARY_PATH when a program begins. The plugin registry lies inside the pack, so it
        // disappears when install_pack replaces the pack.
        spawn.env = {{"LD_LIBRARY_PATH", (pack / "lib").string()},
                     {"GIO_MODULE_DIR", (pack / "gio" / "modules").string()},
                     {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
                     {"GST_REGISTRY_1_0", (pack / "gst-registry.bin").string()}};
    }
    // Taken before the spawn, so a watcher thread that starts late does not lengthen the window.
    const auto started = std::chrono::steady_clock::now();
    auto child = app::Child::spawn(helper.string(), {file.string(), title}, spawn);
    if (!child) return false;
    try {
        // The thread gets its own copies of the URL and times and takes over the child, so it can
        // outlive this call.
        std::thread(watch_helper, std::move(child).value(), url, std::move(gui), options.watch_window, started).detach();
    } catch (const std::system_error&) {
        // Without a watcher the helper still runs; only its failure goes unnoticed.
    }
    return true;
}


}  // namespace corvane::preview
