#include "gui/image_loader.hpp"

// Only for the types and signatures: librsvg is opened at run time.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <webp/decode.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <utility>

// Only the formats we accept, functions private to this file (another module
// may compile stb_image too), no stdio.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>

// [SECTION] FORMAT DETECTION
// [SECTION] DECODERS
// [SECTION] LOADER

namespace gui {

// [SECTION] FORMAT DETECTION

namespace {

bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// How far into a text file the "<svg" tag may appear (after declarations and comments).
constexpr size_t kSvgSniffBytes = 4096;

bool looks_like_svg(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kSvgSniffBytes));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') return false;
    return text.find("<svg") != std::string_view::npos;
}

}  // namespace

ImageFormat detect_image_format(std::span<const uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::Webp;
    if (looks_like_svg(bytes)) return ImageFormat::Svg;
    return ImageFormat::Unknown;
}

// [SECTION] DECODERS

namespace {

DecodedImage failure(std::string message) { return {nullptr, std::move(message)}; }

// The declared size is checked before anything is allocated for it.
std::string check_size(long long width, long long height, const ImageLimits& limits) {
    if (width <= 0 || height <= 0) return "the image has no pixels";
    const auto w = static_cast<unsigned long long>(width);
    const auto h = static_cast<unsigned long long>(height);
    if (w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels)
        return "the image is too large (" + std::to_string(w) + "x" + std::to_string(h) + ")";
    return {};
}

DecodedImage from_rgba(size_t width, size_t height, const uint8_t* rgba) {
    auto image = std::make_shared<kestrine::PixelImage>(kestrine::PixelImage::from_rgba_unmultiplied(
        {width, height}, std::span<const uint8_t>(rgba, width * height * 4)));
    return {std::move(image), {}};
}

DecodedImage decode_with_stb(std::span<const uint8_t> bytes, const ImageLimits& limits) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return failure("the image file is too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return failure(std::string("cannot read the image header: ") + stbi_failure_reason());
    if (auto problem = check_size(width, height, limits); !problem.empty()) return failure(problem);
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (!pixels) return failure(std::string("cannot decode the image: ") + stbi_failure_reason());
    DecodedImage result;
    if (auto problem = check_size(width, height, limits); !problem.empty()) {
        result = failure(problem);
    } else {
        result = from_rgba(static_cast<size_t>(width), static_cast<size_t>(height), pixels);
    }
    stbi_image_free(pixels);
    return result;
}

DecodedImage decode_webp(std::span<const uint8_t> bytes, const ImageLimits& limits) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return failure("cannot read the WebP header");
    if (auto problem = check_size(width, height, limits); !problem.empty()) return failure(problem);
    uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    if (!pixels) return failure("cannot decode the WebP image");
    DecodedImage result = from_rgba(static_cast<size_t>(width), static_cast<size_t>(height), pixels);
    WebPFree(pixels);
    return result;
}

// The functions of librsvg and of the cairo and GObject libraries it brings along.
// The library and its dependency chain are large and most sessions never show an
// SVG, so they are opened by the first one instead of at start-up.
struct SvgLibrary {
    decltype(&rsvg_handle_new_from_data) new_from_data = nullptr;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size_in_pixels = nullptr;
    decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsic_dimensions = nullptr;
    decltype(&rsvg_handle_render_document) render_document = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&cairo_image_surface_create) image_surface_create = nullptr;
    decltype(&cairo_surface_status) surface_status = nullptr;
    decltype(&cairo_surface_flush) surface_flush = nullptr;
    decltype(&cairo_surface_destroy) surface_destroy = nullptr;
    decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
    decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
    std::string error;  // empty when every function was found
};

template <class F>
bool find_symbol(void* lib, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string("the SVG library has no function ") + name;
    return out != nullptr;
}

SvgLibrary open_svg_library(const char* soname) {
    SvgLibrary api;
    // Kept open for the life of the process once it is complete.
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        api.error = std::string("SVG images need ") + soname + ", which cannot be loaded (is librsvg installed?)" +
                    (why ? std::string(": ") + why : std::string());
        return api;
    }
    std::string& e = api.error;
    find_symbol(lib, "rsvg_handle_new_from_data", api.new_from_data, e);
    find_symbol(lib, "rsvg_handle_get_intrinsic_size_in_pixels", api.intrinsic_size_in_pixels, e);
    find_symbol(lib, "rsvg_handle_get_intrinsic_dimensions", api.intrinsic_dimensions, e);
    find_symbol(lib, "rsvg_handle_render_document", api.render_document, e);
    find_symbol(lib, "g_object_unref", api.object_unref, e);
    find_symbol(lib, "g_error_free", api.error_free, e);
    find_symbol(lib, "cairo_image_surface_create", api.image_surface_create, e);
    find_symbol(lib, "cairo_surface_status", api.surface_status, e);
    find_symbol(lib, "cairo_surface_flush", api.surface_flush, e);
    find_symbol(lib, "cairo_surface_destroy", api.surface_destroy, e);
    find_symbol(lib, "cairo_image_surface_get_data", api.image_surface_get_data, e);
    find_symbol(lib, "cairo_image_surface_get_stride", api.image_surface_get_stride, e);
    find_symbol(lib, "cairo_create", api.create, e);
    find_symbol(lib, "cairo_destroy", api.destroy, e);
    if (!e.empty()) {
        e += std::string(" (in ") + soname + ")";
        dlclose(lib);
    }
    return api;
}

constexpr const char* kSvgLibrary = "librsvg-2.so.2";

const SvgLibrary& svg_library() {
    static const SvgLibrary api = open_svg_library(kSvgLibrary);
    return api;
}

// Owners for the C handles of the SVG path.
struct GObjectDeleter {
    void operator()(RsvgHandle* handle) const { svg_library().object_unref(handle); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { svg_library().surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cr) const { svg_library().destroy(cr); }
};

std::string take_error(GError* error, std::string_view what) {
    std::string message(what);
    if (error) {
        message += ": ";
        message += error->message;
        svg_library().error_free(error);
    }
    return message;
}

// The size an SVG asks for in pixels, from its width and height or else its view box.
bool svg_size(const SvgLibrary& svg, RsvgHandle* handle, double& width, double& height) {
    if (svg.intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0) return true;
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength w{};
    RsvgLength h{};
    RsvgRectangle viewbox{};
    svg.intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
    if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
        width = viewbox.width;
        height = viewbox.height;
        return true;
    }
    return false;
}

// Runs in the drawing process only (below): librsvg can neither be interrupted nor
// told how much work it may do.
DecodedImage draw_svg(std::span<const uint8_t> bytes, const ImageLimits& limits) {
    const SvgLibrary& svg = svg_library();
    if (!svg.error.empty()) return failure(svg.error);
    GError* error = nullptr;
    // Made from bytes with no base file, so the SVG cannot pull in other files.
    std::unique_ptr<RsvgHandle, GObjectDeleter> handle(svg.new_from_data(bytes.data(), bytes.size(), &error));
    if (!handle) return failure(take_error(error, "cannot read the SVG"));
    double width = 0;
    double height = 0;
    if (!svg_size(svg, handle.get(), width, height)) return failure("the SVG has no size");
    width *= limits.svg_scale;
    height *= limits.svg_scale;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return failure("the SVG has no size");
    // A vector image is scaled down to fit the limits instead of refused.
    double fit = std::min({1.0, static_cast<double>(limits.max_side) / width,
                           static_cast<double>(limits.max_side) / height,
                           std::sqrt(static_cast<double>(limits.max_pixels) / (width * height))});
    // Whole pixels that cover the drawing. Where rounding up passes a limit (a side, or the
    // pixel count, as a huge square scaled to the count's root does), one side or both are
    // rounded down instead: the largest of those that fit.
    const auto up = [](double v) { return std::max(1, static_cast<int>(std::ceil(v - 1e-6))); };
    const auto down = [](double v) { return std::max(1, static_cast<int>(std::floor(v))); };
    int pixel_width = up(width * fit);
    int pixel_height = up(height * fit);
    if (!check_size(pixel_width, pixel_height, limits).empty()) {
        const std::pair<int, int> tries[] = {{down(width * fit), up(height * fit)},
                                             {up(width * fit), down(height * fit)}};
        pixel_width = down(width * fit);
        pixel_height = down(height * fit);
        for (const auto& [w, h] : tries) {
            if (check_size(w, h, limits).empty() &&
                static_cast<long long>(w) * h > static_cast<long long>(pixel_width) * pixel_height) {
                pixel_width = w;
                pixel_height = h;
            }
        }
    }
    if (auto problem = check_size(pixel_width, pixel_height, limits); !problem.empty()) return failure(problem);

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        svg.image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height));
    if (svg.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return failure("cannot allocate the SVG image");
    {
        std::unique_ptr<cairo_t, CairoDeleter> cr(svg.create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(pixel_width), static_cast<double>(pixel_height)};
        if (!svg.render_document(handle.get(), cr.get(), &viewport, &error))
            return failure(take_error(error, "cannot draw the SVG"));
    }
    svg.surface_flush(surface.get());
    const unsigned char* data = svg.image_surface_get_data(surface.get());
    const int stride = svg.image_surface_get_stride(surface.get());
    auto image = std::make_shared<kestrine::PixelImage>();
    image->size = {static_cast<size_t>(pixel_width), static_cast<size_t>(pixel_height)};
    image->source_size = kestrine::Vector{static_cast<float>(pixel_width), static_cast<float>(pixel_height)};
    image->pixels.reserve(static_cast<size_t>(pixel_width) * static_cast<size_t>(pixel_height));
    for (int y = 0; y < pixel_height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < pixel_width; ++x) {
            // Cairo's pixels are premultiplied ARGB in native byte order, like ours but for the order.
            const uint32_t p = row[x];
            image->pixels.push_back({static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                     static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        }
    }
    return {std::move(image), {}};
}

// An SVG is drawn by a copy of this program started for it alone: its processor
// time and memory can then be capped by the system, and it can be killed when the
// picture is no longer wanted. The variable below marks such a copy; it holds the
// process id of the program waiting for the picture.
constexpr const char* kSvgDrawingVariable = "CORVANE_SVG_DRAWING_FOR";
constexpr uint32_t kSvgRequestMagic = 0x43565347;
// A drawing process that neither finishes nor spends its processor time (a machine
// busy elsewhere, a stopped process) is given up after this long.
constexpr auto kSvgWallLimit = std::chrono::seconds(30);

struct SvgRequest {
    uint32_t magic = kSvgRequestMagic;
    uint32_t reserved = 0;
    uint64_t max_side = 0;
    uint64_t max_pixels = 0;
    double svg_scale = 1;
    double cpu_seconds = 0;
    uint64_t memory_bytes = 0;
    uint64_t length = 0;
};

// The reply: one byte 1 and then width, height (uint64 each) and the premultiplied
// pixels; or one byte 0, a uint64 length and the error text.
static_assert(sizeof(kestrine::Color) == 4);

bool read_exactly(int fd, void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_exactly(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

size_t address_space_now() {
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The drawing process: reads one request on its standard input, answers on its standard
// output and ends. Runs before main so that nothing of the program proper starts.
[[noreturn]] void serve_svg_drawing(const char* waiter) {
    // Gone with the program that waits for it, also when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != waiter) ::_exit(3);
    SvgRequest request;
    if (!read_exactly(0, &request, sizeof request) || request.magic != kSvgRequestMagic) ::_exit(2);
    // A process stopped by its processor limit leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const double spent = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    // Whole seconds: the nearest to the budget on top of what starting took.
    const auto cpu = static_cast<rlim_t>(std::max(1.0, std::round(spent + std::max(0.0, request.cpu_seconds))));
    const rlimit cpu_limit{cpu, cpu + 1};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    const rlim_t space = address_space_now() + request.memory_bytes;
    const rlimit space_limit{space, space};
    ::setrlimit(RLIMIT_AS, &space_limit);

    std::vector<uint8_t> bytes(request.length);
    if (!read_exactly(0, bytes.data(), bytes.size())) ::_exit(2);
    ImageLimits limits;
    limits.max_side = request.max_side;
    limits.max_pixels = request.max_pixels;
    limits.svg_scale = static_cast<float>(request.svg_scale);
    const DecodedImage drawn = draw_svg(bytes, limits);
    const uint8_t ok = drawn.ok() ? 1 : 0;
    bool sent = write_exactly(1, &ok, 1);
    if (drawn.ok()) {
        const uint64_t size[2] = {drawn.image->width(), drawn.image->height()};
        sent = sent && write_exactly(1, size, sizeof size) &&
               write_exactly(1, drawn.image->pixels.data(), drawn.image->pixels.size() * sizeof(kestrine::Color));
    } else {
        const uint64_t length = drawn.error.size();
        sent = sent && write_exactly(1, &length, sizeof length) && write_exactly(1, drawn.error.data(), drawn.error.size());
    }
    ::_exit(sent ? 0 : 2);
}

__attribute__((constructor(101))) void maybe_serve_svg_drawing() {
    if (const char* waiter = std::getenv(kSvgDrawingVariable)) serve_svg_drawing(waiter);
}

// Waits until the socket is ready for `events` or the time is up; false on a timeout.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read or write that follows reports it
    }
}

enum class Transfer : uint8_t { Done, Closed, TimedOut };

Transfer send_all(int fd, const void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_ready(fd, POLLOUT, deadline)) return Transfer::TimedOut;
        } else {
            return Transfer::Closed;
        }
    }
    return Transfer::Done;
}

Transfer receive_all(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, at, size, MSG_DONTWAIT);
        if (n > 0) {
            at += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_ready(fd, POLLIN, deadline)) return Transfer::TimedOut;
        } else {
            return Transfer::Closed;
        }
    }
    return Transfer::Done;
}

DecodedImage decode_svg(std::span<const uint8_t> bytes, const ImageLimits& limits, DecodeStop* stop) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return failure(std::string("cannot start drawing the SVG: ") + std::strerror(errno));
    const int mine = ends[0];
    const int theirs = ends[1];

    std::vector<std::string> variables;
    for (char** e = environ; e && *e; ++e) {
        if (!std::string_view(*e).starts_with(kSvgDrawingVariable)) variables.emplace_back(*e);
    }
    variables.push_back(std::string(kSvgDrawingVariable) + "=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "corvane-svg";
    char* argv[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Whatever this thread blocks or the program ignores, the limits' signals end it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXCPU);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (spawned != 0) {
        ::close(mine);
        return failure(std::string("cannot start drawing the SVG: ") + std::strerror(spawned));
    }
    if (stop) stop->add_process(pid);

    const auto deadline = std::chrono::steady_clock::now() + kSvgWallLimit;
    SvgRequest request;
    request.max_side = limits.max_side;
    request.max_pixels = limits.max_pixels;
    request.svg_scale = limits.svg_scale;
    request.cpu_seconds = limits.svg_cpu_seconds;
    request.memory_bytes = limits.svg_memory_bytes;
    request.length = bytes.size();
    Transfer t = Transfer::Closed;
    DecodedImage result;
    if ((t = send_all(mine, &request, sizeof request, deadline)) == Transfer::Done &&
        (t = send_all(mine, bytes.data(), bytes.size(), deadline)) == Transfer::Done) {
        ::shutdown(mine, SHUT_WR);
        uint8_t ok = 0;
        if ((t = receive_all(mine, &ok, 1, deadline)) == Transfer::Done && ok == 1) {
            uint64_t size[2] = {0, 0};
            if ((t = receive_all(mine, size, sizeof size, deadline)) == Transfer::Done) {
                if (!check_size(static_cast<long long>(std::min<uint64_t>(size[0], INT32_MAX)),
                                static_cast<long long>(std::min<uint64_t>(size[1], INT32_MAX)), limits)
                         .empty()) {
                    result = failure("the SVG drawing process answered with a wrong size");
                } else {
                    auto image = std::make_shared<kestrine::PixelImage>();
                    image->size = {size[0], size[1]};
                    image->source_size = kestrine::Vector{static_cast<float>(size[0]), static_cast<float>(size[1])};
                    image->pixels.resize(size[0] * size[1]);
                    t = receive_all(mine, image->pixels.data(), image->pixels.size() * sizeof(kestrine::Color), deadline);
                    if (t == Transfer::Done) result = {std::move(image), {}};
                }
            }
        } else if (t == Transfer::Done) {
            uint64_t length = 0;
            if ((t = receive_all(mine, &length, sizeof length, deadline)) == Transfer::Done && length <= 4096) {
                std::string text(length, '\0');
                if ((t = receive_all(mine, text.data(), text.size(), deadline)) == Transfer::Done)
                    result = failure(std::move(text));
            }
        }
    }
    ::close(mine);
    if (t == Transfer::TimedOut) ::kill(pid, SIGKILL);
    const bool stopped = stop && stop->stopped();
    if (stop) stop->remove_process(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.ok() || !result.error.empty()) return result;
    if (stopped) return failure("the image is no longer wanted");
    if (t == Transfer::TimedOut) return failure("the SVG took too long to draw");
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        return failure("the SVG needs too much work to draw");
    if (WIFSIGNALED(status))
        return failure("the SVG could not be drawn (its drawing process ended with signal " +
                       std::to_string(WTERMSIG(status)) + ")");
    return failure("the SVG could not be drawn");
}

std::atomic<uint64_t> decode_count{0};

}  // namespace

std::string svg_library_error(const char* soname) { return open_svg_library(soname).error; }

void DecodeStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (int pid : processes_) ::kill(pid, SIGKILL);
}

bool DecodeStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void DecodeStop::add_process(int pid) {
    std::lock_guard lock(mutex_);
    // Killed only while listed: the decoder reaps it after taking it off the list, so
    // its id cannot have been reused.
    processes_.push_back(pid);
    if (stopped_) ::kill(pid, SIGKILL);
}

void DecodeStop::remove_process(int pid) {
    std::lock_guard lock(mutex_);
    std::erase(processes_, pid);
}

uint64_t decodes_started() { return decode_count.load(); }

DecodedImage decode_image(std::span<const uint8_t> bytes, const ImageLimits& limits, DecodeStop* stop) {
    decode_count.fetch_add(1);
    if (stop && stop->stopped()) return failure("the image is no longer wanted");
    if (bytes.empty()) return failure("the image is empty");
    if (bytes.size() > limits.max_bytes) return failure("the image file is too large");
    switch (detect_image_format(bytes)) {
        case ImageFormat::Png:
        case ImageFormat::Jpeg:
        case ImageFormat::Gif:
            return decode_with_stb(bytes, limits);
        case ImageFormat::Webp:
            return decode_webp(bytes, limits);
        case ImageFormat::Svg:
            return decode_svg(bytes, limits, stop);
        case ImageFormat::Unknown:
            break;
    }
    return failure("unknown image format");
}

// [SECTION] LOADER

std::string file_uri_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return {};
    std::string_view rest = uri.substr(scheme.size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return {};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            const char decoded = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            if (decoded == '\0') return {};  // a path cannot hold a NUL
            path.push_back(decoded);
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

namespace {

FetchResult read_file(const std::string& path, size_t max_bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {{}, "cannot open " + path + ": " + std::strerror(errno)};
    FetchResult result;
    char buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) {
        if (result.bytes.size() + n > max_bytes) return {{}, path + " is too large for an image"};
        result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    }
    if (std::ferror(file.get())) return {{}, "cannot read " + path + ": " + std::strerror(errno)};
    return result;
}

}  // namespace

struct ImageLoader::Shared {
    struct Entry {
        ImageState state;
        uint64_t generation = 0;
    };

    ImageLimits limits;
    Executor executor;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    FetchFunction fetch;
    std::function<void()> on_ready;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> registered;
    std::map<std::string, Entry, std::less<>> entries;
    std::set<std::string, std::less<>> evictable;
    uint64_t next_generation = 1;
    // Ended with the loader, so that its end does not wait for an SVG being drawn.
    DecodeStop decodes;

    // The loader's own thread, started with its first piece of work.
    std::thread worker;

    void run(std::function<void()> work) {
        if (executor) return executor(std::move(work));
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            queue.push_back(std::move(work));
            if (!worker.joinable()) start_worker();
        }
        wake.notify_one();
    }

    // Called with the mutex held.
    void start_worker();

    // Stores a finished load unless the address was forgotten or reloaded meanwhile.
    void finish(const std::string& uri, uint64_t generation, ImageState state) {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(uri);
            if (it == entries.end() || it->second.generation != generation) return;
            it->second.state = std::move(state);
            notify = on_ready;
        }
        if (notify) notify();
    }

    void finish_decode(const std::string& uri, uint64_t generation, std::span<const uint8_t> bytes) {
        DecodedImage decoded = decode_image(bytes, limits, &decodes);
        if (decoded.ok()) {
            finish(uri, generation, {ImageStatus::Ready, std::move(decoded.image), {}});
        } else {
            finish(uri, generation, {ImageStatus::Failed, nullptr, uri + ": " + decoded.error});
        }
    }
};

void ImageLoader::Shared::start_worker() {
    worker = std::thread([this] {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    });
}

ImageLoader::ImageLoader(ImageLimits limits, Executor executor) : m_shared(std::make_shared<Shared>()) {
    m_shared->limits = limits;
    m_shared->executor = std::move(executor);
}

ImageLoader::~ImageLoader() {
    m_shared->decodes.stop();
    std::thread worker;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->queue.clear();
        m_shared->on_ready = nullptr;
        worker = std::move(m_shared->worker);
    }
    m_shared->wake.notify_all();
    if (worker.joinable()) worker.join();
}

void ImageLoader::set_fetch(FetchFunction fetch) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->fetch = std::move(fetch);
}

void ImageLoader::set_on_ready(std::function<void()> on_ready) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->on_ready = std::move(on_ready);
}

void ImageLoader::register_bytes(std::string uri, std::vector<uint8_t> bytes, bool evictable) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.erase(uri);
    if (evictable)
        m_shared->evictable.insert(uri);
    else
        m_shared->evictable.erase(uri);
    m_shared->registered[std::move(uri)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void ImageLoader::register_decoded(std::string uri, std::vector<uint8_t> bytes,
                                   std::shared_ptr<const kestrine::PixelImage> image) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->evictable.erase(uri);
    // The bytes stay for the decode that follows an eviction.
    auto& entry = m_shared->entries[uri];
    entry.generation = m_shared->next_generation++;
    entry.state = {ImageStatus::Ready, std::move(image), {}};
    m_shared->registered[std::move(uri)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void ImageLoader::forget(const std::string& uri) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.erase(uri);
    m_shared->registered.erase(uri);
    m_shared->evictable.erase(uri);
}

void ImageLoader::clear() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.clear();
    m_shared->registered.clear();
    m_shared->evictable.clear();
}

void ImageLoader::evict(const std::string& uri) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.erase(uri);
    if (m_shared->evictable.erase(uri)) m_shared->registered.erase(uri);
}

size_t ImageLoader::decoded_count() const {
    std::lock_guard lock(m_shared->mutex);
    size_t n = 0;
    for (const auto& [uri, entry] : m_shared->entries) n += entry.state.image != nullptr;
    return n;
}

ImageState ImageLoader::peek(const std::string& uri) const {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->entries.find(uri);
    if (it == m_shared->entries.end()) return {ImageStatus::Failed, nullptr, {}};
    return it->second.state;
}

ImageState ImageLoader::load(const std::string& uri) {
    const std::shared_ptr<Shared>& shared = m_shared;
    uint64_t generation = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    FetchFunction fetch;
    {
        std::lock_guard lock(shared->mutex);
        if (auto it = shared->entries.find(uri); it != shared->entries.end()) return it->second.state;
        generation = shared->next_generation++;
        auto& entry = shared->entries[uri];
        entry.generation = generation;
        auto fail = [&](std::string message) {
            entry.state = {ImageStatus::Failed, nullptr, uri + ": " + std::move(message)};
            return entry.state;
        };
        if (uri.starts_with("bytes://")) {
            auto found = shared->registered.find(uri);
            if (found == shared->registered.end()) return fail("no bytes are registered under this address");
            bytes = found->second;
        } else if (uri.starts_with("file://")) {
            if (file_uri_path(uri).empty()) return fail("not a local file address");
        } else if (uri.starts_with("http://") || uri.starts_with("https://")) {
            if (!shared->fetch) return fail("web images cannot be fetched here");
            fetch = shared->fetch;
        } else if (auto found = shared->registered.find(uri); found != shared->registered.end()) {
            bytes = found->second;
        } else {
            return fail("unsupported image address");
        }
    }

    if (bytes) {
        shared->run([shared, uri, generation, bytes] { shared->finish_decode(uri, generation, *bytes); });
    } else if (fetch) {
        std::weak_ptr<Shared> weak = shared;
        fetch(uri, [weak, uri, generation](FetchResult result) {
            auto alive = weak.lock();
            if (!alive) return;
            if (!result.error.empty()) {
                alive->finish(uri, generation, {ImageStatus::Failed, nullptr, uri + ": " + result.error});
                return;
            }
            auto fetched = std::make_shared<const std::vector<uint8_t>>(std::move(result.bytes));
            alive->run([alive, uri, generation, fetched] { alive->finish_decode(uri, generation, *fetched); });
        });
    } else {
        shared->run([shared, uri, generation] {
            FetchResult file = read_file(file_uri_path(uri), shared->limits.max_bytes);
            if (!file.error.empty()) {
                shared->finish(uri, generation, {ImageStatus::Failed, nullptr, uri + ": " + file.error});
                return;
            }
            shared->finish_decode(uri, generation, file.bytes);
        });
    }
    return peek(uri);
}

}  // namespace gui
