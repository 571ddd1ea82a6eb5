#include "recorder/record_writer.h"

#include <chrono>
#include <thread>

namespace quorvane {

RecordWriter::RecordWriter(SampleConsumer consumer, std::unique_ptr<RecordSink> sink,
                           RecordingFormat format, std::uint32_t engine_rate,
                           std::shared_ptr<const std::atomic<bool>> finish_requested)
    : consumer_(std::move(consumer)),
      sink_(std::move(sink)),
      finish_requested_(std::move(finish_requested)),
      resampler_(engine_rate, recording_sample_rate(format)) {
    input_.reserve(BLOCK_SAMPLES);
    output_.reserve(2 * BLOCK_SAMPLES);
}

RecordWriter::Pass RecordWriter::end(RecordError result) {
    ended_ = true;
    result_ = std::move(result);
    // The sink goes with its file, and the consumer with it (freeing the ring when the
    // producer is gone too).
    sink_.reset();
    consumer_ = SampleConsumer();
    return Pass::ended;
}

RecordWriter::Pass RecordWriter::pass() {
    if (ended_) return Pass::ended;
    // Read before popping: a producer released after this load has published everything
    // it pushed before the pops below look, so an empty pass really is the end.
    const bool ending = consumer_.producer_gone() ||
                        (finish_requested_ && finish_requested_->load(std::memory_order_acquire));

    input_.clear();
    if (carry_) {
        input_.push_back(carried_);
        carry_ = false;
    }
    std::size_t popped = 0;
    while (input_.size() < BLOCK_SAMPLES) {
        const std::optional<float> v = consumer_.pop();
        if (!v) break;
        input_.push_back(*v);
        ++popped;
    }

    if (popped > 0) {
        const std::size_t whole = input_.size() & ~std::size_t{1};
        if (whole < input_.size()) {
            carried_ = input_.back();
            carry_ = true;
        }
        output_.clear();
        resampler_.push(std::span<const float>(input_.data(), whole), output_);
        if (RecordError e = sink_->write(output_)) return end(std::move(e));
        return Pass::wrote;
    }
    if (!ending) {
        // A carried sample waits for its right half.
        if (input_.size() == 1) carry_ = true;
        return Pass::idle;
    }

    // The end: a lone left half whose right half never came is dropped. The last real
    // frames need 24 frames after them, which 48 silent frames provide.
    output_.clear();
    if (!resampler_.passthrough()) {
        const std::vector<float> silence(96, 0.0f);
        resampler_.push(silence, output_);
    }
    if (RecordError e = sink_->write(output_)) return end(std::move(e));
    return end(sink_->finish());
}

RecordError record_writer_thread(SampleConsumer consumer, std::unique_ptr<RecordSink> sink,
                                 RecordingFormat format, std::uint32_t engine_rate,
                                 std::shared_ptr<const std::atomic<bool>> finish_requested) {
    RecordWriter writer(std::move(consumer), std::move(sink), format, engine_rate,
                        std::move(finish_requested));
    for (;;) {
        const RecordWriter::Pass p = writer.pass();
        if (p == RecordWriter::Pass::ended) return writer.result();
        if (p == RecordWriter::Pass::idle) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

}  // namespace quorvane
