// Reading replies aloud: speakable text, the local speech programs, the
// server's speech played by a local player, and stopping.

#include "src/app/app.hpp"
#include "src/speech/speech.hpp"
#include "tests/app/support/fake_programs.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace corvane::test {
namespace {

using app::ToastKind;

TEST(SpeakableText, KeepsTheWordsOfMarkdown) {
    struct Case {
        std::string text, spoken;
    };
    // The marks go and the words inside them stay, so snake_case_name loses its underscores.
    // Tables, fenced code and rules give no speech at all, and a fence that is never closed hides
    // everything after it. A link is reduced to its label, but one whose label holds parentheses
    // stays as written, and an image keeps its exclamation mark.
    const Case cases[] = {
        {"# Title", "Title"},
        {"> quoted", "quoted"},
        {"- **bold** item", "bold item"},
        {"snake_case_name", "snakecasename"},
        {"**bold** `c` ~x~ and é", "bold c x and é"},
        {"see [docs](http://x) now", "see docs now"},
        {"![alt](i.png)", "!alt"},
        {"[a (b)](x) end", "[a (b)](x) end"},
        {"1. first\r\n2. second", "1. first\n2. second"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", ""},
        {"```python\nprint(1)\n```", ""},
        {"before\n```\ncode\n```\nafter", "before\nafter"},
        {"before\n```\nnever closed\nhidden", "before"},
        {"***\n---\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(speech::speakable_text(c.text), c.spoken) << c.text;
}

// Never asked of -1 or 0, which kill() takes for every process or the whole group.
bool alive(std::optional<pid_t> pid) { return pid && *pid > 0 && ::kill(*pid, 0) == 0; }

class SpeechTest : public SignedInAppTest {
protected:
    // Goes through all the toasts and keeps the last warning, so an Info toast that came later
    // does not hide it. Older warnings still count, which is why a test that expects several in
    // turn expects a different text each time.
    std::optional<std::string> last_warning() {
        std::optional<std::string> out;
        for (const auto& t : app_->toasts)
            if (t.kind == ToastKind::Warning) out = t.text;
        return out;
    }
    // Runs frames until the app clears the id. This holds for a failed reading as well as a
    // finished one, so the tests look at last_warning() to tell them apart.
    bool reading_ended() { return pump([&] { return !app_->speaking_message_id; }); }

    // As a member it changes PATH and TMPDIR before SetUp() runs and restores them after
    // TearDown() has destroyed the app. PATH holds only the fake programs, so a script has to name
    // sleep or cp by its full path.
    FakePrograms fakes_;
};

TEST_F(SpeechTest, SpeaksLocallyWithTheFirstInstalledEngine) {
    auto& app = sign_in();
    fakes_.add("espeak-ng");
    fakes_.add("espeak");
    app.read_aloud("m1", "## Hello *world*");
    EXPECT_EQ(app.speaking_message_id, "m1");
    ASSERT_TRUE(reading_ended());
    // The argument is the speakable text, without the heading and emphasis marks. The missing
    // espeak log below means that program never ran.
    EXPECT_EQ(fakes_.args("espeak-ng"), std::vector<std::string>{"Hello world"});
    EXPECT_FALSE(fakes_.args("espeak"));
    EXPECT_FALSE(last_warning());
    EXPECT_TRUE(requests().empty());
}

TEST_F(SpeechTest, LocalFailuresAreToldAsTheyAre) {
    auto& app = sign_in();
    // No fake program has been added yet, so the search through PATH finds no engine.
    app.read_aloud("m1", "words");
    ASSERT_TRUE(reading_ended());
    EXPECT_EQ(last_warning(),
              "No text-to-speech on this computer: install speech-dispatcher (spd-say) or espeak-ng, or set up TTS on "
              "the server.");

    // Found but not startable: no later engine is tried.
    fakes_.add("spd-say", "", false);
    // This one could run; spd-say above has no execute permission, which gives the "Permission
    // denied" expected below.
    fakes_.add("espeak-ng");
    app.read_aloud("m2", "words");
    ASSERT_TRUE(reading_ended());
    EXPECT_EQ(last_warning(), "Could not start speech: Permission denied");
    EXPECT_FALSE(fakes_.args("espeak-ng"));
}

TEST_F(SpeechTest, NothingToSpeakStopsTheReadingAndStartsNone) {
    auto& app = sign_in();
    // With exec, sleep takes over the shell's process, so the logged pid is that of the
    // long-running program itself.
    fakes_.add("espeak-ng", "exec /bin/sleep 30");
    app.read_aloud("m1", "words");
    ASSERT_TRUE(fakes_.wait_for("espeak-ng"));
    const auto first = fakes_.pid("espeak-ng");
    // The script logs from its own process, perhaps before speech_slot reports the child. Waiting
    // for both makes sure there is a child to stop.
    ASSERT_TRUE(pump([&] { return app.speech_slot->has_child(); }));
    ASSERT_TRUE(alive(first));
    // A message with nothing but fenced code leaves an empty text: m1 is stopped and m2 never
    // becomes the spoken message.
    app.read_aloud("m2", "```\nonly code\n```");
    EXPECT_FALSE(app.speaking_message_id);
    // No frame runs between the call and this check, so read_aloud must have ended the process
    // before it returned. Killing alone is not enough, since signal 0 still reaches a zombie.
    EXPECT_FALSE(alive(first));
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "No content to speak");
    EXPECT_EQ(app.toasts.back().kind, ToastKind::Info);
}

TEST_F(SpeechTest, ServerSpeechIsPlayedByTheFirstPlayer) {
    server_->admin("POST", "/__admin/audio", {{"engine", "openai"}, {"voice", "alloy"}, {"speech", "QUJDREVG"}});
    auto& app = sign_in();
    // The third argument is the audio file. Copying it next to the log keeps its bytes for the
    // check below, whether or not the file outlives the player.
    fakes_.add("mpv", "/bin/cp \"$3\" \"$log.audio\"");
    fakes_.add("paplay");
    app.read_aloud("m1", "Say **this**");
    ASSERT_TRUE(reading_ended());
    EXPECT_FALSE(last_warning());

    auto log = server_->log();
    // sign_in() cleared the log after the start-up loads, so the speech request is the only entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/v1/audio/speech");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T");
    EXPECT_EQ(log[0]["json"], (nlohmann::json{{"input", "Say this"}, {"voice", "alloy"}}));

    auto args = fakes_.args("mpv");
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 3u);
    EXPECT_EQ((*args)[0], "--no-video");
    EXPECT_EQ((*args)[1], "--really-quiet");
    std::filesystem::path file = (*args)[2];
    EXPECT_EQ(file.parent_path(), fakes_.tmp() / ("corvane-" + std::to_string(::getuid())));
    // Only the start of the name is fixed here, with the process id in it; what follows may vary.
    EXPECT_TRUE(file.filename().string().starts_with("corvane-speech-" + std::to_string(::getpid())));
    EXPECT_EQ(fakes_.text("mpv.audio"), "ABCDEF");
    EXPECT_FALSE(fakes_.args("paplay"));
}

TEST_F(SpeechTest, ServerSpeechFailures) {
    server_->admin("POST", "/__admin/audio", {{"engine", "openai"}});
    auto& app = sign_in();

    // No player: the audio stays in the temporary folder.
    app.read_aloud("m1", "words");
    ASSERT_TRUE(reading_ended());
    EXPECT_EQ(last_warning(), "No audio player found: install mpv or ffmpeg (ffplay).");
    // No voice was configured this time, so the request has no voice field.
    EXPECT_EQ(server_->log()[0]["json"], (nlohmann::json{{"input", "words"}}));
    auto dir = fakes_.tmp() / ("corvane-" + std::to_string(::getuid()));
    ASSERT_TRUE(std::filesystem::exists(dir));
    EXPECT_FALSE(std::filesystem::is_empty(dir));

    server_->fault({{"path", "/api/v1/audio/speech"}, {"status", 500}, {"json", {{"detail", "engine down"}}}});
    app.read_aloud("m2", "words");
    ASSERT_TRUE(reading_ended());
    EXPECT_EQ(last_warning(), "Text to speech failed: 500 engine down");

    // Without a client the reading must still end by itself, or the app would show m3 as being
    // spoken for good.
    app.client.reset();
    app.read_aloud("m3", "words");
    ASSERT_TRUE(reading_ended());
    EXPECT_EQ(last_warning(), "Not signed in");
}

TEST_F(SpeechTest, ReadingTheSameMessageAgainStopsIt) {
    server_->admin("POST", "/__admin/audio", {{"engine", "openai"}});
    auto& app = sign_in();
    fakes_.add("mpv", "exec /bin/sleep 30");
    app.read_aloud("m1", "words");
    ASSERT_TRUE(fakes_.wait_for("mpv"));
    const auto player = fakes_.pid("mpv");
    ASSERT_TRUE(pump([&] { return app.speech_slot->has_child(); }));
    ASSERT_TRUE(alive(player));
    app.read_aloud("m1", "words");
    EXPECT_FALSE(app.speaking_message_id);
    EXPECT_FALSE(alive(player));  // killed and reaped, not a zombie
    // Gives the stopped player's end time to reach the app, where it must not be reported as a
    // failure.
    settle();
    EXPECT_FALSE(last_warning());
}

TEST_F(SpeechTest, AnotherMessageReplacesTheReading) {
    server_->admin("POST", "/__admin/audio", {{"engine", "openai"}});
    auto& app = sign_in();
    fakes_.add("mpv", "exec /bin/sleep 30");
    app.read_aloud("m1", "first");
    ASSERT_TRUE(fakes_.wait_for("mpv"));
    ASSERT_TRUE(pump([&] { return app.speech_slot->has_child(); }));
    // Both runs append to the same pid file: index 0 is the player of m1 and index 1 that of m2.
    const auto first = fakes_.pid("mpv", 0);
    ASSERT_TRUE(alive(first));
    app.read_aloud("m2", "second");
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(app.speaking_message_id, "m2");
    // wait_for() would return at once here, because it is satisfied by the first run's line.
    ASSERT_TRUE(pump([&] { return fakes_.pid("mpv", 1).has_value(); }));
    const auto second = fakes_.pid("mpv", 1);
    ASSERT_TRUE(pump([&] { return app.speech_slot->has_child(); }));
    // Without these frames a late end of the first reading could go unnoticed by the check below.
    settle();
    EXPECT_EQ(app.speaking_message_id, "m2");  // the first reading's end does not clear it
    EXPECT_TRUE(alive(second));
    app.stop_speech();
    EXPECT_FALSE(alive(second));
}

TEST_F(SpeechTest, StoppingLocalSpeechSilencesSpeechDispatcher) {
    auto& app = sign_in();
    // Called with -C the script returns at once; any other call sleeps, like speech still going
    // on.
    fakes_.add("spd-say", "[ \"$1\" = -C ] || exec /bin/sleep 30");
    app.read_aloud("m1", "words");
    ASSERT_TRUE(fakes_.wait_for("spd-say"));
    ASSERT_TRUE(pump([&] { return app.speech_slot->has_child(); }));
    app.read_aloud("m1", "words");
    // One log holds both runs: "-w", "words" from the reading, then "-C" from the stop. Ending the
    // spd-say process is not enough, as the speech dispatcher service does the speaking. The
    // cancel must be logged by the time read_aloud returns.
    EXPECT_EQ(fakes_.args("spd-say"), (std::vector<std::string>{"-w", "words", "-C"}));
}

}  // namespace
}  // namespace corvane::test
