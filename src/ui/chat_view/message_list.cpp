#include "src/ui/chat_view/message_list.hpp"

#include "src/app/app.hpp"
#include "src/ui/chat_view/inline_editor.hpp"
#include "src/ui/chat_view/message_view.hpp"
#include "src/ui/chat_view/user_message.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::ui::chat_view {

namespace {

const chat::Message* find(const chat::ChatState& chat, const std::string& id) {
    auto it = chat.messages.find(id);
    return it == chat.messages.end() ? nullptr : &it->second;
}

// Bytes of text in an output item, looked at no deeper than a reply's items go.
uint64_t text_bytes(const json::Value& v, int depth) {
    if (v.is_string()) return v.get_ref<const std::string&>().size();
    if (depth == 0 || !v.is_structured()) return 0;
    uint64_t n = v.size();
    for (const auto& child : v) n += text_bytes(child, depth - 1);
    return n;
}

// A mix of the fields that change what a row shows.
struct Fingerprint {
    uint64_t h = 0x84222325cbf29ce4ull;
    void add(uint64_t v) {
        h = (h ^ v) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    void add(const chat::Message& m) {
        add(m.content.size());
        add(m.done ? 1 : 0);
        add(m.files.size());
        add(m.children_ids.size());
        // Replies built from output items, status lines and sources grow without the content.
        add(m.output.size());
        add(m.output.empty() ? 0 : text_bytes(m.output.back(), 4));
        add(m.status_history.size());
        add(m.sources.size());
        add(m.follow_ups.size());
        add(m.error ? 1 : 0);
    }
};

}  // namespace

std::vector<MessageRow> message_rows(const chat::ChatState& chat, const std::vector<std::string>& path) {
    std::vector<MessageRow> rows;
    size_t i = 0;
    while (i < path.size()) {
        const chat::Message* m = find(chat, path[i]);
        if (!m) {
            ++i;  // nothing to show, and no space
            continue;
        }
        MessageRow row{i, std::nullopt};
        size_t next = i + 1;
        if (m->role == "user") {
            row.reply_group = chat.model_reply_ids(m->id);
            if (row.reply_group && i + 1 < path.size() &&
                std::find(row.reply_group->begin(), row.reply_group->end(), path[i + 1]) != row.reply_group->end())
                next = i + 2;
        }
        rows.push_back(std::move(row));
        i = next;
    }
    return rows;
}

std::vector<const chat::Message*> row_messages(const chat::ChatState& chat, const chat::Message& first,
                                               const MessageRow& row) {
    std::vector<const chat::Message*> messages{&first};
    if (row.reply_group)
        for (const std::string& id : *row.reply_group)
            if (const chat::Message* m = find(chat, id)) messages.push_back(m);
    return messages;
}

uint64_t row_signature(const std::vector<const chat::Message*>& messages) {
    Fingerprint f;
    for (const chat::Message* m : messages) f.add(*m);
    return f.h;
}

float row_estimate(uint64_t bytes, float width) {
    const double per_line = std::max(static_cast<double>(width) / 7.6, 20.0);
    return static_cast<float>(std::ceil(static_cast<double>(bytes) / per_line) * 23.0 + 70.0);
}

namespace {

void reply_columns(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const std::vector<std::string>& path,
                   const std::vector<std::string>& group, const std::string& current, bool busy,
                   const ChatPalette& pal, ChatViewActions& actions) {
    ui.columns(group.size(), [&](std::vector<gui::Ui>& cols) {
        for (size_t k = 0; k < group.size(); ++k) {
            const chat::Message* reply = find(chat, group[k]);
            if (!reply) continue;
            const bool on_path = std::find(path.begin(), path.end(), reply->id) != path.end();
            gui::Frame frame = gui::Frame::none()
                                   .set_inner_margin(gui::Margin::same(8))
                                   .set_corner_radius(gui::CornerRadius::same(12));
            if (on_path) frame.set_stroke(gui::Stroke{1, pal[Border]});
            auto shown = frame.show(cols[k], [&](gui::Ui& inner) {
                message_view(app, inner, chat, *reply, pal, actions, reply->id == current || !on_path, busy);
            });
            if (!on_path) {
                gui::Response r = cols[k].interact(shown.response.rect,
                                                   gui::Id::make(std::string_view("reply_column")).with(reply->id),
                                                   gui::Sense::click_only());
                if (r.clicked()) actions.push(SelectBranch{reply->id});
            }
        }
    });
}

// What the list knows of a row, kept while the chat's messages are unchanged (the pointers
// hold while nothing is added or removed).
struct RowInfo {
    const chat::Message* first = nullptr;
    // A reply group's messages, the first included; empty for a row of one message (a
    // long chat has a thousand rows).
    std::vector<const chat::Message*> group;
    uint64_t signature = 0;
    gui::Id key;  // the list's id of the row
};

void build_row(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const std::vector<std::string>& path,
               const MessageRow& row, const chat::Message& first, bool busy, const ChatPalette& pal,
               ChatViewActions& actions) {
    const std::string& current = path.back();
    in_column(ui, app.config.widescreen, [&](gui::Ui& col, float width) {
        if (first.role == "user") {
            // The inline editor takes the bubble's place while this message is edited.
            if (!edit_in_place(app, col, first, pal[Raised], actions)) {
                col.with_layout(gui::Layout::top_down(gui::Align::Max), [&](gui::Ui& right) {
                    user_message(right, app, chat, first, pal, width * 0.8f, busy, actions);
                });
            }
            if (row.reply_group) {
                col.add_space(10);
                reply_columns(app, col, chat, path, *row.reply_group, current, busy, pal, actions);
            }
        } else {
            message_view(app, col, chat, first, pal, actions, first.id == current, busy);
        }
    });
}

// The path and its rows change only when messages come or go or another branch is
// chosen; they are kept between frames for those. What the rows show is worked out again
// when the chat's messages changed, and otherwise only for rows with a reply being written
// (which grows in place): a long chat is not passed over every frame.
struct PathRows {
    std::optional<std::string> current;
    size_t count = 0;
    std::vector<std::string> path;
    std::vector<MessageRow> rows;
    uint64_t revision = 0;            // of the messages `shown` and `infos` are of; 0: none
    std::vector<size_t> shown;        // the rows with a message, as indices into `rows`
    std::vector<RowInfo> infos;       // one per shown row
    std::vector<size_t> growing;      // shown rows holding a message that is not done
};

uint64_t info_signature(const RowInfo& info) {
    if (!info.group.empty()) return row_signature(info.group);
    Fingerprint f;
    f.add(*info.first);
    return f.h;
}

PathRows& path_rows(gui::Ui& ui, const chat::ChatState& chat) {
    PathRows& kept = ui.data().get_temp_mut_or<PathRows>(
        gui::Id::make(std::string_view("conversation_rows")).with(chat.local_id), PathRows{});
    if (kept.count != chat.messages.size() || kept.current != chat.current_id || kept.path.empty() != !chat.current_id) {
        kept.current = chat.current_id;
        kept.count = chat.messages.size();
        kept.path = chat.path_to(chat.current_id);
        kept.rows = message_rows(chat, kept.path);
        kept.revision = 0;
    }
    if (kept.revision != chat.messages.revision()) {
        // A message on the path that is gone gives no row.
        kept.shown.clear();
        kept.infos.clear();
        kept.growing.clear();
        for (size_t r = 0; r < kept.rows.size(); ++r) {
            const MessageRow& row = kept.rows[r];
            const chat::Message* first = find(chat, kept.path[row.start]);
            if (!first) continue;
            RowInfo info{first, {}, 0, gui::Id::make(std::string_view("row")).with(first->id)};
            if (row.reply_group) info.group = row_messages(chat, *first, row);
            info.signature = info_signature(info);
            bool open = !first->done;
            for (const chat::Message* m : info.group) open = open || !m->done;
            if (open) kept.growing.push_back(kept.shown.size());
            kept.shown.push_back(r);
            kept.infos.push_back(std::move(info));
        }
        kept.revision = chat.messages.revision();
    } else {
        for (size_t i : kept.growing) kept.infos[i].signature = info_signature(kept.infos[i]);
    }
    return kept;
}

// The chats whose lists keep something, in the order they were first shown.
struct KeptChats {
    std::vector<std::string> local_ids;
};

gui::Id kept_chats_id() { return gui::Id::make(std::string_view("conversation_kept_chats")); }

}  // namespace

gui::Id conversation_owner(std::string_view local_id) {
    return gui::Id::make(std::string_view("conversation_owner")).with(local_id);
}

void let_go_of_left_chats(app::App& app, gui::IdData& data) {
    KeptChats& kept = data.get_temp_mut_or<KeptChats>(kept_chats_id(), KeptChats{});
    const auto open = [&](const std::string& local_id) {
        if (app.current_chat.local_id == local_id) return true;
        return std::any_of(app.background_chats.begin(), app.background_chats.end(),
                           [&](const chat::ChatState& c) { return c.local_id == local_id; });
    };
    const auto left = std::stable_partition(kept.local_ids.begin(), kept.local_ids.end(), open);
    if (left == kept.local_ids.end()) return;
    for (auto it = left; it != kept.local_ids.end(); ++it) data.remove_owned(conversation_owner(*it));
    kept.local_ids.erase(left, kept.local_ids.end());
    // Whatever it parsed is for texts no longer shown; the shown ones are parsed again.
    app.markdown_cache.clear();
}

namespace {

void note_kept(gui::IdData& data, const std::string& local_id) {
    KeptChats& kept = data.get_temp_mut_or<KeptChats>(kept_chats_id(), KeptChats{});
    if (std::find(kept.local_ids.begin(), kept.local_ids.end(), local_id) == kept.local_ids.end())
        kept.local_ids.push_back(local_id);
}

}  // namespace

gui::VirtualListOutput message_list(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const ChatPalette& pal,
                                    ChatViewActions& actions, const ListRequests& requests) {
    note_kept(ui.data(), chat.local_id);
    const gui::TempOwner owner(ui.data(), conversation_owner(chat.local_id));
    const PathRows& kept = path_rows(ui, chat);
    const std::vector<std::string>& path = kept.path;
    const bool widescreen = app.config.widescreen;
    const bool busy = !chat.messages.unfinished().empty();
    const std::vector<RowInfo>& infos = kept.infos;
    const std::vector<size_t>& shown_rows = kept.shown;

    gui::ListRows list;
    list.count = infos.size();
    list.key = [&](size_t i) {
        return gui::ListRowKey{infos[i].key, infos[i].signature};
    };
    list.estimate = [&](size_t i, float width) {
        uint64_t bytes = infos[i].group.empty() ? infos[i].first->content.size() : 0;
        for (const chat::Message* m : infos[i].group) bytes += m->content.size();
        return row_estimate(bytes, chat_column(width, widescreen).width);
    };
    list.build = [&](gui::Ui& row_ui, size_t i) {
        build_row(app, row_ui, chat, path, kept.rows[shown_rows[i]], *infos[i].first, busy, pal, actions);
    };

    struct Seen {
        bool at_end = false;  // following the end, or on the way there
    };
    const gui::Id seen_id = gui::Id::make(std::string_view("conversation_seen")).with(chat.local_id);
    const std::optional<Seen> seen = ui.data().get_temp<Seen>(seen_id);
    // Each chat keeps its own place. A chat shown for the first time and asked to show its
    // end starts there, without a scroll through everything above, whether or not the view
    // followed the end of the chat shown before.
    const bool land_at_end = !seen && requests.scroll_to_bottom;
    gui::VirtualList vl(gui::Id::make(std::string_view("conversation")).with(chat.local_id));
    vl.heights_id(gui::Id::make(std::string_view("block_heights")).with(chat.local_id))
        .row_spacing(10)
        .margins(10, 24)
        .overscan(std::max(ui.available_height(), 400.0f))
        .stick_to_bottom(requests.follow || land_at_end);
    // Rows far from the view are measured up to 4 ms a frame, but not while a reply streams:
    // the growing reply has the frame, and the others keep their estimates until it is done.
    vl.measure_budget(busy ? 0 : 0.004);
    if (requests.scroll_to_top) vl.scroll_offset(0);
    else if (requests.scroll_to_bottom && seen && !seen->at_end && !infos.empty())
        vl.scroll_to_row(infos.size() - 1, gui::Align::Max);
    gui::VirtualListOutput out = vl.show(ui, list);
    ui.data().insert_temp(seen_id, Seen{out.stuck_to_bottom || out.scrolling});
    return out;
}

}  // namespace corvane::ui::chat_view
