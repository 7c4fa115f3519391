#pragma once
// A collapsible section of a reply (reasoning, the reply markup's other details
// sections, one tool call): a header with the summary and a chevron, and, once
// opened, the body as Markdown in muted colours with a thin line on its left.
// Sections start closed; the open flag lives in the toolkit's temporary memory
// under the section's key, so it survives while the reply keeps growing.

#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace gui::markdown {
class Cache;
}

namespace corvane::ui::chat_view {

// The key of content block `number` of a message.
gui::Id block_key(std::string_view message_id, uint64_t number);
// The key of tool call `call` of the tool-call block `number`: a range of its
// own, so a call's section never shares its open flag with a content block.
gui::Id tool_call_key(std::string_view message_id, uint64_t number, uint64_t call);

// Where a section's open flag is kept.
gui::Id details_open_id(gui::Id key);

void details_block(gui::Ui& ui, gui::markdown::Cache& cache, const ChatPalette& pal, gui::Id key,
                   const std::string& summary, std::string_view body, bool running);

// The pulsing colour of things under way, between palette entries 6 and 7, and
// the blend factor t (1: entry 6).
std::pair<gui::Color, float> pulse_color(const gui::Ui& ui, const ChatPalette& pal);
gui::Color pulse_color_at(float t, const ChatPalette& pal);

// "59s", "1m 01s", "25h 01m".
std::string format_duration(uint64_t seconds);

// True when the text is empty after trimming white space.
bool is_blank(std::string_view text);

}  // namespace corvane::ui::chat_view
