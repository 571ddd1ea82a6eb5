// The library and information panels in the real window on an X display, with a generated
// library: a screenshot is taken and checked for the panels' colours (and saved when
// QUORVANE_TEST_SCREENSHOT_DIR is set).
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/display.h"

#include "app/app.h"
#include "platform/audio_fake.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"
#include "ui/window/icon.h"

// For the whole test program: the display driver keeps a few blocks until the process ends
// (it stays loaded, see below), and RtMidi's JACK backend leaves the ring buffers of a port
// whose client could not connect (no JACK server), when the application opens its MIDI ports.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\nleak:jack_ringbuffer_create\n";
}

namespace quorvane {
namespace {

// A cover of two colours, different per album, so that the thumbnails show in the table.
std::optional<RgbaImage> painted_cover(const std::string& path, std::uint32_t size) {
    RgbaImage image;
    image.width = size;
    image.height = size;
    image.rgba.resize(std::size_t{4} * size * size);
    const auto seed = static_cast<std::uint8_t>(std::hash<std::string>{}(path));
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t{y} * size + x) * 4];
            const bool band = ((x + y) / 16) % 2 == 0;
            p[0] = band ? 0xE3 : seed;
            p[1] = band ? 0x1E : static_cast<std::uint8_t>(x * 2);
            p[2] = band ? 0x24 : static_cast<std::uint8_t>(y * 2);
            p[3] = 255;
        }
    }
    return image;
}

Library generated_library(const std::filesystem::path& folder) {
    Library library;
    library.source = folder.string();
    const char* artists[] = {"Daft Punk", "Air", "Justice", "Phoenix"};
    const char* albums[] = {"Discovery", "Moon Safari", "Cross", ""};
    for (int i = 0; i < 40; ++i) {
        Track t;
        t.title = "Morceau " + std::to_string(i + 1) + (i % 7 == 0 ? " (version longue, très longue)" : "");
        t.artist = artists[i % 4];
        t.album = albums[i % 4];
        t.track_number = i / 4 + 1;
        t.year = 1998 + i % 4;
        t.genre = i % 2 ? "House" : "";
        t.duration_ms = 180000 + 7731u * i;
        if (i % 3 == 0) t.bpm = 120 + i % 10;
        if (i != 5) t.location = (folder / (std::to_string(i) + ".mp3")).string();
        library.tracks.push_back(std::move(t));
    }
    fill_search_texts(library.tracks);
    library.playlists.push_back(Playlist{"Tout le dossier", album_ordered_indices(library.tracks), 0, false});
    library.playlists.push_back(Playlist{"Électro", {0, 2, 4}, 0, true});
    library.playlists.push_back(Playlist{"Soirée", {1, 3}, 1, false});
    return library;
}

class PanelShot final : public GuiApp {
public:
    PanelShot(Gui& gui, const Environment& env, std::filesystem::path folder, std::optional<ColorImage>& shot)
        : shot_(shot) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        app_ = App::create(gui, {}, std::move(services));
        app_->cover_loader.emplace(gui, painted_cover);
        auto [tx, rx] = make_channel<LibraryLoad>();
        app_->library_rx = std::move(rx);
        tx.send(generated_library(folder));
    }
    void frame(Gui& gui) override {
        if (frames_ == 1) {
            // After the install: a chosen track, a deck holding one, stored tempos and keys.
            app_->selected_track = app_->displayed_tracks.at(2);
            app_->decks[0].library_index = app_->displayed_tracks.at(1);
            app_->decks[1].library_index = app_->displayed_tracks.at(1);
            for (std::size_t i = 0; i < 40; i += 2) {
                const auto& location = app_->library->tracks[i].location;
                if (!location) continue;
                TrackAnalysis analysis;
                analysis.bpm = 118.0 + static_cast<double>(i) * 0.25;
                analysis.key = static_cast<std::uint8_t>(i % 24);
                app_->analysis_memory.remember(*location, analysis);
            }
            app_->simple_playback = SimplePlayback{"Tout le dossier", {0, 1, 2}, std::nullopt, 1, 0, false};
            app_->decks[0].title = "Morceau 2";
        }
        app_->frame(gui);
        // The covers come from their own thread: the picture is taken once every thumbnail
        // asked for is shown (on a loaded machine that takes more than the first frames), or
        // at the 250th frame without them, for the checks below to say what is missing.
        if (!shot_asked_ && frames_ >= 12 && (covers_shown() || frames_ >= 250)) {
            gui.request_screenshot([this](const ColorImage& image) { shot_ = image; });
            shot_asked_ = true;
        }
        if (shot_ || frames_ > 300) gui.request_exit();
        ++frames_;
        gui.request_redraw();
    }

private:
    bool covers_shown() const {
        const auto& thumbnails = app_->cover_loader->thumbnails();
        return !thumbnails.empty() &&
               std::all_of(thumbnails.begin(), thumbnails.end(), [](const auto& t) { return t.second.has_value(); });
    }

    std::unique_ptr<App> app_;
    std::optional<ColorImage>& shot_;
    bool shot_asked_ = false;
    int frames_ = 0;
};

TEST(LibraryPanelDisplay, ShowsTheGeneratedLibrary) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";

    const auto root =
        std::filesystem::temp_directory_path() / ("quorvane-panel-" + std::to_string(std::random_device{}()));
    const auto folder = root / "Musique";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 40; ++i) std::ofstream(folder / (std::to_string(i) + ".mp3")) << "x";
    FakeEnvironment env;
    env.set("APPDATA", root.string());
    env.set("HOME", root.string());
    platform::ScopedAudioHost audio(std::make_shared<platform::FakeAudioHost>());

    std::optional<ColorImage> shot;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        return std::make_unique<PanelShot>(gui, env, folder, shot);
    });
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(shot);
    if (const char* dir = std::getenv("QUORVANE_TEST_SCREENSHOT_DIR")) {
        const std::string path = (std::filesystem::path(dir) / "bibliotheque.png").string();
        stbi_write_png(path.c_str(), int(shot->width), int(shot->height), 4, shot->rgba.data(), int(shot->width) * 4);
    }

    auto count = [&](int x0, int x1, int y0, int y1, std::array<int, 3> rgb) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = &shot->rgba[(std::size_t(y) * shot->width + x) * 4];
                n += p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
            }
        return n;
    };
    const int left = 330, top = 58, bottom = 900;
    // The chosen row (#5C0C10), odd rows (#1B1313), the deck badges (#E31E24) and the covers'
    // red bands (#E31E24 too) in the library panel.
    EXPECT_GT(count(0, left, top, bottom, {0x5C, 0x0C, 0x10}), 300 * 20);
    EXPECT_GT(count(0, left, top, bottom, {0x1B, 0x13, 0x13}), 300 * 20);
    EXPECT_GT(count(0, left, top, bottom, {0xE3, 0x1E, 0x24}), 16 * 16 * 2);
    // The information panel's drawn record (#080606 square, no deck shows a cover).
    EXPECT_GT(count(1600 - 280, 1600, top, bottom, {0x08, 0x06, 0x06}), 150 * 150);
}

}  // namespace
}  // namespace quorvane
