// Recording writer throughput, as a multiple of real time: one second of engine audio
// through the ring, the resampler and the sink, into a file that keeps nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "engine/sample_ring.h"
#include "recorder/record_writer.h"

namespace {

using namespace quorvane;

// Keeps disk time out of the measurement: the sink's bytes are counted and dropped, and no call
// reports an error.
class NullOutput final : public RecordOutput {
public:
    std::error_code write(std::span<const std::uint8_t> data) override {
        length_ += data.size();
        return {};
    }
    // Succeeds without moving anything, as there is no content to go back to.
    std::error_code seek(std::uint64_t) override { return {}; }
    std::uint64_t length() const override { return length_; }

private:
    std::uint64_t length_ = 0;
};

// The rate is the engine's and the format is the file's. An iteration writes exactly one second of
// audio, so iterations per second is the multiple of real time: 100 iterations in 0.5 s give 200.
void writer_throughput(benchmark::State& state, RecordingFormat format, std::uint32_t rate) {
    std::vector<float> second(2 * rate);
    for (std::uint32_t i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The left tones add up to 0.6 at most and the right one to 0.4, so the input stays below
        // full scale.
        second[2 * i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                           0.2 * std::sin(2 * std::numbers::pi * 5000.0 * t));
        second[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
    for (auto _ : state) {
        // Filling the ring and building the sink and writer are left out of the time; only the
        // passes count.
        state.PauseTiming();
        // Nothing reads the ring while it is filled, so it must hold the whole second at once.
        auto [producer, consumer] = SampleRing::create(8 * rate);
        for (std::size_t i = 0; i < second.size(); i += 2) push_frame(producer, second[i], second[i + 1]);
        // Lets go of the producing end before the writer runs: no more frames will come, and the
        // loop below stops only on the ended pass.
        producer = SampleProducer();
        std::string error;
        auto sink = make_record_sink(std::make_unique<NullOutput>(), format, error);
        RecordWriter writer(std::move(consumer), std::move(sink), format, rate);
        state.ResumeTiming();
        while (writer.pass() != RecordWriter::Pass::ended) {
        }
        benchmark::DoNotOptimize(writer.result());
    }
    // Audio seconds written per second of work.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// Real time makes the counter divide by elapsed time rather than this thread's CPU time.
BENCHMARK_CAPTURE(writer_throughput, wav44_passthrough, RecordingFormat::Wav44, 44100)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(writer_throughput, wav44_from_48k, RecordingFormat::Wav44, 48000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(writer_throughput, wav48_from_44k, RecordingFormat::Wav48, 44100)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(writer_throughput, mp3_from_48k, RecordingFormat::Mp3, 48000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(writer_throughput, mp3_from_44k, RecordingFormat::Mp3, 44100)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
