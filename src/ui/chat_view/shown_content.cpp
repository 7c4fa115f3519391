/*
 * Keeps the parsed form of each message in a cache held by the gui context, so that redrawing an
 * unchanged message costs comparisons instead of parsing. The free functions look the cache up in
 * the context's temp data, and get() first sweeps out stale entries, then finds the message's
 * entry by id and rebuilds it if a copied input differs. Callers receive shared pointers to const,
 * so content they hold outlives the rebuilding or dropping of its entry.
 */
#include "src/ui/chat_view/shown_content.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "src/chat/output_items.hpp"
#include "src/core/json_lists.hpp"

namespace corvane::ui::chat_view {
namespace {

class ShownContents {
public:
    std::shared_ptr<const ShownContent> get(const api::Message& message, double now, uint64_t frame) {
        // Swept once a second, not every frame: a long chat measured whole has thousands.
        if (frame != swept_frame_ && !(std::fabs(now - swept_at_) < kSweepSeconds)) {
            swept_frame_ = frame;
            swept_at_ = now;
            // Runs before the lookup below, so no reference into the map is held while entries go.
            // The requested message's own entry may be dropped here too, and is then built again.
            std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.last_used > kKeepSeconds; });
        }
        // A new id gets an empty entry whose null `shown` forces a build, even for a message with
        // no content that would compare equal.
        Entry& entry = entries_[message.id];
        entry.last_used = now;
        // Sizes first: a streaming reply grows, and most frames change nothing.
        const bool same = entry.shown && entry.content.size() == message.content.size() &&
                          entry.output.size() == message.output.size() && entry.files.size() == message.files.size() &&
                          entry.content == message.content && entry.output == message.output &&
                          entry.files == message.files;
        if (same) return entry.shown;
        auto shown = std::make_shared<ShownContent>();
        shown->blocks = chat::message_content_blocks(message);
        shown->images = core::collect_image_urls(json::Value(message.files));
        entry.content = message.content;
        entry.output = message.output;
        entry.files = message.files;
        entry.shown = std::move(shown);
        ++builds_;
        return entry.shown;
    }
    uint64_t builds() const { return builds_; }

private:
    // A message not drawn for this long is built afresh when it comes back.
    static constexpr double kKeepSeconds = 60;
    static constexpr double kSweepSeconds = 1;
    struct Entry {
        std::string content;
        std::vector<json::Value> output;
        std::vector<json::Value> files;
        std::shared_ptr<const ShownContent> shown;
        double last_used = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
    uint64_t swept_frame_ = std::numeric_limits<uint64_t>::max();
    // The first difference from minus infinity is infinite, so the first call sweeps and sets a
    // real time.
    double swept_at_ = -std::numeric_limits<double>::infinity();
    uint64_t builds_ = 0;
};

ShownContents& contents(gui::Context& ctx) {
    return *ctx.data().get_temp_mut_or<std::shared_ptr<ShownContents>>(gui::Id::make("chat_view::shown_contents"),
                                                                        std::make_shared<ShownContents>());
}

}  // namespace

std::shared_ptr<const ShownContent> shown_content(gui::Context& ctx, const api::Message& message) {
    return contents(ctx).get(message, ctx.input().time, ctx.frame_number());
}

uint64_t shown_content_builds(gui::Context& ctx) { return contents(ctx).builds(); }

}  // namespace corvane::ui::chat_view
