// The mixer column drawn in the real window on an X display (test.sh starts one), with its
// screenshot written beside the test program as "colonne-mixer.png".
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/display.h"

#include "app/app.h"
#include "platform/audio_fake.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/midi_ports.h"
#include "platform/midi_ports_fake.h"
#include "ui/mixer/effects_panel.h"
#include "ui/mixer/graphic_eq_panel.h"
#include "ui/mixer/mixer_panel.h"
#include "ui/theme.h"
#include "ui/window/icon.h"

// The software OpenGL driver keeps a few blocks until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\n";
}

namespace quorvane {
namespace {

// The application object (no sound card, a temporary per-user folder) with the mixer
// column, and deck A's effects and equaliser, drawn in windows of their own.
class ColumnApp final : public GuiApp {
public:
    ColumnApp(Gui& gui, const Environment& env) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        app_ = App::create(gui, {}, std::move(services));
        app_->decks[0].eq = {-8.0f, 0.0f, 4.0f};
        app_->decks[0].pfl = true;
        app_->decks[0].geq_gains = GEQ_PRESETS[2].gains;
        app_->decks[0].fx.on[1] = true;
        app_->crossfader = 0.3f;
    }
    void frame(Gui& gui) override {
        column(ImVec2(20, 20), ImVec2(220, 860), rgb4(WINDOW), "mixer", [&] { mixer_panel(*app_, gui); });
        column(ImVec2(260, 20), ImVec2(370, 420), rgb4(PANEL), "platine", [&] {
            effects_panel(*app_, gui, 0);
            graphic_eq_panel(*app_, gui, 0);
        });
        if (step) step(gui, frames++);
        gui.request_redraw();
    }
    std::function<void(Gui&, int)> step;
    int frames = 0;

private:
    template <class F>
    void column(ImVec2 pos, ImVec2 size, ImVec4 fill, const char* id, F&& contents) {
        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(9, 9));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
        ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration);
        contents();
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    std::unique_ptr<App> app_;
};

TEST(MixerDisplay, DrawsTheColumnInTheWindow) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";

    const auto root = std::filesystem::temp_directory_path() / ("quorvane-mixer-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
    FakeEnvironment env;
    env.set("APPDATA", root.string());
    env.set("HOME", root.string());
    platform::ScopedAudioHost host(std::make_shared<platform::FakeAudioHost>());
    platform::FakeMidiPorts midi_ports;
    platform::set_system_midi_ports(&midi_ports);

    std::optional<ColorImage> shot;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        auto app = std::make_unique<ColumnApp>(gui, env);
        app->step = [&](Gui& g, int frame) {
            if (frame == 3) g.request_screenshot([&](const ColorImage& image) { shot = image; });
            if (shot || frame > 200) g.request_exit();
        };
        return app;
    });
    platform::set_system_midi_ports(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(shot);
    stbi_write_png("colonne-mixer.png", int(shot->width), int(shot->height), 4, shot->rgba.data(),
                   int(shot->width) * 4);

    // Count the pixels of a colour inside a rectangle.
    auto count = [&](int x0, int y0, int x1, int y1, std::uint32_t colour) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = &shot->rgba[(std::size_t(y) * shot->width + x) * 4];
                if (p[0] == ((colour >> 16) & 0xFF) && p[1] == ((colour >> 8) & 0xFF) && p[2] == (colour & 0xFF)) ++n;
            }
        return n;
    };
    EXPECT_GT(count(20, 20, 240, 880, WINDOW), 20000);   // the column's fill
    EXPECT_GT(count(20, 20, 240, 120, LIGHT_RED), 20);   // "MIXER", the deck letters
    EXPECT_GT(count(20, 20, 240, 880, ACCENT), 100);     // lit "CASQUE", value arcs, filled rails
    EXPECT_GT(count(20, 20, 240, 880, DEEP), 500);       // meter backgrounds
    EXPECT_GT(count(260, 20, 630, 440, 0x0D2414), 500);  // the equaliser's dark green segments
}

}  // namespace
}  // namespace quorvane
