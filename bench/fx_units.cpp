// Per-frame cost of the deck effects and filter banks, one deck, in isolation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/fx/deck_fx.h"
#include "engine/fx/equalisers.h"

namespace {

using namespace quorvane;

// Times one deck's effects, then its equalisers and analyser, by feeding them frame by frame from
// a fixed block of interleaved stereo noise. The constant seed gives every run the same samples.
// Filters and effects are set up before the timed loop and keep their state from one pass over the
// block to the next.
std::vector<float> noise_block(std::size_t n) {
    std::vector<float> v(n);
    std::uint32_t s = 12345;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        // The shift keeps 24 bits, which a float holds exactly, and the scaling maps them to [-1,
        // 1): 0 gives -1 and 8388608 gives 0.
        x = (static_cast<float>(s >> 8) / 16777216.0f) * 2.0f - 1.0f;
    }
    return v;
}

// Argument 1: all three effects on; 0: idle (the bypass path).
void BM_DeckFx(benchmark::State& state) {
    DeckFx fx(44100.0f);
    if (state.range(0) != 0) {
        FxSettings s;
        s.on = {true, true, true};
        fx.set_settings(s);
    }
    const std::vector<float> in = noise_block(1024);
    for (auto _ : state) {
        // 1024 floats make 512 frames, the count used for the items below.
        for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
            const StereoFrame out = fx.process({in[i], in[i + 1]});
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_DeckFx)->ArgName("all_on")->Arg(1)->Arg(0);

// The frame on which the 12-second tail ends and the three lines are cleared.
void BM_DeckFxTailClear(benchmark::State& state) {
    DeckFx fx(44100.0f);
    for (auto _ : state) {
        // Set again before each call, so that every iteration starts from the same countdown and
        // not just the first.
        fx.tail = 1;
        benchmark::DoNotOptimize(fx.process({0.1f, 0.1f}));
    }
}
BENCHMARK(BM_DeckFxTailClear);

void BM_EqualisersAndAnalyser(benchmark::State& state) {
    ThreeBandFilters eq{};
    design_three_band(eq, {-6.0f, 3.0f, 2.0f}, 44100.0f);
    GraphicEqFilters geq{};
    std::array<float, EQ_BAND_COUNT> gains{};
    // Alternating -3 and 3 leaves no band at zero gain.
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = (i % 2 ? 3.0f : -3.0f);
    design_graphic_eq(geq, gains, 44100.0f);
    BandAnalyser analyser = design_band_analyser(44100.0f);
    BandLevels levels{};
    const std::vector<float> in = noise_block(1024);
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
            // The block is const and replayed on each pass, so the stages work on copies of the
            // two samples.
            float l = in[i], r = in[i + 1];
            run_in_series(eq, l, r);
            run_in_series(geq, l, r);
            run_band_analyser(analyser, levels, l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_EqualisersAndAnalyser);

}  // namespace
