#pragma once
// The rows the code screen's conversation list is built of.

#include "src/ui/code_mode/code_mode.hpp"

namespace corvane::ui::code_mode {

// One item of the session: a user bubble, or a reply with its header, reasoning,
// answer, tool cards and error.
void item_row(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, size_t index, bool working);
// What follows the last item: the header of a reply on its way, the note after a
// denial, "Try again" after an error, and the status line while the session works.
void tail_row(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, bool working,
              CodeActions& actions);
// Changes whenever what the item shows changes.
uint64_t item_version(const Session& session, size_t index, bool working);

}  // namespace corvane::ui::code_mode
