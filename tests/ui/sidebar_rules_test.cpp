/*
 * Checks the rules that decide what the sidebar shows: sections, date groups, the folder tree and
 * its flat rows, drag targets, menus, row widths and cleaned titles. The tests hold no shared
 * data; they build small chat and folder lists, call the rule functions, and compare plain values,
 * so no window is needed. Results often come back as positions in the input list, which the
 * helpers below turn into names. Most tests walk a table of cases and print the failing one. Some
 * rules feed others: folder rows become move menu entries, and a drag payload decides which drops
 * are accepted.
 */
#include "src/ui/sidebar/sidebar_rules.hpp"

#include "src/app/rules/list_building.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/app/rules/seasonal.hpp"
#include "tests/ui/support/env_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::ui::sidebar {
namespace {

using Strings = std::vector<std::string>;
using icons::IconKind;

// Seconds since the epoch, as whole days times 86400 plus the time of day. Nothing is range
// checked, so an hour of 24 would roll into the next day.
int64_t utc(int y, int m, int d, int hour, int minute) {
    return seasonal::days_from_civil({y, m, d}) * 86400 + hour * 3600 + minute * 60;
}

// Parent is an id, not a name, and need not exist in the list. The last field is fixed to false; a
// test that needs true builds the record itself.
api::Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
    return api::Folder{std::move(id), std::move(name), std::move(parent), false};
}

// The level holds positions, so it must come from a tree built from this same vector; with another
// list the names would be wrong or the read out of range.
Strings tree_names(const std::vector<api::Folder>& folders, const std::vector<size_t>& level) {
    Strings names;
    for (size_t i : level) names.push_back(folders[i].name);
    return names;
}

// Rows as "name@depth".
Strings flat(const std::vector<FolderRow>& rows) {
    Strings out;
    for (const auto& row : rows) out.push_back(row.name + "@" + std::to_string(row.depth));
    return out;
}

// [SECTION] Sections

TEST(SidebarSections, PinnedShowsOnlyWithPinnedChats) {
    const std::vector<SectionSpec> with{{"pinned", "Pinned", std::nullopt},
                                        {"folders", "Folders", "New Folder"},
                                        {"chats", "Chats", std::nullopt}};
    EXPECT_EQ(visible_sections(true), with);
    // Without pinned chats the other two sections keep their order and wording; only the first
    // entry goes.
    EXPECT_EQ(visible_sections(false), std::vector<SectionSpec>(with.begin() + 1, with.end()));
}

TEST(SidebarSections, WhatClosesTheChatList) {
    struct Case {
        size_t rows;
        bool pinned, more, loading;
        ChatsTail tail;
        const char* text;
    };
    // Loading wins over more pages when there are rows. With no rows, "No chats yet" needs nothing
    // pinned and nothing loading; whether more pages exist does not change it, as the last case
    // shows.
    const Case cases[] = {
        {3, false, true, false, ChatsTail::LoadMore, "Load more"},
        {3, false, true, true, ChatsTail::Loading, "Loading…"},
        {3, true, false, false, ChatsTail::Nothing, ""},
        {0, false, false, false, ChatsTail::NoChatsYet, "No chats yet"},
        {0, false, false, true, ChatsTail::Nothing, ""},   // first page on its way
        {0, true, true, false, ChatsTail::Nothing, ""},    // every loaded chat is pinned
        {0, false, true, false, ChatsTail::NoChatsYet, "No chats yet"},
    };
    for (const Case& c : cases) {
        ChatsTail tail = chats_tail(c.rows, c.pinned, c.more, c.loading);
        EXPECT_EQ(tail, c.tail) << c.rows << c.pinned << c.more << c.loading;
        // The text is asked for the returned tail, not the expected one, so a wrong tail usually
        // fails both checks.
        EXPECT_EQ(chats_tail_text(tail), c.text);
    }
}

// The result is positions in the chat list, matched by id: p1 sits at 0 and is pinned, which
// leaves 1 and 2. With nothing pinned all three stay.
TEST(SidebarSections, PinnedChatListedOnlyUnderPinned) {
    std::vector<api::ChatListItem> chats{{"p1", "P", 0, 0}, {"c1", "A", 0, 0}, {"c2", "B", 0, 0}};
    std::vector<api::ChatListItem> pinned{{"p1", "P", 0, 0}};
    EXPECT_EQ(collect_sidebar_sections(chats, pinned), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(collect_sidebar_sections(chats, {}), (std::vector<size_t>{0, 1, 2}));
}

// [SECTION] Date groups

TEST(SidebarDateGroups, LabelsCountCalendarDaysAtTheOffset) {
    // A clock is the current moment plus an offset from UTC in seconds. Both the row's time and
    // the current moment are shifted by it before their calendar days are compared.
    const DateClock clock{utc(2026, 1, 10, 12, 0), 0};
    const DateClock tokyo{utc(2026, 1, 10, 12, 0), 9 * 3600};  // 21:00 local
    const DateClock hawaii{utc(2026, 1, 10, 5, 0), -10 * 3600};  // 19:00 on the 9th
    struct Case {
        int64_t when;
        DateClock clock;
        const char* label;
    };
    // Labels go by dates, not elapsed hours. From 10 January, the 3rd is 7 days back and still in
    // the week, the 2nd is 8 back, 11 December is 30 back and 10 December is 31. At the Hawaii
    // offset 09:00 UTC on the 9th is 23:00 on the 8th, one day before the local 9th.
    const Case cases[] = {
        {utc(2026, 1, 10, 0, 1), clock, "Today"},
        {utc(2026, 1, 9, 23, 59), clock, "Yesterday"},  // one minute old
        {utc(2026, 1, 3, 8, 0), clock, "Previous 7 days"},
        {utc(2026, 1, 2, 8, 0), clock, "Previous 30 days"},
        {utc(2025, 12, 11, 8, 0), clock, "Previous 30 days"},
        {utc(2025, 12, 10, 8, 0), clock, "2025"},  // 31 days back, last year
        {utc(2026, 3, 1, 0, 0), clock, "Today"},   // the future
        {utc(2026, 1, 9, 14, 0), tokyo, "Yesterday"},
        {utc(2026, 1, 9, 16, 0), tokyo, "Today"},  // 01:00 on the 10th in Tokyo
        {utc(2026, 1, 9, 9, 0), hawaii, "Yesterday"},
        {utc(2026, 1, 10, 4, 0), hawaii, "Today"},
        {INT64_MAX, clock, "Older"},
        {INT64_MIN, tokyo, "Older"},
        {INT64_MAX - 10, tokyo, "Older"},  // the offset would overflow
    };
    for (const Case& c : cases) EXPECT_EQ(date_label(c.when, c.clock), c.label) << c.when;
    // 1 May is 61 days before 1 July, past the 30 day group but in the same year, so the label is
    // the month. An earlier year gives the year number instead.
    EXPECT_EQ(date_label(utc(2026, 5, 1, 0, 0), {utc(2026, 7, 1, 0, 0), 0}), "May");
}

TEST(SidebarDateGroups, LocalClockFollowsTheZone) {
    testing::EnvGuard env;
    env.set("TZ", "Asia/Tokyo");
    // An empty offset means the local zone, read here from TZ, which must be set before labels are
    // asked for. The two rows match the fixed +9 hours cases above: 23:00 on the 9th and 01:00 on
    // the 10th.
    const DateClock local{utc(2026, 1, 10, 12, 0), std::nullopt};
    EXPECT_EQ(date_label(utc(2026, 1, 9, 14, 0), local), "Yesterday");
    EXPECT_EQ(date_label(utc(2026, 1, 9, 16, 0), local), "Today");
}

TEST(SidebarDateGroups, NeighboursShareAGroupAndARepeatStartsANewOne) {
    const DateClock clock{utc(2026, 1, 10, 12, 0), 0};
    std::vector<api::ChatListItem> rows{
        {"a", "", utc(2026, 1, 10, 9, 0), 0},  {"b", "", utc(2026, 1, 10, 1, 0), 0},
        {"c", "", utc(2026, 1, 9, 9, 0), 0},   {"d", "", utc(2026, 1, 10, 8, 0), 0},  // today again
        {"e", "", utc(2024, 3, 1, 0, 0), 0},   {"f", "", INT64_MIN, 0},
    };
    // In each group the last two numbers are the first row and the row count: rows 0 and 1 make
    // the first "Today". Only neighbours are compared, so row 3 opens a second "Today" instead of
    // joining the first. The number after the label is 2 for the first group and 8 for later ones.
    const std::vector<DateGroup> expected{
        {"Today", 2, 0, 2}, {"Yesterday", 8, 2, 1}, {"Today", 8, 3, 1}, {"2024", 8, 4, 1}, {"Older", 8, 5, 1},
    };
    EXPECT_EQ(group_by_date(rows, clock), expected);
    EXPECT_TRUE(group_by_date({}, clock).empty());
}

TEST(SidebarDateGroups, GroupsAgreeWithEachRowsLabelAcrossClockChanges) {
    // Rows every 20 minutes over the days around both clock changes of a zone
    // with summer time, and around midnights at fixed offsets: the groups give
    // every row the label it has on its own.
    testing::EnvGuard env;
    env.set("TZ", "America/New_York");
    struct Clock {
        DateClock clock;
        int64_t from;
    };
    // In 2026 New York moves its clocks on 8 March and 1 November, so both ten day windows cross a
    // change, where a local day lasts 23 or 25 hours. The last two clocks use +5:30 and -11:00,
    // whose midnights fall at other UTC times.
    const std::vector<Clock> clocks{
        {{utc(2026, 3, 10, 12, 0), std::nullopt}, utc(2026, 3, 10, 12, 0)},
        {{utc(2026, 11, 3, 12, 0), std::nullopt}, utc(2026, 11, 3, 12, 0)},
        {{utc(2026, 1, 10, 12, 0), 5 * 3600 + 1800}, utc(2026, 1, 10, 12, 0)},
        {{utc(2026, 1, 10, 12, 0), -11 * 3600}, utc(2026, 1, 10, 12, 0)},
    };
    for (const Clock& c : clocks) {
        std::vector<api::ChatListItem> rows;
        // Rows run from newest to oldest, 72 a day for ten days, so 720 per clock.
        for (int64_t t = c.from; t > c.from - 10 * 86400; t -= 1200) rows.push_back({"", "", t, 0});
        // Labels start empty, so a row that no group covers stays blank and fails the comparison
        // below.
        std::vector<std::string> labels(rows.size());
        for (const DateGroup& g : group_by_date(rows, c.clock)) {
            for (size_t i = g.first; i < g.first + g.count; ++i) labels[i] = g.label;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            // ASSERT ends the test at the first mismatch; otherwise one wrong midnight could print
            // dozens of failures.
            ASSERT_EQ(labels[i], date_label(rows[i].updated_at, c.clock)) << rows[i].updated_at;
        }
    }
}

// [SECTION] Folder tree

TEST(SidebarFolders, NamesSortByLowerCaseAndKeepListOrderOnTies) {
    // Mixed case and ties are on purpose: "Alpha" and "alpha" are equal once lowered, and so are
    // the last "Éclair" pair, so their input order must survive the sort.
    std::vector<api::Folder> folders{folder("1", "beta"), folder("2", "Alpha"), folder("3", "alpha"),
                                     folder("4", "Éclair"), folder("5", "al"), folder("6", "ÉCLAIR")};
    auto tree = collect_folder_tree(folders);
    // "é" is two bytes above every ASCII letter; a prefix comes first.
    EXPECT_EQ(tree_names(folders, tree.roots), (Strings{"al", "Alpha", "alpha", "beta", "Éclair", "ÉCLAIR"}));
    EXPECT_EQ(flat(folder_rows(folders)), (Strings{"al@0", "Alpha@0", "alpha@0", "beta@0", "Éclair@0", "ÉCLAIR@0"}));
    EXPECT_TRUE(compare_folder_names(folders[1], folders[0]));
    // Equal names must compare false, as a sort requires of its ordering. The comparison therefore
    // cannot settle ties, and list order has to come from how the sort is done.
    EXPECT_FALSE(compare_folder_names(folders[1], folders[2]));
}

TEST(SidebarFolders, EveryFolderShowsOnceAndNoneLoops) {
    struct Case {
        const char* what;
        std::vector<api::Folder> folders;
        Strings roots;
        std::vector<std::pair<std::string, Strings>> children;  // by name
    };
    // Folders on a cycle all move to the top, since none has a way up to a root, but a folder that
    // merely hangs below one stays with its parent: Kid remains under B. A parent id resolves to
    // the first folder carrying it, so X2 with parent "x" goes under X1, while X1 with parent "x"
    // names itself and becomes a root.
    const Case cases[] = {
        {"nested", {folder("a", "A"), folder("b", "B", "a"), folder("c", "C", "b")}, {"A"}, {{"A", {"B"}}, {"B", {"C"}}}},
        {"missing parent shows at the top, sorted",
         {folder("z", "Z"), folder("o", "O", "deleted"), folder("a", "A")},
         {"A", "O", "Z"},
         {}},
        {"two folders naming each other",
         {folder("a", "A", "b"), folder("b", "B", "a")},
         {"A", "B"},
         {{"A", {}}, {"B", {}}}},
        {"own parent", {folder("s", "S", "s")}, {"S"}, {{"S", {}}}},
        {"a cycle of three with a child hanging below",
         {folder("k", "Kid", "b"), folder("a", "A", "c"), folder("b", "B", "a"), folder("c", "C", "b")},
         {"A", "B", "C"},
         {{"B", {"Kid"}}, {"A", {}}}},
        {"repeated id: children go to the first, the second still shows",
         {folder("x", "X1"), folder("x", "X2", "x"), folder("y", "Y", "x")},
         {"X1"},
         {{"X1", {"X2", "Y"}}, {"X2", {}}}},
        {"repeated id naming itself through the copy",
         {folder("x", "X1", "x"), folder("x", "X2", "x")},
         {"X1"},
         {{"X1", {"X2"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tree = collect_folder_tree(c.folders);
        EXPECT_EQ(tree_names(c.folders, tree.roots), c.roots);
        for (const auto& [name, kids] : c.children) {
            // Children are stored by folder position, so the name is turned into one first. Names
            // must be unique within a case and present in it, or the wrong child list is read.
            auto at = std::find_if(c.folders.begin(), c.folders.end(), [&](const api::Folder& f) { return f.name == name; });
            EXPECT_EQ(tree_names(c.folders, tree.children[static_cast<size_t>(at - c.folders.begin())]), kids) << name;
        }
        // Every folder exactly once: the roots and all child lists together.
        std::vector<size_t> seen = tree.roots;
        for (const auto& level : tree.children) seen.insert(seen.end(), level.begin(), level.end());
        // Sorting removes the display order, so the comparison with 0, 1, 2 and so on fails for a
        // folder that is lost as well as for one listed twice.
        std::sort(seen.begin(), seen.end());
        std::vector<size_t> all(c.folders.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        EXPECT_EQ(seen, all);
    }
}

TEST(SidebarFolders, LongCycleAndLongChainStayFlat) {
    // 10,000 folders in one ring: all at the top, nothing nested.
    std::vector<api::Folder> ring;
    // Folder i names i + 1 as its parent and the last one wraps round to 0, so following parents
    // never reaches a root.
    for (int i = 0; i < 10000; ++i) ring.push_back(folder(std::to_string(i), "f", std::to_string((i + 1) % 10000)));
    auto tree = collect_folder_tree(ring);
    EXPECT_EQ(tree.roots.size(), 10000u);
    EXPECT_TRUE(std::all_of(tree.children.begin(), tree.children.end(), [](const auto& l) { return l.empty(); }));
    auto rows = folder_rows(ring);
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const FolderRow& r) { return r.depth == 0; }));
    // All names are equal, so rows keep list order and id 0 comes first.
    EXPECT_EQ(rows.front().id, "0");
}

// [SECTION] Flat folder list

TEST(SidebarFolderRows, DepthLimitMissingParentsAndCycles) {
    std::vector<api::Folder> chain;
    // Each folder is the child of the one before it, so c0 is the only root and the chain is 20
    // levels deep.
    for (int i = 0; i < 20; ++i) {
        chain.push_back(folder("c" + std::to_string(i), "n" + std::to_string(i),
                               i == 0 ? std::nullopt : std::optional<std::string>("c" + std::to_string(i - 1))));
    }
    auto rows = folder_rows(chain);
    ASSERT_EQ(rows.size(), 20u);
    // Nesting goes down to depth 16. The three folders below that are not dropped: they follow at
    // depth 0, without nesting among themselves.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)].depth, i);
    EXPECT_EQ(flat({rows.begin() + 17, rows.end()}), (Strings{"n17@0", "n18@0", "n19@0"}));

    std::vector<api::Folder> mixed{folder("o", "Orphan", "deleted"), folder("a", "A", "b"), folder("b", "B", "a"),
                                   folder("t", "Top"),               folder("s", "sub", "t"), folder("r", "root")};
    // Top level in name order with children, then the rest in list order.
    EXPECT_EQ(flat(folder_rows(mixed)), (Strings{"root@0", "Top@0", "sub@1", "Orphan@0", "A@0", "B@0"}));

    // The levels folder_rows walks: an orphan and a cycle are on none of them.
    const FolderTree levels = collect_child_folders(mixed);
    EXPECT_EQ(tree_names(mixed, levels.roots), (Strings{"root", "Top"}));
    EXPECT_EQ(tree_names(mixed, levels.children[3]), (Strings{"sub"}));
    EXPECT_EQ(tree_names(mixed, levels.children[1]), (Strings{"B"}));

    // X2 names the id it shares with X1. The first holder is taken as parent, so X2 nests at depth
    // 1 instead of counting as its own parent.
    std::vector<api::Folder> copies{folder("x", "X1"), folder("x", "X2", "x")};
    EXPECT_EQ(flat(folder_rows(copies)), (Strings{"X1@0", "X2@1"}));
    EXPECT_TRUE(folder_rows({}).empty());
}

TEST(SidebarFolderRows, RowsCarryTheRecord) {
    // The first folder is built by hand because the helper cannot set the last field to true; the
    // row must carry it over unchanged, with the depth added.
    std::vector<api::Folder> folders{api::Folder{"a", "A", std::nullopt, true}, folder("b", "B", "a")};
    const std::vector<FolderRow> expected{{"a", "A", std::nullopt, true, 0}, {"b", "B", "a", false, 1}};
    EXPECT_EQ(folder_rows(folders), expected);
}

// [SECTION] Drag and drop

TEST(SidebarDrops, FolderOfTheDraggedChatDecidesTheTargets) {
    // The map has no fixed order, so a chat found in two folders needs a rule for the result to be
    // repeatable: c2 is in B and Z, and B is taken.
    std::unordered_map<std::string, std::vector<api::ChatListItem>> folder_chats{
        {"A", {{"c1", "", 0, 0}}}, {"B", {{"c2", "", 0, 0}}}, {"Z", {{"c2", "", 0, 0}}}};
    EXPECT_EQ(drag_payload("c1", folder_chats), (ChatDragPayload{"c1", "A"}));
    EXPECT_EQ(drag_payload("c2", folder_chats), (ChatDragPayload{"c2", "B"}));  // stale lists: smallest id
    EXPECT_EQ(drag_payload("c9", folder_chats), (ChatDragPayload{"c9", std::nullopt}));

    struct Case {
        ChatDragPayload payload;
        const char* target;  // nullptr: the Chats header
        std::optional<ChatAction> action;
    };
    // A move holds the target folder, then the chat; an empty target folder takes the chat out of
    // its folder. No action means the drop would change nothing.
    const Case cases[] = {
        {{"c1", "A"}, "B", ChatAction{ChatAction::MoveToFolder{"B", "c1"}}},
        {{"c1", "A"}, "A", std::nullopt},  // back onto its own folder
        {{"c9", std::nullopt}, "A", ChatAction{ChatAction::MoveToFolder{"A", "c9"}}},
        {{"c1", "A"}, nullptr, ChatAction{ChatAction::MoveToFolder{std::nullopt, "c1"}}},
        {{"c9", std::nullopt}, nullptr, std::nullopt},  // in no folder: the header ignores it
    };
    for (const Case& c : cases) {
        if (c.target) {
            EXPECT_EQ(folder_drop_action(c.payload, c.target), c.action) << c.payload.chat_id << c.target;
            // Accepting and acting must agree, so a target is offered exactly when dropping there
            // yields an action.
            EXPECT_EQ(folder_accepts_drop(c.payload, c.target), c.action.has_value());
        } else {
            EXPECT_EQ(chats_header_drop_action(c.payload), c.action) << c.payload.chat_id;
            EXPECT_EQ(chats_header_accepts_drop(c.payload), c.action.has_value());
        }
    }
}

// [SECTION] Menus

TEST(SidebarMenus, ChatMenuEntriesInOrder) {
    auto labels = [](bool in_pinned) {
        Strings out;
        for (const auto& e : chat_menu_entries(in_pinned)) out.emplace_back(e.label);
        return out;
    };
    EXPECT_EQ(labels(false), (Strings{"Pin", "Rename", "Clone", "Move to folder", "Share", "Download", "Archive",
                                      "Delete"}));
    EXPECT_EQ(labels(true).front(), "Unpin");
    auto entries = chat_menu_entries(true);
    // Icons are in menu order, one per entry. The loop runs over the menu's size, so a new entry
    // needs its icon added here too, or the read goes past the array.
    const std::optional<IconKind> icons[] = {IconKind::Pin,   IconKind::Edit,     IconKind::Copy,    IconKind::Folder,
                                             IconKind::Share, IconKind::Download, IconKind::Archive, IconKind::Delete};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].icon, icons[i]) << i;
        EXPECT_EQ(entries[i].danger, entries[i].item == ChatMenuItem::Delete) << i;
    }
}

TEST(SidebarMenus, ChosenEntryAsksForItsAction) {
    // The raw title travels, so a rename starts from what the server holds.
    const api::ChatListItem chat{"c1", "a\nb\x01", 0, 0};
    using A = ChatAction;
    struct Case {
        ChatMenuItem item;
        std::optional<ChatAction> action;
    };
    // Rename, Clone, Download and Delete carry the title besides the id; the others need only the
    // id. MoveToFolder gives no action of its own, because the folder is still to be chosen from
    // the entries tested next.
    const Case cases[] = {
        {ChatMenuItem::TogglePin, A{A::TogglePin{"c1"}}},     {ChatMenuItem::Rename, A{A::Rename{"c1", "a\nb\x01"}}},
        {ChatMenuItem::Clone, A{A::Clone{"c1", "a\nb\x01"}}}, {ChatMenuItem::MoveToFolder, std::nullopt},
        {ChatMenuItem::Share, A{A::Share{"c1"}}},             {ChatMenuItem::Download, A{A::Download{"c1", "a\nb\x01"}}},
        {ChatMenuItem::Archive, A{A::Archive{"c1"}}},         {ChatMenuItem::Delete, A{A::Delete{"c1", "a\nb\x01"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(chat_menu_action(c.item, chat), c.action) << static_cast<int>(c.item);
}

TEST(SidebarMenus, MoveToFolderOffersEveryFolderIndentedByDepth) {
    std::vector<api::Folder> folders{folder("w", "Work"), folder("p", "Plans", "w"), folder("q", "Q\tx", "p"),
                                     folder("h", "Home")};
    auto entries = move_to_folder_entries("c1", folder_rows(folders));
    using A = ChatAction;
    // Each depth adds three spaces: Plans at 1 gets three, Q at 2 gets six. The tab in Q's name
    // shows as a space, while the action uses the id. The builder is not told the chat's current
    // folder, so that one is listed as well.
    const std::vector<MoveMenuEntry> expected{
        {IconKind::Close, "No folder", A{A::MoveToFolder{std::nullopt, "c1"}}},
        {IconKind::Folder, "Home", A{A::MoveToFolder{"h", "c1"}}},
        {IconKind::Folder, "Work", A{A::MoveToFolder{"w", "c1"}}},
        {IconKind::Folder, "   Plans", A{A::MoveToFolder{"p", "c1"}}},
        {IconKind::Folder, "      Q x", A{A::MoveToFolder{"q", "c1"}}},
    };
    EXPECT_EQ(entries, expected);
}

TEST(SidebarMenus, FolderMenuEntries) {
    // The array type fixes the count at three, so adding an entry means changing it here too. Only
    // Delete is marked as dangerous.
    const std::array<FolderMenuEntry, 3> expected{{
        {FolderMenuItem::NewSubfolder, IconKind::Folder, "New Subfolder", false},
        {FolderMenuItem::Rename, IconKind::Edit, "Rename", false},
        {FolderMenuItem::Delete, IconKind::Delete, "Delete", true},
    }};
    EXPECT_EQ(folder_menu_entries(), expected);
}

// [SECTION] Row geometry

TEST(SidebarRows, TitleRoomAndBusyDot) {
    struct Case {
        bool hot, busy;
        float title_width, dot;
    };
    // For a width of 300 the title gives up 22 at rest, 22 more when hot and 14 more when busy, so
    // both together leave 300 - 58 = 242. The dot moves from 12 to 36 from the right when hot, and
    // its place is given even if the row is not busy.
    const Case cases[] = {{false, false, 278, 12}, {true, false, 256, 36}, {false, true, 264, 12}, {true, true, 242, 36}};
    for (const Case& c : cases) {
        auto layout = chat_row_layout(300, c.hot, c.busy);
        EXPECT_EQ(layout.title_width, c.title_width) << c.hot << c.busy;
        EXPECT_EQ(layout.busy_dot_from_right, c.dot);
        EXPECT_EQ(layout.menu_button, c.hot);
    }
}

// [SECTION] Shown text

TEST(SidebarTitles, RowShowsOneCleanLine) {
    struct Case {
        const char* what;
        std::string title;
        std::string shown;
    };
    // Strings with a zero byte pass their length, or they would end there; one literal is split so
    // that the b is not read as part of \x00. Only the escape byte itself goes, so "[31m" stays as
    // text. Direction marks stay, but overrides and isolates go, as they reorder the text around
    // them. Each bad byte becomes its own replacement sign, three for the surrogate.
    const Case cases[] = {
        {"plain", "Trip plans", "Trip plans"},
        {"empty", "", "New Chat"},
        {"only blanks", "   ", "New Chat"},
        {"only controls", std::string("\x01\x02\x7f\0", 4), "New Chat"},
        {"line breaks become one space", "first\r\n\n\tsecond", "first second"},
        {"unicode breaks", "a\u2028b\u0085c", "a b c"},
        {"controls dropped", std::string("a\x00" "b\x1b[31mc\x7f\u0090d", 13), "ab[31mcd"},
        {"right to left stays", "שלום עולם", "שלום עולם"},
        {"arabic with marks", "\u200fمرحبا\u200e", "\u200fمرحبا\u200e"},
        {"override and isolate dropped", "abc\u202etxt.exe\u2066x\u2069", "abctxt.exex"},
        {"emoji with joiners and selectors", "👩‍💻 ❤️ 🇫🇷", "👩‍💻 ❤️ 🇫🇷"},
        {"invalid bytes", "a\xff\xc3(b", "a\uFFFD\uFFFD(b"},
        {"cut surrogate", "x\xed\xa0\x80y", "x\uFFFD\uFFFD\uFFFDy"},
    };
    for (const Case& c : cases) EXPECT_EQ(chat_row_title(c.title), c.shown) << c.what;
}

TEST(SidebarTitles, HugeTitleIsCutLongAfterAnyRowEnds) {
    std::string huge;
    // "é" takes two bytes, so the expected text below holds only if the limit counts characters
    // and no cut falls inside one. The 10,000 must stay above DISPLAY_CHAR_LIMIT for a cut to
    // happen.
    for (int i = 0; i < 10000; ++i) huge += "é";
    std::string shown = chat_row_title(huge);
    std::string expected;
    for (size_t i = 0; i < DISPLAY_CHAR_LIMIT; ++i) expected += "é";
    EXPECT_EQ(shown, expected + "…");
    // Text of exactly the limit is left whole; the ellipsis comes on top of the limit, not out of
    // it.
    EXPECT_EQ(display_text("abc", 3), "abc");
    EXPECT_EQ(display_text("abcd", 3), "abc…");
    // The limit applies after cleaning: the two line breaks become one space, so four input
    // characters make three and nothing is cut. The trailing space is kept.
    EXPECT_EQ(display_text("ab\n\n", 3), "ab ");
}

}  // namespace
}  // namespace corvane::ui::sidebar
