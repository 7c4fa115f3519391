/*
 * Takes a preview from the engine download to the opened file. While the engine pack is
 * downloading, preview_download_progress reports a fraction and preview_engine_dialog draws it;
 * once that state ends, the same call opens the preview and returns nothing, which tells the layer
 * to drop the dialog. The dialog's button only clears the open flag, and the layer then opens the
 * browser.
 */
#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/preview/pack.hpp"
#include "src/preview/preview.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::ui::modals {

// 0.426 reads "Downloading… 43%", and a negative value reads 0%. From 1 on the download is over
// but the pack is not ready yet, so the text changes instead of resting at 100%.
std::string preview_status_text(float progress) {
    if (progress >= 1) return "Unpacking\u2026";
    return fmt::format("Downloading\u2026 {:.0f}%", static_cast<double>(std::max(progress, 0.0f)) * 100);
}

// More than a query: in any state but downloading it opens the preview, so it must not be called
// again for the same request after it has returned nothing.
std::optional<float> preview_download_progress(app::App& app, const app::Modal::PreviewRequest& request) {
    const preview::PackState state = preview::pack_state();
    if (const auto* downloading = std::get_if<preview::PackDownloading>(&state)) return downloading->fraction;
    // The helper is launched only when the pack is ready. Any other state, or a launch that
    // reports failure, leads to the browser, provided that app.gui is set.
    const bool shown = std::holds_alternative<preview::PackReady>(state) &&
                       preview::launch_helper(request.file, request.title, request.url, app.gui,
                                                              {.watch_window = app.preview_watch_window});
    if (!shown && app.gui) app.gui->open_url(request.url);
    return std::nullopt;
}

void preview_engine_dialog(gui::Ui& ui, float width, bool& open, float progress) {
    const Palette pal = palette(ui.ctx());
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Getting the preview engine", open);
    body_text(ui, fmt::format("Previews open in a window of their own, using WebKit. This computer doesn't have it, so "
                              "Corvane is downloading it, just this once (about {} MB).",
                              "7"));
    ui.add_space(14);
    // The bar gets a clamped value, while the status text below gets the raw one and handles its
    // own limits.
    ui.add(gui::ProgressBar(std::clamp(progress, 0.0f, 1.0f))
               .desired_width(ui.available_width())
               .desired_height(8)
               .corner_radius(gui::CornerRadius::same(4)));
    ui.add_space(6);
    ui.add(gui::Label(gui::RichText(preview_status_text(progress)).size(13).color(pal[Muted])).wrap(false));
    ui.add_space(10);
    ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center),
                               [&](gui::Ui& row) {
                                   if (secondary_button(row, "Open in browser instead").clicked()) open = false;
                               });
}

}  // namespace corvane::ui::modals
