#include "src/ui/chat_view/image_attachment.hpp"

#include "src/ui/chat_view/sources_list.hpp"

#include "gui/context.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui::chat_view {

void image_attachment(gui::Ui& ui, const ImageResolver& resolve, const std::string& url, float max_size) {
    const ChatPalette pal = palette(ui.ctx());
    const std::optional<std::string> uri = resolve ? resolve(url) : std::optional<std::string>(std::string());
    if (!uri) {
        const float side = std::min(max_size, 120.0f);
        auto [rect, response] = ui.allocate_exact_size({side, side}, gui::Sense::hover_only());
        (void)response;
        ui.painter().rect_filled(rect, gui::CornerRadius::same(10), pal[Raised]);
        const float inset = side / 2 - 10;
        const gui::Rect spin{{rect.min.x + inset, rect.min.y + inset}, {rect.max.x - inset, rect.max.y - inset}};
        ui.allocate_ui_at_rect(spin, [](gui::Ui& inner) { inner.add(gui::Spinner().size(20)); });
        return;
    }
    if (uri->empty()) {
        // Whole: in a row of them it moves to the next line rather than breaking up.
        ui.add(gui::Label(gui::RichText("\U0001F5BC Image unavailable").color(pal[Muted])).wrap(false));
        return;
    }
    // In a row that wraps, a picture that does not fit what is left of the line starts the
    // next one at its size instead of shrinking into the gap.
    const float room = ui.layout().main_wrap ? ui.max_rect().width() : ui.available_width();
    const float fit = std::max(1.0f, std::min(max_size, room));
    gui::Response r = ui.add(gui::UriImage(*uri)
                                 .max_size({fit, max_size})
                                 .corner_radius(gui::CornerRadius::same(10))
                                 .sense(gui::Sense::click_only()));
    r.on_hover_text("Click to open");
    // Only web addresses open; data and server paths have nothing to show in a browser.
    if (r.clicked() && url.size() >= 4 && url.compare(0, 4, "http") == 0 && openable_link(url))
        ui.ctx().open_url(gui::OpenUrl{url, true});
}

}  // namespace corvane::ui::chat_view
