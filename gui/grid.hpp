/*
 * Holds the layout state of a grid while it is being filled, and the builder that configures and
 * shows it. Grid::show creates the state through start, runs the caller's function inside a scoped
 * Ui and ends with finish. Within GridState, next_cell only computes a rectangle, while advance
 * and end_row move the position.
 */
#pragma once
// Grids: cells placed in columns and rows, column widths and row heights carried
// over from the previous frame so that cells line up.

#include <memory>
#include <vector>

#include "gui/ui.hpp"

namespace gui {

struct GridState {
    Pos2 origin;
    Vec2 spacing;
    float min_col_width = 0;
    float min_row_height = 0;
    std::vector<float> prev_widths, prev_heights;
    // Sizes measured in this frame; they grow as cells arrive, and finish saves them as the next
    // frame's previous sizes.
    std::vector<float> widths, heights;
    size_t col = 0;
    size_t row = 0;
    float row_top = 0;

    float col_x(size_t c) const;
    float width_of(size_t c) const;
    float height_of(size_t r) const;
    Rect next_cell(Vec2 desired) const;
    void advance(Rect used, Placer& placer);
    void end_row(Placer& placer);
};

class Grid {
public:
    explicit Grid(Id id) : id_(id) {}
    Grid& num_columns(size_t n) & { columns_ = n; return *this; }
    // The && overloads keep a temporary an rvalue, so setters can be chained on an unnamed Grid.
    Grid&& num_columns(size_t n) && { columns_ = n; return std::move(*this); }
    Grid& min_col_width(float w) & { min_col_width_ = w; return *this; }
    Grid&& min_col_width(float w) && { min_col_width_ = w; return std::move(*this); }
    Grid& min_row_height(float h) & { min_row_height_ = h; return *this; }
    Grid&& min_row_height(float h) && { min_row_height_ = h; return std::move(*this); }
    Grid& spacing(Vec2 s) & { spacing_ = s; return *this; }
    Grid&& spacing(Vec2 s) && { spacing_ = s; return std::move(*this); }
    Grid& striped(bool s) & { striped_ = s; return *this; }
    Grid&& striped(bool s) && { striped_ = s; return std::move(*this); }

    template <typename F>
    auto show(Ui& ui, F&& f) const {
        return ui.scope([&](Ui& inner) {
            start(inner);
            std::forward<F>(f)(inner);
            finish(inner);
        });
    }

private:
    void start(Ui& ui) const;
    void finish(Ui& ui) const;

    Id id_;
    size_t columns_ = 0;
    float min_col_width_ = 0;
    float min_row_height_ = 0;
    // When empty, start takes the Ui's own item spacing.
    std::optional<Vec2> spacing_;
    bool striped_ = false;
};

}  // namespace gui
