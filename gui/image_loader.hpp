#pragma once
// Image decoding (PNG, JPEG, GIF, WebP, SVG, recognised by their bytes) and
// loading by address with a cache: "bytes://…" for bytes the application
// registers, "file://…" for files, and http(s) through a fetch function the
// application provides, so the toolkit needs no network client of its own.
// Files are read and images decoded off the GUI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/src/image.hpp"

namespace gui {

enum class ImageFormat : uint8_t { Unknown, Png, Jpeg, Gif, Webp, Svg };

// The format the bytes announce by their first bytes.
ImageFormat detect_image_format(std::span<const uint8_t> bytes);

struct ImageLimits {
    // Images larger than this on either side are refused (SVGs are scaled down
    // to fit instead).
    size_t max_side = 8192;
    // At most this many pixels in all.
    size_t max_pixels = size_t{32} * 1024 * 1024;
    // Encoded sizes above this are refused before decoding.
    size_t max_bytes = size_t{64} * 1024 * 1024;
    // SVGs are drawn at their own size times this (their pixel density).
    float svg_scale = 1.0f;
    // An SVG is drawn in a process of its own, which may spend this much processor time
    // and this much memory beyond what it starts with; one that needs more is refused.
    double svg_cpu_seconds = 3;
    size_t svg_memory_bytes = size_t{1} << 30;
};

struct DecodedImage {
    std::shared_ptr<const kestrine::PixelImage> image;  // set on success
    std::string error;                                  // set on failure

    bool ok() const { return image != nullptr; }
};

// Lets another thread end the decodes it is handed: an SVG being drawn is abandoned at
// once (its drawing process is killed) and later decodes fail without starting.
class DecodeStop {
public:
    void stop();
    bool stopped() const;
    // For the decoder: the drawing processes to kill (at once when already stopped).
    void add_process(int pid);
    void remove_process(int pid);

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<int> processes_;
};

// Decodes any supported format; malformed or oversized input gives an error, and so
// does an SVG that needs more than the limits allow to draw.
DecodedImage decode_image(std::span<const uint8_t> bytes, const ImageLimits& limits = {}, DecodeStop* stop = nullptr);
// How many decodes this process has started, of any format and outcome.
uint64_t decodes_started();

// SVG images are drawn by librsvg, which the first SVG opens at run time
// (librsvg-2.so.2). What opening the library `soname` that way reports: empty when it
// loads and has every function the decoder uses, else the error text.
std::string svg_library_error(const char* soname);

enum class ImageStatus : uint8_t { Pending, Ready, Failed };

struct ImageState {
    ImageStatus status = ImageStatus::Pending;
    std::shared_ptr<const kestrine::PixelImage> image;  // when ready
    std::string error;                                  // when failed
};

struct FetchResult {
    std::vector<uint8_t> bytes;
    std::string error;  // non-empty when the fetch failed
};

// Fetches an http(s) address and calls `done` once, from any thread.
using FetchFunction = std::function<void(const std::string& url, std::function<void(FetchResult)> done)>;
// Runs a piece of work somewhere other than the GUI thread.
using Executor = std::function<void(std::function<void()>)>;

class ImageLoader {
public:
    // Without an executor the loader runs its own background thread, started by the
    // first load that needs it.
    explicit ImageLoader(ImageLimits limits = {}, Executor executor = nullptr);
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    void set_fetch(FetchFunction fetch);
    // Called from the thread that finished a load, e.g. to request a repaint.
    void set_on_ready(std::function<void()> on_ready);

    // Bytes served under `uri` (conventionally "bytes://…"); a cached result
    // for the same address is forgotten. Evictable bytes leave with their decoded
    // image (their owner registers them again when it needs them).
    void register_bytes(std::string uri, std::vector<uint8_t> bytes, bool evictable = false);
    // Bytes that were decoded already, with their image: ready without a second decode.
    void register_decoded(std::string uri, std::vector<uint8_t> bytes, std::shared_ptr<const kestrine::PixelImage> image);
    void forget(const std::string& uri);
    void clear();
    // Drops the decoded image of `uri` (and its bytes when evictable); the next
    // load starts again from the source.
    void evict(const std::string& uri);
    size_t decoded_count() const;

    // The address's state; the first ask starts loading it.
    ImageState load(const std::string& uri);
    // The state without starting anything (Failed with no error when unknown).
    ImageState peek(const std::string& uri) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The path of a "file://" address with percent escapes decoded, or empty when
// the address is not a local file.
std::string file_uri_path(std::string_view uri);

}  // namespace gui
