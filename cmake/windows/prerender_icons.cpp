// Runs on the build machine: draws the built-in SVG images with librsvg, through the very
// code the Linux program uses, and writes their pixels as C++ arrays for the Windows
// program, which has no SVG renderer. argv[1]: the file to write.
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/window/icon.h"
#include "ui/window/icon_prerendered.h"

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc != 2) return 2;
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
