#pragma once
// The built-in images drawn at build time, for the Windows program, which carries no SVG
// renderer: the build draws them with the Linux renderer (cmake/windows/prerender_icons.cpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/window/icon_svg.h"

namespace quorvane {

struct PrerenderedRequest {
    std::string_view svg;
    const char* name;  // of the constant, as the generated file names it
    std::uint32_t size;
};

// Every image and size the program asks for: the window icon, the icon of the window
// test, the header's logo.
inline constexpr PrerenderedRequest prerendered_requests[] = {
    {EMBEDDED_ICON_SVG, "EMBEDDED_ICON_SVG", 256},
    {EMBEDDED_ICON_SVG, "EMBEDDED_ICON_SVG", 128},
    {EMBEDDED_LOGO_SVG, "EMBEDDED_LOGO_SVG", 128},
};
inline constexpr std::size_t prerendered_request_count = std::size(prerendered_requests);

// Premultiplied R, G, B, A bytes, as render_svg_icon gives them.
struct PrerenderedImage {
    std::string_view svg;
    std::uint32_t size, width, height;
    const unsigned char* rgba;
    std::size_t bytes;
};
extern const PrerenderedImage prerendered_images[prerendered_request_count];

}  // namespace quorvane
