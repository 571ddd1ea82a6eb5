#pragma once
// The "Réglages son" window: its device and channel boxes, and the frame step that shows it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sound_settings.h"
#include "engine/audio_routing.h"
#include "engine/devices.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// One selectable line of a combo box: its text and the value it stores.
template <class T>
struct Choice {
    std::string label;
    T value;
    bool operator==(const Choice&) const = default;
};
using DeviceChoice = Choice<std::optional<std::string>>;

struct InputChannel {
    std::size_t channel = 0;
    bool stereo = false;
    bool operator==(const InputChannel&) const = default;
};

inline constexpr std::string_view MISSING_DEVICE = "carte absente";

// The shown name of a chosen device: `none_text` when none is chosen, else the name of the
// first entry with that identifier, or "carte absente".
std::string device_name_or_missing(const std::optional<std::string>& choice, const std::vector<AudioDeviceInfo>& list,
                                   std::string_view none_text);
std::string headphone_device_text(const std::optional<std::string>& headphones, const std::vector<AudioDeviceInfo>& outputs);
std::string input_device_text(const std::optional<std::string>& input, const std::vector<AudioDeviceInfo>& inputs);

// (pair, "canaux {}-{}") for pairs first .. end − 1.
std::vector<std::pair<std::size_t, std::string>> channel_pair_labels(std::size_t first, std::size_t end);
std::string channel_pair_text(std::size_t pair);
std::string input_channel_text(std::size_t channel, bool stereo);

std::vector<DeviceChoice> output_device_choices(const std::vector<AudioDeviceInfo>& outputs);
// Every output device but the one chosen as master output.
std::vector<DeviceChoice> headphone_device_choices(const std::vector<AudioDeviceInfo>& outputs,
                                                   const std::optional<std::string>& master_output);
std::vector<DeviceChoice> input_device_choices(const std::vector<AudioDeviceInfo>& inputs);
// Pairs 0 .. max(1, n / 2) − 1.
std::vector<Choice<std::size_t>> channel_pair_choices(std::size_t channel_count);
// Each channel alone, then the pairs that fit.
std::vector<Choice<InputChannel>> input_channel_choices(std::size_t channel_count);

// The master channel count handed to the window: the running engine's for the system
// output (2 without one), else the listed device's, or 2 when it is not listed.
std::size_t master_channel_count(const SoundSettings& settings, std::optional<std::uint64_t> engine_channels);
// The channel counts of the headphone pair box and the input channel box (0: greyed out).
std::size_t headphone_channel_count(const AudioRouting& routing, const std::vector<AudioDeviceInfo>& outputs,
                                    std::size_t master_channels);
std::size_t input_channel_count(const AudioRouting& routing, const std::vector<AudioDeviceInfo>& inputs);

inline constexpr std::string_view SOUND_SETTINGS_HELP =
    "Casque sur la même carte : choisis une autre paire que le master (Scarlett 4i4 : master 1-2, casque 3-4). "
    "Sur une autre carte, les deux doivent accepter la même fréquence.";

// The window's body and its parts.
void sound_settings_window(Gui& gui, SoundSettings& settings, std::size_t master_channels, bool recording,
                           bool& apply, bool& refresh);
void sound_settings_sections(Gui& gui, SoundSettings& settings, std::size_t master_channels);
void sound_settings_actions(bool recording, bool& apply, bool& refresh);

// The frame's step: the window while App::sound_settings exists.
void show_sound_settings_window(App& app, Gui& gui);

}  // namespace quorvane
