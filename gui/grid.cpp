/*
 * Lays out a grid in a single pass, although a column's final width is known only after its last
 * cell. Grid::start loads the sizes stored under the grid's id and hands a shared GridState to the
 * Ui. During filling, next_cell proposes a rectangle, advance records what was used and end_row
 * closes the row. Grid::finish stores the sizes measured in this frame for the next one and
 * detaches the state.
 */
#include "gui/grid.hpp"

#include <algorithm>

namespace gui {

namespace {
struct GridMemory {
    std::vector<float> widths, heights;
};
}  // namespace

// Takes the largest of last frame's width, this frame's width so far and the minimum: 40, 55 and
// 50 give 55. A column not seen yet counts as 0 and so gets the minimum.
float GridState::width_of(size_t c) const {
    float w = c < prev_widths.size() ? prev_widths[c] : 0;
    if (c < widths.size()) w = std::max(w, widths[c]);
    return std::max(w, min_col_width);
}

float GridState::height_of(size_t r) const {
    float h = r < prev_heights.size() ? prev_heights[r] : 0;
    if (r < heights.size()) h = std::max(h, heights[r]);
    return std::max(h, min_row_height);
}

float GridState::col_x(size_t c) const {
    float x = origin.x;
    for (size_t i = 0; i < c; ++i) x += width_of(i) + spacing.x;
    return x;
}

Rect GridState::next_cell(Vec2 desired) const {
    float x = col_x(col);
    float w = std::max(width_of(col), desired.x);
    float h = std::max(height_of(row), desired.y);
    return Rect::from_min_size({x, row_top}, {w, h});
}

void GridState::advance(Rect used, Placer& placer) {
    if (widths.size() <= col) widths.resize(col + 1, 0);
    if (heights.size() <= row) heights.resize(row + 1, 0);
    // Measured from the column's left edge, so an indent inside the cell counts towards the width.
    widths[col] = std::max(widths[col], used.max.x - col_x(col));
    heights[row] = std::max(heights[row], used.max.y - row_top);
    placer.expand_to_include(used);
    ++col;
}

void GridState::end_row(Placer& placer) {
    float h = height_of(row);
    // A zero-width rectangle reserves the row's full height, even when its cells were shorter or
    // there were none.
    placer.expand_to_include(Rect{{origin.x, row_top}, {origin.x, row_top + h}});
    row_top += h + spacing.y;
    ++row;
    col = 0;
}

void Grid::start(Ui& ui) const {
    auto state = std::make_shared<GridState>();
    Id id = id_;
    GridMemory mem = ui.data().get_temp<GridMemory>(id).value_or(GridMemory{});
    state->origin = ui.cursor().min;
    state->row_top = state->origin.y;
    state->spacing = spacing_.value_or(ui.spacing().item_spacing);
    state->min_col_width = min_col_width_;
    state->min_row_height = std::max(min_row_height_, ui.spacing().interact_size.y);
    state->prev_widths = mem.widths;
    state->prev_heights = mem.heights;
    // Stripes use last frame's sizes and are painted before any cell is added, so the first frame
    // has none.
    if (striped_) {
        for (size_t r = 0; r < mem.heights.size(); r += 2) {
            float y = state->origin.y;
            for (size_t i = 0; i < r; ++i) y += mem.heights[i] + state->spacing.y;
            float w = 0;
            for (size_t c = 0; c < mem.widths.size(); ++c) w += mem.widths[c] + (c ? state->spacing.x : 0);
            ui.painter().rect_filled(Rect::from_min_size({state->origin.x, y}, {w, mem.heights[r]}), {},
                                     ui.visuals().faint_bg_color);
        }
    }
    ui.set_grid(state);
    (void)columns_;
}

void Grid::finish(Ui& ui) const {
    auto state = ui.grid();
    if (!state) return;
    if (state->col > 0) {
        // An unfinished last row still counts.
        float h = state->height_of(state->row);
        ui.expand_to_include_rect(Rect{{state->origin.x, state->row_top}, {state->origin.x, state->row_top + h}});
    }
    GridMemory mem{state->widths, state->heights};
    Id id = id_;
    // Read before insert_temp replaces it. Cells were placed with these old sizes, so a difference
    // needs another frame to line them up.
    GridMemory before = ui.data().get_temp<GridMemory>(id).value_or(GridMemory{});
    if (before.widths != mem.widths || before.heights != mem.heights) ui.ctx().request_repaint();
    ui.data().insert_temp(id, mem);
    ui.set_grid(nullptr);
}

}  // namespace gui
