#pragma once
// Tempo and first-beat detection over a whole track's mono mix.
//
// An onset envelope from the rises of a low-band and a full-band log energy, made sparse by
// subtracting a local mean; an autocorrelation of the envelope over the lags of 60 to 200 BPM,
// weighted towards 120 BPM and helped by the lag's double; folding into 70..180 BPM; then a
// joint search over tempo (+-3 % in steps of 0.01 BPM) and beat phase (96 bins per beat).
// The steps are exposed so that their tie rules can be checked on their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane {

struct TempoEstimate {
    double bpm = 0.0;         // rounded to two decimals
    double first_beat = 0.0;  // seconds, 0 <= first_beat < 60 / unrounded tempo
};

std::optional<TempoEstimate> detect_tempo(std::span<const float> mono, std::uint32_t rate);

// Analysis hop in samples and the resulting frame rate.
struct TempoHop {
    std::uint32_t hop = 64;
    double fps = 0.0;
};
TempoHop tempo_hop(std::uint32_t rate);

// Onset strength per analysis frame (frame 0 is 0): 1.5 x the rise of the low-band
// (150 Hz) log energy plus the rise of the full-band log energy.
std::vector<double> onset_strength(std::span<const float> mono, std::uint32_t rate,
                                   std::uint32_t hop);

// Onset strength above the mean of the frames within `w` on each side (cut at the ends),
// never below 0. `prefix` holds the prefix sums of the onset strengths (n + 1 values).
double subtract_local_mean(std::span<const double> onset, std::span<const double> prefix,
                           std::size_t i, std::size_t w);
std::vector<double> threshold_onset_envelope(std::span<const double> onset, std::size_t w);

// ac[k] for k_min <= k <= k_max + 1 (entries below k_min stay 0); k_max + 2 entries.
std::vector<double> autocorrelate_onsets(std::span<const double> thr, std::size_t k_min,
                                         std::size_t k_max);

// The lag with the best weighted score; the shortest lag wins a tie; none when no score
// exceeds 0. `frames_per_minute` is 60 x the frame rate.
std::optional<std::size_t> best_tempo_lag(std::span<const double> ac, double frames_per_minute,
                                          std::size_t k_min, std::size_t k_max);

// Doubles below 70 BPM, then halves above 180 BPM.
double fold_tempo(double bpm);

struct TempoPhase {
    double bpm = 0.0;    // unrounded best candidate
    double phase = 0.0;  // fraction of a beat, a multiple of 1/96
};
// Joint search over the candidates 0.97 x bpm .. 1.03 x bpm (steps of 0.01) and 96 phase bins;
// the first (candidate, bin) pair in scan order with the largest smoothed score wins.
TempoPhase search_tempo_phase(std::span<const double> thr, double frames_per_minute, double bpm);

}  // namespace quorvane
