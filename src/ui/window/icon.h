#pragma once
// Rendering the built-in SVG images: the window icon and the header's logo.
#include <cstdint>
#include <string_view>

#include "platform/gui.h"
#include "ui/window/icon_svg.h"

namespace quorvane {

// The image whose longer side is `size` pixels, premultiplied alpha. The built-in images
// always render; anything else that does not parse or has no size stops the program.
ColorImage render_svg_icon(std::string_view svg, std::uint32_t size);

// Straight-alpha R, G, B, A bytes of a premultiplied image (the window icon's pixels).
std::vector<std::uint8_t> icon_from_rgba(const ColorImage& image);

// The same conversion as a straight-alpha image, for textures: the renderer blends with
// straight alpha, so premultiplied pixels would get dark edges.
ColorImage unpremultiplied(const ColorImage& image);

// The window icon: the built-in icon at 256 pixels.
WindowIcon window_icon();

// The window of the program: title, sizes, drops and the icon.
WindowOptions main_window_options();

// The logo of the header: the built-in logo rendered at 128 pixels, as a texture.
Texture logo_texture(Gui& gui);

}  // namespace quorvane
