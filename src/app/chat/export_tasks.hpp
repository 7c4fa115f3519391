#pragma once
// Saving chats to local files: every chat of the account as one JSON array
// streamed from the server to disk, and one chat as a file of its own.

#include "src/api/client.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/app/tasks.hpp"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// Turns the server's list of all chats, a JSON array or one chat per line,
// into the export file's pretty array, piece by piece as the answer arrives,
// so that neither the answer nor the file is ever held whole. Each chat is
// written exactly as the server sent it (keys in ascending order).
class ChatExportWriter {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit ChatExportWriter(Sink sink) : sink_(std::move(sink)) {}

    // Fails on an answer that is not a list of chat objects; in the line form, lines
    // that hold no chat object are passed over unless no line holds one.
    Status feed(std::string_view bytes);
    // Closes the array; the number of chats written.
    Result<size_t> finish();

    // Longest single chat taken, in bytes of its JSON text.
    static constexpr size_t MAX_CHAT_BYTES = size_t{64} << 20;

private:
    enum class Mode { Start, Array, Lines, AfterArray };
    Status consume(std::string_view bytes);
    Status element(std::string_view text);
    Status scan_array(std::string_view bytes);
    Status scan_lines(std::string_view bytes);
    void line_element(std::string_view line);

    Sink sink_;
    Mode mode_ = Mode::Start;
    size_t count_ = 0;
    size_t line_ = 0;
    std::string current_;
    std::string head_;  // the first bytes, until a byte-order mark is ruled out
    int depth_ = 0;
    bool in_string_ = false, escaped_ = false;
    bool bom_checked_ = false;
    bool expect_element_ = true;  // after "[" or ","
    std::optional<Error> unread_;  // the first line of the line form that held no chat
};

// "chat-export-YYYYMMDD.json" for the local date of `now`.
std::string export_file_name(std::time_t now);

// The save dialog first, then GET /api/v1/chats/all streamed into the chosen
// file; "Exported {} chats", an empty toast when cancelled, the system's text
// alone when writing fails. Without any file dialog the file goes into the
// download folder under a name that replaces nothing, and the toast says where.
TaskWork export_all_chats_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string file_name);

// One chat as an array of one {"chat", "created_at", "id", "title", "updated_at"}.
TaskWork save_chat_file_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string chat_id,
                             std::string title);

}  // namespace corvane::app
