#pragma once
// Live events between two frames. The server sends the whole reply so far in each full-state
// event, often several per frame; only the newest of each message needs decoding and applying.

#include "src/app/message.hpp"
#include "src/core/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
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

// The App's inbox while messages wait for a frame. A live event takes the place of a waiting one
// it supersedes: a full-state event that of the same message (under the rules above), a status
// line that shows the one of the same message that shows, a status line that does not show the
// one that does not (the view shows the last status line that shows, whatever follows it). Past the limits the live connection
// stops reading until the frames have taken half of it; nothing in order is ever dropped.
class InboxPolicy : public rt::QueuePolicy<AppMessage> {
public:
    static constexpr size_t kMaxItems = 4096;
    static constexpr size_t kMaxBytes = size_t{32} << 20;

    InboxPolicy() {
        max_items = kMaxItems;
        max_weight = kMaxBytes;
    }
    std::optional<uint64_t> supersedes(const AppMessage& value, uint64_t first_waiting, uint64_t next) override;
    void replace(AppMessage& waiting, AppMessage&& value) override;
    size_t weight(const AppMessage& message) const override;
    // Messages whose place a later event could still take.
    size_t tracked() const { return states_.size() + statuses_.size(); }

private:
    struct Slot {
        uint64_t at = 0;
        bool output = false;  // a full-state event of the output, which content alone leaves standing
    };
    // (chat, message), and for status lines whether they show.
    using Key = std::pair<std::string, std::string>;
    std::map<Key, Slot> states_;
    std::map<std::pair<Key, bool>, uint64_t> statuses_;
    size_t prune_at_ = 2 * kMaxItems;
};

// A status event's data is shown: an object not hidden with a non-empty description.
bool status_is_shown(const json::Value& data);

}  // namespace corvane::app
