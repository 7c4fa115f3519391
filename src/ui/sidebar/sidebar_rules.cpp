#include "src/ui/sidebar/sidebar_rules.hpp"

#include "src/app/rules/sort_orders.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/date_texts.hpp"

#include <algorithm>
#include <climits>
#include <numeric>
#include <unordered_set>

namespace corvane::ui::sidebar {

using icons::IconKind;

// [SECTION] Sections

std::vector<SectionSpec> visible_sections(bool any_pinned) {
    std::vector<SectionSpec> sections;
    if (any_pinned) sections.push_back({"pinned", "Pinned", std::nullopt});
    sections.push_back({"folders", "Folders", "New Folder"});
    sections.push_back({"chats", "Chats", std::nullopt});
    return sections;
}

std::vector<size_t> collect_sidebar_sections(const std::vector<api::ChatListItem>& chats,
                                             const std::vector<api::ChatListItem>& pinned) {
    std::unordered_set<std::string_view> pinned_ids;
    for (const auto& chat : pinned) pinned_ids.insert(chat.id);
    std::vector<size_t> rows;
    rows.reserve(chats.size());
    for (size_t i = 0; i < chats.size(); ++i) {
        if (!pinned_ids.contains(chats[i].id)) rows.push_back(i);
    }
    return rows;
}

ChatsTail chats_tail(size_t row_count, bool any_pinned, bool more_chats, bool loading_more) {
    if (row_count > 0) {
        if (!more_chats) return ChatsTail::Nothing;
        return loading_more ? ChatsTail::Loading : ChatsTail::LoadMore;
    }
    return !any_pinned && !loading_more ? ChatsTail::NoChatsYet : ChatsTail::Nothing;
}

std::string_view chats_tail_text(ChatsTail tail) {
    switch (tail) {
        case ChatsTail::LoadMore: return "Load more";
        case ChatsTail::Loading: return "Loading…";
        case ChatsTail::NoChatsYet: return "No chats yet";
        case ChatsTail::Nothing: break;
    }
    return {};
}

// [SECTION] Date groups

DateClock local_clock() { return DateClock{std::time(nullptr), std::nullopt}; }

std::string date_label(int64_t unix_seconds, const DateClock& clock) {
    if (clock.utc_offset_seconds) return date_group_label(unix_seconds, clock.now, *clock.utc_offset_seconds);
    return date_group_label(unix_seconds, clock.now);
}

namespace {

// The calendar day [begin, end) in Unix seconds that holds `t`, in the
// clock's zone; none when the calendar cannot say.
std::optional<std::pair<int64_t, int64_t>> day_around(int64_t t, const DateClock& clock) {
    constexpr int64_t DAY = 86400;
    if (clock.utc_offset_seconds) {
        const int64_t off = *clock.utc_offset_seconds;
        if (t > INT64_MAX / 2 || t < INT64_MIN / 2) return std::nullopt;
        const int64_t local = t + off;
        const int64_t begin = (local >= 0 ? local / DAY : (local - DAY + 1) / DAY) * DAY - off;
        return std::pair{begin, begin + DAY};
    }
    std::time_t when = static_cast<std::time_t>(t);
    std::tm day{};
    if (localtime_r(&when, &day) == nullptr) return std::nullopt;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    std::tm next = day;
    ++next.tm_mday;
    const std::time_t begin = std::mktime(&day), end = std::mktime(&next);
    if (begin == -1 || end == -1 || !(begin <= when && when < end)) return std::nullopt;
    return std::pair<int64_t, int64_t>{begin, end};
}

}  // namespace

std::vector<DateGroup> group_by_date(const std::vector<api::ChatListItem>& rows, const DateClock& clock) {
    std::vector<DateGroup> groups;
    // Rows come mostly in date order, so one day's label serves many rows in
    // a row; working a label out reads the zone's calendar.
    std::optional<std::pair<int64_t, int64_t>> day;
    std::string day_label;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t t = rows[i].updated_at;
        if (!day || t < day->first || t >= day->second) {
            day_label = date_label(t, clock);
            day = day_around(t, clock);
        }
        std::string label = day_label;
        if (!groups.empty() && groups.back().label == label) {
            ++groups.back().count;
            continue;
        }
        groups.push_back({std::move(label), groups.empty() ? 2.0f : 8.0f, i, 1});
    }
    return groups;
}

// [SECTION] Folders

bool compare_folder_names(const api::Folder& a, const api::Folder& b) { return app::name_less_ci(a.name, b.name); }

void sort_folders_by_name(std::vector<const api::Folder*>& folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const api::Folder* a, const api::Folder* b) { return compare_folder_names(*a, *b); });
}

namespace {

// The index of the first folder with each id.
std::unordered_map<std::string_view, size_t> first_index_by_id(const std::vector<api::Folder>& folders) {
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) index.emplace(folders[i].id, i);
    return index;
}

// The index of the folder each folder's parent_id names; none without a
// parent_id or when it names no loaded folder.
std::vector<std::optional<size_t>> parent_indices(const std::vector<api::Folder>& folders) {
    auto index = first_index_by_id(folders);
    std::vector<std::optional<size_t>> parents(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!folders[i].parent_id) continue;
        auto found = index.find(*folders[i].parent_id);
        if (found != index.end()) parents[i] = found->second;
    }
    return parents;
}

// Sorts one level of the tree, held as indices into `folders`, through
// references to the records: the top level with the sidebar's top-level order,
// the levels below with the children's order (the same name order).
void sort_level(std::vector<size_t>& level, const std::vector<api::Folder>& folders, bool top) {
    std::vector<const api::Folder*> refs;
    refs.reserve(level.size());
    for (size_t i : level) refs.push_back(&folders[i]);
    if (top) {
        sort_folders_by_name(refs);
    } else {
        app::sort_by_name_ci(refs);
    }
    for (size_t k = 0; k < refs.size(); ++k) level[k] = static_cast<size_t>(refs[k] - folders.data());
}

// The levels by parent index, each in name order. A folder without a parent index is at
// the top when it has no parent_id, or when `orphans_on_top`.
FolderTree levels_of(const std::vector<api::Folder>& folders, const std::vector<std::optional<size_t>>& parents,
                     bool orphans_on_top) {
    FolderTree tree;
    tree.children.resize(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        if (parents[i]) tree.children[*parents[i]].push_back(i);
        else if (orphans_on_top || !folders[i].parent_id) tree.roots.push_back(i);
    }
    sort_level(tree.roots, folders, true);
    for (auto& level : tree.children) sort_level(level, folders, false);
    return tree;
}

}  // namespace

FolderTree collect_child_folders(const std::vector<api::Folder>& folders) {
    return levels_of(folders, parent_indices(folders), false);
}

FolderTree collect_folder_tree(const std::vector<api::Folder>& folders) {
    const size_t n = folders.size();
    auto parents = parent_indices(folders);

    // Each parent chain is a path in a graph where every folder has at most
    // one parent, so it ends at the top or runs into exactly one cycle. Walk
    // each chain once; the folders of a cycle found on the walk lose their
    // parent.
    constexpr size_t UNSEEN = SIZE_MAX;
    std::vector<size_t> walk_of(n, UNSEEN);
    for (size_t start = 0; start < n; ++start) {
        size_t at = start;
        while (walk_of[at] == UNSEEN) {
            walk_of[at] = start;
            if (!parents[at]) break;
            at = *parents[at];
        }
        if (walk_of[at] != start || !parents[at]) continue;  // ended at the top or in an earlier walk
        // `at` lies on a cycle first met in this walk: cut every link of it.
        size_t member = at;
        do {
            size_t next = *parents[member];
            parents[member].reset();
            member = next;
        } while (member != at);
    }

    return levels_of(folders, parents, true);
}

namespace {

void add_folder_row(const api::Folder& f, int depth, std::vector<FolderRow>& out) {
    out.push_back({f.id, f.name, f.parent_id, f.is_expanded, depth});
}

}  // namespace

void folder_rows_step(const std::vector<api::Folder>& folders, const FolderTree& levels,
                      const std::vector<size_t>& level, int depth, std::vector<bool>& listed,
                      std::vector<FolderRow>& out) {
    for (size_t child : level) {
        if (listed[child]) continue;  // a repeated id could lead back here
        listed[child] = true;
        add_folder_row(folders[child], depth, out);
        if (depth < FOLDER_ROW_MAX_DEPTH) {
            folder_rows_step(folders, levels, levels.children[child], depth + 1, listed, out);
        }
    }
}

std::vector<FolderRow> folder_rows(const std::vector<api::Folder>& folders) {
    // A parent_id naming no loaded folder is not a top-level folder here; such
    // folders join at the end.
    const FolderTree levels = collect_child_folders(folders);
    std::vector<bool> listed(folders.size(), false);
    std::vector<FolderRow> out;
    out.reserve(folders.size());
    folder_rows_step(folders, levels, levels.roots, 0, listed, out);
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!listed[i]) add_folder_row(folders[i], 0, out);
    }
    return out;
}

// [SECTION] Chat actions

ChatDragPayload drag_payload(const std::string& chat_id,
                             const std::unordered_map<std::string, std::vector<api::ChatListItem>>& folder_chats) {
    ChatDragPayload payload{chat_id, std::nullopt};
    for (const auto& [folder_id, chats] : folder_chats) {
        if (payload.folder_id && *payload.folder_id <= folder_id) continue;
        bool holds = std::any_of(chats.begin(), chats.end(), [&](const api::ChatListItem& c) { return c.id == chat_id; });
        if (holds) payload.folder_id = folder_id;
    }
    return payload;
}

bool folder_accepts_drop(const ChatDragPayload& payload, std::string_view folder_id) {
    return !payload.folder_id || *payload.folder_id != folder_id;
}

bool chats_header_accepts_drop(const ChatDragPayload& payload) { return payload.folder_id.has_value(); }

std::optional<ChatAction> folder_drop_action(const ChatDragPayload& payload, std::string_view folder_id) {
    if (!folder_accepts_drop(payload, folder_id)) return std::nullopt;
    return ChatAction{ChatAction::MoveToFolder{std::string(folder_id), payload.chat_id}};
}

std::optional<ChatAction> chats_header_drop_action(const ChatDragPayload& payload) {
    if (!chats_header_accepts_drop(payload)) return std::nullopt;
    return ChatAction{ChatAction::MoveToFolder{std::nullopt, payload.chat_id}};
}

// [SECTION] Menus

std::array<ChatMenuEntry, 8> chat_menu_entries(bool in_pinned) {
    return {{
        {ChatMenuItem::TogglePin, IconKind::Pin, in_pinned ? "Unpin" : "Pin", false},
        {ChatMenuItem::Rename, IconKind::Edit, "Rename", false},
        {ChatMenuItem::Clone, IconKind::Copy, "Clone", false},
        {ChatMenuItem::MoveToFolder, IconKind::Folder, "Move to folder", false},
        {ChatMenuItem::Share, IconKind::Share, "Share", false},
        {ChatMenuItem::Download, IconKind::Download, "Download", false},
        {ChatMenuItem::Archive, IconKind::Archive, "Archive", false},
        {ChatMenuItem::Delete, IconKind::Delete, "Delete", true},
    }};
}

std::optional<ChatAction> chat_menu_action(ChatMenuItem item, const api::ChatListItem& chat) {
    using A = ChatAction;
    switch (item) {
        case ChatMenuItem::TogglePin: return A{A::TogglePin{chat.id}};
        case ChatMenuItem::Rename: return A{A::Rename{chat.id, chat.title}};
        case ChatMenuItem::Clone: return A{A::Clone{chat.id, chat.title}};
        case ChatMenuItem::MoveToFolder: return std::nullopt;
        case ChatMenuItem::Share: return A{A::Share{chat.id}};
        case ChatMenuItem::Download: return A{A::Download{chat.id, chat.title}};
        case ChatMenuItem::Archive: return A{A::Archive{chat.id}};
        case ChatMenuItem::Delete: return A{A::Delete{chat.id, chat.title}};
    }
    return std::nullopt;
}

std::vector<MoveMenuEntry> move_to_folder_entries(const std::string& chat_id, const std::vector<FolderRow>& rows) {
    std::vector<MoveMenuEntry> entries;
    entries.reserve(rows.size() + 1);
    entries.push_back({IconKind::Close, "No folder", ChatAction{ChatAction::MoveToFolder{std::nullopt, chat_id}}});
    for (const auto& row : rows) {
        std::string label;
        for (int i = 0; i < row.depth; ++i) label += "   ";
        label += display_text(row.name);
        entries.push_back({IconKind::Folder, std::move(label), ChatAction{ChatAction::MoveToFolder{row.id, chat_id}}});
    }
    return entries;
}

std::array<FolderMenuEntry, 3> folder_menu_entries() {
    return {{
        {FolderMenuItem::NewSubfolder, IconKind::Folder, "New Subfolder", false},
        {FolderMenuItem::Rename, IconKind::Edit, "Rename", false},
        {FolderMenuItem::Delete, IconKind::Delete, "Delete", true},
    }};
}

// [SECTION] Row geometry

ChatRowLayout chat_row_layout(float row_width, bool hot, bool busy) {
    float right = (hot ? 30.0f : 8.0f) + (busy ? 14.0f : 0.0f);
    return {row_width - 14.0f - right, hot ? 36.0f : 12.0f, hot};
}

// [SECTION] Shown text

namespace {

bool is_line_break(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool is_dropped(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    // Embeddings and overrides (LRE..RLO) and isolates (LRI..PDI) would turn
    // the rest of the row around; the marks LRM/RLM stay, they steer nothing.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string display_text(std::string_view text, size_t limit) {
    std::string shown;
    shown.reserve(std::min(text.size(), limit * 4 + 3));
    size_t chars = 0;
    bool after_break = false;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = core::decode_utf8(text, pos).value_or(U'\uFFFD');
        if (is_line_break(c)) {
            if (after_break) continue;
            after_break = true;
            c = U' ';
        } else if (is_dropped(c)) {
            continue;
        } else {
            after_break = false;
        }
        if (chars == limit) {
            shown += "…";
            break;
        }
        core::append_utf8(shown, c);
        ++chars;
    }
    return shown;
}

std::string chat_row_title(std::string_view title) {
    std::string shown = display_text(title);
    if (core::is_blank(shown)) return "New Chat";
    return shown;
}

}  // namespace corvane::ui::sidebar
