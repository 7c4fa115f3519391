#pragma once
// What a message shows below its header (its text split into blocks, its
// attached pictures) built when the message changes, not every frame: a
// long reply would be split again sixty times a second.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/api/message.hpp"
#include "src/chat/markup.hpp"

#include "gui/context.hpp"

namespace corvane::ui::chat_view {

struct ShownContent {
    std::vector<chat::ContentBlock> blocks;
    std::vector<std::string> images;  // addresses of the attached pictures
};

// The message's shown content, built again only when its content, output
// items or files differ from the last build. Entries of messages not drawn for
// a while are dropped.
std::shared_ptr<const ShownContent> shown_content(gui::Context& ctx, const api::Message& message);

// How many times shown contents were built in this context.
uint64_t shown_content_builds(gui::Context& ctx);

}  // namespace corvane::ui::chat_view
