#pragma once
// The system's audio host, over RtAudio: WASAPI on Windows; JACK, PulseAudio or ALSA here.
//
// Identifier texts are the RtAudio API's short name, ":", then the device name, with " #2",
// " #3"... added to the second and later devices of the same name in enumeration order.
// Each device offers one configuration range per (listed rate, native sample format), so the
// streams run in the device's own format.
#include <memory>
#include <string_view>

#include "platform/audio_device.h"

namespace quorvane::platform {

// The host of the first compiled API that has a device now, else of the first compiled API.
std::shared_ptr<AudioHost> make_rtaudio_host();
// The host of one API by its short name ("jack", "alsa", "pulse", "wasapi"); none when that
// API is not compiled in. `client_name` names the program's streams on servers that show
// them (JACK): output streams take it as it is, input streams with " entree" added.
std::shared_ptr<AudioHost> make_rtaudio_host(std::string_view api_name, std::string client_name = "Quorvane");

}  // namespace quorvane::platform
