// The status bar: sound output, recording, help text.
#include "ui/window/status_bar.h"

#include <fmt/core.h>
#include <imgui.h>

#include "engine/devices.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

// Turns the engine, recorder and last recording into one row of status text. status_bar_items
// picks the texts without drawing, and status_panel calls it on each draw, lays the items out left
// to right, then has footer_line add the help text at the cursor it has placed.
std::string lost_samples_suffix(std::uint64_t lost) {
    return lost == 0 ? std::string() : fmt::format(" · {} échantillons perdus", lost);
}

StatusBarItems status_bar_items(const EngineHandle* engine, const std::optional<std::string>& audio_error,
                                const Recorder* recorder, const std::optional<RecordingOutcome>& last_recording) {
    StatusBarItems items;
    // A lost output wins over the engine's status, and audio_error counts only without an engine;
    // with neither, output stays empty.
    if (engine && engine->output_lost) {
        items.output = lost_output_text(*engine);
    } else if (engine) {
        items.output = fmt::format("Sortie : {}", engine->status);
    } else if (audio_error) {
        items.output = fmt::format("Pas de son : {}", *audio_error);
    }
    if (recorder) {
        // A recorder without a counter reads as 0, which leaves the suffix empty. Relaxed order is
        // enough because the number is only displayed.
        const std::uint64_t lost = recorder->lost_frames ? recorder->lost_frames->load(std::memory_order_relaxed) : 0;
        items.recording = fmt::format("\xE2\x97\x8F  Enregistrement : {}{}{}", file_name_text(recorder->path),
                                      lost_samples_suffix(lost),
                                      without_sound_suffix(time_without_sound(*recorder, platform::audio_host().now())));
    } else if (last_recording) {
        items.last_message = last_recording->message;
        items.show_path = last_recording->path;
    }
    return items;
}

void footer_line(Gui& gui) { colored_label(gui, STATUS_HELP_TEXT, 11.0f, GREY); }

void status_panel(Gui& gui, const EngineHandle* engine, const std::optional<std::string>& audio_error,
                  const Recorder* recorder, const std::optional<RecordingOutcome>& last_recording) {
    const StatusBarItems items = status_bar_items(engine, audio_error, recorder, last_recording);
    // Must precede the first label: it sets the text baseline that the items joined by SameLine
    // share.
    ImGui::AlignTextToFramePadding();
    colored_label(gui, items.output, 11.0f, GREY);
    if (items.recording) {
        ImGui::SameLine();
        colored_label(gui, *items.recording, 11.0f, LIGHT_RED);
    } else if (items.last_message) {
        ImGui::SameLine();
        colored_label(gui, *items.last_message, 11.0f, TEXT);
        if (items.show_path) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Afficher")) show_file_in_explorer(*items.show_path);
        }
    }
    // The help text ends at the right edge of the bar.
    ImFont* font = gui.font(11.0f);
    // Measure at the size footer_line draws with, or the text misses the right edge.
    const float width = font ? font->CalcTextSizeA(font->FontSize, 1e9f, 0.0f, STATUS_HELP_TEXT.data(),
                                                   STATUS_HELP_TEXT.data() + STATUS_HELP_TEXT.size()).x
                             : 0.0f;
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The cursor only moves right, so long items push the help text along instead of being
    // overdrawn: with right 800 and width 300, 420 becomes 500 but 620 stays.
    if (ImGui::GetCursorPosX() < right - width) ImGui::SetCursorPosX(right - width);
    footer_line(gui);
}

}  // namespace quorvane
