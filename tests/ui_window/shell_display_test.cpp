// The whole window on an X display (test.sh starts one): the application object's panels
// drawn by the real run loop, captured as the capture mode saves its screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "support/display.h"

#include "app/app.h"
#include "app/capture.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"
#include "ui/widgets.h"
#include "ui/window/icon.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <optional>

// Fontconfig keeps a few blocks of its first lookup (the glyph tests ask it for fonts) for
// the whole process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\nleak:librtmidi.so\nleak:jack_ringbuffer_create\nleak:libfontconfig.so\n";
}

namespace quorvane {
namespace {

// Draws the application object and takes one screenshot after a few frames.
class ShotApp final : public GuiApp {
public:
    ShotApp(std::unique_ptr<App> app, std::function<void(Gui&, int)> after) : app_(std::move(app)), after_(std::move(after)) {}
    void frame(Gui& gui) override {
        app_->frame(gui);
        after_(gui, ++frames_);
    }
    App& app() { return *app_; }

private:
    std::unique_ptr<App> app_;
    std::function<void(Gui&, int)> after_;
    int frames_ = 0;
};

// A fresh per-user and home folder for one application object.
std::filesystem::path fresh_user_folder(FakeEnvironment& env, const std::string& prefix) {
    const auto root = std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root / "home");
    env.set("APPDATA", root.string());
    env.set("HOME", (root / "home").string());
    return root;
}

TEST(ShellDisplay, WholeWindowScreenshot) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";
    FakeEnvironment env;
    const auto root = fresh_user_folder(env, "quorvane-shell-");
    // QUORVANE_SHELL_SHOT keeps the picture at that path for a look.
    const char* keep = std::getenv("QUORVANE_SHELL_SHOT");
    const std::string shot_path = keep && *keep ? std::string(keep) : (root / "fenetre.png").string();

    bool saved = false;
    std::ostringstream err;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        auto app = App::create(gui, {}, std::move(services));
        return std::make_unique<ShotApp>(std::move(app), [&](Gui& g, int frame) {
            if (frame == 4)
                g.request_screenshot([&](const ColorImage& image) { saved = save_capture_frame(shot_path, image, err); });
            if (saved || frame > 300) g.request_exit();
            g.request_redraw();
        });
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(saved);
    EXPECT_EQ(err.str(), "capture : " + shot_path + "\n");
    EXPECT_GT(std::filesystem::file_size(shot_path), 1000u);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// The whole window in a fixed state (a track with a tempo and a key on each deck, the
// library with two tracks), captured by the real run loop at the default size. The
// picture is kept (QUORVANE_FULL_SHOT names the file, else "fenetre_complete.png" in
// the working folder) for a person to look at; the layout is checked on its pixels
// against the rectangles the probe reports in the same frame.
TEST(ShellDisplay, FullWindowInAFixedState) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";
    FakeEnvironment env;
    const auto root = fresh_user_folder(env, "quorvane-full-");
    const char* keep = std::getenv("QUORVANE_FULL_SHOT");
    const std::string shot_path = keep && *keep ? std::string(keep) : std::string("fenetre_complete.png");

    ItemProbe probe;
    set_item_probe(&probe);
    std::vector<ProbedItem> items;
    std::optional<ColorImage> picture;
    std::ostringstream err;
    bool saved = false;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        auto app = App::create(gui, {}, std::move(services));
        for (std::size_t deck = 0; deck < 2; ++deck) {
            LoadedTrack track;
            track.bpm = deck == 0 ? 124.0 : 122.0;
            track.key = deck == 0 ? 21 : 0;
            track.audio = std::make_shared<const TrackAudio>(std::vector<float>(2 * 44100 * 30, 0.0f), 44100);
            track.overview.assign(44100 * 30 / OVERVIEW_BIN_FRAMES, OverviewBin{0.5f, 0.3f, 0.4f});
            app->decks[deck].track = std::move(track);
            app->decks[deck].title = deck == 0 ? "Straße der Nacht" : "Second morceau";
        }
        Library library;
        for (const char* title : {"Straße der Nacht", "Second morceau"}) {
            Track t;
            t.title = title;
            t.artist = "Artiste";
            t.album = "Album";
            library.tracks.push_back(t);
        }
        library.playlists.push_back(Playlist{"Bibliothèque", {0, 1}, 0, false});
        app->library = std::move(library);
        app->view_dirty = true;
        return std::make_unique<ShotApp>(std::move(app), [&](Gui& g, int frame) {
            // Scrolled to the bottom of the deck area, where the 16-band labels are.
            if (frame >= 3 && frame < 6)
                for (ImGuiWindow* w : GImGui->Windows)
                    if (std::string_view(w->Name).ends_with("platines") ||
                        (std::string_view(w->Name).find("/platines_") != std::string_view::npos &&
                         std::string_view(w->Name).find("colonne") == std::string_view::npos))
                        w->Scroll.y = w->ScrollMax.y;
            if (frame == 6) {
                items = probe.items;
                g.request_screenshot([&](const ColorImage& image) {
                    picture = image;
                    saved = save_capture_frame(shot_path, image, err);
                });
            }
            if (saved || frame > 300) g.request_exit();
            g.request_redraw();
        });
    });
    set_item_probe(nullptr);
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(saved) << err.str();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1600u);
    ASSERT_EQ(picture->height, 940u);
    auto pixel = [&](float x, float y) {
        const std::size_t i = (static_cast<std::size_t>(y) * picture->width + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{picture->rgba[i], picture->rgba[i + 1], picture->rgba[i + 2]};
    };
    auto find = [&](const std::string& window, const std::string& label, int nth = 0) -> const ProbedItem* {
        int seen = 0;
        for (const ProbedItem& i : items)
            if (i.label == label && i.window.find(window) != std::string::npos && seen++ == nth) return &i;
        return nullptr;
    };
    // A lit toggle (the 16-band ON) is filled with the accent red in the picture, where
    // the probe puts it.
    for (const char* col : {"colonne_a", "colonne_b"}) {
        const ProbedItem* on = find(col, "ON");
        ASSERT_NE(on, nullptr) << col;
        EXPECT_EQ(pixel(on->min.x + 3, on->min.y + 3), (std::array<int, 3>{0xE3, 0x1E, 0x24})) << col;
        // The band labels are drawn under the bands (grey text pixels in the label strip).
        const ProbedItem* bands = find(col, "bandes");
        ASSERT_NE(bands, nullptr);
        ASSERT_LE(bands->min.y + 118, static_cast<float>(picture->height)) << col << ": the labels are out of view";
        int text = 0;
        for (float x = bands->min.x; x < bands->max.x; x += 1.0f)
            for (float y = bands->min.y + 106; y < bands->min.y + 118; y += 1.0f)
                if (pixel(x, y)[0] > 0x60) ++text;
        EXPECT_GT(text, 50) << col << ": no band labels";
    }
    // The deck columns and the mixer stand side by side, the mixer between them.
    const ProbedItem* cue_a = find("colonne_a", "CUE");
    const ProbedItem* cross = find("colonne_mixeur", "crossfader");
    const ProbedItem* cue_b = find("colonne_b", "CUE");
    ASSERT_TRUE(cue_a && cross && cue_b);
    EXPECT_LT(cue_a->max.x, cross->min.x);
    EXPECT_LT(cross->max.x, cue_b->min.x);
    EXPECT_TRUE(probe.clashes.empty());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace quorvane
