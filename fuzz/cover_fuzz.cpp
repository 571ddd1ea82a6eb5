// Cover pictures: any bytes as an embedded picture, fitted for a deck or a thumbnail.
#include "analysis/cover.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t side = size % 2 == 0 ? 96 : 512;
    const auto image = cover_thumbnail({data, size}, side);
    if (image) {
        fuzz::require(image->width >= 1 && image->width <= side && image->height >= 1 && image->height <= side);
        fuzz::require(image->rgba.size() == std::size_t{image->width} * image->height * 4);
    }
    return 0;
}
