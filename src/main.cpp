#include "src/app/desktop_icons.hpp"
#include "src/app/icon_assets.hpp"

#include <cstdio>

int main() {
    using namespace corvane::app;
    // Installed icons are brought up to date before anything else; nothing here can stop start-up.
    refresh_desktop_icons(current_icon_places(), app_icon_svg(), app_icon_png(), run_program);
    // The window opens through the GUI runner once it is available.
    std::puts("Corvane 1.2.2");
    return 0;
}
