#include "analysis/cover.h"

#include "analysis/media.h"
#include "core/byte_order.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <variant>

namespace quorvane {

ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
    if (width == 0 || height == 0 || size == 0) return {};
    const double scale = std::min(static_cast<double>(size) / width, static_cast<double>(size) / height);
    auto side = [&](std::uint32_t v) {
        const double s = std::round(static_cast<double>(v) * scale);
        return static_cast<std::uint32_t>(std::max(1.0, s));
    };
    return {side(width), side(height)};
}

namespace {

// The decoder of the picture's format, recognised from its first bytes.
AVCodecID picture_codec(std::span<const std::uint8_t> p) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (p.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return AV_CODEC_ID_MJPEG;
    if (p.size() >= sizeof png && std::memcmp(p.data(), png, sizeof png) == 0) return AV_CODEC_ID_PNG;
    if (p.size() >= 2 && p[0] == 'B' && p[1] == 'M') return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

// What the cover step of one file may spend, shared by every picture it tries: the thread's
// CPU time from the start of the step. The memory is bounded per picture (its decoder's frame
// or store of coefficients within COVER_MAX_PICTURE_BYTES), and nothing of a picture is held
// once the next one is tried, so the step holds no more at once whatever the number of
// pictures.
class CoverBudget {
public:
    CoverBudget() : deadline_(thread_cpu_seconds() + static_cast<double>(COVER_MOST_CPU_NS) * 1e-9) {}
    bool spent() const { return cpu_.past(deadline_); }

private:
    double deadline_;  // in the thread's processor seconds
    mutable ThreadCpuWatch cpu_;
};

// JPEG pictures go through libjpeg, which decodes them reduced (its scaled inverse DCTs): a
// 3000-pixel cover for a 512-pixel deck needs only a quarter of its sides.
//
// libjpeg reports errors through a handler that must not return: it leaves by longjmp to
// the setjmp of the step that called the library (jpeg_open, jpeg_rows). Those steps hold
// nothing with a destructor, so that nothing is skipped when libjpeg's frames are left.

// A JPEG of more scans than this is refused. Real progressive ones have about ten (libjpeg's
// own progression: 10 for colour, 6 for grey); each scan costs a pass over the blocks of its
// components however few bytes it takes, and a valid progression can have thousands, which
// would keep the decoder busy for tens of seconds.
constexpr int JPEG_MOST_SCANS = 64;

// Nor more passes over its blocks, all scans together, than this many for every block of the
// picture: libjpeg's progression makes 5 to 6 (a luminance block is visited by six scans, a
// chrominance one by four), encoders that tune their scans a few more.
constexpr std::size_t JPEG_MOST_PASSES_PER_BLOCK = 12;

// Pieces of a picture's bytes read one after the other as if they were one picture.
using Pieces = std::vector<std::span<const std::uint8_t>>;

// One scan of a JPEG as its markers place it: its bytes (from its SOS marker to the marker
// after its entropy-coded data), the components it codes and its spectral selection.
struct JpegScan {
    std::size_t begin = 0, end = 0;
    int components[4] = {};
    int component_count = 0;
    int first_coefficient = 0;
    bool low_bit = false;  // refines coefficients sent before by one of their two lowest bits
};

// The markers of a JPEG walked before anything is decoded: its frame's sides and whether it
// is progressive, and its scans. What does not parse ends the walk; libjpeg then judges the
// picture, and the scans of a picture whose walk ended early are still limited as it decodes.
struct JpegLayout {
    std::uint32_t width = 0, height = 0;
    bool progressive = false;
    std::vector<JpegScan> scans;
};

JpegLayout jpeg_layout(std::span<const std::uint8_t> p) {
    JpegLayout out;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= p.size()) {
        if (p[at] != 0xFF || p[at + 1] == 0xFF) {  // bytes between markers, or fill before one
            ++at;
            continue;
        }
        const std::uint8_t marker = p[at + 1];
        if (marker == JPEG_EOI) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a segment
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t{p[at + 2]} << 8 | p[at + 3];
        if (length < 2 || length > p.size() - at - 2) break;
        const std::uint8_t* body = &p[at + 4];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 7) {
            out.height = std::uint32_t{body[1]} << 8 | body[2];
            out.width = std::uint32_t{body[3]} << 8 | body[4];
            out.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        JpegScan scan;
        scan.begin = at;
        scan.component_count = std::min<int>(body[0], 4);
        if (length < 6 + 2 * std::size_t{body[0]}) break;
        for (int i = 0; i < scan.component_count; ++i) scan.components[i] = body[1 + 2 * i];
        scan.first_coefficient = body[1 + 2 * body[0]];
        const std::uint8_t bits = body[3 + 2 * body[0]];
        scan.low_bit = (bits >> 4) != 0 && (bits & 0x0F) < 2;
        // The entropy-coded data runs to the first 0xFF that is neither a stuffed zero byte
        // nor a restart marker.
        std::size_t end = at + 2 + length;
        for (;;) {
            const void* ff = std::memchr(p.data() + end, 0xFF, p.size() - end);
            if (!ff) {
                end = p.size();
                break;
            }
            end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p.data());
            if (end + 1 >= p.size()) {
                end = p.size();
                break;
            }
            const std::uint8_t next = p[end + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
            end += 2;
        }
        scan.end = end;
        out.scans.push_back(scan);
        at = end;
    }
    return out;
}

// The passes the scans make over the picture's blocks against the most a real picture makes;
// false when they are more, or when the picture has more scans than any real one.
bool jpeg_work_fits(const JpegLayout& layout, const jpeg_decompress_struct& info) {
    if (layout.scans.size() > static_cast<std::size_t>(JPEG_MOST_SCANS)) return false;
    std::size_t all_blocks = 0, passes = 0;
    for (int c = 0; c < info.num_components; ++c)
        all_blocks += std::size_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    for (const JpegScan& scan : layout.scans)
        for (int i = 0; i < scan.component_count; ++i)
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == scan.components[i])
                    passes += std::size_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return passes <= JPEG_MOST_PASSES_PER_BLOCK * all_blocks;
}

// The bytes of a progressive JPEG without some of its scans of AC coefficients (each codes
// one component): all of them for the components given, and, with `low_bits`, those that
// only refine one of the two lowest bits of coefficients sent before (always the last scans
// of those coefficients, so that the scans kept decode as they were coded). Every other
// segment is kept. The pieces are spans of the picture, which is not copied: a copy would
// be as large as the picture, memory the process must first be given page by page.
Pieces jpeg_without_ac_scans(std::span<const std::uint8_t> p, const JpegLayout& layout,
                             const std::vector<int>& components, bool low_bits) {
    Pieces out;
    std::size_t from = 0;
    for (const JpegScan& scan : layout.scans) {
        if (scan.first_coefficient == 0 || scan.component_count != 1) continue;
        const bool all = std::find(components.begin(), components.end(), scan.components[0]) != components.end();
        if (!all && !(low_bits && scan.low_bit)) continue;
        if (scan.begin > from) out.push_back(p.subspan(from, scan.begin - from));
        from = scan.end;
    }
    if (p.size() > from) out.push_back(p.subspan(from));
    return out;
}

struct JpegDecoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    Pieces pieces;  // the bytes read, piece after piece
    std::size_t next_piece = 0;
    jpeg_progress_mgr progress{};
    std::jmp_buf failed{};
    const CoverBudget* budget = nullptr;
    unsigned calls = 0;  // of the progress monitor
    bool in_header = true;
    bool other_decoder = false;  // a kind of JPEG this library does not decode, FFmpeg's does
};

JpegDecoder& decoder_of(j_common_ptr c) { return *static_cast<JpegDecoder*>(c->client_data); }

// Lossless pictures (SOF3) and 12-bit sequential ones are refused by this 8-bit build of the
// library but decoded by FFmpeg's, which holds no coefficients for them: only its frame,
// within the budget. A progressive 12-bit picture would hold every coefficient: refused.
bool for_other_decoder(j_common_ptr c) {
    const jpeg_error_mgr& e = *c->err;
    if (e.msg_code == JERR_SOF_UNSUPPORTED) return e.msg_parm.i[0] == 0xC3;
    return e.msg_code == JERR_BAD_PRECISION && !reinterpret_cast<j_decompress_ptr>(c)->progressive_mode;
}

[[noreturn]] void jpeg_give_up(j_common_ptr c) {
    JpegDecoder& d = decoder_of(c);
    d.other_decoder = d.in_header && for_other_decoder(c);
    std::longjmp(d.failed, 1);
}

// Nothing is printed: a damaged cover is shown as no cover.
void jpeg_say_nothing(j_common_ptr) {}

// Warnings (level -1) that mean coded picture data was missing, damaged or out of order end
// the decoding like errors: libjpeg would go on with grey or stale blocks in their place, a
// damaged picture shown as if it were the cover. What concerns only the markers around the
// picture (an unknown JFIF revision or Adobe transform, a damaged ICC profile, bytes of
// padding among the header's segments or before the end marker) does not.
void jpeg_warning(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace messages
    const jpeg_error_mgr& e = *c->err;
    switch (e.msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return;
    case JWRN_EXTRANEOUS_DATA:
        if (decoder_of(c).in_header || e.msg_parm.i[1] == JPEG_EOI) return;
        break;
    default:
        break;
    }
    jpeg_give_up(c);
}

// Called between the chunks of work the decoder does: at least once per scan, and once per
// row of blocks of each scan and per call for output rows. The step's time is read every few
// calls (a call of the system's clock costs about as much as a row of blocks).
void jpeg_progress(j_common_ptr c) {
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > JPEG_MOST_SCANS) jpeg_give_up(c);
    JpegDecoder& d = decoder_of(c);
    if (d.calls++ % 8 == 0 && d.budget->spent()) jpeg_give_up(c);
}

// The source of the decoder: its pieces in order. The end of the bytes reads as an end
// marker, as libjpeg's own memory source does but without its warning: a picture whose data
// is whole but which lacks its final marker decodes, while one cut short still needs bits
// from past the end and is refused for that.
boolean jpeg_next_piece(j_decompress_ptr c) {
    static const JOCTET end[2] = {0xFF, JPEG_EOI};
    JpegDecoder& d = *static_cast<JpegDecoder*>(c->client_data);
    while (d.next_piece < d.pieces.size() && d.pieces[d.next_piece].empty()) ++d.next_piece;
    if (d.next_piece < d.pieces.size()) {
        c->src->next_input_byte = d.pieces[d.next_piece].data();
        c->src->bytes_in_buffer = d.pieces[d.next_piece].size();
        ++d.next_piece;
    } else {
        c->src->next_input_byte = end;
        c->src->bytes_in_buffer = sizeof end;
    }
    return TRUE;
}

// Skipping a marker's segment goes on into the next pieces; past the end the decoder is left
// at the end marker.
void jpeg_skip_bytes(j_decompress_ptr c, long count) {
    JpegDecoder& d = *static_cast<JpegDecoder*>(c->client_data);
    if (count <= 0) return;
    auto left = static_cast<std::size_t>(count);
    while (left > c->src->bytes_in_buffer) {
        left -= c->src->bytes_in_buffer;
        if (d.next_piece >= d.pieces.size()) {
            left = 0;
            jpeg_next_piece(c);
            break;
        }
        jpeg_next_piece(c);
    }
    c->src->next_input_byte += left;
    c->src->bytes_in_buffer -= left;
}

void jpeg_source_nothing(j_decompress_ptr) {}

// Reduced to 1/8, 1/4 or 1/2, the most that keeps the longer side at or above `size` (the
// picture is then scaled down from the nearest size above); whole when none does. Only these
// reductions have the library's fast inverse DCTs: its 3/8 to 7/8 decode slower than whole.
unsigned jpeg_reduction(JDIMENSION width, JDIMENSION height, std::uint32_t size) {
    const std::uint64_t longer = std::max(width, height);
    for (unsigned n = 1; n < 8; n *= 2)
        if ((longer * n + 7) / 8 >= size) return n;
    return 8;
}

// What decoding holds at once beside the output: for a picture of several scans
// (progressive, or one component per scan), its store of every coefficient (a block of 64
// two-byte coefficients for every 8 x 8 pixels of each component, in whole rows and columns
// of its sampling factors, as libjpeg allocates it), whatever the reduction.
std::size_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info) {
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) return 0;
    auto round_up = [](std::size_t n, int factor) {
        const auto f = static_cast<std::size_t>(std::max(factor, 1));
        return (n + f - 1) / f * f;
    };
    std::size_t bytes = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        bytes += round_up(c.width_in_blocks, c.h_samp_factor) * round_up(c.height_in_blocks, c.v_samp_factor) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// libjpeg's own bound on all it holds: its store of coefficients, tables and row buffers.
constexpr std::size_t JPEG_MOST_HELD = COVER_MAX_PICTURE_BYTES;

// Sets the decoder up over the bytes, reads the header and chooses the output: RGB (CMYK
// for the Adobe four-component pictures, turned to RGB afterwards) reduced for `size`.
// False when libjpeg refuses the header, the picture is beyond the side limit or budget, or
// its scans would make more passes over its blocks than a real picture's.
bool jpeg_open(JpegDecoder& d, const Pieces& pieces, const JpegLayout& layout, std::uint32_t size) {
    d.pieces = pieces;
    if (setjmp(d.failed)) return false;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jpeg_give_up;
    d.errors.emit_message = jpeg_warning;
    d.errors.output_message = jpeg_say_nothing;
    d.info.client_data = &d;
    jpeg_create_decompress(&d.info);
    // libjpeg's own bound on what it holds (set after creation, which reads JPEGMEM from
    // the environment): beyond it, it asks for a backing store, which this build refuses.
    d.info.mem->max_memory_to_use = static_cast<long>(JPEG_MOST_HELD);
    d.progress.progress_monitor = jpeg_progress;
    d.info.progress = &d.progress;
    d.source.init_source = jpeg_source_nothing;
    d.source.fill_input_buffer = jpeg_next_piece;
    d.source.skip_input_data = jpeg_skip_bytes;
    d.source.resync_to_restart = jpeg_resync_to_restart;
    d.source.term_source = jpeg_source_nothing;
    d.info.src = &d.source;
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
    if (d.info.image_width > static_cast<JDIMENSION>(COVER_MAX_SOURCE_SIDE) ||
        d.info.image_height > static_cast<JDIMENSION>(COVER_MAX_SOURCE_SIDE) || !jpeg_work_fits(layout, d.info))
        return false;
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
    d.info.scale_num = jpeg_reduction(d.info.image_width, d.info.image_height, size);
    d.info.scale_denom = 8;
    // Reduced to an eighth, a block of one pixel is its DC coefficient alone: nothing to
    // smooth in what it shows (the smoothing guesses missing AC coefficients).
    if (d.info.scale_num == 1) d.info.do_block_smoothing = FALSE;
    jpeg_calc_output_dimensions(&d.info);
    // The rows decoded and the store of coefficients are held together.
    const std::size_t frame = std::size_t{d.info.output_width} * d.info.output_height * (cmyk ? 4 : 3);
    d.in_header = false;
    return d.info.output_components == (cmyk ? 4 : 3) && frame > 0 &&
           frame + jpeg_coefficient_bytes(d.info) <= COVER_MAX_PICTURE_BYTES;
}

// Decodes every row into `out`, `stride` bytes a row. False on any error
// or warning of damaged data. The rows after the last are not read: nothing in them can
// change the picture.
bool jpeg_rows(JpegDecoder& d, std::uint8_t* out, std::size_t stride) {
    if (setjmp(d.failed)) return false;
    if (!jpeg_start_decompress(&d.info)) return false;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, d.info.output_height - d.info.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (d.info.output_scanline + i) * stride;
        if (jpeg_read_scanlines(&d.info, rows, n) == 0) return false;
    }
    return true;
}

struct JpegDecoderFree {
    void operator()(JpegDecoder* d) const {
        jpeg_destroy_decompress(&d->info);  // never fails: no error leaves it
        delete d;
    }
};

// An Adobe CMYK picture stores its inks inverted (255: no ink); red is then C x K / 255. The
// pixels are packed to 3 bytes in place.
void cmyk_to_rgb(std::vector<std::uint8_t>& pixels) {
    std::size_t to = 0;
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4, to += 3) {
        const unsigned k = pixels[i + 3];
        for (int c = 0; c < 3; ++c) pixels[to + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
    }
    pixels.resize(to);
}

// 3 bytes a pixel, row by row: the scaler's fastest RGB input.
struct DecodedPicture {
    std::vector<std::uint8_t> rgb;
    int width = 0;
    int height = 0;
};

// Nothing for a damaged or refused picture, or when the step's time runs out while it
// decodes; `other_decoder` tells one that FFmpeg decodes.
std::optional<DecodedPicture> decode_jpeg(std::span<const std::uint8_t> picture, std::uint32_t size,
                                          const CoverBudget& budget, bool& other_decoder) {
    const JpegLayout layout = jpeg_layout(picture);
    std::unique_ptr<JpegDecoder, JpegDecoderFree> d(new JpegDecoder);
    d->budget = &budget;
    if (!jpeg_open(*d, {picture}, layout, size)) {
        other_decoder = d->other_decoder;
        return std::nullopt;
    }
    // A progressive picture much larger than the size it is shown at is read from fewer
    // scans, and opened again without the others:
    // - reduced to an eighth, a component whose blocks become one pixel each needs only its
    //   DC coefficients (the library scales chrominance of half resolution by less, so that
    //   it needs no upsampling, and those keep theirs): the same pixels;
    // - reduced to a quarter, the scans that refine the two lowest bits of AC coefficients
    //   are left out: each coefficient is then off by less than four steps of its
    //   quantisation, which the reduction to a quarter (a pixel of every 4 x 4) and the
    //   fitting after it average away (at most a tenth of a level more on average than
    //   leaving out the last bits alone), in half to two thirds of the time.
    if (d->info.progressive_mode && d->info.scale_num <= 2) {
        std::vector<int> one_pixel_blocks;
        for (int c = 0; c < d->info.num_components && d->info.scale_num == 1; ++c) {
            const jpeg_component_info& info = d->info.comp_info[c];
#if JPEG_LIB_VERSION >= 70
            const bool one_pixel = info.DCT_h_scaled_size == 1 && info.DCT_v_scaled_size == 1;
#else
            const bool one_pixel = info.DCT_scaled_size == 1;
#endif
            if (one_pixel) one_pixel_blocks.push_back(info.component_id);
        }
        const bool low_bits = d->info.scale_num == 2;
        if (!one_pixel_blocks.empty() || low_bits) {
            d.reset(new JpegDecoder);
            d->budget = &budget;
            if (!jpeg_open(*d, jpeg_without_ac_scans(picture, layout, one_pixel_blocks, low_bits), layout, size))
                return std::nullopt;
        }
    }
    DecodedPicture out;
    out.width = static_cast<int>(d->info.output_width);
    out.height = static_cast<int>(d->info.output_height);
    const std::size_t stride = std::size_t{d->info.output_width} * static_cast<std::size_t>(d->info.output_components);
    out.rgb.resize(stride * d->info.output_height);
    if (!jpeg_rows(*d, out.rgb.data(), stride)) return std::nullopt;
    if (d->info.out_color_space == JCS_CMYK) cmyk_to_rgb(out.rgb);
    return out;
}

// The declared rows of a picture against the bytes that must hold them: at most
// `most_per_byte` bytes of rows for each byte of data, beyond a small allowance. A header
// that declares more is not a picture but a lie about one, refused before its frame is
// allocated (the decoders allocate it, cleared, before reading a row).
bool rows_fit(double row_bytes, double data_bytes, double most_per_byte, double allowance) {
    return row_bytes <= most_per_byte * data_bytes + allowance;
}

// Deflate gives at most about 1032 bytes per byte it reads.
constexpr double PNG_MOST_BYTES_PER_BYTE = 1100.0;

bool png_chunk_is(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunks of a PNG that make its pixels: the header, the palette, its transparency, the
// image data and the end, each with its checksum verified; every other chunk is dropped. The
// decoder would inflate a compressed text (zTXt) or colour profile (iCCP) whole,
// whatever its size, before the first row: a few hundred KB of deflate data ask for
// gigabytes, and a cover needs none of it. Nothing when a kept chunk is damaged or cut short,
// when the chunk the picture cannot be drawn without is unknown (an unknown critical chunk),
// or when the header declares more filtered rows than the image data can hold. The pieces
// are the signature and the chunks kept, in their order, as spans of the picture's bytes.
std::optional<Pieces> png_pixel_chunks(std::span<const std::uint8_t> p) {
    constexpr std::size_t signature = 8;
    const AVCRC* crc = av_crc_get_table(AV_CRC_32_IEEE_LE);
    Pieces out = {p.first(signature)};
    double idat_bytes = 0.0;
    const std::uint8_t* header = nullptr;
    std::size_t at = signature;
    bool end = false;
    while (!end) {
        if (p.size() - at < 12) {
            // Cut short after a whole chunk: the decoder judges whether its rows are all there.
            if (at == p.size() && header) break;
            return std::nullopt;
        }
        const std::uint32_t length = be32(&p[at]);
        const std::uint8_t* type = &p[at + 4];
        if (length > 0x7FFFFFFFu || length > p.size() - at - 12) return std::nullopt;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return std::nullopt;
        const bool is_header = png_chunk_is(type, "IHDR");
        if (is_header != !header || (is_header && length != 13)) return std::nullopt;  // IHDR comes first, once
        const bool data = png_chunk_is(type, "IDAT");
        end = png_chunk_is(type, "IEND");
        const bool kept = is_header || data || end || png_chunk_is(type, "PLTE") || png_chunk_is(type, "tRNS");
        const bool critical = type[0] <= 'Z';
        if (critical && !kept) return std::nullopt;
        const std::size_t whole = std::size_t{length} + 12;
        if (kept) {
            const std::uint32_t sum = av_crc(crc, 0xFFFFFFFFu, type, std::size_t{length} + 4) ^ 0xFFFFFFFFu;
            if (sum != be32(type + 4 + length)) return std::nullopt;
            out.push_back(p.subspan(at, whole));
        }
        if (is_header) header = type + 4;
        if (data) idat_bytes += length;
        at += whole;
    }
    // A picture without its end chunk gets one, so that the decoder judges whether its rows
    // were all there when the data ended, as it does at the end chunk.
    static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (!end) out.push_back(iend);
    const double width = be32(header), height = be32(header + 4);
    const std::uint8_t depth = header[8], colour = header[9];
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const double rows = height * (1.0 + std::ceil(width * channels * depth / 8.0));
    if (!rows_fit(rows, idat_bytes, PNG_MOST_BYTES_PER_BYTE, 65536.0)) return std::nullopt;
    return out;
}

// A BMP whose headers declare more rows than its pixel bytes hold: refused before its frame
// is allocated. Uncompressed rows are checked as the decoder checks them afterwards (each row
// at least its pixels' bytes, without the padding to 4 bytes that some writers leave out);
// run-length coded ones (RLE4, RLE8) at the densest their coding has, 255 pixels in 2 bytes.
bool bmp_rows_fit(std::span<const std::uint8_t> p) {
    if (p.size() < 14 + 12) return false;
    const std::uint32_t data_at = le32(&p[10]), info = le32(&p[14]);
    if (data_at > p.size()) return false;
    double width = 0, height = 0;
    unsigned depth = 0, coding = 0;
    if (info == 12) {
        width = le16(&p[18]);
        height = le16(&p[20]);
        depth = le16(&p[24]);
    } else {
        if (info < 40 || p.size() < 14 + 40) return false;
        width = static_cast<std::int32_t>(le32(&p[18]));
        height = std::fabs(static_cast<double>(static_cast<std::int32_t>(le32(&p[22]))));
        depth = le16(&p[28]);
        coding = le32(&p[30]);
    }
    const double data_bytes = static_cast<double>(p.size() - data_at);
    if (coding == 1 || coding == 2) return rows_fit(width * height, data_bytes, 255.0 / 2.0, 0.0);
    return rows_fit(height * std::ceil(width * depth / 8.0), data_bytes, 1.0, 0.0);
}

// Frame buffers only for pictures within the side limit and the byte budget, so an
// oversized header costs no allocation.
int capped_get_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const int width = std::max(context->coded_width, context->width);
    const int height = std::max(context->coded_height, context->height);
    if (width <= 0 || height <= 0 || width > COVER_MAX_SOURCE_SIDE || height > COVER_MAX_SOURCE_SIDE)
        return AVERROR_INVALIDDATA;
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                               frame->height, 1);
    if (bytes <= 0 || static_cast<std::size_t>(bytes) > COVER_MAX_PICTURE_BYTES) return AVERROR_INVALIDDATA;
    return avcodec_default_get_buffer2(context, frame, flags);
}

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// A decoded picture, fitted into the square by area averaging. The colour of an RGB picture
// is taken at its full width: halved, as the scaler takes it by default, the colour of an odd
// width's last pixel was averaged with what follows its row, the next row's first pixel or,
// after the last row, bytes that are not the picture's (a corner that changed from one run
// to the next).
std::optional<RgbaImage> fitted(const std::uint8_t* const planes[], const int strides[], int width, int height,
                                AVPixelFormat format, std::uint32_t size) {
    const ImageSize fit = fit_into_square(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), size);
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(width, height, format, static_cast<int>(fit.width), static_cast<int>(fit.height),
                       AV_PIX_FMT_RGBA, SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                       nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    RgbaImage out;
    out.width = fit.width;
    out.height = fit.height;
    out.rgba.resize(static_cast<std::size_t>(fit.width) * fit.height * 4);
    std::uint8_t* to[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    const int to_strides[4] = {static_cast<int>(fit.width * 4), 0, 0, 0};
    const int rows = sws_scale(scaler.get(), planes, strides, 0, height, to, to_strides);
    if (rows != static_cast<int>(fit.height)) return std::nullopt;
    return out;
}

// PNG and BMP through FFmpeg's decoders, and the JPEGs that libjpeg leaves to them.
std::optional<RgbaImage> ffmpeg_thumbnail(std::span<const std::uint8_t> picture, AVCodecID id, std::uint32_t size) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return std::nullopt;
    silence_ffmpeg_log();

    Pieces pieces = {picture};
    if (id == AV_CODEC_ID_PNG) {
        auto chunks = png_pixel_chunks(picture);
        if (!chunks) return std::nullopt;
        pieces = std::move(*chunks);
    }
    if (id == AV_CODEC_ID_BMP && !bmp_rows_fit(picture)) return std::nullopt;

    CodecContextPtr context(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame) return std::nullopt;
    context->thread_count = 1;
    context->max_pixels = static_cast<std::int64_t>(COVER_MAX_SOURCE_SIDE) * COVER_MAX_SOURCE_SIDE;
    context->get_buffer2 = capped_get_buffer;
    // A picture with rows missing (its image data ends early) is damaged, as a JPEG cut short
    // is: no cover rather than one with a blank band. The decoder counts the rows of an
    // interlaced PNG by its passes, and one that ends in a later pass (its last pass missing:
    // every other row black) it only reports in its log, at the end chunk.
    context->discard_damaged_percentage = 0;
    DecoderLog log;
    if (id == AV_CODEC_ID_PNG) context->opaque = &log;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;

    // The decoders read past the end by up to the padding: the bytes go into a padded packet.
    std::size_t bytes = 0;
    for (const auto& piece : pieces) bytes += piece.size();
    if (av_new_packet(packet.get(), static_cast<int>(bytes)) < 0) return std::nullopt;
    std::uint8_t* to = packet->data;
    for (const auto& piece : pieces) to = std::copy(piece.begin(), piece.end(), to);
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
    int got = avcodec_receive_frame(context.get(), frame.get());
    if (got == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        got = avcodec_receive_frame(context.get(), frame.get());
    }
    if (got < 0 || frame->width <= 0 || frame->height <= 0 || log.errors.load(std::memory_order_relaxed) > 0)
        return std::nullopt;
    if (context->coded_width > COVER_MAX_SOURCE_SIDE || context->coded_height > COVER_MAX_SOURCE_SIDE)
        return std::nullopt;
    return fitted(frame->data, frame->linesize, frame->width, frame->height,
                  static_cast<AVPixelFormat>(frame->format), size);
}

}  // namespace

namespace {

std::optional<RgbaImage> thumbnail_within(std::span<const std::uint8_t> picture, std::uint32_t size,
                                          const CoverBudget& budget) {
    if (picture.empty() || size == 0 || size > COVER_MAX_SIZE ||
        picture.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE))
        return std::nullopt;
    const AVCodecID id = picture_codec(picture);
    if (id == AV_CODEC_ID_NONE) return std::nullopt;
    if (id != AV_CODEC_ID_MJPEG) return ffmpeg_thumbnail(picture, id, size);
    bool other_decoder = false;
    const auto decoded = decode_jpeg(picture, size, budget, other_decoder);
    if (!decoded) return other_decoder ? ffmpeg_thumbnail(picture, id, size) : std::nullopt;
    const std::uint8_t* planes[4] = {decoded->rgb.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {decoded->width * 3, 0, 0, 0};
    return fitted(planes, strides, decoded->width, decoded->height, AV_PIX_FMT_RGB24, size);
}

}  // namespace

std::optional<RgbaImage> cover_thumbnail(std::span<const std::uint8_t> picture, std::uint32_t size) {
    return thumbnail_within(picture, size, CoverBudget());
}

std::optional<RgbaImage> first_cover_thumbnail(const AVFormatContext& format, std::uint32_t size) {
    const CoverBudget budget;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        if (budget.spent()) break;
        const AVStream* st = format.streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& pic = st->attached_pic;
        if (!pic.data || pic.size <= 0) continue;
        auto image = thumbnail_within({pic.data, static_cast<std::size_t>(pic.size)}, size, budget);
        if (image) return image;
    }
    return std::nullopt;
}

std::optional<RgbaImage> file_cover_thumbnail(std::string_view path, std::uint32_t size) {
    try {
        auto opened = MediaFile::open(path, false);
        const auto* media = std::get_if<MediaFile>(&opened);
        if (!media) return std::nullopt;
        return first_cover_thumbnail(*media->format(), size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace quorvane
