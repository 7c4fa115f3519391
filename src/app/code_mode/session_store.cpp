#include "src/app/code_mode/session_store.hpp"
#include "src/app/rules/sort_orders.hpp"

#include "src/system/data_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "src/agent/tools/text.hpp"
#include "src/core/json.hpp"
#include "src/core/uuid.hpp"

namespace corvane::app::code_mode {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

// The folder part of a path the way a path library sees components: trailing
// separators do not count, "/" and "" have none, a bare name has "".
// Strict parse: a key repeated in any object makes the text unreadable.
Result<json> parse_strict(std::string_view text) { return corvane::json::parse(text, corvane::json::DuplicateKeys::Reject); }

// Hidden names (a save's temporary file among them) are never sessions.
bool has_json_extension(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return name.compare(dot + 1, std::string::npos, "json") == 0;
}

Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return Error("read failed");
    return buffer.str();
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

std::optional<fs::path> sessions_dir() {
    auto data = data_dir();
    if (!data) return std::nullopt;
    return *data / "code-sessions";
}

Status save_session_in(const fs::path& folder, const Session& session) {
    if (!is_canonical_uuid_v4(session.id)) return Error("session id is not a UUID");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Each writing thread keeps its buffer: a long session is written after every turn.
    thread_local std::string text;
    if (Status made = serialize_session_into(session, text); !made) return std::move(made).error();

    // A crash mid-write must not destroy the previous file: write a private
    // temporary file beside it, then rename it over the old one.
    std::string temp = (folder / ("." + session.id + ".json.XXXXXX")).native();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return Error(std::strerror(errno)).context("creating a temporary file");
    ::fchmod(fd, 0600);
    Status written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) written = Error(std::strerror(errno));
    if (::close(fd) != 0 && written) written = Error(std::strerror(errno));
    const fs::path target = folder / (session.id + ".json");
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = Error(std::strerror(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return std::move(written).error().context("writing " + target.string());
    }
    return {};
}

void save_session(const Session& session) {
    auto folder = sessions_dir();
    if (!folder) return;
    (void)save_session_in(*folder, session);
}

Result<Session> read_session(std::string_view content) {
    auto value = parse_strict(content);
    if (!value) return std::move(value).error();
    return session_from_json(*value);
}

std::vector<Session> load_sessions_from(const fs::path& folder) {
    std::vector<Session> sessions;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return sessions;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!has_json_extension(path.filename().native())) continue;
        auto content = read_whole(path);
        if (!content) continue;
        auto session = read_session(*content);
        // The id becomes a file name when the session is saved again.
        if (!session || !is_canonical_uuid_v4(session->id)) continue;
        repair_unfinished(*session);
        sessions.push_back(std::move(*session));
    }
    sort_sessions_newest_first(sessions);
    return sessions;
}

std::vector<Session> load_sessions() {
    auto folder = sessions_dir();
    if (!folder) return {};
    return load_sessions_from(*folder);
}

std::string session_title(std::string_view prompt) {
    size_t start = 0;
    while (start <= prompt.size()) {
        size_t nl = prompt.find('\n', start);
        std::string_view line = prompt.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string_view trimmed = agent::tools::trim(line);
        if (!trimmed.empty()) {
            if (agent::tools::char_count(trimmed) <= 60) return std::string(trimmed);
            return std::string(agent::tools::first_chars(trimmed, 57)) + "\xe2\x80\xa6";
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return "New session";
}

Session new_session(const fs::path& folder, std::string model, std::string_view prompt) {
    Session session;
    session.id = new_uuid_v4();
    session.title = session_title(prompt);
    session.folder = folder;
    session.model = std::move(model);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    session.created_at = now.count();
    session.updated_at = now.count();
    return session;
}

}  // namespace corvane::app::code_mode
