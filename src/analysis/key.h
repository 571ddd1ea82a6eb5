#pragma once
// Musical key detection: a chromagram averaged over the whole track, correlated with the 24
// rotations of the Krumhansl-Kessler major and minor key profiles.
//
// Key numbers: 0-11 major, 12-23 minor; within each group the number (minus 12 for minor) is
// the tonic's pitch class, 0 = C ... 11 = B (MIDI note 69 = A 440 Hz, pitch class = note mod 12).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quorvane {

inline constexpr std::size_t KEY_FFT_SIZE = 8192;
inline constexpr std::size_t KEY_HOP = 4096;
inline constexpr std::size_t KEY_MIN_SAMPLES = 32768;  // decimated samples

std::optional<std::uint8_t> detect_key(std::span<const float> mono, std::uint32_t rate);

// Decimation factor roundf(rate / 11025), at least 1.
std::uint32_t key_decimation_factor(std::uint32_t rate);

// ceil(len / m) values, each the mean of m consecutive samples (the last block over its own length).
std::vector<float> decimate_by_block_mean(std::span<const float> samples, std::uint32_t m);

// (FFT bin, pitch class) for every bin of first..last whose frequency b x rate / 8192 lies
// within 55..2000 Hz, in increasing bin order.
std::vector<std::pair<std::uint32_t, std::uint8_t>> build_chroma_bins(double rate,
                                                                      std::uint32_t first = 1,
                                                                      std::uint32_t last = 4095);

// The best of the 24 keys for an accumulated chroma (scan order C major, C minor, C# major...).
std::uint8_t key_from_chroma(const std::array<double, 12>& acc);

}  // namespace quorvane
