// A developer tool that shows the toolkit's widgets in a window.
//   gui_gallery [--frames N] [--screenshot out.png] [--state path] [--program-cache path]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "gui/area.hpp"
#include "gui/frame.hpp"
#include "gui/grid.hpp"
#include "gui/panel.hpp"
#include "gui/runner/runner.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/raster.hpp"
#include "gui/widgets.hpp"

namespace {

using namespace gui;

// Rebuilds the whole window in every update from the few members at the end of the class. A click
// only changes a member, and whatever is built after that point, or in the next update, shows the
// new value.
class Gallery : public runner::App {
public:
    explicit Gallery(Context& ctx) {
        kestrine::PixelImage img = kestrine::PixelImage::filled({64, 64}, Color::BLACK);
        // Coordinates run from 0 to 63, so x * 4 and y * 4 reach at most 252 and fit a byte. The
        // pixel at (63, 0) becomes (252, 0, 160).
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 0; x < 64; ++x)
                img.at(x, y) = rgb(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 160);
        texture_ = ctx.load_texture("gallery gradient", std::move(img));
    }

    void update(Context& ctx) override {
        // The sidebar is laid out before the top bar, whose button flips sidebar_. A click there
        // therefore reaches this panel in the next update.
        SidePanel::left(Id::make("gallery_side")).default_width(200).width_range(150, 320).show_collapsible(
            ctx, sidebar_, [&](Ui& ui) {
                ui.heading("Sections");
                ui.add_space(6);
                const char* names[] = {"Labels", "Buttons", "Containers", "Lists"};
                for (int i = 0; i < 4; ++i)
                    if (ui.selectable_label(section_ == i, names[i]).clicked()) section_ = i;
            });
        TopBottomPanel::top(Id::make("gallery_top")).show(ctx, [&](Ui& ui) {
            ui.horizontal([&](Ui& row) {
                row.strong("Toolkit gallery");
                row.with_layout(Layout::right_to_left(Align::Center), [&](Ui& r) {
                    // The caption is chosen before the click is handled, so it still names the old
                    // action in the update that flips the flag.
                    if (r.button(sidebar_ ? "Hide sidebar" : "Show sidebar").clicked()) sidebar_ = !sidebar_;
                    r.spinner();
                });
            });
        });
        CentralPanel().show(ctx, [&](Ui& ui) {
            ui.columns(2, [&](std::vector<Ui>& cols) {
                widgets(cols[0]);
                containers(cols[1]);
            });
        });
        // The offset is negative on both axes to move the area left and up from the corner, 16
        // points inside the window.
        Area(Id::make("gallery_toast")).anchor(Align2::right_bottom(), {-16, -16}).order(Order::Foreground).show(ctx, [&](Ui& ui) {
            Frame::popup(ui.style()).show(ui, [&](Ui& f) {
                f.set_width(220);
                f.label("A floating area anchored to the bottom-right corner.");
            });
        });
    }

private:
    void widgets(Ui& ui) {
        ui.heading("Labels");
        ui.label("A plain label that wraps when the column is narrower than the text it holds.");
        ui.label(RichText("Strong text").strong());
        ui.label(RichText("Monospace 0123456789").monospace());
        ui.label(RichText("Large coloured").size(20).color(rgb(250, 180, 60)));
        ui.add(Label("An elided label whose end does not fit into the column at all, so it is cut").truncate());
        ui.separator();
        ui.heading("Buttons");
        ui.horizontal([&](Ui& row) {
            // Counted here, above the "Clicks" label at the end of the column, so that label shows
            // the new number in the same update.
            if (row.button("Standard").clicked()) ++clicks_;
            row.add(Button(RichText("Filled").color(Color::WHITE)).fill(rgb(30, 90, 200)).corner_radius(CornerRadius::same(8)).min_size({90, 30}));
            row.add(Button("Frameless").frame(false));
        });
        ui.checkbox(check_, "A checkbox");
        ui.add(ProgressBar(0.62f).desired_height(8).corner_radius(CornerRadius::same(4)));
        ui.add(Spinner().size(20));
        // texture_ is used without a check because the constructor has filled it before update can
        // run.
        ui.add(Image(texture_->id(), {64, 64}).corner_radius(CornerRadius::same(10)));
        ui.label("Clicks: " + std::to_string(clicks_)).on_hover_text("How often Standard was pressed");
    }

    void containers(Ui& ui) {
        ui.heading("Frames and grids");
        // Fill and outline come from the current visuals, so this hand-built frame follows the
        // theme; margin, corners and shadow are fixed.
        Frame f;
        f.inner_margin = Margin::same(12);
        f.fill = ui.visuals().window_fill;
        f.stroke = ui.visuals().window_stroke;
        f.corner_radius = CornerRadius::same(10);
        f.shadow = {{0, 2}, 14, 0, black_alpha(80)};
        f.show(ui, [&](Ui& inner) {
            // Cells are added one after another, and end_row closes a row. Each row must add its
            // two cells before that call, or later cells land in the wrong column.
            Grid(Id::make("gallery_grid")).spacing({30, 6}).show(inner, [&](Ui& g) {
                g.label("Name");
                g.strong("Value");
                g.end_row();
                g.label("Width");
                g.label("290");
                g.end_row();
                g.label("Theme");
                g.label("dark");
                g.end_row();
            });
        });
        ui.add_space(8);
        ui.heading("A long list");
        // The callback gets a half-open range of row indices and builds labels for those alone, so
        // the cost of an update need not grow with the 10000 rows. At 18 points a row, 220 points
        // hold about 12 rows, spacing not counted.
        ScrollArea::vertical().max_height(220).auto_shrink(false, true).show_rows(ui, 18, 10000, [&](Ui& c, size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) c.label("Row " + std::to_string(i));
        });
    }

    // Held for the life of the app, since widgets() asks it for the texture id in every update.
    std::optional<kestrine::TextureHandle> texture_;
    bool sidebar_ = true;
    bool check_ = true;
    int section_ = 0;
    int clicks_ = 0;
};

}  // namespace

// Exits with 2 for bad arguments, 1 when the run fails or the screenshot cannot be written, and 0
// otherwise.
int main(int argc, char** argv) {
    runner::NativeOptions options;
    options.title = "Toolkit gallery";
    options.app_id = "gui-gallery";
    options.inner_size = {1000, 700};
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes its value by stepping i past it. An option given last, without a
        // value, fails the i + 1 < argc test and ends in the usage message.
        if (a == "--frames" && i + 1 < argc) options.max_frames = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--screenshot" && i + 1 < argc) shot = argv[++i];
        else if (a == "--state" && i + 1 < argc) options.state_path = argv[++i];
        else if (a == "--program-cache" && i + 1 < argc) options.program_cache_path = argv[++i];
        else {
            std::fprintf(stderr, "usage: gui_gallery [--frames N] [--screenshot out.png] [--state path] [--program-cache path]\n");
            return 2;
        }
    }
    // Starts true so that a run without a screenshot counts as a success; only the callback below
    // changes it.
    bool shot_ok = true;
    if (!shot.empty()) {
        // Without --frames a screenshot run is limited to three frames, so it ends without anyone
        // closing the window.
        if (!options.max_frames) options.max_frames = 3;
        // The callback captures shot and shot_ok by reference; both outlive run_native, and the
        // result is read after it returns.
        options.screenshot = [&](const kestrine::PixelImage& img) { shot_ok = gui::testing::write_png(shot, img); };
    }
    // The app is made inside the runner's callback because its constructor needs the context to
    // load the texture.
    auto err = runner::run_native(options, [](runner::CreationContext& cc) { return std::make_unique<Gallery>(cc.ctx); });
    if (err) {
        std::fprintf(stderr, "gui_gallery: %s\n", err->c_str());
        return 1;
    }
    if (!shot_ok) {
        std::fprintf(stderr, "gui_gallery: cannot write %s\n", shot.c_str());
        return 1;
    }
    return 0;
}
