/*
 * Turns a glyph outline into a mask of coverage bytes. fill_path_coverage() flattens curves into
 * straight chords, closes each contour and passes every segment to one Accumulator, which stores
 * only the change in coverage from cell to cell. finish() sums those changes once all edges are
 * in. The sum runs on from row to row, so it is right only if the edges crossing a row cancel out,
 * which closed contours ensure.
 */
#include "kestrine/src/text/outline_raster.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine::text {

namespace {

// Signed-area accumulation: each edge adds its coverage delta to the cells it
// crosses; a running sum over the buffer then gives the winding coverage.
class Accumulator {
public:
    // The extra cell takes what the last row's edges add at the right border; in other rows that
    // lands in the next row's first cell.
    Accumulator(size_t w, size_t h) : w_(w), h_(h), acc_(w * h + 1, 0.0f) {}

    void line(double x0, double y0, double x1, double y1) {
        // A horizontal edge changes no coverage and would divide by zero below; a non-finite
        // coordinate has no cell index.
        if (y0 == y1 || !std::isfinite(x0 + y0 + x1 + y1)) return;
        const double wmax = static_cast<double>(w_);
        // An edge beyond a side is moved onto the border, not dropped, because its winding still
        // counts for the cells to its right.
        x0 = std::clamp(x0, 0.0, wmax);
        x1 = std::clamp(x1, 0.0, wmax);
        double dir = 1.0;
        // Rows are visited downwards, so a rising edge is flipped and dir keeps its winding sign.
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            dir = -1.0;
        }
        double dxdy = (x1 - x0) / (y1 - y0);
        double x = x0;
        // Moves x to where the edge meets the top of the mask: y0 = -2 with dxdy = 0.5 shifts x by
        // 1.
        if (y0 < 0.0) x -= y0 * dxdy;
        size_t ystart = static_cast<size_t>(std::max(0.0, std::floor(y0)));
        size_t yend = static_cast<size_t>(std::clamp(std::ceil(y1), 0.0, static_cast<double>(h_)));
        for (size_t y = ystart; y < yend; ++y) {
            size_t row = y * w_;
            double yd = static_cast<double>(y);
            // The edge's height inside this row: from y 0.25 to 1.5 it is 0.75 in row 0 and 0.5 in
            // row 1.
            double dy = std::min(yd + 1.0, y1) - std::max(yd, y0);
            double xnext = x + dxdy * dy;
            double d = dy * dir;
            double xa = std::min(x, xnext), xb = std::max(x, xnext);
            xa = std::clamp(xa, 0.0, wmax);
            xb = std::clamp(xb, 0.0, wmax);
            double xa_floor = std::floor(xa);
            size_t xai = static_cast<size_t>(xa_floor);
            size_t xbi = static_cast<size_t>(std::ceil(xb));
            // Within one column the covered part depends on the edge's mean x. From 2.25 to 2.75
            // with d = 1, cells 2 and 3 get 0.5 each, so the sum is 0.5 in cell 2 and 1 after it.
            if (xbi <= xai + 1) {
                double xmf = 0.5 * (xa + xb) - xa_floor;
                add(row + xai, d - d * xmf);
                add(row + xai + 1, d * xmf);
            } else {
                // Across several columns, a0 and am are the triangles cut off in the first and
                // last cells, and s is the gain per full column. From 0.5 to 2.5 with d = 1, the
                // cells get 0.0625, 0.4375, 0.4375 and 0.0625, which sum to 1.
                double s = 1.0 / (xb - xa);
                double xaf = xa - xa_floor;
                double a0 = 0.5 * s * (1.0 - xaf) * (1.0 - xaf);
                double xbf = xb - static_cast<double>(xbi) + 1.0;
                double am = 0.5 * s * xbf * xbf;
                add(row + xai, d * a0);
                if (xbi == xai + 2) {
                    add(row + xai + 1, d * (1.0 - a0 - am));
                } else {
                    double a1 = s * (1.5 - xaf);
                    add(row + xai + 1, d * (a1 - a0));
                    for (size_t xi = xai + 2; xi + 1 < xbi; ++xi) add(row + xi, d * s);
                    double a2 = a1 + static_cast<double>(xbi - xai - 3) * s;
                    add(row + xbi - 1, d * (1.0 - a2 - am));
                }
                add(row + xbi, d * am);
            }
            x = xnext;
        }
    }

    std::vector<uint8_t> finish() const {
        std::vector<uint8_t> out(w_ * h_);
        float sum = 0.0f;
        for (size_t i = 0; i < out.size(); ++i) {
            sum += acc_[i];
            // The absolute value lets contours of either direction fill, and the cap keeps
            // overlapping ones, which sum to 2, at full coverage.
            float c = std::min(std::fabs(sum), 1.0f);
            out[i] = static_cast<uint8_t>(c * 255.0f + 0.5f);
        }
        return out;
    }

private:
    void add(size_t i, double v) {
        // In the last row, an edge on the right border also addresses one cell past the buffer,
        // with a zero share.
        if (i < acc_.size()) acc_[i] += static_cast<float>(v);
    }

    size_t w_, h_;
    std::vector<float> acc_;
};

struct P {
    double x, y;
};

// Segments so that the chord stays within about 1/20 pixel of the curve.
int segments_for(double deviation) {
    // The count grows with the square root of the bend: a deviation of 10 gives 5 segments.
    double n = std::ceil(std::sqrt(deviation * 2.5));
    // Written as a negation so that NaN, like a straight curve's 0, gives one segment.
    if (!(n >= 1.0)) return 1;
    return static_cast<int>(std::min(n, 64.0));
}

}  // namespace

std::vector<uint8_t> fill_path_coverage(std::span<const GlyphOutlinePen::Element> path, double dx, double dy,
                                        size_t w, size_t h) {
    Accumulator acc(w, h);
    P start{0, 0}, cur{0, 0};
    bool open = false;
    auto line_to = [&](P to) {
        acc.line(cur.x, cur.y, to.x, to.y);
        cur = to;
    };
    auto pt = [&](const double* p) { return P{p[0] + dx, p[1] + dy}; };
    using Verb = GlyphOutlinePen::Verb;
    for (const auto& e : path) {
        switch (e.verb) {
            case Verb::MoveTo:
                if (open) line_to(start);
                start = cur = pt(e.points);
                open = true;
                break;
            case Verb::LineTo:
                line_to(pt(e.points));
                break;
            case Verb::QuadTo: {
                // p0 is a copy because line_to() moves cur while the loop still needs the curve's
                // start.
                P p0 = cur, p1 = pt(e.points), p2 = pt(e.points + 2);
                double dev = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
                int n = segments_for(dev);
                for (int i = 1; i <= n; ++i) {
                    double t = static_cast<double>(i) / n, u = 1 - t;
                    line_to({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                             u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
                }
                break;
            }
            case Verb::CurveTo: {
                P p0 = cur, p1 = pt(e.points), p2 = pt(e.points + 2), p3 = pt(e.points + 4);
                // A cubic's bend blends these two second differences, so the larger one bounds it.
                double dev = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                      std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
                int n = segments_for(dev * 1.5);
                for (int i = 1; i <= n; ++i) {
                    double t = static_cast<double>(i) / n, u = 1 - t;
                    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    line_to({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
                }
                break;
            }
            case Verb::Close:
                if (open) line_to(start);
                open = false;
                break;
        }
    }
    // A last contour left open would carry its coverage on into the following cells and rows.
    if (open) line_to(start);
    return acc.finish();
}

}  // namespace kestrine::text
