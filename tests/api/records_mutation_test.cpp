// Damaged answers: every reader must come back with a value or a positioned
// error, never crash or hang. The damage is random but seeded, so a failure
// repeats.

#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "src/api/records.hpp"
#include "src/api/value_reader.hpp"
#include "src/api/workspace_records.hpp"

namespace corvane::api {
namespace {

const char* SAMPLES[] = {
    R"({"id":"c1","title":"T\u00e9","chat":{"history":{"messages":{"m":{"id":"m","content":"a\nb","done":true}},"currentId":"m"},"tags":[]},"updated_at":2,"created_at":1,"share_id":null,"archived":false,"pinned":null,"folder_id":"f","tasks":[1,-2.5e3,true]})",
    R"([{"id":"a","title":"x","updated_at":1},["b","y",2,3],{"unknown":[[{}]],"id":"c"}])",
    R"({"data":[{"id":"m1","name":"M","info":{"meta":{"capabilities":{"vision":false}}},"context_length":4096}]})",
};

std::string damage(std::string text, std::mt19937& rng) {
    const std::string alphabet = "{}[]\":,\\ntfu0123456789.-eE \x01\xff\xc3";
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !text.empty(); ++i) {
        std::size_t pos = rng() % text.size();
        switch (rng() % 4) {
        case 0: text[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(pos, 1 + rng() % 3); break;
        case 2: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        default: text.resize(pos); break;
        }
    }
    return text;
}

template <class T>
void expect_clean_outcome(const std::string& text) {
    static const std::regex positioned(".* at line [0-9]+ column [0-9]+$");
    auto result = JsonReader<T>::read(text);
    if (!result.ok()) {
        const std::string message = result.error().to_string();
        EXPECT_FALSE(message.empty());
        // Readers over text always say where they stopped; the parsed-value
        // lists only do for malformed JSON.
        if constexpr (!std::is_same_v<T, std::vector<Model>>) {
            EXPECT_TRUE(std::regex_match(message, positioned)) << message;
        }
    }
}

TEST(DamagedAnswers, ReadersNeverCrash) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 3000; ++round) {
        for (const char* sample : SAMPLES) {
            const std::string text = damage(sample, rng);
            SCOPED_TRACE(text);
            expect_clean_outcome<json::Value>(text);
            expect_clean_outcome<ChatRecord>(text);
            expect_clean_outcome<std::vector<ChatListItem>>(text);
            expect_clean_outcome<std::vector<Model>>(text);
        }
    }
}

}  // namespace
}  // namespace corvane::api
