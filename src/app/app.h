#pragma once
// The application object: created by the run loop once the window exists, called once per
// frame on the UI thread, destroyed when the window closes. All application state lives
// here and is touched only on the UI thread.
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_state.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"

namespace quorvane {

class App final : public GuiApp {
public:
    // The run loop's creation callback. `args` are the command-line arguments after the
    // program name, as the system gave them (UTF-8).
    static std::unique_ptr<App> create(Gui& gui, std::vector<std::string> args);
    // The same with other file dialogs (tests).
    static std::unique_ptr<App> create(Gui& gui, std::vector<std::string> args,
                                       std::unique_ptr<FileDialogs> dialogs);

    void frame(Gui& gui) override;

    Gui& gui() { return gui_; }
    const std::vector<std::string>& args() const { return args_; }

    // The status message shown by the library panel's status line, replaced whole.
    std::string status;
    // The MIDI controller state; its mapping comes from "midi.tsv".
    MidiState midi;
    // The native file dialogs (open, save, choose a folder).
    std::unique_ptr<FileDialogs> file_dialogs;

private:
    App(Gui& gui, std::vector<std::string> args, std::unique_ptr<FileDialogs> dialogs);

    Gui& gui_;
    std::vector<std::string> args_;
};

// The program's arguments after its name, in UTF-8 (on Windows read from the wide command
// line, so that accented names survive).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The logo of the header: the built-in logo rendered at 128 pixels, as a texture.
Texture logo_texture(Gui& gui);

}  // namespace quorvane
