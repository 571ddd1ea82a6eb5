/*
 * Turns an SVG text into pixels and packs them for the window. On Windows the pixels come from a
 * table drawn at build time; elsewhere librsvg draws them through cairo. Both paths give
 * premultiplied R, G, B, A bytes, and window_icon divides the alpha out again before they go into
 * the window options. An image that cannot be found or drawn aborts the program, so callers have
 * no error value to test.
 */
#include "ui/window/icon.h"

#ifdef _WIN32
#include "ui/window/icon_prerendered.h"
#else
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvane {
namespace {

// The built-in images are part of the program: failing to draw them is a programming error.
[[noreturn]] void internal_error(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

#ifndef _WIN32
// Converting a float outside the integer's range is undefined, so both ends are handled before the
// cast. The negated test also sends NaN to 0, which `v <= 0` would let through.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

struct HandleOwner {
    RsvgHandle* handle;
    ~HandleOwner() { g_object_unref(handle); }
};
#endif

}  // namespace

#ifdef _WIN32
// The images were drawn at build time by the Linux renderer; only those exist here.
ColorImage render_svg_icon(std::string_view svg, std::uint32_t size) {
    if (size == 0) internal_error("taille");
    // Text and size must match exactly, with no scaling from a near size: a pair not in the table
    // aborts, so a new size needs its own line in prerendered_requests.
    for (const PrerenderedImage& p : prerendered_images) {
        if (p.size != size || p.svg != svg) continue;
        ColorImage image;
        image.width = p.width;
        image.height = p.height;
        image.rgba.assign(p.rgba, p.rgba + p.bytes);
        return image;
    }
    internal_error("SVG intégré");
}
#else
ColorImage render_svg_icon(std::string_view svg, std::uint32_t size) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                   svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        internal_error("SVG intégré");
    }
    HandleOwner owner{handle};

    // The document's size: its width and height when it has them, else its view box.
    double doc_w = 0.0, doc_h = 0.0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_w, &doc_h)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr,
                                             &has_viewbox, &viewbox);
        // Both built-in images lack a width and height and come through here: 64 by 64 for the
        // icon, 50.1 by 51 for the logo.
        if (has_viewbox) {
            doc_w = viewbox.width;
            doc_h = viewbox.height;
        }
    }
    const float w = static_cast<float>(doc_w);
    const float h = static_cast<float>(doc_h);
    // The logo at 128: 128 / 51 is about 2.51, so the height is 128 and the width 125.74, rounded
    // up to 126.
    const float scale = static_cast<float>(size) / std::max(w, h);
    const std::uint32_t px_w = saturate_u32(std::ceil(w * scale));
    const std::uint32_t px_h = saturate_u32(std::ceil(h * scale));
    // With no document size, w and h are 0, the scale is infinite and the products are NaN, which
    // saturate_u32 turns into 0. 32767 is the longest side a cairo image surface takes.
    if (px_w == 0 || px_h == 0 || px_w > 32767 || px_h > 32767) internal_error("taille");

    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(px_w), static_cast<int>(px_h));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) internal_error("taille");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // In user units, because cairo_scale already maps them to pixels; a viewport in pixels would
    // scale the drawing twice.
    RsvgRectangle viewport{0.0, 0.0, doc_w, doc_h};
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
        if (error) g_error_free(error);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        internal_error("SVG intégré");
    }
    cairo_destroy(cr);
    // Finishes pending drawing before the bytes are read directly.
    cairo_surface_flush(surface);

    // Cairo keeps premultiplied 0xAARRGGBB words in native byte order.
    ColorImage image;
    image.width = px_w;
    image.height = px_h;
    image.rgba.resize(std::size_t(px_w) * px_h * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < px_h; ++y) {
        // Surface rows may carry padding, so reading steps by the stride while the output rows are
        // packed tight.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        std::uint8_t* out = image.rgba.data() + std::size_t(y) * px_w * 4;
        for (std::uint32_t x = 0; x < px_w; ++x) {
            const std::uint32_t p = row[x];
            // Shifting the whole word works in either byte order: 0x80402010 comes out as the
            // bytes 40 20 10 80, still premultiplied.
            out[x * 4 + 0] = static_cast<std::uint8_t>(p >> 16);
            out[x * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
            out[x * 4 + 2] = static_cast<std::uint8_t>(p);
            out[x * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}
#endif

std::vector<std::uint8_t> icon_from_rgba(const ColorImage& image) {
    std::vector<std::uint8_t> out(image.rgba);
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const std::uint8_t a = out[i + 3];
        // Opaque pixels already hold their colour, and alpha 0 would divide by zero.
        if (a == 0 || a == 255) continue;
        const float factor = 255.0f / static_cast<float>(a);
        for (std::size_t c = 0; c < 3; ++c) {
            // Rounds to nearest: 64 at alpha 128 becomes 127.5 + 0.5 = 128. The cap holds a colour
            // byte larger than its alpha, as 200 at alpha 100 gives 510.5.
            const float v = static_cast<float>(out[i + c]) * factor + 0.5f;
            out[i + c] = static_cast<std::uint8_t>(std::min(255.0f, v));
        }
    }
    return out;
}

ColorImage unpremultiplied(const ColorImage& image) {
    ColorImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba = icon_from_rgba(image);
    return out;
}

WindowIcon window_icon() {
    // The rendered image is released once converted.
    ColorImage straight = unpremultiplied(render_svg_icon(EMBEDDED_ICON_SVG, 256));
    return WindowIcon{straight.width, straight.height, std::move(straight.rgba)};
}

WindowOptions main_window_options() {
    WindowOptions options;
    options.title = "Quorvane";
    options.inner_width = 1600;
    options.inner_height = 940;
    options.min_width = 1100;
    options.min_height = 680;
    options.drag_and_drop = true;
    options.icon = window_icon();
    return options;
}

}  // namespace quorvane
