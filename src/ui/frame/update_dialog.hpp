#pragma once
// The update dialog: the newer release, its notes link, the install's
// progress or failure, and the buttons that start or dismiss it.

#include "src/app/desktop/desktop_state.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/context.hpp"
#include "gui/ui.hpp"

#include <string>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::update {

struct DialogInput {
    std::string version;
    std::string page_url;
    app::PendingUpdate::Stage stage = app::PendingUpdate::Stage::Available;
    std::string failure;  // the Failed stage's text
    float progress = 0;
    Palette palette;
};

struct DialogFlags {
    bool upgrade = false;
    bool dismiss = false;
};

// "Downloading… 42%" below 1, "Installing…" from 1 on.
std::string progress_status(float progress);

void update_dialog_body(gui::Ui& ui, const DialogInput& input, DialogFlags& flags);
void upgrade_buttons(gui::Ui& ui, DialogFlags& flags);
void failure_buttons(gui::Ui& ui, const std::string& page_url, DialogFlags& flags);

// The arguments this process was started with, without the program name.
std::vector<std::string> own_arguments();

// While an update is pending: draws the dialog over the window, starts or
// dismisses the install, and once installed starts the new program and closes.
void show_update_dialog(app::App& app, gui::Context& ctx);

}  // namespace corvane::ui::update
