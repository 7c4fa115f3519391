#include "gui/image_loader.hpp"
#include "gui/testing/drawing_processes.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <dlfcn.h>

#include <chrono>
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

void append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

Bytes png() {
    Bytes out;
    stbi_write_png_to_func(append, &out, 3, 2, 4, kPixels, 12);
    return out;
}

Bytes jpeg() {
    Bytes out;
    stbi_write_jpg_to_func(append, &out, 3, 2, 4, kPixels, 100);
    return out;
}

Bytes webp() {
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(kPixels, 3, 2, 12, &encoded);
    Bytes out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A 1x1 GIF whose single pixel is red.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 0,
                    ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};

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
    EXPECT_EQ(j.image->at(0, 0).a, 255);
}

// A PNG whose header claims a size it does not have.
Bytes png_claiming(uint32_t width, uint32_t height) {
    Bytes out = png();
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
    Bytes bad_webp = webp();
    for (size_t i = 20; i < bad_webp.size(); ++i) bad_webp[i] = 0xA5;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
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
    DecodedImage decoded = decode_image(svg, {.max_side = 64, .max_pixels = 4096});
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_LE(decoded.image->width(), 64u);
    EXPECT_LE(decoded.image->width() * decoded.image->height(), 4096u);
    EXPECT_NEAR(static_cast<double>(decoded.image->width()) / static_cast<double>(decoded.image->height()), 2.0, 0.1);
}

// Sizes whose scale to the pixel count rounds up past it (a huge square among them): each
// is drawn scaled down under every limit, in its own shape, never refused.
TEST(ImageDecode, SvgNearThePixelCapIsScaledUnderIt) {
    struct Case {
        const char* width;
        const char* height;
        ImageLimits limits;
    };
    const Case cases[] = {
        {"1000000", "1000000", {.max_side = 8192, .max_pixels = size_t{32} * 1024 * 1024}},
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
        const Bytes svg = text_bytes(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + c.width +
                                     "\" height=\"" + c.height + "\"><rect width=\"100%\" height=\"100%\" fill=\"red\"/></svg>");
        DecodedImage decoded = decode_image(svg, c.limits);
        ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error;
        const size_t w = decoded.image->width();
        const size_t h = decoded.image->height();
        EXPECT_LE(w * h, c.limits.max_pixels) << name;
        EXPECT_LE(std::max(w, h), c.limits.max_side) << name;
        const double asked = std::stod(c.width) / std::stod(c.height);
        // Within a pixel of the asked shape on each side.
        EXPECT_LE(static_cast<double>(w), asked * static_cast<double>(h + 1)) << name;
        EXPECT_GE(static_cast<double>(w + 1), asked * static_cast<double>(h)) << name;
        // Close to the count: the scale-down takes no more than the rounding.
        if (std::max(w, h) < c.limits.max_side) {
            EXPECT_GE(static_cast<double>(w * h), 0.8 * static_cast<double>(c.limits.max_pixels)) << name;
        }
    }
}

TEST(ImageDecode, SvgLibraryIsOpenedOnlyWhereTheSvgIsDrawn) {
    // In a fresh process: nothing else in it has drawn an SVG yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
bool drawing_starts() { return testing::wait_for_svg_drawing(); }

TEST(ImageDecode, SvgThatNeedsMoreWorkThanAllowedIsRefused) {
    const double before = children_cpu_seconds();
    DecodedImage decoded = decode_image(costly_svg(), {.svg_cpu_seconds = 1});
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, "the SVG needs too much work to draw");
    // Stopped by its limit, not drawn to the end.
    EXPECT_LT(children_cpu_seconds() - before, 10);
    EXPECT_EQ(drawing_processes(), 0);
    // The next SVG is drawn as usual.
    EXPECT_TRUE(decode_image(text_bytes(kSvg)).ok());
}

TEST(ImageDecode, StoppingEndsAnSvgBeingDrawn) {
    DecodeStop stop;
    auto decoding = std::async(std::launch::async, [&] {
        // A budget it would not reach for minutes: only the stop ends it soon.
        return decode_image(costly_svg(), {.svg_cpu_seconds = 600}, &stop);
    });
    ASSERT_TRUE(drawing_starts());
    stop.stop();
    ASSERT_EQ(decoding.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    DecodedImage decoded = decoding.get();
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, "the image is no longer wanted");
    EXPECT_EQ(drawing_processes(), 0);
    // Once stopped, nothing more starts.
    EXPECT_EQ(decode_image(text_bytes(kSvg), {}, &stop).error, "the image is no longer wanted");
    EXPECT_EQ(drawing_processes(), 0);
}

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
    EXPECT_EQ(ready_calls, 1);
    EXPECT_EQ(loader.load("bytes://img-1").image, ready.image);  // cached, not decoded again
    EXPECT_EQ(ready_calls, 1);

    loader.register_bytes("bytes://junk", text_bytes("junk"));
    ImageState junk = loader.load("bytes://junk");
    EXPECT_EQ(junk.status, ImageStatus::Failed);
    EXPECT_EQ(junk.error, "bytes://junk: unknown image format");

    const auto dir = std::filesystem::temp_directory_path() / ("gui_image_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "a picture.webp";
    {
        std::ofstream out(path, std::ios::binary);
        const Bytes bytes = webp();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(loader.load("file://" + dir.string() + "/a%20picture.webp").status, ImageStatus::Ready);
    ImageState absent = loader.load("file://" + dir.string() + "/absent.png");
    EXPECT_EQ(absent.status, ImageStatus::Failed);
    EXPECT_NE(absent.error.find("cannot open"), std::string::npos);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(loader.load("ftp://x/y.png").status, ImageStatus::Failed);
    EXPECT_NE(loader.load("https://x/y.png").error.find("cannot be fetched"), std::string::npos);
}

TEST(ImageLoader, WebImagesGoThroughTheFetchFunction) {
    ImageLoader loader({}, inline_executor());
    std::map<std::string, std::function<void(FetchResult)>> pending;
    loader.set_fetch([&](const std::string& url, std::function<void(FetchResult)> done) { pending[url] = done; });

    EXPECT_EQ(loader.load("https://example.org/a.png").status, ImageStatus::Pending);
    EXPECT_EQ(loader.load("https://example.org/a.png").status, ImageStatus::Pending);
    EXPECT_EQ(loader.load("https://example.org/b.png").status, ImageStatus::Pending);
    ASSERT_EQ(pending.size(), 2u);  // one fetch per address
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
    auto stale = pending["https://example.org/a.png"];
    loader.forget("https://example.org/a.png");
    stale({png(), {}});
    EXPECT_EQ(loader.peek("https://example.org/a.png").status, ImageStatus::Failed);
    {
        ImageLoader short_lived({}, inline_executor());
        short_lived.set_fetch([&](const std::string& url, std::function<void(FetchResult)> done) { pending[url] = done; });
        short_lived.load("https://example.org/late.png");
    }
    pending["https://example.org/late.png"]({png(), {}});
}

TEST(ImageLoader, EndsWithoutWaitingForAnSvgBeingDrawn) {
    auto loader = std::make_unique<ImageLoader>(ImageLimits{.svg_cpu_seconds = 600});
    loader->register_bytes("bytes://costly", costly_svg());
    EXPECT_EQ(loader->load("bytes://costly").status, ImageStatus::Pending);
    ASSERT_TRUE(drawing_starts());
    auto ending = std::async(std::launch::async, [&] { loader.reset(); });
    ASSERT_EQ(ending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(drawing_processes(), 0);
}

TEST(ImageLoader, BytesRegisteredWithTheirImageAreNotDecodedAgain) {
    ImageLoader loader({}, inline_executor());
    auto image = std::make_shared<const kestrine::PixelImage>(kestrine::PixelImage::filled({5, 5}, {1, 2, 3, 255}));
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
    loader.set_on_ready([&] { ready.set_value(std::this_thread::get_id()); });
    loader.register_bytes("bytes://logo", png());
    loader.load("bytes://logo");
    auto future = ready.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_EQ(loader.load("bytes://logo").status, ImageStatus::Ready);
}

}  // namespace
}  // namespace gui
