#include "src/app/code_mode/session_store.hpp"
#include "src/core/error_context.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/app/config.hpp"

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
    const fs::path target = folder / (session.id + ".json");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder)) return core::context_writing(Error(ec.message()), target);
    // Each writing thread keeps its buffer: a long session is written after every turn.
    thread_local std::string text;
    if (Status made = serialize_session_into(session, text); !made) return std::move(made).error();

    // A crash mid-write must not destroy the previous file: write a private
    // temporary file beside it, then rename it over the old one.
    std::string temp = (folder / ("." + session.id + ".json.XXXXXX")).native();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return core::context_writing(Error(std::strerror(errno)), target);
    ::fchmod(fd, 0600);
    Status written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) written = Error(std::strerror(errno));
    if (::close(fd) != 0 && written) written = Error(std::strerror(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = Error(std::strerror(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return core::context_writing(std::move(written).error(), target);
    }
    app::remove_stale_temporaries(folder, "." + session.id + ".json.");
    return {};
}

Status save_session(const Session& session) {
    auto folder = sessions_dir();
    if (!folder) return Error("there is no folder for code sessions");
    return save_session_in(*folder, session);
}

Result<Session> read_session(std::string_view content) {
    auto value = parse_strict(content);
    if (!value) return std::move(value).error();
    return session_from_json(*value);
}

Result<std::string> read_session_file(const fs::path& path, size_t limit) {
    // Not following a link, and not waiting for a writer should it be a pipe: what it is
    // is asked of the file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Error("it is a link");
        return Error(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Error("it is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > limit) return Error("it is larger than " + std::to_string(limit >> 20) + " MiB");
    std::string text;
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // A file still growing is read only as far as the limit.
    for (;;) {
        if (done == text.size()) {
            if (text.size() > limit) return Error("it is larger than " + std::to_string(limit >> 20) + " MiB");
            text.resize(std::min(limit + 1, text.size() + 65536));
        }
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return Error(std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return text;
}

std::optional<Session> next_session_file(fs::directory_iterator& it, std::vector<std::string>* skipped) {
    while (it != fs::directory_iterator()) {
        const fs::path path = it->path();
        std::error_code ec;
        it.increment(ec);
        if (ec) it = fs::directory_iterator();  // the walk ends after this entry
        if (!has_json_extension(path.filename().native())) continue;
        auto content = read_session_file(path);
        if (!content) {
            if (skipped) skipped->push_back(path.filename().string() + " (" + content.error().to_string() + ")");
            continue;
        }
        auto session = read_session(*content);
        // The id becomes a file name when the session is saved again.
        if (!session || !is_canonical_uuid_v4(session->id)) continue;
        repair_unfinished(*session);
        return std::move(*session);
    }
    return std::nullopt;
}

std::vector<Session> collect_sessions(const fs::path& folder, std::vector<std::string>* skipped) {
    std::vector<Session> sessions;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return sessions;
    while (auto session = next_session_file(it, skipped)) sessions.push_back(std::move(*session));
    return sessions;
}

std::vector<Session> load_sessions_from(const fs::path& folder, std::vector<std::string>* skipped) {
    std::vector<Session> sessions = collect_sessions(folder, skipped);
    sort_sessions_newest_first(sessions);
    return sessions;
}

std::vector<Session> load_sessions(std::vector<std::string>* skipped) {
    auto folder = sessions_dir();
    if (!folder) return {};
    return load_sessions_from(*folder, skipped);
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
