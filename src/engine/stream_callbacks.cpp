/*
 * Joins the device's sample formats to callbacks that work on floats or on the rings. For output,
 * a handler picks the sample type from the buffer's format, lets the inner callback fill a float
 * scratch array, and the wrapper converts that into the device buffer. Input takes no scratch:
 * samples are converted one by one on their way into the ring. Each handler owns its state, so the
 * scratch array and the ring half live as long as the handler does.
 */
#include "engine/stream_callbacks.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/engine.h"

namespace quorvane {

using platform::InputBuffer;
using platform::OutputBuffer;

bool output_format_supported(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::U16:
        case SampleFormat::F32:
        case SampleFormat::F64: return true;
        default: return false;
    }
}

bool input_format_supported(SampleFormat format) {
    return format != SampleFormat::F64 && output_format_supported(format);
}

MasterOutputState::MasterOutputState(std::shared_ptr<EngineMutex> engine_mutex, std::size_t channel_count)
    : engine(std::move(engine_mutex)), channels(channel_count) {
    // Room reserved here lets the wrapper resize for each buffer without allocating, up to this
    // many samples; a larger buffer would allocate on the audio thread.
    scratch.reserve(STREAM_SCRATCH_SAMPLES);
}

HeadphoneRingState::HeadphoneRingState(SampleConsumer ring, std::size_t first, std::size_t channel_count)
    : consumer(std::move(ring)), first_channel(first), channels(channel_count) {
    scratch.reserve(STREAM_SCRATCH_SAMPLES);
}

void engine_output_callback(MasterOutputState& state, std::span<float> out) {
    state.engine->try_render(out, state.channels);
}

void headphone_ring_callback(HeadphoneRingState& state, std::span<float> out) {
    // Cleared first, so that each early return below leaves silence in the rest of the buffer.
    for (float& x : out) x = 0.0f;
    SampleConsumer& ring = state.consumer;
    // Done once per buffer, before reading, so a headphone device that falls behind doesn't build
    // up a growing delay.
    ring.trim_backlog();
    const std::size_t c = state.channels;
    float left = 0.0f, right = 0.0f;
    if (c <= 1) {
        for (float& x : out) {
            if (!pop_frame(ring, left, right)) return;
            // Halving the sum keeps two full-scale channels within full scale.
            x = (left + right) * 0.5f;
        }
        return;
    }
    const std::size_t f = state.first_channel;
    // A trailing partial frame stays silent. With 4 channels and first channel 2, left goes to
    // channel 2 and right to channel 3 of each frame.
    for (std::size_t frame = 0; frame + c <= out.size(); frame += c) {
        if (!pop_frame(ring, left, right)) return;
        // When the pair doesn't fit, as with first channel 1 of 2, the frame is still taken from
        // the ring, which keeps draining at the device's pace, but nothing is heard.
        if (f + 1 < c) {
            out[frame + f] = left;
            out[frame + f + 1] = right;
        }
    }
}

std::string stream_error_line(bool is_output, const std::string& text) {
    return is_output ? fmt::format("son : {}\n", text) : fmt::format("entrée son : {}\n", text);
}

void report_stream_error_output(const std::string& text) {
    const std::string line = stream_error_line(true, text);
    // The line is built beforehand and written in one call, which keeps its pieces together when
    // several streams report at once.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void report_stream_error_input(const std::string& text) {
    const std::string line = stream_error_line(false, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

namespace {

// Runs an output wrapper of the buffer's format around an inner callback on floats.
template <class Inner>
void dispatch_output(std::vector<float>& scratch, OutputBuffer buffer, Inner&& inner) {
    // The format is only known at run time, so each case instantiates the wrapper for one sample
    // type; the inner callback is the same for them all.
    switch (buffer.format) {
        case SampleFormat::F32: run_output_wrapper(scratch, buffer.as<float>(), inner); break;
        case SampleFormat::F64: run_output_wrapper(scratch, buffer.as<double>(), inner); break;
        case SampleFormat::I32: run_output_wrapper(scratch, buffer.as<std::int32_t>(), inner); break;
        case SampleFormat::I16: run_output_wrapper(scratch, buffer.as<std::int16_t>(), inner); break;
        case SampleFormat::U16: run_output_wrapper(scratch, buffer.as<std::uint16_t>(), inner); break;
        default: break;  // streams are built only for the formats above
    }
}

class MasterOutputHandler final : public platform::OutputHandler {
public:
    explicit MasterOutputHandler(MasterOutputState state) : state_(std::move(state)) {}
    void on_output(OutputBuffer buffer) override {
        dispatch_output(state_.scratch, buffer, [this](std::span<float> s) { engine_output_callback(state_, s); });
    }

private:
    MasterOutputState state_;
};

class HeadphoneOutputHandler final : public platform::OutputHandler {
public:
    // The state is moved in because its ring half can't be copied.
    explicit HeadphoneOutputHandler(HeadphoneRingState state) : state_(std::move(state)) {}
    void on_output(OutputBuffer buffer) override {
        dispatch_output(state_.scratch, buffer, [this](std::span<float> s) { headphone_ring_callback(state_, s); });
    }

private:
    HeadphoneRingState state_;
};

// Destroying this handler releases the producer half, which is how the ring's reader learns
// through producer_gone() that capture has ended.
class InputCaptureHandler final : public platform::InputHandler {
public:
    explicit InputCaptureHandler(InputCaptureState state) : state_(std::move(state)) {}
    void on_input(InputBuffer buffer) override {
        switch (buffer.format) {
            case SampleFormat::F32: input_capture_callback(state_, buffer.as<float>()); break;
            case SampleFormat::I32: input_capture_callback(state_, buffer.as<std::int32_t>()); break;
            case SampleFormat::I16: input_capture_callback(state_, buffer.as<std::int16_t>()); break;
            case SampleFormat::U16: input_capture_callback(state_, buffer.as<std::uint16_t>()); break;
            // A buffer in another format, F64 included, is dropped and nothing reaches the ring.
            default: break;
        }
    }

private:
    InputCaptureState state_;
};

}  // namespace

std::unique_ptr<platform::OutputHandler> make_master_output_handler(MasterOutputState state) {
    return std::make_unique<MasterOutputHandler>(std::move(state));
}

std::unique_ptr<platform::OutputHandler> make_headphone_output_handler(HeadphoneRingState state) {
    return std::make_unique<HeadphoneOutputHandler>(std::move(state));
}

std::unique_ptr<platform::InputHandler> make_input_capture_handler(InputCaptureState state) {
    return std::make_unique<InputCaptureHandler>(std::move(state));
}

}  // namespace quorvane
