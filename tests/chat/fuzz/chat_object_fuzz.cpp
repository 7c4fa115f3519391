// libFuzzer target: a chat object as the server might store it, read into a
// chat state and written back. Saving never writes fewer history entries
// than were read, and a written chat reads back to the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/chat/chat_state.hpp"
#include "src/chat/content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    auto parsed = chat::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    api::ChatRecord record;
    record.id = "c";
    record.chat = std::move(*parsed);
    chat::ChatState state = chat::ChatState::from_chat_object(record);
    json::Value written = state.to_chat_object();

    const json::Value* read_entries = json::pointer(record.chat, "/history/messages");
    if (read_entries && read_entries->is_object() && written["history"]["messages"].size() < read_entries->size()) {
        std::abort();
    }
    for (const std::string& id : state.path_to(state.current_id)) (void)chat::plain_text(state.messages.at(id));
    if (state.current_id) (void)state.latest_leaf(*state.current_id);

    record.chat = written;
    if (chat::ChatState::from_chat_object(record).to_chat_object() != written) std::abort();
    return 0;
}
