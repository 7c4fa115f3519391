/*
 * Checks the decoding of pictures and the loader that keeps them. The decoding tests encode small
 * pictures in memory, pass the bytes to decode_image and compare pixels, sizes and error texts;
 * SVG drawing is also held to its CPU budget and to being stopped. The loader tests register bytes
 * or supply a fetch function, then ask by address and watch the status. The executor given to the
 * loader decides when decoding runs: at once on the calling thread, when the test empties a queue,
 * or on the loader's own thread if none is given.
 */
#include "gui/image_loader.hpp"
#include "gui/testing/drawing_processes.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <dlfcn.h>

#include <chrono>
#include <deque>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace gui {
namespace {

using Bytes = std::vector<uint8_t>;

// A 3x2 image: red, green, blue / white, black, half-transparent red.
const uint8_t kPixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0,   0, 255, 255,
                           255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0,   128};

// The write callback for stb, with the output vector as its context. The encoder may deliver one
// picture in several pieces, so each piece goes at the end of what is already there.
void append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// The final 12 is the length of a row in bytes: 3 pixels of 4 channels.
Bytes png() {
    Bytes out;
    stbi_write_png_to_func(append, &out, 3, 2, 4, kPixels, 12);
    return out;
}

// The encoder skips the alpha channel, as JPEG has none, and even at quality 100 the colours are
// not exact.
Bytes jpeg() {
    Bytes out;
    stbi_write_jpg_to_func(append, &out, 3, 2, 4, kPixels, 100);
    return out;
}

Bytes webp() {
    uint8_t* encoded = nullptr;
    // The library allocates the buffer, so it is copied into the vector and then released with
    // WebPFree. Lossless encoding is what lets the tests compare exact colours.
    const size_t size = WebPEncodeLosslessRGBA(kPixels, 3, 2, 12, &encoded);
    Bytes out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A 1x1 GIF whose single pixel is red.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 0,
                    ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};

// The rectangle covers the left 4x4 of an 8x4 drawing, so pixel (0, 0) is blue and pixel (6, 2) is
// untouched.
const char* kSvg =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"4\">"
    "<rect width=\"4\" height=\"4\" fill=\"#0000ff\"/></svg>";

TEST(ImageDecode, EachFormatIsRecognisedAndDecoded) {
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        size_t width, height;
        kestrine::Color first_pixel;
    };
    // These formats give back exact colours, so one table with an expected first pixel serves them
    // all; JPEG is checked apart, with looser bounds.
    const Case cases[] = {
        {"png", png(), ImageFormat::Png, 3, 2, {255, 0, 0, 255}},
        {"webp", webp(), ImageFormat::Webp, 3, 2, {255, 0, 0, 255}},
        {"gif", kGif, ImageFormat::Gif, 1, 1, {255, 0, 0, 255}},
        {"svg", text_bytes(kSvg), ImageFormat::Svg, 8, 4, {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_image_format(c.bytes), c.format) << c.name;
        DecodedImage decoded = decode_image(c.bytes);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error;
        EXPECT_EQ(decoded.image->width(), c.width) << c.name;
        EXPECT_EQ(decoded.image->height(), c.height) << c.name;
        EXPECT_EQ(decoded.image->at(0, 0), c.first_pixel) << c.name;
    }
    // Lossless formats keep the premultiplied half-transparent pixel; the SVG's
    // right half is empty.
    EXPECT_EQ(decode_image(png()).image->at(2, 1), (kestrine::Color{128, 0, 0, 128}));
    EXPECT_EQ(decode_image(text_bytes(kSvg)).image->at(6, 2), kestrine::Color::TRANSPARENT);
    // JPEG is lossy: the first pixel is only close to red.
    DecodedImage j = decode_image(jpeg());
    ASSERT_TRUE(j.ok()) << j.error;
    EXPECT_EQ(detect_image_format(jpeg()), ImageFormat::Jpeg);
    EXPECT_GT(j.image->at(0, 0).r, 150);
    // JPEG carries no alpha, so the decoder has to fill it in as opaque.
    EXPECT_EQ(j.image->at(0, 0).a, 255);
}

// A PNG whose header claims a size it does not have.
Bytes png_claiming(uint32_t width, uint32_t height) {
    Bytes out = png();
    // Writes the number with its highest byte first, as PNG stores it: 9000 becomes 0, 0, 0x23,
    // 0x28. The header's checksum is not updated, and the 9000x9000 case still expects the size
    // error, so the declared size has to be read in spite of the stale checksum.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(16, width);  // IHDR data starts after the signature, the length and the type
    put(20, height);
    return out;
}

TEST(ImageDecode, MalformedInputGivesAnErrorNotACrash) {
    Bytes truncated = png();
    truncated.resize(truncated.size() / 2);
    const Bytes whole = png();
    const Bytes a_jpeg = jpeg();
    Bytes bad_webp = webp();
    // The first 20 bytes, the RIFF header and the header of the first chunk, stay intact, so the
    // data is still recognised as WebP and the failure comes from the decoder.
    for (size_t i = 20; i < bad_webp.size(); ++i) bad_webp[i] = 0xA5;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    // Many of these keep a valid start, so the format is recognised and the failure comes at a
    // later step. The eight bytes of a PNG signature, for instance, must fail on reading the
    // header, not as an unknown format.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"unknown", text_bytes("hello, not an image"), "unknown image format"},
        {"truncated png", truncated, "cannot"},
        {"huge declared png", png_claiming(9000, 9000), "too large (9000x9000)"},
        {"absurd declared png", png_claiming(100000, 100000), "cannot"},
        {"png of zero width", png_claiming(0, 2), ""},
        {"signature only", Bytes(whole.begin(), whole.begin() + 8), "cannot read the image header"},
        {"corrupt webp", bad_webp, "WebP"},
        {"gif header only", Bytes(kGif.begin(), kGif.begin() + 10), "cannot"},
        {"jpeg cut in its header", Bytes(a_jpeg.begin(), a_jpeg.begin() + 30), "cannot"},
        {"broken svg", text_bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"), "SVG"},
        {"svg without size", text_bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "no size"},
    };
    for (const auto& c : cases) {
        DecodedImage decoded = decode_image(c.bytes);
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_NE(decoded.error.find(c.error_part), std::string::npos) << c.name << ": " << decoded.error;
    }
}

TEST(ImageDecode, OversizedSvgIsScaledToFitTheLimits) {
    const Bytes svg = text_bytes(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"50000\">"
        "<rect width=\"100000\" height=\"50000\" fill=\"red\"/></svg>");
    // The side limit decides here: 100000x50000 shrinks to about 64x32, which is 2048 pixels and
    // well under 4096. The tolerance on the ratio leaves room for rounding, as 64x31 would still
    // give 2.06.
    DecodedImage decoded = decode_image(svg, {.max_side = 64, .max_pixels = 4096});
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_LE(decoded.image->width(), 64u);
    EXPECT_LE(decoded.image->width() * decoded.image->height(), 4096u);
    EXPECT_NEAR(static_cast<double>(decoded.image->width()) / static_cast<double>(decoded.image->height()), 2.0, 0.1);
}

// Sizes whose scale to the pixel count rounds up past it (a huge square among them): each
// is drawn scaled down under every limit, in its own shape, never refused. The sizes are
// worked out without drawing; the small caps are also drawn.
TEST(ImageDecode, SvgNearThePixelCapIsScaledUnderIt) {
    // Width and height are text because they are used twice: parsed as numbers for svg_size_within
    // and pasted unchanged into the SVG that is drawn.
    struct Case {
        const char* width;
        const char* height;
        ImageLimits limits;
    };
    // Several sizes sit just past their cap: 8192x4097 is 33562624 pixels, 8192 more than the cap
    // of 33554432, and 3x7 is 21 where 20 are allowed.
    const Case cases[] = {
        {"1000000", "1000000", {.max_side = 8192, .max_pixels = size_t{32} * 1024 * 1024}},
        {"8192", "4097", {.max_side = 8192, .max_pixels = size_t{32} * 1024 * 1024}},
        {"1000000", "1000000", {.max_side = 8192, .max_pixels = 1000}},
        {"1000000", "300000", {.max_side = 8192, .max_pixels = 5000}},
        {"999", "1001", {.max_side = 8192, .max_pixels = 5000}},
        {"3", "7", {.max_side = 8192, .max_pixels = 20}},
        {"1000000", "1000000", {.max_side = 50, .max_pixels = 4096}},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.width) + "x" + c.height + " under " +
                                 std::to_string(c.limits.max_pixels) + " pixels, " +
                                 std::to_string(c.limits.max_side) + " a side";
        const kestrine::ImageSize size = svg_size_within(std::stod(c.width), std::stod(c.height), c.limits);
        const size_t w = size[0];
        const size_t h = size[1];
        // A side rounded down to zero would meet both limits below, so an empty size has to be
        // ruled out first.
        ASSERT_GT(w * h, 0u) << name;
        EXPECT_LE(w * h, c.limits.max_pixels) << name;
        EXPECT_LE(std::max(w, h), c.limits.max_side) << name;
        // The ratio is width over height, and the two checks allow either side to be off by one.
        // For 3x7 under 20 pixels, a size of 3x6 passes: 3 is no more than 3/7 of 7, and 4 is no
        // less than 3/7 of 6.
        const double asked = std::stod(c.width) / std::stod(c.height);
        // Within a pixel of the asked shape on each side.
        EXPECT_LE(static_cast<double>(w), asked * static_cast<double>(h + 1)) << name;
        EXPECT_GE(static_cast<double>(w + 1), asked * static_cast<double>(h)) << name;
        // Close to the count: the scale-down takes no more than the rounding.
        if (std::max(w, h) < c.limits.max_side) {
            // This holds where the pixel count is the deciding limit. With a side limit of 50 a
            // square ends at 2500 pixels, about 61 percent of its 4096, and that is correct.
            EXPECT_GE(static_cast<double>(w * h), 0.8 * static_cast<double>(c.limits.max_pixels)) << name;
        }
        if (c.limits.max_pixels > 5000) continue;
        const Bytes svg = text_bytes(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + c.width +
                                     "\" height=\"" + c.height + "\"><rect width=\"100%\" height=\"100%\" fill=\"red\"/></svg>");
        DecodedImage decoded = decode_image(svg, c.limits);
        ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error;
        // Drawing must arrive at the size worked out beforehand, so a caller can rely on
        // svg_size_within without drawing anything.
        EXPECT_EQ(decoded.image->size, size) << name;
    }
}

// A picture of `width` x `height` whose left half is red and right half blue.
Bytes halves(ImageFormat format, int width, int height) {
    // The buffer starts zeroed, so green stays 0 and the loop sets the other three channels.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            const bool left = x < width / 2;
            p[0] = left ? 255 : 0;
            p[2] = left ? 0 : 255;
            p[3] = 255;
        }
    }
    Bytes out;
    if (format == ImageFormat::Png) {
        stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4);
    } else if (format == ImageFormat::Jpeg) {
        stbi_write_jpg_to_func(append, &out, width, height, 4, rgba.data(), 95);
    } else if (format == ImageFormat::Webp) {
        uint8_t* encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
        out.assign(encoded, encoded + size);
        WebPFree(encoded);
    } else {
        // Each format not named above ends up here, GIF included. The percentages split the
        // drawing in half at whatever size it is rendered.
        out = text_bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                         std::to_string(height) + "\"><rect width=\"50%\" height=\"100%\" fill=\"red\"/>"
                         "<rect x=\"50%\" width=\"50%\" height=\"100%\" fill=\"blue\"/></svg>");
    }
    return out;
}

// Each format decoded for a box: no larger than the box (but an SVG, drawn at the box's
// size), in its own shape, its own size kept, its colours where they were.
TEST(ImageDecode, PicturesAreDecodedAtTheSizeTheirBoxShows) {
    struct Case {
        const char* name;
        ImageFormat format;
        ImageBox box;
        size_t width, height;
    };
    // The source is 1600x800 throughout. Fitting it in 200x200 gives 200x100, while filling
    // 100x100 needs the height to reach 100 and so also gives 200x100. In larger boxes the PNG
    // stays at 1600x800 and the SVG grows, to 3200x1600 in a 3200 box.
    const Case cases[] = {
        {"png in a smaller box", ImageFormat::Png, {200, 200}, 200, 100},
        {"png filling a box", ImageFormat::Png, {100, 100, true}, 200, 100},
        {"png in a larger box", ImageFormat::Png, {4000, 4000}, 1600, 800},
        {"jpeg in a smaller box", ImageFormat::Jpeg, {300, 150}, 300, 150},
        {"jpeg at an eighth", ImageFormat::Jpeg, {100, 100}, 100, 50},
        {"jpeg whole", ImageFormat::Jpeg, {}, 1600, 800},
        {"webp in a smaller box", ImageFormat::Webp, {160, 90}, 160, 80},
        {"svg in a smaller box", ImageFormat::Svg, {200, 200}, 200, 100},
        {"svg in a larger box", ImageFormat::Svg, {3200, 3200}, 3200, 1600},
        {"svg without a box", ImageFormat::Svg, {}, 1600, 800},
    };
    for (const Case& c : cases) {
        const Bytes bytes = halves(c.format, 1600, 800);
        ASSERT_EQ(detect_image_format(bytes), c.format) << c.name;
        DecodedImage decoded = decode_image(bytes, {}, nullptr, c.box);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error;
        EXPECT_EQ(decoded.image->width(), c.width) << c.name;
        EXPECT_EQ(decoded.image->height(), c.height) << c.name;
        EXPECT_EQ(decoded.image->source_size.x, 1600) << c.name;
        EXPECT_EQ(decoded.image->source_size.y, 800) << c.name;
        // The samples come from the middle of each half, x = 50 and x = 150 in a picture 200 wide,
        // far from the seam where scaling blends red and blue. The bounds below are loose enough
        // for JPEG's losses.
        const kestrine::Color left = decoded.image->at(c.width / 4, c.height / 2);
        const kestrine::Color right = decoded.image->at(c.width * 3 / 4, c.height / 2);
        EXPECT_GT(left.r, 240) << c.name;
        EXPECT_LT(left.b, 15) << c.name;
        EXPECT_GT(right.b, 240) << c.name;
        EXPECT_LT(right.r, 15) << c.name;
        EXPECT_EQ(left.a, 255) << c.name;
    }
}

// Half-transparent pixels average in premultiplied form: a clear pixel beside an opaque
// one gives half of its colour, not a darkened one.
TEST(ImageDecode, ShrunkPixelsAverageTheirCoverage) {
    const uint8_t pixels[] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
    Bytes bytes;
    stbi_write_png_to_func(append, &bytes, 2, 2, 4, pixels, 8);
    DecodedImage decoded = decode_image(bytes, {}, nullptr, {1, 1});
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    ASSERT_EQ(decoded.image->size, (kestrine::ImageSize{1, 1}));
    // Two opaque white and two clear pixels average to 510 / 4 = 127.5 in each channel, alpha
    // included, which rounds to 128.
    EXPECT_EQ(decoded.image->at(0, 0), (kestrine::Color{128, 128, 128, 128}));
}

// Tests the size rule by itself, with no picture decoded. The vector flag separates drawings,
// which may grow to their box, from pixel pictures, which may not.
TEST(ImageDecode, DecodedSizeFollowsTheBoxAndTheLimits) {
    struct Case {
        const char* name;
        kestrine::Vector natural;
        ImageBox box;
        bool vector;
        ImageLimits limits;
        kestrine::ImageSize want;
    };
    // Fitting 8192x4096 into 720 scales by the width and gives 720x360; covering 56x56 scales by
    // the height and gives 112x56. A cap of 2500 pixels holds a square to 50x50. Scaling 8192x2 to
    // a width of 100 would leave a height of 0.02, which is raised to 1.
    const Case cases[] = {
        {"no box", {8192, 4096}, {}, false, {}, {8192, 4096}},
        {"fit", {8192, 4096}, {720, 720}, false, {}, {720, 360}},
        {"cover", {8192, 4096}, {56, 56, true}, false, {}, {112, 56}},
        {"raster never grows", {16, 16}, {56, 56}, false, {}, {16, 16}},
        {"vector grows to the box", {16, 16}, {56, 56}, true, {}, {56, 56}},
        {"vector grows within the side", {16, 16}, {1000, 1000}, true, {.max_side = 100}, {100, 100}},
        {"vector grows within the count", {10, 10}, {1000, 1000}, true, {.max_pixels = 2500}, {50, 50}},
        {"never below a pixel", {8192, 2}, {100, 100}, false, {}, {100, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded_size(c.natural, c.box, c.vector, c.limits), c.want) << c.name;
}

TEST(ImageDecode, SvgLibraryIsOpenedOnlyWhereTheSvgIsDrawn) {
    // In a fresh process: nothing else in it has drawn an SVG yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With RTLD_NOLOAD, dlopen loads nothing and returns a handle if the library is already in the
    // process. The exit code tells which step failed: 2 means it was there from the start, 3 that
    // decoding a PNG failed or brought it in, 4 the same for an SVG. Success therefore means the
    // SVG was drawn without loading the library into this process.
    EXPECT_EXIT(
        {
            auto loaded = [] { return dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
            if (loaded()) std::exit(2);
            if (!decode_image(png()).ok() || loaded()) std::exit(3);
            if (!decode_image(text_bytes(kSvg)).ok() || loaded()) std::exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

using testing::children_cpu_seconds;
using testing::costly_svg;

int drawing_processes() { return testing::svg_drawing_processes(); }
// The tests that interrupt a drawing wait on this first; if they acted before a drawing process
// existed, they would not show that a running one is ended.
bool drawing_starts() { return testing::wait_for_svg_drawing(); }

TEST(ImageDecode, SvgThatNeedsMoreWorkThanAllowedIsRefused) {
    // The figure is compared as a difference, because earlier tests may have drawn SVGs in child
    // processes too.
    const double before = children_cpu_seconds();
    DecodedImage decoded = decode_image(costly_svg(), {.svg_cpu_seconds = 1});
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, "the SVG needs too much work to draw");
    // Stopped by its limit, not drawn to the end.
    EXPECT_LT(children_cpu_seconds() - before, 10);
    // The refusal must also leave no drawing process behind.
    EXPECT_EQ(drawing_processes(), 0);
    // The next SVG is drawn as usual.
    EXPECT_TRUE(decode_image(text_bytes(kSvg)).ok());
}

TEST(ImageDecode, StoppingEndsAnSvgBeingDrawn) {
    // Declared before the future so that it outlives the decoding: a future from std::async waits
    // for its work when destroyed, and the work holds a pointer to this object.
    DecodeStop stop;
    auto decoding = std::async(std::launch::async, [&] {
        // A budget it would not reach for minutes: only the stop ends it soon.
        return decode_image(costly_svg(), {.svg_cpu_seconds = 600}, &stop);
    });
    ASSERT_TRUE(drawing_starts());
    stop.stop();
    // The minute is a generous bound for a slow machine, yet far below the 600 CPU seconds the
    // drawing was allowed, so finishing in time shows that the stop took effect.
    ASSERT_EQ(decoding.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    DecodedImage decoded = decoding.get();
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, "the image is no longer wanted");
    EXPECT_EQ(drawing_processes(), 0);
    // Once stopped, nothing more starts.
    EXPECT_EQ(decode_image(text_bytes(kSvg), {}, &stop).error, "the image is no longer wanted");
    EXPECT_EQ(drawing_processes(), 0);
}

// One check runs on three library names: the real one, one that does not exist, and one that loads
// but lacks the needed function. Both kinds of failure can thus be reached on a machine where
// librsvg is installed.
TEST(ImageDecode, SvgLibraryErrorsSayWhatIsMissing) {
    EXPECT_EQ(svg_library_error("librsvg-2.so.2"), "");
    std::string missing = svg_library_error("libcorvane-no-such-library.so.7");
    EXPECT_NE(missing.find("libcorvane-no-such-library.so.7, which cannot be loaded (is librsvg installed?)"),
              std::string::npos)
        << missing;
    // A library that loads but is not librsvg.
    std::string wrong = svg_library_error("libz.so.1");
    EXPECT_NE(wrong.find("has no function rsvg_handle_new_from_data (in libz.so.1)"), std::string::npos) << wrong;
}

// Percent escapes are decoded, so %20 becomes a space, and the host name localhost is dropped from
// the path. An escaped zero byte matters because it would end the path early in calls that take C
// strings.
TEST(ImageLoader, FileUriPaths) {
    EXPECT_EQ(file_uri_path("file:///tmp/a%20b.png"), "/tmp/a b.png");
    EXPECT_EQ(file_uri_path("file://localhost/x.png"), "/x.png");
    EXPECT_EQ(file_uri_path("file://host/x.png"), "");
    EXPECT_EQ(file_uri_path("file:///a%00b"), "");
    EXPECT_EQ(file_uri_path("https://x/y.png"), "");
}

// Runs decoding at once on the asking thread, so states are settled on return.
Executor inline_executor() {
    return [](std::function<void()> work) { work(); };
}

TEST(ImageLoader, RegisteredBytesAndFiles) {
    ImageLoader loader({}, inline_executor());
    int ready_calls = 0;
    loader.set_on_ready([&] { ++ready_calls; });

    ImageState missing = loader.load("bytes://img-1");
    EXPECT_EQ(missing.status, ImageStatus::Failed);
    EXPECT_NE(missing.error.find("no bytes are registered"), std::string::npos);
    // Registering later replaces the failure.
    loader.register_bytes("bytes://img-1", png());
    ImageState ready = loader.load("bytes://img-1");
    ASSERT_EQ(ready.status, ImageStatus::Ready) << ready.error;
    EXPECT_EQ(ready.image->width(), 3u);
    // One call so far, although a load had already failed before the bytes were registered.
    EXPECT_EQ(ready_calls, 1);
    EXPECT_EQ(loader.load("bytes://img-1").image, ready.image);  // cached, not decoded again
    EXPECT_EQ(ready_calls, 1);

    loader.register_bytes("bytes://junk", text_bytes("junk"));
    ImageState junk = loader.load("bytes://junk");
    EXPECT_EQ(junk.status, ImageStatus::Failed);
    // The loader puts the address in front of the decoder's message, so a failure tells which
    // picture it belongs to.
    EXPECT_EQ(junk.error, "bytes://junk: unknown image format");

    const auto dir = std::filesystem::temp_directory_path() / ("gui_image_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "a picture.webp";
    {
        // The inner scope closes the stream, so the whole file is written before the loader opens
        // it.
        std::ofstream out(path, std::ios::binary);
        const Bytes bytes = webp();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The file name has a space and the address has %20, so this load works only if the path is
    // unescaped.
    EXPECT_EQ(loader.load("file://" + dir.string() + "/a%20picture.webp").status, ImageStatus::Ready);
    ImageState absent = loader.load("file://" + dir.string() + "/absent.png");
    EXPECT_EQ(absent.status, ImageStatus::Failed);
    EXPECT_NE(absent.error.find("cannot open"), std::string::npos);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(loader.load("ftp://x/y.png").status, ImageStatus::Failed);
    // No fetch function has been set on this loader, so a web address fails at once instead of
    // staying pending.
    EXPECT_NE(loader.load("https://x/y.png").error.find("cannot be fetched"), std::string::npos);
}

TEST(ImageLoader, WebImagesGoThroughTheFetchFunction) {
    ImageLoader loader({}, inline_executor());
    // Keeps the completion callback of each address, so the test answers the fetches by hand, when
    // and in whatever order it likes.
    std::map<std::string, std::function<void(FetchResult)>> pending;
    loader.set_fetch([&](const std::string& url, std::function<void(FetchResult)> done) { pending[url] = done; });

    EXPECT_EQ(loader.load("https://example.org/a.png").status, ImageStatus::Pending);
    EXPECT_EQ(loader.load("https://example.org/a.png").status, ImageStatus::Pending);
    EXPECT_EQ(loader.load("https://example.org/b.png").status, ImageStatus::Pending);
    ASSERT_EQ(pending.size(), 2u);  // one fetch per address
    // The inline executor decodes inside this call, so the next load already sees the final state.
    pending["https://example.org/a.png"]({png(), {}});
    pending["https://example.org/b.png"]({{}, "HTTP 404"});
    EXPECT_EQ(loader.load("https://example.org/a.png").status, ImageStatus::Ready);
    ImageState failed = loader.load("https://example.org/b.png");
    EXPECT_EQ(failed.status, ImageStatus::Failed);
    EXPECT_EQ(failed.error, "https://example.org/b.png: HTTP 404");

    // A fetch that ends after the address was forgotten changes nothing, and one
    // that ends after the loader is gone is harmless.
    loader.forget("https://example.org/a.png");
    loader.load("https://example.org/a.png");
    // Taken out as a copy, this is the callback of the second fetch, which began because the
    // address had been forgotten and was then loaded again.
    auto stale = pending["https://example.org/a.png"];
    loader.forget("https://example.org/a.png");
    stale({png(), {}});
    // The question goes through peek because a load would ask for the address again and report it
    // as pending, hiding whether the late answer was ignored.
    EXPECT_EQ(loader.peek("https://example.org/a.png").status, ImageStatus::Failed);
    {
        ImageLoader short_lived({}, inline_executor());
        short_lived.set_fetch([&](const std::string& url, std::function<void(FetchResult)> done) { pending[url] = done; });
        short_lived.load("https://example.org/late.png");
    }
    pending["https://example.org/late.png"]({png(), {}});
}

TEST(ImageLoader, EndsWithoutWaitingForAnSvgBeingDrawn) {
    // With no executor given, the drawing runs away from this thread. The 600 second budget means
    // that ending the loader, and not the limit, has to stop it.
    auto loader = std::make_unique<ImageLoader>(ImageLimits{.svg_cpu_seconds = 600});
    loader->register_bytes("bytes://costly", costly_svg());
    EXPECT_EQ(loader->load("bytes://costly").status, ImageStatus::Pending);
    ASSERT_TRUE(drawing_starts());
    // The loader is destroyed on another thread so that the wait for it can be bounded.
    auto ending = std::async(std::launch::async, [&] { loader.reset(); });
    ASSERT_EQ(ending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(drawing_processes(), 0);
}

TEST(ImageLoader, BytesRegisteredWithTheirImageAreNotDecodedAgain) {
    ImageLoader loader({}, inline_executor());
    // The image is 5x5 while the PNG registered with it is 3x2, so the width shows whether a
    // picture came from memory or was decoded from the bytes.
    auto image = std::make_shared<const kestrine::PixelImage>(kestrine::PixelImage::filled({5, 5}, {1, 2, 3, 255}));
    // The count is compared with this starting value, since earlier tests have already started
    // decodes.
    const uint64_t before = decodes_started();
    loader.register_decoded("bytes://avatar", png(), image);
    ImageState state = loader.load("bytes://avatar");
    ASSERT_EQ(state.status, ImageStatus::Ready);
    EXPECT_EQ(state.image, image);
    EXPECT_EQ(decodes_started(), before);
    // Evicted, the image comes back from its bytes.
    loader.evict("bytes://avatar");
    state = loader.load("bytes://avatar");
    ASSERT_EQ(state.status, ImageStatus::Ready);
    EXPECT_EQ(state.image->width(), 3u);
    EXPECT_EQ(decodes_started(), before + 1);
}

TEST(ImageLoader, DecodesOnItsOwnThread) {
    ImageLoader loader;
    std::promise<std::thread::id> ready;
    // Set before the load, because the decode may end at any moment after it. A promise accepts a
    // value once, so this test must load a single picture.
    loader.set_on_ready([&] { ready.set_value(std::this_thread::get_id()); });
    loader.register_bytes("bytes://logo", png());
    loader.load("bytes://logo");
    auto future = ready.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_EQ(loader.load("bytes://logo").status, ImageStatus::Ready);
}

// Work kept until the test runs it.
struct HeldWork {
    std::deque<std::function<void()>> queue;
    // The returned function points back at this object, which therefore must stay in place and
    // outlive the loader using it; the test declares it first for that reason.
    Executor executor() {
        return [this](std::function<void()> work) { queue.push_back(std::move(work)); };
    }
    void run_all() {
        // Each piece is taken off the queue before it runs, so work that queues more while running
        // does not disturb the loop, and the added work is run as well.
        while (!queue.empty()) {
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
};

// Pictures far larger than their boxes, shown one a pass: what the loader keeps is the
// box's size of each, and no more than its budget beyond the pictures of the latest
// passes; those let go come back from their bytes when shown again.
TEST(ImageLoader, KeepsDecodedPicturesWithinItsBudget) {
    const ImageBox box{200, 200};
    // The size of one picture as shown: 200x100 pixels of 4 bytes, 80000 in all. The budget of
    // three is 240000 bytes.
    const size_t one = 200 * 100 * 4;
    ImageLoader loader({.budget_bytes = 3 * one}, inline_executor());
    // Even numbers get the PNG and odd ones the SVG, so both kinds pass through the budget; the
    // 1600 and 8192 expected below follow from this.
    const Bytes bytes[] = {halves(ImageFormat::Png, 1600, 800), halves(ImageFormat::Svg, 8192, 4096)};
    for (int i = 0; i < 10; ++i) loader.register_bytes("bytes://p" + std::to_string(i), bytes[i % 2]);
    std::set<std::string> dropped;
    uint64_t pass = 1;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i, ++pass) {
            const std::string uri = "bytes://p" + std::to_string(i);
            // The pass number marks the picture as used in that pass, and end_pass with the same
            // number then trims the rest to the budget. Loading has to come before end_pass, or
            // the picture would not count as shown.
            const ImageState state = loader.load(uri, box, pass);
            ASSERT_EQ(state.status, ImageStatus::Ready) << uri << ": " << state.error;
            EXPECT_EQ(state.image->size, (kestrine::ImageSize{200, 100})) << uri;
            EXPECT_EQ(state.natural.x, i % 2 ? 8192 : 1600) << uri;
            loader.end_pass(pass);
            EXPECT_LE(loader.decoded_bytes(), 3 * one) << uri;
            // The picture of this pass stays.
            EXPECT_EQ(loader.peek(uri).status, ImageStatus::Ready) << uri;
            // A set, because a picture can be dropped in both rounds. Two rounds are needed for
            // all ten: the last ones still kept when the first round ends are pushed out during
            // the second.
            for (auto& gone : loader.take_dropped()) dropped.insert(gone);
        }
    }
    // All but the last three went at some point, and came back when shown again.
    EXPECT_EQ(dropped.size(), 10u);
    EXPECT_EQ(loader.decoded_count(), 3u);
    // A dropped picture reads as pending, not failed, and its natural size is still known although
    // its pixels are gone.
    EXPECT_EQ(loader.peek("bytes://p0").status, ImageStatus::Pending);
    EXPECT_EQ(loader.peek("bytes://p0").natural.x, 1600);

    // Pictures drawn in one pass stay together even past the budget.
    for (int i = 0; i < 10; ++i) loader.load("bytes://p" + std::to_string(i), box, pass);
    // The pass is now 21, and all ten pictures were loaded in it. Their 800000 bytes far exceed
    // the budget of 240000, but none may go while the pass that shows them is the current one.
    loader.end_pass(pass);
    EXPECT_EQ(loader.decoded_count(), 10u);
    EXPECT_EQ(loader.decoded_bytes(), 10 * one);
    ++pass;
    // Nothing was loaded in this pass, so the ten lose their protection and the budget applies
    // again.
    loader.end_pass(pass);
    EXPECT_LE(loader.decoded_bytes(), 3 * one);
}

// A box that grows (a larger window, a higher scale) has its picture decoded again at
// the larger size; meanwhile the smaller one shows. A picture first shown larger than it
// was registered at waits for its own size instead of showing blurred.
TEST(ImageLoader, LargerBoxesDecodeAgainAndSmallerOnesDoNot) {
    HeldWork work;
    ImageLoader loader({}, work.executor());
    loader.register_bytes("bytes://wide", halves(ImageFormat::Svg, 8192, 4096));
    // The work is held back, so the load has to return before any decoding; the picture becomes
    // ready when run_all is called.
    EXPECT_EQ(loader.load("bytes://wide", {400, 400}).status, ImageStatus::Pending);
    work.run_all();
    ImageState small = loader.load("bytes://wide", {400, 400});
    ASSERT_EQ(small.status, ImageStatus::Ready) << small.error;
    EXPECT_EQ(small.image->size, (kestrine::ImageSize{400, 200}));

    ImageState meanwhile = loader.load("bytes://wide", {800, 800});
    ASSERT_EQ(meanwhile.status, ImageStatus::Ready);
    EXPECT_EQ(meanwhile.image, small.image);
    // One decode is waiting for the larger size while the 400x200 picture is still handed out. The
    // same request again must find that decode and not queue another.
    EXPECT_EQ(work.queue.size(), 1u);
    loader.load("bytes://wide", {800, 800});
    EXPECT_EQ(work.queue.size(), 1u);  // one decode for the larger size
    work.run_all();
    EXPECT_EQ(loader.load("bytes://wide", {800, 800}).image->size, (kestrine::ImageSize{800, 400}));
    // Smaller boxes use what is there.
    EXPECT_EQ(loader.load("bytes://wide", {100, 100}).image->size, (kestrine::ImageSize{800, 400}));
    EXPECT_TRUE(work.queue.empty());

    // Decoded for a 256 box this picture is 256x128, enough for the 200x100 that a 200 box needs
    // but not for the 720x360 of the later request.
    const DecodedImage checked = decode_image(halves(ImageFormat::Png, 1600, 800), {}, nullptr, {256, 256});
    ASSERT_TRUE(checked.ok());
    loader.register_decoded("bytes://checked", halves(ImageFormat::Png, 1600, 800), checked.image);
    EXPECT_EQ(loader.load("bytes://checked", {200, 200}).image, checked.image);
    // Registering again starts the address afresh. Without it the smaller picture would already
    // have been shown by the load above, and the 720 request would get it back as ready instead of
    // waiting.
    loader.register_decoded("bytes://checked", halves(ImageFormat::Png, 1600, 800), checked.image);
    EXPECT_EQ(loader.load("bytes://checked", {720, 720}).status, ImageStatus::Pending);
    work.run_all();
    EXPECT_EQ(loader.load("bytes://checked", {720, 720}).image->size, (kestrine::ImageSize{720, 360}));
}

}  // namespace
}  // namespace gui
