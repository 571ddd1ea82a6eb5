/*
 * Checks tempo estimation at two levels. The DetectTempo tests synthesise audio with a known beat
 * and run detect_tempo end to end, comparing tempo and first beat with the values used to build
 * the signal. The TempoHop and TempoSteps tests feed small hand-computed inputs to the separate
 * stages: hop choice, onset threshold, autocorrelation, lag choice, folding and phase search. The
 * tests share no state, so they can run in any order.
 */
#include "analysis/tempo.h"

#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace quorvane {
namespace {

// Circular distance between two times modulo one beat period.
double phase_error(double a, double b, double period) {
    double d = std::fmod(std::fabs(a - b), period);
    // The shorter way round the beat counts: with period 0.5, times 0.49 and 0.01 give d = 0.48
    // and an error of 0.02.
    return std::min(d, period - d);
}

// Holds for any successful estimate, whatever the signal. The tempo sits on a 0.01 BPM grid. Its
// limits are the folded range 70 to 180 widened by 3%, because the phase search may move the
// folded tempo that far. The first beat must fall inside the first period.
void expect_invariants(const TempoEstimate& e) {
    EXPECT_NEAR(e.bpm * 100.0, std::round(e.bpm * 100.0), 1e-6);
    EXPECT_GE(e.bpm, 0.97 * 70.0 - 1e-9);
    EXPECT_LE(e.bpm, 1.03 * 180.0 + 1e-9);
    EXPECT_GE(e.first_beat, 0.0);
    EXPECT_LT(e.first_beat, 60.0 / e.bpm + 1e-6);
}

TEST(TempoHop, FollowsTheRate) {
    struct Row { std::uint32_t rate, hop; double fps; };
    // fps is rate / hop, for example 48000 / 279 = 172.043. The hop grows with the rate to keep
    // fps near 172, but 8000 Hz still gets 64 samples, hence 125 fps.
    for (const Row& r : {Row{8000, 64, 125.0}, Row{11025, 64, 172.265625},
                         Row{22050, 128, 172.265625}, Row{44100, 256, 172.265625},
                         Row{88200, 512, 172.265625}, Row{16000, 93, 172.043},
                         Row{32000, 186, 172.043}, Row{48000, 279, 172.043},
                         Row{96000, 558, 172.043}}) {
        const TempoHop h = tempo_hop(r.rate);
        EXPECT_EQ(h.hop, r.hop) << r.rate;
        EXPECT_NEAR(h.fps, r.fps, 1e-3) << r.rate;
    }
}

struct AccuracyCase {
    const char* name;
    // Signal length is fixed inside each lambda, so the loop varies only tempo, first beat and
    // rate.
    std::function<std::vector<float>(double bpm, double first, std::uint32_t rate)> make;
};

TEST(DetectTempo, KnownTempoAndFirstBeat) {
    const AccuracyCase fixtures[] = {
        {"kicks", [](double bpm, double first, std::uint32_t rate) {
             return signals::kicks(bpm, first, 30.0, rate);
         }},
        {"groove", [](double bpm, double first, std::uint32_t rate) {
             return signals::groove(bpm, first, 40.0, rate);
         }},
    };
    for (const auto& fx : fixtures)
        for (std::uint32_t rate : {44100u, 48000u})
            for (double bpm : {120.0, 124.0, 128.0, 140.0, 150.0}) {
                SCOPED_TRACE(std::string(fx.name) + " " + std::to_string(rate) + " " +
                             std::to_string(bpm));
                // Shorter than the shortest period tested (0.4 s at 150 BPM), so it is a valid
                // first beat for every tempo in the loop.
                const double first = 0.37;
                const auto est = detect_tempo(fx.make(bpm, first, rate), rate);
                // ASSERT leaves the test on failure, so the empty optional is never dereferenced
                // below.
                ASSERT_TRUE(est);
                EXPECT_NEAR(est->bpm, bpm, 0.02);
                EXPECT_LE(phase_error(est->first_beat, first, 60.0 / bpm), 0.010);
                expect_invariants(*est);
            }
}

TEST(DetectTempo, FoldsIntoTheUsualRange) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        const auto slow = detect_tempo(signals::kicks(60.0, 0.2, 30.0, rate), rate);
        ASSERT_TRUE(slow);
        EXPECT_NEAR(slow->bpm, 120.0, 0.02);
        expect_invariants(*slow);
        const auto fast = detect_tempo(signals::kicks(200.0, 0.1, 30.0, rate), rate);
        ASSERT_TRUE(fast);
        EXPECT_NEAR(fast->bpm, 100.0, 0.02);
        expect_invariants(*fast);
    }
}

TEST(DetectTempo, NeedsEightSecondsOfFrames) {
    // too_short is the largest sample count still rejected. One more sample starts another frame,
    // which counts although it is partial: 1377 * 256 + 1 samples make 1378 frames.
    struct Row { std::uint32_t rate; std::size_t too_short; };
    // trunc(8 x fps) frames: 1378 of 256 samples at 44.1 kHz, 1376 of 279 at 48 kHz.
    for (const Row& r : {Row{44100, 1377 * 256}, Row{48000, 1375 * 279}}) {
        SCOPED_TRACE(r.rate);
        std::vector<float> x = signals::kicks(128.0, 0.1, 9.0, r.rate);
        x.resize(r.too_short);
        EXPECT_FALSE(detect_tempo(x, r.rate));
        // Rebuilt because the first resize cut the tail; growing x again would append a zero
        // instead of the real sample.
        x = signals::kicks(128.0, 0.1, 9.0, r.rate);
        x.resize(r.too_short + 1);
        const auto est = detect_tempo(x, r.rate);
        ASSERT_TRUE(est);
        EXPECT_NEAR(est->bpm, 128.0, 0.1);
    }
}

TEST(DetectTempo, NoTempoWithoutRepeatedOnsets) {
    const std::uint32_t rate = 44100;
    EXPECT_FALSE(detect_tempo(std::vector<float>(10 * rate, 0.0f), rate)) << "silence";
    EXPECT_FALSE(detect_tempo(std::vector<float>(10 * rate, 0.4f), rate)) << "DC";
    // One kick in ten seconds.
    std::vector<float> single = signals::kicks(6.0, 3.0, 10.0, rate);
    // At 6 BPM the period is 10 s, so after the kick at 3 s the next would fall at 13 s, past the
    // end.
    EXPECT_FALSE(detect_tempo(single, rate)) << "single kick";
    EXPECT_FALSE(detect_tempo({}, rate));
    EXPECT_FALSE(detect_tempo(signals::kicks(120.0, 0.0, 10.0, rate), 0));
}

TEST(DetectTempo, FirstBeatIsWithinTheFirstPeriodWhenTheMusicStartsLate) {
    const std::uint32_t rate = 44100;
    std::vector<float> late(static_cast<std::size_t>(10.3 * rate), 0.0f);
    const std::vector<float> music = signals::kicks(120.0, 0.0, 30.0, rate);
    late.insert(late.end(), music.begin(), music.end());
    const auto est = detect_tempo(late, rate);
    ASSERT_TRUE(est);
    EXPECT_NEAR(est->bpm, 120.0, 0.02);
    EXPECT_LT(est->first_beat, 0.5);
    // Beats fall at 10.3 + 0.5k seconds; carried back through the silence, that grid has its first
    // beat at 0.3.
    EXPECT_LE(phase_error(est->first_beat, 0.3, 0.5), 0.010);
}

TEST(TempoSteps, LocalMeanThreshold) {
    const std::vector<double> onset = {0.0, 3.0, 0.0, 0.0, 6.0, 0.0};
    // Each value has its window mean subtracted and negatives become zero: frame 1 gives 3 - (0 +
    // 3 + 0) / 3 = 2, while frame 0 falls below its mean and gives 0.
    const std::vector<double> thr = threshold_onset_envelope(onset, 1);
    // Window of one frame on each side, cut at both ends.
    const std::vector<double> expect = {0.0, 2.0, 0.0, 0.0, 4.0, 0.0};
    ASSERT_EQ(thr.size(), expect.size());
    for (std::size_t i = 0; i < thr.size(); ++i) EXPECT_DOUBLE_EQ(thr[i], expect[i]) << i;
}

TEST(TempoSteps, AutocorrelationNormalisesByOverlap) {
    const std::vector<double> thr = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0};
    const auto ac = autocorrelate_onsets(thr, 1, 2);
    ASSERT_EQ(ac.size(), 4u);
    EXPECT_DOUBLE_EQ(ac[0], 0.0);
    EXPECT_DOUBLE_EQ(ac[1], 0.0);
    // Results are indexed by lag. Six frames overlap in four pairs at lag 2, and two of those
    // pairs multiply to 1. Entry 0 stays zero although the zero-lag sum would not be.
    EXPECT_DOUBLE_EQ(ac[2], 2.0 / 4.0);
    EXPECT_DOUBLE_EQ(ac[3], 0.0);
}

TEST(TempoSteps, LagScoreTiesGoToTheShorterLag) {
    // F = 6000 frames per minute: lags 25 and 100 (240 and 60 BPM) lie one octave on either
    // side of 120 BPM and so get exactly the same weight.
    const double F = 6000.0;
    std::vector<double> ac(200, 0.0);
    ac[25] = 1.0;
    ac[100] = 1.0;
    EXPECT_EQ(best_tempo_lag(ac, F, 20, 120).value(), 25u);

    // The double lag helps: a weaker lag whose double also rings wins.
    auto weight = [&](double k) {
        // Distance from 120 BPM in octaves, scaled by 0.9; this must match the weighting inside
        // best_tempo_lag.
        const double x = std::log2((F / k) / 120.0) / 0.9;
        return std::exp(-0.5 * x * x);
    };
    std::vector<double> helped(200, 0.0);
    // Dividing by the weight leaves scores of 1.0 for lag 40 and 0.8 for lag 60, so lag 60 wins
    // only through the support of lag 120.
    helped[40] = 1.0 / weight(40);
    helped[60] = 0.8 / weight(60);
    helped[120] = 0.5;
    EXPECT_EQ(best_tempo_lag(helped, F, 30, 130).value(), 60u);
    EXPECT_FALSE(best_tempo_lag(std::vector<double>(200, 0.0), F, 30, 100));
}

TEST(TempoSteps, Folding) {
    EXPECT_DOUBLE_EQ(fold_tempo(60.0), 120.0);
    EXPECT_DOUBLE_EQ(fold_tempo(30.0), 120.0);
    EXPECT_DOUBLE_EQ(fold_tempo(200.0), 100.0);
    EXPECT_DOUBLE_EQ(fold_tempo(400.0), 100.0);
    // Both range ends are inclusive: 69.99 is doubled, while 70 and 180 stay. Folding repeats as
    // needed, as in 400 to 200 to 100.
    EXPECT_DOUBLE_EQ(fold_tempo(69.99), 139.98);
    EXPECT_DOUBLE_EQ(fold_tempo(180.0), 180.0);
    EXPECT_DOUBLE_EQ(fold_tempo(70.0), 70.0);
}

TEST(TempoSteps, PhaseSearchFindsThePulseAndPrefersTheSlowerCandidateOnTies) {
    // F = 6000 frames per minute, a pulse every 50 frames = 120 BPM, starting at frame 10.
    const double F = 6000.0;
    std::vector<double> thr(5000, 0.0);
    for (std::size_t i = 10; i < thr.size(); i += 50) thr[i] = 1.0;
    const TempoPhase found = search_tempo_phase(thr, F, 120.0);
    EXPECT_NEAR(found.bpm, 120.0, 0.006);
    // Phase is a fraction of the beat period, not a frame count: frame 10 of 50 is 0.2.
    EXPECT_NEAR(found.phase, 10.0 / 50.0, 1.0 / 96.0);

    // A single onset scores the same for every candidate: the first (slowest) wins, and its
    // phase bin is the one holding the onset.
    std::vector<double> one(100, 0.0);
    one[0] = 1.0;
    const TempoPhase tie = search_tempo_phase(one, F, 100.0);
    // Candidates start 3% below the given tempo, so 100 BPM gives 97.
    EXPECT_NEAR(tie.bpm, 97.0, 1e-9);
    EXPECT_DOUBLE_EQ(tie.phase, 0.0);
}

}  // namespace
}  // namespace quorvane
