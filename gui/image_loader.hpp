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
    // A loader keeps at most this many bytes of decoded pixels (the textures made from
    // them take as much again) beyond those of the pictures drawn in the latest passes.
    size_t budget_bytes = size_t{96} * 1024 * 1024;
};

// The box a picture is shown in, in pixels. A picture is decoded to fit in it (to fill it
// when `cover`, for a picture stretched to the box), never larger than its own size but
// for an SVG, which is drawn at the box's size. An empty box asks for the picture's own size.
struct ImageBox {
    float width = 0;
    float height = 0;
    bool cover = false;

    bool empty() const { return !(width > 0) || !(height > 0); }
};

// The pixels a picture of `natural` size is decoded at for `box` (SVGs: `vector`, kept
// within the limits' sides and pixel count).
kestrine::ImageSize decoded_size(kestrine::Vector natural, ImageBox box, bool vector, const ImageLimits& limits);
// The size an SVG that asks for width x height pixels is drawn at without a box: scaled
// down, keeping its shape, to fit the limits.
kestrine::ImageSize svg_size_within(double width, double height, const ImageLimits& limits);

struct DecodedImage {
    // Set on success; its source_size is the picture's own size (an SVG's as drawn
    // without a box), whatever size it was decoded at.
    std::shared_ptr<const kestrine::PixelImage> image;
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
DecodedImage decode_image(std::span<const uint8_t> bytes, const ImageLimits& limits = {}, DecodeStop* stop = nullptr,
                          ImageBox box = {});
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
    // The picture's own size once it has been decoded (also while it is decoded again).
    kestrine::Vector natural{0, 0};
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
    // Bytes of decoded pixels held, and the most held beyond the pictures being drawn.
    size_t decoded_bytes() const;
    void set_budget(size_t bytes);

    // The address's state; the first ask starts loading it, decoded for `box`. A picture
    // held smaller than the box asks for is decoded again (the smaller one shows meanwhile).
    // `pass` numbers the frame that draws it (0: the latest pass).
    ImageState load(const std::string& uri, ImageBox box = {}, uint64_t pass = 0);
    // Ends pass `pass`: while the decoded pixels are over the budget, the pictures drawn
    // least recently, not in this pass or the one before, are let go (their bytes stay, and
    // the next load decodes them again).
    void end_pass(uint64_t pass);
    // The addresses whose pictures were let go since the last call.
    std::vector<std::string> take_dropped();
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
