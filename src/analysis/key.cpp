/*
 * Reduces a mono signal to twelve pitch-class weights and picks the key whose profile fits them
 * best. detect_key lowers the rate to near 11 kHz, transforms overlapping windowed frames, and
 * folds each spectrum into pitch classes through a bin table built once per call. The summed
 * chroma then goes to key_from_chroma, which scores it with correlate. The helpers keep no state
 * between calls.
 */
#include "analysis/key.h"

#include "analysis/fft.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quorvane {

namespace {

// Krumhansl-Kessler probe-tone ratings, index 0 = the tonic.
constexpr std::array<double, 12> MAJOR_PROFILE = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> MINOR_PROFILE = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation of the chroma with a rotated profile. `a` must already be centred on its
// mean, with `s_a` the sum of its squares; only the profile is centred here.
double correlate(const std::array<double, 12>& a, double s_a,
                 const std::array<double, 12>& profile, int tonic) {
    std::array<double, 12> p{};
    double mean = 0.0;
    for (int j = 0; j < 12; ++j) {
        // Moves the profile's tonic to index `tonic`: with tonic 2, p[2] takes profile[0] and p[0]
        // takes profile[10].
        p[static_cast<std::size_t>(j)] = profile[static_cast<std::size_t>(((j - tonic) % 12 + 12) % 12)];
        mean += p[static_cast<std::size_t>(j)];
    }
    mean /= 12.0;
    double num = 0.0;
    double s_p = 0.0;
    for (std::size_t j = 0; j < 12; ++j) {
        const double centred = p[j] - mean;
        num += a[j] * centred;
        s_p += centred * centred;
    }
    // The floor keeps a flat chroma, whose `s_a` is 0, from dividing by zero.
    return num / std::max(std::sqrt(s_p * s_a), 1e-12);
}

}  // namespace

std::uint32_t key_decimation_factor(std::uint32_t rate) {
    // 48000 / 11025 = 4.35 gives 4, so the decimated rate is 12000 Hz, not 11025.
    const float m = std::roundf(static_cast<float>(rate) / 11025.0f);
    const auto factor = static_cast<std::uint32_t>(m);
    return factor == 0 ? 1 : factor;
}

std::vector<float> decimate_by_block_mean(std::span<const float> samples, std::uint32_t m) {
    if (m == 0) m = 1;
    std::vector<float> out;
    out.reserve((samples.size() + m - 1) / m);
    for (std::size_t start = 0; start < samples.size(); start += m) {
        const std::size_t end = std::min(samples.size(), start + m);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i) sum += samples[i];
        out.push_back(sum / static_cast<float>(end - start));
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> build_chroma_bins(double rate,
                                                                      std::uint32_t first,
                                                                      std::uint32_t last) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bins;
    for (std::uint32_t b = first; b <= last; ++b) {
        const double f = static_cast<double>(b) * rate / static_cast<double>(KEY_FFT_SIZE);
        if (f < 55.0 || f > 2000.0) continue;
        // Nearest MIDI note: 261.6 Hz gives 60, pitch class 0.
        const double note = std::round(12.0 * std::log2(f / 440.0) + 69.0);
        const long pc = ((static_cast<long>(note) % 12) + 12) % 12;
        bins.emplace_back(b, static_cast<std::uint8_t>(pc));
    }
    return bins;
}

std::uint8_t key_from_chroma(const std::array<double, 12>& acc) {
    double d = 0.0;
    for (double v : acc) d += v;
    std::array<double, 12> a{};
    double s_a = 0.0;
    for (std::size_t k = 0; k < 12; ++k) {
        a[k] = acc[k] - d / 12.0;
        s_a += a[k] * a[k];
    }
    double best = -DBL_MAX;
    std::uint8_t best_key = 0;
    for (int t = 0; t < 12; ++t) {
        const double major = correlate(a, s_a, MAJOR_PROFILE, t);
        // The strict comparison keeps the earlier key on a tie.
        if (major > best) {
            best = major;
            best_key = static_cast<std::uint8_t>(t);
        }
        const double minor = correlate(a, s_a, MINOR_PROFILE, t);
        if (minor > best) {
            best = minor;
            best_key = static_cast<std::uint8_t>(t + 12);
        }
    }
    return best_key;
}

std::optional<std::uint8_t> detect_key(std::span<const float> mono, std::uint32_t rate) {
    if (rate == 0) return std::nullopt;
    const std::uint32_t m = key_decimation_factor(rate);
    // The true decimated rate must reach build_chroma_bins: taking 12000 Hz for 11025 would shift
    // every note by about 1.5 semitones.
    const double r = static_cast<double>(rate) / static_cast<double>(m);
    const std::vector<float> y = decimate_by_block_mean(mono, m);
    const std::size_t n = y.size();
    // About 3 s at 11025 Hz; it also guarantees seven full frames for the loop below.
    if (n < KEY_MIN_SAMPLES) return std::nullopt;

    std::vector<float> window(KEY_FFT_SIZE);
    // 2 pi / 8192, for a Hann window that is 0 at i = 0 and 1 at i = 4096.
    const float step = 6.2831855f * (1.0f / 8192.0f);
    for (std::size_t i = 0; i < KEY_FFT_SIZE; ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * step);
    const auto bins = build_chroma_bins(r);

    ForwardFft fft(KEY_FFT_SIZE);
    const std::span<std::complex<float>> buf = fft.data();
    std::array<double, 12> acc{};
    for (std::size_t t = 0; t + KEY_FFT_SIZE <= n; t += KEY_HOP) {
        // run() overwrites the buffer with the spectrum, so both parts are refilled for each
        // frame.
        for (std::size_t i = 0; i < KEY_FFT_SIZE; ++i) buf[i] = {y[t + i] * window[i], 0.0f};
        fft.run();
        std::array<double, 12> chroma{};
        for (const auto& [b, pc] : bins)
            chroma[pc] += static_cast<double>(std::hypot(buf[b].real(), buf[b].imag()));
        double g = 0.0;
        for (double v : chroma) g += v;
        // Dividing by the frame's own total gives loud and quiet passages equal weight;
        // near-silent frames are left out.
        if (g > 1e-6)
            for (std::size_t k = 0; k < 12; ++k) acc[k] += chroma[k] / g;
    }
    double d = 0.0;
    for (double v : acc) d += v;
    // Zero when every frame was skipped; the negated test also rejects NaN.
    if (!(d > 0.0)) return std::nullopt;
    return key_from_chroma(acc);
}

}  // namespace quorvane
