#include "analysis/decode.h"
#include "analysis/key.h"
#include "analysis/media.h"
#include "analysis/tempo.h"
#include "core/page_memory.h"

#include "damage.h"
#include "media_writer.h"
#include "tag_floods.h"
#include "support/alloc_guard.h"
#include "support/signals.h"
#include "support/special_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

namespace quorvane {
namespace {

using testing::Encoding;
using testing::TempFolder;
using testing::write_media;

DecodedTrack ok(DecodeResult r) {
    if (const auto* err = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << "decode failed: " << *err;
        return {};
    }
    return std::get<DecodedTrack>(std::move(r));
}

std::string error_of(const DecodeResult& r) {
    const auto* err = std::get_if<std::string>(&r);
    return err ? *err : std::string("(decoded)");
}

[[maybe_unused]] bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One channel of the decoded track.
std::vector<float> channel(const TrackAudio& a, int c) {
    std::vector<float> out(a.frames);
    for (std::size_t i = 0; i < a.frames; ++i) out[i] = a.samples[2 * i + c];
    return out;
}

// Frequency from the rising zero crossings of the middle 80 % of a tone.
double tone_hz(const std::vector<float>& x, std::uint32_t rate) {
    const std::size_t from = x.size() / 10, to = x.size() - x.size() / 10;
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    if (count < 2) return 0.0;
    return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

// A plain 16-bit PCM WAV file, or any format tag with a raw data chunk.
std::vector<std::uint8_t> wav_bytes(std::uint16_t format_tag, std::uint16_t channels,
                                    std::uint32_t rate, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { out.push_back(std::uint8_t(v)); out.push_back(std::uint8_t(v >> 8)); };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(format_tag);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct FormatCase {
    const char* file;
    Encoding enc;
    int rate;
    long slack;  // frames of encoder delay or padding the container may leave in
};

TEST(DecodeTrack, EveryListedFormatAndCodec) {
    TempFolder dir("decode-formats");
    const FormatCase cases[] = {
        {"s16.wav", {"wav", "pcm_s16le"}, 44100, 0},
        {"s24.wav", {"wav", "pcm_s24le"}, 48000, 0},
        {"f32.wav", {"wav", "pcm_f32le"}, 96000, 0},
        {"u8.wav", {"wav", "pcm_u8"}, 22050, 0},
        {"ima.wav", {"wav", "adpcm_ima_wav"}, 44100, 2048},
        {"ms.wav", {"wav", "adpcm_ms"}, 44100, 2048},
        {"s16.aiff", {"aiff", "pcm_s16be"}, 44100, 0},
        {"vorbis.ogg", {"ogg", "libvorbis"}, 44100, 2048},
        {"flac.mka", {"matroska", "flac"}, 48000, 4608},
        {"opus.webm", {"webm", "libopus"}, 48000, 2048},
        {"aac.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2048},
        {"aac.mp4", {"mp4", "aac", AV_SAMPLE_FMT_NONE, 128000}, 48000, 2048},
        {"alac.m4a", {"ipod", "alac"}, 44100, 4096},
        {"alac.caf", {"caf", "alac"}, 44100, 4096},
        {"adts.aac", {"adts", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2048},
        {"flac.flac", {"flac", "flac"}, 44100, 4608},
        {"lame.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000}, 44100, 2304},
        {"layer2.mp2", {"mp2", "mp2", AV_SAMPLE_FMT_NONE, 192000}, 48000, 2304},
    };
    for (const FormatCase& fc : cases) {
        SCOPED_TRACE(fc.file);
        const std::string path = dir.file(fc.file);
        const auto stereo = testing::channel_tones(2, 1.0, fc.rate);
        ASSERT_EQ(write_media(path, fc.enc, fc.rate, 2, stereo), "");
        const DecodeResult r = decode_track(path, std::nullopt);
        const DecodedTrack t = ok(r);
        if (!t.audio) continue;
        EXPECT_EQ(t.audio->sample_rate, static_cast<std::uint32_t>(fc.rate));
        EXPECT_EQ(t.audio->samples.size(), t.audio->frames * 2);
        EXPECT_NEAR(static_cast<double>(t.audio->frames), fc.rate, static_cast<double>(fc.slack));
        EXPECT_NEAR(tone_hz(channel(*t.audio, 0), t.audio->sample_rate), 440.0, 3.0);
        EXPECT_NEAR(tone_hz(channel(*t.audio, 1), t.audio->sample_rate), 660.0, 3.0);
        EXPECT_EQ(t.overview.size(), (t.audio->frames + 255) / 256);
        EXPECT_FALSE(t.cover);
        EXPECT_FALSE(t.bpm);  // one second is too short for a tempo
    }
}

TEST(DecodeTrack, MpegLayerOne) {
    TempFolder dir("decode-mp1");
    const std::string path = dir.file("layer1.mp1");
    testing::write_bytes(path, testing::layer1_tones(125));  // 125 x 384 frames: 1 s
    const DecodedTrack t = ok(decode_track(path, std::nullopt));
    ASSERT_TRUE(t.audio);
    EXPECT_EQ(t.audio->sample_rate, 48000u);
    EXPECT_NEAR(static_cast<double>(t.audio->frames), 48000.0, 1152.0);
    EXPECT_NEAR(tone_hz(channel(*t.audio, 0), 48000), 1500.0, 5.0);
    float right_peak = 0.0f, left_peak = 0.0f;
    for (std::size_t i = 0; i < t.audio->frames; ++i) {
        left_peak = std::max(left_peak, std::fabs(t.audio->samples[2 * i]));
        right_peak = std::max(right_peak, std::fabs(t.audio->samples[2 * i + 1]));
    }
    EXPECT_GT(left_peak, 0.05f);
    EXPECT_EQ(right_peak, 0.0f);
}

TEST(DecodeTrack, ChannelRuleAndSampleConversion) {
    TempFolder dir("decode-channels");
    struct Case {
        const char* file;
        Encoding enc;
        int channels;
        float tolerance;
    };
    const Case cases[] = {
        {"mono.wav", {"wav", "pcm_s16le"}, 1, 1.0f / 16384},
        {"stereo.wav", {"wav", "pcm_s16le"}, 2, 1.0f / 16384},
        {"six.wav", {"wav", "pcm_s16le"}, 6, 1.0f / 16384},
        {"six.flac", {"flac", "flac"}, 6, 1.0f / 16384},
        {"stereo24.wav", {"wav", "pcm_s24le"}, 2, 1e-6f},
        {"stereo-u8.wav", {"wav", "pcm_u8"}, 2, 1.0f / 64},
        {"stereo-f64.wav", {"wav", "pcm_f64le"}, 2, 1e-7f},
    };
    const int rate = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto input = testing::channel_tones(c.channels, 0.5, rate);
        const std::size_t frames = input.size() / static_cast<std::size_t>(c.channels);
        const std::string path = dir.file(c.file);
        ASSERT_EQ(write_media(path, c.enc, rate, c.channels, input), "");
        const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
        if (!t.audio) continue;
        // The frame count is the file's, whatever the channel description says.
        ASSERT_EQ(t.audio->frames, frames);
        const int right = c.channels >= 2 ? 1 : 0;
        float worst_l = 0.0f, worst_r = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            worst_l = std::max(worst_l, std::fabs(t.audio->samples[2 * i] - input[i * c.channels]));
            worst_r = std::max(worst_r, std::fabs(t.audio->samples[2 * i + 1] - input[i * c.channels + right]));
        }
        EXPECT_LE(worst_l, c.tolerance);
        EXPECT_LE(worst_r, c.tolerance);
        if (c.channels == 1) {
            EXPECT_EQ(t.audio->samples[200], t.audio->samples[201]);
        }
    }

    // Half scale converts exactly: 16384 in 16 bits, 0x400000 in 24 bits, 192 in 8 bits.
    for (const char* codec : {"pcm_s16le", "pcm_s24le", "pcm_u8", "pcm_f32le"}) {
        SCOPED_TRACE(codec);
        const std::string path = dir.file(std::string("half-") + codec + ".wav");
        ASSERT_EQ(write_media(path, {"wav", codec}, rate, 2, std::vector<float>(64, 0.5f)), "");
        const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
        if (!t.audio) continue;
        ASSERT_EQ(t.audio->frames, 32u);
        for (float v : t.audio->samples) ASSERT_EQ(v, 0.5f);
    }
}

TEST(DecodeTrack, AHeaderClaimingHoursKeepsOnlyTheRealLength) {
    TempFolder dir("decode-claim");
    std::vector<std::uint8_t> pcm(44100 * 4 * 2);  // 2 s of 16-bit stereo
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) pcm[i + 1] = static_cast<std::uint8_t>(i / 200);
    auto bytes = wav_bytes(1, 2, 44100, pcm);
    for (std::size_t at : {std::size_t{4}, std::size_t{40}})  // RIFF and data sizes: 4 GiB
        for (int i = 0; i < 4; ++i) bytes[at + i] = 0xFF;
    const std::string path = dir.file("longue.wav");
    testing::write_bytes(path, bytes);
    const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
    ASSERT_TRUE(t.audio);
    EXPECT_EQ(t.audio->frames, 88200u);
    EXPECT_EQ(t.audio->samples.capacity(), t.audio->samples.size());  // no room kept past the end
}

// A header that lies about the length (and the rate) costs no more memory up front than the
// file can hold: a PCM file its exact frames, a compressed one a bounded number per byte. A
// length that no file of that size can hold is refused before anything decodes.
TEST(DecodeTrack, ALyingHeaderReservesNoMoreThanTheFileCanHold) {
    TempFolder dir("decode-reserve");
    std::vector<float> tone(2 * 22050);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i / 2));
    std::vector<std::uint8_t> pcm(22050 * 4);  // 0.5 s of 16-bit stereo at 44.1 kHz
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) pcm[i + 1] = static_cast<std::uint8_t>(i / 300);
    auto lying_wav = [&](std::uint16_t channels, std::uint32_t rate) {
        auto bytes = wav_bytes(1, channels, rate, pcm);
        for (std::size_t at : {std::size_t{4}, std::size_t{40}})  // RIFF and data sizes: 4 GiB
            for (int i = 0; i < 4; ++i) bytes[at + i] = 0xFF;
        return bytes;
    };
    auto flac = [&](const std::vector<float>& samples, bool lying) {
        const std::string path = dir.file("vrai.flac");
        EXPECT_EQ(write_media(path, {"flac", "flac"}, 44100, 2, samples), "");
        auto bytes = testing::read_bytes(path);
        if (lying) {  // the stream information's 36-bit count of frames, all ones: about 18 days
            bytes[21] |= 0x0F;
            for (std::size_t i = 22; i < 26; ++i) bytes[i] = 0xFF;
        }
        return bytes;
    };
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::uint64_t frames;
        // Decoded bytes the file can give per byte of its own; none where it compresses
        // beyond the estimate, so the samples grow as they decode.
        std::optional<std::size_t> bytes_per_file_byte;
    };
    const Case cases[] = {
        {"stereo.wav", lying_wav(2, 44100), 22050, 2},
        {"mono-768khz.wav", lying_wav(1, 768000), 44100, 4},  // the rate lies too
        {"tone.flac", flac(tone, false), 22050, 64},
        {"silence.flac", flac(std::vector<float>(2 * 441000), false), 441000, std::nullopt},
    };
    {
        const std::string path = dir.file("dix-huit-jours.flac");
        const auto bytes = flac(tone, true);
        testing::write_bytes(path, bytes);
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), fmt::format("durée impossible : 25971 min annoncées pour {} Ko",
                                                         (bytes.size() + 1023) / 1024));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        testing::write_bytes(path, c.bytes);
        DecodeResult r;
        std::size_t largest = 0;
        {
            page_take_largest_request();
            testing::AudioThreadGuard guard;
            r = decode_track(path, CachedAnalysis{});
            largest = std::max(guard.largest_allocation(), page_take_largest_request());
        }
        const DecodedTrack t = ok(std::move(r));
        ASSERT_TRUE(t.audio);
        EXPECT_EQ(t.audio->frames, c.frames);
        if (c.bytes_per_file_byte) {
            EXPECT_LE(largest, c.bytes.size() * *c.bytes_per_file_byte + (std::size_t{128} << 10));
        }
    }
}

TEST(DecodeTrack, SamplesStayWithinFullScale) {
    TempFolder dir("decode-bounds");
    // One float WAV packet per case (FFmpeg reads 4096 bytes per packet: 512 stereo frames).
    struct Case { float value; float left_as; float rest_as; };
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.25f},
        {std::numeric_limits<float>::infinity(), 0.0f, 0.25f},
        {1.5f, 1.0f, 0.25f},          // a lossy overshoot is only bounded
        {-1.5f, -1.0f, 0.25f},
        {15080.0f, 0.0f, 0.0f},       // damage: the whole buffer is silence
    };
    // Stereo takes the straight interleaved path, mono the frame-by-frame one; 1024 samples
    // per packet either way.
    for (const int channels : {2, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.value << ", " << channels << " channel(s)");
            std::vector<float> x(1024 * 3, 0.25f);
            x[1024 + 10] = c.value;
            const std::string path = dir.file("bornes.wav");
            ASSERT_EQ(write_media(path, {"wav", "pcm_f32le"}, 44100, channels, x), "");
            const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
            ASSERT_TRUE(t.audio);
            // Where input sample i lands in the stereo track (its left side).
            const auto at = [&](std::size_t i) { return channels == 2 ? i : 2 * i; };
            ASSERT_EQ(t.audio->samples.size(), at(x.size()));
            EXPECT_EQ(t.audio->samples[at(1024 + 10)], c.left_as);
            EXPECT_EQ(t.audio->samples[at(1024 + 11)], c.rest_as);
            EXPECT_EQ(t.audio->samples[at(1023)], 0.25f);
            EXPECT_EQ(t.audio->samples[at(2048)], 0.25f);
        }
}

// Peak of FFmpeg's own decode of a file, as the command-line tool gives it.
float ffmpeg_peak(const std::string& path) {
    float peak = 0.0f;
    for (const float v : testing::ffmpeg_stereo(path)) peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST(DecodeTrack, DamagedMp3GainGivesSilenceNotABlast) {
    TempFolder dir("decode-blast");
    const int rate = 44100;
    // A quiet track (-40 dBFS), as damaged files usually are only in a few frames.
    const auto stereo = testing::channel_tones(2, 4.0, rate, 440.0, 220.0, 0.01f);
    const std::string clean = dir.file("propre.mp3");
    ASSERT_EQ(write_media(clean, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000}, rate, 2, stereo), "");
    auto bytes = testing::read_bytes(clean);
    // The global gain of the first granule's left channel in every MPEG-1 Layer III stereo frame
    // without CRC from 40 % to 50 % of the file is set to its highest value (side information
    // bits 41 to 48 after the 4-byte header).
    int damaged = 0;
    for (std::size_t at = bytes.size() * 4 / 10; at + 8 < bytes.size() * 5 / 10; ++at) {
        if (bytes[at] != 0xFF || (bytes[at + 1] & 0xFE) != 0xFA) continue;
        const std::size_t bit = (at + 4) * 8 + 41;
        for (int b = 0; b < 8; ++b) {
            const std::size_t k = bit + static_cast<std::size_t>(b);
            bytes[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
        }
        ++damaged;
        at += 400;  // frames are 626 or 627 bytes long
    }
    ASSERT_GT(damaged, 5);
    const std::string broken = dir.file("abimee.mp3");
    testing::write_bytes(broken, bytes);
    ASSERT_GT(ffmpeg_peak(broken), 100.0f) << "the damage must reach the decoder";

    const DecodedTrack t = ok(decode_track(broken, CachedAnalysis{}));
    const DecodedTrack c = ok(decode_track(clean, CachedAnalysis{}));
    ASSERT_TRUE(t.audio && c.audio);
    EXPECT_EQ(t.audio->frames, c.audio->frames) << "the rest of the track keeps its timing";
    float peak = 0.0f;
    for (const float v : t.audio->samples) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.05f);
}

// Offset of the payload of the first top-level MP4 box of this type, and its end.
std::pair<std::size_t, std::size_t> mp4_box(const std::vector<std::uint8_t>& b, const char* type) {
    for (std::size_t at = 0; at + 8 <= b.size();) {
        const std::size_t size = (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) |
                                 (std::size_t{b[at + 2]} << 8) | b[at + 3];
        if (size < 8) break;
        if (std::memcmp(&b[at + 4], type, 4) == 0) return {at + 8, std::min(at + size, b.size())};
        at += size;
    }
    return {0, 0};
}

TEST(DecodeTrack, OnlyRegularFilesAreOpened) {
    TempFolder dir("decode-special");
    testing::SpecialFiles special(testing::utf8_path(dir.file("")), "tube");
    ASSERT_TRUE(special.has_pipe());
    for (const std::string& path : special.paths()) {
        SCOPED_TRACE(path);
        auto result = std::async(std::launch::async, [&] { return decode_track(path, std::nullopt); });
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the decode is stuck on the file";
            special.release();
        }
        const std::string refusal = error_of(result.get());
#ifdef _WIN32
        // Windows names its pipes outside the folders: some are not found at all.
        EXPECT_TRUE(starts_with(refusal, "pas un fichier ordinaire : ") || starts_with(refusal, "fichier introuvable : "))
            << refusal;
#else
        EXPECT_EQ(refusal, path == special.paths().front() ? "pas un fichier ordinaire : tube"
                                                           : "pas un fichier ordinaire : périphérique");
#endif
    }
    EXPECT_EQ(error_of(decode_track(dir.file(""), std::nullopt)), "pas un fichier ordinaire : dossier");
}

TEST(DecodeTrack, AMalformedPacketCostsOnlyThatPacket) {
    // AAC and ALAC decoders answer damaged packets with other codes than "invalid data"
    // (operation not permitted, patch welcome, codes without a name).
    TempFolder dir("decode-packets");
    const int rate = 44100;
    const double seconds = 3.0;
    const auto stereo = testing::channel_tones(2, seconds, rate);
    const long full = static_cast<long>(seconds * rate);
    struct Case { const char* file; Encoding enc; };
    const Case cases[] = {
        {"aac.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 192000}},
        {"alac.m4a", {"ipod", "alac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        ASSERT_EQ(write_media(path, c.enc, rate, 2, stereo), "");
        const auto clean = testing::read_bytes(path);
        const auto [data, end] = mp4_box(clean, "mdat");
        ASSERT_LT(data, end);
        // Random 4-byte overwrites in the audio data past the first 15 % of the file.
        const std::size_t from = std::max(data, clean.size() * 15 / 100);
        ASSERT_LT(from + 4, end);
        std::uint32_t state = 2026;
        auto next = [&] { return state = state * 1664525u + 1013904223u; };
        for (int copy = 0; copy < 60; ++copy) {
            auto bytes = clean;
            const std::size_t at = from + next() % (end - from - 4);
            for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(next() >> 24);
            const std::string broken = dir.file("abime.m4a");
            testing::write_bytes(broken, bytes);
            SCOPED_TRACE(at);
            const DecodedTrack t = ok(decode_track(broken, CachedAnalysis{}));
            if (t.audio) {
                EXPECT_GT(t.audio->frames, static_cast<std::uint64_t>(full * 0.9));
                float peak = 0.0f;
                for (const float v : t.audio->samples) peak = std::max(peak, std::fabs(v));
                EXPECT_LE(peak, 1.0f);
            }
        }
    }
}

// Every refusal in the interface's words, with what the user can act on.
TEST(DecodeTrack, ErrorTexts) {
    TempFolder dir("decode-errors");
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    std::vector<Row> rows = {
        {"t.bin", {'c', 'e', 'c', 'i', ' ', 'n', '\'', 'e', 's', 't', ' ', 'p', 'a', 's', ' ', 's', 'o', 'n', '\n'},
         "format non reconnu : contenu inconnu"},
        {"vide.mp3", {}, "format non reconnu : fichier vide"},
        // Two bytes of 16-bit stereo: not one whole frame.
        {"tiny.wav", wav_bytes(1, 2, 44100, {0x10, 0x00}), "aucun son décodé"},
        {"inconnu.wav", wav_bytes(0x3A3A, 2, 44100, std::vector<std::uint8_t>(4000, 7)), "codec inconnu"},
        // GSM 6.10 in WAV: a codec FFmpeg decodes, but not one of the program's.
        {"gsm.wav", wav_bytes(0x0031, 1, 8000, std::vector<std::uint8_t>(6500, 0x55)), "codec non pris en charge : gsm_ms"},
        // A picture alone is not a track.
        {"image.png", testing::encode_picture("png", 16, 16), "format non pris en charge : image PNG"},
        {"image.mp3", testing::encode_picture("jpg", 16, 16), "format non pris en charge : image JPEG"},
        // Formats FFmpeg knows but the program does not play are refused by name before anything
        // is decoded: a 2 KB tracker module would decode for hours.
        {"module.mod", testing::tracker_module(), "format non pris en charge : module de tracker"},
    };
    // Containers the tests' FFmpeg writes (not the Windows one), PCM in each, as in a WAV.
    for (const auto& [muxer, file, text] : {std::tuple{"avi", "pcm.avi", "format non pris en charge : avi"},
                                            std::tuple{"w64", "pcm.w64", "format non pris en charge : w64"}}) {
        const std::string path = dir.file(file);
        if (write_media(path, {muxer, "pcm_s16le"}, 44100, 2, testing::channel_tones(2, 1.0, 44100)).empty())
            rows.push_back({file, testing::read_bytes(path), text});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        testing::write_bytes(path, r.bytes);
        const std::string refusal = error_of(decode_track(path, std::nullopt));
#ifdef _WIN32
        // The Windows program's FFmpeg knows no tracker module.
        if (std::string_view(r.file) == "module.mod" && starts_with(refusal, "format non reconnu : ")) continue;
#endif
        EXPECT_EQ(refusal, r.text);
    }
#ifndef _WIN32
    EXPECT_EQ(rows.size(), 10u);
#endif
    EXPECT_EQ(error_of(decode_track(dir.file("absent.wav"), std::nullopt)),
              "fichier introuvable : aucun fichier à cet emplacement");
}

TEST(DecodeTrack, DamagedAndCutFilesKeepWhatDecodes) {
    TempFolder dir("decode-damaged");
    const int rate = 44100;
    const double seconds = 6.0;
    const auto stereo = testing::channel_tones(2, seconds, rate);
    const long full = static_cast<long>(seconds * rate);
    struct Case { const char* file; Encoding enc; };
    const Case cases[] = {
        {"cut.wav", {"wav", "pcm_s16le"}},
        {"cut.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000}},
        {"cut.flac", {"flac", "flac"}},
        {"cut.ogg", {"ogg", "libvorbis"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        ASSERT_EQ(write_media(path, c.enc, rate, 2, stereo), "");
        auto bytes = testing::read_bytes(path);

        // Cut at 60 %.
        const std::string cut = dir.file(std::string("60-") + c.file);
        testing::write_bytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 6 / 10));
        const DecodedTrack t = ok(decode_track(cut, CachedAnalysis{}));
        if (t.audio) {
            EXPECT_GT(t.audio->frames, static_cast<std::uint64_t>(full * 0.5));
            EXPECT_LT(t.audio->frames, static_cast<std::uint64_t>(full * 0.7));
        }

        // 400 bytes of noise in the middle.
        std::uint32_t state = 99;
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<std::uint8_t>(state >> 24);
        }
        const std::string broken = dir.file(std::string("noise-") + c.file);
        testing::write_bytes(broken, bytes);
        const DecodedTrack b = ok(decode_track(broken, CachedAnalysis{}));
        if (b.audio) {
            EXPECT_GT(b.audio->frames, static_cast<std::uint64_t>(full * 0.75));
            EXPECT_LT(b.audio->frames, static_cast<std::uint64_t>(full + 4096));
        }
    }
}

TEST(DecodeTrack, CachedAnalysisSkipsDetection) {
    TempFolder dir("decode-cached");
    const std::uint32_t rate = 44100;
    const std::string path = dir.file("kicks.wav");
    ASSERT_EQ(write_media(path, {"wav", "pcm_s16le"}, rate, 2,
                          signals::to_stereo(signals::kicks(128.0, 0.25, 10.0, rate))),
              "");
    const DecodedTrack detected = ok(decode_track(path, std::nullopt));
    ASSERT_TRUE(detected.bpm);
    EXPECT_NEAR(*detected.bpm, 128.0, 0.05);
    EXPECT_NEAR(detected.first_beat, 0.25, 0.015);

    struct Row { CachedAnalysis cached; };
    for (const CachedAnalysis& c : {CachedAnalysis{std::nullopt, 1.25, 21},
                                    CachedAnalysis{120.5, 0.1, std::nullopt}}) {
        const DecodedTrack t = ok(decode_track(path, c));
        EXPECT_EQ(t.bpm, c.bpm);
        EXPECT_EQ(t.first_beat, c.first_beat);
        EXPECT_EQ(t.key, c.key);
        EXPECT_FALSE(t.overview.empty());
    }
}

TEST(DecodeTrack, ShortTrackGetsAKeyButNoTempo) {
    TempFolder dir("decode-short");
    const std::string path = dir.file("la-mineur.flac");
    ASSERT_EQ(write_media(path, {"flac", "flac"}, 44100, 2,
                          signals::to_stereo(signals::triad({9, true}, 5.0, 44100))),
              "");
    const DecodedTrack t = ok(decode_track(path, std::nullopt));
    EXPECT_FALSE(t.bpm);
    EXPECT_EQ(t.first_beat, 0.0);
    EXPECT_EQ(t.key, 21);
}

TEST(DecodeTrack, RateChangeMidStreamKeepsTheFirstRate) {
    TempFolder dir("decode-rates");
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3");
    const Encoding mp3{"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000};
    ASSERT_EQ(write_media(a, mp3, 44100, 2, testing::channel_tones(2, 2.0, 44100)), "");
    ASSERT_EQ(write_media(b, mp3, 48000, 2, testing::channel_tones(2, 2.0, 48000)), "");
    auto joined = testing::read_bytes(a);
    const auto second = testing::read_bytes(b);
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string path = dir.file("joined.mp3");
    testing::write_bytes(path, joined);

    const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
    ASSERT_TRUE(t.audio);
    EXPECT_EQ(t.audio->sample_rate, 44100u);
    EXPECT_NEAR(static_cast<double>(t.audio->frames) / 44100.0, 4.0, 0.15);
    // The second part plays at its true pitch.
    std::vector<float> left = channel(*t.audio, 0);
    std::vector<float> tail(left.begin() + static_cast<long>(left.size() * 6 / 10), left.end());
    EXPECT_NEAR(tone_hz(tail, 44100), 440.0, 3.0);
}

TEST(DecodeTrack, ExtensionIsOnlyAHint) {
    TempFolder dir("decode-hint");
    const std::string flac = dir.file("piste.flac");
    ASSERT_EQ(write_media(flac, {"flac", "flac"}, 44100, 2, testing::channel_tones(2, 0.5, 44100)), "");
    const auto bytes = testing::read_bytes(flac);
#ifdef _WIN32
    // A Windows name is UTF-16 text: the odd extension is made of text there.
    const char* odd = "bizarre.\xc3\xbf\xc3\xbe";
#else
    const char* odd = "bizarre.\xff\xfe";
#endif
    for (const char* name : {"sans_extension", "mauvaise.wav", odd}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        testing::write_bytes(path, bytes);
        const DecodedTrack t = ok(decode_track(path, CachedAnalysis{}));
        if (t.audio) {
            EXPECT_EQ(t.audio->frames, 22050u);
        }
    }
}

// The overview is built while the samples decode, run by run; it must come out as from the
// whole mono mix at once, and the analysis must see that whole mix, for lengths on and off
// the overview's 256-frame bins and across the runs.
TEST(DecodeTrack, OverviewAndAnalysisSeeTheWholeMonoMix) {
    TempFolder dir("decode-follow");
    const std::uint32_t rate = 44100;
    for (const std::size_t frames : {std::size_t{255}, std::size_t{16384}, std::size_t{16385}, std::size_t{65536},
                                     std::size_t{65537}, std::size_t{441000 + 77}}) {
        SCOPED_TRACE(frames);
        std::vector<float> x = signals::kicks(128.0, 0.1, static_cast<double>(frames) / rate + 0.1, rate);
        x.resize(frames);
        const std::string path = dir.file("kicks.flac");
        ASSERT_EQ(write_media(path, {"flac", "flac"}, rate, 2, signals::to_stereo(x)), "");
        const DecodedTrack detected = ok(decode_track(path, std::nullopt));
        const DecodedTrack cached = ok(decode_track(path, CachedAnalysis{}));
        ASSERT_TRUE(detected.audio);
        ASSERT_EQ(detected.audio->frames, frames);
        const std::vector<float> mono = downmix_to_mono(detected.audio->samples);
        const std::vector<OverviewBin> whole = build_waveform_overview(mono, rate);
        for (const DecodedTrack* t : {&detected, &cached}) {
            ASSERT_EQ(t->overview.size(), whole.size());
            for (std::size_t i = 0; i < whole.size(); ++i) {
                ASSERT_EQ(t->overview[i].peak, whole[i].peak) << i;
                ASSERT_EQ(t->overview[i].rms, whole[i].rms) << i;
                ASSERT_EQ(t->overview[i].low, whole[i].low) << i;
            }
        }
        const auto tempo = detect_tempo(mono, rate);
        EXPECT_EQ(detected.bpm, tempo ? std::optional<double>(tempo->bpm) : std::nullopt);
        EXPECT_EQ(detected.first_beat, tempo ? tempo->first_beat : 0.0);
        EXPECT_EQ(detected.key, detect_key(mono, rate));
    }
}

TEST(DecodeTrack, DownmixAveragesWholeFrames) {
    const std::vector<float> stereo = {1.0f, 0.0f, -0.5f, -0.5f, 0.25f};
    EXPECT_EQ(downmix_to_mono(stereo), (std::vector<float>{0.5f, -0.5f}));
    const SharedTrackAudio audio = alloc_track_audio(SampleBlock(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), 48000);
    EXPECT_EQ(audio.use_count(), 1);
    EXPECT_EQ(audio->frames, 2u);
    EXPECT_EQ(audio->sample_rate, 48000u);
}

// A test program ends through its exit handlers, which destroy the program's statics, while a
// detached worker (the cover thread, a deck load) may still be opening a file; the program
// itself ends without them. What an opening reads must outlive them: the list of codecs each
// opening hands to FFmpeg was read after its destruction, after a library panel test.
namespace ending {
std::atomic<int> openings{0};
std::atomic<bool> stop{false};
std::atomic<bool> stopped{false};
// Made before the exit handler is registered, so removed after it has stopped the worker.
std::optional<TempFolder> folder;

// Registered before the first opening makes its statics, so it runs after their destructors:
// two more openings, then the worker stops.
void let_two_more_openings_run() {
    const int seen = openings.load();
    for (int i = 0; i < 1000 && openings.load() < seen + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (int i = 0; i < 1000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
}  // namespace ending

TEST(MediaOpen, OpeningsWhileTheProcessEndsReadNoFreedMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string path = ending::folder.emplace("media-ending").file("piste.wav");
            if (!testing::write_media(path, {"wav", "pcm_s16le"}, 44100, 2, std::vector<float>(8820, 0.25f)).empty())
                std::_Exit(2);
            std::atexit(ending::let_two_more_openings_run);
            std::thread([path] {
                while (!ending::stop) {
                    if (!std::holds_alternative<MediaFile>(MediaFile::open(path, false))) std::_Exit(3);
                    ++ending::openings;
                }
                ending::stopped = true;
            }).detach();
            while (ending::openings == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane
