/*
 * Turns an icon kind, a rectangle and a colour into a list of shapes to paint. `icon_shapes`
 * builds an `IconGrid` from the rectangle, wraps it with the colour and the output vector in a
 * `Painter`, and hands that to `paint`, whose switch holds one drawing per kind. The drawings are
 * written in units of a 20 by 20 grid with (10, 10) at the centre, and `IconGrid::at` maps them to
 * the screen. Shapes are appended in call order, so a later one lies over an earlier one.
 */
#include "src/ui/widgets/icons.hpp"

#include "src/ui/look/point_lists.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace corvane::ui::icons {

namespace {

using kestrine::Color;
using kestrine::Point;
using kestrine::Rectangle;
using kestrine::Shape;
using kestrine::Stroke;

constexpr float PI = std::numbers::pi_v<float>;

// Indexed by the numeric value of `IconKind`, so the order here must match the enum's exactly. A
// list that is too short still compiles and leaves empty names at the end.
constexpr std::array<std::string_view, ICON_COUNT> NAMES{
    "Sidebar", "TemporaryChat", "Controls", "Plus", "ChevronDown", "ArrowUp", "Stop", "Integrations",
    "Tools", "Close", "Search", "Edit", "Copy", "Info", "ThumbsUp", "ThumbsDown",
    "Regenerate", "Delete", "Continue", "NewChat", "Document", "Workspace", "Folder", "ChevronRight",
    "More", "Pin", "Share", "Download", "Archive", "Settings", "Keyboard", "Theme",
    "SignOut", "User", "Server", "Eye", "EyeOff", "Sparkles", "Microphone", "Check",
    "Chat", "Code", "Terminal", "Lock", "File", "Speaker", "Fork", "Tag",
};

// A position in grid units. Being a type apart from `Point`, it marks which helpers still map
// through the grid and which take points already on screen.
struct GridPoint {
    float x;
    float y;
};

// Adds the primitives of one icon in grid coordinates.
class Painter {
public:
    // The grid and the output vector are held by reference, so both must outlive the painter;
    // `icon_shapes` keeps them alive for the length of the call.
    Painter(const IconGrid& grid, Color colour, std::vector<Shape>& out) : g(grid), c(colour), out(out) {}

    const IconGrid& g;

    float u() const { return g.unit; }
    app::Point centre() const { return {g.centre.x, g.centre.y}; }

    void line(GridPoint a, GridPoint b) { line_w(a, b, g.stroke); }
    // The end points are in grid units but `width` is in screen points, which is why callers pass
    // products such as `2 * u`. A bare 2 would not grow with the icon.
    void line_w(GridPoint a, GridPoint b, float width) {
        out.push_back(Shape::line_segment(g.at(a.x, a.y), g.at(b.x, b.y), Stroke{width, c}));
    }
    void polyline(std::initializer_list<GridPoint> pts) { path(to_screen(pts), false); }
    void polygon(std::initializer_list<GridPoint> pts) { path(to_screen(pts), true); }
    // For curves computed straight in screen coordinates: the points skip `IconGrid::at`, since
    // mapping them again would scale and shift them twice.
    void polyline_screen(const std::vector<app::Point>& pts, float width) { path(convert(pts), false, width); }
    // Sets a fill and no stroke, unlike `path`, so the area ends at the outline itself without
    // half a stroke width added around it.
    void filled_polygon_screen(std::vector<Point> pts) {
        kestrine::PathShape shape;
        shape.points = std::move(pts);
        shape.closed = true;
        shape.fill = c;
        out.push_back(std::move(shape));
    }
    // The radius is in grid units and measures to the middle of the outline. The fill is
    // transparent, so lines drawn beneath the circle would show through it.
    void circle(GridPoint centre, float radius) {
        out.push_back(kestrine::CircleShape{g.at(centre.x, centre.y), radius * u(), Color::TRANSPARENT,
                                            Stroke{g.stroke, c}});
    }
    void dot(GridPoint centre, float radius) {
        out.push_back(kestrine::CircleShape{g.at(centre.x, centre.y), radius * u(), c, Stroke{}});
    }
    void rounded_rect(GridPoint a, GridPoint b, float radius) { rect(a, b, radius, false); }
    void filled_rounded_rect(GridPoint a, GridPoint b, float radius) { rect(a, b, radius, true); }

    void path(std::vector<Point> pts, bool closed) { path(std::move(pts), closed, g.stroke); }
    // Every open or closed stroked path ends up here. `width` is in screen points; the overload
    // without it uses the grid's standard stroke.
    void path(std::vector<Point> pts, bool closed, float width) {
        kestrine::PathShape shape;
        shape.points = std::move(pts);
        shape.closed = closed;
        shape.stroke = kestrine::PathStroke::from(Stroke{width, c});
        out.push_back(std::move(shape));
    }

    // The curve helpers return the application's point type and the shapes need the toolkit's, so
    // the coordinates are copied across one by one.
    static std::vector<Point> convert(const std::vector<app::Point>& pts) {
        std::vector<Point> result;
        result.reserve(pts.size());
        for (const auto& p : pts) result.push_back({p.x, p.y});
        return result;
    }

private:
    std::vector<Point> to_screen(std::initializer_list<GridPoint> pts) const {
        std::vector<Point> result;
        result.reserve(pts.size());
        for (const auto& p : pts) result.push_back(g.at(p.x, p.y));
        return result;
    }
    // `a` is the upper left corner and `b` the lower right, because they become the rectangle's
    // minimum and maximum unchanged. The radius is scaled, then clamped to 0..255 before the cast,
    // as converting a float outside the range of `uint8_t` is undefined. With a unit of 1.4, a
    // radius of 2.5 becomes 3.5 and is stored as 3.
    void rect(GridPoint a, GridPoint b, float radius, bool filled) {
        kestrine::RectShape shape;
        shape.rect = Rectangle{g.at(a.x, a.y), g.at(b.x, b.y)};
        // Whole points, cut rather than rounded.
        shape.corner_radius = kestrine::CornerRadius::same(static_cast<uint8_t>(std::clamp(radius * u(), 0.0f, 255.0f)));
        if (filled) {
            shape.fill = c;
        } else {
            shape.stroke = Stroke{g.stroke, c};
            // Centres the outline on the rectangle's edge, so that lines which end on that edge in
            // grid coordinates meet the middle of the stroke.
            shape.stroke_kind = kestrine::StrokeKind::Middle;
        }
        out.push_back(std::move(shape));
    }

    Color c;
    std::vector<Shape>& out;
};

// n + 1 points of an arc around a grid point, radius in units.
std::vector<Point> arc(const IconGrid& g, GridPoint centre, float radius, float a0, float a1, int n) {
    std::vector<Point> pts;
    pts.reserve(static_cast<size_t>(n) + 1);
    Point c = g.at(centre.x, centre.y);
    for (int i = 0; i <= n; ++i) {
        // Angles are in radians and both ends are included, so `n` must be above zero. Since y
        // grows downwards on screen, rising angles run clockwise: 0 is to the right and PI / 2 is
        // at the bottom.
        float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n);
        pts.push_back({c.x + radius * g.unit * std::cos(a), c.y + radius * g.unit * std::sin(a)});
    }
    return pts;
}

// Shared by `Eye` and `EyeOff`, so the two stay identical apart from the slash. The lids come back
// as screen points and need the stroke width passed along; the pupil is given in grid units.
void eye(Painter& p) {
    p.polyline_screen(icons::eye_upper_lid(p.centre(), p.u()), p.g.stroke);
    p.polyline_screen(icons::eye_lower_lid(p.centre(), p.u()), p.g.stroke);
    p.circle({10, 10}, 2.3f);
}

// Adds the drawing for one kind. There is no default case, so a value outside the enum adds
// nothing. Plain numbers are grid units, while lengths multiplied by `u` are screen points, needed
// for explicit widths and for the helpers that work on screen.
void paint(IconKind kind, Painter& p) {
    const IconGrid& g = p.g;
    const float u = g.unit;
    switch (kind) {
    case IconKind::Sidebar:
        p.rounded_rect({3, 4}, {17, 16}, 2.5f);
        p.line({8, 4}, {8, 16});
        break;
    case IconKind::TemporaryChat:
        // Eight dashes start 45 degrees apart and span 22.5 degrees, which leaves gaps of the same
        // size: for k = 1 the dash runs from 45 to 67.5 degrees.
        for (int k = 0; k < 8; ++k) {
            float a0 = static_cast<float>(k) * PI / 4;
            p.polyline_screen(icons::arc_dash_points(p.centre(), 6.8f * u, a0, a0 + PI / 8), g.stroke);
        }
        break;
    case IconKind::Controls:
        // The sliders' tracks are cut where the knobs sit, because the knobs are not filled. The
        // first knob is at x = 13 with radius 1.8, so its track stops at 11.2 and resumes at 14.8.
        p.line({3.5f, 5.5f}, {11.2f, 5.5f});
        p.line({14.8f, 5.5f}, {16.5f, 5.5f});
        p.circle({13, 5.5f}, 1.8f);
        p.line({3.5f, 10}, {5.2f, 10});
        p.line({8.8f, 10}, {16.5f, 10});
        p.circle({7, 10}, 1.8f);
        p.line({3.5f, 14.5f}, {9.7f, 14.5f});
        p.line({13.3f, 14.5f}, {16.5f, 14.5f});
        p.circle({11.5f, 14.5f}, 1.8f);
        break;
    case IconKind::Plus:
        p.line({10, 4}, {10, 16});
        p.line({4, 10}, {16, 10});
        break;
    case IconKind::ChevronDown:
        p.polyline({{5.5f, 8}, {10, 12.5f}, {14.5f, 8}});
        break;
    case IconKind::ArrowUp:
        p.line_w({10, 15}, {10, 5}, 2 * u);
        // Goes through `path` because `polyline` would use the standard stroke. The head must have
        // the same width as the shaft, which ends at the head's tip, (10, 5).
        p.path({g.at(5.5f, 9.5f), g.at(10, 5), g.at(14.5f, 9.5f)}, false, 2 * u);
        break;
    case IconKind::Stop:
        p.filled_rounded_rect({6, 6}, {14, 14}, 1.5f);
        break;
    case IconKind::Integrations:
        // Four equal diamonds, 2.6 units from middle to corner, whose middles lie 5.5 units from
        // the icon's centre. Moving one means shifting its four points together.
        p.polygon({{10, 1.9f}, {12.6f, 4.5f}, {10, 7.1f}, {7.4f, 4.5f}});
        p.polygon({{15.5f, 7.4f}, {18.1f, 10}, {15.5f, 12.6f}, {12.9f, 10}});
        p.polygon({{10, 12.9f}, {12.6f, 15.5f}, {10, 18.1f}, {7.4f, 15.5f}});
        p.polygon({{4.5f, 7.4f}, {7.1f, 10}, {4.5f, 12.6f}, {1.9f, 10}});
        break;
    case IconKind::Tools: {
        // The handle and the head's centre lie on one diagonal, where x + y = 20, and -PI / 4 is
        // that diagonal's direction up and to the right. The handle stops about 3.4 units from the
        // head's centre, within the stroke of the arc of radius 3.9, so the two join.
        p.line_w({4, 16}, {10.8f, 9.2f}, 2.4f * u);
        Point head = g.at(13.2f, 6.8f);
        p.polyline_screen(icons::tools_arc_points({head.x, head.y}, 3.9f * u, -PI / 4), 1.8f * u);
        break;
    }
    case IconKind::Close:
        p.line({5.5f, 5.5f}, {14.5f, 14.5f});
        p.line({14.5f, 5.5f}, {5.5f, 14.5f});
        break;
    case IconKind::Search:
        p.circle({8.5f, 8.5f}, 4.5f);
        p.line({12, 12}, {16, 16});
        break;
    case IconKind::Edit:
        p.polygon({{13.5f, 3.5f}, {16.5f, 6.5f}, {7.5f, 15.5f}, {3.8f, 16.2f}, {4.5f, 12.5f}});
        p.line({11.5f, 5.5f}, {14.5f, 8.5f});
        break;
    case IconKind::Copy:
        p.rounded_rect({7, 7}, {16.5f, 16.5f}, 2);
        // The rear sheet is left open and ends on the front sheet's edges, at (13, 7) and (7, 13).
        // Nothing is filled, so a full outline would show through the front one.
        p.polyline({{13, 7}, {13, 4.8f}, {12, 3.5f}, {4.8f, 3.5f}, {3.5f, 4.8f}, {3.5f, 12}, {4.8f, 13}, {7, 13}});
        break;
    case IconKind::Info:
        p.circle({10, 10}, 7);
        p.line({10, 9}, {10, 13.8f});
        p.dot({10, 6.6f}, 0.9f);
        break;
    case IconKind::ThumbsUp:
        p.polygon({{3.5f, 9}, {6.5f, 9}, {6.5f, 16.5f}, {3.5f, 16.5f}});
        // The hand is an open line that starts and ends on the cuff's right side, x = 6.5, so that
        // side is not stroked twice.
        p.polyline({{6.5f, 9}, {9.5f, 3.5f}, {11, 3.5f}, {11.8f, 5}, {11, 8.5f}, {15.5f, 8.5f}, {16.8f, 10},
                    {15.3f, 15.6f}, {14, 16.5f}, {6.5f, 16.5f}});
        break;
    case IconKind::ThumbsDown:
        // `ThumbsUp` mirrored top to bottom: x stays and y becomes 20 - y, so 9 turns into 11 and
        // 15.6 into 4.4. A change to one of the two icons needs the same change in the other.
        p.polygon({{3.5f, 11}, {6.5f, 11}, {6.5f, 3.5f}, {3.5f, 3.5f}});
        p.polyline({{6.5f, 11}, {9.5f, 16.5f}, {11, 16.5f}, {11.8f, 15}, {11, 11.5f}, {15.5f, 11.5f}, {16.8f, 10},
                    {15.3f, 4.4f}, {14, 3.5f}, {6.5f, 3.5f}});
        break;
    case IconKind::Regenerate: {
        auto ring = icons::regenerate_arc_points(p.centre(), 6 * u);
        // The arrowhead hangs on the arc's first point, so it follows if the arc's start moves.
        // `front` needs the arc to hold at least one point.
        Point s{ring.front().x, ring.front().y};
        p.polyline_screen(ring, g.stroke);
        p.path({{s.x - 3 * u, s.y - 0.4f * u}, s, {s.x + 0.4f * u, s.y + 3 * u}}, false);
        break;
    }
    case IconKind::Delete:
        p.line({3.5f, 5.5f}, {16.5f, 5.5f});
        p.polyline({{8, 5.5f}, {8, 3.5f}, {12, 3.5f}, {12, 5.5f}});
        p.polyline({{5, 5.5f}, {6, 16.5f}, {14, 16.5f}, {15, 5.5f}});
        p.line({8.5f, 8.5f}, {8.5f, 13.5f});
        p.line({11.5f, 8.5f}, {11.5f, 13.5f});
        break;
    case IconKind::Continue:
        p.polygon({{4, 5}, {10, 10}, {4, 15}});
        p.polygon({{10.5f, 5}, {16.5f, 10}, {10.5f, 15}});
        break;
    case IconKind::NewChat:
        // The frame is left open at the upper right, between (9.5, 4) and (16, 10.5), to make room
        // for the pencil that is drawn there.
        p.polyline({{9.5f, 4}, {5.5f, 4}, {4, 5.5f}, {4, 14.5f}, {5.5f, 16}, {14.5f, 16}, {16, 14.5f}, {16, 10.5f}});
        p.polygon({{14.2f, 3.3f}, {16.7f, 5.8f}, {10.5f, 12}, {7.6f, 12.4f}, {8, 9.5f}});
        break;
    case IconKind::Document:
        p.rounded_rect({4.5f, 3}, {15.5f, 17}, 2.2f);
        p.line({7.5f, 7}, {12.5f, 7});
        p.line({7.5f, 10}, {12.5f, 10});
        p.line({7.5f, 13}, {12.5f, 13});
        break;
    case IconKind::Workspace:
        p.rounded_rect({3.5f, 3.5f}, {8.5f, 8.5f}, 1.6f);
        p.rounded_rect({11.5f, 3.5f}, {16.5f, 8.5f}, 1.6f);
        p.rounded_rect({3.5f, 11.5f}, {8.5f, 16.5f}, 1.6f);
        p.rounded_rect({11.5f, 11.5f}, {16.5f, 16.5f}, 1.6f);
        break;
    case IconKind::Folder:
        p.polygon({{3, 5}, {8, 5}, {9.6f, 6.8f}, {17, 6.8f}, {17, 15.5f}, {3, 15.5f}});
        break;
    case IconKind::ChevronRight:
        p.polyline({{8, 5.5f}, {12.5f, 10}, {8, 14.5f}});
        break;
    case IconKind::More:
        p.dot({5, 10}, 1.25f);
        p.dot({10, 10}, 1.25f);
        p.dot({15, 10}, 1.25f);
        break;
    case IconKind::Pin:
        p.line({6.5f, 3.5f}, {13.5f, 3.5f});
        p.polyline({{8, 3.5f}, {8, 8.5f}, {5, 12}, {15, 12}, {12, 8.5f}, {12, 3.5f}});
        p.line({10, 12}, {10, 17});
        break;
    case IconKind::Share:
        p.polyline({{7, 7.5f}, {4.5f, 7.5f}, {4.5f, 16}, {15.5f, 16}, {15.5f, 7.5f}, {13, 7.5f}});
        p.line({10, 12}, {10, 3});
        p.polyline({{7, 6}, {10, 3}, {13, 6}});
        break;
    case IconKind::Download:
        p.line({10, 3}, {10, 12.5f});
        p.polyline({{6.5f, 9}, {10, 12.5f}, {13.5f, 9}});
        p.polyline({{4, 13}, {4, 16}, {16, 16}, {16, 13}});
        break;
    case IconKind::Archive:
        p.rounded_rect({3, 4}, {17, 7.5f}, 1);
        p.polyline({{4.5f, 7.5f}, {4.5f, 16}, {15.5f, 16}, {15.5f, 7.5f}});
        p.line({8, 10.5f}, {12, 10.5f});
        break;
    case IconKind::Settings:
        p.circle({10, 10}, 2.4f);
        p.circle({10, 10}, 5.2f);
        // Eight teeth, 45 degrees apart, reach from the outer ring at 5.2 units out to 7.3. For k
        // = 2 the sine is 1 and the cosine 0, giving a tooth from (10, 15.2) to (10, 17.3). The
        // coordinates go through the grid and so carry no `u`; the width does not and needs it.
        for (int k = 0; k < 8; ++k) {
            float theta = static_cast<float>(k) * PI / 4;
            float cs = std::cos(theta);
            float sn = std::sin(theta);
            p.line_w({10 + 5.2f * cs, 10 + 5.2f * sn}, {10 + 7.3f * cs, 10 + 7.3f * sn}, 2.2f * u);
        }
        break;
    case IconKind::Keyboard:
        p.rounded_rect({2.5f, 5.5f}, {17.5f, 14.5f}, 2);
        p.dot({5.5f, 8.5f}, 0.8f);
        p.dot({8.5f, 8.5f}, 0.8f);
        p.dot({11.5f, 8.5f}, 0.8f);
        p.dot({14.5f, 8.5f}, 0.8f);
        p.line({7, 11.7f}, {13, 11.7f});
        break;
    case IconKind::Theme:
        p.circle({10, 10}, 6.8f);
        // Fills the left half of the circle. The arc runs from the bottom (10, 16.8) through (3.2,
        // 10) to the top (10, 3.2) in 24 steps of 7.5 degrees, and closing the shape adds the
        // straight edge down the middle.
        p.filled_polygon_screen(arc(g, {10, 10}, 6.8f, PI / 2, 3 * PI / 2, 24));
        break;
    case IconKind::SignOut:
        p.polyline({{11, 3.5f}, {5, 3.5f}, {5, 16.5f}, {11, 16.5f}});
        p.line({8.5f, 10}, {17, 10});
        p.polyline({{14, 7}, {17, 10}, {14, 13}});
        break;
    case IconKind::User:
        p.circle({10, 7}, 3);
        p.polyline_screen(icons::user_shoulder_points(p.centre(), u), g.stroke);
        break;
    case IconKind::Server:
        p.rounded_rect({4.5f, 3.5f}, {15.5f, 16.5f}, 4);
        p.line({4.5f, 8}, {15.5f, 8});
        p.line({4.5f, 12}, {15.5f, 12});
        break;
    case IconKind::Eye:
        eye(p);
        break;
    case IconKind::EyeOff:
        eye(p);
        p.line({3.5f, 3.5f}, {16.5f, 16.5f});
        break;
    case IconKind::Sparkles:
        p.polygon({{10, 2.5f}, {11.6f, 8.4f}, {17.5f, 10}, {11.6f, 11.6f}, {10, 17.5f}, {8.4f, 11.6f}, {2.5f, 10},
                   {8.4f, 8.4f}});
        break;
    case IconKind::Microphone:
        p.rounded_rect({7.5f, 2.5f}, {12.5f, 12}, 2.5f);
        p.polyline_screen(icons::microphone_holder_points(p.centre(), u), g.stroke);
        p.line({10, 14.5f}, {10, 17.5f});
        break;
    case IconKind::Check:
        p.polyline({{4, 10.5f}, {8, 14.5f}, {16, 5.5f}});
        break;
    case IconKind::Chat:
        p.rounded_rect({3, 3.8f}, {17, 13.6f}, 3);
        // The tail is open at the top: both ends lie on the bubble's lower edge, y = 13.6, which
        // already closes it.
        p.polyline({{6.5f, 13.6f}, {5.6f, 17}, {10, 13.6f}});
        break;
    case IconKind::Code:
        p.polyline({{6.8f, 6}, {2.8f, 10}, {6.8f, 14}});
        p.polyline({{13.2f, 6}, {17.2f, 10}, {13.2f, 14}});
        p.line({11.4f, 4.5f}, {8.6f, 15.5f});
        break;
    case IconKind::Terminal:
        p.rounded_rect({2.5f, 4}, {17.5f, 16}, 2.5f);
        p.polyline({{6, 8}, {8.5f, 10.2f}, {6, 12.4f}});
        p.line({10, 12.6f}, {14, 12.6f});
        break;
    case IconKind::Lock:
        // Symmetric about x = 10: a point at x has its partner at 20 - x, such as 16 and 4, so
        // edits have to be made in pairs.
        p.polygon({{10, 2.8f}, {16, 5.2f}, {15.6f, 10.6f}, {13.2f, 14.4f}, {10, 17}, {6.8f, 14.4f}, {4.4f, 10.6f},
                   {4, 5.2f}});
        break;
    case IconKind::File:
        p.polygon({{5, 2.8f}, {11.8f, 2.8f}, {15, 6}, {15, 17.2f}, {5, 17.2f}});
        p.polyline({{11.8f, 2.8f}, {11.8f, 6}, {15, 6}});
        break;
    case IconKind::Speaker:
        p.polygon({{3, 8}, {6, 8}, {10, 4.5f}, {10, 15.5f}, {6, 12}, {3, 12}});
        p.polyline_screen(icons::speaker_wave_arc(p.centre(), u, 3.2f), g.stroke);
        p.polyline_screen(icons::speaker_wave_arc(p.centre(), u, 6.0f), g.stroke);
        break;
    case IconKind::Fork:
        // The connecting lines stop at the rims rather than the centres, as the circles are
        // hollow. The left one ends at 4.5 + 2 = 6.5, where the stem begins.
        p.circle({4.5f, 10}, 2);
        p.circle({15.5f, 4.5f}, 2);
        p.circle({15.5f, 15.5f}, 2);
        p.polyline({{6.5f, 10}, {9, 10}, {13.6f, 5.4f}});
        p.line({9, 10}, {13.6f, 14.6f});
        break;
    case IconKind::Tag:
        p.polygon({{3.5f, 3.5f}, {10, 3.5f}, {16.8f, 10.3f}, {10.3f, 16.8f}, {3.5f, 10}});
        p.dot({7.2f, 7.2f}, 1.1f);
        break;
    }
}

}  // namespace

// A value beyond the table gives "?" instead of reading past its end. The view points at static
// text and stays valid for the whole run.
std::string_view icon_name(IconKind kind) {
    auto index = static_cast<size_t>(kind);
    return index < NAMES.size() ? NAMES[index] : std::string_view("?");
}

// The shorter side sets the scale, so an icon in an oblong rectangle keeps its proportions and
// sits in the middle. `stroke` reads `unit`, so `unit` must stay declared before it. A 28 point
// square gives a unit of 1.4 and a stroke of 1.82; at 10 points the unit is 0.5, but the stroke is
// held at 0.8 * 1.3 = 1.04 so that lines do not fade away.
IconGrid::IconGrid(const kestrine::Rectangle& rect)
    : centre(rect.center()), unit(rect.min_side() / 20.0f), stroke(std::max(unit, 0.8f) * 1.3f) {}

// Measures from the centre, so (10, 10) lands on it at any size. In a 28 point square at the
// origin, (3, 4) becomes (14 - 7 * 1.4, 14 - 6 * 1.4) = (4.2, 5.6).
kestrine::Point IconGrid::at(float x, float y) const { return {centre.x + (x - 10.0f) * unit, centre.y + (y - 10.0f) * unit}; }

// Appends without clearing `out`, so several icons can be gathered in one vector.
void icon_shapes(IconKind kind, const kestrine::Rectangle& rect, kestrine::Color colour, std::vector<kestrine::Shape>& out) {
    IconGrid grid(rect);
    Painter painter(grid, colour, out);
    paint(kind, painter);
}

std::vector<kestrine::Shape> icon_shapes(IconKind kind, const kestrine::Rectangle& rect, kestrine::Color colour) {
    std::vector<kestrine::Shape> shapes;
    icon_shapes(kind, rect, colour, shapes);
    return shapes;
}

}  // namespace corvane::ui::icons
