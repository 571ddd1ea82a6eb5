// Analysis of a 5-minute track at 44.1 kHz: waveform overview, tempo and key, each alone.
#include "analysis/key.h"
#include "analysis/overview.h"
#include "analysis/tempo.h"
#include "analysis/test_signals.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvane;

// Times three analyses, each on a synthetic track of chords mixed into a groove. The tracks are
// built once per tempo and shared. Each benchmark fetches its track before the timing loop, so
// synthesis stays out of the measurement.
constexpr std::uint32_t TRACK_RATE = 44100;
constexpr double TRACK_SECONDS = 300.0;

const std::vector<float>& five_minute_track(int bpm) {
    static std::vector<float> at_120, at_180;
    // Only 180 has its own slot; every other tempo shares at_120, which keeps the tempo that
    // filled it first, so a new tempo needs a new vector.
    std::vector<float>& x = bpm == 180 ? at_180 : at_120;
    if (x.empty()) {
        x = signals::groove(bpm, 0.25, TRACK_SECONDS, TRACK_RATE);
        signals::mix_into(x, signals::progression({{9, true}, {2, true}, {4, false}, {9, true}},
                                                  2.0, static_cast<int>(TRACK_SECONDS / 8.0), TRACK_RATE));
    }
    return x;
}

void BM_WaveformOverview(benchmark::State& state) {
    const auto& x = five_minute_track(120);
    for (auto _ : state) benchmark::DoNotOptimize(build_waveform_overview(x, TRACK_RATE));
    // Each iteration counts as 300 / 60 = 5 audio minutes, so an iteration of 50 ms reads as 100
    // audio minutes per second.
    state.counters["audio_min_per_s"] =
        benchmark::Counter(TRACK_SECONDS / 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DetectTempo(benchmark::State& state) {
    const auto& x = five_minute_track(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(detect_tempo(x, TRACK_RATE));
    state.counters["audio_min_per_s"] =
        benchmark::Counter(TRACK_SECONDS / 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DetectKey(benchmark::State& state) {
    const auto& x = five_minute_track(120);
    for (auto _ : state) benchmark::DoNotOptimize(detect_key(x, TRACK_RATE));
    state.counters["audio_min_per_s"] =
        benchmark::Counter(TRACK_SECONDS / 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_WaveformOverview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectTempo)->Arg(120)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectKey)->Unit(benchmark::kMillisecond);
