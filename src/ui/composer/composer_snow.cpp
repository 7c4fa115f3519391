#include "src/ui/composer/composer_snow.hpp"

#include "src/app/app.hpp"
#include "src/ui/seasonal.hpp"

namespace corvane::ui::seasonal {

void composer_snow(app::App& app, gui::Ui& ui, gui::Rect frame, float radius) {
    (void)ui;
    (void)frame;
    (void)radius;
    if (!app.config.seasonal || !winter_decorations_on()) return;
}

}  // namespace corvane::ui::seasonal
