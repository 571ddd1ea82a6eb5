// Entry point: describes the window and hands control to the run loop, which builds the
// application object. Nothing else runs before the run loop, and nothing after it: the
// process ends without exit handlers (see end_process).
#include <fmt/core.h>

#include <cstdio>

#include "app/app.h"
#include "ui/window/icon.h"

int main(int argc, char** argv) {
    using namespace quorvane;
    std::vector<std::string> args = command_line_arguments(argc, argv);
    auto error = run_native("Quorvane", main_window_options(),
                            [&args](Gui& gui) -> std::unique_ptr<GuiApp> {
                                return App::create(gui, std::move(args));
                            });
    if (error) fmt::print(stderr, "Error: {}\n", *error);
    // The window is closed and the application object gone; threads still scanning or
    // decoding are not waited for.
    end_process(error ? 1 : 0);
}

#ifdef _WIN32
#include <windows.h>
#include <cstdlib>
// A window program on Windows starts here; the arguments are read again as UTF-16.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return main(__argc, __argv); }
#endif
