// The header panel, its tool row and the recording controls.
#include "ui/window/header.h"

#include <fmt/core.h>
#include <imgui.h>

#include <cmath>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
// Builds the header from the outside in: header_panel paints the band, then lays a child window
// over the rectangle the band returns, and header_controls fills that child with one right-aligned
// row. The row's state lives in the App object: an existing recorder turns the record button into
// a stop button and disables the format box and the MIDI buttons. Choices made in the menus are
// written as settings or put in the status text. Opening a folder goes through a small process
// launcher with one branch for Windows and one for POSIX systems.
extern char** environ;
#endif

#include "app/app.h"
#include "app/configurations.h"
#include "app/settings.h"
#include "core/detached_thread.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "ui/midi/midi_file_menu.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window/sound_settings.h"

namespace quorvane {

namespace {

// Points. header_controls adds up these same sizes to right-align the row, so a control drawn at
// another width shifts the row's right end.
constexpr float HEADER_SPACING = 6.0f;
constexpr float RECORD_WIDTH = 86.0f;
constexpr float TOOL_WIDTH = 64.0f;
constexpr float TOOL_HEIGHT = 28.0f;
constexpr float FORMAT_BOX_WIDTH = 118.0f;

// The program name is widened byte by byte on Windows, so it must be ASCII; the argument is UTF-8
// and is converted properly. The POSIX branch uses no shell, so spaces or special characters in a
// path arrive as one unchanged argument.
void start_program(const std::string& program, const std::string& argument) {
#ifdef _WIN32
    std::wstring command = L"\"" + std::wstring(program.begin(), program.end()) + L"\" \"";
    // The first call only measures and the second fills the buffer; an empty argument measures 0
    // and skips the second call.
    const int size = MultiByteToWideChar(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()), nullptr, 0);
    std::wstring wide(size > 0 ? size : 0, L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()), wide.data(), size);
    command += wide + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, hence the mutable string's data.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // Closing both handles only drops our references; the started program keeps running.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    // On failure there is no child, so no waiting thread is started.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
    // Reaped on a thread of its own, so the UI never waits for it.
    start_detached([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    });
#endif
}

}  // namespace

void show_folder_in_explorer(const std::string& folder) {
#ifdef _WIN32
    start_program("explorer", folder);
#else
    start_program("xdg-open", folder);
#endif
}

// Outside Windows, a path without a parent starts nothing.
void show_file_in_explorer(const std::string& file) {
#ifdef _WIN32
    start_program("explorer", "/select," + file);
#else
    // Without a selecting file manager, the folder that holds the file.
    if (auto parent = path_parent(file)) start_program("xdg-open", std::string(*parent));
#endif
}

// The text clamps negative times to zero. The button is lit for the first 0.6 of each second,
// which makes it blink: 75.7 s gives "1:15" unlit, since the fraction is 0.7, and 76.2 s gives
// "1:16" lit.
RecordButtonFace record_button_face(std::optional<double> elapsed_seconds) {
    if (!elapsed_seconds) return RecordButtonFace{"REC", false, false};
    const double e = *elapsed_seconds;
    const double d = std::max(e, 0.0);
    const auto minutes = static_cast<std::uint64_t>(d / 60.0);
    const auto seconds = static_cast<std::uint64_t>(std::fmod(d, 60.0));
    return RecordButtonFace{fmt::format("{}:{:02}", minutes, seconds), true, e - std::trunc(e) < 0.6};
}


void record_button(App& app, Gui& gui) {
    const auto face = record_button_face(app.recorder ? std::optional<double>(seconds_since(app.recorder->started))
                                                      : std::nullopt);
    const Response response = icon_button(gui, face.lit, face.stop_icon ? IconKind::Stop : IconKind::Record, face.text,
                                          RECORD_WIDTH, TOOL_HEIGHT, "rec");
    if (response.hovered)
        hover_text(app.recorder ? "Arrêter l'enregistrement" : "Enregistrer le mix (dossier Musique › Quorvane)");
    // Handled after drawing, so the face painted in this frame still shows the state before the
    // click.
    if (response.clicked) toggle_recording(app);
}

void recording_options_menu(App& app, Gui& gui, std::uint8_t& format) {
    for (std::uint8_t value = 0; value < 3; ++value) {
        const std::string label(record_format_label(value));
        // Picking the current format again changes nothing, so the caller's before-and-after
        // comparison sees real changes only.
        if (selectable(label, format == value) && format != value) format = value;
    }
    ImGui::Separator();
    const std::string folder = recordings_folder(app.env());
    colored_label(gui, fmt::format("Dossier : {}", folder), 11.0f, GREY);
    if (button("Changer de dossier…")) {
        if (app.file_dialogs) {
            // An empty result leaves the setting as it was.
            if (auto chosen = app.file_dialogs->choose_folder(std::string_view(folder)))
                write_setting("dossier_enregistrements", utf8_lossy(*chosen), app.env());
        }
    }
    if (button("Ouvrir le dossier")) {
        (void)create_folders(folder);
        show_folder_in_explorer(folder);
    }
}

void header_tool_row(App& app, Gui& gui) {
    const bool recording = app.recorder.has_value();
    ImGui::BeginDisabled(recording);
    // The row reads, from left to right: the format box, "SON…", "LEARN", "MIDI".
    const std::uint8_t before = app.record_format;
    // As high as the buttons beside it, so the row's items share one centre line.
    ImGui::SetNextItemWidth(FORMAT_BOX_WIDTH);
    const std::string shown(record_format_label(app.record_format));
    // A framed item is as high as the font plus twice its vertical padding: with a 14-point font,
    // (28 - 14) / 2 = 7 gives 28. It is popped before the list is filled, so the entries keep the
    // normal padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (TOOL_HEIGHT - ImGui::GetFontSize()) * 0.5f));
    const bool format_open = begin_combo("##format_enregistrement", shown);
    ImGui::PopStyleVar();
    if (format_open) {
        recording_options_menu(app, gui, app.record_format);
        // ImGui wants EndCombo only when the combo reported itself open.
        ImGui::EndCombo();
    }
    if (app.record_format != before)
        write_setting("enregistrement", record_format_setting_value(app.record_format), app.env());
    ImGui::SameLine(0.0f, HEADER_SPACING);
    // Open during a recording too: a lost output is brought back from there.
    ImGui::EndDisabled();
    if (button("SON…##son", ImVec2(TOOL_WIDTH, TOOL_HEIGHT))) open_sound_settings(app);
    if (ImGui::IsItemHovered()) hover_text("Réglages son : sortie, casque, entrée");
    // Disabled again for the MIDI buttons; each BeginDisabled needs its own EndDisabled.
    ImGui::BeginDisabled(recording);
    ImGui::SameLine(0.0f, HEADER_SPACING);
    midi_header_buttons(gui, app.midi, app.midi_window_open, app.learn_mode);
    ImGui::EndDisabled();
}

void config_menu(App& app, Gui& gui) {
    colored_label(gui, "Tout : son, MIDI, bibliothèque, égaliseurs, enregistrement", 11.0f, GREY);
    if (ImGui::Button("Enregistrer la configuration…")) {
        ImGui::CloseCurrentPopup();
        // The status text is replaced only when the call returns one.
        if (auto status = save_configuration_with_dialog(app)) app.status = std::move(*status);
    }
    if (ImGui::Button("Ouvrir une configuration…")) {
        ImGui::CloseCurrentPopup();
        if (auto status = open_configuration_with_dialog(app, gui)) app.status = std::move(*status);
    }
    ImGui::Separator();
    colored_label(gui, "Mapping MIDI seul (un par contrôleur)", 11.0f, GREY);
    if (app.file_dialogs) midi_mapping_file_menu(app.midi, *app.file_dialogs, app.status);
}

void config_menu_button(App& app, Gui& gui) {
    // Pushed and popped under the same test, so the font stack stays balanced when there is no
    // such font.
    if (ImFont* font = gui.font(13.0f)) ImGui::PushFont(font);
    const bool open = button("CONFIG##config", ImVec2(0.0f, TOOL_HEIGHT));
    if (gui.font(13.0f)) ImGui::PopFont();
    // Opened and begun at the same ID level; otherwise ImGui would not match the two names.
    if (open) ImGui::OpenPopup("menu_config");
    if (ImGui::BeginPopup("menu_config")) {
        config_menu(app, gui);
        ImGui::EndPopup();
    }
}

void header_controls(App& app, Gui& gui) {
    // From left to right: "CONFIG", the format box, "SON…", "LEARN", "MIDI", the record
    // button; the row ends at the right edge of the controls' rectangle.
    // Measured as the button measures its label (rounded up to a whole point).
    ImFont* font = gui.font(13.0f);
    if (font) ImGui::PushFont(font);
    // Must use the font and padding that config_menu_button draws with, because that button takes
    // its width from its label.
    const float config_width = ImGui::CalcTextSize("CONFIG").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    if (font) ImGui::PopFont();
    // Six controls and five gaps: the fixed part is 118 + 3 × 64 + 86 + 5 × 6 = 426.
    const float total = config_width + FORMAT_BOX_WIDTH + 3.0f * TOOL_WIDTH + RECORD_WIDTH + 5.0f * HEADER_SPACING;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // With 800 available and a total of 486, the row starts 314 to the right. When room is short
    // the offset stays 0, so the row begins at the left edge and overflows to the right.
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(0.0f, avail.x - total),
                                     start.y + std::max(0.0f, (avail.y - TOOL_HEIGHT) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(HEADER_SPACING, 0.0f));
    config_menu_button(app, gui);
    ImGui::SameLine(0.0f, HEADER_SPACING);
    header_tool_row(app, gui);
    ImGui::SameLine(0.0f, HEADER_SPACING);
    record_button(app, gui);
    ImGui::PopStyleVar();
}

void header_controls_area(App& app, Gui& gui, const HeaderRect& rect) {
    // Saved because the child is placed over the band already laid out; restoring it lets the
    // following content continue below the band.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(rect.min);
    ImGui::BeginChild("controles_entete", ImVec2(rect.max.x - rect.min.x, rect.max.y - rect.min.y), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    header_controls(app, gui);
    // Needed whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(after);
    // An empty item makes ImGui take the restored position into account for the window's content
    // size.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

void header_panel(App& app, Gui& gui, bool deck_a_playing, bool deck_b_playing, std::optional<double> tempo) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    // top_header runs first, as an argument, so the band is painted before its controls.
    header_controls_area(app, gui, top_header(gui, deck_a_playing, deck_b_playing, tempo, app.logo));
    ImGui::PopStyleVar();
}

}  // namespace quorvane
