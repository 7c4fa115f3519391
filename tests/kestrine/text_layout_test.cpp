#include "kestrine/src/text/text_layout.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine::text {
namespace {

using text_layout::layout;

class TextLayoutTest : public ::testing::Test {
protected:
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};
    FontSelection font{14.0f, FontFamily::proportional()};

    std::shared_ptr<const TextLayoutRequest> simple(std::string text, float width = INFINITY) {
        return std::make_shared<const TextLayoutRequest>(
            TextLayoutRequest::simple(std::move(text), font, Color::WHITE, width));
    }
    float width_of(const std::string& text) { return layout(fonts, simple(text), 1.0f).rows[0].row->size.x; }
};

TEST_F(TextLayoutTest, HelloWorldIsOneRowWithOneGlyphPerCharacter) {
    Galley g = layout(fonts, simple("hello world"), 1.0f);
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_EQ(g.rows[0].row->glyphs.size(), 11u);
    EXPECT_FALSE(g.truncated);
    EXPECT_GT(g.size().x, 40.0f);
    EXPECT_TRUE(testing::well_formed(g.rows[0].row->mesh));
    EXPECT_EQ(g.rows[0].row->glyph_vertices.end - g.rows[0].row->glyph_vertices.start, 40u);  // 10 letters
}

}  // namespace
}  // namespace kestrine::text
