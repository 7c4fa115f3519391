/*
 * Runs an immediate-mode GUI in passes: begin_pass turns raw input into pointer, scroll and focus
 * state, UI code then registers widgets and adds shapes, and end_pass sorts the shapes into paint
 * order and works out when to paint next. Pointer hits are judged by the previous pass's widgets
 * and areas, because this pass's are not known until drawn. Tessellation notes which meshes belong
 * to animations, so that repaint_animations can later replace those without a pass. The state sits
 * in one Impl; repaint requests are guarded by its mutex, and the rest belongs to the thread that
 * runs the passes.
 */
#include "gui/context.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "gui/painter.hpp"
#include "gui/response.hpp"
#include "kestrine/src/log.hpp"
#include "kestrine/src/tessellator.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"

namespace gui {

namespace {

// Used for three tests: how far a held pointer may travel, how far the release may be from the
// press, and how far apart the clicks of a double click may be. Exactly 6 points still passes all
// three.
constexpr float kClickDistance = 6.0f;     // points the pointer may move during a click
constexpr double kDoubleClickTime = 0.3;   // seconds between the clicks of a double click
constexpr float kLinePoints = 50.0f;       // one wheel line in points

float distance(Pos2 a, Pos2 b) { return (a - b).length(); }

// A rectangle that a layer covers, in the layer's own points. With interactable false the pointer
// falls through to what lies below, which is how tooltips avoid taking the hover from their
// widget.
struct AreaRecord {
    LayerId layer;
    Rect rect;
    bool interactable = true;
};

// A running change from one value to another: at time start it stands at from, and duration
// seconds later it reaches target. A duration of zero or less means it is already there.
struct Anim {
    float value = 0;
    float from = 0;
    float target = 0;
    double start = 0;
    float duration = 0;
};

struct TooltipRequest {
    Id widget;
    Rect rect;
    std::string text;
};

// A laid-out text kept from one pass to the next. last_used holds the number of the pass that
// asked for it, and end_pass drops entries that the pass just ending did not use.
struct TextCacheEntry {
    std::shared_ptr<const TextBlock> block;
    uint64_t last_used = 0;
    uint64_t galley_key = 0;  // the font system's cache entry behind the block
};

// Where a pass put what: its shapes' kinds, places, sizes, colours and the texts and
// meshes they show. Two passes with the same hash paint the same picture.
class PlacementHash {
public:
    uint64_t value() const { return h_; }

    void add(const std::vector<kestrine::ClipShape>& shapes) {
        for (const kestrine::ClipShape& s : shapes) {
            add(s.clip_rect);
            add(s.transform.scale);
            add(s.transform.translation);
            add(s.shape);
        }
    }

private:
    // The hash depends on order, so two shapes that trade places count as a change. Multiplying
    // carries differences towards the high bits only; the shifted copy brings them back down to
    // the low ones.
    void mix(uint64_t v) { h_ = (h_ ^ v) * 0x100000001B3ull + (h_ >> 29); }
    // Compares by bits, not by nearness: a shape that moved by the smallest fraction of a point
    // gives another hash, and so does -0.0 in place of 0.0.
    void add(float v) { mix(std::bit_cast<uint32_t>(v)); }
    void add(kestrine::Vector v) { add(v.x), add(v.y); }
    void add(kestrine::Point p) { add(p.x), add(p.y); }
    void add(const kestrine::Rectangle& r) { add(r.min), add(r.max); }
    void add(Color c) { mix(std::bit_cast<uint32_t>(c)); }
    void add(const kestrine::Stroke& s) { add(s.width), add(s.color); }
    // Texts, meshes and callbacks are told apart by address. The same text laid out anew into
    // another object therefore counts as a change, which costs at most another settling pass.
    void add(const void* p) { mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }

    void add(const kestrine::Shape& shape) {
        mix(static_cast<uint64_t>(shape.kind()));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, kestrine::Shape::Group>) {
                    for (const kestrine::Shape& inner : v.shapes) add(inner);
                } else if constexpr (std::is_same_v<T, kestrine::CircleShape>) {
                    add(v.center), add(v.radius), add(v.fill), add(v.stroke);
                } else if constexpr (std::is_same_v<T, kestrine::EllipseShape>) {
                    add(v.center), add(v.radius), add(v.fill), add(v.stroke), add(v.angle);
                } else if constexpr (std::is_same_v<T, kestrine::Shape::LineSegment>) {
                    add(v.points[0]), add(v.points[1]), add(v.stroke);
                } else if constexpr (std::is_same_v<T, kestrine::PathShape>) {
                    for (const kestrine::Point& p : v.points) add(p);
                    add(v.fill), add(v.stroke.width);
                } else if constexpr (std::is_same_v<T, kestrine::BandShape>) {
                    for (const kestrine::BandSample& b : v.samples) add(b.min), add(b.max), add(b.along);
                    add(v.fill), add(v.stroke), add(v.angle);
                } else if constexpr (std::is_same_v<T, kestrine::RectShape>) {
                    add(v.rect), add(v.fill), add(v.stroke), add(v.blur_width), add(v.angle);
                    mix(std::bit_cast<uint32_t>(v.corner_radius));
                    // Doubling the number leaves the lowest bit free for the kind, so a user
                    // texture and another kind with the same number differ: number 3 gives 7 for a
                    // user texture and 6 otherwise.
                    if (v.brush) mix(v.brush->texture.number * 2 + (v.brush->texture.kind == kestrine::TextureId::Kind::User)), add(v.brush->uv);
                } else if constexpr (std::is_same_v<T, kestrine::TextShape>) {
                    add(v.position), add(v.galley.get()), add(v.fallback_color), add(v.opacity_factor), add(v.angle);
                    // The address alone could repeat, since a new galley may be placed where a
                    // freed one was; the size tells the two apart when it differs.
                    if (v.galley) add(v.galley->size());
                    if (v.override_text_color) add(*v.override_text_color);
                } else if constexpr (std::is_same_v<T, kestrine::Shape::Mesh>) {
                    add(v.mesh.get()), add(v.offset);
                } else if constexpr (std::is_same_v<T, kestrine::QuadraticBezierShape> ||
                                     std::is_same_v<T, kestrine::CubicBezierShape>) {
                    for (const kestrine::Point& p : v.points) add(p);
                    add(v.fill), add(v.stroke.width);
                } else if constexpr (std::is_same_v<T, kestrine::PaintCallback>) {
                    add(v.rect), add(v.callback.get());
                }
            },
            shape.value);
    }

    uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

// Lists ending in _prev come from the last finished pass and answer questions about the pointer;
// those ending in _last are results to be read after a pass. end_pass moves the current lists into
// both kinds, so neither changes while UI code runs.
struct Context::Impl {
    // Shared with other threads.
    mutable std::mutex repaint_mutex;
    bool repaint_now = false;
    bool repaint_now_here = false;  // asked for by the thread that runs the passes
    std::thread::id pass_thread;
    // Infinity means that no delayed repaint is wanted. The shortest request wins, and end_pass
    // puts it back to infinity once it has reported it.
    double repaint_delay = std::numeric_limits<double>::infinity();
    std::function<void(double)> repaint_callback;

    // GUI thread only.
    std::function<double()> work_clock;
    // Number of finished passes, raised as the last step of end_pass. Layouts made between two
    // passes are therefore stamped with the number of the coming pass and survive until that one
    // ends.
    uint64_t frame = 0;
    bool in_pass = false;
    bool have_time = false;
    double last_time = 0;
    InputState input;
    Memory memory;
    std::shared_ptr<const Style> style = std::make_shared<const Style>();
    Visuals dark_visuals = Visuals::dark();
    Visuals light_visuals = Visuals::light();
    bool style_visuals_custom = false;
    ThemePreference theme_preference = ThemePreference::System;
    std::optional<Theme> system_theme;
    std::optional<bool> window_focused;
    float zoom = 1;
    float native_ppp = 1;

    std::unique_ptr<kestrine::text::FontSystem> fonts;
    // Waits here until the next begin_pass, so one pass never mixes text from two font systems.
    std::optional<kestrine::text::FontDefinitions> pending_fonts;
    std::vector<std::shared_ptr<kestrine::text::FontProvider>> pending_providers;
    kestrine::text::FontOptions font_options;
    std::optional<size_t> max_texture_side;  // the renderer's, once known
    kestrine::TessellationOptions tessellation_options;
    kestrine::PaintCounters paint_counters;  // of the last tessellated pass
    const void* atlas_identity = nullptr;
    std::unordered_map<uint64_t, TextCacheEntry> text_cache;

    std::shared_ptr<kestrine::SharedTextureRegistry> textures = std::make_shared<kestrine::SharedTextureRegistry>();

    // A ShapeIdx is a position in one of these lists, so entries are appended or replaced during a
    // pass but not removed.
    std::unordered_map<LayerId, std::vector<kestrine::ClipShape>> shapes;
    std::vector<LayerId> layer_order;  // within an Order, later is on top

    // Animations that time alone changes: their painters in the order they ran, each
    // with the shapes it gave its layer this pass (counted within the layer), when it
    // changes next (GUI clock), and where its shapes lie in the pass's output and, once
    // tessellated, its meshes among the primitives.
    struct Animation {
        LayerId layer;
        Rect clip;
        AnimationPainter paint;
        // A half-open range: the shapes from first up to, but not including, last. Equal values
        // mean the animation painted nothing.
        size_t first = 0, last = 0;
        double due = std::numeric_limits<double>::infinity();
        std::pair<size_t, size_t> shapes, prims;
    };
    std::vector<Animation> animations;  // this pass's
    std::unordered_map<LayerId, size_t> animation_shapes;
    double animation_delay = std::numeric_limits<double>::infinity();
    // Those of the last finished pass when they can be painted again alone, in the order
    // of their shapes in its output.
    struct AnimatedFrame {
        std::vector<Animation> painters;
        size_t shape_count = 0;
        float ppp = 1;
        size_t prim_count = 0;
        // Stays false until tessellate has filled in the mesh ranges; before that
        // repaint_animations would not know what to replace and declines.
        bool tessellated = false;
    } animated;
    // Layers drawn through a transform; their shapes and widgets are in the layer's own points.
    std::unordered_map<LayerId, kestrine::ScaleTranslate> layer_transforms;
    std::vector<AreaRecord> areas, areas_prev;
    Rect available_rect;
    Rect used_rect = Rect::nothing();

    // Each widget id appears once, and widget_index gives its position in widgets. The list and
    // its index must be filled, moved and cleared together, or lookups would land on another
    // widget.
    std::vector<WidgetRect> widgets, widgets_prev;
    std::unordered_map<Id, size_t> widget_index, widget_index_prev;

    // Interaction state carried between frames.
    std::optional<Id> hovered;
    // The widget that the primary button went down on. It stays the target while the button is
    // held, wherever the pointer goes, and other widgets show no hover meanwhile.
    std::optional<Id> press_target;
    std::optional<Id> secondary_target;
    std::optional<Id> middle_target;
    std::optional<Id> dragged;
    bool drag_started_now = false;
    std::optional<Id> drag_stopped;
    std::optional<Id> clicked, secondary_clicked, middle_clicked, double_clicked, triple_clicked;
    bool could_be_click = false;
    // Far enough in the past that the first click ever made cannot count as the second of a double
    // click.
    double last_click_time = -1e9;
    Pos2 last_click_pos;
    int click_streak = 0;
    std::optional<Id> focused_at_end;
    std::optional<Id> lost_focus;
    // The topmost modal window's layer, this pass and the last.
    std::optional<LayerId> modal_layer, modal_layer_prev;
    std::optional<Rect> focus_ring, focus_ring_last;

    // Widget ids used twice in one pass with different places.
    bool report_id_clashes =
#ifdef NDEBUG
        false;
#else
        true;
#endif
    std::vector<IdClash> id_clashes, id_clashes_last;
    // Lasts as long as the context, so an id that clashes in every pass is logged once instead of
    // once per pass, while id_clashes still lists it each time.
    std::unordered_set<Id> clashes_warned;

    std::unordered_map<Id, Anim> anims;
    bool animating = false;
    bool had_input = false;  // the pass got clicks, key presses, text or dropped files
    int hover_follow_ups = 0;  // passes asked in a row because hover moved under a still pointer
    // After the screen's size or scale changes, passes follow at once while each paints
    // other than the one before it: sizes measured in one pass (a list's rows, a scroll
    // area's content, a text's rows laid out once in view) are used by the next, so the
    // layout stands still only some passes later. A few at most.
    static constexpr int kSettlePasses = 8;
    int settle_passes = 0;
    Vec2 settled_screen;
    // Zero means no pass has run yet; the first pass then does not count as a change of size and
    // starts no settling.
    float settled_ppp = 0;
    uint64_t settle_hash = 0;
    Vec2 unprocessed_scroll;
    Vec2 scroll_velocity;
    std::optional<ScrollTarget> scroll_target[2];

    PlatformOutput output;
    std::vector<ViewportCommand> commands;
    std::vector<ScrollPlace> scroll_places;
    std::vector<TooltipRequest> tooltips;
    std::vector<Id> tooltips_hidden;
    std::vector<std::pair<Id, std::function<void(Context&)>>> end_pass_hooks;

    bool record = false;
    std::vector<WidgetInfo> widgets_cur, widgets_last;
    std::vector<ShownText> texts_cur, texts_last;

    Impl() {
        // The font atlas must be the first managed texture; its real image follows with the first pass.
        auto placeholder = std::make_shared<const kestrine::PixelImage>(kestrine::PixelImage::filled({1, 1}, Color::WHITE));
        textures->registry.allocate("font atlas", placeholder, kestrine::TextureOptions::linear());
    }

    // Pixels per GUI point: a screen with 2 native pixels per point at zoom 1.5 gives 3. Text is
    // laid out and shapes are tessellated at this scale, so either part changing makes cached text
    // layouts miss.
    float ppp() const { return native_ppp * zoom; }

    kestrine::text::FontOptions effective_font_options() const {
        kestrine::text::FontOptions o = font_options;
        // The atlas is as wide as this from its first row on, and each row costs its
        // width in texels twice (here and in the renderer): a renderer that takes
        // 16384 would hold 4 MB for a few dozen glyphs. Height grows as needed.
        if (max_texture_side) o.max_texture_side = std::min<uint64_t>(*max_texture_side, kAtlasWidth);
        return o;
    }
    // Creates the font system with the built-in fonts on first use. begin_pass calls it early,
    // which is why later code in the pass can use fonts directly without checking for null.
    kestrine::text::FontSystem& font_system() {
        if (!fonts)
            fonts = std::make_unique<kestrine::text::FontSystem>(effective_font_options(),
                                                                 kestrine::text::FontDefinitions::builtin());
        return *fonts;
    }

    // A layer not in the list ranks above all listed ones. The position is found by a linear
    // search on every call.
    size_t layer_rank(LayerId layer) const {
        auto it = std::find(layer_order.begin(), layer_order.end(), layer);
        return it == layer_order.end() ? layer_order.size() : static_cast<size_t>(it - layer_order.begin());
    }
    // True only when a is strictly on top: the Order decides first, and the place in layer_order
    // just between layers of the same Order. A layer is not above itself, which std::sort in
    // end_pass relies on.
    bool above(LayerId a, LayerId b) const {
        if (a.order != b.order) return a.order > b.order;
        return layer_rank(a) > layer_rank(b);
    }
    // Adds an unknown layer on top and leaves a known one where it is, so drawing a window again
    // does not raise it.
    void touch_layer(LayerId layer) {
        if (std::find(layer_order.begin(), layer_order.end(), layer) == layer_order.end()) layer_order.push_back(layer);
    }

    // A screen point in a layer's own points.
    Pos2 to_layer(LayerId layer, Pos2 pos) const {
        auto it = layer_transforms.find(layer);
        if (it == layer_transforms.end()) return pos;
        const kestrine::ScaleTranslate& t = it->second;
        // Undoes the transform: with scale 2 and translation (10, 0), screen x 30 becomes (30 -
        // 10) / 2 = 10. The division holds because set_layer_transform keeps only finite scales
        // above zero.
        return {(pos.x - t.translation.x) / t.scale, (pos.y - t.translation.y) / t.scale};
    }
    Rect to_screen(LayerId layer, Rect rect) const {
        auto it = layer_transforms.find(layer);
        return it == layer_transforms.end() ? rect : it->second.apply(rect);
    }

    std::optional<LayerId> top_layer_at(Pos2 pos) const { return top_layer_in(areas_prev, pos); }
    std::optional<LayerId> top_layer_in(const std::vector<AreaRecord>& list, Pos2 pos) const {
        std::optional<LayerId> best;
        for (const AreaRecord& a : list) {
            // The area is in its layer's own points, so the screen position is converted for each
            // area rather than once before the loop.
            if (!a.interactable || !a.rect.contains(to_layer(a.layer, pos))) continue;
            if (!best || above(a.layer, *best)) best = a.layer;
        }
        return best;
    }

    struct Hit {
        std::optional<Id> hovered;
        std::optional<Id> press;
    };
    // The smallest targets under the pointer on its top layer, by the last pass's widgets.
    Hit hit_test(Pos2 pos) const { return hit_test_in(widgets_prev, top_layer_at(pos), pos); }
    // Hover and press are looked for separately. A label of 100 square points inside a button of
    // 400 takes the hover if it senses hover only, while the press still goes to the button.
    // Without a layer, widgets of all layers compete.
    Hit hit_test_in(const std::vector<WidgetRect>& list, std::optional<LayerId> layer, Pos2 pos) const {
        Hit hit;
        float best_hover = std::numeric_limits<float>::infinity();
        float best_press = best_hover;
        for (const WidgetRect& w : list) {
            if (!w.interact_rect.contains(to_layer(w.layer, pos))) continue;
            if (layer && !(w.layer == *layer)) continue;
            if (!w.sense.hover && !w.sense.interactive()) continue;
            float a = area(w.interact_rect);
            // With "or equal", of two widgets of the same size the one registered later wins,
            // which is the one drawn over the other.
            if (a <= best_hover) {
                best_hover = a;
                hit.hovered = w.id;
            }
            if (w.enabled && w.sense.interactive() && a <= best_press) {
                best_press = a;
                hit.press = w.id;
            }
        }
        return hit;
    }

    // Null when the widget was not drawn in the last finished pass. The pointer leads into
    // widgets_prev and must not be kept past end_pass, which replaces that list.
    const WidgetRect* prev_widget(Id id) const {
        auto it = widget_index_prev.find(id);
        return it == widget_index_prev.end() ? nullptr : &widgets_prev[it->second];
    }

    // Until the modal is drawn in this pass, the one from the last pass stands in. Widgets that
    // come before it in the drawing order are thus blocked too, and a closed modal goes on
    // blocking until the end of the pass in which it is no longer drawn.
    std::optional<LayerId> active_modal() const { return modal_layer ? modal_layer : modal_layer_prev; }
    // Under the topmost modal: neither keys nor focus reach it.
    bool beneath(LayerId layer, std::optional<LayerId> modal) const {
        // Layers above the modal stay usable, so a menu or list opened from within a dialog still
        // gets keys.
        return modal && !(layer == *modal) && !above(layer, *modal);
    }

    void process_pointer(const RawInput& raw);
    bool activation_pressed() const;
    void paint_focus_ring();
    void move_focus_by_tab();
    void update_scroll(const RawInput& raw);
};

bool PointerState::any_down() const { return std::any_of(down.begin(), down.end(), [](bool b) { return b; }); }
bool PointerState::any_pressed() const {
    return std::any_of(pressed.begin(), pressed.end(), [](bool b) { return b; });
}

bool InputState::key_down(Key key) const { return key_pressed(key); }

// Space or Enter on the focused widget counts as a click on it.
bool Context::Impl::activation_pressed() const {
    for (const Event& e : input.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        // Ctrl and Alt are left out because those combinations are shortcuts rather than
        // activations; Shift makes no difference.
        if (k && k->pressed && !k->modifiers.ctrl && !k->modifiers.alt && (k->key == Key::Space || k->key == Key::Enter))
            return true;
    }
    return false;
}

// A Tab no widget took moves the focus to the next focusable widget of this
// pass (Shift+Tab to the previous one), in the order they were drawn.
void Context::Impl::move_focus_by_tab() {
    // Only the first Tab of the pass counts, so several presses arriving together move the focus
    // by one step. This runs at the end of the pass, when widgets is complete and the modal of
    // this pass is known.
    int direction = 0;
    for (const Event& e : input.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k && k->pressed && k->key == Key::Tab && !k->modifiers.ctrl && !k->modifiers.alt) {
            direction = k->modifiers.shift ? -1 : 1;
            break;
        }
    }
    if (direction == 0) return;
    // Inside a modal window, Tab walks only its own widgets.
    const std::optional<LayerId> modal = modal_layer;
    std::vector<Id> order;
    for (const WidgetRect& w : widgets)
        if (w.sense.focusable && w.enabled && (w.sense.click || w.sense.drag) && w.interact_rect.is_positive() &&
            (!modal || w.layer == *modal))
            order.push_back(w.id);
    if (order.empty()) return;
    auto it = memory.focused ? std::find(order.begin(), order.end(), *memory.focused) : order.end();
    size_t next;
    // Nothing is focused, or the focused widget cannot be reached by Tab now: start at the first
    // widget, or at the last when going backwards.
    if (it == order.end()) {
        next = direction > 0 ? 0 : order.size() - 1;
    } else {
        const size_t at = static_cast<size_t>(it - order.begin());
        // Wraps at both ends. Adding size - 1 instead of subtracting 1 keeps the unsigned index
        // from going below zero: with 3 widgets, stepping back from 0 gives (0 + 2) % 3 = 2.
        next = direction > 0 ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
    }
    memory.focused = order[next];
    memory.focus_by_keyboard = true;
}

// A ring around the widget that Tab brought the focus to, above the widget.
void Context::Impl::paint_focus_ring() {
    // Runs after move_focus_by_tab, so the ring shows in the same pass as the Tab that moved the
    // focus. It looks in this pass's widgets and draws nothing for a widget that was not
    // registered.
    focus_ring.reset();
    if (!memory.focused || !memory.focus_by_keyboard) return;
    auto it = widget_index.find(*memory.focused);
    if (it == widget_index.end()) return;
    const WidgetRect& w = widgets[it->second];
    if (!w.interact_rect.is_positive()) return;
    const Visuals& v = style->visuals;
    const Stroke ring{2.0f, v.selection.stroke.color};
    const Rect rect = w.rect.expand(2.0f);
    auto& list = shapes[w.layer];
    kestrine::RectShape shape;
    shape.rect = rect;
    // Around the widget at a gap, so its corners are the widget's grown by the gap.
    const CornerRadius r = v.widgets.inactive.corner_radius;
    // The sum is made as an int and capped before it is narrowed: 4 becomes 6, while 254 becomes
    // 255 instead of wrapping to 0.
    auto grow = [](uint8_t c) { return static_cast<uint8_t>(std::min(255, c + 2)); };
    shape.corner_radius = {grow(r.nw), grow(r.ne), grow(r.sw), grow(r.se)};
    shape.stroke = ring;
    shape.stroke_kind = kestrine::StrokeKind::Outside;
    // Appended to the widget's own layer, so windows above still cover it. The clip is the visible
    // part of the widget grown by 4 points, room for the gap and the line, so the ring of a
    // half-scrolled widget is cut off with it. As ordinary content it also makes animations on
    // this layer need whole passes.
    list.push_back({w.interact_rect.expand(2.0f + ring.width), kestrine::Shape(std::move(shape)), {}});
    focus_ring = rect;
}

Context::Context() : impl_(std::make_shared<Impl>()) {}

// Takes the events in order, so a press and its release arriving in one pass still make a click.
// Outcomes such as clicked and drag_stopped last for one pass and are cleared first, while held
// buttons, the press target and the drag carry over. Positions are divided by the zoom to get
// points, and hits are tested against the last pass's widgets.
void Context::Impl::process_pointer(const RawInput& raw) {
    PointerState& p = input.pointer;
    p.pressed = {};
    p.released = {};
    p.delta = {};
    p.moved = false;
    p.primary_click = false;
    clicked.reset();
    secondary_clicked.reset();
    middle_clicked.reset();
    double_clicked.reset();
    triple_clicked.reset();
    drag_stopped.reset();
    drag_started_now = false;
    if (!p.primary_down()) press_target.reset();

    const float inv_zoom = 1.0f / zoom;
    auto scaled = [&](Pos2 pos) { return Pos2{pos.x * inv_zoom, pos.y * inv_zoom}; };

    for (const Event& e : raw.events) {
        if (const auto* m = std::get_if<PointerMoved>(&e)) {
            Pos2 pos = scaled(m->pos);
            // Sums all moves of the pass. After the pointer has left, the first move back adds
            // nothing, so re-entering elsewhere does not look like one long jump.
            if (p.latest_pos) p.delta += pos - *p.latest_pos;
            p.latest_pos = pos;
            p.moved = true;
            // Once the pointer has gone too far the press cannot become a click again, even if it
            // returns to where it started.
            if (p.primary_down() && p.press_origin && distance(*p.press_origin, pos) > kClickDistance)
                could_be_click = false;
            // A widget that senses both clicks and drags starts its drag only here, after the
            // pointer has travelled more than 6 points. Until then the press may still turn out to
            // be a click.
            if (p.primary_down() && press_target && !dragged && !could_be_click) {
                const WidgetRect* w = prev_widget(*press_target);
                if (w && w->sense.drag) {
                    dragged = press_target;
                    drag_started_now = true;
                }
            }
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
            Pos2 pos = scaled(b->pos);
            p.latest_pos = pos;
            size_t bi = static_cast<size_t>(b->button);
            Hit hit = hit_test(pos);
            if (b->pressed) {
                p.down[bi] = true;
                p.pressed[bi] = true;
                p.interact_pos = pos;
                if (b->button == PointerButton::Primary) {
                    p.press_origin = pos;
                    p.press_start_time = raw.time;
                    press_target = hit.press;
                    could_be_click = true;
                    // A press anywhere but on the focused widget takes its focus away, including a
                    // press on empty space, where hit.press is empty. Any primary press also ends
                    // keyboard focus, so the ring disappears.
                    if (memory.focused && hit.press != memory.focused) memory.focused.reset();
                    memory.focus_by_keyboard = false;
                    if (press_target) {
                        const WidgetRect* w = prev_widget(*press_target);
                        // With no click to wait for, the drag starts at the press itself.
                        if (w && w->sense.drag && !w->sense.click) {
                            dragged = press_target;
                            drag_started_now = true;
                        }
                    }
                } else if (b->button == PointerButton::Secondary) {
                    secondary_target = hit.press;
                } else if (b->button == PointerButton::Middle) {
                    middle_target = hit.press;
                }
            } else {
                p.down[bi] = false;
                p.released[bi] = true;
                p.interact_pos = pos;
                if (b->button == PointerButton::Primary) {
                    bool near = p.press_origin && distance(*p.press_origin, pos) <= kClickDistance;
                    p.primary_click = could_be_click && near;
                    if (press_target && could_be_click && near) {
                        const WidgetRect* w = prev_widget(*press_target);
                        // The widget is looked up again because it may have moved since the press:
                        // it must have been drawn in the last pass and still lie under the release
                        // position.
                        if (w && w->sense.click && w->interact_rect.contains(to_layer(w->layer, pos))) {
                            clicked = press_target;
                            // Clicks at 1.00, 1.20 and 1.45 seconds in the same spot give streaks
                            // 1, 2 and 3: the second is a double click, the third a triple click,
                            // and each is also a plain click. A fourth in time counts as a plain
                            // click alone.
                            if (raw.time - last_click_time < kDoubleClickTime && distance(last_click_pos, pos) <= kClickDistance)
                                ++click_streak;
                            else
                                click_streak = 1;
                            if (click_streak == 2) double_clicked = press_target;
                            if (click_streak == 3) triple_clicked = press_target;
                            last_click_time = raw.time;
                            last_click_pos = pos;
                        }
                    }
                    // The drag ends whatever lies under the pointer. drag_stopped keeps the id for
                    // this pass, since dragged is empty by the time the widget asks.
                    if (dragged) drag_stopped = dragged;
                    dragged.reset();
                    p.press_origin.reset();
                    could_be_click = false;
                } else if (b->button == PointerButton::Secondary) {
                    // Press and release must find the same target, but unlike the primary button
                    // there is no limit on how far the pointer moved between them.
                    if (secondary_target && secondary_target == hit.press) secondary_clicked = secondary_target;
                    secondary_target.reset();
                } else if (b->button == PointerButton::Middle) {
                    if (middle_target && middle_target == hit.press) middle_clicked = middle_target;
                    middle_target.reset();
                }
            }
        } else if (std::holds_alternative<PointerGone>(e)) {
            // Held buttons, the press target and a running drag are kept, so a drag can go on when
            // the pointer leaves the window and comes back.
            p.latest_pos.reset();
        }
    }
    hovered.reset();
    // Tested once, at the final position of the pass; widgets that the pointer merely crossed
    // between events do not become hovered.
    if (p.latest_pos) hovered = hit_test(*p.latest_pos).hovered;
}

void Context::Impl::update_scroll(const RawInput& raw) {
    // raw_delta collects the coarse wheel steps that are smoothed; direct collects movement
    // already given in points, as a touchpad does, which is applied at once without any glide.
    Vec2 raw_delta;
    Vec2 direct;
    for (const Event& e : raw.events) {
        const auto* w = std::get_if<WheelEvent>(&e);
        if (!w) continue;
        Vec2 d = w->delta;
        // A wheel event that already has a sideways part is left as it is, so it is not turned
        // twice.
        if (w->modifiers.shift && d.x == 0) d = {d.y, 0};  // shift turns the wheel sideways
        switch (w->unit) {
            case WheelUnit::Point:
                direct += d;
                break;
            case WheelUnit::Line:
                raw_delta += d * kLinePoints;
                break;
            case WheelUnit::Page:
                raw_delta += Vec2{d.x * input.screen_rect.width(), d.y * input.screen_rect.height()};
                break;
        }
    }
    input.raw_scroll_delta = raw_delta + direct;
    // Wheel steps are spread evenly over the scroll animation time so the content glides.
    unprocessed_scroll += raw_delta;
    float anim = style->scroll_animation_time;
    // The speed is set only when new steps arrive and then stays the same, so the glide is even.
    // With an animation time of 0.1 s, one line of 50 points gives 500 points per second, about
    // 8.3 points in a pass of 1/60 s and some six passes in all. Steps arriving meanwhile are
    // added to what is left.
    if (raw_delta.x != 0 || raw_delta.y != 0)
        scroll_velocity = anim > 0 ? unprocessed_scroll / anim : unprocessed_scroll * 1e6f;
    // Gives this pass's share with the sign of what is left. The rest goes all at once when it
    // fits into one step or is below half a point, so the amount left reaches exactly zero;
    // end_pass asks for further passes until it does.
    auto take = [&](float left, float speed) {
        float want = std::abs(speed) * input.stable_dt;
        if (anim <= 0 || std::abs(left) <= want || std::abs(left) < 0.5f) return left;
        return left > 0 ? want : -want;
    };
    Vec2 step{take(unprocessed_scroll.x, scroll_velocity.x), take(unprocessed_scroll.y, scroll_velocity.y)};
    unprocessed_scroll -= step;
    input.smooth_scroll_delta = step + direct;
}

void Context::begin_pass(RawInput raw) {
    // Prepares the pass and must be followed by end_pass. The order matters: fonts and scale come
    // first, then the zoom keys, then the screen size and time that depend on them. Pointer and
    // scrolling follow, since they need the new scale, and the lists of the pass are emptied last.
    Impl& d = *impl_;
    d.in_pass = true;
    {
        std::lock_guard lock(d.repaint_mutex);
        // Written under the lock because request_repaint reads it from other threads to tell
        // whether a request came from the pass itself.
        d.pass_thread = std::this_thread::get_id();
    }
    if (d.pending_fonts) {
        d.fonts = std::make_unique<kestrine::text::FontSystem>(d.effective_font_options(), std::move(*d.pending_fonts));
        d.fonts->set_font_providers(std::move(d.pending_providers));
        d.pending_fonts.reset();
        d.pending_providers.clear();
        // The cached blocks and their galley keys belong to the font system just replaced.
        d.text_cache.clear();
    }
    // A limit once given stays in force when later input does not repeat it, and zero is ignored.
    // The same goes for the native scale below, except that a changed scale also starts settling
    // passes.
    if (raw.max_texture_side && *raw.max_texture_side > 0) d.max_texture_side = *raw.max_texture_side;
    d.font_system();
    if (raw.native_pixels_per_point && *raw.native_pixels_per_point > 0) d.native_ppp = *raw.native_pixels_per_point;
    if (raw.system_theme) set_system_theme(raw.system_theme);
    if (raw.focused) d.window_focused = raw.focused;

    InputState& in = d.input;
    // A copy, because keys consumed from it below must still be present in raw.events: the
    // pointer, the wheel and had_input read that list later in this function.
    static_cast<FrameInput&>(in).events = raw.events;
    in.drop_modified_key_text();
    // Ctrl+Plus and Ctrl+Minus zoom the whole interface in steps of a tenth; the keys
    // and the "=" or "-" they type go no further.
    in.consume_presses([&](const KeyEvent& k) {
        if (!k.modifiers.command || k.modifiers.alt) return false;
        const float step = k.key == Key::Equals ? 0.1f : k.key == Key::Minus ? -0.1f : 0.0f;
        if (step == 0.0f) return false;
        // Rounding to a tenth keeps float errors from adding up and brings odd values back onto
        // the steps: from 1.04 one step up gives 1.14, rounded to 1.1. At either limit the zoom
        // stays as it is and no repaint is asked for, but the key is consumed all the same.
        const float zoom = std::clamp(std::round((d.zoom + step) * 10.0f) / 10.0f, MIN_ZOOM, MAX_ZOOM);
        if (zoom != d.zoom) {
            d.zoom = zoom;
            request_repaint();
        }
        return true;
    });
    in.text_typed.clear();
    for (const Event& e : in.events) {
        if (const auto* t = std::get_if<TextEvent>(&e)) in.text_typed.push_back(t->text);
        if (const auto* i = std::get_if<ImeEvent>(&e); i && i->kind == ImeEvent::Kind::Commit) in.text_typed.push_back(i->text);
    }
    const float inv_zoom = 1.0f / d.zoom;
    // Zooming in leaves fewer points on the same screen: 1600 by 900 at zoom 2 becomes 800 by 450.
    // This comes after the zoom keys, so a changed zoom already applies to this pass.
    in.screen_rect = {{raw.screen_rect.min.x * inv_zoom, raw.screen_rect.min.y * inv_zoom},
                      {raw.screen_rect.max.x * inv_zoom, raw.screen_rect.max.y * inv_zoom}};
    // The first pass has no earlier time and assumes 1/60 s; a clock that runs backwards gives 0.
    // stable_dt is capped, so after five idle seconds a wheel step moves by at most 0.1 s worth of
    // glide instead of jumping to its end.
    in.unstable_dt = d.have_time ? static_cast<float>(std::max(0.0, raw.time - d.last_time)) : 1.0f / 60.0f;
    in.stable_dt = std::min(in.unstable_dt, 0.1f);
    in.time = raw.time;
    d.last_time = raw.time;
    d.have_time = true;
    in.pixels_per_point = d.ppp();
    // Every further change starts the count anew, so while a window is being resized settling does
    // not run out.
    if (d.settled_ppp != 0 && (in.screen_rect.size() != d.settled_screen || d.ppp() != d.settled_ppp))
        d.settle_passes = Impl::kSettlePasses;
    d.settled_screen = in.screen_rect.size();
    d.settled_ppp = d.ppp();
    in.modifiers = raw.modifiers;
    // Pointer motion, wheel steps and key releases do not count: they act on
    // nothing in the middle of a pass, and scrolling asks for its own frames.
    d.had_input = !raw.dropped_files.empty() || std::any_of(raw.events.begin(), raw.events.end(), [](const Event& e) {
        if (const auto* k = std::get_if<KeyEvent>(&e)) return k->pressed;
        return std::holds_alternative<PointerButtonEvent>(e) || std::holds_alternative<TextEvent>(e) ||
               std::holds_alternative<ImeEvent>(e);
    });
    in.dropped_files = std::move(raw.dropped_files);
    in.focused = d.window_focused.value_or(true);

    d.process_pointer(raw);
    d.update_scroll(raw);

    // Compares the focus at the end of the last pass with the focus now, after the pointer was
    // handled. That catches a press elsewhere as well as code that changed the focus between
    // passes. The loss is reported for one pass.
    if (d.focused_at_end != d.memory.focused) d.lost_focus = d.focused_at_end;
    else d.lost_focus.reset();
    d.memory.focused_at_frame_start = d.memory.focused;

    // Hands over options and scale every pass, so changed font options, a new texture limit or
    // another zoom take effect here at the latest.
    d.fonts->begin_pass(d.effective_font_options(), d.ppp());
    const void* atlas = &d.fonts->glyph_atlas();
    // Cached blocks refer to places in the glyph atlas. When the font system has moved to another
    // atlas those places mean nothing there, so all texts are laid out again.
    if (atlas != d.atlas_identity) {
        d.atlas_identity = atlas;
        d.text_cache.clear();
    }

    // Everything gathered during a pass starts empty here. The lists of the last pass stay,
    // because hits, hover and widget lookups read them until this pass ends. Layer order and layer
    // transforms also carry over.
    d.shapes.clear();
    d.animations.clear();
    d.animation_shapes.clear();
    d.animation_delay = std::numeric_limits<double>::infinity();
    d.areas.clear();
    d.widgets.clear();
    d.widget_index.clear();
    d.tooltips.clear();
    d.tooltips_hidden.clear();
    d.output = {};
    d.commands.clear();
    d.scroll_places.clear();
    d.scroll_target[0].reset();
    d.scroll_target[1].reset();
    d.widgets_cur.clear();
    d.texts_cur.clear();
    d.animating = false;
    d.available_rect = in.screen_rect;
    d.used_rect = Rect::nothing();
    d.touch_layer(LayerId::background());
    // The background covers the whole screen, so a pointer on the screen finds a layer even where
    // no window is. Areas take effect for the pointer in the next pass, once end_pass has moved
    // them to areas_prev.
    d.areas.push_back({LayerId::background(), in.screen_rect, true});
}

FullOutput Context::end_pass() {
    Impl& d = *impl_;
    // Hooks run before focus, tooltips and shapes are settled, so whatever they draw or request
    // still belongs to this pass.
    for (size_t i = 0; i < d.end_pass_hooks.size(); ++i) d.end_pass_hooks[i].second(*this);
    if (d.memory.focused) {
        auto it = d.widget_index.find(*d.memory.focused);
        if (it != d.widget_index.end() && d.beneath(d.widgets[it->second].layer, d.modal_layer)) d.memory.focused.reset();
        // Focus that Tab gave to a widget no longer drawn goes with it: a dialog shown
        // again later would otherwise open with Enter pressing that old button.
        if (it == d.widget_index.end() && d.memory.focus_by_keyboard) d.memory.focused.reset();
    }
    d.move_focus_by_tab();
    d.paint_focus_ring();
    // Tooltips go on top of everything.
    for (const TooltipRequest& t : d.tooltips) {
        LayerId layer = LayerId::tooltip(Id::make("tooltip").with(t.widget));
        d.touch_layer(layer);
        const Style& st = *d.style;
        float max_w = st.spacing.tooltip_width;
        auto block = layout(TextJob::simple(t.text, st.font(TextStyle::Body), Color::PLACEHOLDER, max_w));
        Margin m = st.spacing.window_margin;
        Vec2 size = block->size + m.sum();
        // The tooltip sits below and to the right of the pointer, or of the widget's lower left
        // corner when the pointer is gone.
        Pos2 anchor = d.input.pointer.latest_pos.value_or(Pos2{t.rect.min.x, t.rect.max.y});
        Pos2 at{anchor.x + 12, anchor.y + 16};
        Rect r = Rect::from_min_size(at, size);
        const Rect& screen = d.input.screen_rect;
        if (r.max.x > screen.max.x) r = r.translate({screen.max.x - r.max.x, 0});
        // Too low means moving it above the widget with a gap of 4 points rather than just up,
        // which could cover the widget. A tooltip from 586 to 626 on a screen 600 high, for a
        // widget starting at 560, moves by -70 to 516..556. The left edge is checked last, so it
        // wins when the tooltip is wider than the screen.
        if (r.max.y > screen.max.y) r = r.translate({0, t.rect.min.y - 4 - r.max.y});
        if (r.min.x < screen.min.x) r = r.translate({screen.min.x - r.min.x, 0});
        Painter painter(*this, layer, screen);
        painter.shadow(r, st.visuals.menu_corner_radius, st.visuals.popup_shadow);
        painter.rect(r, st.visuals.menu_corner_radius, st.visuals.window_fill, st.visuals.window_stroke);
        painter.galley(shrink_by(r, m).min, block, st.visuals.text_color());
        d.areas.push_back({layer, r, false});
        if (d.record) {
            // Searched from the back, so the latest entry gets the text when a widget was recorded
            // more than once.
            for (auto it = d.widgets_cur.rbegin(); it != d.widgets_cur.rend(); ++it)
                if (it->id == t.widget) {
                    it->tooltip = t.text;
                    break;
                }
        }
    }

    FullOutput out;
    // Glyphs placed after the atlas ran full overwrote others: the next pass
    // starts a fresh atlas and draws again.
    if (d.fonts->texture_atlas().overflowed()) request_repaint();
    // Comes after the tooltips because laying them out may add glyphs. The glyph image is the
    // first managed texture, reserved in Impl's constructor, and must be updated before
    // take_changes so that it goes out with the shapes that use it.
    if (auto delta = d.fonts->texture_atlas().take_delta()) {
        std::unique_lock lock(d.textures->lock);
        d.textures->registry.update(kestrine::TextureId::managed(0), std::move(*delta));
    }
    {
        std::unique_lock lock(d.textures->lock);
        out.textures_delta = d.textures->registry.take_changes();
    }

    std::vector<LayerId> order;
    for (const auto& [layer, list] : d.shapes) order.push_back(layer);
    // Sorts from the bottom layer to the top one, as later shapes are painted over earlier ones.
    std::sort(order.begin(), order.end(), [&](LayerId a, LayerId b) { return d.above(b, a); });
    size_t total = 0;
    for (LayerId l : order) total += d.shapes[l].size();
    out.shapes.reserve(total);
    // The animations can be repainted alone when nothing else painted on their layers.
    bool animations_alone = !d.animations.empty();
    // Compares counts: a layer with 5 shapes of which animations added 3 holds 2 others. One such
    // layer is enough to rule out separate repainting for all animations of the pass.
    for (const auto& [layer, count] : d.animation_shapes)
        if (auto it = d.shapes.find(layer); it != d.shapes.end() && it->second.size() != count) animations_alone = false;
    std::vector<size_t> out_index;  // of each shape of an animated layer, and of its end
    for (LayerId l : order) {
        const bool animated_layer = animations_alone && d.animation_shapes.contains(l);
        out_index.clear();
        auto transform = d.layer_transforms.find(l);
        for (kestrine::ClipShape& s : d.shapes[l]) {
            // Maps positions in the layer to positions in the output, which differ because empty
            // shapes are dropped. For a shape, an empty one and a shape, starting at output 10, it
            // holds 10, 11, 11 and the end 12. An animation covering the last two then gets the
            // range 11 to 12.
            if (animated_layer) out_index.push_back(out.shapes.size());
            if (s.shape.kind() == kestrine::ShapeKind::Noop) continue;
            if (transform != d.layer_transforms.end()) {
                const kestrine::ScaleTranslate& t = transform->second;
                s.clip_rect = t.apply(s.clip_rect);
                // The layer's transform is applied after the shape's own: scales multiply, and the
                // shape's shift is scaled too. A shape moved by 5 in a layer with scale 2 and
                // translation 10 ends up moved by 20.
                s.transform = {t.scale * s.transform.scale, t.apply(Pos2{} + s.transform.translation) - Pos2{}};
            }
            out.shapes.push_back(std::move(s));
        }
        if (animated_layer) {
            out_index.push_back(out.shapes.size());
            for (Impl::Animation& a : d.animations)
                if (a.layer == l) a.shapes = {out_index[a.first], out_index[a.last]};
        }
    }
    d.shapes.clear();
    d.animated = {};
    if (animations_alone) {
        // Tessellate walks the painters from front to back and needs them in the order of their
        // shapes. The sort is stable so that an empty animation keeps its place relative to one
        // starting at the same shape.
        std::stable_sort(d.animations.begin(), d.animations.end(),
                         [](const Impl::Animation& a, const Impl::Animation& b) { return a.shapes.first < b.shapes.first; });
        d.animated.painters = std::move(d.animations);
        d.animated.shape_count = out.shapes.size();
        d.animated.ppp = d.ppp();
    }
    d.animations.clear();
    d.animation_shapes.clear();
    // What tests read is where it shows on the screen.
    if (!d.layer_transforms.empty()) {
        for (WidgetInfo& w : d.widgets_cur) w.rect = d.to_screen(w.layer, w.rect);
        for (ShownText& t : d.texts_cur) t.rect = d.to_screen(t.layer, t.rect);
    }

    out.pixels_per_point = d.ppp();
    out.platform_output = std::move(d.output);
    out.viewport_commands = std::move(d.commands);
    out.scroll_places = std::move(d.scroll_places);

    bool scrolling = std::abs(d.unprocessed_scroll.x) > 0 || std::abs(d.unprocessed_scroll.y) > 0;
    // What lies under a still pointer can change without input: the view scrolled, a dialog
    // closed. When this pass puts another layer or target under it than the pass began
    // with, the next pass follows at once so hover shows where the pointer is. A few in a
    // row at most: a hover that changes what lies under the pointer must not spin.
    bool hover_moved = false;
    // Must run before the lists are moved to their _prev names, since it compares this pass's with
    // the last one's. While a button is held the press decides what shows hover, so no follow-up
    // is needed.
    if (const auto& pos = d.input.pointer.latest_pos; pos && !d.input.pointer.any_down()) {
        const std::optional<LayerId> top = d.top_layer_in(d.areas, *pos);
        hover_moved = top != d.top_layer_at(*pos) || d.hit_test_in(d.widgets, top, *pos).hovered != d.hovered;
    }
    if (d.had_input || scrolling || !hover_moved) d.hover_follow_ups = 0;
    if (hover_moved && d.hover_follow_ups < 3) {
        ++d.hover_follow_ups;
        request_repaint();
    }
    if (d.settle_passes > 0) {
        PlacementHash placed;
        placed.add(out.shapes);
        // A pass that paints the same as the one before ends the settling early; otherwise another
        // follows until the 8 are used up, so a layout that never comes to rest cannot repaint
        // forever.
        if (placed.value() != d.settle_hash) {
            --d.settle_passes;
            request_repaint();
        } else {
            d.settle_passes = 0;
        }
        d.settle_hash = placed.value();
    }
    {
        std::lock_guard lock(d.repaint_mutex);
        // Read after the requests made above, so they count for this output. The lock is held
        // until the flags are cleared, so a request from another thread is either reported now or
        // kept for the next pass.
        double delay = d.repaint_now ? 0.0 : d.repaint_delay;
        // What input changed while the pass ran (a menu closed by a click on one of its
        // entries, a dialog closed by its own button, an action carried out after the
        // list that shows it was drawn) shows only in the next pass: it follows at once.
        const bool own = d.animating || scrolling || d.had_input;
        if (own) delay = 0;
        // Animations that cannot be repainted alone ask for whole passes.
        if (d.animated.painters.empty()) delay = std::min(delay, d.animation_delay);
        // pass_delay is the time until a whole pass is needed, repaint_delay the time until
        // anything changes. With just an animation due in 0.05 s, pass_delay is infinite if it can
        // be repainted alone; otherwise both are 0.05.
        out.pass_delay = delay;
        out.repaint_delay = std::min(delay, d.animation_delay);
        d.animation_delay = std::numeric_limits<double>::infinity();
        // True when the only reason to repaint at once is a request that was not marked as made by
        // the pass's own thread.
        out.repaint_for_background = d.repaint_now && !d.repaint_now_here && !own && d.repaint_delay > 0;
        d.repaint_now = false;
        d.repaint_now_here = false;
        d.repaint_delay = std::numeric_limits<double>::infinity();
    }

    d.widgets_prev = std::move(d.widgets);
    d.widget_index_prev = std::move(d.widget_index);
    // A moved-from container is valid, but what it holds is not specified, so it is cleared before
    // it is used again.
    d.widgets.clear();
    d.widget_index.clear();
    d.areas_prev = std::move(d.areas);
    d.areas.clear();
    d.focused_at_end = d.memory.focused;
    d.modal_layer_prev = d.modal_layer;
    // A modal has to name its layer again in every pass. One that stops being drawn thus frees the
    // layers beneath it without any closing call.
    d.modal_layer.reset();
    d.focus_ring_last = d.focus_ring;
    d.id_clashes_last = std::move(d.id_clashes);
    d.id_clashes.clear();
    d.widgets_last = std::move(d.widgets_cur);
    d.texts_last = std::move(d.texts_cur);
    for (auto it = d.text_cache.begin(); it != d.text_cache.end();)
        it = it->second.last_used + 1 < d.frame + 1 ? d.text_cache.erase(it) : std::next(it);
    ++d.frame;
    d.in_pass = false;
    return out;
}

FullOutput Context::run(RawInput input, const std::function<void(Context&)>& run_ui) {
    begin_pass(std::move(input));
    run_ui(*this);
    return end_pass();
}

void Context::note_scroll_place(Id id, Rect clip, Vec2 offset) {
    impl_->scroll_places.push_back({id, clip, offset});
}

uint64_t Context::frame_number() const { return impl_->frame; }

std::vector<kestrine::ClipPrimitive> Context::tessellate(std::vector<kestrine::ClipShape> shapes, float ppp) {
    Impl& d = *impl_;
    auto& atlas = d.font_system().texture_atlas();
    kestrine::Tessellator t(ppp, d.tessellation_options, atlas.size(), atlas.prepared_discs());
    // Counted before tessellation because the shapes are moved away below.
    kestrine::PaintCounters counters = kestrine::PaintCounters::for_pass(shapes);
    for (const kestrine::ClipShape& clipped : shapes) counters.add_shape(clipped.shape);
    std::vector<kestrine::ClipPrimitive> primitives;
    Impl::AnimatedFrame& a = d.animated;
    // The ranges noted by end_pass fit only its own output, so the list is cut up just when shape
    // count and scale agree. Otherwise everything is tessellated in one go and the animations keep
    // waiting for whole passes.
    if (!a.painters.empty() && shapes.size() == a.shape_count && ppp == a.ppp) {
        // Each animation's shapes go into meshes of their own, so that a frame of the
        // animations alone can put others in their place.
        const auto piece = [&](size_t begin, size_t end) {
            std::vector<kestrine::ClipShape> part(std::make_move_iterator(shapes.begin() + static_cast<std::ptrdiff_t>(begin)),
                                                  std::make_move_iterator(shapes.begin() + static_cast<std::ptrdiff_t>(end)));
            std::vector<kestrine::ClipPrimitive> meshes = t.tessellate_shapes(std::move(part));
            std::move(meshes.begin(), meshes.end(), std::back_inserter(primitives));
        };
        size_t at = 0;
        for (Impl::Animation& animation : a.painters) {
            piece(at, animation.shapes.first);
            const size_t first = primitives.size();
            piece(animation.shapes.first, animation.shapes.second);
            animation.prims = {first, primitives.size()};
            at = animation.shapes.second;
        }
        piece(at, shapes.size());
        a.prim_count = primitives.size();
        a.tessellated = true;
    } else {
        primitives = t.tessellate_shapes(std::move(shapes));
    }
    d.paint_counters = std::move(counters).add_primitives(primitives);
    return primitives;
}

const kestrine::PaintCounters& Context::paint_counters() const { return impl_->paint_counters; }

const InputState& Context::input() const { return impl_->input; }
InputState& Context::input_mut() { return impl_->input; }
float Context::pixels_per_point() const { return impl_->ppp(); }
float Context::native_pixels_per_point() const { return impl_->native_ppp; }
float Context::zoom_factor() const { return impl_->zoom; }
void Context::set_zoom_factor(float zoom) {
    // Written as a negation so that NaN is refused along with zero and negative values. Unlike the
    // zoom keys, this does not clamp to MIN_ZOOM and MAX_ZOOM. The scale changes at once, the
    // screen rectangle in points with the next begin_pass.
    if (!(zoom > 0) || !std::isfinite(zoom)) return;
    if (zoom != impl_->zoom) request_repaint();
    impl_->zoom = zoom;
}
std::optional<bool> Context::window_focused() const { return impl_->window_focused; }
Memory& Context::memory() { return impl_->memory; }

const Style& Context::style() const { return *impl_->style; }
// Puts a new object in place of the old style instead of changing it. A reference from style() may
// dangle afterwards, so it should be fetched again after any call that sets style, visuals or
// theme.
void Context::set_style(Style style) { impl_->style = std::make_shared<const Style>(std::move(style)); }
void Context::set_visuals(Visuals visuals) {
    Style s = *impl_->style;
    s.visuals = std::move(visuals);
    set_style(std::move(s));
    impl_->style_visuals_custom = true;
}
// Remembers the visuals for that theme and applies them now only if the theme is in use; otherwise
// they wait until a change of theme picks them.
void Context::set_visuals_of(Theme theme, Visuals visuals) {
    (theme == Theme::Dark ? impl_->dark_visuals : impl_->light_visuals) = visuals;
    if (this->theme() == theme) set_visuals(std::move(visuals));
}
// Copies the whole style on each call and returns the copy's visuals, so holders of the earlier
// style do not see the edits. The reference goes stale once the style is replaced again.
Visuals& Context::visuals_mut() {
    auto copy = std::make_shared<Style>(*impl_->style);
    Visuals& v = copy->visuals;
    impl_->style = copy;
    return v;
}
bool Context::dark_mode() const { return impl_->style->visuals.dark_mode; }
void Context::set_theme_preference(ThemePreference preference) {
    // Setting the same preference again leaves the current visuals alone, including ones set
    // directly through set_visuals.
    if (impl_->theme_preference == preference) return;
    impl_->theme_preference = preference;
    Theme t = theme();
    set_visuals(t == Theme::Dark ? impl_->dark_visuals : impl_->light_visuals);
}
ThemePreference Context::theme_preference() const { return impl_->theme_preference; }
Theme Context::theme() const {
    switch (impl_->theme_preference) {
        case ThemePreference::Dark: return Theme::Dark;
        case ThemePreference::Light: return Theme::Light;
        case ThemePreference::System: break;
    }
    // Dark is used until the platform has said which theme it has.
    return impl_->system_theme.value_or(Theme::Dark);
}
std::optional<Theme> Context::system_theme() const { return impl_->system_theme; }
void Context::set_system_theme(std::optional<Theme> theme) {
    Impl& d = *impl_;
    if (d.system_theme == theme) return;
    const Theme before = this->theme();
    d.system_theme = theme;
    // What counts is the theme in effect, not the platform's. With a fixed dark preference a
    // change to a light system is remembered but leaves the visuals alone; it shows once the
    // preference goes back to System.
    const Theme now = this->theme();
    if (now == before) return;
    set_visuals(now == Theme::Dark ? d.dark_visuals : d.light_visuals);
    request_repaint();
}

void Context::set_fonts(kestrine::text::FontDefinitions definitions,
                        std::vector<std::shared_ptr<kestrine::text::FontProvider>> providers) {
    // Takes effect at the next begin_pass; a second call before then replaces both the definitions
    // and the providers of the first.
    impl_->pending_fonts = std::move(definitions);
    impl_->pending_providers = std::move(providers);
}
kestrine::text::FontSystem& Context::fonts() { return impl_->font_system(); }
void Context::set_font_options(kestrine::text::FontOptions options) { impl_->font_options = options; }
kestrine::text::FontOptions Context::font_options() const { return impl_->effective_font_options(); }
void Context::set_max_texture_side(size_t side) {
    if (side > 0) impl_->max_texture_side = side;
}
void Context::set_tessellation_options(kestrine::TessellationOptions options) {
    impl_->tessellation_options = options;
}
const kestrine::TessellationOptions& Context::tessellation_options() const { return impl_->tessellation_options; }

std::shared_ptr<const TextBlock> Context::layout(const TextJob& job) {
    Impl& d = *impl_;
    float ppp = d.ppp();
    // The scale is part of the key, since glyph placement depends on it: after a zoom the same
    // text is laid out anew, and the old entry goes at the end of a pass that did not use it.
    uint64_t key = hash_value(job.hash(), std::bit_cast<uint32_t>(ppp));
    auto it = d.text_cache.find(key);
    // A block shown again keeps the font system's galley (and its paragraphs) alive too,
    // so the next change of a long text lays out only what changed.
    if (it != d.text_cache.end() && kestrine::text::touch_galley(fonts(), it->second.galley_key, ppp)) {
        it->second.last_used = d.frame;
        return it->second.block;
    }
    auto [galley_key, galley] = kestrine::text::layout_galley_keyed(fonts(), job.to_request(), ppp);
    auto block = block_from_galley(std::move(galley));
    d.text_cache[key] = {block, d.frame, galley_key};
    return block;
}

std::shared_ptr<const TextBlock> Context::layout_request(TextLayoutRequest request) {
    return gui::layout_request(fonts(), impl_->ppp(), std::move(request));
}

std::shared_ptr<const TextBlock> Context::layout_no_wrap(std::string text, FontSelection font, Color color) {
    return layout(TextJob::simple(std::move(text), font, color));
}

std::shared_ptr<kestrine::SharedTextureRegistry> Context::textures() const { return impl_->textures; }

kestrine::TextureHandle Context::load_texture(std::string name, kestrine::PixelImage image,
                                              kestrine::TextureOptions options) {
    auto shared = std::make_shared<const kestrine::PixelImage>(std::move(image));
    kestrine::TextureId id;
    {
        // The registry can be used from several threads, so it is changed only under its lock; the
        // image is wrapped beforehand to keep the locked part short. The image travels to the
        // renderer with the textures_delta of the next end_pass.
        std::unique_lock lock(impl_->textures->lock);
        id = impl_->textures->registry.allocate(std::move(name), std::move(shared), options);
    }
    return kestrine::TextureHandle(impl_->textures, id);
}

void Context::set_texture(const kestrine::TextureHandle& handle, kestrine::PixelImage image,
                          kestrine::TextureOptions options) {
    // Replaces the picture behind an existing id, so shapes that refer to the texture need no
    // change.
    kestrine::TextureUpdate update;
    update.image = std::make_shared<const kestrine::PixelImage>(std::move(image));
    update.options = options;
    std::unique_lock lock(impl_->textures->lock);
    impl_->textures->registry.update(handle.id(), std::move(update));
}

float Context::animate_bool(Id id, bool value) {
    float t = style().animation_time;
    return animate_bool_with_times(id, value, t, t);
}
float Context::animate_bool_with_time(Id id, bool value, float seconds) {
    return animate_bool_with_times(id, value, seconds, seconds);
}
float Context::animate_bool_with_times(Id id, bool value, float on_seconds, float off_seconds) {
    // The extra id part keeps this apart from a value animation that a caller runs under the same
    // id. The direction picks the duration, so opening and closing can take different times.
    return animate_value_with_time(id.with("animate_bool"), value ? 1.0f : 0.0f, value ? on_seconds : off_seconds);
}
float Context::animate_value_with_time(Id id, float target, float seconds) {
    Impl& d = *impl_;
    double now = d.input.time;
    auto [it, fresh] = d.anims.try_emplace(id);
    Anim& a = it->second;
    // An animation seen for the first time starts at its target, so a widget that first appears
    // open does not play its opening. A later change of target starts the movement.
    if (fresh) {
        a = {target, target, target, now, seconds};
        return target;
    }
    if (a.target != target) {
        float t0 = a.duration <= 0 ? 1.0f : static_cast<float>(std::clamp((now - a.start) / a.duration, 0.0, 1.0));
        // Turning round midway continues from the current position without a jump. From 0 to 1
        // over 0.2 s, turned back after 0.05 s, it starts at 0.25 and takes the full new duration
        // to return to 0.
        a.from = a.from + (a.target - a.from) * t0;  // where it is now, not where it was last read
        a.target = target;
        a.start = now;
        a.duration = seconds;
    }
    float t = a.duration <= 0 ? 1.0f : static_cast<float>(std::clamp((now - a.start) / a.duration, 0.0, 1.0));
    a.value = a.from + (a.target - a.from) * t;
    // Makes end_pass ask for another pass at once, so the movement goes on without input. The end
    // value is returned exactly when t reaches 1, and the requests stop.
    if (t < 1) d.animating = true;
    return a.value;
}

void Context::request_repaint() {
    std::function<void(double)> cb;
    {
        std::lock_guard lock(impl_->repaint_mutex);
        impl_->repaint_now = true;
        // Remembers that the pass's own thread asked, so that end_pass does not report the repaint
        // as background work.
        if (std::this_thread::get_id() == impl_->pass_thread) impl_->repaint_now_here = true;
        cb = impl_->repaint_callback;
    }
    // Called on a copy after the lock is released, so the callback may ask for repaints or read
    // the pending delay itself without deadlock.
    if (cb) cb(0);
}
void Context::request_repaint_soon() {
    std::function<void(double)> cb;
    {
        std::lock_guard lock(impl_->repaint_mutex);
        // Differs from request_repaint in leaving repaint_now_here alone: even when called from
        // the thread of the passes, the request counts as one from the background.
        impl_->repaint_now = true;
        cb = impl_->repaint_callback;
    }
    if (cb) cb(0);
}
void Context::request_repaint_after(double seconds) {
    // The negated comparison turns NaN as well as negative delays into 0.
    if (!(seconds >= 0)) seconds = 0;
    std::function<void(double)> cb;
    {
        std::lock_guard lock(impl_->repaint_mutex);
        // Requests of 2 s and then 0.5 s leave 0.5. The callback is still told the delay of its
        // own call, not the shortest one, so a later and longer request also reaches it.
        impl_->repaint_delay = std::min(impl_->repaint_delay, seconds);
        cb = impl_->repaint_callback;
    }
    if (cb) cb(seconds);
}
void Context::set_request_repaint_callback(std::function<void(double)> callback) {
    std::lock_guard lock(impl_->repaint_mutex);
    impl_->repaint_callback = std::move(callback);
}
double Context::pending_repaint_delay() const {
    std::lock_guard lock(impl_->repaint_mutex);
    return impl_->repaint_now ? 0.0 : impl_->repaint_delay;
}
bool Context::pending_repaint_for_background() const {
    std::lock_guard lock(impl_->repaint_mutex);
    return impl_->repaint_now && !impl_->repaint_now_here && impl_->repaint_delay > 0;
}

double Context::work_clock() const {
    if (impl_->work_clock) return impl_->work_clock();
    // steady_clock never runs backwards and ignores changes to the system time, so differences
    // between two readings are usable as durations.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
void Context::set_work_clock(std::function<double()> clock) { impl_->work_clock = std::move(clock); }

void Context::copy_text(std::string text) { impl_->output.copied_text.push_back(std::move(text)); }
void Context::open_url(OpenUrl url) { impl_->output.open_urls.push_back(std::move(url)); }
void Context::set_cursor_icon(CursorIcon icon) { impl_->output.cursor_icon = icon; }
void Context::send_viewport_cmd(ViewportCommand command) { impl_->commands.push_back(command); }
void Context::set_ime_output(ImeOutput ime) { impl_->output.ime = ime; }
PlatformOutput& Context::output_mut() { return impl_->output; }

Painter Context::layer_painter(LayerId layer) { return Painter(*this, layer, screen_rect()); }

namespace {
double next_change(double seconds) { return seconds >= 0 ? seconds : 0; }  // NaN too
}  // namespace

void Context::paint_animation(LayerId layer, Rect clip, AnimationPainter paint) {
    // Runs the painter now as part of the pass and keeps it for repaint_animations. Whatever it
    // refers to must therefore stay alive until the next pass begins. It returns the seconds until
    // its picture changes again.
    Impl& d = *impl_;
    Impl::Animation animation{layer, clip, std::move(paint)};
    // The layer takes its place in the output even when the animation paints nothing now.
    d.touch_layer(layer);
    // The index operator also creates an empty list for the layer, so end_pass visits it and can
    // work out a range. With 4 shapes before and 2 painted, the range is 4 to 6.
    animation.first = d.shapes[layer].size();
    Painter painter(*this, layer, clip);
    const double next = next_change(animation.paint(painter, d.input.time));
    animation.last = layer_shapes(layer).size();
    animation.due = d.input.time + next;
    d.animation_shapes[layer] += animation.last - animation.first;
    d.animation_delay = std::min(d.animation_delay, next);
    d.animations.push_back(std::move(animation));
}

std::optional<double> Context::repaint_animations(double time, std::vector<kestrine::ClipPrimitive>& primitives,
                                                  std::vector<int64_t>* kept) {
    // Renews the meshes of the animations that are due, in place, and returns the seconds until
    // the next one is due. No value means that a whole pass is needed. Both such returns come
    // before primitives, kept and the stored due times are touched, so the caller can go on
    // showing what it has.
    Impl& d = *impl_;
    Impl::AnimatedFrame& a = d.animated;
    if (d.in_pass || a.painters.empty() || !a.tessellated || primitives.size() != a.prim_count) return std::nullopt;
    // The animations whose picture changed by now paint again; the others keep their meshes.
    std::vector<std::optional<std::vector<kestrine::ClipShape>>> fresh(a.painters.size());
    std::vector<double> due(a.painters.size());
    for (size_t i = 0; i < a.painters.size(); ++i) {
        Impl::Animation& animation = a.painters[i];
        due[i] = animation.due;
        if (time < animation.due) continue;
        // Between passes the shape map is free, and the painter fills it as it would in a pass. It
        // is emptied before each painter so that the list holds that animation's shapes alone.
        d.shapes.clear();
        Painter painter(*this, animation.layer, animation.clip);
        due[i] = time + next_change(animation.paint(painter, time));
        // The shapes as end_pass hands them over. Text would need glyphs the pass places
        // in the atlas, a callback state only the pass has: a whole pass draws them.
        std::vector<kestrine::ClipShape>& list = fresh[i].emplace();
        auto it = d.shapes.find(animation.layer);
        if (it == d.shapes.end()) continue;
        auto transform = d.layer_transforms.find(animation.layer);
        for (kestrine::ClipShape& s : it->second) {
            const kestrine::ShapeKind kind = s.shape.kind();
            if (kind == kestrine::ShapeKind::Noop) continue;
            if (kind == kestrine::ShapeKind::Text || kind == kestrine::ShapeKind::Group ||
                kind == kestrine::ShapeKind::Callback) {
                d.shapes.clear();
                return std::nullopt;
            }
            if (transform != d.layer_transforms.end()) {
                const kestrine::ScaleTranslate& t = transform->second;
                s.clip_rect = t.apply(s.clip_rect);
                s.transform = {t.scale * s.transform.scale, t.apply(Pos2{} + s.transform.translation) - Pos2{}};
            }
            list.push_back(std::move(s));
        }
    }
    d.shapes.clear();
    auto& atlas = d.font_system().texture_atlas();
    kestrine::Tessellator t(a.ppp, d.tessellation_options, atlas.size(), atlas.prepared_discs());
    // Counts how far later meshes have moved. With animations at 2 to 4 and 6 to 7, if the first
    // now gives 3 meshes instead of 2, shift becomes 1 and the second moves to 7 to 8.
    std::ptrdiff_t shift = 0;
    double next = std::numeric_limits<double>::infinity();
    if (kept) kept->clear();
    size_t old_done = 0;  // primitives before this index, as they were, are accounted for in `kept`
    for (size_t i = 0; i < a.painters.size(); ++i) {
        Impl::Animation& animation = a.painters[i];
        auto& [first, end] = animation.prims;
        // The old positions are kept because `kept` speaks of the meshes as they were before this
        // call, while first and end are already moved.
        const size_t old_first = first, old_end = end;
        first = static_cast<size_t>(static_cast<std::ptrdiff_t>(first) + shift);
        end = static_cast<size_t>(static_cast<std::ptrdiff_t>(end) + shift);
        animation.due = due[i];
        next = std::min(next, due[i] - time);
        if (!fresh[i]) continue;
        std::vector<kestrine::ClipPrimitive> meshes = t.tessellate_shapes(std::move(*fresh[i]));
        const size_t replaced = end - first;
        primitives.erase(primitives.begin() + static_cast<std::ptrdiff_t>(first),
                         primitives.begin() + static_cast<std::ptrdiff_t>(end));
        primitives.insert(primitives.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(meshes.begin()),
                          std::make_move_iterator(meshes.end()));
        end = first + meshes.size();
        shift += static_cast<std::ptrdiff_t>(meshes.size()) - static_cast<std::ptrdiff_t>(replaced);
        if (kept) {
            // For each new position `kept` gives the old one, or -1 for a new mesh. If 8 meshes
            // had animations at 2 to 4 and 6 to 7, and the first alone was redrawn with 3, the
            // result is 0, 1, -1, -1, -1, 4, 5, 6, 7.
            for (; old_done < old_first; ++old_done) kept->push_back(static_cast<int64_t>(old_done));
            kept->insert(kept->end(), meshes.size(), -1);
            old_done = old_end;
        }
    }
    if (kept)
        for (; kept->size() < primitives.size(); ++old_done) kept->push_back(static_cast<int64_t>(old_done));
    // The next call checks this count, so the caller has to pass the same list back in unchanged.
    a.prim_count = primitives.size();
    return std::max(next, 0.0);
}

Painter Context::debug_painter() { return layer_painter({Order::Debug, Id::make("debug")}); }

const std::vector<kestrine::ClipShape>& Context::layer_shapes(LayerId layer) const {
    // Something to refer to when the layer has no shapes, since the function returns a reference
    // and must not add the layer.
    static const std::vector<kestrine::ClipShape> empty;
    auto it = impl_->shapes.find(layer);
    return it == impl_->shapes.end() ? empty : it->second;
}

ShapeIdx Context::add_shape(LayerId layer, kestrine::ClipShape shape) {
    auto& list = impl_->shapes[layer];
    impl_->touch_layer(layer);
    list.push_back(std::move(shape));
    // The index can be handed to set_shape later in the same pass. A background can so be given
    // its place before its content and be filled in once the size is known; a slot left as an
    // empty shape is dropped by end_pass.
    return {layer, list.size() - 1};
}

Context::PassMark Context::pass_mark(LayerId layer) const {
    // Notes how long each list is now. Entries added later can then be moved together once their
    // final place is known, without being drawn again.
    const Impl& d = *impl_;
    PassMark mark;
    if (auto it = d.shapes.find(layer); it != d.shapes.end()) mark.shapes = it->second.size();
    mark.widgets = d.widgets.size();
    mark.widget_infos = d.widgets_cur.size();
    mark.texts = d.texts_cur.size();
    return mark;
}

void Context::shift_since(LayerId layer, const PassMark& mark, Vec2 delta, Rect clip) {
    Impl& d = *impl_;
    if (auto it = d.shapes.find(layer); it != d.shapes.end()) {
        for (size_t i = mark.shapes; i < it->second.size(); ++i) {
            kestrine::ClipShape& s = it->second[i];
            s.transform.translation = s.transform.translation + delta;
            // The clip moves along and is then cut to the given one, so moved content cannot show
            // outside its container.
            s.clip_rect = intersect(s.clip_rect.translate(delta), clip);
        }
    }
    for (size_t i = mark.widgets; i < d.widgets.size(); ++i) {
        WidgetRect& w = d.widgets[i];
        // Shapes are listed by layer, but widgets of all layers share one list, so those that
        // another layer added since the mark have to be skipped.
        if (!(w.layer == layer)) continue;
        w.rect = w.rect.translate(delta);
        // Just the interactive part is clipped; rect keeps the full size. What was moved out of
        // the container can then no longer be hit.
        w.interact_rect = intersect(w.interact_rect.translate(delta), clip);
    }
    for (size_t i = mark.widget_infos; i < d.widgets_cur.size(); ++i)
        if (d.widgets_cur[i].layer == layer) d.widgets_cur[i].rect = d.widgets_cur[i].rect.translate(delta);
    for (size_t i = mark.texts; i < d.texts_cur.size(); ++i)
        if (d.texts_cur[i].layer == layer) d.texts_cur[i].rect = d.texts_cur[i].rect.translate(delta);
}

void Context::set_shape(ShapeIdx idx, kestrine::ClipShape shape) {
    auto it = impl_->shapes.find(idx.layer);
    // An index from an earlier pass may point past the end or to a layer without shapes; the call
    // then does nothing.
    if (it == impl_->shapes.end() || idx.index >= it->second.size()) return;
    it->second[idx.index] = std::move(shape);
}

void Context::register_area(LayerId layer, Rect rect, bool interactable) {
    impl_->touch_layer(layer);
    impl_->areas.push_back({layer, rect, interactable});
}

void Context::move_to_top(LayerId layer) {
    auto& order = impl_->layer_order;
    // Removed first, so a layer is listed once. This raises it among layers of its own Order; one
    // of a higher Order stays above it regardless.
    order.erase(std::remove(order.begin(), order.end(), layer), order.end());
    order.push_back(layer);
}

void Context::move_to_bottom(LayerId layer) {
    auto& order = impl_->layer_order;
    order.erase(std::remove(order.begin(), order.end(), layer), order.end());
    order.insert(order.begin(), layer);
}

void Context::move_below(LayerId layer, LayerId reference) {
    auto& order = impl_->layer_order;
    order.erase(std::remove(order.begin(), order.end(), layer), order.end());
    // Looked up after the removal, which would have made the iterator invalid. When the reference
    // is not listed, find gives the end and the layer lands on top.
    auto at = std::find(order.begin(), order.end(), reference);
    order.insert(at, layer);
}

void Context::set_layer_transform(LayerId layer, kestrine::ScaleTranslate transform) {
    // to_layer divides by the scale, so zero, negative and non-finite values are refused. A
    // refused transform also removes the earlier one. Identity is not stored, as a missing entry
    // means the same. A stored transform stays over passes until it is set again.
    if (!(transform.scale > 0) || !std::isfinite(transform.scale) || !std::isfinite(transform.translation.x) ||
        !std::isfinite(transform.translation.y) || transform.is_identity()) {
        impl_->layer_transforms.erase(layer);
        return;
    }
    impl_->layer_transforms[layer] = transform;
}

kestrine::ScaleTranslate Context::layer_transform(LayerId layer) const {
    auto it = impl_->layer_transforms.find(layer);
    return it == impl_->layer_transforms.end() ? kestrine::ScaleTranslate{} : it->second;
}

std::optional<Pos2> Context::pointer_hover_pos_in(LayerId layer) const {
    const auto& pos = impl_->input.pointer.latest_pos;
    return pos ? std::optional<Pos2>(impl_->to_layer(layer, *pos)) : std::nullopt;
}

std::optional<Pos2> Context::pointer_interact_pos_in(LayerId layer) const {
    const auto& pos = impl_->input.pointer.interact_pos;
    return pos ? std::optional<Pos2>(impl_->to_layer(layer, *pos)) : std::nullopt;
}

std::optional<LayerId> Context::layer_id_at(Pos2 pos) const { return impl_->top_layer_at(pos); }
Rect Context::available_rect() const { return impl_->available_rect; }
void Context::set_available_rect(Rect rect) { impl_->available_rect = rect; }
Rect Context::used_rect() const { return impl_->used_rect; }

Response Context::interact(const WidgetRect& widget) {
    Impl& d = *impl_;
    WidgetRect w = widget;
    // A disabled widget keeps its hover sense, so it can still be pointed at, but takes no clicks
    // or drags.
    if (!w.enabled) {
        w.sense.click = false;
        w.sense.drag = false;
    }
    // The position offered is the one the widget will get if it is pushed next; for a known id the
    // map keeps the earlier position and the entry there is overwritten.
    auto [it, fresh] = d.widget_index.try_emplace(w.id, d.widgets.size());
    if (fresh) {
        d.widgets.push_back(w);
    } else {
        // The same widget may register again with more senses; another widget
        // in another place with this id is a clash.
        WidgetRect& before = d.widgets[it->second];
        if (d.report_id_clashes && (!(before.rect == w.rect) || !(before.layer == w.layer))) {
            d.id_clashes.push_back({w.id, before.rect, w.rect});
            if (d.clashes_warned.insert(w.id).second)
                kestrine::log::warn("gui::context", "two widgets share the id " + std::to_string(w.id.value()) +
                                                        " in one frame; give one of them another id");
        }
        before = w;
    }
    // Under a modal (this pass's or, until it draws, the last one's) the focus
    // does not count; the pass ends by dropping it. A widget focused as the
    // modal closes keeps it.
    const bool focus_blocked = d.beneath(w.layer, d.active_modal());

    // Built around this context: a default Response would make a context of its own.
    Response r{*this};
    r.layer = w.layer;
    r.id = w.id;
    r.rect = w.rect;
    r.interact_rect = w.interact_rect;
    r.sense = w.sense;
    r.enabled = w.enabled;
    const PointerState& p = d.input.pointer;
    if (p.latest_pos && w.interact_rect.contains(d.to_layer(w.layer, *p.latest_pos))) {
        std::optional<LayerId> top = d.top_layer_at(*p.latest_pos);
        // The pointer must be over the widget and the widget's layer must be the topmost there, or
        // a button under a window would react through it.
        r.flags.contains_pointer = !top || *top == w.layer;
    }
    bool sensing = w.sense.hover || w.sense.interactive();
    if (sensing && r.flags.contains_pointer) {
        bool known = d.prev_widget(w.id) != nullptr;
        bool hovered_known = d.hovered && d.widget_index_prev.count(*d.hovered);
        // A widget the last pass knew is hovered only if the hit test chose it. A new one was not
        // in that test, so it counts as hovered when the test found nothing else, and need not
        // wait a pass to react.
        r.flags.hovered = known ? d.hovered == w.id : !hovered_known;
        if (d.dragged && d.dragged != w.id) r.flags.hovered = false;
        if (p.primary_down() && d.press_target && d.press_target != w.id) r.flags.hovered = false;
    }
    // Overrides the tests above: the dragged widget stays hovered even when the pointer has left
    // it or another layer covers it.
    if (d.dragged == w.id) r.flags.hovered = true;
    // The keyboard counts as a plain click only; the secondary, double and triple clicks below
    // come from the pointer alone.
    r.flags.clicked =
        w.sense.click && (d.clicked == w.id || (!focus_blocked && d.memory.focused == w.id && d.activation_pressed()));
    r.flags.secondary_clicked = w.sense.click && d.secondary_clicked == w.id;
    r.flags.middle_clicked = w.sense.click && d.middle_clicked == w.id;
    r.flags.double_clicked = w.sense.click && d.double_clicked == w.id;
    r.flags.triple_clicked = w.sense.click && d.triple_clicked == w.id;
    r.flags.pointer_down_on = p.primary_down() && d.press_target == w.id;
    r.flags.dragged = w.sense.drag && d.dragged == w.id;
    r.flags.drag_started = r.flags.dragged && d.drag_started_now;
    r.flags.drag_stopped = w.sense.drag && d.drag_stopped == w.id;
    r.flags.has_focus = !focus_blocked && d.memory.focused == w.id;
    r.flags.gained_focus = r.flags.has_focus && d.memory.focused_at_frame_start != w.id;
    r.flags.lost_focus = d.lost_focus == w.id && !r.flags.has_focus;
    return r;
}

bool Context::rect_contains_pointer(LayerId layer, Rect rect) const {
    const auto& pos = impl_->input.pointer.latest_pos;
    if (!pos || !rect.contains(impl_->to_layer(layer, *pos))) return false;
    std::optional<LayerId> top = impl_->top_layer_at(*pos);
    // Without any layer at the position there is nothing in the way, so the rectangle alone
    // decides.
    return !top || *top == layer;
}
bool Context::is_being_dragged(Id id) const { return impl_->dragged == id; }
std::optional<Id> Context::dragged_id() const { return impl_->dragged; }
void Context::stop_dragging() { impl_->dragged.reset(); }
bool Context::is_pointer_over_area() const {
    const auto& pos = impl_->input.pointer.latest_pos;
    if (!pos) return false;
    auto top = impl_->top_layer_at(*pos);
    return top && !(*top == LayerId::background());
}
std::optional<Id> Context::hovered_id() const { return impl_->hovered; }
bool Context::widget_seen(Id id) const { return impl_->widget_index.count(id) || impl_->widget_index_prev.count(id); }
std::optional<WidgetRect> Context::widget_rect(Id id) const {
    // This pass's place is preferred; a widget not yet drawn in it is answered with its place in
    // the last one.
    if (auto it = impl_->widget_index.find(id); it != impl_->widget_index.end()) return impl_->widgets[it->second];
    if (const WidgetRect* w = impl_->prev_widget(id)) return *w;
    return std::nullopt;
}

void Context::set_scroll_target(size_t axis, ScrollTarget target) {
    if (axis < 2) impl_->scroll_target[axis] = target;
}
std::optional<Context::ScrollTarget> Context::take_scroll_target(size_t axis) {
    if (axis >= 2) return std::nullopt;
    auto t = impl_->scroll_target[axis];
    // Cleared on reading, so one scroll area acts on the target and those around it find none.
    // Targets nobody takes are dropped by the next begin_pass.
    impl_->scroll_target[axis].reset();
    return t;
}
Vec2 Context::take_scroll_delta(Vec2 mask) {
    Vec2& s = impl_->input.smooth_scroll_delta;
    // The mask selects the axes: with a delta of (3, 10) and a mask of (0, 1), 10 is taken down
    // the page and 3 is left sideways for an area that asks later. An inner area has to ask before
    // the outer one to come first.
    Vec2 taken{s.x * mask.x, s.y * mask.y};
    s -= taken;
    return taken;
}

void Context::hide_tooltip(Id widget) {
    std::erase_if(impl_->tooltips, [&](const TooltipRequest& t) { return t.widget == widget; });
    // Remembered for the rest of the pass, so hiding works whether the tooltip is asked for before
    // or after this call.
    impl_->tooltips_hidden.push_back(widget);
}

void Context::show_tooltip_text(Id widget, Rect widget_rect, std::string text) {
    if (std::find(impl_->tooltips_hidden.begin(), impl_->tooltips_hidden.end(), widget) != impl_->tooltips_hidden.end())
        return;
    for (TooltipRequest& t : impl_->tooltips)
        if (t.widget == widget) {
            // Several tooltips for one widget become lines of a single one, placed by the
            // rectangle of the first request.
            t.text += "\n" + text;
            return;
        }
    impl_->tooltips.push_back({widget, widget_rect, std::move(text)});
}

void Context::set_record_widgets(bool record) { impl_->record = record; }
bool Context::recording_widgets() const { return impl_->record; }
void Context::record_widget(WidgetInfo info) {
    if (impl_->record) impl_->widgets_cur.push_back(std::move(info));
}
void Context::record_text(ShownText text) {
    if (impl_->record) impl_->texts_cur.push_back(std::move(text));
}
// Filled when a pass ends, so turning recording on shows results only after the next finished
// pass, and reading during a pass gives the last one's.
const std::vector<WidgetInfo>& Context::widgets_shown() const { return impl_->widgets_last; }
const std::vector<ShownText>& Context::texts_shown() const { return impl_->texts_last; }

// Counts for the current pass only and must be set again in each one. With several modals the last
// call wins, so the topmost has to be the last to set it.
void Context::set_modal_layer(LayerId layer) { impl_->modal_layer = layer; }
std::optional<LayerId> Context::modal_layer() const { return impl_->active_modal(); }
bool Context::keyboard_blocked(LayerId layer) const { return impl_->beneath(layer, impl_->active_modal()); }
bool Context::focus_visible() const { return impl_->memory.focused && impl_->memory.focus_by_keyboard; }
std::optional<Rect> Context::focus_ring_shown() const { return impl_->focus_ring_last; }
void Context::set_report_id_clashes(bool report) { impl_->report_id_clashes = report; }
const std::vector<IdClash>& Context::id_clashes() const { return impl_->id_clashes_last; }

void Context::add_end_pass_hook(Id key, std::function<void(Context&)> hook) {
    for (auto& [k, h] : impl_->end_pass_hooks)
        if (k == key) {
            // Replaced in place, so a caller can register its hook in every pass without adding
            // copies, and the running order stays that of the first registration.
            h = std::move(hook);
            return;
        }
    impl_->end_pass_hooks.emplace_back(key, std::move(hook));
}

std::string Context::save_memory() const { return impl_->memory.save(); }
bool Context::load_memory(std::string_view text) { return impl_->memory.load(text); }

}  // namespace gui
