// Two-thread throughput of the sample ring with the frame discipline (headphone ring size).
#include <benchmark/benchmark.h>

#include <thread>

#include "engine/sample_ring.h"

namespace {

// Each iteration creates a fresh ring, moves its producer end into a writer thread and pops on the
// benchmark thread until every frame has crossed. Both sides spin: a refused push or pop leaves
// that side's counter unchanged, so the writer retries the same frame and none is skipped.
void BM_SampleRingSpscFrames(benchmark::State& state) {
    const std::uint64_t frames = 1 << 20;
    for (auto _ : state) {
        auto [producer, consumer] = quorvane::SampleRing::create(16384);
        std::thread writer([p = std::move(producer), frames]() mutable {
            std::uint64_t k = 0;
            while (k < frames) {
                if (quorvane::push_frame(p, float(k), -float(k))) ++k;
            }
        });
        std::uint64_t k = 0;
        float sum = 0.0f;
        while (k < frames) {
            float l, r;
            if (quorvane::pop_frame(consumer, l, r)) {
                sum += l - r;
                ++k;
            }
        }
        writer.join();
        benchmark::DoNotOptimize(sum);
    }
    // A frame is two samples, so an iteration counts 2^20 * 2 = 2,097,152 items.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frames) * 2);
    state.SetLabel("items = samples");
}
BENCHMARK(BM_SampleRingSpscFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
