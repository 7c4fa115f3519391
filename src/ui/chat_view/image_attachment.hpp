#pragma once
// One image attached to a message. The bytes never load here: the resolver
// (the App's image cache) turns the attachment's address into an image address
// for the toolkit's loaders, fetching it in the background the first time.

#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <functional>
#include <optional>
#include <string>

namespace corvane::ui::chat_view {

// None while the image is not ready, an empty text when it could not be had,
// else the address the toolkit's image loader knows it by.
using ImageResolver = std::function<std::optional<std::string>(const std::string& url)>;

void image_attachment(gui::Ui& ui, const ImageResolver& resolve, const std::string& url, float max_size);

}  // namespace corvane::ui::chat_view
