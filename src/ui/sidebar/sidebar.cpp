#include "src/ui/sidebar/sidebar.hpp"

#include "src/app/app.hpp"
#include "src/ui/code_mode/code_mode.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/drag_and_drop.hpp"
#include "gui/scroll_area.hpp"
#include "gui/uri_image.hpp"

#include <algorithm>
#include <functional>

// [SECTION] Header
// [SECTION] Section headers
// [SECTION] The flat list of section items
// [SECTION] Drawing the items in view
// [SECTION] The whole sidebar

namespace corvane::ui::sidebar {

using icons::IconKind;

namespace {

gui::FontSelection font(float size) { return gui::FontSelection{size, gui::FontFamily::proportional()}; }

// Paints one elided line with its left edge at `x`, centred on `middle`.
void paint_line(gui::Ui& ui, const std::string& text, gui::Color colour, float max_width, float size, float x,
                float middle) {
    auto block = ui.ctx().layout(elided_text_job(text, colour, max_width, size));
    ui.painter().galley({x, middle - block->size.y / 2}, block, colour);
}

// The countdown line shows from 1 to 24 December while the decorations are on.
std::optional<std::string> countdown_text(const app::App& app) {
    if (!app.config.seasonal || !seasonal::winter_decorations_on()) return std::nullopt;
    const seasonal::Date today = seasonal::today();
    if (!seasonal::in_holiday_season(today)) return std::nullopt;
    return seasonal::christmas_countdown(today);
}

}  // namespace

// [SECTION] Header

void header(gui::Ui& ui, app::App& app, gui::Color text, gui::Color accent, gui::Color hover) {
    ui.set_min_height(38);
    ui.spacing_mut().item_spacing.x = 6;
    const float w = std::max(std::floor(ui.available_width() - 116), 38.0f);
    auto [area, home] = ui.allocate_exact_size({w, 38}, gui::Sense::click_only());
    if (home.hovered()) ui.painter().rect_filled(area, kestrine::CornerRadius::same(12), hover);
    const gui::Pos2 icon_centre{area.min.x + 19, area.center().y};
    // The server's icon; the accent circle stands in while it loads, when it could not be
    // fetched and when it does not decode.
    bool icon_drawn = false;
    if (auto uri = app.image_uri(std::string(SERVER_ICON_PATH)); uri && !uri->empty()) {
        const gui::UriTexture icon = gui::load_uri_texture(ui.ctx(), *uri, {22, 22}, true);
        if (icon.status == gui::ImageStatus::Ready && icon.texture) {
            ui.painter().image(*icon.texture, gui::rect_from_center_size(icon_centre, {22, 22}),
                               gui::Rect{{0, 0}, {1, 1}}, gui::Color::WHITE, kestrine::CornerRadius::same(11));
            icon_drawn = true;
        }
    }
    if (!icon_drawn) ui.painter().circle_filled(icon_centre, 10, accent);
    if (w - 46 > 12) paint_line(ui, "Corvane", text, w - 46, 16.5f, area.min.x + 42, area.center().y);
    if (home.clicked()) {
        if (app.config.app_mode == app::AppMode::Code) {
            app.code.current_session_id.reset();
            app.code.focus_composer = true;
        } else {
            app.new_chat();
        }
    }
    ui.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
        if (icons::icon_button(right, IconKind::Sidebar, "Close Sidebar", std::nullopt, 32).clicked()) {
            app.config.sidebar_open = false;
        }
        code_mode::mode_switch(app, right);
    });
}

// [SECTION] Section headers

namespace {

gui::Id section_state_id(std::string_view id) {
    return gui::Id::null().with(std::pair<std::string_view, std::string_view>("sidebar_section", id));
}

}  // namespace

bool section_open(const gui::Context& ctx, std::string_view id) {
    return const_cast<gui::Context&>(ctx).data().get_temp<bool>(section_state_id(id)).value_or(true);
}

SectionHeader section_header(gui::Ui& ui, std::string_view id, std::string_view title,
                             std::optional<std::string_view> add_tooltip) {
    const Palette pal = palette(ui.ctx());
    SectionHeader result;
    result.open = section_open(ui.ctx(), id);
    const gui::Rect row = ui.allocate_space({ui.available_width(), SECTION_HEADER_HEIGHT});
    const gui::Id row_id = ui.id().with(std::pair<std::string_view, std::string_view>("section_row", id));
    result.response = ui.interact_with_role(row, row_id, gui::Sense::click_only(), gui::WidgetRole::Button,
                                            std::string(title), result.open);
    const gui::Color colour = ui.rect_contains_pointer(row) ? scaled(pal[Text], 0.7f) : pal[Muted];
    const float middle = row.center().y;
    auto text = ui.ctx().layout(gui::TextJob::simple(std::string(title), font(14), colour));
    ui.painter().galley({row.min.x + 12, middle - text->size.y / 2}, text, colour);
    const float title_end = row.min.x + 12 + text->size.x;
    icons::draw_icon(ui, result.open ? IconKind::ChevronDown : IconKind::ChevronRight,
                     gui::rect_from_center_size({title_end + 9, middle}, {12, 12}), colour);

    if (add_tooltip) {
        const gui::Rect square = gui::rect_from_center_size({row.max.x - 14, middle}, {24, 24});
        const gui::Id add_id = ui.id().with(std::pair<std::string_view, std::string_view>("section_add", id));
        gui::Response add = ui.interact_with_role(square, add_id, gui::Sense::click_only(), gui::WidgetRole::Button,
                                                  std::string(*add_tooltip));
        add.on_hover_text(std::string(*add_tooltip));
        icons::draw_icon(ui, IconKind::Plus, square.expand(-6), add.hovered() ? pal[Text] : pal[Muted]);
        result.add_clicked = add.clicked();
    }
    if (result.response.clicked() && !result.add_clicked) {
        result.open = !result.open;
        ui.ctx().data().insert_temp(section_state_id(id), result.open);
        // The rows below follow in the next frame, which comes at once.
        ui.ctx().request_repaint();
    }
    return result;
}

// [SECTION] The flat list of section items

namespace {

enum class ItemKind : uint8_t { Header, Chat, Folder, Empty, DateLabel, Tail };
enum class Section : uint8_t { Pinned, Folders, Chats };

// One line of the sections, with its place in the list. Chats and folders are
// pointers into the App's lists, which nothing changes while the sidebar is
// drawn (actions wait until it is done).
struct Item {
    ItemKind kind = ItemKind::Header;
    Section section = Section::Chats;
    int depth = 0;                             // folder nesting, for the indent
    const api::ChatListItem* chat = nullptr;   // Chat
    const api::Folder* folder = nullptr;       // Folder; for Chat and Empty, the folder they lie in
    bool open = false;                         // Folder
    uint32_t label = 0;                        // DateLabel: index into the labels
    float space_before = 0;                    // DateLabel
    ChatsTail tail = ChatsTail::Nothing;       // Tail
    float top = 0;                             // from the top of the content
    float height = 0;                          // including the gap below
};

constexpr float DATE_LABEL_ROW = 18;
constexpr float EMPTY_ROW = 16;
constexpr float TAIL_ROW = 18;

float item_height(const Item& item) {
    switch (item.kind) {
        case ItemKind::Header: return SECTION_HEADER_HEIGHT + ITEM_GAP;
        case ItemKind::Chat: return CHAT_ROW_HEIGHT + ITEM_GAP;
        case ItemKind::Folder: return FOLDER_ROW_HEIGHT + ITEM_GAP;
        case ItemKind::Empty: return EMPTY_ROW + ITEM_GAP;
        case ItemKind::DateLabel: return item.space_before + DATE_LABEL_ROW + ITEM_GAP + 2;
        case ItemKind::Tail: return TAIL_ROW + ITEM_GAP;
    }
    return 0;
}

// The Chats section's rows (the loaded chats that are not pinned) and their
// date groups. Working them out reads every chat's date, so the result is
// kept until the chats, the pinned chats or the day change.
struct ChatGroups {
    uint64_t key = 0;
    bool valid = false;
    std::vector<size_t> rows;  // indices into App::chats
    std::vector<DateGroup> groups;  // `first` counts in `rows`
};

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t chat_groups_key(const app::App& app, const DateClock& clock) {
    const std::hash<std::string_view> hash;
    uint64_t h = mix(0, app.chats.size());
    for (const auto& chat : app.chats) h = mix(mix(h, hash(chat.id)), static_cast<uint64_t>(chat.updated_at));
    h = mix(h, app.pinned_chats.size());
    for (const auto& chat : app.pinned_chats) h = mix(h, hash(chat.id));
    // The labels change at midnight.
    auto today = seasonal::local_date(static_cast<int64_t>(clock.now));
    return mix(h, today ? static_cast<uint64_t>(seasonal::days_from_civil(*today)) : 0);
}

const ChatGroups& chat_groups(gui::Context& ctx, const app::App& app) {
    const DateClock clock = local_clock();
    auto& cache = ctx.data().get_temp_mut_or<std::shared_ptr<ChatGroups>>(gui::Id::make("sidebar_chat_groups"),
                                                                          std::make_shared<ChatGroups>());
    const uint64_t key = chat_groups_key(app, clock);
    if (cache->valid && cache->key == key) return *cache;

    auto fresh = std::make_shared<ChatGroups>();
    fresh->key = key;
    fresh->valid = true;
    fresh->rows = collect_sidebar_sections(app.chats, app.pinned_chats);
    // Only the dates decide the groups.
    std::vector<api::ChatListItem> shown(fresh->rows.size());
    for (size_t r = 0; r < fresh->rows.size(); ++r) shown[r].updated_at = app.chats[fresh->rows[r]].updated_at;
    fresh->groups = group_by_date(shown, clock);
    cache = std::move(fresh);
    return *cache;
}

struct Items {
    std::vector<Item> list;
    std::vector<std::string> labels;
    float height = 0;

    void push(Item item) {
        item.top = height;
        item.height = item_height(item);
        height += item.height;
        list.push_back(item);
    }
};

// The folder tree, depth first: each open folder's subfolders, then its
// chats, or "Empty" when it has neither. The tree has no cycles
// (collect_folder_tree cuts them), so the walk ends; it keeps its own stack so
// that a deep chain cannot exhaust the thread's.
void folder_tree(Items& items, const app::App& app) {
    const FolderTree tree = collect_folder_tree(app.folders);
    struct Level {
        const std::vector<size_t>* folders;
        size_t next = 0;
        int depth = 0;                         // of the folders on this level
        const api::Folder* owner = nullptr;    // the open folder they lie in
    };
    std::vector<Level> stack{{&tree.roots, 0, 0, nullptr}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next < level.folders->size()) {
            const size_t index = (*level.folders)[level.next++];
            const int depth = level.depth;
            const api::Folder& folder = app.folders[index];
            const bool open = app.expanded_folders.contains(folder.id);
            items.push({.kind = ItemKind::Folder, .section = Section::Folders, .depth = depth, .folder = &folder,
                        .open = open});
            if (open) stack.push_back({&tree.children[index], 0, depth + 1, &folder});
            continue;
        }
        if (const api::Folder* owner = level.owner) {
            auto found = app.folder_chats.find(owner->id);
            if (found != app.folder_chats.end() && !found->second.empty()) {
                for (const auto& chat : found->second) {
                    items.push({.kind = ItemKind::Chat, .section = Section::Folders, .depth = level.depth,
                                .chat = &chat, .folder = owner});
                }
            } else if (level.folders->empty()) {
                items.push({.kind = ItemKind::Empty, .section = Section::Folders, .depth = level.depth,
                            .folder = owner});
            }
        }
        stack.pop_back();
    }
}

// Fills `items` anew; its storage is kept from frame to frame, since a list
// of ten thousand rows allocated afresh every frame costs more than building it.
void build_items(Items& items, gui::Context& ctx, const app::App& app) {
    items.list.clear();
    items.labels.clear();
    items.height = 0;
    const bool any_pinned = !app.pinned_chats.empty();
    for (const SectionSpec& spec : visible_sections(any_pinned)) {
        const Section section = spec.id == "pinned" ? Section::Pinned
                                : spec.id == "folders" ? Section::Folders
                                                       : Section::Chats;
        items.push({.kind = ItemKind::Header, .section = section});
        if (!section_open(ctx, spec.id)) continue;
        switch (section) {
            case Section::Pinned:
                for (const auto& chat : app.pinned_chats) {
                    items.push({.kind = ItemKind::Chat, .section = Section::Pinned, .chat = &chat});
                }
                break;
            case Section::Folders: folder_tree(items, app); break;
            case Section::Chats: {
                const ChatGroups& groups = chat_groups(ctx, app);
                for (const DateGroup& group : groups.groups) {
                    items.labels.push_back(group.label);
                    items.push({.kind = ItemKind::DateLabel, .label = static_cast<uint32_t>(items.labels.size() - 1),
                                .space_before = group.space_before});
                    for (size_t r = group.first; r < group.first + group.count; ++r) {
                        items.push({.kind = ItemKind::Chat, .chat = &app.chats[groups.rows[r]]});
                    }
                }
                const ChatsTail tail = chats_tail(groups.rows.size(), any_pinned, app.more_chats,
                                                  app.loading_more_chats);
                if (tail != ChatsTail::Nothing) items.push({.kind = ItemKind::Tail, .tail = tail});
                break;
            }
        }
    }
}

// [SECTION] Drawing the items in view

constexpr float OVERSCAN = 40;  // points above and below the view drawn too
constexpr float MIN_ROW_WIDTH = 140;  // deep folders indent no further than this leaves

void paint_drop_highlight(gui::Ui& ui, const gui::Rect& rect, gui::Color accent) {
    ui.painter().rect(rect, kestrine::CornerRadius::same(12), scaled(accent, 0.14f), gui::Stroke{1.5f, accent});
}

std::string_view section_id(Section section) {
    switch (section) {
        case Section::Pinned: return "pinned";
        case Section::Folders: return "folders";
        case Section::Chats: break;
    }
    return "chats";
}

void draw_header(gui::Ui& ui, app::App& app, const Item& item, std::vector<ChatAction>& actions) {
    const Palette pal = palette(ui.ctx());
    switch (item.section) {
        case Section::Pinned: section_header(ui, "pinned", "Pinned", std::nullopt); return;
        case Section::Folders:
            if (section_header(ui, "folders", "Folders", "New Folder").add_clicked) {
                open_new_folder(app, std::nullopt);
            }
            return;
        case Section::Chats: {
            const SectionHeader chats = section_header(ui, "chats", "Chats", std::nullopt);
            // A chat dragged out of its folder onto this header leaves the folder.
            auto hovering = gui::dnd_hover_payload<ChatDragPayload>(chats.response);
            if (hovering && chats_header_accepts_drop(*hovering)) {
                paint_drop_highlight(ui, chats.response.rect, pal[Accent]);
            }
            if (auto dropped = gui::dnd_release_payload<ChatDragPayload>(chats.response)) {
                if (auto action = chats_header_drop_action(*dropped)) actions.push_back(std::move(*action));
            }
            return;
        }
    }
}

void draw_tail(gui::Ui& ui, app::App& app, const Item& item, const gui::Rect& rect, gui::Color muted) {
    const std::string text(chats_tail_text(item.tail));
    if (item.tail == ChatsTail::NoChatsYet) {
        auto block = ui.ctx().layout(gui::TextJob::simple(text, font(13), muted));
        ui.painter().galley({rect.min.x + 10, rect.min.y + (TAIL_ROW - block->size.y) / 2}, block, muted);
        return;
    }
    auto block = ui.ctx().layout(gui::TextJob::simple(text, font(12.5f), muted));
    const gui::Rect label = gui::Rect::from_min_size({rect.min.x, rect.min.y + (TAIL_ROW - block->size.y) / 2},
                                                     block->size);
    gui::Response response = ui.interact_with_role(label, ui.id().with("load_more"), gui::Sense::click_only(),
                                                   gui::WidgetRole::Link, text);
    ui.painter().galley(label.min, block, muted);
    // Scrolling the label into view asks for the next page; the App asks for
    // one page at a time and none after the last. After a page failed, only
    // a click asks again, so a server that keeps failing is not asked every
    // frame.
    if (response.clicked()) {
        app.chat_page_failed = false;
        app.load_more_chats();
    } else if (!app.chat_page_failed && ui.clip_rect().intersects(label)) {
        app.load_more_chats();
    }
}

void draw_item(gui::Ui& list, app::App& app, const Item& item, const Items& items, const gui::Rect& rect,
               std::vector<ChatAction>& actions, gui::Color muted) {
    switch (item.kind) {
        case ItemKind::Header: {
            gui::Ui ui = list.child_ui_with_id(
                rect, gui::Layout::top_down(),
                gui::Id::null().with(std::pair<std::string_view, std::string_view>("section", section_id(item.section))));
            draw_header(ui, app, item, actions);
            return;
        }
        case ItemKind::Chat: {
            RowPlace place{item.section == Section::Pinned, std::nullopt};
            std::string_view where = section_id(item.section);
            if (item.folder) {
                place.folder_id = item.folder->id;
                where = item.folder->id;
            }
            gui::Ui ui = list.child_ui_with_id(
                rect, gui::Layout::top_down(),
                gui::Id::null().with(
                    std::tuple<std::string_view, std::string_view, std::string_view>("chat", where, item.chat->id)));
            chat_row(ui, app, *item.chat, place, actions);
            return;
        }
        case ItemKind::Folder: {
            gui::Ui ui = list.child_ui_with_id(
                rect, gui::Layout::top_down(),
                gui::Id::null().with(std::pair<std::string_view, std::string_view>("folder_row", item.folder->id)));
            folder_row(ui, app, *item.folder, item.open, actions);
            return;
        }
        case ItemKind::Empty: {
            auto block = list.ctx().layout(gui::TextJob::simple("Empty", font(12), muted));
            list.painter().galley({rect.min.x, rect.min.y + (EMPTY_ROW - block->size.y) / 2}, block, muted);
            return;
        }
        case ItemKind::DateLabel:
            paint_line(list, items.labels[item.label], muted, rect.width() - 12, 13.5f, rect.min.x + 12,
                       rect.min.y + item.space_before + DATE_LABEL_ROW / 2);
            return;
        case ItemKind::Tail: {
            gui::Ui ui = list.child_ui_with_id(rect, gui::Layout::top_down(), gui::Id::make("chats_tail"));
            draw_tail(ui, app, item, rect, muted);
            return;
        }
    }
}

}  // namespace

void sections(gui::Ui& ui, app::App& app, std::vector<ChatAction>& actions, gui::Color muted) {
    auto& kept = ui.ctx().data().get_temp_mut_or<std::shared_ptr<Items>>(gui::Id::make("sidebar_items"),
                                                                          std::make_shared<Items>());
    // Held here: a row's menu may draw another sidebar list (never this one),
    // and the memory slot may move while the rows are drawn.
    const std::shared_ptr<Items> held = kept;
    Items& items = *held;
    build_items(items, ui.ctx(), app);
    const gui::Pos2 origin = ui.next_widget_position();
    const float width = ui.available_width();
    const float indent = ui.spacing().indent;
    const gui::Rect clip = ui.clip_rect();

    // The first item that reaches into the view, by its bottom edge.
    const float view_top = clip.min.y - origin.y - OVERSCAN;
    const float view_bottom = clip.max.y - origin.y + OVERSCAN;
    auto first = std::partition_point(items.list.begin(), items.list.end(),
                                      [&](const Item& item) { return item.top + item.height < view_top; });
    for (auto it = first; it != items.list.end() && it->top <= view_bottom; ++it) {
        const float shift = std::min(static_cast<float>(it->depth) * indent, std::max(0.0f, width - MIN_ROW_WIDTH));
        const float height = it->height - ITEM_GAP;
        const gui::Rect rect = gui::Rect::from_min_size({origin.x + shift, origin.y + it->top}, {width - shift, height});
        draw_item(ui, app, *it, items, rect, actions, muted);
    }
    ui.expand_to_include_rect(gui::Rect::from_min_size(origin, {width, std::max(items.height - ITEM_GAP, 0.0f)}));
}

// [SECTION] The whole sidebar

void show(gui::Ui& ui, app::App& app) {
    const Palette pal = palette(ui.ctx());
    ui.spacing_mut().item_spacing.y = 1;
    ui.horizontal([&](gui::Ui& row) { header(row, app, pal[Text], pal[Accent], pal[RowHover]); });
    ui.add_space(8);

    std::vector<ChatAction> actions;
    if (app.config.app_mode != app::AppMode::Code) {
        if (nav_row(ui, IconKind::NewChat, "New Chat", false, 15.5f).on_hover_text("Ctrl+Shift+O").clicked()) {
            app.new_chat();
        }
        if (nav_row(ui, IconKind::Search, "Search", false, 15.5f).on_hover_text("Ctrl+K").clicked()) {
            app.chat_search_text.clear();
            app.search_results.reset();
            app.modal = app::Modal::SearchChats{};
        }
        if (nav_row(ui, IconKind::Document, "Notes", app.view == app::View::Notes, 15.5f).clicked()) {
            app.view = app::View::Notes;
            app.handle_message(app::AppMessage::Done{app::ReloadKind::Notes});
        }
        if (nav_row(ui, IconKind::Workspace, "Workspace", app.view == app::View::Workspace, 15.5f).clicked()) {
            app.view = app::View::Workspace;
            app.handle_message(app::AppMessage::Done{app::ReloadKind::Prompts});
            app.handle_message(app::AppMessage::Done{app::ReloadKind::Knowledge});
        }
        ui.add_space(10);
        // Room for the user area below, and for the countdown line above it.
        const float reserve = countdown_text(app) ? 80.0f : 50.0f;
        gui::ScrollArea::vertical()
            .id_salt(gui::Id::make("sidebar_chat_list"))
            .max_height(std::max(ui.available_height() - reserve, 60.0f))
            .show(ui, [&](gui::Ui& list) { sections(list, app, actions, pal[Muted]); });
    } else {
        const float reserve = countdown_text(app) ? 30.0f : 0.0f;
        code_mode::session_list(app, ui, ui.available_height() - reserve);
    }
    ui.with_layout(gui::Layout::bottom_up(gui::Align::Min),
                   [&](gui::Ui& bottom) { user_area(bottom, app, pal[Muted], pal[RowHover]); });

    for (const ChatAction& action : actions) apply_chat_action(app, action);
}

}  // namespace corvane::ui::sidebar
