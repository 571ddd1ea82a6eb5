#pragma once
// An in-process audio host for tests: scripted devices, configuration ranges, formats and
// failures, a record of what the program asked for, and a pump that runs a stream's data
// callback synchronously on the calling thread.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_device.h"

namespace quorvane::platform {

struct FakeDeviceSpec {
    // The host's own identifier (the part after "wasapi:").
    std::string id;
    std::optional<std::string> name;  // none: the name cannot be read
    bool id_readable = true;
    bool output = true;
    bool input = false;
    std::uint32_t default_rate = 44100;
    std::optional<std::string> default_config_error;
    std::vector<SupportedConfigRange> output_ranges;
    std::optional<std::string> output_ranges_error;
    std::vector<SupportedConfigRange> input_ranges;
    std::optional<std::string> input_ranges_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
};

// One range from a rate interval, a channel count and a format.
SupportedConfigRange fake_range(std::uint16_t channels, std::uint32_t min_rate, std::uint32_t max_rate,
                                SampleFormat format = SampleFormat::F32);

class FakeAudioHost;

// A stream built on the fake host. Its data callback runs only when a test pumps it.
class FakeStream {
public:
    std::string device_id;  // the host's own identifier of its device
    bool is_output = true;
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;
    bool started = false;
    int serial = 0;  // order of building

    // Output: runs the data callback on a buffer of `frames` frames of the stream's format,
    // filled first with a marker pattern, and returns it as raw bytes.
    std::vector<unsigned char> pump_output(std::size_t frames);
    template <class T>
    std::vector<T> pump_output_as(std::size_t frames) {
        auto bytes = pump_output(frames);
        std::vector<T> out(bytes.size() / sizeof(T));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
    // Input: runs the data callback on these device samples (whole frames, stream's format).
    template <class T>
    void pump_input(const std::vector<T>& samples) {
        pump_input_bytes(samples.data(), samples.size());
    }
    void pump_input_bytes(const void* data, std::size_t samples);
    // An error of the layer, passed to the stream's error callback as the real layer does:
    // `fatal` when the layer says the stream ended (WASAPI's thread giving up on a device
    // that went away); otherwise a warning, as a write error is, which leaves it running.
    void raise_error(const std::string& text, bool fatal = false);
    // The layer stops the stream on its own (a JACK server that shuts down closes it).
    void stop_by_layer() { stopped_by_layer = true; }

    std::unique_ptr<OutputHandler> output;
    std::unique_ptr<InputHandler> input;
    StreamErrorFn error_fn = nullptr;
    // Once failed, pumps give silence without calling the program, as the real layer does.
    std::shared_ptr<StreamMonitor> monitor = std::make_shared<StreamMonitor>();
    bool stopped_by_layer = false;
    const FakeAudioHost* host = nullptr;
};

class FakeAudioHost final : public AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
public:
    explicit FakeAudioHost(std::string host_name = "wasapi") : host_name_(std::move(host_name)) {}

    void add_device(FakeDeviceSpec spec);
    FakeDeviceSpec* device(const std::string& id);
    void remove_device(const std::string& id);
    void set_default_output(std::optional<std::string> id) { default_output_ = std::move(id); }
    void set_default_input(std::optional<std::string> id) { default_input_ = std::move(id); }
    void set_enumeration_error(std::optional<std::string> text) { enumeration_error_ = std::move(text); }

    // Streams alive now, in building order.
    std::vector<FakeStream*> streams();
    FakeStream* stream(const std::string& device_id, bool is_output);
    // Every call the program made: "default output", "find X", "enumerate", "configs X",
    // "build output X", "build input X", "start X", "release X".
    std::vector<std::string> events();
    void clear_events();
    // Called after each event is recorded (on the thread that caused it).
    std::function<void(const std::string&)> on_event;

    // The host's clock stands still until a test moves it: the watchdog sees time pass only
    // when a test says so.
    AudioClock::time_point now() const override;
    void advance(AudioClock::duration d);

    std::string name() const override { return host_name_; }
    std::optional<AudioDevice> default_output_device() override;
    std::optional<AudioDevice> default_input_device() override;
    Expected<std::vector<AudioDevice>> devices() override;
    std::optional<AudioDevice> device_by_id(std::string_view device_part) override;

    // Used by the fake's devices and streams.
    void record(const std::string& event);
    void stream_created(FakeStream* s);
    void stream_destroyed(FakeStream* s);
    const FakeDeviceSpec* spec(const std::string& id) const;
    int next_serial() { return ++serial_; }

private:
    AudioDevice make_device(const std::string& id);

    std::string host_name_;
    std::vector<FakeDeviceSpec> devices_;
    std::optional<std::string> default_output_;
    std::optional<std::string> default_input_;
    std::optional<std::string> enumeration_error_;
    std::vector<FakeStream*> live_;
    std::vector<std::string> events_;
    mutable std::mutex mutex_;
    int serial_ = 0;
    AudioClock::time_point now_{std::chrono::hours(1)};
};

}  // namespace quorvane::platform
