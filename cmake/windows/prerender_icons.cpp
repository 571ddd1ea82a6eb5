// Runs on the build machine: draws the built-in SVG images with librsvg, through the very
// code the Linux program uses, and writes their pixels as C++ arrays for the Windows
// program, which has no SVG renderer. argv[1]: the file to write; argv[2]: the program's
// icon file (.ico) for its resources, the built-in icon at the sizes Windows shows.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "ui/window/icon.h"
#include "ui/window/icon_prerendered.h"

namespace {

void put_le(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// An .ico of PNG images (straight alpha), one for each size.
bool write_ico(const std::string& path) {
    using namespace quorvane;
    const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<std::vector<unsigned char>> pngs;
    for (std::uint32_t size : sizes) {
        const ColorImage image = render_svg_icon(EMBEDDED_ICON_SVG, size);
        if (image.width != size || image.height != size) return false;
        const std::vector<std::uint8_t> rgba = icon_from_rgba(image);
        std::vector<unsigned char> png;
        auto append = [](void* context, void* data, int n) {
            auto* bytes = static_cast<unsigned char*>(data);
            static_cast<std::vector<unsigned char>*>(context)->insert(
                static_cast<std::vector<unsigned char>*>(context)->end(), bytes, bytes + n);
        };
        if (!stbi_write_png_to_func(append, &png, int(size), int(size), 4, rgba.data(), int(size * 4)))
            return false;
        pngs.push_back(std::move(png));
    }
    std::vector<unsigned char> ico;
    put_le(ico, 0, 2);
    put_le(ico, 1, 2);  // an icon
    put_le(ico, std::size(sizes), 2);
    std::uint32_t offset = 6 + 16 * std::size(sizes);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        put_le(ico, sizes[i] % 256, 1);  // 0 means 256
        put_le(ico, sizes[i] % 256, 1);
        put_le(ico, 0, 1);
        put_le(ico, 0, 1);
        put_le(ico, 1, 2);   // planes
        put_le(ico, 32, 2);  // bits per pixel
        put_le(ico, std::uint32_t(pngs[i].size()), 4);
        put_le(ico, offset, 4);
        offset += std::uint32_t(pngs[i].size());
    }
    for (const auto& png : pngs) ico.insert(ico.end(), png.begin(), png.end());
    std::ofstream out(path + ".tmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(ico.data()), std::streamsize(ico.size()));
    out.close();
    return out && std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc != 3) return 2;
    if (!write_ico(argv[2])) return 1;
    const std::string out_path = argv[1];
    std::ofstream out(out_path + ".tmp", std::ios::binary);
    out << "// Generated at build time from the built-in SVG images.\n"
           "#include \"ui/window/icon_prerendered.h\"\n#include \"ui/window/icon_svg.h\"\n\n"
           "namespace quorvane {\nnamespace {\n";
    const auto& requests = prerendered_requests;
    for (std::size_t i = 0; i < prerendered_request_count; ++i) {
        ColorImage image = render_svg_icon(requests[i].svg, requests[i].size);
        out << "const unsigned char pixels_" << i << "[] = {";
        for (std::size_t b = 0; b < image.rgba.size(); ++b) {
            if (b % 24 == 0) out << "\n";
            out << unsigned(image.rgba[b]) << ",";
        }
        out << "\n};\n";
        out << "constexpr std::uint32_t width_" << i << " = " << image.width << ", height_" << i
            << " = " << image.height << ";\n";
    }
    out << "}  // namespace\n\nconst PrerenderedImage prerendered_images[prerendered_request_count] = {\n";
    for (std::size_t i = 0; i < prerendered_request_count; ++i)
        out << "    {" << requests[i].name << ", " << requests[i].size << ", width_" << i << ", height_"
            << i << ", pixels_" << i << ", sizeof pixels_" << i << "},\n";
    out << "};\n\n}  // namespace quorvane\n";
    out.close();
    if (!out) return 1;
    return std::rename((out_path + ".tmp").c_str(), out_path.c_str()) == 0 ? 0 : 1;
}
