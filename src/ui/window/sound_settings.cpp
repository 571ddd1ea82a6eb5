// The "Réglages son" window.
#include "ui/window/sound_settings.h"

#include <fmt/core.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/app.h"
#include "app/settings.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

namespace {

// The result points into `list`, so it holds only while that vector is alive and unchanged. Null
// means the identifier is not listed, which callers treat as a card that is absent, not as an
// error.
const AudioDeviceInfo* find_device(const std::vector<AudioDeviceInfo>& list, const std::string& id) {
    for (const auto& device : list)
        if (device.id == id) return &device;
    return nullptr;
}

std::string device_choice_label(const AudioDeviceInfo& device) {
    return fmt::format("{} ({} canaux)", device.name, device.max_channels);
}

// A combo box of choices over one field; a click stores the choice's value.
template <class T>
void choice_combo(const char* id, float width, const std::string& shown, const std::vector<Choice<T>>& choices,
                  T& field) {
    // Applies to the next widget only, so it has to stay directly before the combo.
    ImGui::SetNextItemWidth(width);
    // `shown` comes apart from the choices because the current value may not be among them, as
    // with a card that is absent. EndCombo belongs only to an open list, hence the early return.
    if (!begin_combo(id, shown)) return;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Two cards can share a name and a channel count, and so a label; the index keeps their
        // ImGui identifiers distinct.
        ImGui::PushID(static_cast<int>(i));
        if (selectable(choices[i].label, field == choices[i].value)) field = choices[i].value;
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// Lower bounds only: sound_grid widens both boxes when a text needs more room.
constexpr float DEVICE_BOX_WIDTH = 230.0f;
constexpr float CHANNEL_BOX_WIDTH = 110.0f;
constexpr float GRID_SPACING = 10.0f;
// Indexed by the row number given to section_label, so the order here must follow the rows of the
// grid.
constexpr const char* SECTION_LABELS[3] = {"Sortie (master)", "Casque", "Entrée (micro, ligne)"};

// The width a combo box needs to show a text whole beside its arrow.
float combo_width_for(const std::string& text) {
    // Padding on both sides, the text, and a square as high as the frame for the arrow.
    return std::ceil(ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::CalcTextSize(text.c_str()).x +
                     ImGui::GetFrameHeight());
}

// A grid column's box width: its own width, or more when a text it shows (now or once
// another choice is made) would not fit.
template <class T>
float fitted_width(float width, const std::string& shown, const std::vector<Choice<T>>& choices) {
    // The shown text is measured besides the choices because "carte absente" is not one of them.
    width = std::max(width, combo_width_for(shown));
    for (const auto& choice : choices) width = std::max(width, combo_width_for(choice.label));
    return width;
}

// What the grid's boxes show and offer.
struct SoundGrid {
    std::string output_text, headphone_text, input_text;
    std::vector<DeviceChoice> outputs, headphones, inputs;
    // 0 greys out the matching channel box, yet its list still holds one entry: the choice
    // builders do not return an empty list.
    std::size_t headphone_channels = 0, input_channels = 0;
    std::vector<Choice<std::size_t>> master_pairs, headphone_pairs;
    std::vector<Choice<InputChannel>> input_channels_offered;
    float device_width = DEVICE_BOX_WIDTH, channel_width = CHANNEL_BOX_WIDTH;
};

// Works out the whole grid from the settings without changing them. It measures text with the
// current font, so it has to run inside an ImGui frame.
SoundGrid sound_grid(const SoundSettings& settings, std::size_t master_channels) {
    const AudioRouting& routing = settings.routing;
    const auto& outputs = settings.devices.outputs;
    const auto& inputs = settings.devices.inputs;
    SoundGrid grid;
    grid.output_text = device_name_or_missing(routing.output, outputs, "Sortie du système");
    grid.headphone_text = headphone_device_text(routing.headphones, outputs);
    grid.input_text = input_device_text(routing.input, inputs);
    grid.outputs = output_device_choices(outputs);
    grid.headphones = headphone_device_choices(outputs, routing.output);
    grid.inputs = input_device_choices(inputs);
    grid.headphone_channels = headphone_channel_count(routing, outputs, master_channels);
    grid.input_channels = input_channel_count(routing, inputs);
    grid.master_pairs = channel_pair_choices(master_channels);
    grid.headphone_pairs = channel_pair_choices(grid.headphone_channels);
    grid.input_channels_offered = input_channel_choices(grid.input_channels);
    // The boxes of one column share its width.
    grid.device_width = std::max({fitted_width(DEVICE_BOX_WIDTH, grid.output_text, grid.outputs),
                                  fitted_width(DEVICE_BOX_WIDTH, grid.headphone_text, grid.headphones),
                                  fitted_width(DEVICE_BOX_WIDTH, grid.input_text, grid.inputs)});
    grid.channel_width = std::max(
        {fitted_width(CHANNEL_BOX_WIDTH, channel_pair_text(routing.master_pair), grid.master_pairs),
         fitted_width(CHANNEL_BOX_WIDTH, channel_pair_text(routing.headphone_pair), grid.headphone_pairs),
         fitted_width(CHANNEL_BOX_WIDTH, input_channel_text(routing.input_channel, routing.input_stereo),
                      grid.input_channels_offered)});
    return grid;
}

// The narrowest window that shows the whole grid: the widest label, both boxes, the two
// gaps between the columns and the window's margins.
float sound_settings_min_width(Gui& gui, const SoundGrid& grid) {
    float label = 0.0f;
    for (const char* text : SECTION_LABELS) label = std::max(label, text_size(gui, GUI_DEFAULT_FONT_SIZE, false, text).x);
    // With both boxes at their starting widths this is 230 + 110 + 20 + 2 = 362, plus the widest
    // label and the window's padding on both sides.
    return std::ceil(label + grid.device_width + grid.channel_width + 2.0f * GRID_SPACING +
                     2.0f * ImGui::GetStyle().WindowPadding.x + 2.0f);
}

// Opens a row and leaves the cursor in its second column, ready for the device box. The alignment
// call must precede the label, to lower its text to the level of the text in the framed box beside
// it.
void section_label(Gui& gui, int row) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    colored_label(gui, SECTION_LABELS[row], GUI_DEFAULT_FONT_SIZE, LIGHT_RED);
    ImGui::TableNextColumn();
}

}  // namespace

std::string device_name_or_missing(const std::optional<std::string>& choice, const std::vector<AudioDeviceInfo>& list,
                                   std::string_view none_text) {
    // An empty string counts as an identifier here, not as no choice; headphone_device_text and
    // input_device_text give it their own meaning before they call.
    if (!choice) return std::string(none_text);
    if (const auto* device = find_device(list, *choice)) return device->name;
    return std::string(MISSING_DEVICE);
}

// Three states share one field: no value is no headphones, an empty string is the master's own
// card, and other text is a device identifier.
std::string headphone_device_text(const std::optional<std::string>& headphones, const std::vector<AudioDeviceInfo>& outputs) {
    if (headphones && headphones->empty()) return "Même carte que le master";
    return device_name_or_missing(headphones, outputs, "Pas de casque");
}

// Coded like the headphones, except that the empty string is the system's input. The master output
// has no such case: there, no value already means the system's output.
std::string input_device_text(const std::optional<std::string>& input, const std::vector<AudioDeviceInfo>& inputs) {
    if (input && input->empty()) return "Entrée du système";
    return device_name_or_missing(input, inputs, "Aucune");
}

// Pairs count from 0 but channels are shown from 1: pair 1 gives "canaux 3-4".
std::string channel_pair_text(std::size_t pair) { return fmt::format("canaux {}-{}", 2 * pair + 1, 2 * pair + 2); }

// `channel` is the index of the first channel, not a pair number: 2 gives "entrées 3-4" in stereo
// and "entrée 3 (mono)" otherwise.
std::string input_channel_text(std::size_t channel, bool stereo) {
    return stereo ? fmt::format("entrées {}-{}", channel + 1, channel + 2) : fmt::format("entrée {} (mono)", channel + 1);
}

std::vector<std::pair<std::size_t, std::string>> channel_pair_labels(std::size_t first, std::size_t end) {
    std::vector<std::pair<std::size_t, std::string>> labels;
    for (std::size_t p = first; p < end; ++p) labels.emplace_back(p, channel_pair_text(p));
    return labels;
}

std::vector<DeviceChoice> output_device_choices(const std::vector<AudioDeviceInfo>& outputs) {
    std::vector<DeviceChoice> choices{{"Sortie du système", std::nullopt}};
    // The identifier is stored rather than the position, so a refreshed list in another order
    // still finds the same card.
    for (const auto& device : outputs) choices.push_back({device_choice_label(device), device.id});
    return choices;
}

std::vector<DeviceChoice> headphone_device_choices(const std::vector<AudioDeviceInfo>& outputs,
                                                   const std::optional<std::string>& master_output) {
    std::vector<DeviceChoice> choices{{"Pas de casque", std::nullopt}, {"Même carte que le master", std::string()}};
    for (const auto& device : outputs) {
        // The master's card is already offered as "Même carte que le master". When the master is
        // the system's output there is no identifier to compare, and no card is left out.
        if (master_output && device.id == *master_output) continue;
        choices.push_back({device_choice_label(device), device.id});
    }
    return choices;
}

std::vector<DeviceChoice> input_device_choices(const std::vector<AudioDeviceInfo>& inputs) {
    std::vector<DeviceChoice> choices{{"Aucune", std::nullopt}, {"Entrée du système", std::string()}};
    for (const auto& device : inputs) choices.push_back({device_choice_label(device), device.id});
    return choices;
}

std::vector<Choice<std::size_t>> channel_pair_choices(std::size_t channel_count) {
    std::vector<Choice<std::size_t>> choices;
    // An odd last channel is dropped: 5 channels give pairs 0 and 1, while 0 or 1 channel still
    // gives pair 0. The temporary list lives until the loop ends, so its labels can be moved out.
    for (auto& [pair, label] : channel_pair_labels(0, std::max<std::size_t>(1, channel_count / 2)))
        choices.push_back({std::move(label), pair});
    return choices;
}

std::vector<Choice<InputChannel>> input_channel_choices(std::size_t channel_count) {
    std::vector<Choice<InputChannel>> choices;
    // At least one mono line, even for a count of 0, so the box has something to list.
    for (std::size_t i = 0; i < std::max<std::size_t>(channel_count, 1); ++i)
        choices.push_back({input_channel_text(i, false), InputChannel{i, false}});
    // Written as j + 2 <= count because count - 2 would wrap around for 0 or 1. With 5 channels
    // the stereo lines start at 0 and 2, and channel 5 is offered in mono only.
    for (std::size_t j = 0; j + 2 <= channel_count; j += 2)
        choices.push_back({input_channel_text(j, true), InputChannel{j, true}});
    return choices;
}

std::size_t master_channel_count(const SoundSettings& settings, std::optional<std::uint64_t> engine_channels) {
    // The engine's count serves only the system's output. For a chosen card its listed count is
    // used, even if the engine is still running on another one, so the pairs offered follow the
    // choice in the window.
    if (!settings.routing.output) return static_cast<std::size_t>(engine_channels.value_or(2));
    const auto* device = find_device(settings.devices.outputs, *settings.routing.output);
    return device ? device->max_channels : 2;
}

std::size_t headphone_channel_count(const AudioRouting& routing, const std::vector<AudioDeviceInfo>& outputs,
                                    std::size_t master_channels) {
    if (!routing.headphones) return 0;
    // On the same card the headphones share the master's channels, so its count, already worked
    // out by the caller, applies.
    if (routing.headphones->empty()) return master_channels;
    const auto* device = find_device(outputs, *routing.headphones);
    // A chosen card that is not listed counts as 2 channels rather than 0, which keeps its box
    // enabled with one pair.
    return device ? device->max_channels : 2;
}

std::size_t input_channel_count(const AudioRouting& routing, const std::vector<AudioDeviceInfo>& inputs) {
    if (!routing.input) return 0;
    // The system's input has no entry to look up by identifier, so it is taken as stereo.
    if (routing.input->empty()) return 2;
    const auto* device = find_device(inputs, *routing.input);
    return device ? device->max_channels : 2;
}

void sound_settings_sections(Gui& gui, SoundSettings& settings, std::size_t master_channels) {
    AudioRouting& routing = settings.routing;
    // A snapshot taken before the boxes are drawn: a click below changes `routing` at once, but
    // the texts and lists that depend on it follow in the next frame.
    const SoundGrid grid = sound_grid(settings, master_channels);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(GRID_SPACING, GRID_SPACING));
    // Half the spacing on each side of a cell: 10 between two columns.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(GRID_SPACING * 0.5f, GRID_SPACING * 0.5f));
    // Columns take the width of their content, so the box widths from the grid set the layout.
    // EndTable goes only with a table that was begun, while the two style values are popped in
    // either case.
    if (ImGui::BeginTable("son", 3, ImGuiTableFlags_SizingFixedFit)) {
        section_label(gui, 0);
        choice_combo("##son_sortie", grid.device_width, grid.output_text, grid.outputs, routing.output);
        ImGui::TableNextColumn();
        choice_combo("##son_paire", grid.channel_width, channel_pair_text(routing.master_pair), grid.master_pairs,
                     routing.master_pair);

        section_label(gui, 1);
        choice_combo("##casque", grid.device_width, grid.headphone_text, grid.headphones, routing.headphones);
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(grid.headphone_channels == 0);
        choice_combo("##casque_paire", grid.channel_width, channel_pair_text(routing.headphone_pair),
                     grid.headphone_pairs, routing.headphone_pair);
        ImGui::EndDisabled();

        section_label(gui, 2);
        choice_combo("##entree", grid.device_width, grid.input_text, grid.inputs, routing.input);
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(grid.input_channels == 0);
        // The box edits one value, but the routing keeps channel and stereo apart: they are joined
        // for the box and both written back after it. Without a click the same values return.
        InputChannel channel{routing.input_channel, routing.input_stereo};
        choice_combo("##entree_canal", grid.channel_width, input_channel_text(channel.channel, channel.stereo),
                     grid.input_channels_offered, channel);
        routing.input_channel = channel.channel;
        routing.input_stereo = channel.stereo;
        ImGui::EndDisabled();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar(2);
}

// Both flags are only ever raised here, so the caller has to start them at false in each frame.
void sound_settings_actions(bool recording, bool& apply, bool& refresh) {
    ImGui::BeginDisabled(recording);
    if (button("Appliquer")) apply = true;
    ImGui::EndDisabled();
    // Asks about the last item, so it must come before the next button is drawn. Without the flag
    // a disabled button would not report the hover, and the reason would stay hidden.
    if (recording && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hover_text("Arrête d'abord l'enregistrement");
    ImGui::SameLine();
    if (button("Actualiser la liste")) refresh = true;
}

void sound_settings_window(Gui& gui, SoundSettings& settings, std::size_t master_channels, bool recording,
                           bool& apply, bool& refresh) {
    sound_settings_sections(gui, settings, master_channels);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    // 0 wraps at the right edge of the window's content, so the long help text does not run past
    // it.
    ImGui::PushTextWrapPos(0.0f);
    colored_label(gui, SOUND_SETTINGS_HELP, 11.0f, GREY);
    if (settings.error) colored_label(gui, *settings.error, GUI_DEFAULT_FONT_SIZE, LIGHT_RED);
    ImGui::PopTextWrapPos();
    sound_settings_actions(recording, apply, refresh);
}

void show_sound_settings_window(App& app, Gui& gui) {
    if (!app.sound_settings) return;
    // The settings leave App for the length of the frame and return only on the last line, so code
    // called in between must use the local copy: App::sound_settings is empty meanwhile.
    SoundSettings settings = std::move(*app.sound_settings);
    app.sound_settings.reset();
    const std::size_t master_channels =
        master_channel_count(settings, app.engine ? std::optional<std::uint64_t>(app.engine->channels) : std::nullopt);
    bool apply = false, refresh = false, open = true;
    // 460 wide at first, but never narrower than the grid, whose boxes would lose their
    // ends otherwise (the grid widens with a long device name); as high as its content.
    const float min_width = sound_settings_min_width(gui, sound_grid(settings, master_channels));
    ImGui::SetNextWindowSize(ImVec2(std::max(460.0f, min_width), 0.0f), ImGuiCond_FirstUseEver);
    // Set in each frame, unlike the first size, so a longer device name after a refresh also
    // widens a window that is already open. Both calls act on the next window and must precede
    // Begin.
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::Begin("Réglages son", &open, ImGuiWindowFlags_NoSavedSettings))
        // During a recording the routing changes only to bring a lost output back.
        sound_settings_window(gui, settings, master_channels,
                              app.recorder.has_value() && !(app.engine && app.engine->output_lost), apply, refresh);
    // Needed even when Begin returns false, as for a collapsed window, unlike EndCombo and
    // EndTable.
    ImGui::End();
    // Closing drops the settings with the choices made in them, and comes before a click on either
    // button in the same frame is carried out.
    if (!open) return;
    // A false result closes the window as well, since the settings are then not put back.
    if (carry_out_sound_settings(app, settings, apply, refresh)) app.sound_settings = std::move(settings);
}

}  // namespace quorvane
