#pragma once
// Our audio device layer: hosts, devices, configuration ranges and streams.
//
// The program talks only to this interface. Two hosts implement it: the RtAudio host
// (WASAPI on Windows; JACK, PulseAudio or ALSA elsewhere, see audio_rtaudio.h) and the
// in-process fake host used by the tests (audio_fake.h).
//
// Streams are built stopped from a channel count, a sample rate, a buffer size (0: the
// layer's default), a sample format, a data callback and an error callback. They run once
// started and stop when released. Data callbacks get interleaved buffers of whole frames in
// the stream's own format and run on the layer's threads; so does the error callback.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/waker.h"

namespace quorvane::platform {

// A failure as a printable text, as the layer gives it.
struct Failure {
    std::string text;
};

// Either a value or the layer's error text.
template <class T>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure.text)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

enum class SampleFormat : std::uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32
};

// "i8", "i16", ... "f64", "dsdu8", "dsdu16", "dsdu32".
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample in a buffer of this format (i24 and u24 are packed in 4 bytes).
std::size_t sample_format_bytes(SampleFormat format);

struct BufferSizeRange {
    bool known = false;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BufferSizeRange&) const = default;
};

// One supported configuration range of a device for one direction.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    BufferSizeRange buffer_size;
    SampleFormat sample_format = SampleFormat::F32;
    bool operator==(const SupportedConfigRange&) const = default;
};

// A range fixed at one sample rate.
struct SupportedConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    BufferSizeRange buffer_size;
    SampleFormat sample_format = SampleFormat::F32;
    bool operator==(const SupportedConfig&) const = default;
};

// What a stream is built from.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;  // 0: the layer's default buffer size
};

// A device buffer handed to a data callback: interleaved whole frames.
struct OutputBuffer {
    void* data = nullptr;
    std::size_t samples = 0;
    SampleFormat format = SampleFormat::F32;

    template <class T>
    std::span<T> as() const {
        return {static_cast<T*>(data), samples};
    }
};

struct InputBuffer {
    const void* data = nullptr;
    std::size_t samples = 0;
    SampleFormat format = SampleFormat::F32;

    template <class T>
    std::span<const T> as() const {
        return {static_cast<const T*>(data), samples};
    }
};

// The data callbacks own their state; they are moved into the stream and released with it.
class OutputHandler {
public:
    virtual ~OutputHandler() = default;
    virtual void on_output(OutputBuffer buffer) = 0;
};

class InputHandler {
public:
    virtual ~InputHandler() = default;
    virtual void on_input(InputBuffer buffer) = 0;
};

template <class F>
std::unique_ptr<OutputHandler> make_output_handler(F f) {
    struct Handler final : OutputHandler {
        explicit Handler(F fn) : fn(std::move(fn)) {}
        void on_output(OutputBuffer buffer) override { fn(buffer); }
        F fn;
    };
    return std::make_unique<Handler>(std::move(f));
}

template <class F>
std::unique_ptr<InputHandler> make_input_handler(F f) {
    struct Handler final : InputHandler {
        explicit Handler(F fn) : fn(std::move(fn)) {}
        void on_input(InputBuffer buffer) override { fn(buffer); }
        F fn;
    };
    return std::make_unique<Handler>(std::move(f));
}

// The error callback of a stream: gets the layer's error text, on the layer's threads.
using StreamErrorFn = void (*)(const std::string& text);

// The clock of the layer: what stream health and the program's watchdog measure time with.
using AudioClock = std::chrono::steady_clock;

// What the program can see of a stream while it runs.
struct StreamHealth {
    // The layer still runs it (false once the layer stopped or closed it on its own).
    bool running = true;
    // The layer said it ended, or its errors repeat while it calls back faster than its
    // sound plays: it is not heard, and its data callback is no longer called.
    bool failed = false;
    // Data callbacks so far.
    std::uint64_t callbacks = 0;
};

// The window's waker, asked for a frame when a stream has trouble (an error of the layer, or
// a stream judged failed): the frame looks at the streams' health, so a lost output is seen,
// released and told even when nothing moves in the window and it waits for input. Set by the
// application once; none: nobody is woken.
void set_stream_trouble_waker(SharedWaker waker);

// Kept by a backend for each stream: counts the data callbacks and judges the errors.
// Data callbacks and errors come from the layer's threads, health() from the UI thread.
class StreamMonitor {
public:
    // A run of this many errors, each within a callback of the last, is judged.
    static constexpr std::uint32_t REPEATED_ERRORS = 8;

    // The stream's rate (frames per second), before it starts.
    void set_rate(std::uint32_t rate) { rate_ = rate; }
    // A data callback of `frames` frames is about to run. False when the stream failed: the
    // backend then gives the device silence without calling the program.
    bool on_callback(std::uint64_t frames, AudioClock::time_point now) noexcept;
    // An error of the layer: `fatal` when the layer says the stream ended. True when it is
    // to be reported: the first of a run, while the stream has not failed.
    bool on_error(bool fatal, AudioClock::time_point now) noexcept;
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    std::uint64_t callbacks() const noexcept { return callbacks_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> failed_{false};
    // The current run of errors (the layer's threads only, one at a time).
    std::atomic<std::uint64_t> run_last_callback_{0};
    std::atomic<std::uint64_t> run_first_frames_{0};
    std::atomic<std::uint32_t> run_length_{0};
    std::atomic<AudioClock::rep> run_start_{0};
    std::uint32_t rate_ = 0;
};

// What a backend implements for one stream. Destroying it stops the stream.
class StreamBackend {
public:
    virtual ~StreamBackend() = default;
    // Starts the stream; the layer's text on failure.
    virtual std::optional<std::string> play() = 0;
    // How the stream runs now (UI thread).
    virtual StreamHealth health() const = 0;
};

// A built stream. Released (destroyed or reset) it stops and frees its callback state.
class AudioStream {
public:
    AudioStream() = default;
    explicit AudioStream(std::unique_ptr<StreamBackend> backend) : backend_(std::move(backend)) {}
    AudioStream(AudioStream&&) noexcept = default;
    AudioStream& operator=(AudioStream&&) noexcept = default;

    // Nothing on success, else the layer's error text.
    std::optional<std::string> play();
    // A released stream is neither running nor failed.
    StreamHealth health() const;
    void reset() { backend_.reset(); }
    explicit operator bool() const { return backend_ != nullptr; }
    StreamBackend* backend() const { return backend_.get(); }

private:
    std::unique_ptr<StreamBackend> backend_;
};

// What a backend implements for one device.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    virtual std::optional<std::string> id() const = 0;
    virtual Expected<std::string> name() const = 0;
    virtual bool has_output() const = 0;
    virtual bool has_input() const = 0;
    virtual Expected<SupportedConfig> default_output_config() const = 0;
    virtual Expected<std::vector<SupportedConfigRange>> supported_output_configs() const = 0;
    virtual Expected<std::vector<SupportedConfigRange>> supported_input_configs() const = 0;
    virtual Expected<AudioStream> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                      std::unique_ptr<OutputHandler> data,
                                                      StreamErrorFn error) const = 0;
    virtual Expected<AudioStream> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                     std::unique_ptr<InputHandler> data,
                                                     StreamErrorFn error) const = 0;
};

// A device of a host: a cheap copyable handle.
class AudioDevice {
public:
    explicit AudioDevice(std::shared_ptr<const DeviceBackend> backend) : backend_(std::move(backend)) {}

    // The identifier text: the host name, ":", the host's own device identifier.
    // None when it cannot be read.
    std::optional<std::string> id() const { return backend_->id(); }
    Expected<std::string> name() const { return backend_->name(); }
    bool has_output() const { return backend_->has_output(); }
    bool has_input() const { return backend_->has_input(); }
    Expected<SupportedConfig> default_output_config() const { return backend_->default_output_config(); }
    Expected<std::vector<SupportedConfigRange>> supported_output_configs() const {
        return backend_->supported_output_configs();
    }
    Expected<std::vector<SupportedConfigRange>> supported_input_configs() const {
        return backend_->supported_input_configs();
    }
    Expected<AudioStream> build_output_stream(const StreamConfig& config, SampleFormat format,
                                              std::unique_ptr<OutputHandler> data, StreamErrorFn error) const {
        return backend_->build_output_stream(config, format, std::move(data), error);
    }
    Expected<AudioStream> build_input_stream(const StreamConfig& config, SampleFormat format,
                                             std::unique_ptr<InputHandler> data, StreamErrorFn error) const {
        return backend_->build_input_stream(config, format, std::move(data), error);
    }

private:
    std::shared_ptr<const DeviceBackend> backend_;
};

// One audio host (a system audio interface).
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The host part of identifier texts ("wasapi", "jack", "alsa", "pulse"...).
    virtual std::string name() const = 0;
    virtual std::optional<AudioDevice> default_output_device() = 0;
    virtual std::optional<AudioDevice> default_input_device() = 0;
    // Every present device, in the host's order; the layer's text when enumeration fails.
    virtual Expected<std::vector<AudioDevice>> devices() = 0;
    // The present device whose identifier text is name() + ":" + device_part.
    virtual std::optional<AudioDevice> device_by_id(std::string_view device_part);
    // The time its streams' health is measured in (the system's steady clock).
    virtual AudioClock::time_point now() const { return AudioClock::now(); }
};

// Parses an identifier text: the part before the first colon must equal the host's name
// without regard to ASCII case; the rest is the host's device identifier. None when the text
// does not parse, names another host, or no present device has it.
std::optional<AudioDevice> find_device_by_identifier(AudioHost& host, std::string_view identifier);

// The process's host: the one a test installed, else the system's (RtAudio), made on first use.
// Used from the UI thread only.
AudioHost& audio_host();
// Installs a host (none: back to the system's) and returns the one it replaces.
std::shared_ptr<AudioHost> set_audio_host(std::shared_ptr<AudioHost> host);

// Installs a host for the life of a scope (tests).
class ScopedAudioHost {
public:
    explicit ScopedAudioHost(std::shared_ptr<AudioHost> host) : previous_(set_audio_host(std::move(host))) {}
    ~ScopedAudioHost() { set_audio_host(std::move(previous_)); }
    ScopedAudioHost(const ScopedAudioHost&) = delete;
    ScopedAudioHost& operator=(const ScopedAudioHost&) = delete;

private:
    std::shared_ptr<AudioHost> previous_;
};

}  // namespace quorvane::platform
