// The JACK server killed under the running program, through the application object and its
// window: a server of the test's own (dummy driver) plays both decks while a recording runs,
// is killed, then started again, and "SON…" then "Appliquer" bring the sound back.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/two_decks_fixture.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/recording.h"
#include "app/sound_settings.h"
#include "devices/jack_recorder.h"
#include "platform/audio_rtaudio.h"

extern char** environ;

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// A jackd of the test's own on the dummy driver, under a name no other run uses.
class PrivateJackServer {
public:
    explicit PrivateJackServer(std::string name) : name_(std::move(name)) {}
    // Ended as a user ends it: a server killed leaves its entry in JACK's registry of servers
    // (eight places for the whole machine, named after no run), which only a server of the
    // same name takes back, so every run that ended with a kill would leave one place less.
    ~PrivateJackServer() { stop(); }

    // Starts it and waits (at most 10 s) until a client can connect.
    bool start() {
        const std::string log = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
        const std::string command = "exec jackd --no-realtime -n " + name_ +
                                    " -d dummy -r 48000 -p 512 -C 2 -P 2 >" + log + " 2>&1";
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                        nullptr};
        if (posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) return false;
        for (int i = 0; i < 1000; ++i) {
            jack_status_t status;
            jack_client_t* probe =
                jack_client_open(unique_client_name("qv-sonde").c_str(), JackNoStartServer, &status);
            if (probe) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Asks it to end and waits for it (then kills it, after 10 s).
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill();
    }
    // Kills it (as a crash or a user would) and waits for it to be gone.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

constexpr std::uint64_t TRACK_RATE = 44100;

class JackKilledTest : public TwoDecksTest {
protected:
    void SetUp() override {
        if (!jack_server_available()) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
        TwoDecksTest::SetUp();
        // This test's own server: the tests' shared one is not killed.
        const char* previous = std::getenv("JACK_DEFAULT_SERVER");
        if (previous) previous_server_ = previous;
        server_name_ = unique_client_name("quorvane-perte");
        setenv("JACK_DEFAULT_SERVER", server_name_.c_str(), 1);
        server_ = std::make_unique<PrivateJackServer>(server_name_);
        ASSERT_TRUE(server_->start());
        jack_scope_ =
            std::make_unique<platform::ScopedAudioHost>(platform::make_rtaudio_host("jack", unique_client_name("qv-perte")));
        start_with_two_tracks(120 * TRACK_RATE);
    }
    void TearDown() override {
        app_.reset();
        jack_scope_.reset();
        server_.reset();
        if (!server_name_.empty()) {
            if (previous_server_.empty()) unsetenv("JACK_DEFAULT_SERVER");
            else setenv("JACK_DEFAULT_SERVER", previous_server_.c_str(), 1);
        }
        TwoDecksTest::TearDown();
    }

    std::string output_text() const {
        for (const ProbedItem& item : probe_.labels)
            if (item.window.find("status") != std::string::npos &&
                (item.label.rfind("Sortie : ", 0) == 0 || item.label.rfind("Pas de son", 0) == 0))
                return item.label;
        return "";
    }

    std::string previous_server_;
    std::string server_name_;
    std::unique_ptr<PrivateJackServer> server_;
    std::unique_ptr<platform::ScopedAudioHost> jack_scope_;
};

TEST_F(JackKilledTest, TheLossIsToldTheDecksStopAndApplyBringsTheSoundBackWhereTheyWere) {
    ASSERT_TRUE(app_->engine);
    frame();
    ASSERT_EQ(output_text(), "Sortie : system 1-2 · 48000 Hz");
    play_pause_deck(*app_, 0);
    play_pause_deck(*app_, 1);
    toggle_recording(*app_);
    ASSERT_TRUE(app_->recorder);
    // Half a second of both decks heard.
    ASSERT_TRUE(frames_until([&] { return deck_position(*app_, 0) > 0.5 * TRACK_RATE; }));

    const auto killed = std::chrono::steady_clock::now();
    server_->kill();
    ASSERT_TRUE(frames_until([&] { return output_text().rfind("Pas de son", 0) == 0; }));
    const auto told = std::chrono::steady_clock::now();
    std::printf("perte du serveur JACK -> message : %.0f ms\n",
                std::chrono::duration<double, std::milli>(told - killed).count());
    EXPECT_EQ(output_text(), "Pas de son : sortie perdue (system) — SON… puis Appliquer");
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_FALSE(deck_playing(*app_, 1));
    const double a = deck_position(*app_, 0), b = deck_position(*app_, 1);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(deck_position(*app_, 0), a) << "no deck moves on unheard";
    EXPECT_EQ(deck_position(*app_, 1), b);
    ASSERT_TRUE(app_->recorder);

    // The server back, "SON…" and "Appliquer" during the recording: the sound returns with
    // the decks where they were, stopped until they are started again.
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(press("header", "SON…"));
    ASSERT_TRUE(press("Réglages son", "Appliquer"));
    EXPECT_FALSE(app_->sound_settings) << (app_->sound_settings && app_->sound_settings->error
                                               ? *app_->sound_settings->error
                                               : std::string());
    frame();
    EXPECT_EQ(output_text(), "Sortie : system 1-2 · 48000 Hz");
    EXPECT_EQ(deck_position(*app_, 0), a);
    EXPECT_EQ(deck_position(*app_, 1), b);
    play_pause_deck(*app_, 0);
    EXPECT_TRUE(frames_until([&] { return deck_position(*app_, 0) > a + 0.2 * TRACK_RATE; })) << "heard again";

    toggle_recording(*app_);
    ASSERT_TRUE(app_->last_recording);
    EXPECT_NE(app_->last_recording->message.find(" s sans son"), std::string::npos) << app_->last_recording->message;
}

}  // namespace
}  // namespace quorvane::testing
