#pragma once
// The token and timing figures a server reports with a reply ("usage"), as a
// two-column table for the Info button's popup.

#include "src/core/json.hpp"

#include "gui/ui.hpp"

#include <string>
#include <utility>
#include <vector>

namespace corvane::ui::chat_view {

// (label, value) per shown entry, in key order: numbers and texts only,
// "_" in keys read as blanks, texts without their quotes.
std::vector<std::pair<std::string, std::string>> message_info_rows(const json::Value& usage);

// Nothing when "usage" is not an object.
void message_info_grid(gui::Ui& ui, const json::Value& usage);

}  // namespace corvane::ui::chat_view
