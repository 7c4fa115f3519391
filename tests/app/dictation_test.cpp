// Dictation: a local recorder writes a WAV file, which the server transcribes
// into the composer or which is thrown away.

#include "src/app/app.hpp"
#include "tests/app/support/fake_programs.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <regex>

namespace corvane::test {
namespace {

using app::AppMessage;
using app::ToastKind;

// Writes a small WAV to its last argument and ends cleanly on SIGINT. It idles in `wait`,
// which a trapped signal ends at once: a shell running a command in the foreground takes
// the trap only when that command is over, and under load that can be later than the
// moment the App stops waiting and kills the recorder.
const std::string kRecorder =
    "for f; do :; done\n"
    "trap 'echo INT >> \"$log.sig\"; kill \"$idle\" 2>/dev/null; exit 0' INT\n"
    "/bin/sleep 120 &\n"
    "idle=$!\n"
    "printf 'RIFF----WAVEfmt ' > \"$f\"\n"
    "wait \"$idle\"";

class DictationTest : public SignedInAppTest {
protected:
    std::filesystem::path private_dir() const { return fakes_.tmp() / ("corvane-" + std::to_string(::getuid())); }
    bool no_wav_left() const {
        if (!std::filesystem::exists(private_dir())) return true;
        for (const auto& e : std::filesystem::directory_iterator(private_dir()))
            if (e.path().extension() == ".wav") return false;
        return true;
    }
    FakePrograms fakes_;
};

TEST_F(DictationTest, RecordsWithTheFirstRecorderThatStarts) {
    auto& app = sign_in();
    // However slowly the recorder's shell gets to its trap, it is not killed first; a
    // recorder that missed the interrupt still dies before `pump` gives up.
    app.recorder_grace = std::chrono::seconds(50);
    fakes_.add("parecord", kRecorder);
    fakes_.add("arecord", kRecorder);
    app.start_dictation();
    ASSERT_TRUE(app.recording);
    ASSERT_TRUE(fakes_.wait_for("parecord"));
    auto args = fakes_.args("parecord");
    ASSERT_EQ(args->size(), 4u);
    EXPECT_EQ((*args)[0], "--rate=16000");
    EXPECT_EQ((*args)[1], "--channels=1");
    EXPECT_EQ((*args)[2], "--file-format=wav");
    std::filesystem::path first = (*args)[3];
    EXPECT_EQ(first.parent_path(), private_dir());
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("corvane-[0-9a-f]{32}\\.wav")));
    EXPECT_FALSE(fakes_.args("arecord"));

    // Cancel: SIGINT, the file is gone, nothing reaches the server. The file shows the fake's trap is set.
    ASSERT_TRUE(pump([&] { return std::filesystem::exists(first); }));
    app.stop_dictation(false);
    EXPECT_FALSE(app.recording);
    ASSERT_TRUE(pump([&] { return !std::filesystem::exists(first); }));
    EXPECT_EQ(fakes_.text("parecord.sig"), "INT\n");
    EXPECT_TRUE(requests().empty());

    // A second dictation gets a file of its own.
    app.start_dictation();
    ASSERT_TRUE(pump([&] { return fakes_.args("parecord")->size() == 8; }));
    EXPECT_NE(fakes_.args("parecord")->back(), first.string());
    app.stop_dictation(false);
}

TEST_F(DictationTest, WithoutARecorderNothingStarts) {
    auto& app = sign_in();
    app.start_dictation();
    EXPECT_FALSE(app.recording);
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "No audio recorder found (install pipewire, pulseaudio-utils or alsa-utils).");
    EXPECT_EQ(app.toasts.back().kind, ToastKind::Warning);
    EXPECT_TRUE(no_wav_left());
}

TEST_F(DictationTest, ARecorderIgnoringTheInterruptIsKilled) {
    auto& app = sign_in();
    fakes_.add("pw-record", "trap '' INT\necho ok > \"$log.ready\"\nwhile :; do /bin/sleep 0.02; done");
    app.recorder_grace = std::chrono::milliseconds(100);
    app.start_dictation();
    ASSERT_TRUE(app.recording);
    ASSERT_TRUE(fakes_.wait_for("pw-record"));
    ASSERT_TRUE(pump([&] { return !fakes_.text("pw-record.ready").empty(); }));
    pid_t pid = app.recording->child.pid();
    const std::string wav = app.recording->path;
    // The stop returns at once: the recorder is still finishing (here: refusing to)
    // while the window goes on drawing.
    app.stop_dictation(false);
    EXPECT_FALSE(app.recording);
    EXPECT_EQ(::kill(pid, 0), 0);
    // Off the GUI thread it is killed, reaped (no zombie answers kill) and its file removed.
    EXPECT_TRUE(pump([&] { return ::kill(pid, 0) != 0 && !std::filesystem::exists(wav); }));
    EXPECT_EQ(fakes_.args("pw-record")->front(), "--rate");
}

TEST_F(DictationTest, TheRecordingIsTranscribedIntoTheComposer) {
    auto& app = sign_in();
    fakes_.add("pw-record", kRecorder);
    app.composer_text = "Note:";
    app.start_dictation();
    ASSERT_TRUE(fakes_.wait_for("pw-record"));
    std::string wav = fakes_.args("pw-record")->back();
    ASSERT_TRUE(pump([&] { return std::filesystem::exists(wav); }));
    app.stop_dictation(true);
    EXPECT_TRUE(app.transcribing);
    // No second recording while the first is being transcribed.
    app.start_dictation();
    EXPECT_FALSE(app.recording);

    ASSERT_TRUE(pump([&] { return !app.transcribing; }));
    EXPECT_EQ(app.composer_text, "Note: hello from the server");
    EXPECT_FALSE(std::filesystem::exists(wav));
    auto log = server_->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/api/v1/audio/transcriptions");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T");
    ASSERT_EQ(log[0]["form"].size(), 1u);
    EXPECT_EQ(log[0]["form"][0]["name"], "file");
    EXPECT_EQ(log[0]["form"][0]["filename"], "recording.wav");
    EXPECT_EQ(log[0]["form"][0]["contentType"], "audio/wav");
    EXPECT_EQ(log[0]["form"][0]["text"], "RIFF----WAVEfmt ");
}

TEST_F(DictationTest, TranscriptionOutcomes) {
    auto& app = sign_in();
    fakes_.add("pw-record", kRecorder);
    auto dictate = [&] {
        app.start_dictation();
        EXPECT_TRUE(app.recording);
        std::string wav = app.recording->path;
        pump([&] { return std::filesystem::exists(wav); });
        app.stop_dictation(true);
        EXPECT_TRUE(pump([&] { return !app.transcribing; }));
        EXPECT_FALSE(std::filesystem::exists(wav));
    };

    server_->admin("POST", "/__admin/audio", {{"transcript", nullptr}});
    dictate();
    EXPECT_EQ(app.toasts.back().text, "No speech was recognised.");
    EXPECT_EQ(app.toasts.back().kind, ToastKind::Info);

    server_->fault({{"path", "/api/v1/audio/transcriptions"}, {"status", 400}, {"json", {{"detail", "bad audio"}}}, {"times", 1}});
    dictate();
    EXPECT_EQ(app.toasts.back().text, "Transcription failed: 400 bad audio");
    EXPECT_EQ(app.toasts.back().kind, ToastKind::Warning);

    server_->fault({{"path", "/api/v1/audio/transcriptions"}, {"status", 200}, {"body", "<html>"}, {"times", 1}});
    dictate();
    EXPECT_TRUE(app.toasts.back().text.starts_with(
        "Transcription failed: unexpected response from /api/v1/audio/transcriptions: "))
        << app.toasts.back().text;
    EXPECT_TRUE(app.composer_text.empty());
}

TEST_F(DictationTest, DictatedTextJoinsTheComposerText) {
    auto& app = sign_in();
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"", "dictated"},
        {"word", "word dictated"},
        {"word ", "word dictated"},
        {"line\n", "line\ndictated"},
        {"caf\u00e9", "caf\u00e9 dictated"},
        {"wide\u3000", "wide\u3000dictated"},
    };
    for (const Case& c : cases) {
        app.composer_text = c.before;
        app.transcribing = true;
        app.handle_message(AppMessage{AppMessage::Transcribed{false, "dictated"}});
        EXPECT_EQ(app.composer_text, c.after) << c.before;
        EXPECT_FALSE(app.transcribing);
        EXPECT_TRUE(app.focus_composer);
    }
}

}  // namespace
}  // namespace corvane::test
