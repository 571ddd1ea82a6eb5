#include "app/app.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "app/icon.h"
#include "app/settings.h"

namespace quorvane {

App::App(Gui& gui, std::vector<std::string> args, std::unique_ptr<FileDialogs> dialogs)
    : midi(MidiState::with_mapping_file(midi_mapping_path())),
      file_dialogs(std::move(dialogs)),
      gui_(gui),
      args_(std::move(args)) {}

std::unique_ptr<App> App::create(Gui& gui, std::vector<std::string> args) {
    return create(gui, std::move(args), system_file_dialogs());
}

std::unique_ptr<App> App::create(Gui& gui, std::vector<std::string> args,
                                 std::unique_ptr<FileDialogs> dialogs) {
    return std::unique_ptr<App>(new App(gui, std::move(args), std::move(dialogs)));
}

void App::frame(Gui&) {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
        if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
        args.push_back(std::move(text));
    }
    if (wide) LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

Texture logo_texture(Gui& gui) {
    return gui.create_texture(unpremultiplied(render_svg_icon(EMBEDDED_LOGO_SVG, 128)));
}

}  // namespace quorvane
