#pragma once
// The app icon compiled into the program: the scalable SVG and the 256x256 PNG.

#include <string_view>

namespace corvane::app {

std::string_view app_icon_svg();
std::string_view app_icon_png();

}  // namespace corvane::app
