// Files that lie or are damaged: what their headers declare costs no more than a real file
// would, damaged audio never reaches the track as noise, and impossible or absurd files are
// refused with a text instead of loading as something else.
#include "analysis/cover.h"
#include "analysis/decode.h"
#include "analysis/media.h"

#include "jpeg_writer.h"
#include "media_writer.h"
#include "tag_floods.h"
#include "support/peak_memory.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quorvane {
// Named apart from the other decoding tests, whose helpers share the unity build's units.
namespace untrusted {
namespace {

using testing::Encoding;
using testing::TempFolder;
using testing::write_media;

constexpr std::size_t MB = std::size_t{1} << 20;

std::string error_of(const DecodeResult& r) {
    const auto* err = std::get_if<std::string>(&r);
    return err ? *err : std::string("(decoded)");
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A small MP3 with an ID3 picture in front.
std::vector<std::uint8_t> mp3_with_picture(const TempFolder& dir, const std::vector<std::uint8_t>& picture) {
    const std::string plain = dir.file("plain.mp3");
    EXPECT_EQ(write_media(plain, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 44100, 2,
                          testing::channel_tones(2, 1.0, 44100)),
              "");
    auto bytes = testing::id3v2_with_pictures({{"image/png", picture}});
    const auto mp3 = testing::read_bytes(plain);
    bytes.insert(bytes.end(), mp3.begin(), mp3.end());
    return bytes;
}

// A picture header declaring more than the cover budget or the file can hold costs neither
// the memory nor the time it declares, on the deck's decode path (whose stream information
// opens decoders of its own) and on the library's thumbnail path alike. Measured in a child
// process: what the load makes resident, against 64 MB.
TEST(UntrustedFile, ALyingPictureCostsNoMoreThanTheFile) {
    TempFolder dir("lying-pictures");
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
    };
    const auto png_14000 = testing::lying_png(14000, 14000, 16, 6);  // RGBA 16-bit: 1.5 GB declared
    const auto png_8192 = testing::lying_png(8192, 8192, 8, 6);      // within the side limit: 256 MB
    const std::string flac_path = dir.file("source.flac");
    EXPECT_EQ(write_media(flac_path, {"flac", "flac"}, 44100, 2, testing::channel_tones(2, 1.0, 44100),
                          {{AV_CODEC_ID_PNG, testing::lying_png(10000, 10000, 8, 2)}}),
              "");
    const Row rows[] = {
        {"rgba16.mp3", mp3_with_picture(dir, png_14000)},
        {"rgba8192.mp3", mp3_with_picture(dir, png_8192)},
        {"rgb10000.flac", testing::read_bytes(flac_path)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        ASSERT_LT(r.bytes.size(), 40000u);
        const std::string path = dir.file(r.file);
        testing::write_bytes(path, r.bytes);
        const auto deck = testing::peak_growth_in_child([&] {
            const DecodeResult result = decode_track(path, CachedAnalysis{});
            const auto* track = std::get_if<DecodedTrack>(&result);
            if (!track) return 1;
            if (track->cover) return 2;
            return track->audio->frames > 40000 ? 0 : 3;
        });
        const auto thumbnail = testing::peak_growth_in_child([&] { return file_cover_thumbnail(path, 96) ? 1 : 0; });
        if (!deck || !thumbnail) GTEST_SKIP() << "resident memory is measured on Linux";
        EXPECT_EQ(deck->verdict, 0);
        EXPECT_LT(deck->bytes, 64 * MB);
        EXPECT_EQ(thumbnail->verdict, 0);
        EXPECT_LT(thumbnail->bytes, 64 * MB);
    }
}

// The budget per picture: a real picture within it is decoded; one beyond it, or whose header
// declares more than its bytes can hold, is not, whatever its sides.
TEST(UntrustedFile, PictureBudgetInBytesBesideTheSideLimit) {
    // A 2000 x 1500 PNG of a gradient: 9 MB decoded, well within.
    EXPECT_TRUE(cover_thumbnail(testing::encode_picture("png", 2000, 1500), 512));
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // JPEG headers over the data of a 64 x 64 picture: progressive of 8192 x 8192, whose
    // coefficients alone would take 400 MB; baseline of 8192 x 8192, within the side limit but
    // with nothing like its data; 65535 x 65535, beyond any limit.
    const auto jpeg = testing::encode_picture("jpg", 64, 64);
    // A real progressive grey picture of 5800 x 5800 (its whole data, flat): 725 x 725
    // blocks of coefficients, 67 MB.
    std::vector<std::uint8_t> grey(std::size_t{5800} * 5800, 90);
    testing::JpegOptions progressive;
    progressive.pixels = JCS_GRAYSCALE;
    progressive.progressive = true;
    const auto beyond = testing::encode_jpeg(5800, 5800, grey, progressive);
    grey = {};
    // The same 8192 x 8192 header with 300 KB of other chunks after it: enough bytes for the
    // rows it declares, so only the budget refuses its 256 MB frame.
    auto padded = testing::lying_png(8192, 8192, 8, 6);
    std::vector<std::uint8_t> filler = {0x00, 0x04, 0x93, 0xE0, 'z', 'z', 'Z', 'z'};
    filler.resize(filler.size() + 300000 + 4, 0x41);
    padded.insert(padded.end() - 12, filler.begin(), filler.end());
    const Row rows[] = {
        {"png 8192 x 8192 in a few dozen bytes", testing::lying_png(8192, 8192, 8, 6)},
        {"png 8192 x 8192 in 300 KB", padded},
        {"png 5000 x 5000 RGBA 16-bit", testing::lying_png(5000, 5000, 16, 6)},
        {"progressive jpeg 8192 x 8192", testing::jpeg_declaring(jpeg, 8192, 8192, 0xC2)},
        {"baseline jpeg 8192 x 8192", testing::jpeg_declaring(jpeg, 8192, 8192, 0xC0)},
        {"progressive jpeg of 5800 x 5800", beyond},
        {"jpeg 65535 x 65535", testing::jpeg_declaring(jpeg, 65535, 65535, 0xC0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto peak = testing::peak_growth_in_child([&] { return cover_thumbnail(r.bytes, 512) ? 1 : 0; });
        if (!peak) {
            EXPECT_FALSE(cover_thumbnail(r.bytes, 512));
            continue;
        }
        EXPECT_EQ(peak->verdict, 0);
        EXPECT_LT(peak->bytes, 16 * MB);
    }
}

// A FLAC file with bits flipped in its audio: the frames whose checksum fails become silence
// of their length, the others decode as they were; nothing louder than the music comes out.
// A file whose every frame is damaged is no track at all.
TEST(UntrustedFile, DamagedFlacFramesBecomeSilence) {
    TempFolder dir("flac-flips");
    const int rate = 44100;
    const std::string clean = dir.file("propre.flac");
    ASSERT_EQ(write_media(clean, {"flac", "flac"}, rate, 2, testing::channel_tones(2, 6.0, rate, 440.0, 220.0, 0.05f)),
              "");
    const auto bytes = testing::read_bytes(clean);
    const DecodeResult reference = decode_track(clean, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(reference));
    const TrackAudio& good = *std::get<DecodedTrack>(reference).audio;

    struct Row {
        const char* what;
        double from, to;  // share of the file damaged
        int flips;
        bool loads;
    };
    for (const Row& r : {Row{"100 bits in the middle", 0.3, 0.7, 100, true},
                         Row{"all but the first half second", 0.12, 1.0, 4000, false},
                         Row{"every frame", 0.02, 1.0, 4000, false}}) {
        SCOPED_TRACE(r.what);
        auto damaged = bytes;
        std::uint32_t state = 7;
        const auto from = static_cast<std::size_t>(bytes.size() * r.from), to = static_cast<std::size_t>(bytes.size() * r.to);
        for (int i = 0; i < r.flips; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::size_t at = from + state % (to - from);
            damaged[at] ^= static_cast<std::uint8_t>(1u << (state >> 29));
        }
        const std::string path = dir.file("abimee.flac");
        testing::write_bytes(path, damaged);
        const DecodeResult result = decode_track(path, CachedAnalysis{});
        if (r.loads) {
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
            const TrackAudio& a = *std::get<DecodedTrack>(result).audio;
            EXPECT_NEAR(static_cast<double>(a.frames), static_cast<double>(good.frames), 4608.0);
            float peak = 0.0f;
            double energy = 0.0, good_energy = 0.0;
            for (const float v : a.samples) {
                peak = std::max(peak, std::fabs(v));
                energy += static_cast<double>(v) * v;
            }
            for (const float v : good.samples) good_energy += static_cast<double>(v) * v;
            EXPECT_LE(peak, 0.051f);
            EXPECT_LT(energy, good_energy);  // some frames are silent now
        } else {
            EXPECT_EQ(error_of(result), "aucun son décodé");
        }
    }
}

// A WAV file of 16-bit PCM with every header field given.
struct WavHeader {
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t block_align = 4;
    std::uint16_t bits = 16;
};
std::vector<std::uint8_t> wav(const WavHeader& h, std::size_t data_bytes) {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    put_le32(out, static_cast<std::uint32_t>(36 + data_bytes));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le32(out, 16);
    put_le16(out, 1);
    put_le16(out, h.channels);
    put_le32(out, h.rate);
    put_le32(out, h.rate * h.block_align);
    put_le16(out, h.block_align);
    put_le16(out, h.bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le32(out, static_cast<std::uint32_t>(data_bytes));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < data_bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint8_t>(state >> 28));  // quiet noise
    }
    return out;
}

// An AIFF file: channels, sample size and an integer rate in the header's 80-bit form.
std::vector<std::uint8_t> aiff(std::uint16_t channels, std::uint16_t sample_size, std::uint32_t rate,
                               std::size_t data_bytes) {
    std::vector<std::uint8_t> comm;
    put_be16(comm, channels);
    put_be32(comm, static_cast<std::uint32_t>(data_bytes / std::max(1, channels * 2)));
    put_be16(comm, sample_size);
    int e = 31;
    while (e > 0 && !(rate >> e)) --e;
    put_be16(comm, static_cast<std::uint16_t>(16383 + e));
    const std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - e);
    put_be32(comm, static_cast<std::uint32_t>(mantissa >> 32));
    put_be32(comm, static_cast<std::uint32_t>(mantissa));
    std::vector<std::uint8_t> out = {'F', 'O', 'R', 'M'};
    put_be32(out, static_cast<std::uint32_t>(4 + 8 + comm.size() + 8 + 8 + data_bytes));
    out.insert(out.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
    put_be32(out, static_cast<std::uint32_t>(comm.size()));
    out.insert(out.end(), comm.begin(), comm.end());
    out.insert(out.end(), {'S', 'S', 'N', 'D'});
    put_be32(out, static_cast<std::uint32_t>(8 + data_bytes));
    put_be32(out, 0);
    put_be32(out, 0);
    for (std::size_t i = 0; i < data_bytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
    return out;
}

// An Ogg Vorbis file whose identification header says `rate`, its page checksum made anew.
std::vector<std::uint8_t> ogg_vorbis_at(const TempFolder& dir, std::uint32_t rate) {
    const std::string path = dir.file("vrai.ogg");
    EXPECT_EQ(write_media(path, {"ogg", "libvorbis"}, 44100, 2, testing::channel_tones(2, 1.0, 44100)), "");
    auto bytes = testing::read_bytes(path);
    // The first page: 27 header bytes, one lacing value, then "\x01vorbis", the version,
    // the channel count and the rate (little-endian). The checksum of FFmpeg's table comes
    // out byte-reversed: stored most significant byte first, it is the format's own.
    const std::size_t page = 27 + bytes[26];
    std::size_t body = 0;
    for (std::size_t i = 27; i < page; ++i) body += bytes[i];
    for (int i = 0; i < 4; ++i) bytes[28 + 12 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
    for (std::size_t i = 22; i < 26; ++i) bytes[i] = 0;
    const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, bytes.data(), page + body);
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return bytes;
}

// Headers that no real file has are refused with the decoding text, before a sample is made;
// the same files with real values load.
TEST(UntrustedFile, ImpossibleHeadersAreRefused) {
    TempFolder dir("impossible");
    // Refused with this text; none: loads. Some the demuxer already refuses.
    constexpr const char* DECODING = "fichier endommagé : en-tête impossible (";
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* refused;
    };
    const std::size_t data = 44100 * 4;  // 1 s of 16-bit stereo at 44.1 kHz
    const Row rows[] = {
        {"real.wav", wav({}, data), nullptr},
        {"block-65535.wav", wav({2, 44100, 65535, 16}, data), DECODING},
        {"block-3.wav", wav({2, 44100, 3, 16}, data), DECODING},
        {"rate-1.wav", wav({2, 1, 4, 16}, data), DECODING},
        {"rate-7999.wav", wav({2, 7999, 4, 16}, data), DECODING},
        {"rate-8000.wav", wav({2, 8000, 4, 16}, data), nullptr},
        {"rate-max.wav", wav({2, 2147483647u, 4, 16}, data), DECODING},
        // A format chunk that claims 4 MB, its codec data 24 932 bytes, in a file of 140.
        {"codec-data-beyond.wav", [] {
             auto b = wav({}, 96);
             b[16] = 0x10, b[17] = 0x00, b[18] = 0x40, b[19] = 0x00;
             return b;
         }(), "format non reconnu : fichier endommagé"},
        {"no-channels.wav", wav({0, 44100, 4, 16}, data), "pas de piste audio"},
        {"real.ogg", ogg_vorbis_at(dir, 44100), nullptr},
        {"rate-1.ogg", ogg_vorbis_at(dir, 1), DECODING},
        {"real.aiff", aiff(2, 16, 44100, data), nullptr},
        {"size-0.aiff", aiff(2, 0, 44100, data), DECODING},
        {"size-40.aiff", aiff(2, 40, 44100, data), "format non reconnu : fichier endommagé"},
        {"rate-1.aiff", aiff(2, 16, 1, data), DECODING},
        {"rate-768001.aiff", aiff(2, 16, 768001, data), DECODING},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        testing::write_bytes(path, r.bytes);
        const DecodeResult result = decode_track(path, CachedAnalysis{});
        if (r.refused) {
            EXPECT_TRUE(starts_with(error_of(result), r.refused)) << error_of(result);
        } else {
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
        }
    }
}

// Every sample of the track is within full scale, those that went through the rate
// converter (a stream whose rate changes midway) included: a full-scale square wave rings
// past it in the converter's filter.
TEST(UntrustedFile, ConvertedSamplesStayWithinFullScale) {
    TempFolder dir("rate-bounds");
    auto square = [](int rate) {
        std::vector<float> x(static_cast<std::size_t>(rate) * 2 * 2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 2 / 50) % 2 ? 1.0f : -1.0f;
        return x;
    };
    const Encoding mp3{"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000};
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3");
    ASSERT_EQ(write_media(a, mp3, 44100, 2, square(44100)), "");
    ASSERT_EQ(write_media(b, mp3, 32000, 2, square(32000)), "");
    auto joined = testing::read_bytes(a);
    const auto second = testing::read_bytes(b);
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string path = dir.file("joined.mp3");
    testing::write_bytes(path, joined);
    const DecodeResult result = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
    const TrackAudio& t = *std::get<DecodedTrack>(result).audio;
    EXPECT_EQ(t.sample_rate, 44100u);
    EXPECT_NEAR(static_cast<double>(t.frames) / 44100.0, 4.0, 0.15);
    float peak = 0.0f;
    for (const float v : t.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.9f);
}

// Files from which hardly anything decodes are no tracks: an M4A whose track time scale lies
// gives 2 of its 260 packets (23 ms of a 6-second track).
TEST(UntrustedFile, NearlyEmptyDecodesAreNoTracks) {
    TempFolder dir("near-empty");
    const std::string path = dir.file("vrai.m4a");
    ASSERT_EQ(write_media(path, {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2,
                          testing::channel_tones(2, 6.0, 44100)),
              "");
    auto bytes = testing::read_bytes(path);
    const DecodeResult real = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(real)) << error_of(real);
    // The media header: size, "mdhd", version and flags, two dates, then the time scale.
    std::size_t at = 0;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "mdhd", 4) == 0) {
            at = i + 4 + 4 + 8;
            break;
        }
    ASSERT_NE(at, 0u);
    ASSERT_EQ(bytes[at - 12], 0) << "version 0";
    bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;
    bytes[at + 3] = 1;
    const std::string lying = dir.file("echelle.m4a");
    testing::write_bytes(lying, bytes);
    EXPECT_EQ(error_of(decode_track(lying, CachedAnalysis{})), "aucun son décodé");
}

// A track that decodes beyond the length budget is refused with a text rather than taking the
// memory; the up-front reservation stays within the same budget.
TEST(UntrustedFile, DecodedLengthHasABudget) {
    TempFolder dir("length-budget");
    const std::string path = dir.file("dix.wav");
    ASSERT_EQ(write_media(path, {"wav", "pcm_s16le"}, 44100, 2, testing::channel_tones(2, 10.0, 44100)), "");
    DecodeOptions options;
    options.max_frames = 44100 * 5;
    EXPECT_EQ(error_of(decode_track(path, CachedAnalysis{}, options)), too_long_text(options.max_frames, 44100));
    EXPECT_EQ(too_long_text(MAX_TRACK_FRAMES, 44100), "piste trop longue : plus de 202 min de son");
    options.max_frames = 44100 * 10;
    EXPECT_TRUE(std::holds_alternative<DecodedTrack>(decode_track(path, CachedAnalysis{}, options)));
}

// A chip-music file (VGM for the SN76489, which FFmpeg plays through its synthesiser): a tone
// and 600 waits of 65535 samples, 1.9 KB for 15 minutes of sound, its length in the header or
// not.
std::vector<std::uint8_t> vgm_tone(bool length_in_header) {
    constexpr std::uint32_t WAITS = 600;
    std::vector<std::uint8_t> data = {0x50, 0x8e, 0x50, 0x0f, 0x50, 0x90};  // tone, loudest
    for (std::uint32_t i = 0; i < WAITS; ++i) data.insert(data.end(), {0x61, 0xff, 0xff});
    data.push_back(0x66);  // end of data
    std::vector<std::uint8_t> out = {'V', 'g', 'm', ' '};
    put_le32(out, static_cast<std::uint32_t>(0x40 + data.size() - 4));  // to the end of the file
    put_le32(out, 0x150);                                               // version 1.50
    put_le32(out, 3579545);                                             // the SN76489's clock
    put_le32(out, 0);
    put_le32(out, 0);
    put_le32(out, length_in_header ? 65535 * WAITS : 0);                // samples
    out.resize(0x34, 0);
    put_le32(out, 0x40 - 0x34);  // where the data starts
    out.resize(0x40, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A 1.9 KB file that plays for 15 minutes (330 MB of samples), whether its header says so or
// not, is refused before its samples take memory. Synthesised music is no format the program
// opens, so its name is the refusal; the bound of the decoded length by the file's size stands
// behind it for what the formats it opens could be made to hold.
// A WAV's LIST INFO chunk that claims far more than the file holds, after the audio, around an
// item that claims 2 GB: FFmpeg cleared room for the item's whole claim before reading it, and a
// file of a second of audio cost 2 GB.
TEST(UntrustedFile, AnInfoItemBeyondTheFileCostsNoMemory) {
    TempFolder dir("info-beyond");
    const std::string path = dir.file("plain.wav");
    ASSERT_EQ(write_media(path, {"wav", "pcm_s16le"}, 44100, 2, testing::channel_tones(2, 1.0, 44100)), "");
    std::vector<std::uint8_t> info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0xF0, 0xFF, 0xFF, 0x7F};
    info.insert(info.end(), 64, 'x');
    auto wav = testing::wav_with_chunk(testing::read_bytes(path), "LIST", info);
    const std::size_t list = wav.size() - info.size() - 8;
    for (int i = 0; i < 4; ++i) wav[list + 4 + static_cast<std::size_t>(i)] = std::uint8_t{0xFF} >> (i == 3 ? 1 : 0);
    testing::write_bytes(path, wav);
    const DecodeResult result = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
    EXPECT_EQ(std::get<DecodedTrack>(result).audio->frames, 44100u);
    const auto peak = testing::peak_growth_in_child([&] {
        return std::holds_alternative<DecodedTrack>(decode_track(path, CachedAnalysis{})) ? 1 : 0;
    });
    if (!peak) GTEST_SKIP() << "resident memory is measured on Linux";
    EXPECT_EQ(peak->verdict, 1);
    EXPECT_LT(peak->bytes, 64 * MB);
}

TEST(UntrustedFile, LengthsBeyondTheFileSizeAreRefusedEarly) {
#ifdef _WIN32
    // The Windows build's FFmpeg has no synthesiser to recognise it by.
    constexpr const char* CHIP_MUSIC = "format non reconnu : valeur impossible dans le fichier";
#else
    constexpr const char* CHIP_MUSIC = "format non pris en charge : musique de console de jeu";
#endif
    TempFolder dir("absurd-length");
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Row rows[] = {
        {"annoncee.vgm", vgm_tone(true), CHIP_MUSIC},
        {"muette.vgm", vgm_tone(false), CHIP_MUSIC},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        testing::write_bytes(path, r.bytes);
        EXPECT_EQ(error_of(decode_track(path, CachedAnalysis{})), r.text);
        const auto peak = testing::peak_growth_in_child([&] {
            return std::holds_alternative<DecodedTrack>(decode_track(path, CachedAnalysis{})) ? 1 : 0;
        });
        if (!peak) GTEST_SKIP() << "resident memory is measured on Linux";
        EXPECT_EQ(peak->verdict, 0);
        EXPECT_LT(peak->bytes, 16 * MB);
    }
}

// Bytes after the last block of a WavPack file (an ID3v1 tag, anything) end the audio, as in
// every other format; a block that is not one in the middle of the file is damage, read past:
// the track is as long as the undamaged one, that block's half second silent.
TEST(UntrustedFile, WavPackKeepsItsAudioBeforeTrailingBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build plays no WavPack";
#endif
    TempFolder dir("wavpack-tail");
    const std::string clean = dir.file("propre.wv");
    ASSERT_EQ(write_media(clean, {"wv", "wavpack"}, 44100, 2, testing::channel_tones(2, 3.0, 44100)), "");
    const auto bytes = testing::read_bytes(clean);
    const DecodeResult reference = decode_track(clean, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(reference)) << error_of(reference);
    const std::uint64_t frames = std::get<DecodedTrack>(reference).audio->frames;

    std::vector<std::uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, ' ');
    std::vector<std::uint8_t> junk(3000);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const auto& tail : {id3v1, junk}) {
        SCOPED_TRACE(tail.size());
        auto tagged = bytes;
        tagged.insert(tagged.end(), tail.begin(), tail.end());
        const std::string path = dir.file("suivi.wv");
        testing::write_bytes(path, tagged);
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
        EXPECT_EQ(std::get<DecodedTrack>(r).audio->frames, frames);
    }
    auto broken = bytes;
    std::size_t middle = broken.size() / 2;
    while (middle + 4 < broken.size() && std::memcmp(&broken[middle], "wvpk", 4) != 0) ++middle;
    ASSERT_LT(middle + 4, broken.size());
    broken[middle] = 'x';
    const std::string path = dir.file("milieu.wv");
    testing::write_bytes(path, broken);
    const DecodeResult r = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
    const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
    EXPECT_EQ(t.frames, frames);
    std::size_t silent = 0;
    for (std::size_t i = 0; i < t.frames; ++i) silent += t.samples[2 * i] == 0.0f && t.samples[2 * i + 1] == 0.0f;
    EXPECT_GE(silent, 22050u);
    EXPECT_LT(silent, 2u * 22050u);
}

// A file with no real sound in it is no track: float samples of 1e30 (damage, silenced) give
// nothing to play. A quiet real track and a track of digital silence still load.
TEST(UntrustedFile, NoRealSoundIsNoTrack) {
    TempFolder dir("no-sound");
    struct Row {
        const char* what;
        float value;  // every sample; a quiet tone when 0 < value < 1e-2
        Encoding enc;
        bool loads;
    };
    const Row rows[] = {
        {"floats of 1e30", 1e30f, {"wav", "pcm_f32le"}, false},
        {"floats of -1e30", -1e30f, {"wav", "pcm_f32le"}, false},
        {"a tone at -60 dBFS", 1e-3f, {"wav", "pcm_s16le"}, true},
        {"a float tone at -100 dBFS", 1e-5f, {"wav", "pcm_f32le"}, true},
        {"digital silence", 0.0f, {"wav", "pcm_s16le"}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> x = testing::channel_tones(2, 6.0, 44100, 440.0, 220.0, r.value < 1e-2f ? r.value : 0.0f);
        if (r.value >= 1e-2f || r.value < 0.0f) std::fill(x.begin(), x.end(), r.value);
        const std::string path = dir.file("son.wav");
        ASSERT_EQ(write_media(path, r.enc, 44100, 2, x), "");
        const DecodeResult result = decode_track(path, CachedAnalysis{});
        if (r.loads) {
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
            EXPECT_EQ(std::get<DecodedTrack>(result).audio->frames, 6u * 44100u);
        } else {
            EXPECT_EQ(error_of(result), "aucun son décodé");
        }
    }
}


// The deck's load, its cover left out, of a file written at `path` with these bytes.
DecodeResult deck_load(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testing::write_bytes(path, bytes);
    DecodeOptions options;
    options.cover = false;
    return decode_track(path, CachedAnalysis{}, options);
}

// Tags of far more entries than any real file (FFmpeg's metadata store pays for them in the
// square of their number: a minute and more): the deck still loads the audio around them, and
// the cover step, which opens the file again, ends at once.
TEST(UntrustedFile, TagFloodsAreLeftOut) {
    TempFolder dir("tag-floods");
    const std::string mp3_path = dir.file("plain.mp3"), flac_path = dir.file("plain.flac");
    ASSERT_EQ(write_media(mp3_path, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2,
                          testing::channel_tones(2, 2.0, 44100)),
              "");
    const std::string ogg_path = dir.file("plain.ogg"), wav_path = dir.file("plain.wav"), aiff_path = dir.file("plain.aiff");
    const auto tones = testing::channel_tones(2, 2.0, 44100);
    ASSERT_EQ(write_media(flac_path, {"flac", "flac"}, 44100, 2, tones), "");
    ASSERT_EQ(write_media(ogg_path, {"ogg", "libvorbis"}, 44100, 2, tones), "");
    ASSERT_EQ(write_media(wav_path, {"wav", "pcm_s16le"}, 44100, 2, tones), "");
    ASSERT_EQ(write_media(aiff_path, {"aiff", "pcm_s16be"}, 44100, 2, tones), "");
    const std::string aac_path = dir.file("plain.aac");
    ASSERT_EQ(write_media(aac_path, {"adts", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2, tones), "");
    auto aac = testing::read_bytes(aac_path);
    const std::string m4a_path = dir.file("plain.m4a");
    ASSERT_EQ(write_media(m4a_path, {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2, tones), "");
    const auto ape = testing::ape_tag(65536);  // the most FFmpeg reads
    aac.insert(aac.end(), ape.begin(), ape.end());
    const auto mp3 = testing::read_bytes(mp3_path);
    auto before_mp3 = [&](std::vector<std::uint8_t> tag) {
        tag.insert(tag.end(), mp3.begin(), mp3.end());
        return tag;
    };
    constexpr std::size_t FLOOD = 100000;
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
    };
    const Row rows[] = {
        {"txxx.mp3", before_mp3(testing::id3v2_flood(FLOOD, testing::Id3Frame::txxx))},
        {"comm.mp3", before_mp3(testing::id3v2_flood(FLOOD, testing::Id3Frame::comm))},
        {"comments.flac", testing::flac_with_comments(testing::read_bytes(flac_path), testing::distinct_comments(FLOOD))},
        {"comments.ogg", testing::ogg_vorbis_with_comments(testing::read_bytes(ogg_path), testing::distinct_comments(FLOOD))},
        {"info.wav", testing::wav_with_info_items(testing::read_bytes(wav_path), FLOOD)},
        {"ape.aac", aac},
        // Not counted before the opening: it outruns its budget, and the file opens again
        // without its tags.
        {"id3.aiff", testing::aiff_with_chunk(testing::read_bytes(aiff_path), "ID3 ",
                                              testing::id3v2_flood(FLOOD, testing::Id3Frame::txxx))},
        {"freeform.m4a", testing::mp4_with_freeform_items(testing::read_bytes(m4a_path), FLOOD)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        const DecodeResult result = deck_load(path, r.bytes);
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
        EXPECT_NEAR(static_cast<double>(std::get<DecodedTrack>(result).audio->frames), 2.0 * 44100, 4608.0);
        EXPECT_FALSE(file_cover_thumbnail(path, DECK_COVER_SIZE));
    }
}

// The tags that the whole demux of a file hands on: those of the file and its streams once it
// is open, and those of every later link or update that comes with the packets.
std::size_t tags_demuxed(const std::string& path) {
    auto opened = MediaFile::open(path);
    auto* media = std::get_if<MediaFile>(&opened);
    if (!media) return 0;
    AVFormatContext* format = media->format();
    std::size_t entries = static_cast<std::size_t>(av_dict_count(format->metadata));
    for (unsigned i = 0; i < format->nb_streams; ++i)
        entries += static_cast<std::size_t>(av_dict_count(format->streams[i]->metadata));
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        std::size_t size = 0;
        if (const std::uint8_t* update = av_packet_get_side_data(packet, AV_PKT_DATA_METADATA_UPDATE, &size)) {
            AVDictionary* dict = nullptr;
            if (av_packet_unpack_dictionary(update, size, &dict) >= 0) entries += static_cast<std::size_t>(av_dict_count(dict));
            av_dict_free(&dict);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return entries;
}

// Tags that FFmpeg reads after the opening, or inside chunks the opening passes over: the
// later links of a chained Ogg file (one flooded, or many of a thousand comments each, each
// under the limit), the Tags elements of Matroska and WebM (whatever the file's name), and ID3
// chunks inside WAV and AIFF. None reaches FFmpeg's store of tags beyond the limit of one tag,
// all of them together, and the deck still decodes the whole audio, every link of it.
TEST(UntrustedFile, TagFloodsAfterTheOpeningAreLeftOut) {
    TempFolder dir("later-floods");
    const auto tones = testing::channel_tones(2, 1.0, 44100);
    auto encoded = [&](const char* name, const Encoding& enc, const std::vector<float>& samples) {
        const std::string path = dir.file(name);
        EXPECT_EQ(write_media(path, enc, 44100, 2, samples), "") << name;
        return testing::read_bytes(path);
    };
    const auto ogg = encoded("plain.ogg", {"ogg", "libvorbis"}, tones);
    const auto short_ogg = encoded("short.ogg", {"ogg", "libvorbis"}, testing::channel_tones(2, 0.1, 44100));
    const auto mka = encoded("plain.mka", {"matroska", "flac"}, tones);
    const auto webm = encoded("plain.webm", {"webm", "libvorbis"}, tones);
    const auto wav = encoded("plain.wav", {"wav", "pcm_s16le"}, tones);
    const auto aiff = encoded("plain.aiff", {"aiff", "pcm_s16be"}, tones);
    constexpr std::size_t FLOOD = 5000;  // beyond the limit, and cheap enough to read whole
    const auto title = testing::matroska_tags({{"TITLE", "Titre"}});
    const auto flood_tags = testing::matroska_tags(testing::distinct_simple_tags(FLOOD));
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        double seconds;  // of audio in the file
    };
    const Row rows[] = {
        {"second-link.ogg",
         testing::chained_ogg(ogg, 2,
                              [&](std::size_t i) {
                                  return i == 0 ? std::vector<std::string>{"TITLE=Premier"} : testing::distinct_comments(FLOOD);
                              }),
         2.0},
        // The same behind a vendor string longer than any encoder's, which hides the count.
        {"long-vendor.ogg",
         [&] {
             auto link = testing::ogg_with_serial(testing::ogg_vorbis_with_comments(ogg, {"TITLE=Premier"}), 1);
             const auto second = testing::ogg_with_serial(
                 testing::ogg_vorbis_with_comments(ogg, testing::distinct_comments(FLOOD), std::string(9000, 'v')), 2);
             link.insert(link.end(), second.begin(), second.end());
             return link;
         }(),
         2.0},
        {"many-links.ogg", testing::chained_ogg(short_ogg, 40, [](std::size_t) { return testing::distinct_comments(1000); }),
         4.0},
        {"simple-tags.mka", testing::matroska_with_elements(mka, {title, flood_tags}), 1.0},
        {"simple-tags-webm.ogg", testing::matroska_with_elements(webm, {flood_tags}), 1.0},
        {"id3-chunk.wav", testing::wav_with_chunk(wav, "id3 ", testing::id3v2_flood(FLOOD, testing::Id3Frame::txxx)), 1.0},
        {"id3-chunk.aiff", testing::aiff_with_chunk(aiff, "ID3 ", testing::id3v2_flood(FLOOD, testing::Id3Frame::txxx)),
         1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        testing::write_bytes(path, r.bytes);
        EXPECT_LE(tags_demuxed(path), std::size_t{2} * MAX_TAG_ENTRIES);
        DecodeOptions options;
        options.cover = false;
        const DecodeResult result = decode_track(path, CachedAnalysis{}, options);
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
        EXPECT_NEAR(static_cast<double>(std::get<DecodedTrack>(result).audio->frames), r.seconds * 44100, 4608.0);
    }
}

// What a file declares beyond any real one, built by FFmpeg's opening in one piece that nothing
// stops: chapters whose numbers fall (each looked up among all before it), cue points out of
// order (each put into the sorted index by moving all after it), thousands of attachments
// (a stream each), and a sample table of more samples than the file holds bytes (an index
// entry of 24 bytes each). None is built beyond what a real file holds; the deck still plays
// the audio of each file that has its audio, and refuses the one whose table is damage.
TEST(UntrustedFile, ChaptersIndexesAndSampleTablesBeyondAnyRealFileAreNotBuilt) {
    TempFolder dir("declared-floods");
    const auto tones = testing::channel_tones(2, 1.0, 44100);
    auto encoded = [&](const char* name, const Encoding& enc) {
        const std::string path = dir.file(name);
        EXPECT_EQ(write_media(path, enc, 44100, 2, tones), "") << name;
        return testing::read_bytes(path);
    };
    const auto mka = encoded("plain.mka", {"matroska", "flac"});
    const auto m4a = encoded("plain.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000});
    constexpr std::size_t FLOOD = 5000;  // beyond the limit, and cheap enough to build whole
    const auto simple_tags = testing::matroska_tags(testing::distinct_simple_tags(FLOOD));
    auto put_be = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
    };
    // The muxer's segment: after the EBML header (a 1-byte size), its identifier and a size of 8 bytes.
    const std::size_t segment = 4 + 1 + (mka[4] & 0x7F), segment_body = segment + 12;
    // An index of elements whose one entry points at `tags`, hidden within a Void after it.
    auto indexed = [&](const std::vector<std::uint8_t>& tags) {
        std::vector<std::uint8_t> seek = testing::ebml_element(0x53AB, {0x12, 0x54, 0xC3, 0x67});
        const auto position = testing::ebml_element(0x53AC, std::vector<std::uint8_t>(8, 0xAB));
        seek.insert(seek.end(), position.begin(), position.end());
        const auto index = testing::ebml_element(0x114D9B74, testing::ebml_element(0x4DBB, seek));
        auto out = testing::matroska_with_elements(mka, {index, testing::ebml_element(0xEC, tags)});
        const auto at = static_cast<std::size_t>(std::search(out.begin(), out.end(), index.begin(), index.end()) - out.begin());
        put_be(out, at + index.size() - 8, at + index.size() + 9 - segment_body, 8);
        return out;
    };
    // The tags, then a child whose size runs past everything; the tags and the segment claim
    // 64 MB more than the file holds.
    auto cut_short = [&](std::vector<std::uint8_t> tags) {
        put_be(tags, 5, tags.size() - 12 + (std::uint64_t{64} << 20), 7);
        tags.insert(tags.end(), {0x67, 0xC8, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        auto out = testing::matroska_with_elements(mka, {tags});
        put_be(out, segment + 5, out.size() - segment_body + (std::uint64_t{64} << 20), 7);
        return out;
    };
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* refusal;  // null: the audio plays
    };
    const Row rows[] = {
        {"chapters.mka", testing::matroska_with_elements(mka, {testing::matroska_chapters(FLOOD)}), nullptr},
        // Fewer cue points than any limit: out of order, they are not read either.
        {"cues.mka", testing::matroska_with_elements(mka, {testing::matroska_cues(MAX_TAG_ENTRIES / 2)}), nullptr},
        {"cue-flood.webm", testing::matroska_with_elements(mka, {testing::matroska_cues(FLOOD)}), nullptr},
        {"attachments.mka", testing::matroska_with_elements(mka, {testing::matroska_attachments(FLOOD)}), nullptr},
        {"samples.m4a", testing::mp4_with_sample_count(m4a, 1, 20'000'000), "format non reconnu : fichier endommagé"},
        // Tables of times and of chunk offsets for which FFmpeg asks room at once (2 GB here).
        {"times.m4a", testing::mp4_with_table_count(m4a, "stts", 0x10000001), "format non reconnu : fichier endommagé"},
        {"offsets.m4a", testing::mp4_with_table_count(m4a, "stco", 0x20000000), "format non reconnu : fichier endommagé"},
        // Tags that FFmpeg finds otherwise than one child after the other: past a child whose
        // size runs beyond the segment (it looks for the next child's identifier), where the
        // index of elements points (within a Void here), and in a file cut short, whose
        // segment and tags claim more than it holds, up to a child that cannot be read (past
        // which it finds the audio).
        {"after-damage.mka", testing::matroska_with_elements(mka, {{0xEC, 0x01, 0, 0, 0, 0x10, 0, 0, 0}, simple_tags}), nullptr},
        {"indexed.mka", indexed(simple_tags), nullptr},
        {"cut-short.mka", cut_short(simple_tags), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        const DecodeResult result = deck_load(path, r.bytes);
        if (r.refusal) {
            EXPECT_EQ(error_of(result), r.refusal);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
        EXPECT_NEAR(static_cast<double>(std::get<DecodedTrack>(result).audio->frames), 44100.0, 4608.0);
        auto opened = MediaFile::open(path);
        auto* media = std::get_if<MediaFile>(&opened);
        ASSERT_TRUE(media);
        const AVFormatContext* format = media->format();
        EXPECT_LE(format->nb_chapters, MAX_TAG_ENTRIES);
        EXPECT_LE(static_cast<unsigned>(av_dict_count(format->metadata)), MAX_TAG_ENTRIES);
        EXPECT_LE(format->nb_streams, 1u + MAX_TAG_ENTRIES / 8);
        // The index holds only the places of the packets read so far (the stream information's).
        for (unsigned i = 0; i < format->nb_streams; ++i) EXPECT_LE(avformat_index_get_entries_count(format->streams[i]), 16);
    }
}

// The opening's budget ends with the opening: a track whose decoding takes longer than the
// budget (here the thread spends it between the opening and the packets) is read whole.
TEST(UntrustedFile, TheOpeningsBudgetEndsWithTheOpening) {
    TempFolder dir("opening-budget");
    const std::string path = dir.file("long.flac");
    ASSERT_EQ(write_media(path, {"flac", "flac"}, 44100, 2, testing::channel_tones(2, 3.0, 44100)), "");
    for (const bool stream_info : {true, false}) {
        SCOPED_TRACE(stream_info ? "with the stream information" : "read afterwards");
        const double began = thread_cpu_seconds();
        auto opened = MediaFile::open(path, stream_info);
        auto* media = std::get_if<MediaFile>(&opened);
        ASSERT_TRUE(media);
        if (!stream_info) media->read_stream_info();
        volatile double sink = 0.0;
        while (thread_cpu_seconds() < began + 2.0 * MEDIA_OPEN_CPU_SECONDS) sink = sink + 1.0;
        AVPacket* packet = av_packet_alloc();
        std::int64_t samples = 0;
        int r = 0;
        while ((r = av_read_frame(media->format(), packet)) >= 0) {
            samples += packet->duration;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        EXPECT_EQ(r, AVERROR_EOF);
        EXPECT_EQ(samples, 3 * 44100);
    }
}

// IMA ADPCM as QuickTime frames it, in AIFF-C and CAF files, is among the codecs played.
TEST(UntrustedFile, ImaAdpcmInAiffcAndCafIsPlayed) {
    TempFolder dir("ima-adpcm");
    for (const char* muxer : {"aiff", "caf"}) {
        SCOPED_TRACE(muxer);
        const std::string path = dir.file(std::string("ima.") + (std::strcmp(muxer, "aiff") == 0 ? "aifc" : "caf"));
        ASSERT_EQ(write_media(path, {muxer, "adpcm_ima_qt"}, 44100, 2, testing::channel_tones(2, 1.0, 44100)), "");
        DecodeOptions options;
        options.cover = false;
        const DecodeResult result = decode_track(path, CachedAnalysis{}, options);
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << error_of(result);
        EXPECT_NEAR(static_cast<double>(std::get<DecodedTrack>(result).audio->frames), 44100.0, 64.0);
    }
}

}  // namespace
}  // namespace untrusted
}  // namespace quorvane
