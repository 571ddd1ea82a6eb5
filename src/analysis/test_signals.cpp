/*
 * Synthesises float signals sample by sample from times in seconds, with no state kept between
 * calls, so equal arguments give equal buffers. Percussion goes through each_beat, which hands a
 * beat's index and time to a lambda that adds a hit into the buffer. groove is layered on kicks,
 * and progression is triad buffers joined end to end. Samples are summed without clipping, so
 * layered signals can leave -1..1.
 */
#include "analysis/test_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane::signals {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Deterministic white noise in -1..1.
struct Noise {
    // A fixed seed and 32-bit wrap-around make the sequence repeatable. The top 24 bits are used:
    // 0 gives -1, 8388608 gives 0, and the largest value stays just below 1.
    std::uint32_t state = 0x12345678u;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
};

// Rounds to the nearest sample: 0.25 s at 44100 Hz is 11025. Zero, negative and NaN times give 0,
// so the cast to an unsigned type never sees a negative number.
std::size_t sample_count(double seconds, std::uint32_t rate) {
    return seconds > 0.0 ? static_cast<std::size_t>(std::llround(seconds * rate)) : 0;
}

void add_kick(std::vector<float>& out, std::size_t at, std::uint32_t rate, float amplitude) {
    const std::size_t len = sample_count(0.25, rate);
    // The pitch changes during the hit, so the phase is summed step by step; sin(TWO_PI * hz * t)
    // with a moving hz would glide at the wrong pitch.
    double phase = 0.0;
    // After 0.25 s the decay is down to exp(-6.25), about 0.002, so stopping there is inaudible. A
    // kick near the end of the buffer is cut short.
    for (std::size_t i = 0; i < len && at + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = 50.0 + 80.0 * std::exp(-t / 0.03);
        phase += TWO_PI * hz / rate;
        out[at + i] += amplitude * static_cast<float>(std::exp(-t / 0.04) * std::sin(phase));
    }
}

template <class Fn>
void each_beat(double bpm, double first_beat, double seconds, Fn fn) {
    const double period = 60.0 / bpm;
    for (long k = 0;; ++k) {
        // Multiplying by k keeps rounding errors from piling up over a long signal. At 120 BPM
        // from 0.25 s, a 2 s signal has beats at 0.25, 0.75, 1.25 and 1.75. bpm must be above 0,
        // or t never reaches the end.
        const double t = first_beat + static_cast<double>(k) * period;
        if (t >= seconds) break;
        fn(k, t);
    }
}

}  // namespace

std::vector<float> kicks(double bpm, double first_beat, double seconds, std::uint32_t rate,
                         float amplitude) {
    std::vector<float> out(sample_count(seconds, rate), 0.0f);
    each_beat(bpm, first_beat, seconds, [&](long, double t) {
        add_kick(out, sample_count(t, rate), rate, amplitude);
    });
    return out;
}

std::vector<float> groove(double bpm, double first_beat, double seconds, std::uint32_t rate) {
    std::vector<float> out = kicks(bpm, first_beat, seconds, rate, 0.7f);
    const double period = 60.0 / bpm;
    // One generator serves snares and hats in turn, so adding or removing a draw changes the noise
    // of all later hits.
    Noise noise;
    const std::size_t snare_len = sample_count(0.12, rate);
    const std::size_t hat_len = sample_count(0.03, rate);
    each_beat(bpm, first_beat, seconds, [&](long k, double t) {
        if (k % 2 == 1) {  // beats 2 and 4
            const std::size_t at = sample_count(t, rate);
            for (std::size_t i = 0; i < snare_len && at + i < out.size(); ++i) {
                const double s = static_cast<double>(i) / rate;
                out[at + i] += 0.3f * static_cast<float>(std::exp(-s / 0.04)) * noise.next();
            }
        }
        // Half a beat later, 0.25 s at 120 BPM. After the last beat this can lie past the end of
        // the buffer; the loop then adds nothing.
        const std::size_t at = sample_count(t + period * 0.5, rate);
        float prev = 0.0f;
        for (std::size_t i = 0; i < hat_len && at + i < out.size(); ++i) {
            const double s = static_cast<double>(i) / rate;
            const float x = noise.next();
            const float high = x - prev;  // first difference: a crude high-pass
            prev = x;
            out[at + i] += 0.1f * static_cast<float>(std::exp(-s / 0.01)) * high;
        }
    });
    return out;
}

std::vector<float> sine(double hz, double seconds, std::uint32_t rate, float amplitude) {
    std::vector<float> out(sample_count(seconds, rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * static_cast<float>(std::sin(TWO_PI * hz * static_cast<double>(i) / rate));
    return out;
}

std::vector<float> triad(Chord chord, double seconds, std::uint32_t rate, float amplitude) {
    const int root = 60 + chord.root;
    const int notes[3] = {root, root + (chord.minor ? 3 : 4), root + 7};
    std::vector<float> out(sample_count(seconds, rate), 0.0f);
    // Capped at half the length so that the two ramps never overlap in a very short chord. At
    // 44100 Hz the ramp is 441 samples.
    const std::size_t fade = std::min(out.size() / 2, sample_count(0.01, rate));
    for (int note : notes) {
        // Equal temperament from note 69 = 440 Hz. A minor (root 9) gives notes 69, 72 and 76:
        // 440, about 523.3 and 659.3 Hz.
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += amplitude * static_cast<float>(std::sin(TWO_PI * hz * static_cast<double>(i) / rate));
    }
    for (std::size_t i = 0; i < fade; ++i) {
        const float g = static_cast<float>(i) / static_cast<float>(fade);
        out[i] *= g;
        out[out.size() - 1 - i] *= g;
    }
    return out;
}

std::vector<float> progression(const std::vector<Chord>& chords, double seconds_each, int repeats,
                               std::uint32_t rate) {
    std::vector<float> out;
    for (int r = 0; r < repeats; ++r)
        for (const Chord& c : chords) {
            // The fades of each triad bring the joins to zero, so a chord change makes no click.
            // Lengths are rounded per chord, and that rounding adds up over the repeats.
            const std::vector<float> t = triad(c, seconds_each, rate);
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

void mix_into(std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() < b.size()) a.resize(b.size(), 0.0f);
    for (std::size_t i = 0; i < b.size(); ++i) a[i] += b[i];
}

std::vector<float> to_stereo(const std::vector<float>& mono) {
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

}  // namespace quorvane::signals
