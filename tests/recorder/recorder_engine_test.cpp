/*
 * Records the master mix of a real engine and checks the resulting files for length and tone. The
 * fixture sets one deck playing a 1 kHz tone; its commands wait in a channel until a buffer is
 * rendered. A recording attaches the ring by command, renders buffers, detaches with one more
 * buffer, stops the recorder and reads the file back. Rendering is called directly from the test,
 * so it runs faster than real time and needs no audio device.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "core/paths.h"
#include "engine/commands.h"
#include "engine/engine.h"
#include "memory_output.h"
#include "mp3_decode.h"
#include "recorder/recorder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_u32;

constexpr std::size_t BUFFER_FRAMES = 512;

SharedTrackAudio tone_track(double freq, double amplitude, std::uint32_t rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
        // Both channels carry the same signal, so measuring the left one alone is enough.
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// The amplitude of a frequency over the left channel of interleaved samples.
double level_at(const std::vector<float>& s, std::size_t from, std::size_t count, double freq, double rate) {
    // Projects the signal on a sine and a cosine, so the phase does not matter. The range should
    // cover whole periods of freq, or the level comes out slightly off.
    double a = 0, b = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        a += s[2 * i] * std::sin(w);
        b += s[2 * i] * std::cos(w);
    }
    return 2.0 / static_cast<double>(count) * std::hypot(a, b);
}

// 24-bit stereo samples of a WAV file as floats.
std::vector<float> wav_samples(const std::vector<std::uint8_t>& b) {
    std::vector<float> out;
    // Starts behind the 44-byte header and divides by the sink's own scale, so full scale returns
    // to 1. A file shorter than a header gives an empty result.
    for (std::size_t at = 44; at + 3 <= b.size(); at += 3) out.push_back(testing::read_s24(b, at) / 8388607.0f);
    return out;
}

class RecorderEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock value in the name keeps runs from meeting each other's files.
        dir_ = fs::temp_directory_path() /
               ("quorvane-recorder-engine-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        handle_ = Engine::build();
        // Deck A alone on the master, at full level, playing a 1 kHz tone.
        send(cmd::LoadTrack{DECK_A, tone_track(1000.0, 0.3, 44100, 3.0)});
        send(cmd::SetFader{DECK_A, 1.0f});
        send(cmd::SetCrossfader{0.0f});
        send(cmd::SetMaster{1.0f});
        send(cmd::SetPlaying{DECK_A, true});
    }
    void TearDown() override { fs::remove_all(dir_); }

    void send(EngineCommand c) { send_engine_command(handle_.commands, std::move(c)); }
    void render(std::size_t buffers) {
        std::vector<float> out(2 * BUFFER_FRAMES);
        for (std::size_t i = 0; i < buffers; ++i) ASSERT_TRUE(handle_.engine->try_render(out, 2));
    }
    std::vector<std::uint8_t> record(RecordingFormat format, std::size_t buffers) {
        auto started = Recorder::start(path_text(dir_), format, handle_.sample_rate);
        EXPECT_TRUE(started.recorder) << started.error;
        if (!started.recorder) return {};
        // Only queued here: the next rendered buffer applies it and is itself the first one
        // recorded.
        send(std::move(*started.recorder->attach));
        started.recorder->attach.reset();
        render(buffers);
        send(cmd::DetachRecorder{});
        // One more buffer lets the engine apply the detach and release its producer. It is not
        // recorded, as the command takes effect before the buffer's audio is passed on.
        render(1);
        // 86 buffers are 44032 frames, and the ring at 44100 Hz holds 176400, so nothing is lost
        // even if the writer lags behind this fast rendering.
        EXPECT_EQ(started.recorder->lost_frames->load(), 0u);
        const auto stopped = Recorder::stop(std::move(*started.recorder));
        EXPECT_TRUE(stopped.path) << stopped.error;
        if (!stopped.path) return {};
        std::ifstream in(native_path(*stopped.path), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    EngineHandle handle_;
};

TEST_F(RecorderEngineTest, MasterMixBecomesA44kWavFrameForFrame) {
    const auto b = record(RecordingFormat::Wav44, 86);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(read_u32(b, 24), 44100u);
    // 86 buffers of 512 frames at 6 bytes make 264192 bytes: neither the attaching nor the
    // detaching buffer adds or costs a frame.
    EXPECT_EQ(read_u32(b, 40), 6u * 86 * BUFFER_FRAMES) << "every frame of every attached buffer";
    EXPECT_EQ(b.size(), 44u + 6 * 86 * BUFFER_FRAMES);
    const auto s = wav_samples(b);
    // Skips the first tenth of a second, then measures 500 whole periods.
    EXPECT_NEAR(level_at(s, 4410, 22050, 1000.0, 44100.0), 0.3, 0.01);
}

TEST_F(RecorderEngineTest, MasterMixBecomesA48kWav) {
    const auto b = record(RecordingFormat::Wav48, 86);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(read_u32(b, 24), 48000u);
    const double in_frames = 86.0 * BUFFER_FRAMES;
    // 0.91875 is 44100 / 48000, and the 24 frames come from the resampler's flush: 44056 / 0.91875
    // = 47952.1, rounded up to 47953.
    const double expected = std::ceil((in_frames + 24) / 0.91875);
    EXPECT_NEAR(static_cast<double>(read_u32(b, 40) / 6), expected, 1.0);
    const auto s = wav_samples(b);
    EXPECT_NEAR(level_at(s, 4800, 24000, 1000.0, 48000.0), 0.3, 0.01);
}

TEST_F(RecorderEngineTest, MasterMixBecomesAnMp3ThatDecodesBack) {
    const auto b = record(RecordingFormat::Mp3, 86);
    ASSERT_GT(b.size(), 4u);
    const auto d = testing::decode_mp3(b);
    EXPECT_EQ(d.sample_rate, 44100);
    EXPECT_GE(d.samples.size() / 2, 86 * BUFFER_FRAMES + testing::MP3_LEAD_FRAMES);
    // Starts later than the WAV tests to get past the MP3 lead, and allows twice the error for
    // lossy coding.
    EXPECT_NEAR(level_at(d.samples, 8820, 22050, 1000.0, 44100.0), 0.3, 0.02);
}

TEST_F(RecorderEngineTest, StopReturnsWhenTheEngineNeverRunsAgain) {
    // The master stream stopped: AttachRecorder and DetachRecorder wait in the command
    // channel for a buffer that never comes.
    auto started = Recorder::start(path_text(dir_), RecordingFormat::Wav44, handle_.sample_rate);
    ASSERT_TRUE(started.recorder) << started.error;
    send(std::move(*started.recorder->attach));
    started.recorder->attach.reset();
    send(cmd::DetachRecorder{});
    const auto t0 = std::chrono::steady_clock::now();
    // The producer sits in the unread command, so it is never released and stop has to give up
    // waiting after 100 ms. The limit of 5 s leaves room for a slow machine.
    const auto stopped = Recorder::stop(std::move(*started.recorder), std::chrono::milliseconds(100));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(stopped.path) << stopped.error;
    std::error_code ec;
    // No buffer was rendered, so the file is a finished header without audio.
    EXPECT_EQ(fs::file_size(native_path(*stopped.path), ec), 44u);
    // The engine, should it run again, applies both commands and frees the ring.
    render(1);
}

}  // namespace
}  // namespace quorvane
