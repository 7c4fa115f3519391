// The App's side of the desktop services: reading aloud, dictation, clipboard
// images and the self-update's messages.

#include "src/app/app.hpp"

#include "src/app/desktop/clipboard_image.hpp"
#include "src/system/private_temp.hpp"
#include "src/core/text.hpp"
#include "src/core/uuid.hpp"
#include "src/speech/speech.hpp"
#include "src/update/check.hpp"
#include "src/update/install.hpp"

#include <signal.h>


namespace corvane::app {

// [SECTION] Reading aloud

void App::read_aloud(const std::string& message_id, std::string_view text) {
    if (speaking_message_id == message_id) {
        stop_speech();
        return;
    }
    stop_speech();
    std::string speakable = speech::speakable_text(text);
    if (speakable.empty()) {
        push_toast(ToastKind::Info, "No content to speak");
        return;
    }
    speaking_message_id = message_id;
    if (!speech_slot) speech_slot = std::make_shared<speech::SpeechSlot>();
    speech::SpeakRequest request{.message_id = message_id,
                                 .text = std::move(speakable),
                                 .engine = server_config.tts_engine,
                                 .voice = server_config.tts_voice,
                                 .client = client,
                                 .slot = speech_slot,
                                 .reading = speech_slot->begin()};
    if (runtime) runtime->spawn(speech::speak_task(std::move(request), inbox, gui));
}

void App::stop_speech() {
    if (speech_slot) speech_slot->stop();
    auto was = std::exchange(speaking_message_id, std::nullopt);
    // Killing the spd-say client does not silence speech-dispatcher.
    if (was && server_config.tts_engine.empty()) speech::stop_speaking();
}

// [SECTION] Dictation

void App::start_dictation() {
    if (recording || transcribing) return;
    auto dir = private_temp_dir();
    if (!dir) {
        push_toast(ToastKind::Warning, "Could not start recording: " + dir.error().to_string());
        return;
    }
    std::string id = new_uuid_v4();
    std::erase(id, '-');
    std::string path = (*dir / ("corvane-" + id + ".wav")).string();
    for (const auto& recorder : speech::RECORDERS) {
        std::vector<std::string> args(recorder.args.begin(), recorder.args.end());
        args.push_back(path);
        auto child = Child::spawn(std::string(recorder.program), args,
                                  {.in = Stdio::Inherit, .out = Stdio::Null, .err = Stdio::Null, .ends_with_client = true});
        if (!child) continue;
        recording = Recording{path, std::move(child).value(), now()};
        return;
    }
    push_toast(ToastKind::Warning, "No audio recorder found (install pipewire, pulseaudio-utils or alsa-utils).");
}

void App::stop_dictation(bool transcribe) {
    if (!recording) return;
    Recording taken = std::move(*recording);
    recording.reset();
    // SIGINT lets the recorder finish its file; waiting for it (and killing one that
    // ignores it) is left to the blocking pool, so the window goes on drawing.
    taken.child.signal(SIGINT);
    auto recorder = std::make_shared<Child>(std::move(taken.child));
    std::optional<api::Client> upload;
    if (transcribe && client) upload = *client;
    if (!runtime) {
        speech::end_recorder(*recorder, recorder_grace);
        std::error_code ignored;
        std::filesystem::remove(taken.path, ignored);
        return;
    }
    // Not tied to a sign-in: whatever happens, the flag must come down.
    if (upload) transcribing = true;
    runtime->spawn(speech::finish_dictation(std::move(recorder), recorder_grace, taken.path, std::move(upload), inbox, gui));
}

// [SECTION] Clipboard images

bool App::paste_clipboard_image(bool text_offered) {
    ClipboardImage image = app::paste_clipboard_image();
    if (image.path) {
        attach_files(*image.path);
        return true;
    }
    // An image that could not be taken gives none: the paste goes on as text, and only a
    // paste that brings nothing at all is told.
    if (image.problem && !text_offered) {
        push_toast(ToastKind::Warning, "Couldn't paste the image: " + *image.problem);
        return true;
    }
    return false;
}

// [SECTION] Self-update

void App::start_update_check() {
    if (runtime) runtime->spawn(report(update::check_task(), inbox, gui, 0));
}

void App::install_update() {
    if (!pending_update || pending_update->stage != PendingUpdate::Stage::Available || !runtime) return;
    pending_update->stage = PendingUpdate::Stage::Installing;
    pending_update->progress->set(0);
    runtime->spawn(report(update::install_task(pending_update->release, pending_update->progress), inbox, gui, 0));
}

// [SECTION] Inbox

bool App::handle_desktop_message(AppMessage& message) {
    if (auto* m = message.get<AppMessage::UpdateChecked>()) {
        if (m->release) pending_update = PendingUpdate{.release = std::move(*m->release)};
        return true;
    }
    if (auto* m = message.get<AppMessage::UpdateInstalled>()) {
        // The dialog was dismissed meanwhile.
        if (!pending_update) return true;
        pending_update->stage = m->failed ? PendingUpdate::Stage::Failed : PendingUpdate::Stage::Installed;
        pending_update->text = std::move(m->text);
        return true;
    }
    if (auto* m = message.get<AppMessage::SpeechFinished>()) {
        if (speaking_message_id == m->message_id) speaking_message_id.reset();
        if (m->error) push_toast(ToastKind::Warning, std::move(*m->error));
        return true;
    }
    if (auto* m = message.get<AppMessage::Transcribed>()) {
        transcribing = false;
        if (m->failed) {
            push_toast(ToastKind::Warning, "Transcription failed: " + m->text);
        } else if (m->text.empty()) {
            push_toast(ToastKind::Info, "No speech was recognised.");
        } else {
            if (!composer_text.empty()) {
                // The start of the last character.
                size_t pos = composer_text.size() - 1;
                while (pos > 0 && (static_cast<unsigned char>(composer_text[pos]) & 0xC0) == 0x80) --pos;
                auto last = core::decode_utf8(composer_text, pos);
                if (!last || !core::is_white_space(*last)) composer_text += ' ';
            }
            composer_text += m->text;
            focus_composer = true;
        }
        return true;
    }
    return false;
}

}  // namespace corvane::app
