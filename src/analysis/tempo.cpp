/*
 * Estimates a track's tempo and the time of its first beat from mono samples. The samples are
 * reduced to short frames whose rises in energy form an onset curve, and the local average is
 * taken off so that peaks remain. Autocorrelation of that curve gives a coarse beat length in
 * whole frames, which is folded into a usual tempo range. A fine search around it then picks the
 * tempo and phase that gather the onsets most tightly. Lags and periods are counted in frames, so
 * every step must use the same hop and frame rate.
 */
#include "analysis/tempo.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {
// One beat is divided into this many phase steps; at 120 BPM a step is 0.5 s / 96, about 5.2 ms.
constexpr std::size_t PHASE_BINS = 96;

// Negative values and NaN give 0, since converting them straight to an unsigned type is undefined
// or meaningless.
std::size_t trunc_index(double v) { return v > 0.0 ? static_cast<std::size_t>(v) : 0; }
}  // namespace

TempoHop tempo_hop(std::uint32_t rate) {
    const std::uint32_t q = rate / 172;
    TempoHop h;
    // At 44100 Hz, 44100 / 172 gives a hop of 256 and about 172.27 frames per second. At 8000 Hz
    // the quotient 46 is raised to 64, giving 125. The floor also keeps the hop from being zero.
    h.hop = q >= 65 ? q : 64;
    h.fps = static_cast<double>(rate) / static_cast<double>(h.hop);
    return h;
}

std::vector<double> onset_strength(std::span<const float> mono, std::uint32_t rate,
                                   std::uint32_t hop) {
    const std::size_t len = mono.size();
    const std::size_t n = (len + hop - 1) / hop;
    std::vector<float> low(n), full(n);
    const float d = std::exp(-942.47784f / static_cast<float>(rate));
    const float k = 1.0f - d;
    // The filter state runs on across frames; resetting it for each would create false rises at
    // frame borders.
    float h = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t start = j * hop;
        const std::size_t end = std::min(len, start + hop);
        float sum_h = 0.0f;
        float sum_x = 0.0f;
        for (std::size_t i = start; i < end; ++i) {
            const float x = mono[i];
            h = h + (x - h) * k;
            sum_h = sum_h + h * h;
            sum_x = sum_x + x * x;
        }
        // The last frame may be short, so each is averaged over its own sample count.
        const float count = static_cast<float>(end - start);
        // The small offset keeps the logarithm finite in digital silence.
        low[j] = std::log(sum_h / count + 1e-9f);
        full[j] = std::log(sum_x / count + 1e-9f);
    }
    std::vector<double> onset(n, 0.0);
    for (std::size_t j = 1; j < n; ++j) {
        // Only rises count, and falls add nothing. Because these are differences of logarithms, a
        // rise depends on the energy ratio rather than on loudness, except near silence. Frame 0
        // has no predecessor and stays 0.
        const float v = 1.5f * std::max(0.0f, low[j] - low[j - 1]) +
                        std::max(0.0f, full[j] - full[j - 1]);
        onset[j] = static_cast<double>(v);
    }
    return onset;
}

double subtract_local_mean(std::span<const double> onset, std::span<const double> prefix,
                           std::size_t i, std::size_t w) {
    const std::size_t n = onset.size();
    // The window is i - w to i + w, cut at both ends. With i = 2, w = 5 and n = 100 it covers
    // frames 0 to 7, and the sum is divided by 8.
    const std::size_t lo = i > w ? i - w : 0;
    const std::size_t hi = std::min(n, i + w + 1);
    const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    return std::max(0.0, onset[i] - mean);
}

std::vector<double> threshold_onset_envelope(std::span<const double> onset, std::size_t w) {
    const std::size_t n = onset.size();
    // prefix[j] holds the sum of the first j values, so each window's sum is one subtraction
    // whatever its width.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j) prefix[j + 1] = prefix[j] + onset[j];
    std::vector<double> thr(n);
    for (std::size_t i = 0; i < n; ++i) thr[i] = subtract_local_mean(onset, prefix, i, w);
    return thr;
}

std::vector<double> autocorrelate_onsets(std::span<const double> thr, std::size_t k_min,
                                         std::size_t k_max) {
    const std::size_t n = thr.size();
    // Indexed directly by lag, with entries below k_min left at 0. One lag past k_max is computed
    // because best_tempo_lag may read 2 * k there.
    std::vector<double> ac(k_max + 2, 0.0);
    for (std::size_t k = k_min; k <= k_max + 1; ++k) {
        if (k >= n) break;  // no pair of frames that far apart
        double sum = 0.0;
        for (std::size_t i = 0; i + k < n; ++i) sum += thr[i] * thr[i + k];
        // Divided by the number of pairs, so long lags are not marked down for having fewer.
        ac[k] = sum / static_cast<double>(n - k);
    }
    return ac;
}

std::optional<std::size_t> best_tempo_lag(std::span<const double> ac, double frames_per_minute,
                                          std::size_t k_min, std::size_t k_max) {
    double best = 0.0;
    std::optional<std::size_t> best_k;
    // Starts at 1 at the lowest, as a lag of 0 would divide by zero.
    for (std::size_t k = std::max<std::size_t>(k_min, 1); k <= k_max && k < ac.size(); ++k) {
        const double bpm = frames_per_minute / static_cast<double>(k);
        const double x = std::log2(bpm / 120.0) / 0.9;
        // A bell curve over octaves favours tempos near 120: 120 BPM weighs 1, while 60 BPM gives
        // x = -1.11 and weighs about 0.54.
        const double weight = std::exp(-0.5 * x * x);
        // A real beat also repeats after two beats, so half the strength at the double lag
        // supports this one.
        const double helper = (2 * k <= k_max + 1 && 2 * k < ac.size()) ? 0.5 * ac[2 * k] : 0.0;
        const double score = weight * (ac[k] + helper);
        // Ties keep the shorter lag, and if no score is above 0 the result is empty.
        if (score > best) {
            best = score;
            best_k = k;
        }
    }
    return best_k;
}

double fold_tempo(double bpm) {
    // Zero or infinity would keep the loops below running forever. Otherwise 65 becomes 130 and
    // 200 becomes 100.
    if (!(bpm > 0.0) || !std::isfinite(bpm)) return bpm;
    while (bpm < 70.0) bpm *= 2.0;
    while (bpm > 180.0) bpm *= 0.5;
    return bpm;
}

TempoPhase search_tempo_phase(std::span<const double> thr, double frames_per_minute, double bpm) {
    // Only the frames above their local mean take part; keep them in frame order so the
    // histogram sums in the same order as a pass over every frame.
    std::vector<std::pair<double, double>> active;  // (frame index, strength)
    for (std::size_t i = 0; i < thr.size(); ++i)
        if (thr[i] > 0.0) active.emplace_back(static_cast<double>(i), thr[i]);

    TempoPhase best_result{bpm, 0.0};
    double best = -DBL_MAX;
    // Tries 3% to either side in steps of 0.01 BPM, so 120 is searched from 116.4 to 123.6.
    const double last = 1.03 * bpm;
    std::array<double, PHASE_BINS> hist{};
    for (double c = 0.97 * bpm; c <= last; c += 0.01) {
        const double p = frames_per_minute / c;
        hist.fill(0.0);
        for (const auto& [i, v] : active) {
            // With 6000 frames per minute and c = 120, p is 50; frame 130 lies at beat 2.6, so its
            // phase is 0.6 and its bin 57.
            const double q = i / p;
            const double phase = q - std::floor(q);
            const std::size_t b = trunc_index(phase * static_cast<double>(PHASE_BINS)) % PHASE_BINS;
            hist[b] += v;
        }
        double total = 0.0;
        for (double v : hist) total += v;
        const double mean = total / static_cast<double>(PHASE_BINS);
        for (std::size_t b = 0; b < PHASE_BINS; ++b) {
            const double left = hist[(b + PHASE_BINS - 1) % PHASE_BINS];
            const double right = hist[(b + 1) % PHASE_BINS];
            // Neighbours are blended 1-2-1, wrapping round because phase is circular, so a peak
            // split between two bins still scores. A flat histogram scores about 0.
            const double score = (left + 2.0 * hist[b] + right) * 0.25 - mean;
            if (score > best) {
                best = score;
                best_result = {c, static_cast<double>(b) / static_cast<double>(PHASE_BINS)};
            }
        }
    }
    return best_result;
}

std::optional<TempoEstimate> detect_tempo(std::span<const float> mono, std::uint32_t rate) {
    if (rate == 0) return std::nullopt;  // no time base: nothing can be timed
    const TempoHop hop = tempo_hop(rate);
    const double fps = hop.fps;
    const std::size_t n = (mono.size() + hop.hop - 1) / hop.hop;
    // At least 8 seconds are required, which is 1378 frames at 44100 Hz.
    if (n < trunc_index(8.0 * fps)) return std::nullopt;

    const std::vector<double> onset = onset_strength(mono, rate, hop.hop);
    const std::vector<double> thr = threshold_onset_envelope(onset, trunc_index(0.25 * fps));
    double total = 0.0;
    for (double v : thr) total += v;
    // Silence or an unchanging level leaves nothing above the mean; a NaN total is refused as
    // well.
    if (!(total > 0.0)) return std::nullopt;

    const double frames_per_minute = 60.0 * fps;
    // The lags run from 200 down to 60 BPM, rounded outwards: at 44100 Hz, 51 to 173 frames.
    const auto k_min = static_cast<std::size_t>(std::floor(frames_per_minute / 200.0));
    const auto k_max = static_cast<std::size_t>(std::ceil(frames_per_minute / 60.0));
    const std::vector<double> ac = autocorrelate_onsets(thr, k_min, k_max);
    const std::optional<std::size_t> k_best = best_tempo_lag(ac, frames_per_minute, k_min, k_max);
    if (!k_best) return std::nullopt;

    const double folded = fold_tempo(frames_per_minute / static_cast<double>(*k_best));
    // Whole-frame lags are coarse: at 44100 Hz, lags 86 and 87 mean 120.19 and 118.80 BPM. This
    // search fills the gap.
    const TempoPhase found = search_tempo_phase(thr, frames_per_minute, folded);

    const double period = 60.0 / found.bpm;
    TempoEstimate est;
    est.bpm = std::round(100.0 * found.bpm) / 100.0;
    // Half a hop is added because a frame stands for its middle, and fmod brings the sum back
    // within one beat. The period comes from the unrounded tempo.
    est.first_beat = std::fmod(static_cast<double>(hop.hop) * 0.5 / static_cast<double>(rate) +
                                   found.phase * period,
                               period);
    return est;
}

}  // namespace quorvane
