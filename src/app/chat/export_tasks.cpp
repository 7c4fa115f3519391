/*
 * Writes chats to JSON files, either a whole streamed list or a single chat fetched at once. The
 * export task picks the target, then feeds each chunk to ChatExportWriter, which cuts the bytes
 * into chats, checks and reindents each and passes it to its sink; the task writes the collected
 * text out in batches and commits the file after the last one. The writer accepts a JSON array or
 * one chat per line, and buffers one chat's input at a time. feed must see the chunks in order,
 * and finish comes once, after the last.
 */
#include "src/app/chat/export_tasks.hpp"

#include "src/api/record_helpers.hpp"
#include "src/system/file_output.hpp"
#include "src/core/text.hpp"

#include <fmt/core.h>

// g++ 12 pairs the coroutine frames of the two tasks below with the wrong
// operator delete when it inlines them (a false alarm; the frames are Asio's).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <utility>

namespace corvane::app {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// [SECTION] The export writer

Status ChatExportWriter::element(std::string_view text) {
    // Parsing the cut-out text is the real syntax check, as the scanners only find where a chat
    // ends. Where a key repeats, the last value wins.
    auto value = json::parse(text, json::DuplicateKeys::KeepLast);
    if (!value) {
        return std::move(value).error().context(fmt::format("chat {} is not JSON", count_ + 1));
    }
    if (!value->is_object()) {
        return Error(fmt::format("chat {} is {}, not a chat object", count_ + 1, json::describe(*value)));
    }
    std::string pretty = json::write_pretty(*value);
    // The separator goes before a chat, not after it, so no comma is left dangling when the input
    // ends. The first chat opens the list, and finish closes it.
    std::string out = count_ == 0 ? "[\n  " : ",\n  ";
    out.reserve(out.size() + pretty.size() + pretty.size() / 16);
    for (char c : pretty) {
        out += c;
        // JSON text escapes line breaks inside strings, so each newline here is layout and
        // indenting it cannot change a value.
        if (c == '\n') out += "  ";
    }
    sink_(out);
    ++count_;
    return {};
}

// Position is kept in members, so a chunk may end anywhere, even between a backslash and the
// character it escapes. Brackets are counted only outside strings: in {"a":"}"} the inner brace is
// plain text and depth_ falls to 0 at the last one.
Status ChatExportWriter::scan_array(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (mode_ == Mode::AfterArray) {
            if (!is_space(c)) return Error("text after the end of the list");
            continue;
        }
        if (depth_ == 0) {
            if (is_space(c)) continue;
            if (c == ']') {
                // An empty list [] passes because count_ is 0, while a list such as [{}, ] stops
                // here.
                if (expect_element_ && count_ > 0) return Error("a comma before the end of the list");
                mode_ = Mode::AfterArray;
                continue;
            }
            if (c == ',') {
                if (expect_element_) return Error("a comma where a chat was expected");
                expect_element_ = true;
                continue;
            }
            if (!expect_element_) return Error("a comma or the end of the list was expected");
            if (c != '{') return Error(fmt::format("chat {} is not a chat object", count_ + 1));
            current_.assign(1, c);
            depth_ = 1;
            expect_element_ = false;
            continue;
        }
        // Inside a chat: copy the run up to the next byte that matters at once.
        size_t run = i;
        while (run < bytes.size()) {
            char d = bytes[run];
            // Right after a backslash the loop stops at once, so the escaped byte is handled alone
            // below. In \" the quote thus clears escaped_ and does not end the string.
            if (in_string_ ? (d == '"' || d == '\\' || escaped_) : (d == '"' || d == '{' || d == '}' || d == '[' ||
                                                                    d == ']')) {
                break;
            }
            ++run;
        }
        if (current_.size() + (run - i) >= MAX_CHAT_BYTES) return Error("a chat is larger than 64 MiB");
        current_.append(bytes.data() + i, run - i);
        if (run == bytes.size()) break;
        i = run;
        c = bytes[i];
        current_ += c;
        if (in_string_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') in_string_ = false;
            continue;
        }
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{' || c == '[') {
            // The chat's opening brace already counts as 1, so 128 levels pass and the 129th
            // fails.
            if (++depth_ > 128) return Error("a chat nests deeper than 128 levels");
        } else {
            // Braces and brackets share one counter, so a mismatched pair like {] also ends the
            // chat here and is then rejected by the parser in element.
            if (--depth_ == 0) {
                if (auto ok = element(current_); !ok) return ok;
                current_.clear();
            }
        }
    }
    return {};
}

// Only the first error is kept, and finish reports it only if no line gave a chat.
void ChatExportWriter::line_element(std::string_view line) {
    // One line that does not read as a chat costs that line, not the export.
    if (auto ok = element(line); !ok && !unread_) unread_ = std::move(ok).error().context(fmt::format("line {}", line_));
}

Status ChatExportWriter::scan_lines(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        if (current_.size() + piece.size() >= MAX_CHAT_BYTES) return Error("a chat is larger than 64 MiB");
        current_.append(piece);
        if (end == std::string_view::npos) return {};
        bytes.remove_prefix(end + 1);
        ++line_;
        std::string_view line = core::trim(current_);
        if (!line.empty()) line_element(line);
        // line is a view into current_, so the buffer may be cleared only after line_element
        // returns.
        current_.clear();
    }
    return {};
}

Status ChatExportWriter::feed(std::string_view bytes) {
    if (!bom_checked_) {
        // Takes only as much as head_ lacks to reach three bytes. If the mark comes as one byte
        // and then two, the first call returns early and the second completes it; a start such as
        // [ cannot be the mark and goes on at once.
        size_t take = std::min(bytes.size(), 3 - head_.size());
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        // A byte-order mark may arrive split: wait for its three bytes.
        if (head_.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(head_)) return {};
        bom_checked_ = true;
        std::string head = std::move(head_);
        std::string_view rest(head);
        if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        if (auto ok = consume(rest); !ok) return ok;
    }
    return consume(bytes);
}

Status ChatExportWriter::consume(std::string_view bytes) {
    if (mode_ == Mode::Start) {
        size_t i = 0;
        while (i < bytes.size() && is_space(bytes[i])) ++i;
        if (i == bytes.size()) {
            // Leading blank lines count for the line numbers of the line form.
            for (char c : bytes) line_ += c == '\n';
            return {};
        }
        for (size_t k = 0; k < i; ++k) line_ += bytes[k] == '\n';
        bytes.remove_prefix(i);
        // The first byte that is not whitespace settles the form for the rest of the input.
        // scan_array starts inside the list, so the bracket is removed first.
        if (bytes.front() == '[') {
            mode_ = Mode::Array;
            bytes.remove_prefix(1);
        } else {
            mode_ = Mode::Lines;
        }
    }
    return mode_ == Mode::Lines ? scan_lines(bytes) : scan_array(bytes);
}

Result<size_t> ChatExportWriter::finish() {
    // Input that ended while feed still waited for a full mark, such as an empty answer, is passed
    // on here.
    if (!bom_checked_) {
        bom_checked_ = true;
        std::string head = std::move(head_);
        if (auto ok = consume(head); !ok) return std::move(ok).error();
    }
    switch (mode_) {
        case Mode::Start: break;  // no line at all: the line form of no chats
        case Mode::Array: return Error("the list ended early");
        case Mode::Lines:
            if (!core::trim(current_).empty()) {
                ++line_;
                line_element(core::trim(current_));
            }
            current_.clear();
            // Lines that are not chats are passed over, but an answer with none is no list of chats.
            if (count_ == 0 && unread_) return std::move(*unread_);
            break;
        case Mode::AfterArray: break;
    }
    sink_(count_ == 0 ? "[]" : "\n]");
    return count_;
}

// [SECTION] Tasks

std::string export_file_name(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return fmt::format("chat-export-{}.json", date);
}

namespace {

// Once 1 MiB (1,048,576 bytes) has gathered it is written, so small chunks do not each cost a trip
// to the blocking pool.
constexpr size_t FLUSH_BYTES = size_t{1} << 20;

// The save dialog, waited for on the blocking pool.
rt::Task<Result<std::optional<std::filesystem::path>>> ask_save_path(std::shared_ptr<FileDialogs> dialogs,
                                                                     SaveFileOptions options) {
    // An error means no dialog could be shown, an empty optional that it closed without a path.
    // Capturing by reference holds because both arguments live in this frame until the await ends.
    co_return co_await rt::run_blocking([&] { return dialogs->save_file(options); });
}

}  // namespace

TaskWork export_all_chats_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string file_name) {
    // The file is chosen first, so that the answer can go straight to it.
    SaveFileOptions options;
    options.file_name = std::move(file_name);
    options.folder = co_await rt::run_blocking([] { return download_dir(); });
    auto chosen = co_await ask_save_path(dialogs, options);
    // No dialog could be shown: the download folder, under a name that replaces nothing.
    const bool into_downloads = !chosen;
    if (into_downloads && !options.folder) co_return std::move(chosen).error();
    // No path was chosen, so the task ends before a file is created or a request is sent.
    if (!into_downloads && !*chosen) co_return AppMessage{AppMessage::Toast{"", ToastKind::Info}};
    const std::filesystem::path target = into_downloads ? *options.folder / options.file_name : **chosen;
    auto output = co_await rt::run_blocking([&] { return FileOutput::create(target); });
    if (!output) co_return AppMessage{AppMessage::Toast{output.error().to_string(), ToastKind::Warning}};

    const std::string path = "/api/v1/chats/all";
    size_t written = 0;
    auto response = co_await client.send(client.request(http::Method::Get, path));
    if (!response) co_return std::move(response).error();

    std::string pending;
    // The sink is a plain callback and cannot await, so it only collects; the loop below does the
    // writing.
    ChatExportWriter writer([&](std::string_view bytes) { pending.append(bytes); });
    bool more = true;
    while (more) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::move(chunk).error().context("unexpected response from " + path);
        if (*chunk) {
            if (auto ok = writer.feed(**chunk); !ok) {
                co_return std::move(ok).error().context("unexpected response from " + path);
            }
        } else {
            more = false;
            // An empty chunk marks the end. finish adds the closing text to pending, and the
            // condition below then flushes it whatever its size.
            auto count = writer.finish();
            if (!count) co_return std::move(count).error().context("unexpected response from " + path);
            written = *count;
        }
        if (pending.size() >= FLUSH_BYTES || !more) {
            std::string batch = std::move(pending);
            // A moved-from string has no guaranteed content, so it is cleared before the writer
            // appends again.
            pending.clear();
            auto ok = co_await rt::run_blocking([&] { return output->write(batch); });
            if (!ok) co_return AppMessage{AppMessage::Toast{ok.error().to_string(), ToastKind::Warning}};
        }
    }
    std::string done = "Exported " + core::counted(static_cast<int64_t>(written), "chat", "chats");
    if (into_downloads) {
        auto saved = co_await rt::run_blocking([&] { return output->commit_new(); });
        if (!saved) co_return AppMessage{AppMessage::Toast{saved.error().to_string(), ToastKind::Warning}};
        co_return AppMessage{AppMessage::Toast{fmt::format("{} to {}", done, saved->string()), ToastKind::Success}};
    }
    auto committed = co_await rt::run_blocking([&] { return output->commit(); });
    if (!committed) co_return AppMessage{AppMessage::Toast{committed.error().to_string(), ToastKind::Warning}};
    co_return AppMessage{AppMessage::Toast{std::move(done), ToastKind::Success}};
}

TaskWork save_chat_file_task(api::Client client, std::shared_ptr<FileDialogs> dialogs, std::string chat_id,
                             std::string title) {
    // The chat is fetched before the dialog opens, so a failed request asks for no path.
    auto record = co_await client.get_chat(std::move(chat_id));
    if (!record) co_return std::move(record).error();
    json::Value entry = json::Value::object();
    entry["chat"] = record->chat;
    entry["created_at"] = record->created_at;
    entry["id"] = record->id;
    entry["title"] = record->title;
    entry["updated_at"] = record->updated_at;
    // A list of one, the same outer form as the full export.
    std::string text = json::write_pretty(json::Value::array({std::move(entry)}));

    SaveFileOptions options;
    options.file_name = fmt::format("chat-export-{}.json", core::trim(api::safe_file_stem(title)));
    options.filters = {{"JSON", {"*.json"}}};
    // Downloads go where the desktop keeps them, not where the program was started.
    options.folder = co_await rt::run_blocking([] { return download_dir(); });
    auto chosen = co_await ask_save_path(dialogs, options);
    if (!chosen) {
        // No dialog could be shown: the download folder, under a name that replaces nothing.
        if (!options.folder) co_return std::move(chosen).error();
        auto saved = co_await rt::run_blocking([&] { return write_new_file(*options.folder, options.file_name, text); });
        if (!saved) co_return AppMessage{AppMessage::Toast{saved.error().to_string(), ToastKind::Warning}};
        co_return AppMessage{AppMessage::Toast{fmt::format("Saved to {}", saved->string()), ToastKind::Success}};
    }
    if (!*chosen) co_return AppMessage{AppMessage::Toast{"", ToastKind::Info}};
    std::filesystem::path target = **chosen;
    auto written = co_await rt::run_blocking([&] { return write_file_whole(target, text); });
    if (!written) co_return AppMessage{AppMessage::Toast{written.error().to_string(), ToastKind::Warning}};
    co_return AppMessage{AppMessage::Toast{fmt::format("Saved to {}", target.string()), ToastKind::Success}};
}

}  // namespace corvane::app
