// A sound output lost while both decks play and a recording runs, through the window: each
// way the device layer loses the master stream stops the decks where they were heard, is
// told in the status bar, leaves the presses made meanwhile acting at once, counts the time
// without sound in the recording, and "SON…" then "Appliquer" bring the sound back with
// the decks where the window showed them. Errors that only come now and then, or on a
// stream that is late, lose nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/recording.h"
#include "support/engine_on_server.h"
#include "two_decks_fixture.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t TRACK_RATE = 44100;
constexpr std::size_t DEVICE_BUFFER = 256;
const std::string LOST_TEXT = "Pas de son : sortie perdue (Carte carte) — SON… puis Appliquer";
const std::string PLAYING_TEXT = "Sortie : Carte carte 1-2 · 44100 Hz";

class LostOutputTest : public TwoDecksTest {
protected:
    void SetUp() override {
        TwoDecksTest::SetUp();
        add_card();
        start_with_two_tracks(150 * TRACK_RATE);
        render();
        frame();
    }

    platform::FakeStream& master() { return *host_->stream("carte", true); }
    // Buffers rendered with a frame after each, as the window and the device take turns.
    void play_on(int buffers) {
        for (int i = 0; i < buffers; ++i) {
            render(DEVICE_BUFFER);
            ++rendered_;
            frame();
        }
    }
    int rendered_ = 0;
};

// How the layer loses the master stream; `frame` runs a frame of the window.
struct OutputLoss {
    const char* name;
    std::function<void(platform::FakeStream&, platform::FakeAudioHost&, const std::function<void()>& frame)> lose;
    std::size_t reports;  // lines on the standard error stream
    std::string report;
    int extra_buffers;    // buffers the layer asked for after the sound was gone
};

TEST_F(LostOutputTest, EveryWayOfLosingTheOutputStopsTheDecksTellsItAndApplyBringsItBack) {
    const std::vector<OutputLoss> losses = {
        {"a write error at every buffer, the stream running flat out (PulseAudio, its sink removed)",
         [](platform::FakeStream& s, platform::FakeAudioHost&, const std::function<void()>&) {
             for (int i = 0; i < 40; ++i) {
                 s.pump_output(DEVICE_BUFFER);
                 s.raise_error("RtApiPulse::callbackEvent: audio write error, Entity killed.");
             }
         },
         1, "son : RtApiPulse::callbackEvent: audio write error, Entity killed.", 40},
        {"the device gone, its stream ended by the layer (WASAPI)",
         [](platform::FakeStream& s, platform::FakeAudioHost& host, const std::function<void()>&) {
             host.remove_device("carte");
             s.raise_error("RtApiWasapi::wasapiThread: Unable to retrieve render buffer size.", true);
             s.pump_output(DEVICE_BUFFER);  // a late buffer of a stream that failed plays silence only
         },
         1, "son : RtApiWasapi::wasapiThread: Unable to retrieve render buffer size.", 1},
        {"the stream closed by the layer (the JACK server gone)",
         [](platform::FakeStream& s, platform::FakeAudioHost&, const std::function<void()>&) { s.stop_by_layer(); },
         0, "", 0},
        {"callbacks that stop coming",
         [](platform::FakeStream&, platform::FakeAudioHost& host, const std::function<void()>& frame) {
             for (int i = 0; i < 2; ++i) {
                 host.advance(600ms);
                 frame();
             }
         },
         0, "", 0},
    };
    for (const OutputLoss& loss : losses) {
        SCOPED_TRACE(loss.name);
        if (!host_->device("carte")) host_->add_device(fake_card("carte", 2));
        // Both decks play, recorded.
        for (std::size_t d : {0u, 1u})
            if (!deck_playing(*app_, d)) play_pause_deck(*app_, d);
        toggle_recording(*app_);
        ASSERT_TRUE(app_->recorder);
        rendered_ = 0;
        play_on(20);
        ASSERT_TRUE(deck_playing(*app_, 0) && deck_playing(*app_, 1));
        ASSERT_TRUE(status_shows(PLAYING_TEXT));
        const double heard[2] = {deck_position(*app_, 0), deck_position(*app_, 1)};

        StderrCapture errors;
        loss.lose(master(), *host_, [this] { frame(); });
        frame();
        EXPECT_TRUE(status_shows(LOST_TEXT));
        EXPECT_TRUE(host_->streams().empty()) << "the failed stream is released";
        for (std::size_t d : {0u, 1u}) {
            SCOPED_TRACE(d);
            EXPECT_FALSE(deck_playing(*app_, d));
            // At most the buffers the layer took before it judged repeated errors.
            EXPECT_GE(deck_position(*app_, d), heard[d]);
            EXPECT_LE(deck_position(*app_, d), heard[d] + double(platform::StreamMonitor::REPEATED_ERRORS * DEVICE_BUFFER));
        }
        // The time without sound runs in the recording's line.
        host_->advance(3s);
        frame();
        EXPECT_EQ(status_starting("\xE2\x97\x8F  Enregistrement : "),
                  "\xE2\x97\x8F  Enregistrement : " + file_name_text(app_->recorder->path) + " · 3,0 s sans son");

        // Presses meanwhile act at once on what the window shows: a jump is shown now, a
        // start gives no deck that plays unheard, and nothing waits for the output's return.
        app_->decks[0].hot_cues[0] = 5.0;
        hot_cue(*app_, 0, 0);
        play_pause_deck(*app_, 1);
        frame();
        EXPECT_EQ(deck_position(*app_, 0), 5.0 * TRACK_RATE);
        EXPECT_FALSE(deck_playing(*app_, 1));
        const double b_shown = deck_position(*app_, 1);

        // The device is back: "SON…" opens during the recording, "Appliquer" brings the sound.
        if (!host_->device("carte")) host_->add_device(fake_card("carte", 2));
        ASSERT_TRUE(press("header", "SON…"));
        ASSERT_TRUE(app_->sound_settings);
        ASSERT_TRUE(press("Réglages son", "Appliquer"));
        EXPECT_FALSE(app_->sound_settings);
        ASSERT_NE(host_->stream("carte", true), nullptr);
        play_on(4);
        EXPECT_TRUE(status_shows(PLAYING_TEXT));
        EXPECT_FALSE(deck_playing(*app_, 0));
        EXPECT_FALSE(deck_playing(*app_, 1));
        EXPECT_EQ(deck_position(*app_, 0), 5.0 * TRACK_RATE);
        EXPECT_EQ(deck_position(*app_, 1), b_shown);
        play_pause_deck(*app_, 0);
        play_on(4);
        EXPECT_TRUE(deck_playing(*app_, 0));
        EXPECT_GT(deck_position(*app_, 0), 5.0 * TRACK_RATE);
        EXPECT_TRUE(app_->recorder) << "the recording went on";

        toggle_recording(*app_);
        ASSERT_TRUE(app_->last_recording);
        ASSERT_TRUE(app_->last_recording->path);
        EXPECT_EQ(app_->last_recording->message,
                  "Enregistré : " + file_name_text(*app_->last_recording->path) + " · 3,0 s sans son");
        // 24-bit stereo: the buffers heard, and none of those the layer asked for unheard.
        const auto data = std::filesystem::file_size(*app_->last_recording->path) - 44;
        EXPECT_LE(data, std::uintmax_t(rendered_ + platform::StreamMonitor::REPEATED_ERRORS) * DEVICE_BUFFER * 6);
        EXPECT_GE(data, std::uintmax_t(rendered_ - 2) * DEVICE_BUFFER * 6);

        const std::string lines = errors.text();
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), loss.reports) << lines;
        // (A Windows program's error stream ends its lines with CR LF.)
        if (loss.reports) EXPECT_THAT(lines, ::testing::StartsWith(loss.report + (lines.find('\r') != std::string::npos ? "\r\n" : "\n")));
    }
}

// With nothing playing and no recording the window rests until an input: a stream that
// fails then still asks for a frame, from the layer's thread, so the loss is seen, the
// stream released (a PulseAudio stream whose sink is gone runs flat out until then) and
// the status told, without waiting for the user to touch anything.
TEST_F(LostOutputTest, AnOutputLostWhileTheWindowRestsWakesIt) {
    const std::vector<std::pair<const char*, std::function<void(platform::FakeStream&)>>> losses = {
        {"a write error at every buffer, the stream running flat out",
         [](platform::FakeStream& s) {
             for (int i = 0; i < 40; ++i) {
                 s.pump_output(DEVICE_BUFFER);
                 s.raise_error("RtApiPulse::callbackEvent: audio write error, Entity killed.");
             }
         }},
        {"an error that ends the stream",
         [](platform::FakeStream& s) { s.raise_error("RtApiWasapi::wasapiThread: Unable to retrieve render buffer size.", true); }},
    };
    for (const auto& [name, lose] : losses) {
        SCOPED_TRACE(name);
        if (!host_->stream("carte", true)) {
            ASSERT_TRUE(press("header", "SON…"));
            ASSERT_TRUE(press("Réglages son", "Appliquer"));
        }
        ASSERT_NE(host_->stream("carte", true), nullptr);
        play_on(2);
        ASSERT_FALSE(deck_playing(*app_, 0) || deck_playing(*app_, 1));
        ASSERT_TRUE(status_shows(PLAYING_TEXT));
        gui_.waker_state()->take_request();

        StderrCapture errors;
        lose(master());
        EXPECT_TRUE(gui_.waker_state()->take_request()) << "the window is asked for a frame";
        frame();
        EXPECT_TRUE(status_shows(LOST_TEXT));
        EXPECT_TRUE(host_->streams().empty()) << "the failed stream is released";
    }
}

// Errors that do not mean a lost device: an underrun now and then, and a run of errors on
// a stream that asks for its buffers no faster than it plays them (late, not gone).
TEST_F(LostOutputTest, ErrorsNowAndThenOrOnALateStreamLoseNothing) {
    struct Case {
        const char* name;
        int buffers_between;          // clean buffers between two errors
        std::chrono::milliseconds per_buffer;  // time each buffer takes on the host's clock
        std::size_t reports;
    };
    const Case cases[] = {
        {"an underrun every fourth buffer", 3, 0ms, 10},
        {"an error at every buffer of a late stream", 0, 7ms, 1},
    };
    for (std::size_t d : {0u, 1u}) play_pause_deck(*app_, d);
    play_on(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play_on(2);  // clean buffers: what came before is over
        StderrCapture errors;
        for (int e = 0; e < 10; ++e) {
            platform::FakeStream* stream = host_->stream("carte", true);
            ASSERT_NE(stream, nullptr) << "the output was taken for lost";
            for (int i = 0; i < c.buffers_between; ++i) {
                host_->advance(c.per_buffer);
                stream->pump_output(DEVICE_BUFFER);
            }
            host_->advance(c.per_buffer);
            const double before = deck_position(*app_, 0);
            stream->pump_output(DEVICE_BUFFER);
            stream->raise_error("RtApiAlsa::callbackEvent: audio write error, underrun.");
            frame();
            EXPECT_GT(deck_position(*app_, 0), before) << "every buffer is rendered";
        }
        EXPECT_TRUE(status_shows(PLAYING_TEXT));
        EXPECT_TRUE(deck_playing(*app_, 0) && deck_playing(*app_, 1));
        const std::string lines = errors.text();
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), c.reports) << lines;
    }
}

}  // namespace
}  // namespace quorvane::testing
