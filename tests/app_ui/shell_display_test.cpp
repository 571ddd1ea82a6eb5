// The whole window on an X display (test.sh starts one): the application object's panels
// drawn by the real run loop, captured as the capture mode saves its screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include <dlfcn.h>

#include "app/app.h"
#include "app/capture.h"
#include "app/icon.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"

// LeakSanitizer looks this hook up by name and drops leaks whose allocation stack matches one of
// these patterns, one per line, so what the graphics and MIDI libraries keep does not fail the
// run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\nleak:librtmidi.so\nleak:jack_ringbuffer_create\n";
}

namespace quorvane {
namespace {

// Draws the application object and takes one screenshot after a few frames.
class ShotApp final : public GuiApp {
public:
    ShotApp(std::unique_ptr<App> app, std::function<void(Gui&, int)> after) : app_(std::move(app)), after_(std::move(after)) {}
    void frame(Gui& gui) override {
        app_->frame(gui);
        // Counted before the call, so the callback sees the first drawn frame as 1.
        after_(gui, ++frames_);
    }
    App& app() { return *app_; }

private:
    std::unique_ptr<App> app_;
    std::function<void(Gui&, int)> after_;
    int frames_ = 0;
};

TEST(ShellDisplay, WholeWindowScreenshot) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    // RTLD_NODELETE keeps these libraries mapped even after the driver is closed, so a leak stack
    // can still be matched to its library at exit. One that is not found is passed over.
    for (const char* lib : {"libGLX_mesa.so.0", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);

    const auto root = std::filesystem::temp_directory_path() / ("quorvane-shell-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root / "home");
    FakeEnvironment env;
    env.set("APPDATA", root.string());
    env.set("HOME", (root / "home").string());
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
        // This callback outlives the function that builds it, so it may refer only to the test's
        // own locals, which last until run_native returns.
        return std::make_unique<ShotApp>(std::move(app), [&](Gui& g, int frame) {
            // Asked for once; saved turns true only when the image has been handed over and
            // written. Without a picture, frame 301 ends the run and the check on saved fails.
            if (frame == 4)
                g.request_screenshot([&](const ColorImage& image) { saved = save_capture_frame(shot_path, image, err); });
            if (saved || frame > 300) g.request_exit();
            g.request_redraw();
        });
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(saved);
    // Success also writes a line to err, so the exact match rules out any further message.
    EXPECT_EQ(err.str(), "capture : " + shot_path + "\n");
    EXPECT_GT(std::filesystem::file_size(shot_path), 1000u);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace quorvane
