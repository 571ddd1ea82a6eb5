#pragma once
// What the audio device layer calls on its own threads: the master output (renders the
// engine), the headphone output on a second device (reads the headphone ring), the input
// capture (writes the input ring), and the error callback of every stream; plus the
// conversion between the engine's float samples and the device formats.
//
// None of these allocates or waits in the steady state: the scratch arrays are created with
// room for 16384 samples, the rings are preallocated, and the master only tries the lock.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/sample_ring.h"
#include "platform/audio_device.h"

namespace quorvane {

class Engine;
class EngineMutex;

using platform::SampleFormat;

inline constexpr std::size_t STREAM_SCRATCH_SAMPLES = 16384;

// ---- sample conversion ----

// Float to a device sample.
template <class T>
T sample_from_float(float x);

template <>
inline float sample_from_float<float>(float x) {
    return x;
}
template <>
inline double sample_from_float<double>(float x) {
    return static_cast<double>(x);
}
template <>
inline std::int32_t sample_from_float<std::int32_t>(float x) {
    const float v = x * 2147483648.0f;
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}
template <>
inline std::int16_t sample_from_float<std::int16_t>(float x) {
    float v = x * 32768.0f;
    if (std::isnan(v)) return 0;
    v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
    return static_cast<std::int16_t>(v);
}
template <>
inline std::uint16_t sample_from_float<std::uint16_t>(float x) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample_from_float<std::int16_t>(x)) ^ 0x8000u);
}

// A device sample to float.
inline float sample_to_float(float v) { return v; }
inline float sample_to_float(std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); }
inline float sample_to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
inline float sample_to_float(std::uint16_t v) {
    return (static_cast<float>(v) - 32768.0f) * (1.0f / 32768.0f);
}

// The formats streams are built for.
bool output_format_supported(SampleFormat format);  // i16, i32, u16, f32, f64
bool input_format_supported(SampleFormat format);   // i16, i32, u16, f32

// ---- callback states ----

struct MasterOutputState {
    std::shared_ptr<EngineMutex> engine;
    std::size_t channels = 2;
    std::vector<float> scratch;

    MasterOutputState(std::shared_ptr<EngineMutex> engine_mutex, std::size_t channel_count);
};

struct HeadphoneRingState {
    std::vector<float> scratch;
    SampleConsumer consumer;
    std::size_t first_channel = 0;
    std::size_t channels = 2;

    HeadphoneRingState(SampleConsumer ring, std::size_t first, std::size_t channel_count);
};

struct InputCaptureState {
    SampleProducer producer;
    std::size_t channels = 1;
    std::size_t left = 0;
    std::size_t right = 0;
};

// ---- the callbacks (inner parts, on float buffers) ----

// Tries the engine lock once: held gives silence without touching it; unusable gives
// silence; otherwise renders, and a render that throws leaves the lock unusable.
void engine_output_callback(MasterOutputState& state, std::span<float> out);
// Silence, skip-ahead, then one ring frame per device frame while 2 samples are queued.
void headphone_ring_callback(HeadphoneRingState& state, std::span<float> out);

// Output wrapper: resize the scratch to the buffer (growing with 0.0), run the inner
// callback on it, convert into the device buffer.
template <class T, class Inner>
void run_output_wrapper(std::vector<float>& scratch, std::span<T> device, Inner&& inner) {
    scratch.resize(device.size(), 0.0f);
    inner(std::span<float>(scratch.data(), scratch.size()));
    const float* src = scratch.data();
    T* dst = device.data();
    const std::size_t n = device.size();
    for (std::size_t i = 0; i < n; ++i) dst[i] = sample_from_float<T>(src[i]);
}

// Pushes samples l then r of every device frame while 2 samples are free; the rest of the
// buffer is dropped once the ring is full.
template <class T>
void input_capture_callback(InputCaptureState& state, std::span<const T> in) {
    const std::size_t c = state.channels;
    if (in.empty() || c == 0) return;
    for (std::size_t frame = 0; frame + c <= in.size(); frame += c) {
        if (state.producer.free_slots() < 2) return;
        state.producer.push(sample_to_float(in[frame + state.left]));
        state.producer.push(sample_to_float(in[frame + state.right]));
    }
}

// The error callback of every stream: "son : {}" (outputs) or "entrée son : {}" (input),
// one line on the standard error stream; the stream keeps running.
void report_stream_error_output(const std::string& text);
void report_stream_error_input(const std::string& text);
std::string stream_error_line(bool is_output, const std::string& text);

// ---- handlers for the device layer, dispatching on the stream's format ----

std::unique_ptr<platform::OutputHandler> make_master_output_handler(MasterOutputState state);
std::unique_ptr<platform::OutputHandler> make_headphone_output_handler(HeadphoneRingState state);
std::unique_ptr<platform::InputHandler> make_input_capture_handler(InputCaptureState state);

}  // namespace quorvane
