/*
 * Runs a hand-written output list through collect_output_texts and output_text, so one input pins
 * both the separate texts and their line-feed join.
 */
#include "src/chat/content.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::chat {
namespace {

// Parts of one message are joined directly, even when a part has no type. Surrounding spaces
// survive, as " plain " shows, but a text of only whitespace is dropped.
TEST(OutputTexts, MessageItemsThatAreNotBlankJoinedByLineFeeds) {
    auto output = Json::parse(R"([
        {"type":"message","content":[{"type":"output_text","text":"Hello "},{"text":"world"}]},
        {"type":"function_call","content":"not a message"},
        {"type":"message","content":"  \n "},
        {"type":"message"},
        {"type":"message","content":" plain "},
        {"type":"message","content":5},
        "message"])").get<std::vector<Json>>();
    EXPECT_EQ(collect_output_texts(output), (std::vector<std::string>{"Hello world", " plain "}));
    EXPECT_EQ(output_text(output), "Hello world\n plain ");
    EXPECT_TRUE(collect_output_texts({}).empty());
    EXPECT_EQ(output_text({}), "");
}

}  // namespace
}  // namespace corvane::chat
