// Decoding and fitting a 3000 x 3000 cover picture, as a deck load (512 pixels) and the
// track table (96 pixels) do: JPEG, reduced while it decodes, and PNG for comparison.
#include "analysis/cover.h"

#include "../tests/analysis/media_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace quorvane;

constexpr int SIDE = 3000;

// A photograph-like picture: smooth gradients with fine texture, so the entropy-coded data
// is as large as a real cover's.
const std::vector<std::uint8_t>& cover(const char* kind) {
    static std::vector<std::uint8_t> jpg, png;
    std::vector<std::uint8_t>& out = kind[0] == 'j' ? jpg : png;
    if (out.empty()) {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(SIDE) * SIDE * 3);
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * SIDE + x) * 3];
                const unsigned noise = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
                p[0] = static_cast<std::uint8_t>(x * 255 / SIDE);
                p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(y * 0.01));
                p[2] = static_cast<std::uint8_t>((noise >> 11) & 0x3F);
            }
        out = testing::encode_rgb(kind, SIDE, SIDE, rgb);
    }
    return out;
}

void BM_CoverThumbnail(benchmark::State& state, const char* kind) {
    const auto& bytes = cover(kind);
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto image = cover_thumbnail(bytes, size);
        if (!image) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(image->rgba.data());
    }
    state.SetLabel(kind);
}

BENCHMARK_CAPTURE(BM_CoverThumbnail, jpeg, "jpg")->Arg(512)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoverThumbnail, png, "png")->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
