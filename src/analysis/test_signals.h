#pragma once
// Synthetic mono signals of known tempo and key, for the tests and the benchmarks:
// kick patterns at a tempo and a first beat, a groove (kicks, snares on 2 and 4, off-beat
// hats), sustained triads and chord progressions of pure tones, at any sample rate.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::signals {

// A kick: a sine gliding from 130 Hz down to 50 Hz with a 40 ms decay.
// Kicks every 60/bpm seconds from `first_beat` (seconds) until `seconds`.
std::vector<float> kicks(double bpm, double first_beat, double seconds, std::uint32_t rate,
                         float amplitude = 0.8f);

// Kicks on every beat, a noise snare on beats 2 and 4, high-passed noise hats on the off-beats.
std::vector<float> groove(double bpm, double first_beat, double seconds, std::uint32_t rate);

// MIDI note of the triad's root in octave 4: pitch class + 60.
struct Chord {
    int root = 0;  // pitch class 0 = C
    bool minor = false;
};

// Root-position triad of pure tones (root, third, fifth) with a short fade in and out.
std::vector<float> triad(Chord chord, double seconds, std::uint32_t rate, float amplitude = 0.2f);

// The chords one after another, `seconds_each` per chord, the whole list `repeats` times.
std::vector<float> progression(const std::vector<Chord>& chords, double seconds_each, int repeats,
                               std::uint32_t rate);

std::vector<float> sine(double hz, double seconds, std::uint32_t rate, float amplitude = 0.5f);

// Adds `b` into `a` (a grows to b's length when shorter).
void mix_into(std::vector<float>& a, const std::vector<float>& b);

// The mono signal duplicated to interleaved stereo.
std::vector<float> to_stereo(const std::vector<float>& mono);

}  // namespace quorvane::signals
