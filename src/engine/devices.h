#pragma once
// Audio device routing: turns an AudioRouting into running streams of the device layer,
// wires the engine to them, and keeps a one-line description for the status bar. Also the
// device lists of the sound settings, and the engine's construction with its device opening.
//
// Everything here runs on the UI thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/audio_routing.h"
#include "engine/engine.h"
#include "engine/sample_ring.h"
#include "platform/audio_device.h"

namespace quorvane {

// Capacity of the headphone and input rings, and room of the stream scratch arrays.
inline constexpr std::uint64_t DEVICE_RING_SAMPLES = 16384;

struct AudioDeviceInfo {
    std::string id;    // the device identifier text
    std::string name;  // the device's name, or the identifier text when it cannot be read
    std::uint16_t max_channels = 0;
    bool operator==(const AudioDeviceInfo&) const = default;
};

struct AudioDeviceLists {
    std::vector<AudioDeviceInfo> outputs;
    std::vector<AudioDeviceInfo> inputs;
};

// Stops the old streams, opens the routing's devices, retunes and rewires the engine, starts
// the new streams (master first) and sets the handle's status, routing, channels and rate.
// Nothing on success (warnings are part of the status text, and listed in `unopened`),
// else the error text; after a failure no stream runs, the status, routing, channels and
// rate keep their values and `output_lost` is set (success clears it).
std::optional<std::string> open_audio_devices(EngineHandle& handle, AudioRouting routing);

// After a failed open_audio_devices: reopens the routing that last opened (the handle's
// routing). Nothing when it opened again; else its error text, which is also put in the
// handle's status, so that no silent engine goes on claiming its old output.
std::optional<std::string> reopen_last_routing(EngineHandle& handle);

// ---- the watch of the sound output (UI thread, once per frame) ----

// A stream that has not called back for this long has stopped (tens of periods at any
// buffer size a DJ uses; a look after a longer pause of the interface only starts again).
inline constexpr std::chrono::milliseconds STREAM_SILENCE_LIMIT{1000};

// What a look at the streams found.
struct StreamsLook {
    bool output_lost = false;           // the master stream was lost at this look
    std::vector<StreamRole> parts_lost;  // a headphone or input stream lost at this look
};

// Looks at every stream at `now` (the host's clock). A stream is lost when the layer says
// it failed (it ended, or its errors repeat while it runs flat out), when the layer no
// longer runs it, or when it has not called back for STREAM_SILENCE_LIMIT between two looks
// that are closer than that. A lost master: every stream is released here, the decks stop
// where they are and `output_lost` is set; from then on `deliver_commands` applies what is
// sent. A lost headphone or input stream is released and named in the status.
StreamsLook watch_streams(EngineHandle& handle, platform::AudioClock::time_point now);

// While the output is lost: applies the commands sent so far at once (no stream takes
// them). Nothing while a stream plays, or without an engine behind the handle.
void deliver_commands(EngineHandle& handle);

// "Pas de son : …": the status bar's text while the output is lost.
std::string lost_output_text(const EngineHandle& handle);

// The device with this identifier text on the process's host, or none.
std::optional<platform::AudioDevice> find_audio_device(std::string_view identifier);

// Among the ranges that contain the rate, the one with the most channels, an f32 range
// winning at equal channel counts and the later range at a full tie; fixed at the rate.
std::optional<platform::SupportedConfig> choose_stream_config(std::vector<platform::SupportedConfigRange> ranges,
                                                              std::uint32_t rate);

struct RingOutput {
    platform::AudioStream stream;  // built, not started
    std::size_t first_channel = 0;
};
// A second output device playing the headphone ring from pair `pair` (channel 2 x pair when
// the device has that pair, else 0). The consumer is released on every error path.
std::variant<RingOutput, std::string> open_ring_output(const platform::AudioDevice& device, std::uint32_t rate,
                                                       std::size_t pair, SampleConsumer consumer);

// The device's name; "carte son" when it cannot be read.
std::string audio_device_name(const platform::AudioDevice& device);

// Output and input devices with their largest channel counts, in the host's order.
AudioDeviceLists list_audio_devices();
std::optional<AudioDeviceInfo> describe_audio_device(const platform::AudioDevice& device, bool is_output);
std::uint16_t max_channel_count(const std::vector<platform::SupportedConfigRange>& ranges, std::uint16_t first);

// Engine::new: builds the engine and opens the routing's devices, falling back to the
// default routing. The handle, or the joined error text when neither opened (the engine is
// then released and the program runs without sound).
std::variant<EngineHandle, std::string> engine_new(AudioRouting routing);
// Same, with the factory that makes stretchers at a rate change.
std::variant<EngineHandle, std::string> engine_new(AudioRouting routing, TimeStretcherFactory stretcher_factory);

}  // namespace quorvane
