#pragma once
// The sidebar's decisions over plain values: which sections show, how the chat
// list falls into date groups, the folder tree and its flat form, what the
// chat and folder menus hold and what choosing an entry asks for, and the text
// a row shows for a title. Drawing reads these; none of them draws.

#include "src/api/records.hpp"
#include "src/api/workspace_records.hpp"
#include "src/ui/widgets/icons.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace corvane::ui::sidebar {

// [SECTION] Sections

struct SectionSpec {
    std::string_view id;
    std::string_view title;
    std::optional<std::string_view> add_tooltip;
    friend bool operator==(const SectionSpec&, const SectionSpec&) = default;
};

// "Pinned" (only with pinned chats), "Folders" (with its "New Folder" button),
// "Chats", top to bottom.
std::vector<SectionSpec> visible_sections(bool any_pinned);

// The rows of the Chats section: the indices of the chats that are not
// pinned (a pinned chat is listed only under Pinned), in list order.
std::vector<size_t> collect_sidebar_sections(const std::vector<api::ChatListItem>& chats,
                                             const std::vector<api::ChatListItem>& pinned);

// What closes the Chats section under its rows.
enum class ChatsTail : uint8_t { Nothing, LoadMore, Loading, NoChatsYet };
ChatsTail chats_tail(size_t row_count, bool any_pinned, bool more_chats, bool loading_more);
// "Load more", "Loading…", "No chats yet"; empty for Nothing.
std::string_view chats_tail_text(ChatsTail tail);

// [SECTION] Date groups

// How calendar days are counted: the local zone's rules, or a fixed offset
// from UTC (which keeps a run independent of the machine's zone).
struct DateClock {
    std::time_t now = 0;
    std::optional<int32_t> utc_offset_seconds;
};
DateClock local_clock();
std::string date_label(int64_t unix_seconds, const DateClock& clock);

// A run of neighbouring rows under one label: rows [first, first + count).
struct DateGroup {
    std::string label;
    float space_before = 0;  // 2 points before the first group, 8 before the others
    size_t first = 0;
    size_t count = 0;
    friend bool operator==(const DateGroup&, const DateGroup&) = default;
};
// Groups the rows as listed, by their updated_at time: a row whose label
// differs from the row before it starts a group, even when that label was
// seen earlier.
std::vector<DateGroup> group_by_date(const std::vector<api::ChatListItem>& rows, const DateClock& clock);

// [SECTION] Folders

// Name order of folders at one level: the full Unicode lower-case forms
// compared byte by byte, a prefix first.
bool compare_folder_names(const api::Folder& a, const api::Folder& b);
// The top-level folders of the tree in that order; stable.
void sort_folders_by_name(std::vector<const api::Folder*>& folders);

// The tree the Folders section draws, as indices into the folder list. A folder
// shows under the folder its parent_id names; at the top when it has no
// parent, its parent is not loaded, or it sits in a parent cycle (a cycle's
// members all show at the top, each with its children outside the cycle).
// Every folder shows exactly once. Each level is in name order.
struct FolderTree {
    std::vector<size_t> roots;
    std::vector<std::vector<size_t>> children;  // per folder index
};
FolderTree collect_folder_tree(const std::vector<api::Folder>& folders);
// The levels as parent_id says, without the repairs above: the top holds only the
// folders without a parent_id; an orphan or a cycle's member is in no level.
FolderTree collect_child_folders(const std::vector<api::Folder>& folders);

// One entry of the flat folder list of the "Move to folder" menus.
struct FolderRow {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    bool is_expanded = false;
    int depth = 0;
    friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
inline constexpr int FOLDER_ROW_MAX_DEPTH = 16;
// Top-level folders (no parent_id) and their children depth first, each level
// in name order, down to depth 16; then, in list order at depth 0, every folder
// not reached that way (parent not loaded, parent cycle, deeper than 16).
std::vector<FolderRow> folder_rows(const std::vector<api::Folder>& folders);
// One level of folder_rows and, below each folder not yet listed, its own levels.
void folder_rows_step(const std::vector<api::Folder>& folders, const FolderTree& levels,
                      const std::vector<size_t>& level, int depth, std::vector<bool>& listed,
                      std::vector<FolderRow>& out);

// [SECTION] Chat actions

// One request about one chat, collected while the sidebar is drawn and carried
// out after it.
struct ChatAction {
    struct Open {
        std::string chat_id;
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct Rename {
        std::string chat_id, title;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    struct TogglePin {
        std::string chat_id;
        friend bool operator==(const TogglePin&, const TogglePin&) = default;
    };
    struct Clone {
        std::string chat_id, title;
        friend bool operator==(const Clone&, const Clone&) = default;
    };
    struct MoveToFolder {
        std::optional<std::string> folder_id;  // none: out of any folder
        std::string chat_id;
        friend bool operator==(const MoveToFolder&, const MoveToFolder&) = default;
    };
    struct Share {
        std::string chat_id;
        friend bool operator==(const Share&, const Share&) = default;
    };
    struct Download {
        std::string chat_id, title;
        friend bool operator==(const Download&, const Download&) = default;
    };
    struct Archive {
        std::string chat_id;
        friend bool operator==(const Archive&, const Archive&) = default;
    };
    struct Delete {
        std::string chat_id, title;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    std::variant<Open, Rename, TogglePin, Clone, MoveToFolder, Share, Download, Archive, Delete> value;
    friend bool operator==(const ChatAction&, const ChatAction&) = default;
};

// What a dragged chat row carries: the chat and the folder whose loaded list
// holds it (the smallest such folder id when stale lists hold it twice).
struct ChatDragPayload {
    std::string chat_id;
    std::optional<std::string> folder_id;
    friend bool operator==(const ChatDragPayload&, const ChatDragPayload&) = default;
};
ChatDragPayload drag_payload(const std::string& chat_id,
                             const std::unordered_map<std::string, std::vector<api::ChatListItem>>& folder_chats);

// A folder row takes a chat from anywhere but that folder.
bool folder_accepts_drop(const ChatDragPayload& payload, std::string_view folder_id);
// The Chats header takes only a chat that lies in a folder.
bool chats_header_accepts_drop(const ChatDragPayload& payload);
// The action a drop asks for; none when the target refuses it.
std::optional<ChatAction> folder_drop_action(const ChatDragPayload& payload, std::string_view folder_id);
std::optional<ChatAction> chats_header_drop_action(const ChatDragPayload& payload);

// [SECTION] Menus

enum class ChatMenuItem : uint8_t { TogglePin, Rename, Clone, MoveToFolder, Share, Download, Archive, Delete };
struct ChatMenuEntry {
    ChatMenuItem item;
    std::optional<icons::IconKind> icon;
    std::string_view label;
    bool danger = false;  // drawn in the danger colour
    friend bool operator==(const ChatMenuEntry&, const ChatMenuEntry&) = default;
};
// The chat menu, top to bottom. Only where the row is drawn matters: a row of
// the Pinned section offers "Unpin", every other row "Pin", whatever the
// chat's own pinned state or folder.
std::array<ChatMenuEntry, 8> chat_menu_entries(bool in_pinned);
// What choosing an entry asks for; none for "Move to folder", which opens its
// submenu instead. The title is the listed title as it stands.
std::optional<ChatAction> chat_menu_action(ChatMenuItem item, const api::ChatListItem& chat);

struct MoveMenuEntry {
    icons::IconKind icon;
    std::string label;
    ChatAction action;
    friend bool operator==(const MoveMenuEntry&, const MoveMenuEntry&) = default;
};
// "No folder", then each folder row with three spaces per depth level before
// its shown name. The chat's current folder is offered like any other.
std::vector<MoveMenuEntry> move_to_folder_entries(const std::string& chat_id, const std::vector<FolderRow>& rows);

enum class FolderMenuItem : uint8_t { NewSubfolder, Rename, Delete };
struct FolderMenuEntry {
    FolderMenuItem item;
    icons::IconKind icon;
    std::string_view label;
    bool danger = false;
    friend bool operator==(const FolderMenuEntry&, const FolderMenuEntry&) = default;
};
std::array<FolderMenuEntry, 3> folder_menu_entries();

// [SECTION] Row geometry

struct ChatRowLayout {
    float title_width = 0;          // width limit of the elided title
    float busy_dot_from_right = 0;  // centre of the running-reply dot
    bool menu_button = false;       // shown while the row is hot
};
ChatRowLayout chat_row_layout(float row_width, bool hot, bool busy);

// [SECTION] Shown text

// Characters of a shown name beyond which nothing is laid out; far more than
// the widest sidebar holds, so elision stays the drawing's job.
inline constexpr size_t DISPLAY_CHAR_LIMIT = 1000;

// One line of text for a row: invalid bytes become U+FFFD; each run of line
// breaks and tabs becomes one space; other control characters and the
// directional embedding, override and isolate controls are dropped (letters of
// any script, emoji and their joiners stay as they are); past `limit`
// characters the text ends in "…".
std::string display_text(std::string_view text, size_t limit = DISPLAY_CHAR_LIMIT);
// The chat row's title: display_text, or "New Chat" when nothing visible is
// left.
std::string chat_row_title(std::string_view title);

}  // namespace corvane::ui::sidebar
