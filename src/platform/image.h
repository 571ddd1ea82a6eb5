#pragma once
// The pictures the window shows and the decoders make: plain RGBA bytes.
#include <cstdint>
#include <vector>

namespace quorvane {

// An image of R, G, B, A bytes per pixel, row by row from the top. `render_svg_icon`
// gives premultiplied alpha; icons, screenshots and texture uploads use straight alpha.
struct ColorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace quorvane
