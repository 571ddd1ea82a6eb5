// A deck column on the real window (test.sh starts an X display): header, waveform and
// deck panel of a deck holding a generated track, read back as a screenshot. The picture
// is also written to QUORVANE_DECK_SHOT (or the temporary folder) for a look by eye.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/display.h"

#include "analysis/overview.h"
#include "app/app.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "ui/deck/deck_header.h"
#include "ui/deck/deck_panel.h"
#include "ui/deck/waveform_view.h"
#include "ui/theme.h"

// For the whole test program: the software OpenGL driver keeps a few blocks until the
// process ends, and the MIDI library's JACK client leaks its ring buffers when no JACK
// server answers (the application object lists the MIDI ports at start-up).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\nleak:librtmidi.so\nleak:jack_ringbuffer_create\n";
}

namespace quorvane {
namespace {

constexpr int SHOT_W = 560, SHOT_H = 720;
constexpr std::uint32_t RATE = 44100;

// 40 s at 124 BPM: a low kick on every beat, a click of noise between beats, a quiet pad.
LoadedTrack generated_track() {
    const double beat = 60.0 / 124.0;
    const std::size_t frames = 40 * RATE;
    std::vector<float> samples(2 * frames);
    std::vector<float> mono(frames);
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double in_beat = std::fmod(t - 0.1 + 10 * beat, beat);
        double v = 0.15 * std::sin(2 * M_PI * 220.0 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.05 * t));
        if (in_beat < 0.12) v += 0.8 * std::exp(-in_beat * 30.0) * std::sin(2 * M_PI * 55.0 * in_beat);
        const double off = std::fmod(in_beat + beat / 2, beat);
        if (off < 0.03) v += 0.4 * std::exp(-off * 120.0) * white(noise);
        mono[i] = static_cast<float>(v);
        samples[2 * i] = samples[2 * i + 1] = mono[i];
    }
    LoadedTrack track;
    track.overview = build_waveform_overview(mono, RATE);
    track.audio = std::make_shared<const TrackAudio>(std::move(samples), RATE);
    track.bpm = 124.0;
    track.first_beat = 0.1;
    track.key = 21;  // A minor, 8A
    return track;
}

class DeckColumnApp final : public GuiApp {
public:
    DeckColumnApp(Gui& gui, const Environment& env, std::function<void(Gui&, int)> step) : step_(std::move(step)) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        app_ = App::create(gui, {}, std::move(services));
        // The engine is only its channel and its meters, so the deck shows a position.
        auto channels = EngineChannels::create();
        EngineHandle handle;
        handle.commands = channels.command_tx;
        handle.released = std::move(channels.release_rx);
        handle.meters = std::make_shared<EngineMeters>();
        handle.master_level = std::make_shared<SharedLevel>();
        handle.input_level = std::make_shared<SharedLevel>();
        handle.sample_rate = RATE;
        commands_ = std::move(channels.command_rx);
        app_->engine.emplace(std::move(handle));
        app_->engine->meters->decks[0].position = 12.5 * RATE;
        app_->engine->meters->decks[0].playing = true;

        DeckUi& d = app_->decks[0];
        d.track = generated_track();
        d.title = "Nuit de synthèse";
        d.artist = "Générateur";
        d.hot_cues = {4.0, 12.0, std::nullopt, 30.25};
        d.cue_point = 0.1 * RATE;
        d.loop_region = LoopRegion{11.0 * RATE, 11.0 * RATE + 4 * 60.0 / 124.0 * RATE};
        d.beat_loop_beats = 4.0;
        d.pitch = 0.032;
        d.sync = true;
        app_->decks[1].track = generated_track();
        app_->decks[1].track->key = 0;  // C major matches A minor
    }
    void frame(Gui& gui) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(SHOT_W, SHOT_H));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb4(WINDOW));
        ImGui::Begin("platine", nullptr, ImGuiWindowFlags_NoDecoration);
        deck_header(*app_, gui, 0);
        ImGui::Dummy(ImVec2(0, 4));
        waveform_view(*app_, gui, 0, WAVEFORM_HEIGHT);
        ImGui::Dummy(ImVec2(0, 4));
        deck_panel(*app_, gui, 0);
        ImGui::End();
        ImGui::PopStyleColor();
        EngineCommand c;
        while (commands_.try_receive(c)) {
        }
        step_(gui, frames_++);
        gui.request_redraw();
    }

private:
    std::unique_ptr<App> app_;
    EngineCommandReceiver commands_;
    std::function<void(Gui&, int)> step_;
    int frames_ = 0;
};

TEST(DeckColumnDisplay, DrawsADeckWithItsTrack) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";

    const auto root = std::filesystem::temp_directory_path() / ("quorvane-deckshot-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
    FakeEnvironment env{{"APPDATA", root.string()}, {"HOME", root.string()}};
    std::optional<ColorImage> shot;
    WindowOptions options;
    options.title = "Quorvane platine";
    options.inner_width = SHOT_W;
    options.inner_height = SHOT_H;
    auto error = run_native("Quorvane", options, [&](Gui& gui) {
        return std::make_unique<DeckColumnApp>(gui, env, [&](Gui& g, int frame) {
            if (frame == 4) g.request_screenshot([&](const ColorImage& image) { shot = image; });
            if (shot || frame > 200) g.request_exit();
        });
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, static_cast<std::uint32_t>(SHOT_W));

    const char* out = std::getenv("QUORVANE_DECK_SHOT");
    const std::string path = out && *out ? out : (root / "platine.png").string();
    stbi_write_png(path.c_str(), static_cast<int>(shot->width), static_cast<int>(shot->height), 4,
                   shot->rgba.data(), static_cast<int>(shot->width) * 4);

    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &shot->rgba[(std::size_t(y) * shot->width + std::size_t(x)) * 4];
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    };
    // The playing badge in the cover's corner, the play head in the middle of the waveform.
    int accent = 0, head = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) accent += pixel(x, y) == ACCENT;
    EXPECT_GT(accent, 100) << "no playing badge";
    for (int y = 100; y < 220; ++y) head += pixel(SHOT_W / 2, y) == LIGHT_RED || pixel(SHOT_W / 2 - 1, y) == LIGHT_RED;
    EXPECT_GT(head, 50) << "no play head";
    std::error_code ec;
    if (!(out && *out)) std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace quorvane
