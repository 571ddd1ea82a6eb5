#pragma once
// The waveform overview: one small record per 256 frames of a track's mono mix, enough for
// the decks to draw the whole track and a zoomed waveform coloured by its low-band share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

inline constexpr std::size_t OVERVIEW_BIN_FRAMES = 256;

struct OverviewBin {
    float peak = 0.0f;  // largest absolute sample of the block
    float rms = 0.0f;   // root mean square of the block
    float low = 0.0f;   // share of the block's energy below about 200 Hz, 0..1
};

// ceil(n / 256) bins; bin i covers samples 256*i .. 256*i + 255, the last one what remains.
std::vector<OverviewBin> build_waveform_overview(std::span<const float> mono, std::uint32_t rate);

// The coefficient of the overview's one-pole low-pass (about 200 Hz) at `rate`.
float overview_lowpass_coefficient(std::uint32_t rate);

// The block loop: appends the bins of `mono` to `out`, running the one-pole low-pass of
// coefficient `c` whose state `g` is carried from block to block (and back to the caller).
void compute_overview_bins(std::span<const float> mono, float c, float& g,
                           std::vector<OverviewBin>& out);

// The same over interleaved stereo frames, binning their mono mix (as `downmix_into` makes it)
// without storing it; a trailing half frame is ignored.
void compute_overview_bins_of_stereo(std::span<const float> interleaved, float c, float& g,
                                     std::vector<OverviewBin>& out);

// The mono mix of interleaved stereo frames: (left + right) x 0.5 per whole frame, written to
// `mono` (room for one value per frame).
void downmix_into(std::span<const float> interleaved, float* mono);

}  // namespace quorvane
