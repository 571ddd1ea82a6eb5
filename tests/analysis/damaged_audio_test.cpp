// Damaged audio never plays louder than the music around it, and undamaged audio of every
// kind comes out exactly as FFmpeg decodes it: loud clipped masters, drops after silence,
// sparse hits and quiet tracks alike.
#include "analysis/decode.h"
#include "analysis/test_signals.h"

#include "damage.h"
#include "drop_fixtures.h"
#include "media_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane {
// Named apart from the other decoding tests, whose helpers share the unity build's units.
namespace damaged {
namespace {

using testing::Encoding;
using testing::TempFolder;
using testing::write_media;

std::string error_of(const DecodeResult& r) {
    const auto* err = std::get_if<std::string>(&r);
    return err ? *err : std::string("(decoded)");
}

struct Format {
    const char* file;
    Encoding enc;
    int rate;
};

const Format FORMATS[] = {
    {"t.wav", {"wav", "pcm_s16le"}, 44100},
    {"t.flac", {"flac", "flac"}, 44100},
#ifndef _WIN32  // the Windows build plays no WavPack
    {"t.wv", {"wv", "wavpack"}, 44100},
#endif
    {"t.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, 44100},
    {"t.aac", {"adts", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100},
    {"t.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100},
    {"t.ogg", {"ogg", "libvorbis", AV_SAMPLE_FMT_NONE, 128000}, 44100},
    {"t.opus", {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 96000}, 48000},
    {"alac.m4a", {"ipod", "alac"}, 44100},
};

const Format& format_of(std::string_view file) {
    for (const Format& f : FORMATS) {
        if (file == f.file) return f;
    }
    throw std::logic_error("no such format in the table");
}

std::vector<float> scaled(std::vector<float> mono, float peak) {
    float top = 0.0f;
    for (const float v : mono) top = std::max(top, std::fabs(v));
    for (float& v : mono) v *= peak / top;
    return mono;
}

// Mono signals made stereo, the right a little quieter.
std::vector<float> stereo(const std::vector<float>& mono) {
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = mono[i];
        out[2 * i + 1] = mono[i] * 0.8f;
    }
    return out;
}

std::vector<float> quiet_track(int rate, double seconds = 8.0) {
    const auto r = static_cast<std::uint32_t>(rate);
    std::vector<float> mono = signals::groove(124.0, 0.1, seconds, r);
    signals::mix_into(mono, signals::progression({{0, false}, {9, true}, {5, false}, {7, false}}, seconds / 4, 1, r));
    return scaled(mono, 0.1f);
}

struct Signal {
    const char* what;
    std::vector<float> (*make)(int rate);
};

const Signal SIGNALS[] = {
    {"a quiet track near -20 dBFS", [](int rate) { return stereo(quiet_track(rate)); }},
    {"a loud master clipped at full scale",
     [](int rate) {
         std::vector<float> x = stereo(scaled(quiet_track(rate), 4.0f));
         for (float& v : x) v = std::clamp(v, -1.0f, 1.0f);
         return x;
     }},
    {"a drop after three seconds of silence",
     [](int rate) {
         std::vector<float> x(static_cast<std::size_t>(rate) * 3, 0.0f);
         const std::vector<float> drop = scaled(signals::groove(124.0, 0.0, 5.0, static_cast<std::uint32_t>(rate)), 0.9f);
         x.insert(x.end(), drop.begin(), drop.end());
         return stereo(x);
     }},
    {"a drop after a whispered intro",
     [](int rate) {
         const auto r = static_cast<std::uint32_t>(rate);
         std::vector<float> x = scaled(signals::progression({{2, true}, {5, false}}, 2.5, 1, r), 0.01f);
         const std::vector<float> drop = scaled(signals::groove(128.0, 0.0, 3.0, r), 0.8f);
         x.insert(x.end(), drop.begin(), drop.end());
         return stereo(x);
     }},
    {"sparse kicks in silence",
     [](int rate) { return stereo(signals::kicks(30.0, 0.5, 8.0, static_cast<std::uint32_t>(rate), 0.5f)); }},
    {"a kick intro under a quiet pad",
     [](int rate) {
         const auto r = static_cast<std::uint32_t>(rate);
         std::vector<float> x = signals::kicks(126.0, 0.2, 8.0, r, 0.9f);
         signals::mix_into(x, scaled(signals::progression({{0, true}}, 8.0, 1, r), 0.02f));
         return stereo(x);
     }},
};

// Every clean file of every format decodes exactly as FFmpeg decodes it: nothing of the
// damage checks or the level guard touches music. ALAC in CAF (packets without lengths), and
// ALAC and FLAC in Matroska (times to the millisecond, coarser than a frame) too.
TEST(DamagedAudio, CleanFilesOfEveryKindDecodeExactly) {
    TempFolder dir("clean-table");
    std::vector<Format> formats(std::begin(FORMATS), std::end(FORMATS));
    formats.push_back({"alac.caf", {"caf", "alac"}, 44100});
    formats.push_back({"alac.mka", {"matroska", "alac"}, 44100});
    formats.push_back({"flac.mka", {"matroska", "flac"}, 44100});
    for (const Format& f : formats) {
        for (const Signal& s : SIGNALS) {
            SCOPED_TRACE(::testing::Message() << f.file << ", " << s.what);
            const std::string path = dir.file(f.file);
            ASSERT_EQ(write_media(path, f.enc, f.rate, 2, s.make(f.rate)), "");
            std::vector<float> expected = testing::ffmpeg_stereo(path);
            for (float& v : expected) v = std::clamp(v, -1.0f, 1.0f);  // as the deck bounds a lossy overshoot
            const DecodeResult r = decode_track(path, CachedAnalysis{});
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
            const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
            ASSERT_EQ(t.samples.size(), expected.size());
            std::size_t first_difference = expected.size();
            for (std::size_t i = 0; i < expected.size() && first_difference == expected.size(); ++i)
                if (t.samples[i] != expected[i]) first_difference = i;
            EXPECT_EQ(first_difference, expected.size())
                << "at " << first_difference / 2 << ": " << t.samples[first_difference] << " for "
                << expected[first_difference];
        }
    }
}

struct Levels {
    double peak = 0.0;
    double worst_second_rms = 0.0;
};

Levels levels_of(std::span<const float> samples, std::uint32_t rate) {
    Levels l;
    const std::size_t second = static_cast<std::size_t>(rate) * 2;
    for (std::size_t at = 0; at < samples.size(); at += second) {
        double energy = 0.0;
        for (std::size_t i = at; i < std::min(samples.size(), at + second); ++i) {
            l.peak = std::max(l.peak, std::fabs(static_cast<double>(samples[i])));
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        l.worst_second_rms = std::max(l.worst_second_rms, std::sqrt(energy / static_cast<double>(second)));
    }
    return l;
}

// Ten seconds of lossy and lossless audio with 10 to 10 000 bits flipped in their coded audio,
// their checksums valid (Ogg pages rewritten, MP3 and ADTS frames without CRC, ALAC without
// any): a damaged copy either loads no louder than the undamaged file (loudest sample at most
// 6 dB above its peak, no second more than 3 dB above its loudest) or is refused as damaged.
// Without the damage checks they reach full scale, 20 dB above the music.
TEST(DamagedAudio, DamagedCopiesPlayNoLouderThanTheMusic) {
    TempFolder dir("damaged-copies");
    // Up to 1000 bits (one in 1300) where the decoder finds some of the damage itself, which
    // puts the whole track under suspicion. Vorbis and Opus decode nearly all their damage
    // without a word: from 300 bits on, a third of their packets or more are damaged, and at
    // 10 000 every one is (Opus then shows damage in the first bytes of one packet in twenty).
    // ALAC with 30 bits at seeds 29 and 43: damage is found, and bursts that went unreported
    // lie in enough seconds in a row to keep one another loud, were a second judged by its
    // loudest block.
    struct Damaged {
        const Format& f;
        std::vector<int> flips;
        std::vector<std::uint32_t> seeds = {7u, 11u, 23u};
    };
    const Damaged lossy[] = {{format_of("t.mp3"), {10, 30, 100, 1000}},
                             {format_of("t.aac"), {10, 30, 100, 1000}},
                             {format_of("t.ogg"), {10, 30, 100, 300, 1000, 10000}},
                             {format_of("t.opus"), {10, 30, 100, 300, 1000, 10000}},
                             {format_of("alac.m4a"), {10, 30, 100, 1000}},
                             {format_of("alac.m4a"), {30}, {29u, 43u}}};
    for (const auto& [f, rates, seeds] : lossy) {
        const std::string clean = dir.file(f.file);
        ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(quiet_track(f.rate, 10.0))), "");
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << error_of(good);
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        const Levels reference = levels_of(g.samples, g.sample_rate);
        const auto bytes = testing::read_bytes(clean);
        int loaded = 0;
        for (const int flips : rates) {
            for (const std::uint32_t seed : seeds) {
                SCOPED_TRACE(::testing::Message() << f.file << ", " << flips << " bits, seed " << seed);
                const std::string path = dir.file(std::string("abime-") + f.file);
                testing::write_bytes(path, testing::damaged_copy(f.enc.muxer, bytes, flips, seed));
                const DecodeResult r = decode_track(path, CachedAnalysis{});
                if (const auto* t = std::get_if<DecodedTrack>(&r)) {
                    ++loaded;
                    const Levels l = levels_of(t->audio->samples, t->audio->sample_rate);
                    EXPECT_LE(l.peak, reference.peak * 2.0) << "undamaged: " << reference.peak;
                    EXPECT_LE(l.worst_second_rms, reference.worst_second_rms * std::sqrt(2.0))
                        << "undamaged: " << reference.worst_second_rms;
                } else {
                    EXPECT_EQ(error_of(r).rfind("fichier endommagé", 0), 0u) << error_of(r);
                }
            }
        }
        EXPECT_GT(loaded, 0) << f.file << ": lightly damaged copies still load";
    }
}

// Writes damaged Ogg bytes to `path` with their page checksums made valid again, as a
// re-muxing tool would; returns what FFmpeg decodes of them, clamped as a deck plays it.
std::vector<float> write_damaged_ogg(const std::string& path, std::vector<std::uint8_t>& bytes) {
    testing::fix_ogg_checksums(bytes);
    testing::write_bytes(path, bytes);
    std::vector<float> expected = testing::ffmpeg_stereo(path);
    for (float& v : expected) v = std::clamp(v, -1.0f, 1.0f);
    return expected;
}

// An Opus packet whose first byte was damaged into another frame length (20 ms read as
// 2.5 ms) decodes to whatever its bytes give at that length, and leaves the decoder's state
// off for the packets after it. The page's granule position disagrees with the packets'
// lengths: that packet becomes silence and the track is judged as damaged, which silences
// what spilled over; everything else comes out as FFmpeg decodes it.
TEST(DamagedAudio, AnOpusPacketOfAnotherLengthBecomesSilence) {
    TempFolder dir("opus-length");
    const Format& f = format_of("t.opus");
    const std::string path = dir.file(f.file);
    // Loud enough that what the packet decodes to stays within the music's level.
    ASSERT_EQ(write_media(path, f.enc, f.rate, 2, stereo(scaled(quiet_track(f.rate, 4.0), 0.5f))), "");
    std::vector<std::uint8_t> bytes = testing::read_bytes(path);
    const std::vector<std::size_t> starts = testing::ogg_packet_starts(bytes);
    ASSERT_GT(starts.size(), 102u);
    std::uint8_t& toc = bytes[starts[100]];  // the 99th audio packet, after the two headers
    ASSERT_EQ(toc >> 3, 31) << "CELT, full band, 20 ms";
    toc = static_cast<std::uint8_t>(28 << 3 | (toc & 7));  // the same, 2.5 ms
    const std::vector<float> expected = write_damaged_ogg(path, bytes);
    const DecodeResult r = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
    const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
    ASSERT_EQ(t.samples.size(), expected.size());
    std::size_t first = expected.size(), last = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (t.samples[i] == expected[i]) continue;
        first = std::min(first, i);
        last = i;
    }
    ASSERT_LT(first, expected.size()) << "the packet plays as its bytes decode";
    // The packet and the next few, 20 ms each: a tenth of a second at most.
    EXPECT_LE((last - first) / 2 + 1, static_cast<std::size_t>(f.rate / 10)) << "from frame " << first / 2;
    for (std::size_t i = first; i <= last; ++i) ASSERT_EQ(t.samples[i], 0.0f) << "at frame " << i / 2;
}

// The TOC bytes of Opus packets damaged into another configuration of the same length: CELT
// wideband for full band, mono for stereo, hybrid for CELT. Each decodes to whatever its
// bytes give in that mode, while its neighbours, which agree, keep the stream's. In a file
// where damage shows (here a packet damaged into another length), those packets become
// silence as that one does; everything else comes out as FFmpeg decodes it.
TEST(DamagedAudio, AnOpusPacketOfAnotherConfigurationBecomesSilence) {
    TempFolder dir("opus-config");
    const Format& f = format_of("t.opus");
    const std::string path = dir.file(f.file);
    ASSERT_EQ(write_media(path, f.enc, f.rate, 2, stereo(scaled(quiet_track(f.rate, 6.0), 0.5f))), "");
    std::vector<std::uint8_t> bytes = testing::read_bytes(path);
    const std::vector<std::size_t> starts = testing::ogg_packet_starts(bytes);
    ASSERT_GT(starts.size(), 252u);
    struct Damage {
        std::size_t packet;  // among the audio packets, a second and more apart
        std::uint8_t toc;    // the TOC byte's configuration and stereo flag, shifted
        std::size_t frames;  // the packet's length as damaged
    };
    const Damage damage[] = {
        {60, 28 << 3 | 1 << 2, 120},   // CELT full band 2.5 ms: another length
        {120, 23 << 3 | 1 << 2, 960},  // CELT wideband 20 ms
        {170, 31 << 3, 960},           // CELT full band 20 ms, mono
        {220, 15 << 3 | 1 << 2, 960},  // hybrid full band 20 ms
    };
    for (const Damage& d : damage) {
        std::uint8_t& toc = bytes[starts[d.packet + 2]];
        ASSERT_EQ(toc >> 2, 31 << 1 | 1) << "CELT, full band, 20 ms, stereo";
        toc = static_cast<std::uint8_t>(d.toc | (toc & 3));
    }
    const std::vector<float> expected = write_damaged_ogg(path, bytes);
    const DecodeResult r = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
    const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
    ASSERT_EQ(t.samples.size(), expected.size());
    // What differs from FFmpeg's decoding is silence, in runs a second and more apart: one
    // for each damaged packet, which it covers, with the few packets after it that its noise
    // spilled over, a tenth of a second at most.
    const auto tenth = static_cast<std::size_t>(f.rate / 10);
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // first and last frame
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (t.samples[i] == expected[i]) continue;
        const std::size_t frame = i / 2;
        ASSERT_EQ(t.samples[i], 0.0f) << "at frame " << frame;
        if (runs.empty() || frame > runs.back().second + tenth) runs.emplace_back(frame, frame);
        runs.back().second = frame;
    }
    ASSERT_EQ(runs.size(), std::size(damage));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "packet " << damage[i].packet << ", frames " << runs[i].first << " to "
                                          << runs[i].second);
        EXPECT_GE(runs[i].second - runs[i].first + 1, damage[i].frames);
        EXPECT_LE(runs[i].second - runs[i].first + 1, tenth);
    }
}

// Damage spread over an Opus file shows only where it reaches the first bytes of a packet:
// its TOC byte and frame lengths, the only fields no range coder hides. A copy with damaged
// first bytes in one packet in thirty-five is, by the same share, damaged in several bytes of
// every packet, and is refused, whichever way those first bytes are damaged.
TEST(DamagedAudio, OpusFileWithDamagedPacketHeadersAllOverIsRefused) {
    TempFolder dir("opus-headers");
    const Format& f = format_of("t.opus");
    const std::string clean = dir.file(f.file);
    ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(quiet_track(f.rate, 10.0))), "");
    const std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
    const std::vector<std::size_t> starts = testing::ogg_packet_starts(bytes);
    ASSERT_GT(starts.size(), 500u);
    struct Kind {
        const char* what;
        void (*damage)(std::uint8_t* packet);
    };
    const Kind kinds[] = {
        {"another length (10 ms)", [](std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(30 << 3 | (p[0] & 7)); }},
        {"another configuration (CELT wideband)", [](std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(23 << 3 | (p[0] & 7)); }},
        {"no frames (code 3, a count of 0)",
         [](std::uint8_t* p) {
             p[0] = static_cast<std::uint8_t>(p[0] | 3);
             p[1] = 0;
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<std::uint8_t> damaged = bytes;
        // A packet of another length first: damage found, which puts the configurations on trial.
        kinds[0].damage(&damaged[starts[100]]);
        for (std::size_t packet = 55; packet < 500; packet += 35) k.damage(&damaged[starts[packet]]);
        testing::fix_ogg_checksums(damaged);
        const std::string path = dir.file(std::string("abime-") + f.file);
        testing::write_bytes(path, damaged);
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        EXPECT_EQ(error_of(r).rfind("fichier endommagé", 0), 0u) << error_of(r);
    }
}


using testing::db;
using testing::longest_silence;
using testing::Window;
using testing::window_of;

struct DropFormat {
    const char* file;
    Encoding enc;
    int rate;
    bool checksums;  // every frame carries a checksum its decoder checks
};

const DropFormat DROP_FORMATS[] = {
    {"t.flac", {"flac", "flac"}, 22050, true},
#ifndef _WIN32  // the Windows build plays no WavPack
    {"t.wv", {"wv", "wavpack"}, 22050, true},
#endif
    {"t.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 22050, false},
    {"t.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, 44100, false},
    {"t.ogg", {"ogg", "libvorbis", AV_SAMPLE_FMT_NONE, 128000}, 44100, false},
    {"t.opus", {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 96000}, 48000, false},
    {"alac.m4a", {"ipod", "alac"}, 22050, false},
};

void PrintTo(const DropFormat& f, std::ostream* os) { *os << f.file; }

// `stereo` written to `path` as `f` encodes it and decoded into `decoded`, exactly as FFmpeg
// decodes that file.
::testing::AssertionResult decoded_exactly(const std::string& path, const DropFormat& f, const std::vector<float>& stereo,
                                           DecodeResult& decoded) {
    if (const std::string failure = write_media(path, f.enc, f.rate, 2, stereo); !failure.empty())
        return ::testing::AssertionFailure() << failure;
    decoded = decode_track(path, CachedAnalysis{});
    const auto* t = std::get_if<DecodedTrack>(&decoded);
    if (!t) return ::testing::AssertionFailure() << error_of(decoded);
    std::vector<float> expected = testing::ffmpeg_stereo(path);
    for (float& v : expected) v = std::clamp(v, -1.0f, 1.0f);
    if (!std::equal(expected.begin(), expected.end(), t->audio->samples.begin(), t->audio->samples.end()))
        return ::testing::AssertionFailure() << "the undamaged file decodes otherwise than FFmpeg decodes it";
    return ::testing::AssertionSuccess();
}

// A copy of the file's `bytes` with `count` of its packets that lie before `before` seconds
// damaged (eight bits flipped in each, Ogg checksums made valid again), written beside it and
// decoded; `damaged` tells how many were.
DecodeResult decode_damaged_copy(const TempFolder& dir, const DropFormat& f, std::vector<std::uint8_t> bytes,
                                 const std::vector<testing::PacketBytes>& packets, double before, int count, int& damaged) {
    damaged = testing::damage_packets(bytes, packets, before, count, 8);
    if (std::string_view(f.enc.muxer) == "ogg") testing::fix_ogg_checksums(bytes);
    const std::string path = dir.file(std::string("abime-") + f.file);
    testing::write_bytes(path, bytes);
    return decode_track(path, CachedAnalysis{});
}

// As long as the undamaged file: damaged packets become silence of their length.
::testing::AssertionResult as_long_as(const TrackAudio& damaged, const TrackAudio& clean) {
#ifdef _WIN32
    // (The Windows build's AAC decoder still gives one packet of 1 024 frames more in one of
    // the drop test's files: within the packet that the timing promises, not exact.)
    constexpr std::size_t SLACK = 1024;
#else
    constexpr std::size_t SLACK = 0;
#endif
    const std::size_t longer = std::max(damaged.frames, clean.frames), shorter = std::min(damaged.frames, clean.frames);
    if (longer - shorter <= SLACK) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << damaged.frames << " frames for " << clean.frames;
}

class DamagedIntro : public ::testing::TestWithParam<DropFormat> {};

// A track whose quiet pad (-34 to -14 dBFS) comes before a loud drop (near -1 dBFS) that
// begins at 8 %, 30 % or 50 % of it, damaged in the intro only: a few packets, one in twenty
// or one in eight of the intro's, each with eight bits flipped (Ogg checksums made valid
// again, so that the damage reaches the decoder). The damaged copy loads as long as the
// undamaged one, and every second of its drop is within 1 dB of the undamaged file's, peak and
// RMS, with no silence in it. Where every frame carries a checksum (FLAC, WavPack), what is
// not silence is exactly what the undamaged file decodes to.
TEST_P(DamagedIntro, TheDropKeepsItsLevel) {
    const DropFormat& f = GetParam();
    TempFolder dir("damaged-intro");
    struct Shape {
        double drop_at;
        double intro_db;
    };
    const Shape shapes[] = {{0.08, -14.0}, {0.3, -34.0}, {0.5, -24.0}, {0.5, -14.0}};
    int copies = 0;
    for (const Shape& shape : shapes) {
        const double seconds = 16.0;
        const testing::DropTrack track = testing::drop_track(f.rate, seconds, 1.0 - shape.drop_at, shape.intro_db);
        const std::string clean = dir.file(f.file);
        DecodeResult good;
        ASSERT_TRUE(decoded_exactly(clean, f, track.stereo, good));
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        const std::size_t drop = track.drop_frame * g.sample_rate / static_cast<std::size_t>(f.rate);
        const auto bytes = testing::read_bytes(clean);
        const auto packets = testing::packets_in_file(clean, bytes);
        const double intro_end = static_cast<double>(track.drop_frame) / f.rate - 0.5;
        std::size_t intro_packets = 0;
        for (const auto& p : packets) intro_packets += p.seconds > 0.1 && p.seconds < intro_end;
        for (const std::size_t wanted : {std::size_t{2}, intro_packets / 20, intro_packets / 8}) {
            const int count = static_cast<int>(std::min(wanted, intro_packets));
            if (count == 0) continue;
            ++copies;
            SCOPED_TRACE(::testing::Message() << f.file << ", drop at " << shape.drop_at << ", intro at " << shape.intro_db
                                              << " dBFS, " << count << " damaged packets of " << intro_packets);
            int damaged = 0;
            const DecodeResult r = decode_damaged_copy(dir, f, bytes, packets, intro_end, count, damaged);
            ASSERT_EQ(damaged, count);
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
            const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
            ASSERT_TRUE(as_long_as(t, g));
            for (std::size_t at = drop; at + g.sample_rate / 4 <= g.frames; at += g.sample_rate) {
                SCOPED_TRACE(::testing::Message() << "the drop's second from frame " << at);
                const Window c = window_of(g.samples, at, at + g.sample_rate), d = window_of(t.samples, at, at + g.sample_rate);
                EXPECT_NEAR(db(d.peak, c.peak), 0.0, 1.0);
                EXPECT_NEAR(db(d.rms, c.rms), 0.0, 1.0);
            }
            EXPECT_LE(longest_silence(t.samples, drop), std::max<std::size_t>(64, longest_silence(g.samples, drop)));
            if (f.checksums) {
                std::size_t silenced = 0, changed = 0;
                for (std::size_t i = 0; i < t.samples.size(); ++i) {
                    if (t.samples[i] == g.samples[i]) continue;
                    ++(t.samples[i] == 0.0f ? silenced : changed);
                }
                EXPECT_EQ(changed, 0u);
                EXPECT_GT(silenced, 0u) << "the damaged frames fail their checksums";
            }
        }
    }
    EXPECT_GE(copies, 3) << "intros long enough for damage";
}

class ShortPassageAfterDamage : public ::testing::TestWithParam<DropFormat> {};

// A quiet pad (-34 to -14 dBFS) for ten seconds, damaged in its first three only (two
// packets, or one in eight of them, eight bits flipped in each, Ogg checksums made valid
// again), then a loud passage near -1 dBFS of 0.6 to 2.5 s (kicks at 124 or 90 BPM, each
// decaying between the beats, or a chord held for a second and a half), then the pad again or
// the end of the track. Seven seconds away from the damage, the passage is music however short
// it is: every second of it within 1 dB of the undamaged file's, peak and RMS, and no silence
// in it or after it that the undamaged file does not hold.
TEST_P(ShortPassageAfterDamage, KeepsItsLevel) {
    const DropFormat& f = GetParam();
    TempFolder dir("short-passage-damaged");
    struct Loud {
        testing::PassageKind kind;
        double bpm;
        std::vector<double> seconds;
        const char* what;
    };
    const Loud louds[] = {{testing::PassageKind::kicks, 124.0, {0.6, 1.5, 2.5}, "kicks at 124 BPM"},
                          {testing::PassageKind::kicks, 90.0, {1.0, 2.0}, "kicks at 90 BPM"},
                          {testing::PassageKind::chord, 0.0, {1.5}, "a chord"}};
    struct Around {
        double pad_db;
        double after;  // seconds of the pad after the passage; none: the track ends with it
    };
    const Around arounds[] = {{-34.0, 2.0}, {-24.0, 0.0}, {-14.0, 2.0}};
    constexpr double INTRO_SECONDS = 10.0, DAMAGE_BEFORE = 3.0;
    int found_damaged = 0;
    for (const Loud& loud : louds) {
        for (const double seconds : loud.seconds) {
            for (const Around& around : arounds) {
                SCOPED_TRACE(::testing::Message() << f.file << ", " << std::lround(seconds * 1000.0) << " ms of " << loud.what
                                                  << " after a pad at " << around.pad_db << " dBFS, "
                                                  << (around.after > 0.0 ? "the pad after it" : "the end after it"));
                const testing::PassageTrack track = testing::passage_track(f.rate, INTRO_SECONDS, seconds, around.after,
                                                                           around.pad_db, loud.kind, loud.bpm);
                const std::string clean = dir.file(f.file);
                DecodeResult good;
                ASSERT_TRUE(decoded_exactly(clean, f, track.stereo, good));
                const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
                const std::size_t from = track.from * g.sample_rate / static_cast<std::size_t>(f.rate);
                const std::size_t to = std::min<std::size_t>(g.frames, track.to * g.sample_rate / static_cast<std::size_t>(f.rate));
                const auto bytes = testing::read_bytes(clean);
                const auto packets = testing::packets_in_file(clean, bytes);
                std::size_t early = 0;
                for (const auto& p : packets) early += p.seconds > 0.1 && p.seconds < DAMAGE_BEFORE;
                for (const std::size_t wanted : {std::size_t{2}, early / 8}) {
                    SCOPED_TRACE(::testing::Message() << wanted << " damaged packets of " << early);
                    if (wanted == 0) continue;
                    int damaged = 0;
                    const DecodeResult r =
                        decode_damaged_copy(dir, f, bytes, packets, DAMAGE_BEFORE, static_cast<int>(wanted), damaged);
                    // (WavPack's blocks are long: the first seconds hold fewer than two whole.)
                    ASSERT_GE(damaged, 1);
                    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
                    const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
                    ASSERT_TRUE(as_long_as(t, g));
                    found_damaged += !std::equal(t.samples.begin(), t.samples.begin() + static_cast<std::ptrdiff_t>(2 * from),
                                                 g.samples.begin());
                    for (std::size_t at = from; at < to; at += g.sample_rate) {
                        const std::size_t end = std::min(to, at + g.sample_rate);
                        if (at > from && end - at < g.sample_rate / 4) break;
                        SCOPED_TRACE(::testing::Message() << "the passage's second from frame " << at);
                        const Window c = window_of(g.samples, at, end), d = window_of(t.samples, at, end);
                        EXPECT_NEAR(db(d.peak, c.peak), 0.0, 1.0);
                        EXPECT_NEAR(db(d.rms, c.rms), 0.0, 1.0);
                    }
                    EXPECT_LE(longest_silence(t.samples, from), std::max<std::size_t>(64, longest_silence(g.samples, from)));
                }
            }
        }
    }
    EXPECT_GT(found_damaged, 0) << "damage that reaches the decoded intro";
}

// FLAC and WavPack check every frame: a frame that fails becomes silence, and every frame
// that passes is exactly what was encoded, even a loud hit a second after the damage that
// stands far above the quiet pad around it, as damage in a codec without checksums would.
TEST(DamagedAudio, FramesThatPassTheirChecksumsAreNeverChanged) {
    TempFolder dir("checked-frames");
    for (const DropFormat& f : DROP_FORMATS) {
        if (!f.checksums) continue;
        SCOPED_TRACE(f.file);
        const auto r32 = static_cast<std::uint32_t>(f.rate);
        std::vector<float> mono = scaled(signals::progression({{2, false}, {9, true}}, 3.0, 1, r32), 0.03f);
        std::uint32_t state = 9;
        for (std::size_t i = 0; i < r32 / 8; ++i) {  // a hit of noise, decaying over 125 ms
            state = state * 1664525u + 1013904223u;
            const float decay = std::exp(-static_cast<float>(i) / static_cast<float>(r32 / 30));
            mono[3 * r32 + i] += 0.9f * decay * static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
        }
        const std::string clean = dir.file(f.file);
        ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(mono)), "");
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << error_of(good);
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        const std::vector<float> encoded = testing::ffmpeg_stereo(clean);
        ASSERT_TRUE(std::equal(encoded.begin(), encoded.end(), g.samples.begin(), g.samples.end())) << "undamaged";
        auto bytes = testing::read_bytes(clean);
        const auto packets = testing::packets_in_file(clean, bytes);
        ASSERT_EQ(testing::damage_packets(bytes, packets, 2.9, 1, 8), 1);
        const std::string path = dir.file(std::string("abime-") + f.file);
        testing::write_bytes(path, bytes);
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
        const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
        ASSERT_EQ(t.samples.size(), g.samples.size());
        std::size_t silenced = 0;
        for (std::size_t i = 0; i < t.samples.size(); ++i) {
            if (t.samples[i] == g.samples[i]) continue;
            ASSERT_EQ(t.samples[i], 0.0f) << "at frame " << i / 2;
            ++silenced;
            ASSERT_LT(i / 2, 3u * r32) << "the hit is as encoded";
        }
        EXPECT_GT(silenced, 0u) << "the damaged frame fails its checksum";
    }
}

// Clean files of the codecs whose frames carry no checksum, in which nothing is found
// damaged: a quiet pad (-34 to -14 dBFS) for five seconds, then a loud passage near -1 dBFS of
// 0.6 to 2.5 s (kicks at 124 or 90 BPM, each decaying between the beats, or one chord held),
// then the pad again or the end of the track. However short the passage and however quiet
// the pad around it, the file decodes exactly as FFmpeg decodes it.
class ShortLoudPassage : public ::testing::TestWithParam<DropFormat> {};

TEST_P(ShortLoudPassage, IsNeverSilenced) {
    const DropFormat& f = GetParam();
    TempFolder dir("short-passage");
    const std::string path = dir.file(f.file);
    struct Loud {
        testing::PassageKind kind;
        double bpm;
        const char* what;
    };
    const Loud louds[] = {{testing::PassageKind::kicks, 124.0, "kicks at 124 BPM"},
                          {testing::PassageKind::kicks, 90.0, "kicks at 90 BPM"},
                          {testing::PassageKind::chord, 0.0, "a chord"}};
    struct Around {
        double pad_db;
        double after;  // seconds of the pad after the passage; none: the track ends with it
    };
    const Around arounds[] = {{-34.0, 2.0}, {-14.0, 2.0}, {-24.0, 0.0}};
    for (const Loud& loud : louds) {
        for (const double seconds : {0.6, 1.0, 1.5, 2.0, 2.5}) {
            if (loud.kind == testing::PassageKind::kicks && seconds * loud.bpm / 60.0 < 1.0) continue;  // a single hit
            for (const Around& around : arounds) {
                SCOPED_TRACE(::testing::Message() << f.file << ", " << std::lround(seconds * 1000.0) << " ms of "
                                                  << loud.what << " after a pad at " << around.pad_db << " dBFS, "
                                                  << (around.after > 0.0 ? "the pad after it" : "the end after it"));
                const testing::PassageTrack track =
                    testing::passage_track(f.rate, 5.0, seconds, around.after, around.pad_db, loud.kind, loud.bpm);
                ASSERT_EQ(write_media(path, f.enc, f.rate, 2, track.stereo), "");
                std::vector<float> expected = testing::ffmpeg_stereo(path);
                for (float& v : expected) v = std::clamp(v, -1.0f, 1.0f);
                const DecodeResult r = decode_track(path, CachedAnalysis{});
                ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
                const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
                ASSERT_EQ(t.samples.size(), expected.size());
                // Where the passage lies in the decoded track, give or take the encoder's delay.
                const std::size_t from = track.from * t.sample_rate / static_cast<std::size_t>(f.rate);
                const std::size_t to = track.to * t.sample_rate / static_cast<std::size_t>(f.rate) + t.sample_rate / 10;
                std::size_t in_passage = 0, elsewhere = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    if (t.samples[i] == expected[i]) continue;
                    ++(i / 2 + t.sample_rate / 10 >= from && i / 2 < to ? in_passage : elsewhere);
                }
                EXPECT_EQ(in_passage, 0u) << "samples of the passage changed";
                EXPECT_EQ(elsewhere, 0u) << "samples of the pad changed";
            }
        }
    }
}

std::vector<DropFormat> unchecked_formats() {
    std::vector<DropFormat> out;
    for (const DropFormat& f : DROP_FORMATS)
        if (!f.checksums) out.push_back(f);
    return out;
}

std::string format_name(const ::testing::TestParamInfo<DropFormat>& i) {
    std::string name = i.param.file;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(UncheckedCodecs, ShortLoudPassage, ::testing::ValuesIn(unchecked_formats()), format_name);

INSTANTIATE_TEST_SUITE_P(EveryCodec, DamagedIntro, ::testing::ValuesIn(DROP_FORMATS), format_name);
INSTANTIATE_TEST_SUITE_P(EveryCodec, ShortPassageAfterDamage, ::testing::ValuesIn(DROP_FORMATS), format_name);


// A Vorbis packet cut to half its length inside its page (the page's checksum made valid
// again): the decoder reads the missing bits as zeros and says so only in its log. What it
// decodes of that packet is noise, and so is the start of the next packet's frames, which the
// damaged packet's second half overlaps: every frame where FFmpeg's decoding of the damaged
// file differs from its decoding of the undamaged one is silence here, in one run no longer
// than the two packets, and every other frame is as FFmpeg decodes the undamaged file.
TEST(DamagedAudio, AVorbisPacketCutShortIsSilencedWithWhatOverlapsTheNext) {
    TempFolder dir("vorbis-cut");
    const int rate = 44100;
    const std::string clean = dir.file("propre.ogg");
    ASSERT_EQ(write_media(clean, {"ogg", "libvorbis", AV_SAMPLE_FMT_NONE, 64000}, rate, 2, stereo(quiet_track(rate, 6.0))), "");
    std::vector<float> reference = testing::ffmpeg_stereo(clean);
    for (float& v : reference) v = std::clamp(v, -1.0f, 1.0f);
    std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
    // A packet of one segment in the middle of a page halfway through the file.
    const testing::ByteRanges pages = testing::ogg_audio_ranges(bytes);
    ASSERT_GT(pages.size(), 4u);
    const std::size_t body = pages[pages.size() / 2].first;
    std::size_t header = 0;  // where that page begins
    for (std::size_t at = 0; at + 27 <= bytes.size();) {
        const std::size_t segments = bytes[at + 26];
        if (at + 27 + segments == body) {
            header = at;
            break;
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < segments; ++i) length += bytes[at + 27 + i];
        at += 27 + segments + length;
    }
    const std::size_t segments = bytes[header + 26];
    ASSERT_GT(segments, 4u);
    std::size_t at = body, cut = 0;
    for (std::size_t i = 0; i + 1 < segments; ++i) {
        const std::uint8_t lace = bytes[header + 27 + i];
        const bool whole = lace < 255 && lace > 40 && (i == 0 || bytes[header + 27 + i - 1] < 255);
        if (whole && i >= segments / 2) {
            cut = i;
            break;
        }
        at += lace;
    }
    ASSERT_GT(cut, 0u);
    const std::uint8_t length = bytes[header + 27 + cut];
    bytes[header + 27 + cut] = static_cast<std::uint8_t>(length / 2);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at + length / 2), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    const std::string path = dir.file("coupe.ogg");
    const std::vector<float> damaged = write_damaged_ogg(path, bytes);
    ASSERT_EQ(damaged.size(), reference.size()) << "the packet keeps its length";
    const DecodeResult r = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
    const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
    ASSERT_EQ(t.samples.size(), reference.size());
    std::size_t first = reference.size(), last = 0, noise = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (damaged[i] != reference[i]) {
            ++noise;
            EXPECT_EQ(t.samples[i], 0.0f) << "at frame " << i / 2 << ", where the damage decodes";
        }
        if (t.samples[i] == reference[i]) continue;
        first = std::min(first, i / 2);
        last = i / 2;
    }
    ASSERT_GT(noise, 0u) << "the cut reaches the decoder";
    ASSERT_LT(first, reference.size());
    EXPECT_LE(last - first + 1, 2u * 1024u) << "from frame " << first;
    for (std::size_t f = first; f <= last; ++f) ASSERT_EQ(t.samples[2 * f], 0.0f) << "at frame " << f;
}

// Ogg files with three pages damaged and their checksums left wrong, as a disk leaves them:
// the demuxer drops those pages, and their packets become silence of their length, from the
// pages' granule positions. The track is as long as the undamaged one within a packet, and
// away from the lost pages (a few packets after each, while the decoder finds its feet) it
// plays what the undamaged file plays, at the same place.
TEST(DamagedAudio, LostOggPagesKeepTheTrackTiming) {
    TempFolder dir("ogg-pages");
    for (const Format& f : {format_of("t.ogg"), format_of("t.opus")}) {
        SCOPED_TRACE(f.file);
        const auto r32 = static_cast<std::uint32_t>(f.rate);
        std::vector<float> mono = scaled(signals::groove(124.0, 0.0, 12.0, r32), 0.5f);
        signals::mix_into(mono, scaled(signals::progression({{0, false}, {7, false}}, 6.0, 1, r32), 0.2f));
        const std::string clean = dir.file(f.file);
        ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(mono)), "");
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << error_of(good);
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
        const testing::ByteRanges pages = testing::ogg_audio_ranges(bytes);
        ASSERT_GT(pages.size(), 8u);
        for (const std::size_t page : {pages.size() / 4, pages.size() / 2, pages.size() * 3 / 4})
            bytes[(pages[page].first + pages[page].second) / 2] ^= 0x10;
        const std::string path = dir.file(std::string("pages-") + f.file);
        testing::write_bytes(path, bytes);
        const std::size_t lost = g.samples.size() / 2 - testing::ffmpeg_stereo(path).size() / 2;
        ASSERT_GT(lost, static_cast<std::size_t>(f.rate / 10)) << "the pages are lost";
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
        const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
        EXPECT_NEAR(static_cast<double>(t.frames), static_cast<double>(g.frames), 1024.0) << lost << " frames lost";
        std::size_t off = 0;
        for (std::size_t i = 0; i < std::min(t.samples.size(), g.samples.size()); i += 2)
            off += std::fabs(t.samples[i] - g.samples[i]) > 0.02f;
        EXPECT_LE(off, lost + 3 * 8192) << "frames away from the undamaged file's, of " << g.frames;
    }
}


// Files with a run of their bytes overwritten in the middle, a third of a second's worth from
// inside the packet at 5 s on, with zeros (as a disk's unreadable sector leaves them) or with
// noise: several packets are destroyed, headers and all, and those around them fail their
// checksums or decode as damage. Each becomes silence of its length, from the container's
// times: FLAC frame numbers, WavPack block indexes, the MP4 sample tables, Matroska block
// times (whose reader loses the rest of the cluster too; to the millisecond, and for ALAC
// without lengths), and for MP3 and ADTS the bytes themselves. The track is as long as the
// undamaged one within a packet, and away from the damage (a few packets after it, while a
// lossy decoder finds its feet) it plays what the undamaged file plays, at the same place,
// every second within 1 dB of it, peak and RMS.
TEST(DamagedAudio, OverwrittenBytesKeepTheTrackTiming) {
    struct Case {
        Format format;
        std::size_t packet;  // the frames of one packet
    };
    const Case cases[] = {
        {format_of("t.flac"), 4608},
#ifndef _WIN32  // the Windows build plays no WavPack
        {format_of("t.wv"), 22050},
#endif
        {format_of("t.m4a"), 1024},
        {format_of("t.mp3"), 1152},
        {format_of("t.aac"), 1024},
        {format_of("alac.m4a"), 4096},
        {{"alac.caf", {"caf", "alac"}, 44100}, 4096},
        {{"alac.mka", {"matroska", "alac"}, 44100}, 4096},
        {{"flac.mka", {"matroska", "flac"}, 44100}, 4608},
        {{"opus.webm", {"webm", "libopus", AV_SAMPLE_FMT_NONE, 96000}, 48000}, 960},
    };
    TempFolder dir("overwritten-bytes");
    for (const Case& c : cases) {
        const Format& f = c.format;
        const auto r32 = static_cast<std::uint32_t>(f.rate);
        std::vector<float> mono = scaled(signals::groove(124.0, 0.0, 16.0, r32), 0.5f);
        signals::mix_into(mono, scaled(signals::progression({{0, false}, {7, false}}, 8.0, 1, r32), 0.2f));
        const std::string clean = dir.file(f.file);
        ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(mono)), "") << f.file;
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << f.file << ": " << error_of(good);
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        const std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
        const std::vector<testing::PacketBytes> packets = testing::packets_in_file(clean, bytes);
        ASSERT_GT(packets.size(), 8u) << f.file;
        std::size_t at = 0;
        double from_seconds = 0.0, to_seconds = 0.0;  // the packets the run reaches
        for (const testing::PacketBytes& p : packets) {
            if (p.seconds > 5.0) break;
            at = p.at + p.size / 2;
            from_seconds = p.seconds;
        }
        const std::size_t run = bytes.size() / 48;
        for (const testing::PacketBytes& p : packets)
            if (p.at < at + run) to_seconds = p.seconds;
        for (const bool zeros : {true, false}) {
            SCOPED_TRACE(::testing::Message() << f.file << (zeros ? ", zeros" : ", noise"));
            std::vector<std::uint8_t> b = bytes;
            std::uint32_t state = 11;
            for (std::size_t i = at; i < at + run; ++i) {
                state = state * 1664525u + 1013904223u;
                b[i] = zeros ? 0 : static_cast<std::uint8_t>(state >> 24);
            }
            const std::string path = dir.file(std::string(zeros ? "zeros-" : "noise-") + f.file);
            testing::write_bytes(path, b);
            // What FFmpeg's own reading gives up, beyond the packets the run reaches.
            const std::size_t given_up = g.frames - std::min<std::size_t>(g.frames, testing::ffmpeg_stereo(path).size() / 2);
            const DecodeResult r = decode_track(path, CachedAnalysis{});
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
            const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
            EXPECT_NEAR(static_cast<double>(t.frames), static_cast<double>(g.frames), static_cast<double>(c.packet));
            // Where the undamaged file's music plays again, and the damage has settled.
            const double after = std::max(to_seconds, from_seconds + static_cast<double>(given_up) / f.rate) + 0.5;
            const auto rate = static_cast<std::size_t>(f.rate);
            std::size_t off = 0;
            for (std::size_t i = static_cast<std::size_t>(after * f.rate); i < std::min(t.frames, g.frames); ++i)
                off += std::fabs(t.samples[2 * i] - g.samples[2 * i]) > 0.02f;
            EXPECT_LE(off, 3u * c.packet) << "frames after " << after << " s away from the undamaged file's";
            for (std::size_t second = 0; (second + 1) * rate <= std::min(t.frames, g.frames); ++second) {
                if (static_cast<double>(second + 1) > from_seconds && static_cast<double>(second) < after) continue;
                const Window a = window_of(t.samples, second * rate, (second + 1) * rate);
                const Window e = window_of(g.samples, second * rate, (second + 1) * rate);
                EXPECT_NEAR(db(a.peak, e.peak), 0.0, 1.0) << "peak of second " << second;
                EXPECT_NEAR(db(a.rms, e.rms), 0.0, 1.0) << "RMS of second " << second;
            }
        }
    }
}


// MP3 and ADTS files keep their timing from their bytes alone, so bytes between frames that
// are no damage must cost nothing: an ID3v2 tag between two frames (files put end to end,
// broadcast recordings), and a few stray bytes. The track stays as long as the file without
// them, within the packet the stray bytes cost, and plays as it does after them.
TEST(DamagedAudio, BytesBetweenFramesThatAreNoDamageAddNoSilence) {
    struct Insert {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    const std::size_t body = 20000;
    for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<std::uint8_t>((body >> (7 * (3 - i))) & 0x7F);
    tag.resize(tag.size() + body, 0);  // padding, as a tag keeps for later edits
    const Insert inserts[] = {{"ID3v2 tag", tag}, {"stray bytes", std::vector<std::uint8_t>(100, 0)}};
    TempFolder dir("between-frames");
    for (const char* file : {"t.mp3", "t.aac"}) {
        const Format& f = format_of(file);
        const auto r32 = static_cast<std::uint32_t>(f.rate);
        const std::string clean = dir.file(f.file);
        ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(scaled(signals::groove(124.0, 0.0, 12.0, r32), 0.5f))), "");
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << error_of(good);
        const TrackAudio& g = *std::get<DecodedTrack>(good).audio;
        const std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
        std::size_t at = 0;  // the frame at 5 s
        for (const testing::PacketBytes& p : testing::packets_in_file(clean, bytes)) {
            at = p.at;
            if (p.seconds > 5.0) break;
        }
        ASSERT_GT(at, 0u);
        for (const Insert& insert : inserts) {
            SCOPED_TRACE(::testing::Message() << file << ", " << insert.what);
            std::vector<std::uint8_t> b(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            b.insert(b.end(), insert.bytes.begin(), insert.bytes.end());
            b.insert(b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
            const std::string path = dir.file(std::string("entre-") + f.file);
            testing::write_bytes(path, b);
            const DecodeResult r = decode_track(path, CachedAnalysis{});
            ASSERT_TRUE(std::holds_alternative<DecodedTrack>(r)) << error_of(r);
            const TrackAudio& t = *std::get<DecodedTrack>(r).audio;
            const double packet = std::string_view(file) == "t.mp3" ? 1152.0 : 1024.0;
            EXPECT_NEAR(static_cast<double>(t.frames), static_cast<double>(g.frames), packet);
            std::size_t off = 0;
            for (std::size_t i = static_cast<std::size_t>(6 * f.rate); i < std::min(t.frames, g.frames); ++i)
                off += std::fabs(t.samples[2 * i] - g.samples[2 * i]) > 0.02f;
            EXPECT_LE(off, static_cast<std::size_t>(3 * packet)) << "frames after 6 s away from the file's without them";
        }
    }
}

// MP3 frames carry no checksum over their audio, and with a thousand bits flipped in ten
// seconds nearly every frame is damaged: the decoder fails on none of them and reports some in
// its log only. Whatever the damage, the track loads no louder than twice the undamaged
// file's peak.
TEST(DamagedAudio, AnMp3OfAThousandFlippedBitsStaysWithinTwiceItsPeak) {
    TempFolder dir("mp3-thousand");
    const Format& f = format_of("t.mp3");
    const std::string clean = dir.file(f.file);
    ASSERT_EQ(write_media(clean, f.enc, f.rate, 2, stereo(quiet_track(f.rate, 10.0))), "");
    const DecodeResult good = decode_track(clean, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(good)) << error_of(good);
    const double reference = levels_of(std::get<DecodedTrack>(good).audio->samples, f.rate).peak;
    const auto bytes = testing::read_bytes(clean);
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const std::string path = dir.file(std::string("abime-") + f.file);
        testing::write_bytes(path, testing::damaged_copy(f.enc.muxer, bytes, 1000, seed));
        const DecodeResult r = decode_track(path, CachedAnalysis{});
        if (const auto* t = std::get_if<DecodedTrack>(&r)) {
            EXPECT_LE(levels_of(t->audio->samples, t->audio->sample_rate).peak, 2.0 * reference);
        } else {
            EXPECT_EQ(error_of(r).rfind("fichier endommagé", 0), 0u) << error_of(r);
        }
    }
}

}  // namespace
}  // namespace damaged
}  // namespace quorvane
