#pragma once
// How background work reaches the App: one AppMessage per task through the
// inbox. Services that run as tasks (speech, update, preview pack) speak to the
// App only through this.

#include "src/app/message.hpp"
#include "src/core/error.hpp"
#include "src/core/runtime.hpp"
#include "src/system/gui_handle.hpp"

#include <cstdint>

namespace corvane::app {

using Inbox = rt::Sender<AppMessage>;

// The work of one server task: its message, or an error that `report` turns
// into a Warning toast carrying the whole error chain.
using TaskWork = rt::Task<Result<AppMessage>>;

// Awaits the work, sends its one message stamped with `sign_in` (a closed inbox
// drops it) and asks for a redraw in every case.
rt::Task<void> report(TaskWork work, Inbox inbox, GuiContext gui, std::uint64_t sign_in = 0);

}  // namespace corvane::app
