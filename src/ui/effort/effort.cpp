/*
 * Draws the control that picks the thinking effort and turns a pick into a stored setting. The
 * chip paints itself from the configured level and hosts the popup; the popup runs the menu once
 * per pass, and the menu reports picks in a MenuResult instead of touching the app. The popup code
 * then hands a choice to set_effort, which saves it, and passes the drag preview to the app for
 * the glow to read. Slider motion lives between frames in the UI's temporary data, keyed by the
 * slider's id. The glow style is shared through one atomic byte, which the glow code writes and
 * the chip, menu and shimmer read.
 */
#include "src/ui/effort/effort.hpp"

#include "src/app/app.hpp"
#include "src/core/text.hpp"

#include "gui/popup.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane::ui::effort {

namespace {

using gui::Color;

// Holds Magical until set_current_glow_style is first called, so the accents have a defined style
// from the start.
std::atomic<uint8_t> glow_style_byte{static_cast<uint8_t>(app::GlowStyle::Magical)};

uint8_t clamp_byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Colour c with alpha a (0..255) premultiplied.
Color with_alpha(Color c, float alpha) {
    // Alpha is a byte value here, not a fraction: callers pass products such as a * 235, and
    // clamp_byte cuts off what falls outside 0..255.
    const uint8_t a = clamp_byte(alpha);
    const auto mul = [a](uint8_t v) {
        unsigned x = static_cast<unsigned>(v) * a;
        // Divides by 255 with rounding, using shifts alone. For v = 200 and a = 128, x is 25600
        // and the result is 100; for 255 and 255 it is exactly 255, so full alpha leaves a colour
        // unchanged.
        return static_cast<uint8_t>((x + 128 + ((x + 128) >> 8)) >> 8);
    };
    return {mul(c.r), mul(c.g), mul(c.b), a};
}

// The result is opaque whatever alpha the inputs carry, so translucency has to be applied
// afterwards with with_alpha.
Color lerp_colour(Color a, Color b, float t) {
    const auto ch = [t](uint8_t x, uint8_t y) {
        return clamp_byte(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t);
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

float smoothstep01(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // The slope is zero at both ends, so a value driven by this starts and stops softly: 0.25
    // gives about 0.16, 0.5 gives 0.5.
    return t * t * (3 - 2 * t);
}

// Six per-particle random numbers of the embers, each in [0, 1).
float ember_random(uint64_t i, uint64_t k) {
    // A pure hash of particle index and key: the same ember gets the same numbers in each frame,
    // so no particle state has to be stored. The modulo limits the result to steps of 0.0001.
    const uint64_t q = i * 0x9e3779b97f4a7c15ULL;
    uint64_t z = q ^ k;
    z = (z ^ (z >> 29)) * 0xbf58476d1ce4e5b9ULL;
    return static_cast<float>((z ^ (z >> 32)) % 10000) / 10000.0f;
}

// One key per property. They must differ, or two properties of an ember would get the same number
// and move in lockstep.
constexpr uint64_t EMBER_SPEED = 0x9eafa96323123d24ULL;
constexpr uint64_t EMBER_OFFSET = 0x3a3a58a83dcf081ULL;
constexpr uint64_t EMBER_RATE = 0xcd8b9dd94572573bULL;
constexpr uint64_t EMBER_HEIGHT = 0x6897a1b1e4a7a3deULL;
constexpr uint64_t EMBER_PHASE = 0x327f9a00a63d0a98ULL;
constexpr uint64_t EMBER_SIZE = 0x977396280707bdf5ULL;

constexpr float KNOB_CORNER = 9;
constexpr float TRACK_INSET = 18;

// The slider's eased position: where it started, where it goes, and since when.
struct SlideState {
    // Positions are fractions of the knob's travel, 0 at "none" and 1 at "max"; start is in the
    // UI's input time, in seconds.
    float from = 0;
    float to = 0;
    double start = 0;
};

// An absent level and an unknown text both give 0, the same as "none". Callers that must tell
// these apart have to check the level itself, as effort_menu does with its valid flag.
int level_position(const std::optional<std::string>& level) {
    if (!level) return 0;
    auto pos = is_valid_effort(*level);
    return pos ? static_cast<int>(*pos) : 0;
}

std::shared_ptr<const gui::TextBlock> plain_text(gui::Ui& ui, const std::string& text, float size, Color colour) {
    return ui.painter().layout_no_wrap(text, gui::FontSelection{size, gui::FontFamily::proportional()}, colour);
}

// The fill of the slider: strips whose ends follow the track's rounded ends.
void paint_fill(gui::Painter& painter, gui::Rect track, float fill_end, float maxness, const Accent& accent) {
    // Half of the 34 high track, so the ends are full half circles. It has to change together with
    // the track height and the corner radius in effort_menu.
    constexpr float r = 17;
    const auto inset_at = [&](float x) {
        const float dx = std::min(x - track.min.x, track.max.x - x);
        // Height lost at top and bottom where the round end cuts in, from the circle equation. At
        // the very end the inset is 17, 5 px in it is about 5, and from 17 px on it is 0. The
        // inner max keeps the square root's argument from going negative.
        return dx < r ? r - std::sqrt(std::max(r * r - (r - dx) * (r - dx), 0.0f)) : 0.0f;
    };
    const Color neutral = gui::rgb(0x6b, 0x63, 0x8a);
    kestrine::Mesh mesh;
    const auto add_strip = [&](float x) {
        const float inset = inset_at(x);
        // Measured over the whole track, not over the fill, so the gradient stays in place while
        // the fill grows or shrinks.
        const float t = std::clamp((x - track.min.x) / track.width(), 0.0f, 1.0f);
        const Color g = lerp_colour(accent.a, accent.b, t);
        const Color c = lerp_colour(neutral, g, maxness);
        const uint32_t base = mesh.vertex_count();
        mesh.colored_vertex({x, track.min.y + inset}, c);
        mesh.colored_vertex({x, track.max.y - inset}, c);
        // The first strip has no predecessor to join. From the second on, base - 2 and base - 1
        // are the previous top and bottom vertices, and two triangles close the gap.
        if (base >= 2) {
            mesh.add_triangle(base - 2, base - 1, base);
            mesh.add_triangle(base - 1, base + 1, base);
        }
    };
    float x = track.min.x;
    // The counter bounds the loop even if adding the step no longer moves x.
    for (int guard = 0; guard < 100000 && x < fill_end; ++guard) {
        add_strip(x);
        // Looking 6 px ahead as well makes the fine steps begin before the right-hand curve, so a
        // wide step can't cut across it. Straight parts need no more than one strip per 6 px.
        const bool curved = inset_at(x) != 0 || inset_at(x + 6) != 0;
        x = std::min(x + (curved ? 1.0f : 6.0f), fill_end);
    }
    add_strip(fill_end);
    // With fill_end at or left of the track's start just one strip exists, which makes no
    // triangle, and nothing is painted.
    if (!mesh.indices.empty()) painter.add(kestrine::Shape::mesh(std::move(mesh)));
}

void paint_embers(gui::Painter& painter, gui::Rect track, float fill_end, float knob_x, float maxness, float intensity,
                  float t) {
    const float span = fill_end - track.min.x;
    // Keeps the fmod and the division below away from zero when the fill has no length.
    const float wrap = std::max(span, 1.0f);
    for (uint64_t i = 0; i < 52; ++i) {
        const float speed = ember_random(i, EMBER_SPEED), offset = ember_random(i, EMBER_OFFSET);
        const float rate = ember_random(i, EMBER_RATE), height = ember_random(i, EMBER_HEIGHT);
        const float phase = ember_random(i, EMBER_PHASE), size = ember_random(i, EMBER_SIZE);
        // Each ember drifts right at 6 to 20 px a second and re-enters at the left once it passes
        // the end of the fill.
        const float x = track.min.x + std::fmod((6 + 14 * speed) * t + offset * span, wrap) / wrap * span;
        const float y = track.min.y + 5 + 24 * height;
        // Fades in over the first 14 px and out over the 10 px before the knob's left edge, which
        // lies 15 px from its centre. This hides the jump when an ember wraps.
        const float fade = std::clamp(std::min((x - track.min.x) / 14, (knob_x - 15 - x) / 10), 0.0f, 1.0f);
        const float wave = 0.5f + 0.5f * std::sin(6.28f * phase + (1.5f + 2.5f * rate) * t);
        const float a = wave * wave * fade * maxness * intensity;
        // Too faint to see, so the shapes are not built.
        if (a < 0.04f) continue;
        const float radius = 0.6f + 1.3f * size * size;
        painter.circle_filled({x, y}, radius, with_alpha(Color::WHITE, a * 235));
        // The radius runs from 0.6 to 1.9 and grows with the square of a random number, so large
        // embers are rare. Those with size above about 0.78 also get a cross of two thin lines.
        if (radius > 1.4f) {
            const gui::Stroke line{0.8f, with_alpha(Color::WHITE, a * 150)};
            const float half = 2.6f * radius;
            painter.line_segment({x - half, y}, {x + half, y}, line);
            painter.line_segment({x, y - half}, {x, y + half}, line);
        }
    }
}

}  // namespace

// The match is exact and case-sensitive. The index doubles as the slider stop and as the index
// into the description table.
std::optional<size_t> is_valid_effort(std::string_view text) {
    for (size_t i = 0; i < LEVELS.size(); ++i) {
        if (LEVELS[i] == text) return i;
    }
    return std::nullopt;
}

std::string effort_label(const std::optional<std::string>& level) {
    if (!level) return "Default";
    if (level->empty()) return "";
    if (*level == "none") return "Off";
    size_t pos = 0;
    // Moves pos past the first character, which may take several bytes, so that a multi-byte
    // letter is not split. If pos did not move, one byte is taken instead. "high" becomes "H" plus
    // "igh"; a text outside LEVELS is labelled the same way.
    core::decode_utf8(*level, pos);
    if (pos == 0) pos = 1;
    return core::to_upper_full(std::string_view(*level).substr(0, pos)) + level->substr(pos);
}

std::string_view effort_description(const std::optional<std::string>& level) {
    if (!level) return "The model's own setting";
    // Parallel to LEVELS: entry i describes level i, so both must be reordered together. The views
    // point at string literals and stay valid after the call.
    static constexpr std::array<std::string_view, 4> TEXTS{"No thinking, answers right away", "Thinks briefly",
                                                           "Thinks things through", "Thinks as long as it needs"};
    auto pos = is_valid_effort(*level);
    return pos ? TEXTS[*pos] : std::string_view();
}

// An absent level is a real value here and means "Default". Each call writes the settings, so
// callers should call it on a change and not once per frame.
void set_effort(app::App& app, std::optional<std::string> level) {
    app.config.reasoning_effort = std::move(level);
    app.save_config();
}

Accent style_accent(app::GlowStyle style) {
    switch (style) {
    case app::GlowStyle::Fire: return {gui::rgb(0x9a, 0x1b, 0x08), gui::rgb(0xff, 0xa0, 0x2e)};
    case app::GlowStyle::Rainbow: return {gui::rgb(0xe8, 0x3a, 0x8c), gui::rgb(0x3a, 0xc8, 0xf0)};
    case app::GlowStyle::Radioactive: return {gui::rgb(0x12, 0x6e, 0x3a), gui::rgb(0x6c, 0xff, 0xa8)};
    // Leaves the switch for the shared return below, which also serves a value that matches no
    // case.
    case app::GlowStyle::Magical: break;
    }
    return {gui::rgb(0x3b, 0x1c, 0x8c), gui::rgb(0x9b, 0x6b, 0xf5)};
}

app::GlowStyle current_glow_style() { return static_cast<app::GlowStyle>(glow_style_byte.load()); }
void set_current_glow_style(app::GlowStyle style) { glow_style_byte.store(static_cast<uint8_t>(style)); }

std::array<Color, 3> max_bar_colours(app::GlowStyle style) {
    const Accent accent = style_accent(style);
    // Moves a channel 35 % of the way to white: 107 becomes 158. The middle bar is then the
    // halfway mix of the dark accent and this lifted one, giving a ramp over the three bars.
    const auto lift = [](uint8_t c) { return static_cast<uint8_t>(c + (255 - c) * 0.35f); };
    const Color b2{lift(accent.b.r), lift(accent.b.g), lift(accent.b.b), 255};
    return {accent.a, lerp_colour(accent.a, b2, 0.5f), b2};
}

gui::TextLayoutRequest shimmer_label(std::string_view text, float size, float time, float strength) {
    std::vector<std::string_view> chars;
    // Splits by character, not by byte, since each one becomes its own coloured span. The step of
    // one byte guarantees progress if the decoder does not advance.
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        core::decode_utf8(text, pos);
        if (pos == start) ++pos;
        chars.push_back(text.substr(start, pos - start));
    }
    const float n = static_cast<float>(std::max<size_t>(chars.size(), 1));
    const float cycle = time / 1.6f;
    // The highlight runs from -0.3 to 1.3 while the characters sit at k / n in 0..1. It starts and
    // ends beyond its reach of 0.25 from the text, so the restart is not seen as a jump.
    const float sweep = (cycle - std::trunc(cycle)) * 1.6f - 0.3f;
    const Color base = style_accent(current_glow_style()).b;
    gui::TextLayoutRequest request;
    request.wrap.width_limit = std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < chars.size(); ++k) {
        // Brightness falls linearly with distance and is 0 from 0.25 on. For "Max" at 0.3 s the
        // sweep is at 0: the "M" is fully lit, while the "a" at 0.33 is still in the base colour.
        const float h = std::clamp(std::clamp(1 - 4 * std::abs(sweep - static_cast<float>(k) / n), 0.0f, 1.0f) * strength,
                                   0.0f, 1.0f);
        const Color c{clamp_byte(base.r + (243 - base.r) * h), clamp_byte(base.g + (238 - base.g) * h),
                      clamp_byte(base.b + (255 - base.b) * h), 255};
        request.append(chars[k], 0, kestrine::text::TextSpanFormat::simple({size, gui::FontFamily::proportional()}, c));
    }
    return request;
}

float magnetic_value(float u) {
    // Within about 0.093 of a stop the offset shrinks smoothly; farther out u comes back
    // unchanged, so there is no jump midway between stops. For u = 0.38 the nearest stop is 0.333,
    // h is 0.5, and the result is about 0.357.
    const float n = std::round(3 * u) / 3;
    const float d = u - n;
    const float h = std::min(std::abs(d) / 0.093333334f, 1.0f);
    return n + d * h * h * (3 - 2 * h);
}

size_t picked_stop(float x, float left, float width) {
    // Uses the same inset as the knob's travel in effort_menu, so the stop picked is the one drawn
    // nearest. With a width of 300 the travel is 264; a pointer 100 px in gives 0.31, and 3 times
    // that rounds to stop 1. Positions in the margins clamp to the end stops.
    const float u = std::clamp((x - left - TRACK_INSET) / (width - 2 * TRACK_INSET), 0.0f, 1.0f);
    return static_cast<size_t>(std::lround(3 * u));
}

float effort_chip_width(const app::App& app, gui::Ui& ui) {
    const std::optional<std::string> level = app.config.reasoning_effort;
    if (!level || level->empty()) return EFFORT_CHIP_MIN_WIDTH;
    // The 43 is the label's offset of 33 plus 10 px of right margin. effort_chip uses the same
    // sum, and the two must stay equal for a caller's layout to fit.
    return plain_text(ui, effort_label(level), 14, Color{})->size.x + 43;
}

void effort_chip(app::App& app, gui::Ui& ui, const Palette& pal) {
    // A copy, not a reference: the popup below may overwrite the config through set_effort, and
    // the code after that still reads the level this frame began with.
    const std::optional<std::string> level = app.config.reasoning_effort;
    const int position = level_position(level);
    const bool is_max = level && *level == "max";
    const double now = ui.input().time;

    std::shared_ptr<const gui::TextBlock> label;
    if (level && !level->empty()) {
        label = is_max ? ui.ctx().layout_request(shimmer_label("Max", 14, static_cast<float>(now), 1))
                       : plain_text(ui, effort_label(level), 14, pal[Muted]);
    }
    // Too narrow a row keeps the bars, which still open the menu that names the level.
    if (label && ui.available_width() < label->size.x + 43) label.reset();
    const float width = label ? label->size.x + 43 : EFFORT_CHIP_MIN_WIDTH;
    const gui::Rect rect = ui.allocate_exact_size({width, 34}, gui::Sense::none()).first;
    // The spoken name contains the level even when the label was dropped for lack of room.
    gui::Response chip = ui.interact_with_role(rect, ui.id().with("effort_chip"), gui::Sense::click_only(),
                                               gui::WidgetRole::Button, "Thinking: " + effort_label(level));
    const bool hovered = chip.hovered();
    if (hovered) ui.painter().rect_filled(rect, gui::CornerRadius::same(17), pal[IconHover]);

    // Three bars and two gaps take 14 px from x = 12 to 26; with 10 px of margin that is
    // EFFORT_CHIP_MIN_WIDTH. The tallest bar is 14 high, so ending 7 below the centre centres it.
    const float x0 = rect.min.x + 12, bottom = rect.center().y + 7;
    const float bar = 10.0f / 3.0f;
    const std::array<float, 3> heights{0.45f * 14, 0.72f * 14, 14};
    const std::array<Color, 3> max_colours = max_bar_colours(current_glow_style());
    for (int i = 0; i < 3; ++i) {
        Color c;
        // Below "max" the position counts the lit bars: "low" lights one, "high" two. For "none",
        // "Default" and unknown texts the position is 0 and all three stay dim.
        if (is_max) c = max_colours[i];
        else c = position > i ? (hovered ? pal[Text] : pal[Muted]) : pal[Muted].scaled(0.3f);
        const float left = x0 + static_cast<float>(i) * (bar + 2);
        ui.painter().rect_filled(gui::Rect{{left, bottom - heights[i]}, {left + bar, bottom}},
                                 gui::CornerRadius::same(1), c);
    }
    if (label) ui.painter().galley({rect.min.x + 33, rect.center().y - label->size.y / 2}, label, pal[Muted]);
    // The shimmer, like the glow, moves at most 30 times a second.
    if (is_max) ui.ctx().request_repaint_after(1.0 / 30);
    chip.on_hover_text("Thinking: " + effort_label(level));

    const gui::Id popup_id = ui.id().with("effort_popup");
    // A one-time request to open the popup. It is cleared at once, and the toggle runs just when
    // the popup is closed, so a request can't close an open one.
    if (app.pending_popup && *app.pending_popup == "effort") {
        app.pending_popup.reset();
        if (!ui.ctx().memory().is_popup_open(popup_id)) ui.ctx().memory().toggle_popup(popup_id);
    }
    // Has to come before the popup is run: effort_popup sets the preview again while the menu is
    // shown. Without the reset, a preview would outlive the menu and keep overriding the stored
    // level in the glow.
    app.glow_preview.reset();
    if (chip.clicked()) ui.ctx().memory().toggle_popup(popup_id);
    gui::popup_below_widget(
        ui, popup_id, chip,
        gui::PopupOptions{.width = EFFORT_POPUP_WIDTH, .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
        [&](gui::Ui& body) { effort_popup(body, app, pal, level); });
}

void effort_popup(gui::Ui& ui, app::App& app, const Palette& pal, const std::optional<std::string>& level) {
    MenuResult result = effort_menu(ui, pal, level);
    app.glow_preview = result.preview;
    // The outer optional says whether something was picked; the inner one, absent for "Default",
    // is the value passed on.
    if (result.choice) set_effort(app, std::move(*result.choice));
    if (level && *level == "max") ui.ctx().request_repaint();
}

MenuResult effort_menu(gui::Ui& ui, const Palette& pal, const std::optional<std::string>& level) {
    MenuResult result;
    const float W = ui.available_width();
    const double now = ui.input().time;
    const float t = static_cast<float>(now);
    // Position alone can't tell "none" from an absent or unknown level. This flag decides whether
    // the slider has a fill and a white knob, and whether stop 0 counts as a change.
    const bool valid = level && is_valid_effort(*level).has_value();
    const int position = level_position(level);
    const Accent accent = style_accent(current_glow_style());

    ui.add_space(4);
    const gui::Rect header = ui.allocate_exact_size({W, 22}, gui::Sense::none()).first;
    auto title = plain_text(ui, "Thinking", 15.5f, pal[Text]);
    ui.painter().galley({header.min.x, header.center().y - title->size.y / 2}, title, pal[Text]);

    ui.add_space(10);
    const gui::Rect track = ui.allocate_exact_size({W, 34}, gui::Sense::none()).first;
    const gui::Id slider_id = ui.id().with("effort_slider");
    gui::Response slider = ui.interact_with_role(track, slider_id, gui::Sense::click_and_drag(),
                                                 gui::WidgetRole::Slider, "Thinking", false);
    // The knob's centre travels between these insets. As the knob is 30 wide, 3 px of track remain
    // beyond it at either end.
    const float x0 = track.min.x + TRACK_INSET, w = track.width() - 2 * TRACK_INSET;
    const bool dragging = slider.dragged();
    // Where the pointer is now while dragging; where it was pressed or let go otherwise.
    const std::optional<gui::Pos2> pointer = dragging ? ui.ctx().pointer_hover_pos() : slider.interact_pointer_pos();

    float target = valid ? static_cast<float>(position) / 3 : 0;
    // While dragging, the knob follows the pointer with the pull toward the stops; the level
    // itself does not change until the release.
    if (dragging && pointer) target = magnetic_value(std::clamp((pointer->x - x0) / w, 0.0f, 1.0f));

    const gui::Id anim_id = slider_id.with("slide");
    auto stored = ui.data().get_temp<SlideState>(anim_id);
    float shown = target;
    if (dragging || !stored) {
        // During a drag, and on the first frame, the knob sits on the target without easing.
        // Storing that position lets a later slide begin where the drag ended.
        ui.data().insert_temp(anim_id, SlideState{target, target, now});
    } else {
        const float k = std::clamp(static_cast<float>((now - stored->start) / 0.28), 0.0f, 1.0f);
        // A cubic ease-out over 0.28 s: halfway through the time, 87.5 % of the distance is
        // covered.
        shown = stored->from + (stored->to - stored->from) * (1 - (1 - k) * (1 - k) * (1 - k));
        // A new target starts a new slide from the place now shown, so a change in mid-slide
        // causes no jump. On the release frame the target is still the old level; the new one
        // arrives with the next frame and redirects the slide.
        if (std::abs(stored->to - target) > 0.0001f) ui.data().insert_temp(anim_id, SlideState{shown, target, now});
        if (now - stored->start < 0.28) ui.ctx().request_repaint();
    }

    const bool fill_shown = dragging || valid;
    // Zero up to the "high" stop, then rising to 1 at "max"; halfway between them it is 0.5. It
    // controls how far the fill, embers, shimmer and halo are blended in.
    const float maxness = fill_shown ? smoothstep01((shown - 2.0f / 3.0f) / (1.0f / 3.0f)) : 0;
    const float intensity = 0.35f + 0.65f * (dragging ? shown : static_cast<float>(position) / 3);

    // The value label at the header's right end.
    std::optional<std::string> shown_level = level;
    // Names the stop nearest to the knob. The shown value stays in 0..1 during a drag, so the
    // index stays in 0..3.
    if (dragging) shown_level = std::string(LEVELS[static_cast<size_t>(std::lround(3 * shown))]);
    const std::string value_text = effort_label(shown_level);
    std::shared_ptr<const gui::TextBlock> value;
    // The shimmer can start before the label reads "Max": at 0.8 the label is still "High", and
    // maxness is about 0.35.
    if (maxness > 0.02f) {
        value = ui.ctx().layout_request(shimmer_label(value_text, 15.5f, t, maxness));
    } else {
        const bool muted = !shown_level || *shown_level == "none";
        value = plain_text(ui, value_text, 15.5f, muted ? pal[Muted] : accent.b);
    }
    ui.painter().galley({header.max.x - value->size.x, header.center().y - value->size.y / 2}, value, pal[Muted]);

    gui::Painter& painter = ui.painter();
    painter.rect_filled(track, gui::CornerRadius::same(17), pal[Muted].scaled(0.28f));
    const float knob_x = x0 + shown * w;
    // Reaches 3 px past the knob's right edge, and at "max" exactly to the end of the track; the
    // min guards against rounding beyond it.
    const float fill_end = std::min(knob_x + 18, track.max.x);
    if (fill_shown) paint_fill(painter, track, fill_end, maxness, accent);
    if (maxness > 0.02f) paint_embers(painter, track, fill_end, knob_x, maxness, intensity, t);
    const float mid = track.center().y;
    for (int k = 0; k < 4; ++k) {
        const float tx = x0 + static_cast<float>(k) * w / 3;
        // Leaves out the dot under the knob and those that would touch its edge.
        if (std::abs(tx - knob_x) > 18) painter.circle_filled({tx, mid}, 1.6f, Color{70, 70, 70, 70});
    }
    const gui::Rect knob = gui::rect_from_center_size({knob_x, mid}, {30, 28});
    painter.rect_filled(knob.translate({0, 1.5f}).expand(1), gui::CornerRadius::same(10), Color{0, 0, 0, 60});
    painter.rect_filled(knob, gui::CornerRadius::same(KNOB_CORNER), fill_shown ? Color::WHITE : gui::rgb(150, 150, 150));
    if (maxness > 0.02f) {
        const float pulse = std::sin(2.2f * t) * 0.25f + 0.75f;
        // Three halos from large and faint to small and strong add up to a soft glow. They also
        // cover the knob, which is why it is painted once more after them.
        painter.rect_filled(knob.expand(6), gui::CornerRadius::same(15), with_alpha(accent.b, 22 * maxness * pulse));
        painter.rect_filled(knob.expand(3.5f), gui::CornerRadius::same(12), with_alpha(accent.b, 45 * maxness * pulse));
        painter.rect_filled(knob.expand(1.5f), gui::CornerRadius::same(10), with_alpha(accent.b, 90 * maxness * pulse));
        painter.rect_filled(knob, gui::CornerRadius::same(KNOB_CORNER), Color::WHITE);
    }

    if (slider.clicked() || slider.drag_stopped()) {
        std::optional<gui::Pos2> at = pointer ? pointer : ui.ctx().pointer_hover_pos();
        if (at) {
            const size_t j = picked_stop(at->x, track.min.x, track.width());
            // Reports a pick only when it changes something, so a release on the current stop
            // writes no settings. With "Default" active the position is 0 too, and the valid test
            // is what still lets a click on the first stop choose "none".
            if (!valid || static_cast<int>(j) != position) result.choice = std::optional<std::string>(std::string(LEVELS[j]));
        }
    }
    const std::string_view description = effort_description(level);
    if (!description.empty()) slider.on_hover_text(std::string(description));
    if (dragging) ui.ctx().set_cursor_icon(gui::CursorIcon::Grabbing);
    else if (slider.hovered()) ui.ctx().set_cursor_icon(gui::CursorIcon::Grab);

    ui.add_space(4);
    const gui::Rect ends = ui.allocate_exact_size({W, 16}, gui::Sense::none()).first;
    auto off = plain_text(ui, "Off", 12.5f, pal[Muted]);
    auto max = plain_text(ui, "Max", 12.5f, pal[Muted]);
    painter.galley({ends.min.x + 4, ends.center().y - off->size.y / 2}, off, pal[Muted]);
    painter.galley({ends.max.x - 4 - max->size.x, ends.center().y - max->size.y / 2}, max, pal[Muted]);

    ui.add_space(6);
    bool default_picked = false;
    ui.horizontal([&](gui::Ui& row) { default_picked = default_effort_row(row, pal, level); });
    // The outer optional is set and the inner one is empty. Assigning std::nullopt here would
    // instead mean that nothing was picked.
    if (default_picked) result.choice = std::optional<std::string>();
    ui.add_space(4);
    ui.ctx().request_repaint();

    // Set only during a drag, to false below the end, so that dragging away from "max" hides the
    // glow before the release. The pull helps to reach the limit: a pointer at 0.96 gives a target
    // of about 0.984.
    if (dragging) result.preview = target > 0.98f;
    return result;
}

bool default_effort_row(gui::Ui& ui, const Palette& pal, const std::optional<std::string>& level) {
    // The normal text colour marks "Default" as the current setting; it is muted once a level is
    // stored.
    gui::Response link =
        ui.add(gui::Label(gui::RichText("Default").color(level ? pal[Muted] : pal[Text])).sense(gui::Sense::click_only()));
    link.on_hover_text("Use the model's own setting");
    if (link.hovered()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
    ui.label(gui::RichText("\u00B7").color(pal[Muted]));
    ui.label(gui::RichText(std::string(effort_description(level))).size(14).color(pal[Muted]));
    // A click while no level is stored reports nothing, which avoids saving an unchanged setting.
    return link.clicked() && level.has_value();
}

}  // namespace corvane::ui::effort
