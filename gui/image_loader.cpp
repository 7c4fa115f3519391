#include "gui/image_loader.hpp"

// Only for the types and signatures: librsvg is opened at run time.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <webp/decode.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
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

DecodedImage decode_svg(std::span<const uint8_t> bytes, const ImageLimits& limits) {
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

}  // namespace

std::string svg_library_error(const char* soname) { return open_svg_library(soname).error; }

DecodedImage decode_image(std::span<const uint8_t> bytes, const ImageLimits& limits) {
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
            return decode_svg(bytes, limits);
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
        DecodedImage decoded = decode_image(bytes, limits);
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
