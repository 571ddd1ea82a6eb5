// The level guard on decoded samples: bursts of noise where damage lies become silence, and
// music is never touched, however loud it is against what comes before it.
#include "analysis/damage_guard.h"
#include "analysis/test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane {
namespace guard_test {
namespace {

constexpr std::uint32_t RATE = 22050;
constexpr std::size_t PACKET = 1024;

SampleBlock block_of(const std::vector<float>& interleaved) {
    SampleBlock b;
    b.append(interleaved);
    return b;
}

// The mono signal as stereo, the right a little quieter.
std::vector<float> stereo(const std::vector<float>& mono) {
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = mono[i];
        out[2 * i + 1] = mono[i] * 0.9f;
    }
    return out;
}

float peak_of(const std::vector<float>& x) {
    float top = 0.0f;
    for (const float v : x) top = std::max(top, std::fabs(v));
    return top;
}

void scale_to(std::vector<float>& x, float peak) {
    const float top = peak_of(x);
    for (float& v : x) v *= peak / top;
}

// A packet of full-scale noise in place of frames [at, at + PACKET).
void burst_at(std::vector<float>& mono, std::size_t at) {
    std::uint32_t state = 3;
    for (std::size_t i = at; i < at + PACKET && i < mono.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        mono[i] = static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f * 0.98f;
    }
}

// Packets of PACKET frames over the whole track, those holding the frames given damaged.
std::vector<PacketSpan> packets_of(std::size_t frames, const std::vector<std::size_t>& damaged_frames) {
    std::vector<PacketSpan> p;
    for (std::size_t at = 0; at < frames; at += PACKET) {
        PacketSpan s;
        s.start = at;
        s.duration = static_cast<std::int64_t>(PACKET);
        s.pts = static_cast<std::int64_t>(at);
        for (const std::size_t f : damaged_frames) s.damaged = s.damaged || (f >= at && f < at + PACKET);
        p.push_back(s);
    }
    return p;
}

bool silent(const SampleBlock& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from * 2; i < to * 2; ++i)
        if (s[i] != 0.0f) return false;
    return true;
}

// A pad for an intro, then from `drop_share` of the track on a groove at -1 dBFS over it; one
// packet of the intro decoded as full-scale noise beside a packet found damaged (the decoder
// failed on it, so it is silence already). The burst goes; the drop, a passage far louder
// than anything before it, comes out sample for sample as it went in, wherever it begins and
// however quiet the intro.
TEST(DamageGuard, ADropAfterADamagedIntroIsNeverTouched) {
    struct Row {
        double drop_share;  // where the drop begins
        double intro_db;
    };
    for (const Row& r : {Row{0.3, -34.0}, Row{0.5, -34.0}, Row{0.5, -14.0}, Row{0.7, -24.0}, Row{0.8, -34.0}}) {
        SCOPED_TRACE(::testing::Message() << "drop at " << r.drop_share << ", intro at " << r.intro_db << " dBFS");
        const double seconds = 16.0;
        std::vector<float> mono = signals::progression({{9, true}, {5, false}, {0, false}, {7, false}}, seconds / 4, 1, RATE);
        scale_to(mono, static_cast<float>(std::pow(10.0, r.intro_db / 20.0)));
        const auto drop = static_cast<std::size_t>(static_cast<double>(mono.size()) * r.drop_share);
        std::vector<float> groove = signals::groove(124.0, 0.0, seconds * (1.0 - r.drop_share), RATE);
        scale_to(groove, 0.85f);
        for (std::size_t i = 0; i < groove.size() && drop + i < mono.size(); ++i) mono[drop + i] += groove[i];
        const std::size_t failed = drop / 3, noise = failed + 4 * PACKET;
        std::fill(mono.begin() + static_cast<std::ptrdiff_t>(failed), mono.begin() + static_cast<std::ptrdiff_t>(failed + PACKET), 0.0f);
        burst_at(mono, noise);
        const std::vector<float> input = stereo(mono);
        SampleBlock samples = block_of(input);
        const auto packets = packets_of(mono.size(), {failed});
        EXPECT_TRUE(silence_bursts(samples, RATE, DamageFound{true}, packets));
        EXPECT_TRUE(silent(samples, noise, noise + PACKET)) << "the burst in the intro";
        std::size_t changed_in_drop = 0;
        for (std::size_t i = drop * 2; i < input.size(); ++i) changed_in_drop += samples[i] != input[i];
        EXPECT_EQ(changed_in_drop, 0u);
    }
}

// The guard stands aside where the music leaves no room above it: both its loud peaks and
// its loud RMS within 6 dB of full scale. Loud peaks alone (sparse kicks reaching -3 dBFS
// among quiet chords) still leave room for a burst's RMS, and the burst goes.
TEST(DamageGuard, OnlyMusicLoudInPeakAndRmsLeavesNoRoomAboveIt) {
    struct Row {
        const char* what;
        std::vector<float> (*make)();
        bool burst_goes;
    };
    const Row rows[] = {
        {"kicks at -3 dBFS among quiet chords",
         [] {
             std::vector<float> x = signals::kicks(124.0, 0.0, 12.0, RATE, 0.7f);
             std::vector<float> pad = signals::progression({{0, false}, {7, false}}, 6.0, 1, RATE);
             scale_to(pad, 0.03f);
             signals::mix_into(x, pad);
             return x;
         },
         true},
        {"a master clipped at full scale",
         [] {
             std::vector<float> x = signals::groove(124.0, 0.0, 12.0, RATE);
             signals::mix_into(x, signals::progression({{0, false}, {7, false}}, 6.0, 1, RATE));
             scale_to(x, 6.0f);
             for (float& v : x) v = std::clamp(v, -1.0f, 1.0f);
             return x;
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> mono = r.make();
        const std::size_t noise = 5 * RATE + 100;
        burst_at(mono, noise);
        const std::vector<float> input = stereo(mono);
        for (const bool found : {false, true}) {
            SCOPED_TRACE(found ? "with damage found beside it" : "with no damage found");
            SampleBlock samples = block_of(input);
            const auto packets = packets_of(mono.size(), found ? std::vector<std::size_t>{noise + 2 * PACKET} : std::vector<std::size_t>{});
            EXPECT_EQ(silence_bursts(samples, RATE, DamageFound{found}, packets), r.burst_goes);
            EXPECT_EQ(silent(samples, noise, noise + PACKET), r.burst_goes);
            if (!r.burst_goes) {
                EXPECT_TRUE(std::equal(input.begin(), input.end(), samples.begin()));
            }
        }
    }
}

// Damage all around: the decoder found packets damaged in most seconds, and packets it did
// not find are noise too, here and there among the quiet music, too many for the seconds
// around them to vouch for one another. None of that noise keeps a passage loud: it all goes,
// whole packets at a time, while the music between it is left as it was.
TEST(DamageGuard, NoiseAmongDamageAllOverGoes) {
    std::vector<float> mono = signals::progression({{2, false}, {9, true}}, 5.0, 1, RATE);
    scale_to(mono, 0.1f);
    const std::vector<float> music = mono;
    std::vector<std::size_t> failed, noise;
    for (std::size_t s = 0; s < 10; ++s) {
        if (s % 3 != 2) failed.push_back(s * RATE + 300);
        if (s % 2 == 1) noise.push_back(s * RATE + RATE / 2);
    }
    for (const std::size_t f : failed) std::fill_n(mono.begin() + static_cast<std::ptrdiff_t>(f / PACKET * PACKET), PACKET, 0.0f);
    for (const std::size_t n : noise) burst_at(mono, n / PACKET * PACKET);
    SampleBlock samples = block_of(stereo(mono));
    ASSERT_TRUE(silence_bursts(samples, RATE, DamageFound{true}, packets_of(mono.size(), failed)));
    float top = 0.0f;
    for (const float v : samples) top = std::max(top, std::fabs(v));
    EXPECT_LE(top, 0.1f);
    const std::vector<float> expected = stereo(music);
    std::size_t kept = 0, music_frames = 0;
    for (std::size_t i = 0; i < music.size(); ++i) {
        if (mono[i] != music[i]) continue;
        ++music_frames;
        kept += samples[2 * i] == expected[2 * i];
    }
    EXPECT_GT(kept, music_frames * 9 / 10) << "the music between the damage stays";
}

// Damage found a few seconds away, and three seconds in a row each holding one packet of
// full-scale noise among a quiet groove: a burst is one place in its second, so the three do
// not keep a loud passage up for one another. They all go, and the groove around them, with
// its kicks, comes out as it went in.
TEST(DamageGuard, BurstsInThreeSecondsInARowDoNotVouchForOneAnother) {
    std::vector<float> mono = signals::groove(124.0, 0.1, 12.0, RATE);
    signals::mix_into(mono, signals::progression({{0, false}, {9, true}, {5, false}, {7, false}}, 3.0, 1, RATE));
    scale_to(mono, 0.1f);
    const std::size_t failed = 2 * RATE + RATE / 3;
    std::fill_n(mono.begin() + static_cast<std::ptrdiff_t>(failed / PACKET * PACKET), PACKET, 0.0f);
    std::vector<std::size_t> noise;
    for (const double at : {5.3, 6.6, 7.2}) noise.push_back(static_cast<std::size_t>(at * RATE) / PACKET * PACKET);
    for (const std::size_t n : noise) burst_at(mono, n);
    const std::vector<float> input = stereo(mono);
    SampleBlock samples = block_of(input);
    EXPECT_TRUE(silence_bursts(samples, RATE, DamageFound{true}, packets_of(mono.size(), {failed})));
    std::size_t changed = 0;
    for (std::size_t f = 0; f < mono.size(); ++f) {
        const bool in_burst = std::any_of(noise.begin(), noise.end(), [&](std::size_t n) { return f >= n && f < n + PACKET; });
        if (in_burst) continue;
        changed += samples[2 * f] != input[2 * f] || samples[2 * f + 1] != input[2 * f + 1];
    }
    for (const std::size_t n : noise) EXPECT_TRUE(silent(samples, n, n + PACKET)) << "the burst at frame " << n;
    EXPECT_EQ(changed, 0u) << "the groove around the bursts";
}

// Without damage found, two seconds of kicks after a quiet pad are one passage and stay as
// they are; a packet of full-scale noise between two of the kicks, which ends as abruptly as
// it begins, still goes.
TEST(DamageGuard, ABurstAmongTheKicksOfAShortPassageGoes) {
    std::vector<float> mono = signals::progression({{9, true}, {5, false}, {0, false}, {7, false}}, 3.0, 1, RATE);
    scale_to(mono, 0.02f);
    const std::size_t from = 6 * RATE;
    std::vector<float> kicks = signals::kicks(124.0, 0.0, 2.2, RATE);
    scale_to(kicks, 0.85f);
    for (std::size_t i = 0; i < kicks.size(); ++i) mono[from + i] += kicks[i];
    const std::size_t noise = (from + RATE + RATE / 4) / PACKET * PACKET;  // between the third and fourth kicks
    burst_at(mono, noise);
    const std::vector<float> input = stereo(mono);
    SampleBlock samples = block_of(input);
    EXPECT_TRUE(silence_bursts(samples, RATE, DamageFound{false}, packets_of(mono.size(), {})));
    EXPECT_TRUE(silent(samples, noise, noise + PACKET));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (i / 2 < noise || i / 2 >= noise + PACKET) changed += samples[i] != input[i];
    EXPECT_EQ(changed, 0u) << "the kicks and the pad around the burst";
}

// A pad at -34 dBFS with a packet found damaged (silence already) and a burst of noise beside
// it, and, seconds later, a short loud passage over the pad: kicks for one or two seconds, each
// a run that decays before the next. The burst goes; the passage, too short to be vouched for
// by seconds around it, is music however far above the pad it stands, and stays as it is.
TEST(DamageGuard, AShortPassageFarFromTheDamageIsNeverTouched) {
    struct Row {
        double bpm;
        double seconds;
    };
    for (const Row& r : {Row{124.0, 1.2}, Row{124.0, 2.2}, Row{90.0, 1.5}}) {  // the last kick rings out
        SCOPED_TRACE(::testing::Message() << r.seconds << " s of kicks at " << r.bpm << " BPM");
        std::vector<float> mono = signals::progression({{9, true}, {5, false}, {0, false}, {7, false}}, 3.0, 1, RATE);
        scale_to(mono, 0.02f);
        const std::size_t failed = RATE / PACKET * PACKET, noise = failed + 4 * PACKET, from = 7 * RATE;
        std::fill_n(mono.begin() + static_cast<std::ptrdiff_t>(failed), PACKET, 0.0f);
        burst_at(mono, noise);
        std::vector<float> kicks = signals::kicks(r.bpm, 0.0, r.seconds, RATE);
        scale_to(kicks, 0.85f);
        for (std::size_t i = 0; i < kicks.size(); ++i) mono[from + i] += kicks[i];
        const std::vector<float> input = stereo(mono);
        SampleBlock samples = block_of(input);
        EXPECT_TRUE(silence_bursts(samples, RATE, DamageFound{true}, packets_of(mono.size(), {failed})));
        EXPECT_TRUE(silent(samples, noise, noise + PACKET)) << "the burst beside the damaged packet";
        std::size_t changed = 0;
        for (std::size_t i = 2 * (noise + PACKET); i < input.size(); ++i) changed += samples[i] != input[i];
        EXPECT_EQ(changed, 0u) << "the kicks and the pad around them";
    }
}

// Beside a packet found damaged, noise that decays like a hit (as damage that the decoder's
// overlap spreads may) comes back within a beat three times: these are bursts, each judged
// alone, and all go; only far from the damage would they be taken for a passage.
TEST(DamageGuard, HitsOfNoiseBesideTheDamageAreNoPassage) {
    std::vector<float> mono = signals::progression({{9, true}, {5, false}, {0, false}, {7, false}}, 3.0, 1, RATE);
    scale_to(mono, 0.02f);
    const std::size_t failed = 5 * RATE / PACKET * PACKET;
    std::fill_n(mono.begin() + static_cast<std::ptrdiff_t>(failed), PACKET, 0.0f);
    std::vector<std::size_t> hits;
    std::uint32_t state = 7;
    for (const double at : {5.6, 6.0, 6.4}) {
        const auto hit = static_cast<std::size_t>(at * RATE);
        hits.push_back(hit);
        for (std::size_t i = 0; i < RATE / 10; ++i) {  // noise decaying over 100 ms
            state = state * 1664525u + 1013904223u;
            const float decay = std::exp(-static_cast<float>(i) / static_cast<float>(RATE / 40));
            mono[hit + i] += 0.9f * decay * static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
        }
    }
    SampleBlock samples = block_of(stereo(mono));
    EXPECT_TRUE(silence_bursts(samples, RATE, DamageFound{true}, packets_of(mono.size(), {failed})));
    for (const std::size_t hit : hits) EXPECT_TRUE(silent(samples, hit, hit + RATE / 20)) << "the hit at frame " << hit;
}

// Frame headers give the lengths by which an MP3 or ADTS file keeps its timing across
// destroyed bytes: the lengths the standards give, and no frame where the header is not one
// of the stream's or claims more than any real frame holds.
TEST(FrameHeaders, LengthsAsTheStandardsGiveThem) {
    using H = std::vector<std::uint8_t>;
    const FixedHeader stereo_aac = fixed_header(FrameHeaders::adts, H{0xFF, 0xF1, 0x50, 0x80}.data());
    const FixedHeader mp3_44k = fixed_header(FrameHeaders::mpeg_audio, H{0xFF, 0xFB, 0x90, 0x64}.data());
    struct Case {
        const char* what;
        FrameHeaders kind;
        H header;
        std::optional<FixedHeader> stream;
        std::optional<std::size_t> bytes;
    };
    const Case cases[] = {
        {"MPEG-1 layer III, 128 kbit/s, 44.1 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0x90, 0x64}, mp3_44k, 417},
        {"the same, padded", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0x92, 0x64}, mp3_44k, 418},
        {"MPEG-1 layer III, 320 kbit/s, 32 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0xE8, 0x64}, std::nullopt, 1440},
        {"MPEG-2 layer III, 64 kbit/s, 22.05 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xF3, 0x80, 0x64}, std::nullopt, 208},
        {"MPEG-2.5 layer III, 8 kbit/s, 8 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xE3, 0x18, 0x64}, std::nullopt, 72},
        {"MPEG-1 layer II, 192 kbit/s, 48 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xFD, 0xA4, 0x64}, std::nullopt, 576},
        {"MPEG-1 layer I, 384 kbit/s, 44.1 kHz", FrameHeaders::mpeg_audio, {0xFF, 0xFF, 0xC0, 0x64}, std::nullopt, 416},
        {"free format", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0x00, 0x64}, std::nullopt, std::nullopt},
        {"bit rate index 15", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0xF0, 0x64}, std::nullopt, 0},
        {"reserved version", FrameHeaders::mpeg_audio, {0xFF, 0xEB, 0x90, 0x64}, std::nullopt, 0},
        {"48 kHz in a 44.1 kHz stream", FrameHeaders::mpeg_audio, {0xFF, 0xFB, 0x94, 0x64}, mp3_44k, 0},
        {"no sync", FrameHeaders::mpeg_audio, {0x00, 0x00, 0x00, 0x00}, std::nullopt, 0},
        {"ADTS, stereo, 371 bytes", FrameHeaders::adts, {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, stereo_aac, 371},
        {"ADTS, the longest stereo frame", FrameHeaders::adts, {0xFF, 0xF1, 0x50, 0x80, 0xC0, 0xFF, 0xFC}, stereo_aac, 1543},
        {"ADTS, a byte beyond it", FrameHeaders::adts, {0xFF, 0xF1, 0x50, 0x80, 0xC1, 0x1F, 0xFC}, stereo_aac, 0},
        {"ADTS, four channels in a stereo stream", FrameHeaders::adts, {0xFF, 0xF9, 0x2D, 0x01, 0xC9, 0x7F, 0x59}, stereo_aac, 0},
        {"ADTS, shorter than its header", FrameHeaders::adts, {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xBF, 0xFC}, stereo_aac, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(declared_frame_bytes(c.kind, c.header.data(), c.header.size(), 2, c.stream), c.bytes);
    }
    const H tag = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x01, 0x7F};
    EXPECT_EQ(id3v2_tag_bytes(tag.data(), tag.size()), 10u + 255u + 10u);  // with its footer
    EXPECT_EQ(id3v2_tag_bytes(H{'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}.data(), 10), 0u);  // a size byte of 8 bits
}

}  // namespace
}  // namespace guard_test
}  // namespace quorvane
