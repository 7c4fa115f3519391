#pragma once
// Reading replies aloud (the server's speech engine played by a local audio
// player, or a local speech program) and dictation (a local recorder whose
// file the server transcribes).

#include "src/api/client.hpp"
#include "src/system/child_process.hpp"
#include "src/app/task_work.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::speech {

struct SpeechCommand {
    std::string_view program;
    std::vector<std::string_view> args;  // the text or file goes after them
};

// Local speech programs, tried in order; the text is their last argument.
extern const std::array<SpeechCommand, 3> ENGINES;
// Audio players, tried in order; the audio file is their last argument.
extern const std::array<SpeechCommand, 5> PLAYERS;

// Recorders, tried in order; the WAV file's path is their last argument.
extern const std::array<SpeechCommand, 3> RECORDERS;

// Plain speakable lines from Markdown: no code blocks, tables, heading, list
// or quote marks, links as their text, no emphasis marks.
std::string speakable_text(std::string_view text);

// The one player or speech program of the current reading. Each reading has a
// number; a reading that is no longer current kills its own child instead of
// storing it, so a child never escapes being stopped.
class SpeechSlot {
public:
    // Starts a new reading, stopping the child of any earlier one.
    uint64_t begin();
    // Stores the reading's child; false (the child killed and reaped) when the
    // reading was stopped or replaced meanwhile.
    bool store(uint64_t reading, app::Child child);
    // True while the reading's child runs; once it ended it is reaped and gone.
    bool running(uint64_t reading);
    // Kills and reaps the child, whichever reading it belongs to.
    void stop();
    // Whether a child is stored (the current reading's player or program).
    bool has_child();

private:
    std::mutex mutex_;
    std::optional<app::Child> child_;
    uint64_t current_ = 0;
};

struct SpeakRequest {
    std::string message_id;
    std::string text;    // already speakable
    std::string engine;  // the server's speech engine; empty: speak locally
    std::string voice;
    std::optional<api::Client> client;
    std::shared_ptr<SpeechSlot> slot;
    uint64_t reading = 0;
};

// Fetches or speaks, plays, waits for the end (polled every 200 ms) and
// answers SpeechFinished with the failure text, if any.
rt::Task<app::AppMessage> speak(SpeakRequest request);

// speak() sent to the inbox, then a redraw.
rt::Task<void> speak_task(SpeakRequest request, app::Inbox inbox, app::GuiContext gui);

// Silences speech-dispatcher (spd-say -C) when it is installed.
void stop_speaking();

// Uploads the recording to the server's transcription, deletes it whatever
// happened, and answers Transcribed.
app::TaskWork transcribe_task(api::Client client, std::filesystem::path path);

// Ends a recorder that was sent SIGINT: waits up to `grace` for it to finish
// its file, then kills it, and reaps it. Blocks; never on the GUI thread.
void end_recorder(app::Child& recorder, std::chrono::milliseconds grace);

// Ends the recorder off the calling thread, then uploads its file for
// transcription (answering Transcribed) when a client is given, or deletes it.
rt::Task<void> finish_dictation(std::shared_ptr<app::Child> recorder, std::chrono::milliseconds grace,
                                std::filesystem::path path, std::optional<api::Client> client, app::Inbox inbox,
                                app::GuiContext gui);

// The largest recording uploaded.
inline constexpr uintmax_t MAX_RECORDING_BYTES = uintmax_t{256} << 20;

}  // namespace corvane::speech
