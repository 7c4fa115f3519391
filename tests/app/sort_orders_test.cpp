/*
 * Checks the ordering and filtering rules on small local types that carry little more than the
 * fields the rules read, which works because the rules accept any type of the right shape. Most
 * cases hand a list to a rule that changes it in place and then compare the ids or values left.
 * Inputs with ties, duplicates, empty lists and odd floats pin down what happens at the edges,
 * above all that equal items keep their order.
 */
#include "src/app/rules/sort_orders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace corvane::app {
namespace sort_orders_test {

struct Folder {
    std::string id;
    std::string name;
};
struct Message {
    std::string id;
    int64_t timestamp = 0;
    bool done = true;
};
struct Session {
    std::string id;
    int64_t updated_at = 0;
};
struct Model {
    std::string id;
};
struct Attachment {
    std::string local_id;
};
struct Chat {
    std::map<std::string, Message> messages;
};
struct Queued {
    std::string reply_id;
};

// Needs a member called id, so Attachment and Queued are checked by their own fields instead.
template <class T>
std::vector<std::string> ids_of(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.id);
    return out;
}

using Strings = std::vector<std::string>;

TEST(SortOrders, NameOrderUsesFullLowerCase) {
    // İ lowers to "i" plus a combining dot, so it sorts after plain "i" and
    // before "j"; Ä lowers to ä, which sorts after every ASCII letter.
    EXPECT_TRUE(name_less_ci("i", "\u0130"));
    EXPECT_TRUE(name_less_ci("\u0130", "j"));
    EXPECT_TRUE(name_less_ci("Z", "\u00C4"));
    // Neither name is less than the other, which makes them equal for the sort; a stable sort then
    // keeps their order.
    EXPECT_FALSE(name_less_ci("ABC", "abc"));
    EXPECT_FALSE(name_less_ci("abc", "ABC"));
    EXPECT_TRUE(name_less_ci("ab", "ABC"));  // a prefix sorts first
}

TEST(SortOrders, FolderReferencesByNameIgnoringCaseStably) {
    // b, A, a: the two equal after lower-casing keep their order; Straße lowers
    // past "strasse" by its "ß" (two bytes above every ASCII letter).
    std::vector<Folder> folders{{"1", "b"}, {"2", "A"}, {"3", "a"}, {"4", "Stra\u00dfe"}, {"5", "strasse"}};
    // The sort moves pointers, not folders. The folders vector must not grow while they are in
    // use, or they would dangle.
    std::vector<const Folder*> refs;
    for (const auto& f : folders) refs.push_back(&f);
    sort_by_name_ci(refs);
    Strings order;
    for (auto* f : refs) order.push_back(f->id);
    EXPECT_EQ(order, (Strings{"2", "3", "1", "5", "4"}));
}

TEST(SortOrders, SessionsNewestFirstAndStable) {
    std::vector<Session> sessions{{"a", 5}, {"b", 9}, {"c", 5}, {"d", 7}};
    code_mode::sort_sessions_newest_first(sessions);
    // 9, then 7, then the two sessions with 5 in the order they came: a before c.
    EXPECT_EQ(ids_of(sessions), (Strings{"b", "d", "a", "c"}));
}

TEST(SortOrders, RootMessagesByTimeKeepTiesInOrder) {
    Message a{"a", 5}, b{"b", 3}, c{"c", 5}, d{"d", 1};
    std::vector<const Message*> refs{&a, &b, &c, &d};
    sort_by_timestamp(refs);
    Strings order;
    for (auto* m : refs) order.push_back(m->id);
    EXPECT_EQ(order, (Strings{"d", "b", "a", "c"}));
}

TEST(SortOrders, SeededShuffleOfSuggestions) {
    std::vector<size_t> indices{0, 1, 2, 3, 4};
    shuffle_by_seed(indices, suggestion_seed(""));
    // The exact order is pinned: a change to the seed or the shuffle would show different
    // suggestions for the same chat.
    EXPECT_EQ(indices, (std::vector<size_t>{3, 0, 4, 2, 1}));
    indices = {0, 1, 2, 3, 4};
    shuffle_by_seed(indices, suggestion_seed("abc"));
    EXPECT_EQ(indices, (std::vector<size_t>{2, 3, 0, 4, 1}));

    EXPECT_EQ(suggestion_seed(""), 0x14650fb0739d0383ull);
    // With five suggestions the first three of the shuffled order 3, 0, 4, 2, 1 are shown. With
    // two, both come out, without repeats.
    EXPECT_EQ(shown_suggestion_indices("", 5), (std::vector<size_t>{3, 0, 4}));
    EXPECT_EQ(shown_suggestion_indices("abc", 5), shown_suggestion_indices("abc", 5));
    EXPECT_TRUE(shown_suggestion_indices("x", 0).empty());
    auto two = shown_suggestion_indices("some-chat", 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0], two[1]);
}

TEST(SortOrders, PointsByAngleAroundCentre) {
    const Point c{10, 10};
    std::vector<Point> points{{11, 10}, {10, 11}, {9, 10}, {10, 9}, {9, 9}};
    ui::seasonal::sort_points_by_angle(points, c);
    // Angles: 0, π/2, π, -π/2, -3π/4.
    EXPECT_EQ(points, (std::vector<Point>{{9, 9}, {10, 9}, {11, 10}, {10, 11}, {9, 10}}));

    // -0 sorts before +0; NaN goes to an end; nothing is lost.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A plain < treats -0 and +0 as equal and would leave {1, 0} first. It also gives no valid
    // order with NaN, which std::sort must not be given.
    std::vector<Point> odd{{1, 0}, {1, -0.0f}, {nan, 0}, {0, 1}};
    ui::seasonal::sort_points_by_angle(odd, {0, 0});
    ASSERT_EQ(odd.size(), 4u);
    // signbit is needed because -0 == +0 is true.
    EXPECT_TRUE(std::signbit(odd[0].y));
    EXPECT_EQ(odd[1].y, 0.0f);
    EXPECT_EQ(odd[2], (Point{0, 1}));
    EXPECT_TRUE(std::isnan(odd[3].x));
}

TEST(KeepRules, ModelIds) {
    // Filters by membership and nothing else: "gone" drops out, but the second "m1" stays.
    Strings ids{"m1", "gone", "m2", "m1"};
    retain_known_model_ids(ids, std::vector<Model>{{"m1"}, {"m2"}});
    EXPECT_EQ(ids, (Strings{"m1", "m2", "m1"}));
    // An empty model list means no id is known, so the whole selection is cleared.
    retain_known_model_ids(ids, std::vector<Model>{});
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(retain_loaded_models(Strings{"x", "m2"}, std::vector<Model>{{"m2"}}), (Strings{"m2"}));
}

TEST(KeepRules, AttachmentsSessionsAndQueue) {
    std::vector<Attachment> attachments{{"a"}, {"b"}, {"a"}};
    // Removes both entries with this id, not just the first.
    remove_attachment(attachments, "a");
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].local_id, "b");

    std::vector<Session> sessions{{"s1", 1}, {"s2", 2}};
    code_mode::remove_session(sessions, "s1");
    EXPECT_EQ(ids_of(sessions), (Strings{"s2"}));

    std::vector<Queued> queued{{"r1"}, {"r2"}, {"r3"}};
    // The function supplies the id to compare, so types without an id member can be used; the
    // order of the ids to remove does not matter.
    remove_by_ids(queued, Strings{"r3", "r1"}, [](const Queued& q) { return q.reply_id; });
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].reply_id, "r2");
}

TEST(KeepRules, BusyChatsStayUntilTheirLastReplyIsDone) {
    std::vector<Chat> chats(3);
    // The unfinished r keeps this chat; the one whose messages are all done and the empty one are
    // dropped.
    chats[0].messages = {{"u", {"u", 1, true}}, {"r", {"r", 2, false}}};
    chats[1].messages = {{"u", {"u", 1, true}}};
    // chats[2] has no messages.
    retain_busy_chats(chats);
    ASSERT_EQ(chats.size(), 1u);
    chats[0].messages["r"].done = true;
    retain_busy_chats(chats);
    EXPECT_TRUE(chats.empty());
}

TEST(KeepRules, StringRules) {
    Strings list{"a", "b", "a", "c"};
    remove_string(list, "a");
    EXPECT_EQ(list, (Strings{"b", "c"}));
    remove_str(list, std::string_view("zz"));
    EXPECT_EQ(list, (Strings{"b", "c"}));
    remove_str(list, std::string_view("c"));
    EXPECT_EQ(list, (Strings{"b"}));

    Strings seen{"c1@2025-12-24", "c2@2025-12-25", "c3@2025-12-24", "2025-12-24"};
    // The "@" is part of the ending, so the bare date is dropped although it ends in the same day.
    retain_ending_with(seen, "@2025-12-24");
    EXPECT_EQ(seen, (Strings{"c1@2025-12-24", "c3@2025-12-24"}));

    Strings files{"a", "b", "a", "a"};
    dedup_strings(files);
    EXPECT_EQ(files, (Strings{"a", "b", "a"}));  // neighbours only
}

TEST(KeepRules, PathEqualityByComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Doubled and trailing slashes and a "." after the start make no difference, but a leading
    // "./" on a relative path does. ".." is not resolved, so "a/../b" differs from "b".
    const Case cases[] = {
        {"/home/u/p/", "/home/u/p", true}, {"a/./b", "a/b", true},   {"a//b/", "a/b", true},
        {"./a", "a", false},               {"/a", "a", false},       {"a/../b", "b", false},
        {"/./a", "/a", true},              {".", "./", true},        {"a/..", "a/../", true},
        {"/home/u/p", "/home/u/p/sub", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;

    std::vector<std::filesystem::path> folders{"/home/u/p", "/home/u/p/sub", "/home//u/p"};
    // "/home//u/p" goes too, as it has the same components; the subfolder stays because a shared
    // prefix is not equality.
    remove_path(folders, "/home/u/p/");
    EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/home/u/p/sub"}));
}

}  // namespace sort_orders_test
}  // namespace corvane::app
