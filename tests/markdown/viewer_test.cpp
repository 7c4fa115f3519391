#include "gui/markdown/viewer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/uri_image.hpp"

namespace gui::markdown {
namespace viewer_test {

using gui::testing::Harness;

// Shows one text through the widget in a headless frame loop.
struct Shown {
    explicit Shown(std::string markdown, std::optional<Color> override_colour = std::nullopt)
        : text(std::move(markdown)),
          harness(Harness::for_ui([this, override_colour](Ui& ui) {
              if (override_colour) ui.visuals_mut().override_text_color = *override_colour;
              id = ui.id().value();
              text_colour = ui.text_color();
              show(ui, cache, text);
          })) {
        harness.run();
        harness.run();
    }
    std::vector<ShownText> texts() const { return harness.texts(); }

    std::string text;
    Cache cache;
    uint64_t id = 0;
    Color text_colour;
    Harness harness;
};

// A reply streamed a few bytes per frame ends up drawn exactly as the same reply shown cold.
TEST(Viewer, AStreamedReplyLooksLikeTheSameReplyShownCold) {
    const std::string reply =
        "Intro with `code` and a [link](https://example.org).\n\n"
        "1. one\n2. two *x*\n   - nested\n3. three\n\n"
        "| Name | Count |\n|:--|--:|\n| alpha | 1 |\n| beta | 22 |\n| gamma with a long cell | 333 |\n\n"
        "- [x] done\n- [ ] open\n\nEnd of **reply**.\n";
    Cache cache;
    std::string shown;
    Harness streamed = Harness::for_ui([&](Ui& ui) { show(ui, cache, shown); }, {420, 340});
    for (size_t n = 0; n < reply.size(); n += 3) {
        shown = reply.substr(0, n);
        streamed.run();
    }
    shown = reply;
    streamed.run();
    streamed.run();

    Cache cold_cache;
    Harness cold = Harness::for_ui([&](Ui& ui) { show(ui, cold_cache, reply); }, {420, 340});
    cold.run();
    cold.run();
    kestrine::PixelImage a = streamed.render();
    kestrine::PixelImage b = cold.render();
    ASSERT_EQ(a.size, b.size);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_TRUE(gui::testing::write_png(::testing::TempDir() + "/markdown_streamed.png", a));
    EXPECT_TRUE(streamed.shows_text("gamma with a long cell"));
    EXPECT_TRUE(streamed.shows_text("End of reply."));
}

TEST(Viewer, ShowsEachConstructInLayoutOrder) {
    Shown shown("# Title\n\nSome *em* and **strong** and `code`.\n\n- a\n  - b\n1. c\n\n> quoted\n\n"
                "| h1 | h2 |\n|---|--:|\n| x | y |\n\n```json\n{\"k\": 1}\n```\n\n---\n\nend");
    std::vector<std::string> order;
    float last_y = -1;
    for (const ShownText& t : shown.texts()) {
        order.push_back(t.text);
        if (t.text == "Title" || t.text == "quoted" || t.text == "end") {
            EXPECT_GT(t.rect.min.y, last_y) << t.text;
            last_y = t.rect.min.y;
        }
    }
    std::vector<std::string> expected = {"Title", "Some em and strong and code.", "\xE2\x80\xA2", "a",
                                         "\xE2\x97\xA6", "b", "1.", "c", "quoted", "h1", "h2", "x", "y",
                                         "{\"k\": 1}", "end"};
    EXPECT_EQ(order, expected);
    auto title = shown.harness.find_text("Title");
    auto body = shown.harness.find_text("Some em");
    ASSERT_TRUE(title && body);
    EXPECT_GT(title->rect.height(), body->rect.height());
    EXPECT_EQ(body->color, shown.text_colour);
}

TEST(Viewer, OverriddenTextColourReachesParagraphs) {
    Color muted{97, 98, 99, 255};
    Shown shown("plain paragraph\n\n- item", muted);
    ASSERT_TRUE(shown.harness.find_text("plain paragraph"));
    EXPECT_EQ(shown.harness.find_text("plain paragraph")->color, muted);
    EXPECT_EQ(shown.harness.find_text("item")->color, muted);
}

// Presses and releases; the URLs asked for come out of the release frame.
std::vector<OpenUrl> click(Harness& harness, Pos2 pos) {
    harness.press(pos);
    harness.release(pos);
    return harness.last_output().platform_output.open_urls;
}

TEST(Viewer, LinkClickOpensOnlyWebLinks) {
    Shown good("[first](https://example.org) words");
    auto t = good.harness.find_text("first words");
    ASSERT_TRUE(t);
    auto urls = click(good.harness, {t->rect.min.x + 3, (t->rect.min.y + t->rect.max.y) / 2});
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].url, "https://example.org");

    // Clicking plain words opens nothing.
    EXPECT_TRUE(click(good.harness, {t->rect.max.x - 3, (t->rect.min.y + t->rect.max.y) / 2}).empty());

    Shown bad("[bad](javascript:alert(1)) words");
    auto b = bad.harness.find_text("bad words");
    ASSERT_TRUE(b);
    EXPECT_TRUE(click(bad.harness, {b->rect.min.x + 3, (b->rect.min.y + b->rect.max.y) / 2}).empty());
}

TEST(Viewer, SameTextForManyFramesParsesOnce) {
    Shown shown("# a\n\nb *c*");
    shown.harness.run_frames(10);
    EXPECT_EQ(shown.cache.document(shown.id, shown.text, shown.harness.ctx().frame_number()).parse_calls(), 1u);
}

TEST(Viewer, ScopesWithOwnIdsKeepSeparateEntries) {
    Cache cache;
    Harness harness = Harness::for_ui([&](Ui& ui) {
        ui.push_id(std::string("md-1"), [&](Ui& child) { show(child, cache, "same text"); });
        ui.push_id(std::string("md-2"), [&](Ui& child) { show(child, cache, "same text"); });
    });
    harness.run();
    EXPECT_EQ(cache.size(), 2u);
    size_t seen = 0;
    for (const ShownText& t : harness.texts()) seen += t.text == "same text" ? 1 : 0;
    EXPECT_EQ(seen, 2u);
}

TEST(Viewer, HostileTextRendersWithoutStall) {
    std::string text(20000, '>');
    text += " deep\n\n```\nunterminated \xFF\xFE fence\n";
    for (int i = 0; i < 200; ++i) text += std::string(static_cast<size_t>(i) * 2, ' ') + "- x\n";
    Shown shown(text);
    EXPECT_TRUE(shown.harness.shows_text("deep"));
    EXPECT_TRUE(shown.harness.shows_text("unterminated \xEF\xBF\xBD\xEF\xBF\xBD fence"));
}

// A paragraph of a megabyte on one line, in a scroll area as the chat shows it: only the
// pieces near the view hold laid-out text, all of it can be scrolled to, and a selection
// across two pieces copies the text as it is, with nothing put between them.
TEST(Viewer, ALongParagraphHoldsLaidOutTextOnlyNearTheView) {
    std::string text;
    for (size_t i = 0; text.size() < (1u << 20); ++i) text += "word" + std::to_string(i) + " ";
    text += "THE END";
    Cache cache;
    Harness harness([&](Context& ctx) {
        CentralPanel().show(ctx, [&](Ui& ui) {
            ScrollArea::vertical().id_salt(Id::make("reply")).show(ui, [&](Ui& inner) { show(inner, cache, text); });
        });
    }, {600, 1400});
    harness.run();
    harness.run();
    // A view shows a few thousand characters; the megabyte is not laid out.
    EXPECT_LT(cache.glyphs_held(), 60000u);
    ASSERT_TRUE(harness.shows_text("word0 word1 "));

    // Dragged from the first word to the bottom of the view: past the first piece.
    const ShownText first = *harness.find_text("word0 word1 ");
    harness.drag({first.rect.min.x + 0.5f, first.rect.min.y + 4}, {590, 1380});
    harness.push_event(KeyEvent{Key::C, true, false, Modifiers::command_only()});
    harness.push_event(CopyEvent{});
    harness.run();
    const auto& copied = harness.last_output().platform_output.copied_text;
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_GT(copied[0].size(), 5000u) << "the selection reaches the second piece";
    EXPECT_EQ(text.compare(0, copied[0].size(), copied[0]), 0) << "copied as it is";
    harness.click_at({300, 700});

    for (int i = 0; i < 100 && !harness.shows_text("THE END"); ++i) harness.scroll({0, -40000}, WheelUnit::Point);
    EXPECT_TRUE(harness.shows_text("THE END"));
    EXPECT_FALSE(harness.shows_text("word0 word1 "));
    EXPECT_LT(cache.glyphs_held(), 60000u);
}

std::string repeated_to(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// Pixels that differ between two frames of the same size.
size_t differing_pixels(const kestrine::PixelImage& a, const kestrine::PixelImage& b) {
    if (a.size != b.size) return static_cast<size_t>(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] == b.pixels[i] ? 0 : 1;
    return n;
}

// A paragraph too long to lay out whole is shown in pieces that wrap exactly as the whole
// paragraph does: the same pixels as the paragraph laid out whole, for kerned English,
// Chinese, combining marks and emoji, inside quotes too, also after the width and the scale
// change.
TEST(Viewer, ALongParagraphShownInPiecesWrapsAsTheWholeParagraph) {
    const std::string emoji = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
                              "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"English with kerning", repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. gamma-ray delta ", 10000)},
        {"Chinese", repeated_to("\xE6\x96\x87\xE5\xAD\x97\xE7\x9A\x84\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C\xE4\xB8\xAD"
                                "\xE6\x96\x87\xE6\xAE\xB5\xE8\x90\xBD\xE3\x80\x82",
                                10000)},
        {"combining marks", repeated_to("e\xCC\x81", 10000)},
        {"emoji sequences", repeated_to(emoji, 10000)},
        {"inside quotes", "> > " + repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. gamma-ray delta ", 10000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cache cache;
        Harness shown = Harness::for_ui([&](Ui& ui) { show(ui, cache, c.text); }, {700, 1900});
        // The same block laid out whole where the widget would put it.
        Harness whole = Harness::for_ui(
            [&](Ui& ui) {
                const Look look = look_for(ui);
                const float width = std::max(ui.available_width(), 20.0f);
                const Blocks blocks = parse(c.text);
                const BlockLayout block =
                    layout_block(ui.ctx().fonts(), blocks.at(0), look, width, ui.ctx().pixels_per_point());
                const Rect rect = ui.allocate_exact_size({width, block.height}, Sense::hover_only()).first;
                for (kestrine::Shape shape : block.shapes) {
                    shape.transform(kestrine::ScaleTranslate{1, {rect.min.x, rect.min.y}});
                    ui.painter().add(std::move(shape));
                }
            },
            {700, 1900});
        for (const auto& [width, ppp] : {std::pair{700.0f, 1.0f}, {530.0f, 1.5f}}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", scale " << ppp);
            for (Harness* h : {&shown, &whole}) {
                h->set_screen_size({width, 1900});
                h->set_pixels_per_point(ppp);
                h->run();
                h->run_until_settled();
            }
            size_t pieces = 0;
            for (const ShownText& t : shown.texts()) pieces += t.text.empty() ? 0 : 1;
            EXPECT_GT(pieces, 1u) << "laid out in pieces";
            const kestrine::PixelImage got = shown.render();
            const kestrine::PixelImage want = whole.render();
            EXPECT_EQ(differing_pixels(got, want), 0u);
            if (HasFailure()) {
                shown.save_png(::testing::TempDir() + "pieces.png");
                whole.save_png(::testing::TempDir() + "whole.png");
                return;
            }
        }
    }
}

// Streamed a few hundred bytes a frame, with a bold run closed late, a long paragraph ends
// up painted as the whole paragraph laid out at once.
TEST(Viewer, AStreamedLongParagraphEndsAsTheWholeParagraph) {
    const std::string text =
        repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. ", 6000) + "**bold " + repeated_to("gamma To delta ", 4000) +
        "** and the end";
    Cache cache;
    size_t shown_bytes = 0;
    Harness streamed = Harness::for_ui([&](Ui& ui) { show(ui, cache, std::string_view(text).substr(0, shown_bytes)); },
                                       {700, 1900});
    for (shown_bytes = 0; shown_bytes < text.size(); shown_bytes += 331) streamed.run();
    shown_bytes = text.size();
    streamed.run();
    streamed.run_until_settled();

    Cache cold_cache;
    Harness cold = Harness::for_ui([&](Ui& ui) { show(ui, cold_cache, text); }, {700, 1900});
    cold.run();
    cold.run_until_settled();
    EXPECT_EQ(differing_pixels(streamed.render(), cold.render()), 0u);
}

TEST(Viewer, CarriedImagesLoadAndRemoteOnesAreNeverFetched) {
    // A 1×1 PNG.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    Cache cache;
    int fetches = 0;
    std::string text = "![remote](https://example.org/a.png)\n\n![dot](data:image/png;base64," + png + ")";
    bool installed = false;
    // The loader's work waits here until the test lets it run, so the first frames show the
    // picture still decoding however the machine is loaded.
    std::vector<std::function<void()>> work;
    Harness harness = Harness::for_ui([&](Ui& ui) {
        if (!installed) {
            install_image_loaders(
                ui.ctx(),
                [&](const std::string&, std::function<void(FetchResult)> done) {
                    ++fetches;
                    done(FetchResult{});
                },
                {}, [&](std::function<void()> job) { work.push_back(std::move(job)); });
            installed = true;
        }
        show(ui, cache, text);
    });
    harness.run();
    harness.run();
    EXPECT_TRUE(harness.shows_text("remote"));
    EXPECT_TRUE(harness.shows_text("dot"));  // while it decodes
    ASSERT_FALSE(work.empty());
    while (!work.empty()) {
        auto jobs = std::move(work);
        work.clear();
        for (auto& job : jobs) job();
    }
    for (int i = 0; i < 5 && harness.shows_text("dot"); ++i) harness.run();
    EXPECT_FALSE(harness.shows_text("dot"));  // the picture replaced its alt text
    EXPECT_TRUE(harness.shows_text("remote"));
    EXPECT_EQ(fetches, 0);
}

}  // namespace viewer_test
}  // namespace gui::markdown
