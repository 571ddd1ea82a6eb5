#include "analysis/overview.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

void compute_overview_bins(std::span<const float> mono, float c, float& g,
                           std::vector<OverviewBin>& out) {
    const std::size_t n = mono.size();
    for (std::size_t start = 0; start < n; start += OVERVIEW_BIN_FRAMES) {
        const std::size_t len = std::min(OVERVIEW_BIN_FRAMES, n - start);
        float peak = 0.0f;
        float sum = 0.0f;
        float low_sum = 0.0f;
        for (std::size_t i = start; i < start + len; ++i) {
            const float x = mono[i];
            g = g + (x - g) * c;
            const float a = std::fabs(x);
            if (a > peak) peak = a;  // a NaN never compares greater
            sum = sum + x * x;
            low_sum = low_sum + g * g;
        }
        OverviewBin bin;
        bin.peak = peak;
        bin.rms = std::sqrt(sum / static_cast<float>(len));
        bin.low = sum > 0.0f ? std::clamp(low_sum / sum, 0.0f, 1.0f) : 0.0f;
        out.push_back(bin);
    }
}

float overview_lowpass_coefficient(std::uint32_t rate) {
    return 1.0f - std::exp(-1256.6371f / static_cast<float>(rate));
}

std::vector<OverviewBin> build_waveform_overview(std::span<const float> mono, std::uint32_t rate) {
    std::vector<OverviewBin> out;
    out.reserve((mono.size() + OVERVIEW_BIN_FRAMES - 1) / OVERVIEW_BIN_FRAMES);
    float g = 0.0f;
    compute_overview_bins(mono, overview_lowpass_coefficient(rate), g, out);
    return out;
}

}  // namespace quorvane
