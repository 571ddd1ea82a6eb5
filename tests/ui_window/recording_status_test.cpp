// The recording controls (start and stop over the recorder, the record button's face) and
// the status bar's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/engine.h"
#include "ui/window/header.h"
#include "ui/window/status_bar.h"

namespace quorvane {
namespace {

// Starts and stops recordings through one toggle call over a real engine, and checks the texts and
// button faces derived from that state. The fixture owns the engine handle, the running recorder
// and the last outcome; a start fills the recorder, and a stop empties it and leaves an outcome. A
// stop needs buffers to be rendered meanwhile, so the fixture renders on a second thread or
// detaches the recorder first. The plain tests at the end feed fixed values to the text functions.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is chosen here and no folder is made, which lets a test put a file at that
        // place to make a start fail.
        dir_ = std::filesystem::temp_directory_path() / ("quorvane-rec-" + std::to_string(std::random_device{}()));
        handle_.emplace(Engine::build());
    }
    void TearDown() override {
        if (recorder_) {
            // A test may end with its recording still running. The detach command is sent first
            // and one buffer is rendered so the engine can act on it; without that, the stop would
            // wait for an engine that nobody drives.
            send_engine_command(handle_->commands, cmd::DetachRecorder{});
            render(1);
            Recorder::stop(std::move(*recorder_));
            recorder_.reset();
        }
        handle_.reset();
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, so cleanup cannot end the
        // test run with an exception.
        std::filesystem::remove_all(dir_, ec);
    }
    // Buffers of the master stream, rendered on a thread of their own while the UI thread
    // stops the recording (the stop waits for the engine to let go of the ring).
    void render(std::size_t buffers) {
        // Room for 512 stereo frames, interleaved: 1024 floats for the 2 channels passed below.
        std::vector<float> out(2 * 512);
        for (std::size_t i = 0; i < buffers; ++i) handle_->engine->try_render(out, 2);
    }
    void toggle(std::uint8_t format = 0) {
        // An empty handle becomes a null pointer, so the case without an engine goes through the
        // same call.
        toggle_recording(recorder_, last_, handle_ ? &*handle_ : nullptr, format, dir_.string());
    }
    void stop_while_rendering() {
        std::atomic<bool> done{false};
        std::thread audio([&] {
            while (!done) {
                render(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // This call blocks until the engine releases the ring, which the loop above makes
        // possible. The flag is set only after it returns, and the join comes before the locals it
        // captured go away.
        toggle();
        done = true;
        audio.join();
    }

    std::filesystem::path dir_;
    std::optional<EngineHandle> handle_;
    std::optional<Recorder> recorder_;
    std::optional<RecordingOutcome> last_;
};

TEST_F(RecordingTest, StartsAndStopsARecordingOfTheMasterMix) {
    // An old failure is planted so that clearing it can be seen.
    last_ = RecordingOutcome{"Enregistrement impossible : x", std::nullopt};
    toggle(1);
    ASSERT_TRUE(recorder_);
    EXPECT_FALSE(last_) << "a successful start clears the last outcome";
    EXPECT_FALSE(recorder_->attach) << "the ring's producer went to the engine";
    render(20);
    // Copied now, because the recorder is gone once the recording stops.
    const std::string path = recorder_->path;
    const auto items = status_bar_items(nullptr, std::nullopt, &*recorder_, last_);
    EXPECT_EQ(items.recording, "\xE2\x97\x8F  Enregistrement : " + file_name_text(path));

    stop_while_rendering();
    EXPECT_FALSE(recorder_);
    ASSERT_TRUE(last_);
    EXPECT_EQ(last_->message, "Enregistré : " + file_name_text(path));
    EXPECT_EQ(last_->path, path);
    EXPECT_GT(std::filesystem::file_size(path), 44u);
}

TEST_F(RecordingTest, AFailedStartKeepsTheErrorAndNoEngineDoesNothing) {
    std::filesystem::create_directories(dir_.parent_path());
    { std::ofstream(dir_) << "un fichier"; }  // the folder is a file
    toggle();
    EXPECT_FALSE(recorder_);
    ASSERT_TRUE(last_);
    EXPECT_EQ(last_->message.rfind("Enregistrement impossible : ", 0), 0u) << last_->message;
    EXPECT_FALSE(last_->path);
    std::filesystem::remove(dir_);

    // Dropping the engine early suits TearDown, which uses the handle only while a recorder
    // exists.
    handle_.reset();
    last_.reset();
    toggle();
    EXPECT_FALSE(recorder_);
    EXPECT_FALSE(last_);
}

TEST(RecordButton, ShowsElapsedMinutesAndBlinks) {
    struct Case {
        std::optional<double> elapsed;
        const char* text;
        bool stop_icon, lit;
    };
    // Seconds are cut, not rounded (59.6 gives 0:59), minutes run past the hour (4500.7 gives
    // 75:00), and a negative time counts as zero. The blink follows the fraction of the second:
    // 725.59 is still lit, 59.6 is already dark.
    const Case cases[] = {
        {std::nullopt, "REC", false, false}, {0.0, "0:00", true, true},     {7.2, "0:07", true, true},
        {59.6, "0:59", true, false},         {60.0, "1:00", true, true},    {725.59, "12:05", true, true},
        {4500.7, "75:00", true, false},      {-0.5, "0:00", true, true},
    };
    for (const auto& c : cases) {
        const auto face = record_button_face(c.elapsed);
        EXPECT_EQ(face.text, c.text) << c.elapsed.value_or(-1);
        EXPECT_EQ(face.stop_icon, c.stop_icon) << c.text;
        EXPECT_EQ(face.lit, c.lit) << c.elapsed.value_or(-1);
    }
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    EXPECT_DOUBLE_EQ(seconds_since(start, start + std::chrono::milliseconds(61'250)), 61.25);
}

TEST(RecordFormats, LabelsAndSettingValues) {
    EXPECT_EQ(record_format_label(0), "WAV 44,1 kHz");
    EXPECT_EQ(record_format_label(1), "WAV 48 kHz");
    EXPECT_EQ(record_format_label(2), "MP3 320k");
    // An index beyond the known formats falls back to the label of format 0.
    EXPECT_EQ(record_format_label(7), "WAV 44,1 kHz");
    EXPECT_EQ(record_format_setting_value(0), "wav44");
    EXPECT_EQ(record_format_setting_value(1), "wav48");
    EXPECT_EQ(record_format_setting_value(2), "mp3");
}

TEST(StatusBar, OutputAndLastRecordingTexts) {
    EngineHandle handle = Engine::build();
    handle.status = "Carte (canaux 1-2), 48000 Hz";
    // With an engine present its status wins, and the error text passed beside it is not shown.
    auto items = status_bar_items(&handle, std::string("ignorée"), nullptr, std::nullopt);
    EXPECT_EQ(items.output, "Sortie : Carte (canaux 1-2), 48000 Hz");
    EXPECT_FALSE(items.recording);
    EXPECT_FALSE(items.last_message);

    items = status_bar_items(nullptr, std::string("aucune carte"), nullptr,
                             RecordingOutcome{"Enregistrement impossible : dossier", std::nullopt});
    EXPECT_EQ(items.output, "Pas de son : aucune carte");
    EXPECT_EQ(items.last_message, "Enregistrement impossible : dossier");
    EXPECT_FALSE(items.show_path) << "no Afficher button after a failed start";

    // Neither engine nor error gives an empty output text. The path to show comes from the
    // outcome, so only a recording that was saved has one.
    items = status_bar_items(nullptr, std::nullopt, nullptr, RecordingOutcome{"Enregistré : a.wav", "/m/a.wav"});
    EXPECT_EQ(items.output, "");
    EXPECT_EQ(items.last_message, "Enregistré : a.wav");
    EXPECT_EQ(items.show_path, "/m/a.wav");

    EXPECT_EQ(lost_samples_suffix(0), "");
    EXPECT_EQ(lost_samples_suffix(12), " · 12 échantillons perdus");
}

TEST_F(RecordingTest, TheRecordingLineCountsLostSamples) {
    toggle();
    ASSERT_TRUE(recorder_);
    // The counter is set by hand, since no buffer has been rendered. The recording stays running
    // and TearDown ends it.
    recorder_->lost_frames->store(12);
    const auto items = status_bar_items(nullptr, std::nullopt, &*recorder_,
                                        RecordingOutcome{"Enregistré : ancien.wav", "/x/ancien.wav"});
    EXPECT_EQ(items.recording,
              "\xE2\x97\x8F  Enregistrement : " + file_name_text(recorder_->path) + " · 12 échantillons perdus");
    EXPECT_FALSE(items.last_message) << "the running recording replaces the last outcome";
}

}  // namespace
}  // namespace quorvane
