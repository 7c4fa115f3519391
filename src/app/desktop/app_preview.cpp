#include "src/app/desktop/app_preview.hpp"

#include "src/app/app.hpp"
#include "src/preview/pack.hpp"
#include "src/preview/preview.hpp"
#include "src/system/private_temp.hpp"

#include <fmt/format.h>

namespace corvane::preview {

void open_preview(app::App& app, std::string_view language, std::string_view content, std::optional<PackSource> pack) {
    if (content.size() > MAX_PREVIEW_BYTES) {
        app.push_toast(app::ToastKind::Warning,
                       fmt::format("Could not write preview: the text is too large ({:.1f} MB; at most 16 MB)",
                                   static_cast<double>(content.size()) / (1024.0 * 1024.0)));
        return;
    }
    auto dir = app::private_temp_dir();
    if (!dir) {
        app.push_toast(app::ToastKind::Warning, "Could not write preview: " + dir.error().to_string());
        return;
    }
    std::filesystem::path file = *dir / preview_file_name(language, content);
    if (auto written = app::write_private_file(file, content, false); !written) {
        app.push_toast(app::ToastKind::Warning, "Could not write preview: " + written.error().to_string());
        return;
    }
    const std::string title = preview_title(language);
    const std::string url = file_url(file);
    auto open_in_browser = [&] {
        if (app.gui) app.gui->open_url(url);
    };

    if (!system_has_webkit() && !pack_dir()) {
        if (!pack) {
            // No pack is published for this build: nothing to download.
            app.push_toast(app::ToastKind::Info, NEEDS_WEBKIT_TEXT);
            open_in_browser();
            return;
        }
        if (system_glibc_new_enough()) {
            // The engine pack is fetched once; a dialog shows the download, and the
            // preview opens in its window when it is done (or in the browser at once
            // if the user would rather not wait).
            if (!std::holds_alternative<PackDownloading>(pack_state())) {
                set_pack_state(PackDownloading{0});
                app.spawn_task(download_pack_task(std::move(*pack)));
            }
            app.modal = app::Modal::PreviewEngine{{file, title, url}};
            return;
        }
    }
    if (!launch_helper(file, title, url, app.gui, {.watch_window = app.preview_watch_window})) open_in_browser();
}

}  // namespace corvane::preview
