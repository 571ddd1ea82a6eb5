#pragma once
// JPEG pictures written by libjpeg's own compressor, for the cover tests and the fuzzer's
// seeds: baseline or progressive (libjpeg's usual progression, or a script of any number of
// scans), from grey, RGB or Adobe CMYK pixels; and the header edits that make lying ones.
#include <cstdio>  // before jpeglib.h, which uses FILE
extern "C" {
#include <jpeglib.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvane::testing {

struct JpegOptions {
    J_COLOR_SPACE pixels = JCS_RGB;  // JCS_GRAYSCALE (1 byte a pixel), JCS_RGB (3), JCS_CMYK (4)
    int quality = 92;
    bool progressive = false;              // libjpeg's own progression
    bool full_chroma = false;              // colour at full resolution (4:4:4), not halved both ways
    std::vector<jpeg_scan_info> scans;     // or this script of scans (progressive when its
                                           // first scan is of DC coefficients alone)
};

// `pixels`: width x height pixels of the colour space's components, row by row. A fixture
// that libjpeg refuses to write stops the test program with libjpeg's message.
inline std::vector<std::uint8_t> encode_jpeg(int width, int height, const std::vector<std::uint8_t>& pixels,
                                             const JpegOptions& options = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr c) {
        (*c->err->output_message)(c);
        std::abort();
    };
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = options.pixels == JCS_GRAYSCALE ? 1 : options.pixels == JCS_CMYK ? 4 : 3;
    info.in_color_space = options.pixels;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.full_chroma) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (options.progressive) jpeg_simple_progression(&info);
    if (!options.scans.empty()) {
        info.scan_info = options.scans.data();
        info.num_scans = static_cast<int>(options.scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(bytes, bytes + size);
    jpeg_destroy_compress(&info);
    std::free(bytes);
    return out;
}

// A valid progression of exactly `count` scans (1 to 253) for a grey picture: its DC
// coefficients, then each AC coefficient on its own with its 3 low bits left out, then those
// bits one scan at a time, coefficient by coefficient. Coefficients whose scans do not fit
// stay less precise, which the format allows.
inline std::vector<jpeg_scan_info> grey_progression(int count) {
    std::vector<jpeg_scan_info> scans;
    auto scan = [&](int ss, int se, int ah, int al) {
        if (static_cast<int>(scans.size()) >= count) return;
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.component_index[0] = 0;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        scans.push_back(s);
    };
    scan(0, 0, 0, 0);
    for (int k = 1; k < 64; ++k) scan(k, k, 0, 3);
    for (int bit = 3; bit > 0; --bit)
        for (int k = 1; k < 64; ++k) scan(k, k, bit, bit - 1);
    return scans;
}

// The JPEG with its frame header changed to declare width x height, and to be of the
// frame kind `sof` (0xC0 baseline, 0xC2 progressive...): the data that follows stays.
inline std::vector<std::uint8_t> jpeg_declaring(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                                std::uint16_t height, std::uint8_t sof) {
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) break;
        const std::uint8_t marker = jpeg[i + 1];
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[i + 1] = sof;
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
        i += 2 + ((std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3]);
    }
    return jpeg;
}

}  // namespace quorvane::testing
