/*
 * Reads text aloud through a child program and turns recorded audio into text through the server.
 * speak() has start_speech() launch a local speech program, or fetch audio, write it to a private
 * file and launch a player on it; the child then goes into the shared SpeechSlot, which is polled
 * until the child ends. The slot's reading number decides who may keep a child: begin() hands out
 * the number before speak() runs, and a later begin() or stop() makes it stale. Dictation first
 * ends the recorder, then uploads its file or just deletes it.
 */
#include "src/speech/speech.hpp"

#include "src/system/private_temp.hpp"
#include "src/system/program_path.hpp"
#include "src/core/text.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace corvane::speech {

namespace asio = boost::asio;
using app::AppMessage;

// The -w flag makes spd-say wait until the text was spoken. Without it the program would exit
// early and running() would report the end of a reading that can still be heard.
const std::array<SpeechCommand, 3> ENGINES = {{
    {"spd-say", {"-w"}},
    {"espeak-ng", {}},
    {"espeak", {}},
}};

// A player has to exit by itself at the end of the file, because speak() waits for its child to
// end; -autoexit and --play-and-exit see to that for ffplay and cvlc.
const std::array<SpeechCommand, 5> PLAYERS = {{
    {"mpv", {"--no-video", "--really-quiet"}},
    {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet"}},
    {"cvlc", {"--play-and-exit", "--quiet"}},
    {"pw-play", {}},
    {"paplay", {}},
}};

const std::array<SpeechCommand, 3> RECORDERS = {{
    {"pw-record", {"--rate", "16000", "--channels", "1"}},
    {"parecord", {"--rate=16000", "--channels=1", "--file-format=wav"}},
    {"arecord", {"-q", "-f", "S16_LE", "-r", "16000", "-c", "1"}},
}};

namespace {

// Emphasis and code marks are not read out.
std::string strip_markdown_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '*' && c != '_' && c != '`' && c != '~') out += c;
    }
    return out;
}

}  // namespace

std::string speakable_text(std::string_view text) {
    std::string out;
    bool in_code = false;
    for (std::string_view raw : core::split_lines(text)) {
        std::string_view line = core::trim(raw);
        if (line.size() >= 3 && line.starts_with("```")) {
            // A fence line flips the state and is itself dropped. After a fence that is never
            // closed, the rest of the text is skipped.
            in_code = !in_code;
            continue;
        }
        if (in_code || line.starts_with("|")) continue;
        // These are stripped as single characters in any order, so "> - ## Title" becomes "Title";
        // a line made only of them, such as "---", turns empty and is dropped below.
        size_t start = line.find_first_not_of(" #*+->");
        line = start == std::string_view::npos ? std::string_view() : line.substr(start);

        // Links speak as their text.
        std::string kept;
        // Each round copies the text before a bracket, then either a link's text or the bare
        // bracket. With "see [docs](u) now" the first round keeps "see docs" and goes on with "
        // now".
        for (;;) {
            size_t open = line.find('[');
            if (open == std::string_view::npos) {
                kept += line;
                break;
            }
            kept += line.substr(0, open);
            std::string_view rest = line.substr(open + 1);
            size_t mid = rest.find("](");
            size_t close = rest.find(')');
            // close is the first closing parenthesis after the bracket, so it has to lie beyond
            // "](" to form a link; otherwise the bracket stays as text and the scan goes on behind
            // it.
            if (mid != std::string_view::npos && close != std::string_view::npos && close > mid) {
                kept += rest.substr(0, mid);
                line = rest.substr(close + 1);
            } else {
                kept += '[';
                line = rest;
            }
        }
        std::string plain = strip_markdown_marks(kept);
        std::string_view trimmed = core::trim(plain);
        if (trimmed.empty()) continue;
        out += trimmed;
        out += '\n';
    }
    return std::string(core::trim(out));
}

// The old child is ended and the number raised under one lock, so a store() by an earlier reading
// finds its number stale. The lock is held through the reaping.
uint64_t SpeechSlot::begin() {
    std::lock_guard lock(mutex_);
    if (child_) {
        child_->kill_and_reap();
        child_.reset();
    }
    return ++current_;
}

bool SpeechSlot::store(uint64_t reading, app::Child child) {
    std::lock_guard lock(mutex_);
    if (reading != current_) {
        child.kill_and_reap();
        return false;
    }
    // A child of the same reading cannot be here; any other is stopped, never dropped.
    if (child_) child_->kill_and_reap();
    child_ = std::move(child);
    return true;
}

bool SpeechSlot::running(uint64_t reading) {
    std::lock_guard lock(mutex_);
    if (reading != current_ || !child_) return false;
    auto state = child_->try_wait();
    // Only a successful answer without an exit status means still running. An error counts as the
    // end, so the loop in speak() does not go on polling a child it cannot ask about.
    if (state && !state->has_value()) return true;
    child_.reset();
    return false;
}

bool SpeechSlot::has_child() {
    std::lock_guard lock(mutex_);
    return child_.has_value();
}

// The number goes up even when no child is stored. That catches a reading still fetching its
// audio: if begin() gave 5, stop() makes it 6, and the later store() for 5 kills its new child.
void SpeechSlot::stop() {
    std::lock_guard lock(mutex_);
    ++current_;
    if (child_) {
        child_->kill_and_reap();
        child_.reset();
    }
}

namespace {

std::vector<std::string> command_args(const SpeechCommand& command, std::string last) {
    std::vector<std::string> args(command.args.begin(), command.args.end());
    args.push_back(std::move(last));
    return args;
}

template <size_t N>
const SpeechCommand* first_installed(const std::array<SpeechCommand, N>& table) {
    for (const auto& row : table)
        if (app::find_in_path(row.program)) return &row;
    return nullptr;
}

// The request is taken by reference, which holds because speak() keeps it in its own frame while
// it awaits this.
rt::Task<Result<app::Child>> start_speech(const SpeakRequest& request) {
    if (request.engine.empty()) {
        const SpeechCommand* engine = first_installed(ENGINES);
        if (!engine)
            co_return Error(
                "No text-to-speech on this computer: install speech-dispatcher (spd-say) or espeak-ng, or set up "
                "TTS on the server.");
        auto child = app::Child::spawn(std::string(engine->program), command_args(*engine, request.text),
                                       {.ends_with_client = true});
        if (!child) co_return Error("Could not start speech: " + child.error().to_string());
        co_return std::move(child).value();
    }

    if (!request.client) co_return Error("Not signed in");
    json::Value body = {{"input", request.text}};
    if (!request.voice.empty()) body["voice"] = request.voice;
    auto req = request.client->request(http::Method::Post, "/api/v1/audio/speech");
    req.json_body(json::write_compact(body));
    auto response = co_await request.client->send(std::move(req));
    if (!response) co_return Error("Text to speech failed: " + response.error().to_string());
    auto audio = co_await response->text();
    if (!audio) co_return Error("Text to speech failed: " + audio.error().to_string());

    auto dir = app::private_temp_dir();
    if (!dir) co_return dir.error();
    // The process id keeps two running clients apart, and the reading number keeps apart the
    // readings of one slot.
    std::filesystem::path file = *dir / ("corvane-speech-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(request.reading) + ".mp3");
    std::string bytes = std::move(*audio);
    auto written = co_await rt::run_blocking([&] { return app::write_private_file(file, bytes, false); });
    if (!written) co_return written.error();

    const SpeechCommand* player = first_installed(PLAYERS);
    if (!player) co_return Error("No audio player found: install mpv or ffmpeg (ffplay).");
    auto child =
        app::Child::spawn(std::string(player->program), command_args(*player, file.string()), {.ends_with_client = true});
    if (!child) co_return Error("Could not start speech: " + child.error().to_string());
    co_return std::move(child).value();
}

}  // namespace

rt::Task<AppMessage> speak(SpeakRequest request) {
    AppMessage::SpeechFinished finished{request.message_id, std::nullopt};
    auto child = co_await start_speech(request);
    if (!child) {
        finished.error = child.error().to_string();
        co_return AppMessage(std::move(finished));
    }
    // A reading stopped in the meantime skips the wait and still answers SpeechFinished, with no
    // error.
    if (request.slot->store(request.reading, std::move(child).value())) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // The timer leaves the executor free between polls. The poll that sees the end also reaps
        // the child.
        while (request.slot->running(request.reading)) {
            timer.expires_after(std::chrono::milliseconds(200));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    co_return AppMessage(std::move(finished));
}

rt::Task<void> speak_task(SpeakRequest request, app::Inbox inbox, app::GuiContext gui) {
    AppMessage message = co_await speak(std::move(request));
    inbox.send(std::move(message));
    if (gui) gui->request_repaint();
}

void stop_speaking() {
    if (app::find_in_path("spd-say")) app::run_quietly("spd-say", {"-C"}, app::Stdio::Inherit);
}

namespace {

rt::Task<Result<std::string>> transcribe(const api::Client& client, const std::filesystem::path& path) {
    auto bytes = co_await rt::run_blocking([&]() -> Result<std::string> {
        std::error_code ec;
        uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return Error(ec.message()).context("reading " + path.string());
        // Checked before the buffer is allocated; a file of exactly MAX_RECORDING_BYTES still
        // passes.
        if (size > MAX_RECORDING_BYTES) return Error("the recording is too long").context("reading " + path.string());
        std::ifstream in(path, std::ios::binary);
        std::string data(static_cast<size_t>(size), '\0');
        // A file that could not be opened, or that shrank after its size was taken, fails here
        // because fewer bytes arrive than were asked for.
        if (!in.read(data.data(), static_cast<std::streamsize>(size)))
            return Error("the file could not be read").context("reading " + path.string());
        return data;
    });
    if (!bytes) co_return bytes.error();
    auto req = client.request(http::Method::Post, "/api/v1/audio/transcriptions");
    req.multipart({http::FormPart{.name = "file",
                                  .data = std::move(*bytes),
                                  .filename = "recording.wav",
                                  .content_type = "audio/wav",
                                  .file_path = {}}});
    auto response = co_await client.send(std::move(req));
    if (!response) co_return response.error();
    auto body = co_await response->text();
    const std::string where = "unexpected response from /api/v1/audio/transcriptions";
    if (!body) co_return std::move(body).error().context(where);
    auto value = json::parse(*body);
    if (!value) co_return std::move(value).error().context(where);
    const json::Value* text = value->is_object() ? json::pointer(*value, "/text") : nullptr;
    // An answer without a text string counts as an empty transcription, not as a failure.
    if (text == nullptr || !text->is_string()) co_return std::string();
    co_return std::string(core::trim(text->get<std::string>()));
}

}  // namespace

void end_recorder(app::Child& recorder, std::chrono::milliseconds grace) {
    const auto end = std::chrono::steady_clock::now() + grace;
    bool ended = false;
    for (;;) {
        // The state is read before the clock, so even a grace of zero notices a recorder that has
        // already ended.
        auto state = recorder.try_wait();
        if (state && state->has_value()) ended = true;
        if (ended || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ended) recorder.signal(SIGKILL);
    recorder.close_stdin();
    (void)recorder.wait();
}

rt::Task<void> finish_dictation(std::shared_ptr<app::Child> recorder, std::chrono::milliseconds grace,
                                std::filesystem::path path, std::optional<api::Client> client, app::Inbox inbox,
                                app::GuiContext gui) {
    co_await rt::run_blocking([&] { end_recorder(*recorder, grace); });
    if (client) {
        co_await app::report(transcribe_task(std::move(*client), path), std::move(inbox), std::move(gui), 0);
        co_return;
    }
    // Only the case without a client deletes here, since transcribe_task() removes the file
    // itself.
    co_await rt::run_blocking([&] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    });
}

app::TaskWork transcribe_task(api::Client client, std::filesystem::path path) {
    auto text = co_await transcribe(client, path);
    co_await rt::run_blocking([&] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    });
    // Here true marks a failure, and the text is then the error's.
    if (!text) co_return AppMessage(AppMessage::Transcribed{true, text.error().to_string()});
    co_return AppMessage(AppMessage::Transcribed{false, std::move(*text)});
}

}  // namespace corvane::speech
