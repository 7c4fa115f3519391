#pragma once
// The store of code sessions: one pretty-printed JSON file per session in the
// "code-sessions" folder. A failed save leaves the file on disk (or its
// absence) as it was and says why; unreadable files are skipped on loading.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/code_mode/session.hpp"
#include "src/core/error.hpp"

namespace corvane::app::code_mode {

// Beside the settings file when CORVANE_CONFIG is set, else
// $XDG_DATA_HOME/corvane (or ~/.local/share/corvane), then "code-sessions".
std::optional<std::filesystem::path> sessions_dir();

// The whole file text: two-space indent, no line break after the last brace.
Result<std::string> serialize_session(const Session& session);
// The same into a buffer whose memory is reused.
Status serialize_session_into(const Session& session, std::string& out);

// Writes "<id>.json" atomically with mode 0600. Only sessions whose id is a
// canonical UUID are written, since the id becomes the file name. The error
// names the file and the cause.
Status save_session(const Session& session);
// The same, into a given folder (the folder is created when missing).
Status save_session_in(const std::filesystem::path& folder, const Session& session);

// The largest session file read.
inline constexpr size_t MAX_SESSION_FILE_BYTES = size_t{64} << 20;

// A session file's text: only a regular file reached without following a link, checked on
// what was opened, and no larger than `limit`; otherwise why not.
Result<std::string> read_session_file(const std::filesystem::path& path, size_t limit = MAX_SESSION_FILE_BYTES);

// Every readable session, repaired, newest "updated_at" first (stable). Files that are not
// read at all (links, pipes, devices, too large) are named in `skipped` with the reason.
std::vector<Session> load_sessions(std::vector<std::string>* skipped = nullptr);
std::vector<Session> load_sessions_from(const std::filesystem::path& folder,
                                        std::vector<std::string>* skipped = nullptr);
// The next entry of the walk that names a ".json" file and reads as a session, repaired;
// none when the walk has ended. Unreadable or unparsable files are passed over.
std::optional<Session> next_session_file(std::filesystem::directory_iterator& it, std::vector<std::string>* skipped);
// Those of the whole folder, in directory order.
std::vector<Session> collect_sessions(const std::filesystem::path& folder, std::vector<std::string>* skipped);

// Parses one file's text. Repeated keys, wrong types and unknown statuses
// or roles make the whole file unreadable.
Result<Session> read_session(std::string_view content);

// A new session with no items: a random id, a title from the first prompt
// and both times set to now. Neither saved nor registered anywhere.
Session new_session(const std::filesystem::path& folder, std::string model, std::string_view prompt);

// The title rule: the first line with visible text, trimmed, at most 60
// characters (longer ones become 57 and "…"); "New session" without one.
std::string session_title(std::string_view prompt);

}  // namespace corvane::app::code_mode
