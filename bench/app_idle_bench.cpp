// The whole program's window left alone: nothing plays, the pointer rests over the mixer
// column (or over the library panel), and no input comes for 10 s. Reports the frames drawn
// in those 10 s ("draws", a few when the window only draws what changes, 600 at 60 Hz when
// it draws on every vertical sync) and the process's CPU time over them ("cpu_percent", of
// one core: every thread of the process, the fake sound host's included). Needs an X
// display (DISPLAY); the sound goes to the in-process fake host.
#include "smoke.h"
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "app/app.h"
#include "ui/window/icon.h"
#include "platform/audio_fake.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr auto SETTLE = std::chrono::seconds(2);
constexpr auto IDLE = std::chrono::seconds(10);

// The centre of the first window whose name holds the text.
std::optional<ImVec2> window_centre(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string(w->Name).find(part) != std::string::npos)
            return ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f);
    return std::nullopt;
}

// Drives the application object, puts the pointer over the panel once it is drawn, and
// counts the frames of the idle span.
class IdleWatch final : public GuiApp {
public:
    IdleWatch(Gui& gui, const Environment& env, const char* panel, int& draws, double& cpu_seconds)
        : panel_(panel), draws_(draws), cpu_seconds_(cpu_seconds) {
        AppServices services;
        services.env = &env;
        services.file_dialogs = std::make_unique<ScriptedFileDialogs>();
        app_ = App::create(gui, {}, std::move(services));
        start_ = Clock::now();
    }
    void frame(Gui& gui) override {
        app_->frame(gui);
        const auto now = Clock::now();
        if (!pointer_placed_) {
            if (auto at = window_centre(panel_)) {
                glfwSetCursorPos(glfwGetCurrentContext(), at->x, at->y);
                pointer_placed_ = true;
            }
        }
        // The span begins with the first frame after the settling time and ends with the first
        // at its end; the watch asks for both, and counts those in between.
        if (!idle_start_ && now - start_ >= SETTLE) {
            idle_start_ = now;
            cpu_start_ = std::clock();
        } else if (idle_start_ && now - *idle_start_ >= IDLE) {
            cpu_seconds_ = static_cast<double>(std::clock() - cpu_start_) / CLOCKS_PER_SEC;
            gui.request_exit();
            return;
        } else if (idle_start_) {
            ++draws_;
        }
        const auto next = idle_start_ ? *idle_start_ + IDLE : start_ + SETTLE;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        gui.request_redraw_after(std::max(left, std::chrono::milliseconds(1)));
    }

private:
    std::unique_ptr<App> app_;
    const char* panel_;
    int& draws_;
    double& cpu_seconds_;
    Clock::time_point start_;
    std::optional<Clock::time_point> idle_start_;
    std::clock_t cpu_start_ = 0;
    bool pointer_placed_ = false;
};

void idle_window(benchmark::State& state, const char* panel) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display");
        return;
    }
    const auto root = std::filesystem::temp_directory_path() /
                      ("quorvane-idle-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
    FakeEnvironment env;
    env.set("APPDATA", root.string());
    env.set("HOME", root.string());
    platform::ScopedAudioHost audio(std::make_shared<platform::FakeAudioHost>());
    int draws = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        draws = 0;
        auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
            return std::make_unique<IdleWatch>(gui, env, panel, draws, cpu);
        });
        if (error) state.SkipWithError(error->c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    state.counters["draws"] = draws;
    state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(IDLE).count();
}

void BM_IdleWindowPointerOverMixer(benchmark::State& state) { idle_window(state, "colonne_mixeur"); }
void BM_IdleWindowPointerOverLibrary(benchmark::State& state) { idle_window(state, "library"); }

BENCHMARK(BM_IdleWindowPointerOverMixer)->Iterations(quorvane::bench::iterations(1))->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWindowPointerOverLibrary)->Iterations(quorvane::bench::iterations(1))->Unit(benchmark::kSecond);

}  // namespace
