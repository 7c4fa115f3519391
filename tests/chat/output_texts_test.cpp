#include "src/chat/output_texts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::chat {
namespace {

TEST(OutputTexts, MessageItemsThatAreNotBlank) {
    auto output = json::Value::parse(R"([
        {"type":"message","content":[{"type":"output_text","text":"Hello "},{"text":"world"}]},
        {"type":"function_call","content":"not a message"},
        {"type":"message","content":"  \n "},
        {"type":"message"},
        {"type":"message","content":" plain "},
        {"type":"message","content":5},
        "message"])");
    EXPECT_EQ(collect_output_texts(output), (std::vector<std::string>{"Hello world", " plain "}));
    EXPECT_TRUE(collect_output_texts(json::Value()).empty());
}

}  // namespace
}  // namespace corvane::chat
