/*
 * Turns encoded image bytes into premultiplied pixels and keeps the results by address for a
 * drawing loop. decode_image picks a decoder from the leading bytes; each decoder checks the
 * declared size, asks decoded_size how many pixels the box needs and, where its library allows,
 * shrinks while it reads. SVGs are drawn by a second process of the same program, caught before
 * main by maybe_serve_svg_drawing. ImageLoader keeps one entry per address behind one mutex;
 * decodes run without that mutex and come back through finish_decode, which drops results of an
 * older generation. The pass number given to load and end_pass decides what trim may let go.
 */
#include "gui/image_loader.hpp"

// Only for the types and signatures: librsvg is opened at run time.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <png.h>
// After the standard headers it needs.
#include <cstdio>
#include <jpeglib.h>
#include <csetjmp>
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
#include <optional>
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

// The length test comes first, so a span shorter than the prefix is never read past its end. A
// literal prefix is measured up to its first NUL, so signatures with a zero byte inside need an
// explicit length.
bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// How far into a text file the "<svg" tag may appear (after declarations and comments).
constexpr size_t kSvgSniffBytes = 4096;

// A guess from the text alone: after an optional byte order mark and white space the first
// character must be '<', and "<svg" must lie wholly inside the first kSvgSniffBytes. Other markup
// with an early <svg> tag passes too and is left to the SVG parser to accept or refuse.
bool looks_like_svg(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kSvgSniffBytes));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') return false;
    return text.find("<svg") != std::string_view::npos;
}

}  // namespace

// Fixed binary signatures are tried first; the looser text search for SVG comes last, so it only
// sees bytes that match none of them.
ImageFormat detect_image_format(std::span<const uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
    // In a RIFF file bytes 4 to 7 hold a length, which is not looked at here; the form name
    // follows at byte 8. Twelve bytes are needed before that name can be compared.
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
    // The parameters are signed so that a negative size from a decoder is caught here, before the
    // conversion to unsigned would make it huge.
    if (width <= 0 || height <= 0) return "the image has no pixels";
    const auto w = static_cast<unsigned long long>(width);
    const auto h = static_cast<unsigned long long>(height);
    // Both sides are tested before the product, and the tests stop at the first that holds: w * h
    // is computed only for sides within max_side, so it cannot wrap while max_side is below 2^32.
    if (w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels)
        return "the image is too large (" + std::to_string(w) + "x" + std::to_string(h) + ")";
    // An empty text means the size is accepted; callers test for that.
    return {};
}

// Averages rows of premultiplied pixels down to a smaller size, a row at a time, so that a
// large picture never has to be held whole at its own size.
class Shrinker {
public:
    // Neither target side may be larger than the source side: a target column that no source
    // column maps to would come out clear. The image's pixels are reserved in full, as flush
    // appends to them one target row at a time.
    Shrinker(size_t from_width, size_t from_height, size_t to_width, size_t to_height)
        : from_height_(from_height), to_width_(to_width), to_height_(to_height), column_(from_width),
          per_column_(to_width, 0), sums_(to_width * 4, 0) {
        for (size_t x = 0; x < from_width; ++x) {
            // The division rounds down, which spreads the source columns as evenly as whole
            // columns allow. Shrinking 5 columns to 2 gives targets 0, 0, 0, 1, 1, so per_column_
            // becomes 3 and 2.
            column_[x] = static_cast<uint32_t>(x * to_width / from_width);
            ++per_column_[column_[x]];
        }
        image_ = std::make_shared<kestrine::PixelImage>();
        image_->size = {to_width, to_height};
        image_->pixels.reserve(to_width * to_height);
    }

    // Adds one source row to the running sums and writes a target row once its last source row is
    // in. Rows must come top to bottom, each with as many pixels as column_ has entries, and no
    // more of them than from_height_.
    void add_row(const kestrine::Color* row) {
        for (size_t x = 0; x < column_.size(); ++x) {
            uint64_t* sum = &sums_[column_[x] * 4];
            sum[0] += row[x].r;
            sum[1] += row[x].g;
            sum[2] += row[x].b;
            sum[3] += row[x].a;
        }
        ++rows_;
        // Rows are grouped like columns. For 5 rows shrunk to 2, rows 0 to 2 belong to target 0;
        // after row 2, y_ is 3 and 3 * 2 / 5 is 1, which differs from 0, so the first target row
        // is flushed. Rows 3 and 4 make the second.
        const size_t target = y_ * to_height_ / from_height_;
        ++y_;
        if (y_ == from_height_ || y_ * to_height_ / from_height_ != target) flush();
    }

    // Straight-alpha RGBA bytes, premultiplied first so that clear pixels do not darken
    // their neighbours.
    void add_rgba_row(const uint8_t* rgba) {
        // One scratch row serves every call: after the first call its size is already right and
        // nothing is allocated.
        premultiplied_.resize(column_.size());
        for (size_t x = 0; x < column_.size(); ++x, rgba += 4)
            premultiplied_[x] = kestrine::image::premultiply(rgba[0], rgba[1], rgba[2], rgba[3]);
        add_row(premultiplied_.data());
    }

    // Hands the image over and leaves image_ null, so it can be called once only, after the last
    // row. The stored source_size is the picture's own size, not the shrunk one.
    std::shared_ptr<kestrine::PixelImage> finish(kestrine::Vector natural) {
        image_->pixels.resize(to_width_ * to_height_);  // rows a short source left out stay clear
        image_->source_size = natural;
        return std::move(image_);
    }

private:
    // Turns the sums into one row of averages and clears them for the next. It must run before a
    // row of another target is added, as the sums do not record which target row they belong to.
    void flush() {
        for (size_t x = 0; x < to_width_; ++x) {
            const uint64_t count = static_cast<uint64_t>(per_column_[x]) * rows_;
            uint64_t* sum = &sums_[x * 4];
            // Half the count is added first, so the division rounds to the nearest value: 6 pixels
            // that sum to 1000 give (1000 + 3) / 6 = 167 rather than 166. A count of zero gives 0
            // instead of a division by zero.
            auto mean = [&](uint64_t v) { return static_cast<uint8_t>(count ? (v + count / 2) / count : 0); };
            image_->pixels.push_back({mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])});
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
        rows_ = 0;
    }

    size_t from_height_;
    size_t to_width_;
    size_t to_height_;
    // The target column of each source column. Its length is the source width, which add_row and
    // add_rgba_row use as their row length.
    std::vector<uint32_t> column_;
    // How many source columns feed each target column; times rows_ this is the number of pixels in
    // a sum.
    std::vector<uint32_t> per_column_;
    // Four totals (r, g, b, a) for each target column. They are 64 bits wide because a 32-bit
    // total of pixels at 255 would overflow after about 16.8 million of them.
    std::vector<uint64_t> sums_;
    std::vector<kestrine::Color> premultiplied_;
    // Source rows taken so far, over the whole picture.
    size_t y_ = 0;
    // Source rows in the current sums, since the last flush.
    uint64_t rows_ = 0;
    std::shared_ptr<kestrine::PixelImage> image_;
};

// A whole decoded picture in straight-alpha RGBA bytes, made no larger than the box asks.
DecodedImage from_rgba(size_t width, size_t height, const uint8_t* rgba, ImageBox box, const ImageLimits& limits) {
    const kestrine::Vector natural{static_cast<float>(width), static_cast<float>(height)};
    const kestrine::ImageSize target = decoded_size(natural, box, false, limits);
    // decoded_size caps the scale of a raster picture at 1, so this holds when no shrinking is
    // asked for and the pixels can be converted in one go.
    if (target[0] >= width && target[1] >= height) {
        auto image = std::make_shared<kestrine::PixelImage>(kestrine::PixelImage::from_rgba_unmultiplied(
            {width, height}, std::span<const uint8_t>(rgba, width * height * 4)));
        return {std::move(image), {}};
    }
    Shrinker shrink(width, height, target[0], target[1]);
    for (size_t y = 0; y < height; ++y) shrink.add_rgba_row(rgba + y * width * 4);
    return {shrink.finish(natural), {}};
}

// Pixels above which a picture decoded whole waits for its turn.
constexpr size_t kLargeWholeDecode = size_t{4} << 20;

// Decodes GIFs, interlaced PNGs and CMYK or YCCK JPEGs. The header is read on its own first, so
// that an oversized picture is refused before its pixels are allocated. For an animated GIF this
// gives the first frame.
DecodedImage decode_with_stb(std::span<const uint8_t> bytes, const ImageLimits& limits, ImageBox box) {
    // stb takes the length as an int.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return failure("the image file is too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return failure(std::string("cannot read the image header: ") + stbi_failure_reason());
    if (auto problem = check_size(width, height, limits); !problem.empty()) return failure(problem);
    // These formats are decoded whole before they are shrunk: large ones take turns, so
    // that no more than one such picture lives whole in memory at a time.
    static std::mutex whole_turns;
    // Made without locking; the next line locks it for large pictures only. 2048x2048 is exactly
    // 4194304 pixels and does not wait, 2049x2048 does. Once taken, the lock lasts until the
    // function returns, so it covers the shrinking and the release of the full-size pixels too.
    std::unique_lock<std::mutex> turn(whole_turns, std::defer_lock);
    if (static_cast<size_t>(width) * static_cast<size_t>(height) > kLargeWholeDecode) turn.lock();
    // The last argument asks for four channels whatever the file has; `channels` receives the
    // file's own count and is not used to size anything.
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (!pixels) return failure(std::string("cannot decode the image: ") + stbi_failure_reason());
    DecodedImage result;
    // The load wrote width and height anew, so they are checked again before they serve as the
    // bounds for reading `pixels`. Both branches go on to the stbi_image_free below.
    if (auto problem = check_size(width, height, limits); !problem.empty()) {
        result = failure(problem);
    } else {
        result = from_rgba(static_cast<size_t>(width), static_cast<size_t>(height), pixels, box, limits);
    }
    stbi_image_free(pixels);
    return result;
}

// PNGs are read a row at a time and shrunk as they come, so one far larger than its box
// never lives whole in memory. libpng reports errors by a long jump: the frames it jumps
// over hold plain data only.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Borrowed from the caller's span, which must stay valid until the last row has been read.
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Offset of the next byte to hand out; never above size.
    size_t at = 0;
    // Filled by png_fail before it jumps. A plain array, so nothing has to be destroyed or freed
    // when the jump skips frames.
    char error[200] = {};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int interlace = 0;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap. png_error does not return: it ends
    // in the long jump of png_fail, so the copy below runs only when all n bytes are there.
    if (n > read->size - read->at) png_error(png, "the file ends early");
    std::memcpy(out, read->data + read->at, n);
    read->at += n;
}

// libpng requires that its error function does not return. The message is copied, cut to fit the
// array, and control goes to the setjmp made last, so each function that calls into libpng after
// the set-up makes its own.
void png_fail(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(read->error, sizeof read->error, "%s", message ? message : "broken PNG");
    png_longjmp(png, 1);
}

// Stands in for libpng's default handler, which prints warnings to standard error.
void png_warning_ignored(png_structp, png_const_charp) {}

// Reads everything up to the pixels and asks libpng to convert every kind of PNG to 8-bit RGBA.
// False means libpng jumped back here, with the reason in r.error.
bool png_read_header(PngRead& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r, png_read_bytes);
    png_read_info(r.png, r.info);
    int depth = 0;
    int colour = 0;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &depth, &colour, &r.interlace, nullptr, nullptr);
    // Expanding turns palette colours into RGB, small grey depths into 8 bits and a tRNS chunk
    // into a real alpha channel. With 16-bit samples cut to 8 and grey spread to RGB, what may
    // still be missing is alpha, which the filler supplies.
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
    // A file with a tRNS chunk already gets its alpha from the expansion above, so the opaque
    // filler byte is added only where neither source of alpha exists.
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    // Makes the row size reported by png_get_rowbytes include the conversions, which decode_png
    // checks. Interlaced files are skipped because decode_png passes them to stb instead.
    if (r.interlace == PNG_INTERLACE_NONE) png_read_update_info(r.png, r.info);
    return true;
}

// Needs its own setjmp: the one in png_read_header became invalid when that function returned. The
// same row buffer is used for every row, so `take` must copy what it wants to keep. Chunks after
// the pixels are left unread, as png_read_end is not called.
bool png_read_rows(PngRead& r, png_bytep row, void (*take)(void*, const uint8_t*), void* context) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    for (png_uint_32 y = 0; y < r.height; ++y) {
        png_read_row(r.png, row, nullptr);
        take(context, row);
    }
    return true;
}

struct PngFreer {
    PngRead* read;
    ~PngFreer() { png_destroy_read_struct(&read->png, &read->info, nullptr); }
};

DecodedImage decode_png(std::span<const uint8_t> bytes, const ImageLimits& limits, ImageBox box) {
    PngRead r;
    r.data = bytes.data();
    r.size = bytes.size();
    // `r` is given to libpng by address, here for errors and later for reading, so it must stay
    // where it is until the reader is destroyed.
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_fail, png_warning_ignored);
    if (!r.png) return failure("cannot read the image header: out of memory");
    // Made before the info struct exists: the destructor looks at both pointers when it runs, so
    // every return from here on frees whatever has been made by then.
    PngFreer freer{&r};
    r.info = png_create_info_struct(r.png);
    if (!r.info) return failure("cannot read the image header: out of memory");
    // Sides past these are not a picture; text chunks are not kept at all.
    png_set_user_limits(r.png, 65535, 65535);
    png_set_chunk_malloc_max(r.png, size_t{8} << 20);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Like the other decoders, damaged checksums are not held against a picture.
    png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    if (!png_read_header(r)) return failure(std::string("cannot read the image header: ") + r.error);
    if (auto problem = check_size(r.width, r.height, limits); !problem.empty()) return failure(problem);
    // Interlaced rows come in passes over the whole picture: decoded whole instead.
    if (r.interlace != PNG_INTERLACE_NONE) return decode_with_stb(bytes, limits, box);
    // `row` below holds width * 4 bytes and png_read_row fills a whole libpng row, so any other
    // layout would write past its end.
    if (png_get_rowbytes(r.png, r.info) != size_t{r.width} * 4) return failure("cannot decode the image: unexpected row layout");

    const kestrine::Vector natural{static_cast<float>(r.width), static_cast<float>(r.height)};
    const kestrine::ImageSize target = decoded_size(natural, box, false, limits);
    std::vector<uint8_t> row(size_t{r.width} * 4);
    std::optional<Shrinker> shrink;
    std::shared_ptr<kestrine::PixelImage> whole;
    // Exactly one of `shrink` and `whole` gets set: the first averages rows as they arrive, the
    // second collects them at full size.
    if (target[0] < r.width || target[1] < r.height) {
        shrink.emplace(r.width, r.height, target[0], target[1]);
    } else {
        whole = std::make_shared<kestrine::PixelImage>();
        whole->size = {r.width, r.height};
        whole->source_size = natural;
        whole->pixels.reserve(size_t{r.width} * r.height);
    }
    // The row callback is a plain function pointer, so the lambda below cannot capture anything;
    // what it needs travels through the void pointer in this struct.
    struct Sink {
        Shrinker* shrink;
        kestrine::PixelImage* whole;
        size_t width;
    } sink{shrink ? &*shrink : nullptr, whole.get(), r.width};
    auto take = [](void* context, const uint8_t* rgba) {
        auto* s = static_cast<Sink*>(context);
        if (s->shrink) {
            s->shrink->add_rgba_row(rgba);
        } else {
            for (size_t x = 0; x < s->width; ++x, rgba += 4)
                s->whole->pixels.push_back(kestrine::image::premultiply(rgba[0], rgba[1], rgba[2], rgba[3]));
        }
    };
    if (!png_read_rows(r, row.data(), take, &sink)) return failure(std::string("cannot decode the image: ") + r.error);
    if (shrink) return {shrink->finish(natural), {}};
    return {std::move(whole), {}};
}

// JPEGs are decoded at a fraction of their size where the box allows (the decoder scales
// by 1/2, 1/4 or 1/8 as it goes), then shrunk a row at a time. libjpeg also reports errors
// by a long jump over frames that hold plain data only.
struct JpegRead {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // Set anew by each function here that calls into libjpeg, as a jump to a function that has
    // already returned is undefined.
    jmp_buf jump{};
    // JMSG_LENGTH_MAX is the buffer size libjpeg's format_message expects.
    char error[JMSG_LENGTH_MAX] = {};
    // Set once jpeg_create_decompress has come back; until then there is nothing for JpegFreer to
    // destroy.
    bool made = false;
};

// libjpeg's error_exit must not return. client_data leads from the library's struct back to the
// JpegRead that holds the jump point, and the text is formatted before the jump, while the error's
// details are still in place.
void jpeg_fail(j_common_ptr info) {
    auto* read = reinterpret_cast<JpegRead*>(info->client_data);
    (*info->err->format_message)(info, read->error);
    std::longjmp(read->jump, 1);
}

// libjpeg reports damage it can get past, such as a file that is cut short, through this call.
// Ignoring it keeps the rows the library could still produce.
void jpeg_warning_ignored(j_common_ptr, int) {}

bool jpeg_read_header_of(JpegRead& r, const uint8_t* data, size_t size) {
    if (setjmp(r.jump)) return false;
    jpeg_create_decompress(&r.info);
    r.made = true;
    jpeg_mem_src(&r.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r.info, TRUE);
    return true;
}

// Asks for 1/denominator of the full size and for RGBA rows, a colour space of libjpeg-turbo whose
// fourth byte is filler. The real output size is known only after this call, so decode_jpeg reads
// output_width and output_height afterwards.
bool jpeg_start(JpegRead& r, unsigned denominator) {
    if (setjmp(r.jump)) return false;
    r.info.scale_num = 1;
    r.info.scale_denom = denominator;
    r.info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&r.info);
    return true;
}

// Hands rows to `take` one by one, reusing a single buffer. The decompressor is not finished here;
// JpegFreer destroys it in whatever state it was left, after success and after an error.
bool jpeg_read_rows(JpegRead& r, uint8_t* row, void (*take)(void*, const uint8_t*), void* context) {
    if (setjmp(r.jump)) return false;
    while (r.info.output_scanline < r.info.output_height) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&r.info, rows, 1) != 1) return false;
        take(context, row);
    }
    return true;
}

struct JpegFreer {
    JpegRead* read;
    ~JpegFreer() {
        if (read->made) jpeg_destroy_decompress(&read->info);
    }
};

DecodedImage decode_jpeg(std::span<const uint8_t> bytes, const ImageLimits& limits, ImageBox box) {
    JpegRead r;
    r.info.err = jpeg_std_error(&r.errors);
    r.errors.error_exit = jpeg_fail;
    r.errors.emit_message = jpeg_warning_ignored;
    // Set before jpeg_create_decompress, which clears the rest of the struct but keeps err and
    // client_data, so that an error inside that very call can already find its way back.
    r.info.client_data = &r;
    JpegFreer freer{&r};
    if (!jpeg_read_header_of(r, bytes.data(), bytes.size())) return failure(std::string("cannot read the image header: ") + r.error);
    const size_t width = r.info.image_width;
    const size_t height = r.info.image_height;
    if (auto problem = check_size(static_cast<long long>(width), static_cast<long long>(height), limits); !problem.empty())
        return failure(problem);
    // Colour spaces the decoder cannot turn into RGBA itself (CMYK) go the whole way.
    if (r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK) return decode_with_stb(bytes, limits, box);
    const kestrine::Vector natural{static_cast<float>(width), static_cast<float>(height)};
    const kestrine::ImageSize target = decoded_size(natural, box, false, limits);
    // Finds the largest reduction that still leaves at least the target on both sides, rounding up
    // as libjpeg does. For 4000x3000 and a target of 600x450, 1/4 gives 1000x750 but 1/8 gives
    // 500x375, too small, so the result is 4 and Shrinker does the rest. A target of 500x375 gets
    // 8.
    unsigned denominator = 1;
    while (denominator < 8 && (width + denominator * 2 - 1) / (denominator * 2) >= target[0] &&
           (height + denominator * 2 - 1) / (denominator * 2) >= target[1])
        denominator *= 2;
    if (!jpeg_start(r, denominator)) return failure(std::string("cannot decode the image: ") + r.error);
    const size_t out_width = r.info.output_width;
    const size_t out_height = r.info.output_height;
    // The row buffer is sized for four bytes a pixel, so any other component count has to be
    // refused before a row is read.
    if (r.info.output_components != 4 || out_width == 0 || out_height == 0) return failure("cannot decode the image: unexpected layout");
    std::vector<uint8_t> row(out_width * 4);
    std::optional<Shrinker> shrink;
    std::shared_ptr<kestrine::PixelImage> whole;
    if (target[0] < out_width || target[1] < out_height) {
        // The minimum keeps Shrinker's rule that neither target side is larger than its source,
        // which here is the already reduced picture.
        shrink.emplace(out_width, out_height, std::min(target[0], out_width), std::min(target[1], out_height));
    } else {
        whole = std::make_shared<kestrine::PixelImage>();
        whole->size = {out_width, out_height};
        // The size in the file, not the reduced one: finish_decode copies it into the entry as
        // `natural`, and later calls of decoded_size start from it.
        whole->source_size = natural;
        whole->pixels.reserve(out_width * out_height);
    }
    struct Sink {
        Shrinker* shrink;
        kestrine::PixelImage* whole;
        size_t width;
    } sink{shrink ? &*shrink : nullptr, whole.get(), out_width};
    auto take = [](void* context, const uint8_t* rgba) {
        auto* s = static_cast<Sink*>(context);
        if (s->shrink) {
            s->shrink->add_rgba_row(rgba);
        } else {
            // A JPEG has no transparency, so the pixels are stored as opaque and need no
            // premultiplying.
            for (size_t x = 0; x < s->width; ++x, rgba += 4) s->whole->pixels.push_back({rgba[0], rgba[1], rgba[2], 255});
        }
    };
    if (!jpeg_read_rows(r, row.data(), take, &sink)) return failure(std::string("cannot decode the image: ") + r.error);
    if (shrink) return {shrink->finish(natural), {}};
    return {std::move(whole), {}};
}

DecodedImage decode_webp(std::span<const uint8_t> bytes, const ImageLimits& limits, ImageBox box) {
    WebPDecoderConfig config;
    // Fails when the library's decoder interface does not match the header this was compiled with.
    if (!WebPInitDecoderConfig(&config)) return failure("cannot decode the WebP image");
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
        return failure("cannot read the WebP header");
    const int width = config.input.width;
    const int height = config.input.height;
    if (auto problem = check_size(width, height, limits); !problem.empty()) return failure(problem);
    const kestrine::Vector natural{static_cast<float>(width), static_cast<float>(height)};
    const kestrine::ImageSize target = decoded_size(natural, box, false, limits);
    // The decoder scales as it goes, so a large picture is never whole at its own size.
    if (target[0] < static_cast<size_t>(width) || target[1] < static_cast<size_t>(height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(target[0]);
        config.options.scaled_height = static_cast<int>(target[1]);
    }
    config.output.colorspace = MODE_RGBA;
    // The output buffer is allocated by the library, so it is released after a failed decode as
    // well as at the end.
    if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
        WebPFreeDecBuffer(&config.output);
        return failure("cannot decode the WebP image");
    }
    const auto out_width = static_cast<size_t>(config.output.width);
    const auto out_height = static_cast<size_t>(config.output.height);
    // A view into the library's buffer, valid until WebPFreeDecBuffer; the pixels are copied out
    // before that.
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    auto image = std::make_shared<kestrine::PixelImage>();
    image->size = {out_width, out_height};
    image->source_size = natural;
    image->pixels.reserve(out_width * out_height);
    for (size_t y = 0; y < out_height; ++y) {
        // Rows start `stride` bytes apart, which can be more than out_width * 4. MODE_RGBA gives
        // straight alpha, hence the premultiplying below.
        const uint8_t* p = rgba.rgba + static_cast<ptrdiff_t>(y) * rgba.stride;
        for (size_t x = 0; x < out_width; ++x, p += 4)
            image->pixels.push_back(kestrine::image::premultiply(p[0], p[1], p[2], p[3]));
    }
    WebPFreeDecBuffer(&config.output);
    return {std::move(image), {}};
}

// The functions of librsvg and of the cairo and GObject libraries it brings along.
// The library and its dependency chain are large and most sessions never show an
// SVG, so they are opened by the first one instead of at start-up.
struct SvgLibrary {
    // decltype takes each type from the headers without using the function, so the program needs
    // no link to these libraries and a wrong call is still a compile error.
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

// Looks up one function and stores it in `out`, null when it is missing. Only the first missing
// name is written to `error`, so the message points at the earliest gap even if many lookups fail
// after it.
template <class F>
bool find_symbol(void* lib, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string("the SVG library has no function ") + name;
    return out != nullptr;
}

// Gives back either a complete table with an empty error, or an error text and pointers that must
// not be called. Callers have to test `error` before using anything else.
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
    // dlsym on this handle also searches the libraries librsvg depends on, which is how the
    // GObject and cairo names below are found.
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
    // Closing the library leaves the pointers that were found dangling, which is why a non-empty
    // error makes the whole table unusable.
    if (!e.empty()) {
        e += std::string(" (in ") + soname + ")";
        dlclose(lib);
    }
    return api;
}

constexpr const char* kSvgLibrary = "librsvg-2.so.2";

// Opened by the first call and kept. A failure is kept too, so a missing library is not tried
// again in the same process. Initialising a function's static is thread-safe in C++.
const SvgLibrary& svg_library() {
    static const SvgLibrary api = open_svg_library(kSvgLibrary);
    return api;
}

// Owners for the C handles of the SVG path.
struct GObjectDeleter {
    // unique_ptr skips null handles, and a handle can only exist once the library was found
    // complete, so the table is usable here and in the two deleters below.
    void operator()(RsvgHandle* handle) const { svg_library().object_unref(handle); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { svg_library().surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cr) const { svg_library().destroy(cr); }
};

// Takes over `error`: the message is copied and the GError freed, so the caller must not touch it
// afterwards. A null error gives just `what`.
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
    // This succeeds only when width and height can be turned into pixels, which a size in percent
    // cannot. Then the view box counts as pixels: "0 0 24 24" gives 24 by 24.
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
DecodedImage draw_svg(std::span<const uint8_t> bytes, const ImageLimits& limits, ImageBox box) {
    // Two sizes are worked out: the drawing's own size, scaled by svg_scale and fitted to the
    // limits, becomes source_size, and the box decides the pixels really drawn. A 24x24 drawing at
    // scale 2 is 48x48 of its own; in a 96x96 box it is drawn at 96x96, as a vector picture may
    // grow.
    const SvgLibrary& svg = svg_library();
    if (!svg.error.empty()) return failure(svg.error);
    GError* error = nullptr;
    // Made from bytes with no base file, so the SVG cannot pull in other files.
    std::unique_ptr<RsvgHandle, GObjectDeleter> handle(svg.new_from_data(bytes.data(), bytes.size(), &error));
    if (!handle) return failure(take_error(error, "cannot read the SVG"));
    double width = 0;
    double height = 0;
    if (!svg_size(svg, handle.get(), width, height)) return failure("the SVG has no size");
    const kestrine::ImageSize own = svg_size_within(width * limits.svg_scale, height * limits.svg_scale, limits);
    if (own[0] == 0 || own[1] == 0) return failure("the SVG has no size");
    const kestrine::Vector natural{static_cast<float>(own[0]), static_cast<float>(own[1])};
    const kestrine::ImageSize target = decoded_size(natural, box, true, limits);
    const int pixel_width = static_cast<int>(target[0]);
    const int pixel_height = static_cast<int>(target[1]);
    if (auto problem = check_size(pixel_width, pixel_height, limits); !problem.empty()) return failure(problem);

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        svg.image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height));
    if (svg.surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return failure("cannot allocate the SVG image");
    {
        // The cairo context ends with this block, before the surface is flushed and its memory
        // read.
        std::unique_ptr<cairo_t, CairoDeleter> cr(svg.create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(pixel_width), static_cast<double>(pixel_height)};
        if (!svg.render_document(handle.get(), cr.get(), &viewport, &error))
            return failure(take_error(error, "cannot draw the SVG"));
    }
    // Cairo asks for a flush before its pixel memory is read directly, as drawing may still be
    // pending.
    svg.surface_flush(surface.get());
    const unsigned char* data = svg.image_surface_get_data(surface.get());
    const int stride = svg.image_surface_get_stride(surface.get());
    auto image = std::make_shared<kestrine::PixelImage>();
    image->size = {static_cast<size_t>(pixel_width), static_cast<size_t>(pixel_height)};
    image->source_size = natural;
    image->pixels.reserve(static_cast<size_t>(pixel_width) * static_cast<size_t>(pixel_height));
    for (int y = 0; y < pixel_height; ++y) {
        // The stride is cairo's own row length in bytes and can be larger than four times the
        // width.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < pixel_width; ++x) {
            // Cairo's pixels are premultiplied ARGB in native byte order, like ours but for the order.
            const uint32_t p = row[x];
            // The shifts take the channels out of the native 32-bit value: 0x80402010 has alpha
            // 0x80, red 0x40, green 0x20 and blue 0x10, and is stored in the order r, g, b, a.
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
// The first field of a request. Standard input that does not start with it ends the drawing
// process with code 2 before any other field is used.
constexpr uint32_t kSvgRequestMagic = 0x43565347;
// A drawing process that neither finishes nor spends its processor time (a machine
// busy elsewhere, a stopped process) is given up after this long.
constexpr auto kSvgWallLimit = std::chrono::seconds(30);

// Sent as raw memory and followed by `length` bytes of SVG. This works because both ends are the
// same executable and so agree on layout, padding and byte order; a field added here reaches both
// sides at once.
struct SvgRequest {
    uint32_t magic = kSvgRequestMagic;
    uint32_t cover = 0;
    double box_width = 0;
    double box_height = 0;
    uint64_t max_side = 0;
    uint64_t max_pixels = 0;
    double svg_scale = 1;
    double cpu_seconds = 0;
    // Allowed on top of the address space the drawing process already uses when it starts.
    uint64_t memory_bytes = 0;
    uint64_t length = 0;
};

// The reply: one byte 1 and then width, height (uint64 each), the picture's own width and
// height (double each) and the premultiplied pixels; or one byte 0, a uint64 length and
// the error text.
static_assert(sizeof(kestrine::Color) == 4);

// Blocks until all bytes are in. An end of input before that counts as a failure, like an error; a
// read broken off by a signal is repeated. Only the drawing process uses this and write_exactly;
// the waiting side needs the deadlines of send_all and receive_all.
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

// When the waiting side has closed its socket, the write raises SIGPIPE, which decode_svg has
// reset to its default, so the process ends there.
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

// The first number in statm is the total mapped size in pages; 2500 pages of 4096 bytes make
// 10240000 bytes. When the file cannot be read the result is 0.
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
    // Covers a parent that died before the prctl above took effect: no signal would come any more,
    // but the parent's id has changed by then. It also ends a program that merely inherited the
    // variable from somewhere else.
    if (std::to_string(::getppid()) != waiter) ::_exit(3);
    SvgRequest request;
    if (!read_exactly(0, &request, sizeof request) || request.magic != kSvgRequestMagic) ::_exit(2);
    // A process stopped by its processor limit leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    // Start-up, such as loading libraries, has already used processor time that counts towards the
    // limit, so it is added to the budget. With 0.3 s spent and a budget of 2.4 s, 2.7 rounds to a
    // limit of 3 s; the least is 1.
    const double spent = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    // Whole seconds: the nearest to the budget on top of what starting took.
    const auto cpu = static_cast<rlim_t>(std::max(1.0, std::round(spent + std::max(0.0, request.cpu_seconds))));
    // Reaching the first value sends SIGXCPU, reaching the second, one second later, SIGKILL.
    // decode_svg reads either as a drawing that needs too much work.
    const rlimit cpu_limit{cpu, cpu + 1};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    // RLIMIT_AS counts everything mapped, program and libraries included, so the allowance is
    // added to what is in use now. It is set before the SVG bytes are read, so their buffer comes
    // out of the allowance as well.
    const rlim_t space = address_space_now() + request.memory_bytes;
    const rlimit space_limit{space, space};
    ::setrlimit(RLIMIT_AS, &space_limit);

    std::vector<uint8_t> bytes(request.length);
    if (!read_exactly(0, bytes.data(), bytes.size())) ::_exit(2);
    ImageLimits limits;
    limits.max_side = request.max_side;
    limits.max_pixels = request.max_pixels;
    limits.svg_scale = static_cast<float>(request.svg_scale);
    const ImageBox box{static_cast<float>(request.box_width), static_cast<float>(request.box_height), request.cover != 0};
    const DecodedImage drawn = draw_svg(bytes, limits, box);
    const uint8_t ok = drawn.ok() ? 1 : 0;
    bool sent = write_exactly(1, &ok, 1);
    if (drawn.ok()) {
        const uint64_t size[2] = {drawn.image->width(), drawn.image->height()};
        const double natural[2] = {drawn.image->source_size.x, drawn.image->source_size.y};
        // Each step runs only if the one before succeeded, and the order must match the reads in
        // decode_svg. The pixels go out as they lie in memory, which the size assertion on Color
        // above makes four bytes each.
        sent = sent && write_exactly(1, size, sizeof size) && write_exactly(1, natural, sizeof natural) &&
               write_exactly(1, drawn.image->pixels.data(), drawn.image->pixels.size() * sizeof(kestrine::Color));
    } else {
        const uint64_t length = drawn.error.size();
        sent = sent && write_exactly(1, &length, sizeof length) && write_exactly(1, drawn.error.data(), drawn.error.size());
    }
    ::_exit(sent ? 0 : 2);
}

// 101 is the first constructor priority open to programs, so this runs ahead of the program's
// ordinary global constructors. Code reached from here must therefore not use global objects that
// need one. Without the variable it returns and the program starts as usual; with it,
// serve_svg_drawing never comes back.
__attribute__((constructor(101))) void maybe_serve_svg_drawing() {
    if (const char* waiter = std::getenv(kSvgDrawingVariable)) serve_svg_drawing(waiter);
}

// Waits until the socket is ready for `events` or the time is up; false on a timeout.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out afresh on every turn, so interrupted waits do not stretch the deadline. Less
        // than a millisecond left rounds to zero and counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        // Waits at most a second at a time, which also keeps the value within an int; a poll that
        // ends with nothing ready just goes round again.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read or write that follows reports it
    }
}

// Closed stands for the end of the stream and for any socket error alike; TimedOut comes only from
// wait_ready.
enum class Transfer : uint8_t { Done, Closed, TimedOut };

// Each send is non-blocking and waits only in wait_ready, so a drawing process that stops reading
// cannot hold this thread beyond the deadline. MSG_NOSIGNAL makes a dead peer show up as Closed
// instead of raising SIGPIPE in the whole program.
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

// The counterpart of send_all: recv returning 0 means the peer has closed, which is Closed even if
// part of the data arrived. A size of 0 is Done at once, without touching the socket.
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

// Starts a copy of this program, sends it the request and the SVG, reads the reply and reaps it.
// All transfers share one deadline, and whatever happens after a successful start, the process is
// waited for before the function returns.
DecodedImage decode_svg(std::span<const uint8_t> bytes, const ImageLimits& limits, DecodeStop* stop, ImageBox box) {
    // Close-on-exec keeps both ends out of other processes that may be started at the same moment;
    // the copies made by dup2 for the child do not carry the flag.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return failure(std::string("cannot start drawing the SVG: ") + std::strerror(errno));
    const int mine = ends[0];
    // Closed in this process as soon as the child is started. If it stayed open here, the child's
    // death would not end the stream, and the reads below would wait for the full deadline.
    const int theirs = ends[1];

    std::vector<std::string> variables;
    // The environment is copied without any earlier marker, then given one with this process's id,
    // which the child compares with its parent's id.
    for (char** e = environ; e && *e; ++e) {
        if (!std::string_view(*e).starts_with(kSvgDrawingVariable)) variables.emplace_back(*e);
    }
    variables.push_back(std::string(kSvgDrawingVariable) + "=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    // Taken only once `variables` is complete: adding another string could move the earlier ones
    // and leave these pointers dangling.
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "corvane-svg";
    char* argv[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket serves as both standard input and standard output of the child. Everything from
    // descriptor 3 up is closed afterwards, so none of the program's other files reach it.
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
    // /proc/self/exe is the running program itself. The child's parent-death signal is tied to the
    // thread that starts it, which is no trouble here because this thread stays in the function
    // until the child is reaped.
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (spawned != 0) {
        ::close(mine);
        return failure(std::string("cannot start drawing the SVG: ") + std::strerror(spawned));
    }
    // If the stop came before this point, add_process kills the new process at once and the
    // transfers below end as Closed.
    if (stop) stop->add_process(pid);

    const auto deadline = std::chrono::steady_clock::now() + kSvgWallLimit;
    SvgRequest request;
    if (!box.empty()) {
        request.box_width = box.width;
        request.box_height = box.height;
        request.cover = box.cover ? 1 : 0;
    }
    request.max_side = limits.max_side;
    request.max_pixels = limits.max_pixels;
    request.svg_scale = limits.svg_scale;
    request.cpu_seconds = limits.svg_cpu_seconds;
    request.memory_bytes = limits.svg_memory_bytes;
    request.length = bytes.size();
    Transfer t = Transfer::Closed;
    DecodedImage result;
    // `t` keeps the outcome of the last transfer tried, and the chain ends at the first that is
    // not Done; the messages at the end of the function depend on it.
    if ((t = send_all(mine, &request, sizeof request, deadline)) == Transfer::Done &&
        (t = send_all(mine, bytes.data(), bytes.size(), deadline)) == Transfer::Done) {
        ::shutdown(mine, SHUT_WR);
        uint8_t ok = 0;
        if ((t = receive_all(mine, &ok, 1, deadline)) == Transfer::Done && ok == 1) {
            uint64_t size[2] = {0, 0};
            double natural[2] = {0, 0};
            if ((t = receive_all(mine, size, sizeof size, deadline)) == Transfer::Done &&
                (t = receive_all(mine, natural, sizeof natural, deadline)) == Transfer::Done) {
                // The reply is checked before it sizes a buffer. Capping at INT32_MAX keeps a huge
                // unsigned value from turning negative in the conversion. The negated range tests
                // on `natural` also refuse NaN, for which every comparison is false.
                if (!check_size(static_cast<long long>(std::min<uint64_t>(size[0], INT32_MAX)),
                                static_cast<long long>(std::min<uint64_t>(size[1], INT32_MAX)), limits)
                         .empty() ||
                    !(natural[0] >= 1 && natural[0] <= static_cast<double>(limits.max_side)) ||
                    !(natural[1] >= 1 && natural[1] <= static_cast<double>(limits.max_side))) {
                    result = failure("the SVG drawing process answered with a wrong size");
                } else {
                    auto image = std::make_shared<kestrine::PixelImage>();
                    image->size = {size[0], size[1]};
                    image->source_size = kestrine::Vector{static_cast<float>(natural[0]), static_cast<float>(natural[1])};
                    image->pixels.resize(size[0] * size[1]);
                    t = receive_all(mine, image->pixels.data(), image->pixels.size() * sizeof(kestrine::Color), deadline);
                    if (t == Transfer::Done) result = {std::move(image), {}};
                }
            }
        } else if (t == Transfer::Done) {
            uint64_t length = 0;
            // Error texts up to 4096 bytes are taken over. A longer one leaves `result` empty, and
            // one of the general messages below is used.
            if ((t = receive_all(mine, &length, sizeof length, deadline)) == Transfer::Done && length <= 4096) {
                std::string text(length, '\0');
                if ((t = receive_all(mine, text.data(), text.size(), deadline)) == Transfer::Done)
                    result = failure(std::move(text));
            }
        }
    }
    ::close(mine);
    // Has to come before waitpid, which has no time limit of its own. On the other paths the child
    // is left to end by itself, with its end of the conversation closed.
    if (t == Transfer::TimedOut) ::kill(pid, SIGKILL);
    const bool stopped = stop && stop->stopped();
    // Must stay ahead of waitpid, which frees the id for reuse; add_process explains the rule.
    if (stop) stop->remove_process(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A complete picture or an error from the child wins over everything below. After that the
    // order matters: a stop and a timeout both kill with SIGKILL, so they are tested before the
    // signal, which would otherwise read as too much work.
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

// Counts every call of decode_image, including those refused straight away. Atomic, as decodes can
// run on several threads at once.
std::atomic<uint64_t> decode_count{0};

}  // namespace

// Opens the named library afresh instead of using the table kept by svg_library. The result is
// empty when every function was found, and the library then stays loaded in this process.
std::string svg_library_error(const char* soname) { return open_svg_library(soname).error; }

// Cannot be undone. The flag and the list change under one mutex, so a process being added at the
// same time is either on the list and killed here, or is added later, sees the flag and is killed
// by add_process.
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

// Whole pixel size for a vector drawing within the limits, keeping its shape as nearly as whole
// pixels allow. {0, 0} means there is no usable size, also for infinite or NaN input.
kestrine::ImageSize svg_size_within(double width, double height, const ImageLimits& limits) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {0, 0};
    // A vector image is scaled down to fit the limits instead of refused.
    double fit = std::min({1.0, static_cast<double>(limits.max_side) / width,
                           static_cast<double>(limits.max_side) / height,
                           std::sqrt(static_cast<double>(limits.max_pixels) / (width * height))});
    // Whole pixels that cover the drawing. Where rounding up passes a limit (a side, or the
    // pixel count, as a huge square scaled to the count's root does), one side or both are
    // rounded down instead: the largest of those that fit.
    const auto up = [](double v) { return std::max(1, static_cast<int>(std::ceil(v - 1e-6))); };
    const auto down = [](double v) { return std::max(1, static_cast<int>(std::floor(v))); };
    // `up` takes off 1e-6 first, so a product such as 48.0000000001 stays 48 instead of becoming
    // 49.
    int pixel_width = up(width * fit);
    int pixel_height = up(height * fit);
    if (!check_size(pixel_width, pixel_height, limits).empty()) {
        // With at most 500000 pixels and enough room in each side, a 1000x1000 drawing gets a fit
        // of about 0.7071. 708x708 is 501264 pixels and 707x708 is 500556, both too many, so
        // 707x707 with 499849 remains.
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
    if (!check_size(pixel_width, pixel_height, limits).empty()) return {0, 0};
    return {static_cast<size_t>(pixel_width), static_cast<size_t>(pixel_height)};
}

// The decoders and the loader's state_for and decode_for all take their sizes from here, so the
// result must depend on the arguments alone: otherwise the loader would keep asking for sizes that
// never arrive. An empty box gives the picture's own size.
kestrine::ImageSize decoded_size(kestrine::Vector natural, ImageBox box, bool vector, const ImageLimits& limits) {
    const double width = std::max(1.0, static_cast<double>(natural.x));
    const double height = std::max(1.0, static_cast<double>(natural.y));
    double scale = 1;
    if (!box.empty()) {
        const double across = box.width / width;
        const double down = box.height / height;
        // A 400x300 picture in a 200x200 box has the ratios 0.5 and 0.667. Fitting inside takes
        // the smaller and gives 200x150; covering takes the larger and gives 267x200.
        scale = box.cover ? std::max(across, down) : std::min(across, down);
        // A raster picture gains nothing from more pixels than it has.
        if (!vector) scale = std::min(scale, 1.0);
    }
    if (vector) {
        // A vector picture may be enlarged to its box, so the limits are applied here. A raster
        // picture only shrinks from a size that check_size has already passed.
        scale = std::min({scale, static_cast<double>(limits.max_side) / width, static_cast<double>(limits.max_side) / height,
                          std::sqrt(static_cast<double>(limits.max_pixels) / (width * height))});
    }
    auto side = [](double v) { return static_cast<size_t>(std::max(1.0, std::round(v))); };
    kestrine::ImageSize size{side(width * scale), side(height * scale)};
    // Rounding to the nearest pixel can lift a size just past a limit; rounding down brings it
    // back.
    if (vector && !check_size(static_cast<long long>(size[0]), static_cast<long long>(size[1]), limits).empty()) {
        auto floor_side = [](double v) { return static_cast<size_t>(std::max(1.0, std::floor(v))); };
        size = {floor_side(width * scale), floor_side(height * scale)};
    }
    return size;
}

// The stop is looked at once here, and after that only an SVG can be broken off; the other formats
// decode to the end in the calling thread.
DecodedImage decode_image(std::span<const uint8_t> bytes, const ImageLimits& limits, DecodeStop* stop, ImageBox box) {
    decode_count.fetch_add(1);
    if (stop && stop->stopped()) return failure("the image is no longer wanted");
    if (bytes.empty()) return failure("the image is empty");
    if (bytes.size() > limits.max_bytes) return failure("the image file is too large");
    switch (detect_image_format(bytes)) {
        case ImageFormat::Png:
            return decode_png(bytes, limits, box);
        case ImageFormat::Jpeg:
            return decode_jpeg(bytes, limits, box);
        case ImageFormat::Gif:
            return decode_with_stb(bytes, limits, box);
        case ImageFormat::Webp:
            return decode_webp(bytes, limits, box);
        case ImageFormat::Svg:
            return decode_svg(bytes, limits, stop, box);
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
        // A percent sign without two hex digits after it is kept as it stands. "%41" becomes 4 *
        // 16 + 1 = 65, the letter A.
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

// Reads in pieces of 64 KiB and tests the limit before each piece is added, so no more than
// max_bytes is ever kept, whatever the file turns out to hold.
FetchResult read_file(const std::string& path, size_t max_bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {{}, "cannot open " + path + ": " + std::strerror(errno)};
    FetchResult result;
    char buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) {
        if (result.bytes.size() + n > max_bytes) return {{}, path + " is too large for an image"};
        result.bytes.insert(result.bytes.end(), buffer, buffer + n);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // What was read before an error is thrown away.
    if (std::ferror(file.get())) return {{}, "cannot read " + path + ": " + std::strerror(errno)};
    return result;
}

}  // namespace

// Owned by shared_ptr, so that work still waiting in an executor keeps it alive after the
// ImageLoader itself is gone.
struct ImageLoader::Shared {
    struct Entry {
        ImageState state;
        // Of the address's registration or first load: results of older loads are dropped.
        uint64_t generation = 0;
        bool vector = false;              // an SVG, drawn at any size
        // {1, 1} marks a fetch, a file read or a first decode whose size is not known yet.
        kestrine::ImageSize decoding{0, 0};  // the size a decode in flight makes, or none
        uint64_t decode_id = 0;            // of the latest decode started
        kestrine::ImageSize refused{0, 0};   // a larger decode that failed is not tried again
        bool shown = false;                  // has been handed out to be drawn
        // The pass in which load last asked for this picture; trim spares the current pass and the
        // one before it.
        uint64_t last_pass = 0;
        // Taken from `uses`, which rises with every load, so it orders pictures within one pass as
        // well.
        uint64_t last_use = 0;
    };

    // Running decodes read this without the mutex. That holds because only budget_bytes changes
    // after construction, and trim reads it with the mutex held.
    ImageLimits limits;
    // When set, takes all work in place of the loader's own thread. Assigned in the constructor
    // only, so run can read it without the mutex.
    Executor executor;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    FetchFunction fetch;
    std::function<void()> on_ready;
    // Encoded bytes by address, including those that load fetched or read. Shared and constant, so
    // a running decode can finish on its bytes after the address is forgotten or registered anew.
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> registered;
    std::map<std::string, Entry, std::less<>> entries;
    // Addresses whose registered bytes go too when evict is called.
    std::set<std::string, std::less<>> evictable;
    // Addresses whose pictures trim let go since the last take_dropped.
    std::vector<std::string> dropped;
    uint64_t next_generation = 1;
    uint64_t next_decode = 1;
    uint64_t uses = 0;
    uint64_t pass = 1;  // the pass being drawn
    size_t held = 0;    // bytes of decoded pixels in the entries
    // Ended with the loader, so that its end does not wait for an SVG being drawn.
    DecodeStop decodes;

    // The loader's own thread, started with its first piece of work.
    std::thread worker;

    static size_t bytes_of(const std::shared_ptr<const kestrine::PixelImage>& image) {
        return image ? image->pixels.size() * sizeof(kestrine::Color) : 0;
    }

    // With the mutex held: the entry's picture becomes `image` (or none).
    void hold(Entry& entry, std::shared_ptr<const kestrine::PixelImage> image) {
        // All changes of an entry's picture must go through here or release, or `held` would drift
        // from the real total that trim compares with the budget.
        held -= bytes_of(entry.state.image);
        held += bytes_of(image);
        entry.state.image = std::move(image);
    }

    // With the mutex held: drops whatever an entry holds before it leaves the map.
    void release(Entry& entry) { held -= bytes_of(entry.state.image); }

    // With the mutex held: lets the least recently drawn pictures go while over the budget.
    void trim() {
        // Each round looks through all entries for the one used longest ago and drops it. It stops
        // at the budget, or above it when every picture left is protected.
        while (held > limits.budget_bytes) {
            Entry* oldest = nullptr;
            const std::string* oldest_uri = nullptr;
            for (auto& [uri, entry] : entries) {
                // With pass 7, pictures last asked for in pass 6 or 7 stay and those from pass 5
                // or earlier may go. Without the extra pass, pictures not yet reached in the pass
                // being drawn would be dropped and decoded again each time.
                if (!entry.state.image || entry.last_pass + 1 >= pass) continue;
                if (!oldest || entry.last_use < oldest->last_use) {
                    oldest = &entry;
                    oldest_uri = &uri;
                }
            }
            if (!oldest) return;  // all of it is on the screen
            hold(*oldest, nullptr);
            // The entry keeps its natural size and the encoded bytes stay registered, so the next
            // load can start a decode at the size it needs.
            oldest->state.status = ImageStatus::Pending;
            dropped.push_back(*oldest_uri);
        }
    }

    // Must be called without the mutex: it locks it itself, and an executor may run the work on
    // the spot, which locks it again. Work that arrives after the loader has begun to stop is
    // dropped.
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

    // Stores a failed load unless the address was forgotten or reloaded meanwhile.
    void fail(const std::string& uri, uint64_t generation, std::string error) {
        // The callback is copied under the mutex and called after it is released, so that it can
        // call the loader again without locking up.
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(uri);
            if (it == entries.end() || it->second.generation != generation) return;
            release(it->second);
            // The natural size is carried over. Failed is lasting: load returns it without a new
            // try until the address is registered again, forgotten or evicted.
            it->second.state = {ImageStatus::Failed, nullptr, std::move(error), it->second.state.natural};
            it->second.decoding = {0, 0};
            notify = on_ready;
        }
        if (notify) notify();
    }

    // Runs as a piece of work, on the loader's thread or in the executor. Only the decode itself
    // runs without the mutex; if the address was forgotten or replaced meanwhile, the result is
    // dropped and nobody is notified.
    void finish_decode(const std::string& uri, uint64_t generation, uint64_t decode, std::span<const uint8_t> bytes,
                       ImageBox box, kestrine::ImageSize target) {
        DecodedImage decoded = decode_image(bytes, limits, &decodes, box);
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(uri);
            if (it == entries.end() || it->second.generation != generation) return;
            Entry& entry = it->second;
            // Only the newest decode clears the mark. An older, smaller one that ends first must
            // leave it, as it describes the larger decode still running.
            if (entry.decode_id == decode) entry.decoding = {0, 0};
            if (decoded.ok()) {
                // A later, larger decode may have finished first.
                if (bytes_of(entry.state.image) <= bytes_of(decoded.image)) {
                    entry.state.natural = decoded.image->source_size;
                    entry.vector = detect_image_format(bytes) == ImageFormat::Svg;
                    hold(entry, std::move(decoded.image));
                    entry.state.status = ImageStatus::Ready;
                    entry.state.error.clear();
                }
                trim();
            } else if (!entry.state.image) {
                entry.state.status = ImageStatus::Failed;
                entry.state.error = uri + ": " + decoded.error;
            } else {
                // The picture already held goes on being shown. Remembering the size keeps
                // decode_for from starting the same failing decode on every pass.
                entry.refused = target;
            }
            notify = on_ready;
        }
        if (notify) notify();
    }

    // With the mutex held: what an entry shows for `box`. A picture first shown larger than
    // it was checked at waits for its own size instead of showing blurred; once shown, a
    // smaller one stands in while a larger one is made.
    ImageState state_for(Entry& entry, ImageBox box) {
        if (!entry.state.image) return entry.state;
        const kestrine::ImageSize want = decoded_size(entry.state.natural, box, entry.vector, limits);
        const kestrine::ImageSize have = entry.state.image->size;
        // One pixel short on a side still counts as covered, so a rounding difference between two
        // boxes does not start a new decode.
        const bool covered = have[0] + 1 >= want[0] && have[1] + 1 >= want[1];
        // Pending is reported only while a decode is really in flight; if none is, the smaller
        // picture is shown rather than nothing.
        if (!covered && !entry.shown && entry.decoding[0] > 0) {
            ImageState waiting = entry.state;
            waiting.status = ImageStatus::Pending;
            waiting.image = nullptr;
            return waiting;
        }
        entry.shown = true;
        return entry.state;
    }

    // With the mutex held: starts decoding `bytes` for `box` when what is held (or being
    // made) is smaller than the box asks for. Whether what is held is large enough.
    bool decode_for(const std::string& uri, Entry& entry, std::shared_ptr<const std::vector<uint8_t>> bytes, ImageBox box,
                    std::vector<std::function<void()>>& start) {
        if (entry.state.natural.x > 0 && entry.state.natural.y > 0) {
            const kestrine::ImageSize want = decoded_size(entry.state.natural, box, entry.vector, limits);
            auto covers = [&](kestrine::ImageSize have) { return have[0] + 1 >= want[0] && have[1] + 1 >= want[1]; };
            if (entry.state.image && covers(entry.state.image->size)) return true;
            // A decode already running at this size or larger will serve this box too, so no
            // second one is started.
            if (covers(entry.decoding)) return false;
            // Boxes at least as large on both sides as the refused size are not tried; a smaller
            // one still is.
            if (entry.refused[0] > 0 && want[0] >= entry.refused[0] && want[1] >= entry.refused[1]) return false;
            entry.decoding = want;
        } else if (entry.decoding[0] > 0) {
            return false;  // the first decode is still running
        } else {
            // The size is unknown until the file has been decoded once, so any non-zero value
            // serves to show that a decode is under way.
            entry.decoding = {1, 1};
        }
        const uint64_t decode = entry.decode_id = next_decode++;
        const uint64_t generation = entry.generation;
        // The work is only collected here, because the caller holds the mutex; it runs after the
        // lock is released. The lambda holds a bare `this`, so callers wrap it in another that
        // owns the shared pointer. The bytes are owned by the lambda itself.
        start.push_back([this, uri, generation, decode, bytes = std::move(bytes), box, target = entry.decoding] {
            finish_decode(uri, generation, decode, *bytes, box, target);
        });
        return false;
    }
};

void ImageLoader::Shared::start_worker() {
    worker = std::thread([this] {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                // The condition is tested with the mutex held, so neither new work nor the stop
                // can be missed between the test and the wait. On a stop the thread leaves at
                // once, even with work queued.
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without the mutex, so that loads and drawing go on while a picture is decoded.
            work();
        }
    });
}

ImageLoader::ImageLoader(ImageLimits limits, Executor executor) : m_shared(std::make_shared<Shared>()) {
    m_shared->limits = limits;
    m_shared->executor = std::move(executor);
}

ImageLoader::~ImageLoader() {
    // Comes first: it kills an SVG drawing in progress, so the join below does not wait for it.
    // Later decodes return at once, while a raster decode already running is waited for.
    m_shared->decodes.stop();
    std::thread worker;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->queue.clear();
        m_shared->on_ready = nullptr;
        // Moved out under the mutex but joined after it is released, because the thread needs the
        // mutex to finish its current work and see `stopping`.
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

// Dropping the old entry makes the next load create one with a new generation, so the result of a
// decode still running on the old bytes is thrown away.
void ImageLoader::register_bytes(std::string uri, std::vector<uint8_t> bytes, bool evictable) {
    std::lock_guard lock(m_shared->mutex);
    if (auto it = m_shared->entries.find(uri); it != m_shared->entries.end()) {
        m_shared->release(it->second);
        m_shared->entries.erase(it);
    }
    if (evictable)
        m_shared->evictable.insert(uri);
    else
        m_shared->evictable.erase(uri);
    // The address is moved from last, as every line above still needs it.
    m_shared->registered[std::move(uri)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Registers bytes together with a picture already made from them. A null picture is allowed: the
// entry is then Pending and the next load decodes the bytes.
void ImageLoader::register_decoded(std::string uri, std::vector<uint8_t> bytes,
                                   std::shared_ptr<const kestrine::PixelImage> image) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->evictable.erase(uri);
    // The bytes stay for the decode that follows an eviction or a larger box.
    auto& entry = m_shared->entries[uri];
    // A new generation, because the entry may be one that already existed and has a decode
    // running.
    entry.generation = m_shared->next_generation++;
    entry.decoding = {0, 0};
    entry.refused = {0, 0};
    entry.shown = false;
    entry.vector = detect_image_format(bytes) == ImageFormat::Svg;
    // Counts as used in the current pass, so the trim at the end does not drop the picture that
    // has just been added.
    entry.last_pass = m_shared->pass;
    entry.last_use = ++m_shared->uses;
    entry.state.status = image ? ImageStatus::Ready : ImageStatus::Pending;
    entry.state.error.clear();
    entry.state.natural = image ? image->source_size : kestrine::Vector{0, 0};
    m_shared->hold(entry, std::move(image));
    m_shared->registered[std::move(uri)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    m_shared->trim();
}

// Removes picture, state and bytes together. A decode or fetch under way finds no entry when it
// ends and leaves nothing behind.
void ImageLoader::forget(const std::string& uri) {
    std::lock_guard lock(m_shared->mutex);
    if (auto it = m_shared->entries.find(uri); it != m_shared->entries.end()) {
        m_shared->release(it->second);
        m_shared->entries.erase(it);
    }
    m_shared->registered.erase(uri);
    m_shared->evictable.erase(uri);
}

void ImageLoader::clear() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.clear();
    // Set directly instead of releasing each entry, since none is left. next_generation goes on
    // counting, so a late decode cannot match an address loaded again after this.
    m_shared->held = 0;
    m_shared->registered.clear();
    m_shared->evictable.clear();
}

// Drops the picture and its state, a failure included, but keeps the encoded bytes unless they
// were registered as evictable. Fetched and file bytes are therefore kept, and the next load
// decodes them without fetching again.
void ImageLoader::evict(const std::string& uri) {
    std::lock_guard lock(m_shared->mutex);
    if (auto it = m_shared->entries.find(uri); it != m_shared->entries.end()) {
        m_shared->release(it->second);
        m_shared->entries.erase(it);
    }
    if (m_shared->evictable.erase(uri)) m_shared->registered.erase(uri);
}

size_t ImageLoader::decoded_count() const {
    std::lock_guard lock(m_shared->mutex);
    size_t n = 0;
    for (const auto& [uri, entry] : m_shared->entries) n += entry.state.image != nullptr;
    return n;
}

size_t ImageLoader::decoded_bytes() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->held;
}

void ImageLoader::set_budget(size_t bytes) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->limits.budget_bytes = bytes;
    m_shared->trim();
}

// Moves on to the next pass and never back. After end_pass(7) the current pass is 8, so pictures
// last asked for in pass 7 are still spared and those from pass 6 may go.
void ImageLoader::end_pass(uint64_t pass) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->pass = std::max(m_shared->pass, pass + 1);
    m_shared->trim();
}

std::vector<std::string> ImageLoader::take_dropped() {
    std::lock_guard lock(m_shared->mutex);
    // Hands the list over and leaves an empty one, so each drop is reported once.
    return std::exchange(m_shared->dropped, {});
}

// Looks without touching: no decode starts and the picture does not count as used. An unknown
// address gives Failed with an empty error text.
ImageState ImageLoader::peek(const std::string& uri) const {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->entries.find(uri);
    if (it == m_shared->entries.end()) return {ImageStatus::Failed, nullptr, {}};
    return it->second.state;
}

// Works in two steps. With the mutex held it finds or makes the entry and decides what has to be
// done; after releasing it, the work is started, since it may run at once and lock the mutex
// itself. The answer is read last, so work that has already finished shows in it.
ImageState ImageLoader::load(const std::string& uri, ImageBox box, uint64_t pass) {
    const std::shared_ptr<Shared>& shared = m_shared;
    std::vector<std::function<void()>> start;
    FetchFunction fetch;
    uint64_t generation = 0;
    bool read_source = false;  // a file or web address asked for the first time
    {
        std::lock_guard lock(shared->mutex);
        if (pass > shared->pass) shared->pass = pass;
        auto found = shared->entries.find(uri);
        const bool known = found != shared->entries.end();
        Shared::Entry& entry = known ? found->second : shared->entries[uri];
        entry.last_pass = shared->pass;
        entry.last_use = ++shared->uses;
        // A failure is returned as it is, so a broken picture is not decoded or fetched again on
        // every pass.
        if (known && entry.state.status == ImageStatus::Failed) return entry.state;
        if (!known) entry.generation = shared->next_generation++;
        generation = entry.generation;
        auto fail = [&](std::string message) {
            entry.state = {ImageStatus::Failed, nullptr, uri + ": " + std::move(message)};
            return entry.state;
        };
        if (auto held = shared->registered.find(uri); held != shared->registered.end()) {
            shared->decode_for(uri, entry, held->second, box, start);
            // Nothing to start means the picture is large enough, a decode is already running or
            // this size was refused; state_for picks what to show meanwhile.
            if (start.empty()) return shared->state_for(entry, box);
        } else if (known) {
            // A web or file address still on its way.
            return entry.state;
        } else if (uri.starts_with("bytes://")) {
            return fail("no bytes are registered under this address");
        } else if (uri.starts_with("file://")) {
            if (file_uri_path(uri).empty()) return fail("not a local file address");
            entry.decoding = {1, 1};
            read_source = true;
        } else if (uri.starts_with("http://") || uri.starts_with("https://")) {
            if (!shared->fetch) return fail("web images cannot be fetched here");
            // Copied so that it can be called after the mutex is released; the function may
            // deliver its result before it returns.
            fetch = shared->fetch;
            entry.decoding = {1, 1};
            read_source = true;
        } else {
            return fail("unsupported image address");
        }
    }

    // Settled already when the work ran at once.
    auto now = [&] {
        std::lock_guard lock(shared->mutex);
        auto it = shared->entries.find(uri);
        // The work may have run at once and its callback may have forgotten the address, so the
        // entry is looked up again instead of using the earlier reference.
        if (it == shared->entries.end()) return ImageState{ImageStatus::Failed, nullptr, {}};
        return shared->state_for(it->second, box);
    };
    if (!read_source) {
        // Each piece is wrapped with the shared pointer, as the inner lambda from decode_for
        // relies on Shared still being there.
        for (auto& work : start) shared->run([shared, work = std::move(work)] { work(); });
        return now();
    }
    // The fetched or read bytes stay, so that a picture let go is decoded again without
    // fetching it again.
    auto keep_and_decode = [uri, generation, box](const std::shared_ptr<Shared>& alive, std::vector<uint8_t> got) {
        auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(got));
        std::vector<std::function<void()>> next;
        {
            std::lock_guard lock(alive->mutex);
            auto it = alive->entries.find(uri);
            // The address may have been forgotten or registered with other bytes while these were
            // on their way; then they are dropped without being stored.
            if (it == alive->entries.end() || it->second.generation != generation) return;
            alive->registered[uri] = kept;
            // Takes away the {1, 1} mark of the fetch or read. With it still set, decode_for would
            // believe a first decode was running and start none.
            it->second.decoding = {0, 0};
            alive->decode_for(uri, it->second, kept, box, next);
        }
        for (auto& work : next) alive->run([alive, work = std::move(work)] { work(); });
    };
    if (fetch) {
        // A fetch can take any length of time, so it holds only a weak pointer: when the loader
        // has gone in the meantime, the answer is ignored.
        std::weak_ptr<Shared> weak = shared;
        fetch(uri, [weak, uri, generation, keep_and_decode](FetchResult result) {
            auto alive = weak.lock();
            if (!alive) return;
            if (!result.error.empty()) return alive->fail(uri, generation, uri + ": " + result.error);
            keep_and_decode(alive, std::move(result.bytes));
        });
    } else {
        // The file is read as a piece of work, not in the calling thread, unless the executor runs
        // it there.
        shared->run([shared, uri, generation, keep_and_decode] {
            FetchResult file = read_file(file_uri_path(uri), shared->limits.max_bytes);
            if (!file.error.empty()) return shared->fail(uri, generation, uri + ": " + file.error);
            keep_and_decode(shared, std::move(file.bytes));
        });
    }
    return now();
}

}  // namespace gui
