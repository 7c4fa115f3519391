#include "gui/markdown/cache.hpp"

namespace gui::markdown {

void Cache::begin_pass(uint64_t pass) {
    if (started_ && pass == pass_) return;
    if (started_) {
        // Whatever the finished pass did not show is gone from the screen.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.last_pass != pass_) it = entries_.erase(it);
            else ++it;
        }
    }
    pass_ = pass;
    started_ = true;
}

const IncrementalDocument& Cache::document(uint64_t id, std::string_view text, uint64_t pass) {
    begin_pass(pass);
    Entry& entry = entries_[id];
    entry.last_pass = pass;
    entry.document.update(text);
    return entry.document;
}

}  // namespace gui::markdown
