// Start-up of the whole program as a user meets it: from the spawn of `quorvane` (a first
// start, with an empty per-user folder) to its first painted frame on the X display, seen
// from outside through the X server: the window's pixels show the interface's own window
// fill. Needs an X display (the test script's Xvfb); skipped without one.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_run.h"
#include "ui/theme.h"

namespace {

namespace fs = std::filesystem;
using quorvane::bench::median;

// The top-level window of the process, none until it is mapped.
Window mapped_window_of(Display* display, pid_t pid) {
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    if (wm_pid == None) return None;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// The share of pixels of the window's middle row that have the interface's window fill.
double share_of_window_fill(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0) return 0.0;
    XImage* row = XGetImage(display, window, 0, attributes.height / 2, attributes.width, 1, AllPlanes, ZPixmap);
    if (!row) return 0.0;
    const unsigned long fill = quorvane::WINDOW;  // 0xRRGGBB, as a 24-bit TrueColor pixel
    int same = 0;
    for (int x = 0; x < attributes.width; ++x) same += (XGetPixel(row, x, 0) & 0xFFFFFF) == fill;
    XDestroyImage(row);
    return static_cast<double>(same) / attributes.width;
}

// Median and worst over fresh starts; the time reported is each start's. Until its first
// frame the window shows black (nothing drawn yet); the frame counts once a tenth of the
// window's middle row has the window fill.
void BM_StartupToFirstFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("the X display cannot be opened");
        return;
    }
    const fs::path home = fs::temp_directory_path() / ("quorvane_startup_" + std::to_string(std::random_device{}()));
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("APPDATA=") ||
            v.starts_with("JACK_DEFAULT_SERVER="))
            continue;
        env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    // Away from the test script's JACK server: it runs every cycle in step with its clients,
    // and each start ended here leaves it waiting for a client that is gone, so the next start
    // would wait in its first call to the server. Without a server the program starts on the
    // other sound systems, as on most machines.
    env_text.push_back("JACK_DEFAULT_SERVER=quorvane-absent-" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QUORVANE_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    std::vector<double> times;
    for (auto _ : state) {
        fs::remove_all(home);
        fs::create_directories(home);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("the program does not start");
            break;
        }
        double seconds = -1.0;
        while (seconds < 0.0) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended before painting
            const Window w = mapped_window_of(display, pid);
            if (w != None && share_of_window_fill(display, w) > 0.1)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            else if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked to end; killed when it has not ended within 10 s.
        kill(pid, SIGTERM);
        const auto asked = std::chrono::steady_clock::now();
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(10)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (seconds < 0.0) {
            state.SkipWithError("no painted frame within 30 s");
            break;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (times.empty()) return;
    state.counters["median_ms"] = median(times);
    state.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(quorvane::bench::iterations(5));

}  // namespace
