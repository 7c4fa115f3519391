#pragma once
// Live events between two frames. The server sends the whole reply so far in each full-state
// event, often several per frame; only the newest of each message needs decoding and applying.

#include "src/app/message.hpp"

#include <cstddef>
#include <limits>
#include <vector>

namespace corvane::app {

// The full-state event a message carries, if it is one.
const socket::StateFrame* state_frame_of(const AppMessage& message);

inline constexpr size_t kNotMoot = std::numeric_limits<size_t>::max();

// For each message of a drained batch, the index of a later full-state event of the same
// message that replaces everything the earlier one sets, or kNotMoot. An event stays when
// anything that could read or end its message comes between the two: an event for the same chat
// other than status lines, sources, files, follow-ups, errors, tasks, titles and tags, or any
// message that is not a live event.
std::vector<size_t> moot_state_events(const std::vector<AppMessage>& batch);

}  // namespace corvane::app
