/*
 * Checks how toasts are pushed, expired and given a glyph. The time is passed in as a number, so
 * no test has to wait.
 */
#include "src/app/toast.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

// Reduces the toasts to their texts in order, so one comparison covers both what is left and its
// order.
std::vector<std::string> texts(const std::vector<Toast>& toasts) {
    std::vector<std::string> out;
    for (const auto& t : toasts) out.push_back(t.text);
    return out;
}

TEST(Toasts, ExpiryFollowsTheKind) {
    std::vector<Toast> toasts;
    push_toast(toasts, ToastKind::Warning, "warn", 10.0);
    push_toast(toasts, ToastKind::Info, "info", 10.0);
    push_toast(toasts, ToastKind::Success, "done", 10.0);

    // Pushed at 10.0, Info and Success last 3 and Warning lasts 6. A toast goes at exactly its
    // expiry time: 12.999 keeps all three, 13.0 drops two.
    expire_toasts(toasts, 12.999);
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"warn", "info", "done"}));
    expire_toasts(toasts, 13.0);
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"warn"}));
    expire_toasts(toasts, 15.999);
    EXPECT_EQ(texts(toasts), (std::vector<std::string>{"warn"}));
    expire_toasts(toasts, 16.0);
    EXPECT_TRUE(toasts.empty());
}

TEST(Toasts, SameTextTwiceShowsTwiceInPushOrder) {
    std::vector<Toast> toasts;
    push_toast(toasts, ToastKind::Info, "same", 1.0);
    push_toast(toasts, ToastKind::Warning, "same", 2.0);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].kind, ToastKind::Info);
    EXPECT_EQ(toasts[1].kind, ToastKind::Warning);
    // Pushed at 2.0 with a warning's 6 gives 8.0.
    EXPECT_DOUBLE_EQ(toasts[1].expires_at, 8.0);
}

TEST(Toasts, GlyphPerKind) {
    EXPECT_EQ(toast_glyph(ToastKind::Info), "ℹ");
    EXPECT_EQ(toast_glyph(ToastKind::Success), "✔");
    EXPECT_EQ(toast_glyph(ToastKind::Warning), "⚠");
}

}  // namespace
}  // namespace corvane::app
