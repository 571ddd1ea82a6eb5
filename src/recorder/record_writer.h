#pragma once
// The recording writer: drains the record ring in blocks, converts the engine's rate to the
// file's, and hands the frames to the file's sink. It ends once a pass finds the ring empty
// after the engine released the ring's producer (or after the recorder asked it to finish
// with what it has), flushing the resampler and finishing the file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sample_ring.h"
#include "recorder/record_resampler.h"
#include "recorder/record_sink.h"
#include "recorder/recording_format.h"

namespace quorvane {

class RecordWriter {
public:
    static constexpr std::size_t BLOCK_SAMPLES = 8192;

    // finish_requested, when given and set, acts as the producer's release.
    RecordWriter(SampleConsumer consumer, std::unique_ptr<RecordSink> sink, RecordingFormat format,
                 std::uint32_t engine_rate,
                 std::shared_ptr<const std::atomic<bool>> finish_requested = nullptr);

    enum class Pass {
        wrote,  // samples were taken from the ring
        idle,   // the ring was empty and the recording goes on
        ended,  // the file is finished, or a write failed: see result()
    };
    // One pass: takes up to 8192 samples from the ring and writes their whole frames.
    Pass pass();
    // After the pass that ended: nothing, or the error text.
    const RecordError& result() const { return result_; }

private:
    Pass end(RecordError result);

    SampleConsumer consumer_;
    std::unique_ptr<RecordSink> sink_;
    std::shared_ptr<const std::atomic<bool>> finish_requested_;
    RecordResampler resampler_;
    std::vector<float> input_;
    std::vector<float> output_;
    // The left half of a frame whose right half was not yet published when a pass ended;
    // it leads the next pass's block so that left and right keep their places.
    bool carry_ = false;
    float carried_ = 0.0f;
    bool ended_ = false;
    RecordError result_;
};

// The writer thread's body: passes, with a 15 ms sleep after each pass that found the ring
// empty, until the recording ends. Returns nothing or the error text.
RecordError record_writer_thread(SampleConsumer consumer, std::unique_ptr<RecordSink> sink,
                                 RecordingFormat format, std::uint32_t engine_rate,
                                 std::shared_ptr<const std::atomic<bool>> finish_requested = nullptr);

}  // namespace quorvane
