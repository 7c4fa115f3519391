#include "gui/popup.hpp"

#include "gui/area.hpp"
#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "kestrine/src/log.hpp"

// [SECTION] POPUP FRAME
// [SECTION] ROOT POPUPS AND THEIR CLOSING RULES
// [SECTION] MENUS AND SUBMENUS
// [SECTION] COMBO BOX

namespace gui {

namespace {

// One open popup or menu being drawn: its chain's root and itself.
struct MenuLevel {
    Id root;
    Id menu;
};

// The popups being drawn right now, innermost last.
struct MenuStack {
    std::vector<MenuLevel> levels;
};

Id stack_key() { return Id::make("gui.popup_stack"); }

// Shared through a pointer so frames of nested popups change one stack.
MenuStack& menu_stack(Context& ctx) {
    auto existing = ctx.data().get_temp<std::shared_ptr<MenuStack>>(stack_key());
    if (existing && *existing) return **existing;
    auto fresh = std::make_shared<MenuStack>();
    ctx.data().insert_temp(stack_key(), fresh);
    return *fresh;
}

// Per-root keys in temporary memory.
Id close_key(Id root) { return root.with("close_requested"); }
Id tree_key(Id root) { return root.with("tree_rects"); }
Id rect_key(Id popup) { return popup.with("frame_rect"); }
Id opened_key(Id root) { return root.with("opened_frame"); }
Id open_sub_key(Id menu) { return menu.with("open_submenu"); }
Id press_inside_key(Id popup) { return popup.with("press_inside"); }

bool any_contains(const std::vector<Rect>& rects, Pos2 pos) {
    for (const Rect& r : rects)
        if (r.contains(pos)) return true;
    return false;
}

// Whether a primary release closes a popup that closes on clicks. A press
// outside ends it; one inside ends it only as a click on an entry, never as a
// drag or on the popup's own scroll bar.
bool release_closes(Context& ctx, Id popup, const std::vector<Rect>& rects) {
    const PointerState& pointer = ctx.input().pointer;
    if (pointer.primary_pressed() && pointer.interact_pos)
        ctx.data().insert_temp(press_inside_key(popup), any_contains(rects, *pointer.interact_pos));
    if (!pointer.primary_released()) return false;
    if (!ctx.data().get_temp<bool>(press_inside_key(popup)).value_or(false)) return true;
    return pointer.primary_click && !scroll_bar_used_this_frame(ctx);
}

}  // namespace

// [SECTION] POPUP FRAME

Response show_popup_frame(Context& ctx, Id id, Pos2 pos, std::optional<float> width,
                          const std::function<void(Ui&)>& body) {
    // Keep the popup on the screen, by the size it had last frame.
    const Rect screen = ctx.screen_rect();
    if (auto last = ctx.data().get_temp<Rect>(rect_key(id))) {
        if (pos.x + last->width() > screen.max.x) pos.x = std::max(screen.min.x, screen.max.x - last->width());
        if (pos.y + last->height() > screen.max.y) pos.y = std::max(screen.min.y, screen.max.y - last->height());
    }
    Area area = Area(id).order(Order::Foreground).fixed_pos(pos);
    ctx.move_to_top(area.layer());
    auto shown = area.show(ctx, [&](Ui& ui) {
        Frame frame = Frame::popup(ui.style());
        frame.show(ui, [&](Ui& content) {
            if (width) content.set_width(std::max(0.0f, *width - frame.inner_margin.sum().x));
            body(content);
        });
    });
    ctx.data().insert_temp(rect_key(id), shown.response.rect);
    return shown.response;
}

// [SECTION] ROOT POPUPS AND THEIR CLOSING RULES

namespace {

struct RootPopup {
    Id id;
    Pos2 pos;
    std::optional<float> width;
    PopupCloseBehavior behavior = PopupCloseBehavior::CloseOnClick;
    std::optional<Rect> opener;  // clicks on the opener are its own business
    bool opener_clicked = false;
};

void show_root(Context& ctx, const RootPopup& popup, const std::function<void(Ui&)>& body) {
    IdData& data = ctx.data();
    data.insert_temp(close_key(popup.id), false);
    data.insert_temp(tree_key(popup.id), std::vector<Rect>{});
    menu_stack(ctx).levels.push_back({popup.id, popup.id});
    Response frame = show_popup_frame(ctx, popup.id, popup.pos, popup.width, body);
    menu_stack(ctx).levels.pop_back();

    std::vector<Rect> tree = data.get_temp<std::vector<Rect>>(tree_key(popup.id)).value_or(std::vector<Rect>{});
    tree.push_back(frame.rect);
    bool close = data.get_temp<bool>(close_key(popup.id)).value_or(false);
    if (!close && ctx.input_mut().consume_key(Modifiers::none(), Key::Escape) > 0) close = true;

    const PointerState& pointer = ctx.input().pointer;
    const bool opened_now = data.get_temp<uint64_t>(opened_key(popup.id)) == ctx.frame_number();
    const auto at = pointer.interact_pos;
    const bool on_opener = at && popup.opener && popup.opener->contains(*at);
    switch (popup.behavior) {
        case PopupCloseBehavior::CloseOnClick:
            if (release_closes(ctx, popup.id, tree) && !popup.opener_clicked && !on_opener && !opened_now) close = true;
            break;
        case PopupCloseBehavior::CloseOnClickOutside:
            if (!opened_now && at && !on_opener && !any_contains(tree, *at) &&
                (pointer.primary_pressed() || pointer.button_pressed(PointerButton::Secondary)))
                close = true;
            break;
        case PopupCloseBehavior::IgnoreClicks:
            break;
    }
    if (close && ctx.memory().is_popup_open(popup.id)) ctx.memory().close_popup();
}

void mark_opened(Context& ctx, Id root) { ctx.data().insert_temp(opened_key(root), ctx.frame_number()); }

// A popup opened from inside another one: it is part of the outer popup's
// tree (clicks in it are not outside the outer one) and closes on any click
// or Escape without closing the outer one.
void show_nested(Context& ctx, const MenuLevel& parent, const RootPopup& popup, const std::function<void(Ui&)>& body) {
    IdData& data = ctx.data();
    menu_stack(ctx).levels.push_back({parent.root, popup.id});
    Response frame = show_popup_frame(ctx, popup.id, popup.pos, popup.width, body);
    menu_stack(ctx).levels.pop_back();
    auto tree = data.get_temp<std::vector<Rect>>(tree_key(parent.root)).value_or(std::vector<Rect>{});
    tree.push_back(frame.rect);
    data.insert_temp(tree_key(parent.root), std::move(tree));

    bool close = ctx.input_mut().consume_key(Modifiers::none(), Key::Escape) > 0;
    const PointerState& pointer = ctx.input().pointer;
    const bool opened_now = data.get_temp<uint64_t>(opened_key(popup.id)) == ctx.frame_number();
    const auto at = pointer.interact_pos;
    const bool on_opener = at && popup.opener && popup.opener->contains(*at);
    if (release_closes(ctx, popup.id, {frame.rect}) && !popup.opener_clicked && !on_opener && !opened_now)
        close = true;
    if (close && data.get_temp<Id>(open_sub_key(parent.menu)) == popup.id) data.remove_temp(open_sub_key(parent.menu));
}

}  // namespace

bool detail::popup_below_widget_impl(Ui& ui, Id id, const Response& widget, const PopupOptions& options,
                                     const std::function<void(Ui&)>& body) {
    Context& ctx = ui.ctx();
    if (!ctx.memory().is_popup_open(id)) return false;
    // The widget's tooltip would lie over its own popup.
    ctx.hide_tooltip(widget.id);
    Pos2 pos{widget.rect.min.x, widget.rect.max.y + options.gap};
    // Without room below its widget (one at the foot of the window) the popup opens above
    // it, not pushed up over it. Its size is known from the pass that laid it out unseen.
    if (auto last = ctx.data().get_temp<Rect>(rect_key(id))) {
        const Rect screen = ctx.screen_rect();
        const float above = widget.rect.min.y - options.gap - last->height();
        if (pos.y + last->height() > screen.max.y && above >= screen.min.y) pos.y = above;
    }
    RootPopup popup{id, pos, options.width, options.close_behavior, widget.rect, widget.clicked()};
    show_root(ctx, popup, body);
    return true;
}

// [SECTION] MENUS AND SUBMENUS

namespace {

// A small triangle pointing right (submenus) or down (combo boxes).
void paint_arrow(Painter& painter, Rect rect, bool down, Color color) {
    const Pos2 c = rect.center();
    const float s = std::min(rect.width(), rect.height()) * 0.3f;
    kestrine::PathShape arrow;
    if (down)
        arrow.points = {{c.x - s, c.y - s * 0.5f}, {c.x + s, c.y - s * 0.5f}, {c.x, c.y + s * 0.6f}};
    else
        arrow.points = {{c.x - s * 0.5f, c.y - s}, {c.x + s * 0.6f, c.y}, {c.x - s * 0.5f, c.y + s}};
    arrow.closed = true;
    arrow.fill = color;
    painter.add(std::move(arrow));
}

// Opens `body` beside `entry` of the menu being drawn while the pointer is on
// the entry or in the submenu; whether it is shown.
bool submenu_for(Ui& ui, const Response& entry, std::optional<float> width, const std::function<void(Ui&)>& body) {
    Context& ctx = ui.ctx();
    IdData& data = ctx.data();
    const MenuLevel parent = menu_stack(ctx).levels.back();
    const Id sub = entry.id.with("submenu");
    std::optional<Id> open = data.get_temp<Id>(open_sub_key(parent.menu));
    if (ui.is_enabled() && (entry.hovered() || entry.clicked())) {
        data.insert_temp(open_sub_key(parent.menu), sub);
        open = sub;
    } else if (open == sub) {
        // The pointer went to another entry of the parent: this submenu gives way.
        const auto pos = ctx.pointer_hover_pos();
        const auto parent_rect = data.get_temp<Rect>(rect_key(parent.menu));
        const auto sub_rect = data.get_temp<Rect>(rect_key(sub));
        if (pos && parent_rect && parent_rect->contains(*pos) && !entry.rect.contains(*pos) &&
            !(sub_rect && sub_rect->contains(*pos))) {
            data.remove_temp(open_sub_key(parent.menu));
            open.reset();
        }
    }
    if (open != sub) return false;

    const auto parent_rect = data.get_temp<Rect>(rect_key(parent.menu));
    float x = parent_rect ? parent_rect->max.x : entry.rect.max.x;
    // No room on the right of the menu: the submenu opens on its left.
    const float sub_width = width ? *width : (data.get_temp<Rect>(rect_key(sub)) ? data.get_temp<Rect>(rect_key(sub))->width() : 0);
    const Rect screen = ctx.screen_rect();
    if (parent_rect && sub_width > 0 && x + sub_width > screen.max.x && parent_rect->min.x - sub_width >= screen.min.x)
        x = parent_rect->min.x - sub_width;
    const Pos2 pos{x, entry.rect.min.y - ui.style().spacing.menu_margin.top};
    menu_stack(ctx).levels.push_back({parent.root, sub});
    Response frame = show_popup_frame(ctx, sub, pos, width, body);
    menu_stack(ctx).levels.pop_back();
    auto tree = data.get_temp<std::vector<Rect>>(tree_key(parent.root)).value_or(std::vector<Rect>{});
    tree.push_back(frame.rect);
    data.insert_temp(tree_key(parent.root), std::move(tree));
    return true;
}

Response submenu_button(Ui& ui, const WidgetText& title, std::optional<float> width,
                        const std::function<void(Ui&)>& body) {
    Response button = ui.add(Button(title).frame(false).min_size({ui.available_width(), 0}));
    const float arrow_size = ui.style().spacing.icon_width;
    paint_arrow(ui.painter(),
                Rect::from_min_size({button.rect.max.x - arrow_size, button.rect.center().y - arrow_size / 2},
                                    {arrow_size, arrow_size}),
                false, widget_visuals(ui.style(), button).text_color());
    submenu_for(ui, button, width, body);
    return button;
}

}  // namespace

Response detail::menu_button_impl(Ui& ui, const WidgetText& title, std::optional<float> width,
                                  const std::function<void(Ui&)>& body) {
    Context& ctx = ui.ctx();
    if (!menu_stack(ctx).levels.empty()) return submenu_button(ui, title, width, body);
    Response button = ui.button(title);
    const Id root = button.id.with("menu");
    if (button.clicked()) {
        ctx.memory().toggle_popup(root);
        mark_opened(ctx, root);
    }
    if (ctx.memory().is_popup_open(root)) {
        ctx.hide_tooltip(button.id);
        show_root(ctx, {root, {button.rect.min.x, button.rect.max.y}, width, PopupCloseBehavior::CloseOnClickOutside,
                        button.rect, button.clicked()},
                  body);
    }
    return button;
}

bool detail::context_menu_impl(const Response& response, std::optional<float> width,
                               const std::function<void(Ui&)>& body) {
    Context ctx = response.ctx;
    const Id root = response.id.with("context_menu");
    if (response.secondary_clicked()) {
        ctx.memory().open_popup_id(root);
        mark_opened(ctx, root);
        ctx.data().insert_temp(root.with("pos"), ctx.pointer_interact_pos().value_or(response.rect.center()));
    }
    if (!ctx.memory().is_popup_open(root)) return false;
    ctx.hide_tooltip(response.id);
    const Pos2 pos = ctx.data().get_temp<Pos2>(root.with("pos")).value_or(response.rect.center());
    show_root(ctx, {root, pos, width, PopupCloseBehavior::CloseOnClickOutside, std::nullopt, false}, body);
    return true;
}

bool context_menu_open(const Response& response) {
    Context ctx = response.ctx;
    return ctx.memory().is_popup_open(response.id.with("context_menu"));
}

void close_menu(Ui& ui) {
    MenuStack& stack = menu_stack(ui.ctx());
    if (stack.levels.empty()) {
        kestrine::log::warn("gui::popup", "close_menu called outside any menu or popup");
        return;
    }
    ui.ctx().data().insert_temp(close_key(stack.levels.back().root), true);
}

bool detail::submenu_beside_impl(Ui& ui, const Response& entry, std::optional<float> width,
                                 const std::function<void(Ui&)>& body) {
    if (menu_stack(ui.ctx()).levels.empty()) {
        kestrine::log::warn("gui::popup", "submenu_beside called outside any menu");
        return false;
    }
    return submenu_for(ui, entry, width, body);
}

bool inside_menu(const Ui& ui) {
    Context ctx = ui.ctx();
    return !menu_stack(ctx).levels.empty();
}

// [SECTION] COMBO BOX

Response ComboBox::show_impl(Ui& ui, const std::function<void(Ui&)>& body) const {
    Context& ctx = ui.ctx();
    const Style& style = ui.style();
    const float width = width_.value_or(style.spacing.combo_width);
    const Vec2 padding = style.spacing.button_padding;
    const float arrow = style.spacing.icon_width;
    Rect rect = ui.allocate_space({width, style.spacing.interact_size.y});
    Response button = ui.interact_with_role(rect, id_, Sense::click_only(), WidgetRole::Button, selected_.text());
    const Id popup = popup_id();
    // Inside another popup the list hangs off it, so opening the list does
    // not close the popup around it.
    IdData& data = ctx.data();
    const std::optional<MenuLevel> parent =
        menu_stack(ctx).levels.empty() ? std::nullopt : std::optional<MenuLevel>(menu_stack(ctx).levels.back());
    auto is_open = [&] {
        return parent ? data.get_temp<Id>(open_sub_key(parent->menu)) == popup : ctx.memory().is_popup_open(popup);
    };
    if (button.clicked()) {
        if (!parent) {
            ctx.memory().toggle_popup(popup);
        } else if (is_open()) {
            data.remove_temp(open_sub_key(parent->menu));
        } else {
            data.insert_temp(open_sub_key(parent->menu), popup);
        }
        mark_opened(ctx, popup);
    }
    const bool open = is_open();
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, button, open);
        ui.painter().rect(rect.expand(v.expansion), v.corner_radius, v.weak_bg_fill, v.bg_stroke);
        const float text_width = std::max(0.0f, width - padding.x * 3 - arrow);
        auto block = selected_.layout(ui, TextStyle::Button, text_width, 1, true);
        const Rect inner = shrink2(rect, padding);
        ui.painter().galley(Align2::left_center().align_size_within_rect(block->size, inner).min, block,
                            selected_.color(style).value_or(v.text_color()));
        paint_arrow(ui.painter(),
                    Rect::from_min_size({inner.max.x - arrow, rect.center().y - arrow / 2}, {arrow, arrow}), true,
                    v.text_color());
    }
    const RootPopup list{popup, {rect.min.x, rect.max.y}, width, PopupCloseBehavior::CloseOnClick, rect, button.clicked()};
    if (open && !parent) show_root(ctx, list, body);
    if (open && parent) show_nested(ctx, *parent, list, body);
    return button;
}

}  // namespace gui
