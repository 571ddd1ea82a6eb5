// Capture mode: its texts, the screenshot saved by extension, and the scripted steps on the
// application object.
#include <gtest/gtest.h>

#include <sstream>
#include <stb_image.h>

#include "app/app_fixture.h"
#include "app/capture.h"
#include "ui/library/track_table.h"

namespace quorvane {
namespace {

TEST(CaptureTexts, KeyWheelCodes) {
    EXPECT_EQ(key_wheel_code(0), "8B");    // C major
    EXPECT_EQ(key_wheel_code(21), "8A");   // A minor
    EXPECT_EQ(key_wheel_code(7), "9B");    // G major
    EXPECT_EQ(key_wheel_code(12), "5A");   // C minor
    EXPECT_EQ(key_wheel_code(5), "7B");    // F major
    EXPECT_EQ(key_wheel_code(11), "1B");   // B major
}

TEST(CaptureTexts, DebugNotation) {
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(3), "Some(3)");
    EXPECT_EQ(debug_last_recording(std::nullopt), "None");
    EXPECT_EQ(debug_last_recording(RecordingOutcome{"Enregistrement : écriture", std::nullopt}),
              "Some((\"Enregistrement : écriture\", None))");
    EXPECT_EQ(debug_last_recording(RecordingOutcome{"Enregistré : \"a\".wav", "C:\\M\\\"a\".wav"}),
              "Some((\"Enregistré : \\\"a\\\".wav\", Some(\"C:\\\\M\\\\\\\"a\\\".wav\")))");
}

class CaptureFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("quorvane-capture-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        image_.width = 3;
        image_.height = 2;
        for (int i = 0; i < 6; ++i) image_.rgba.insert(image_.rgba.end(), {std::uint8_t(40 * i), 20, 200, 255});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    ColorImage image_;
};

TEST_F(CaptureFrameTest, SavesByExtensionAndAlwaysPrintsItsLine) {
    for (const char* name : {"shot.png", "SHOT.PNG", "shot.bmp", "shot.jpg"}) {
        const std::string path = (dir_ / name).string();
        std::ostringstream err;
        EXPECT_TRUE(save_capture_frame(path, image_, err)) << name;
        EXPECT_EQ(err.str(), "capture : " + path + "\n");
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(pixels, nullptr) << name;
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        if (std::string(name).find("jpg") == std::string::npos) EXPECT_EQ(pixels[4 * 5], 200) << name;
        stbi_image_free(pixels);
    }
    // An unknown extension or too few bytes: nothing saved, the line printed anyway.
    ColorImage short_image = image_;
    short_image.rgba.resize(short_image.rgba.size() - 1);
    const std::pair<std::string, const ColorImage*> unsaved[] = {{(dir_ / "shot.xyz").string(), &image_},
                                                                 {(dir_ / "court.png").string(), &short_image},
                                                                 {(dir_ / "sans").string(), &image_}};
    for (const auto& [path, image] : unsaved) {
        std::ostringstream err;
        EXPECT_FALSE(save_capture_frame(path, *image, err)) << path;
        EXPECT_EQ(err.str(), "capture : " + path + "\n");
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
}

class CaptureStepTest : public testing::AppTest {
protected:
    // Runs `body` while the engine renders buffers on a thread of its own, as the master
    // stream would (stopping a recording waits for the engine to let go of the ring).
    void while_rendering(const std::function<void()>& body) {
        std::atomic<bool> done{false};
        std::thread audio([&] {
            std::vector<float> out(1024);
            while (!done) {
                app_->engine->engine->try_render(out, 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        body();
        done = true;
        audio.join();
    }
};

TEST_F(CaptureStepTest, WaitsForTheLibraryThenRunsOneStepPerFrame) {
    const std::string shot = (root_ / "capture.png").string();
    env_.set("QUORVANE_CAPTURE", shot);
    start();
    ASSERT_TRUE(app_->capture);
    EXPECT_EQ(app_->capture->screenshot_path, shot);
    std::ostringstream err;
    auto step = [&] {
        bool ended = false;
        gui_.run_frame([&](Gui& g) { ended = run_capture_step(*app_, g, err); });
        return ended;
    };
    // No library: the script waits at step 0, and asks for the next frame at once.
    app_->capture->start -= std::chrono::seconds(2);
    EXPECT_FALSE(step());
    EXPECT_EQ(app_->capture->step, 0);
    EXPECT_TRUE(gui_.redraw_requested());

    app_->library.emplace();
    app_->engine.emplace(Engine::build());
    EXPECT_FALSE(step());
    EXPECT_EQ(app_->capture->step, 1);
    EXPECT_FLOAT_EQ(app_->master_volume, 0.0f);
    EXPECT_FLOAT_EQ(app_->fade_seconds, 3.0f);
    EXPECT_EQ(app_->record_format, 1);
    EXPECT_TRUE(app_->recorder) << "the test recording runs";
    EXPECT_TRUE(app_->decks[0].fx.on[1]);
    EXPECT_TRUE(app_->decks[0].ping_pong);

    // Step 1 waits for deck A to play.
    EXPECT_FALSE(step());
    EXPECT_EQ(app_->capture->step, 1);
    app_->decks[0].track = loaded_track_from(testing::tone_track(44100 * 6, 120.0, 0.0, 21));
    app_->decks[0].title = "Piste A";
    app_->engine->meters->decks[0].playing.store(true);
    EXPECT_FALSE(step());
    EXPECT_EQ(app_->capture->step, 2);
    EXPECT_NE(err.str().find("A = Piste A\n"), std::string::npos) << err.str();

    // The later steps depend on time only: one per frame once it has passed.
    app_->capture->start -= std::chrono::seconds(8);
    for (int expected = 3; expected <= 5; ++expected) {
        EXPECT_FALSE(step());
        EXPECT_EQ(app_->capture->step, expected);
    }
    const std::string lines = err.str();
    EXPECT_NE(lines.find("pendant le fondu : morceau None, platine None, crossfader 0.00, A joue true, B joue false ()\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("routage : \n"), std::string::npos);
    EXPECT_NE(lines.find("tonalités : A Some(\"8A\"), B None\n"), std::string::npos) << lines;
    EXPECT_TRUE(app_->decks[0].pfl);
    EXPECT_EQ(app_->decks[1].hot_cues[1], 2.0);
    EXPECT_FALSE(app_->decks[1].hot_cues[2]);
    EXPECT_EQ(app_->decks[1].geq_gains[0], 6.0f);
    EXPECT_EQ(app_->decks[0].geq_gains[0], -6.0f);
    EXPECT_TRUE(app_->decks[0].geq_changed && app_->decks[1].geq_changed);

    // Step 5 stops the recording (the engine renders meanwhile), reads it back, removes it.
    bool ended = false;
    while_rendering([&] { ended = step(); });
    EXPECT_TRUE(ended);
    ASSERT_TRUE(app_->last_recording);
    ASSERT_TRUE(app_->last_recording->path);
    EXPECT_NE(err.str().find("relu : 48000 Hz, "), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(*app_->last_recording->path));
    // The screenshot of step 4 arrives with the next frame.
    gui_.run_frame([](Gui&) {});
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The whole window through the per-frame update: header, status bar and central columns are
// drawn, and the REC button's face follows a recording.
TEST_F(CaptureStepTest, TheWindowDrawsItsPanelsAroundARecording) {
    start();
    app_->engine.emplace(Engine::build());
    app_->engine->status = "Carte test";
    frame();
    toggle_recording(*app_);
    ASSERT_TRUE(app_->recorder);
    frame();
    EXPECT_EQ(gui_.redraw_after(), std::chrono::milliseconds(100)) << "the elapsed time stays current";
    while_rendering([&] { toggle_recording(*app_); });
    ASSERT_TRUE(app_->last_recording);
    EXPECT_EQ(app_->last_recording->message.rfind("Enregistré : ", 0), 0u);
    frame();
}

}  // namespace
}  // namespace quorvane
