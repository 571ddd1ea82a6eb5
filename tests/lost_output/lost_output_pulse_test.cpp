// The Linux program on PulseAudio (a server of the test's own with one null sink) loses
// every sink: its stream is killed, its writes fail at every buffer and the layer asks for
// buffers as fast as it can; the watch takes the output for lost, the error is written once,
// the decks stop where they were, and with a sink back the next opening plays again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/devices.h"
#include "platform/audio_rtaudio.h"
#include "support/engine_on_server.h"

namespace quorvane::testing {
namespace {

// A shell command; true when it worked.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class PulseOutputLost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUORVANE_TEST_PULSE_SERVER")) GTEST_SKIP() << "QUORVANE_TEST_PULSE_SERVER n'est pas défini";
        char folder[] = "/tmp/quorvane-perte-pulse.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        // The test's own server: every sink of it can go.
        const std::string env = "HOME=" + dir_ + " XDG_RUNTIME_DIR=" + dir_ + " XDG_CONFIG_HOME=" + dir_;
        ASSERT_TRUE(run("printf '%s\\n' 'load-module module-null-sink sink_name=perte rate=48000 channels=2' "
                        "'load-module module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1' >" +
                        dir_ + "/default.pa"));
        ASSERT_TRUE(run(env + " pulseaudio -n -F " + dir_ + "/default.pa --daemonize=no --exit-idle-time=-1 "
                        "--use-pid-file=no --disable-shm=yes --log-target=file:" + dir_ + "/log & echo $! >" + dir_ +
                        "/pid"));
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/native"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/native"));
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        host_ = platform::make_rtaudio_host("pulse");
        if (!host_) GTEST_SKIP() << "RtAudio sans PulseAudio";
        scope_ = std::make_unique<platform::ScopedAudioHost>(host_);
    }
    void TearDown() override {
        scope_.reset();
        unsetenv("PULSE_SERVER");
        if (dir_.empty()) return;
        run("kill $(cat " + dir_ + "/pid) 2>/dev/null; while kill -0 $(cat " + dir_ + "/pid) 2>/dev/null; do sleep 0.05; done");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool pactl(const std::string& arguments) { return run("pactl " + arguments + " >/dev/null"); }

    std::string dir_;
    std::shared_ptr<platform::AudioHost> host_;
    std::unique_ptr<platform::ScopedAudioHost> scope_;
};

TEST_F(PulseOutputLost, EverySinkRemovedWhileBothDecksPlayIsTakenForLostAndToldOnce) {
    EngineHandle handle = open_engine({});
    ASSERT_FALSE(handle.streams.empty());
    send_engine_command(handle.commands, cmd::SetCrossfader{0.5f});
    play_tone(handle, 0, 1000.0, false, 30.0);
    play_tone(handle, 1, 600.0, false, 30.0);
    for (int i = 0; i < 300 && handle.meters->decks[0].position.load() < 9600.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(handle.meters->decks[0].position.load(), 9600.0) << "it plays before the sink goes";
    EXPECT_FALSE(watch_streams(handle, host_->now()).output_lost);

    StderrCapture errors;
    ASSERT_TRUE(pactl("unload-module module-null-sink"));
    ASSERT_TRUE(quorvane::testing::wait_for_output_lost(handle, *host_));
    EXPECT_TRUE(handle.streams.empty());
    const double heard[2] = {handle.meters->decks[0].position.load(), handle.meters->decks[1].position.load()};
    for (std::size_t d : {0u, 1u}) EXPECT_FALSE(handle.meters->decks[d].playing.load());
    // Neither deck raced on to its end unheard.
    EXPECT_LT(heard[0], 10.0 * 48000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string lines = errors.text();
    EXPECT_LE(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), 1u) << lines;

    // A sink back, an opening plays again with the decks where they were.
    ASSERT_TRUE(pactl("load-module module-null-sink sink_name=perte rate=48000 channels=2"));
    ASSERT_EQ(open_audio_devices(handle, AudioRouting{}), std::nullopt);
    EXPECT_EQ(handle.meters->decks[1].position.load(), heard[1]);
    send_engine_command(handle.commands, cmd::SetPlaying{0, true});
    for (int i = 0; i < 300 && handle.meters->decks[0].position.load() < heard[0] + 4800.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(handle.meters->decks[0].position.load(), heard[0] + 4800.0) << "it plays again";
}

}  // namespace
}  // namespace quorvane::testing
