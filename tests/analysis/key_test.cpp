/*
 * Checks the musical key detector from its parts up to the whole: the decimation factor, the block
 * averaging, the table from spectrum bins to pitch classes and the match against key profiles,
 * then detection on synthesised chords. A key is a number, 0 to 11 for major from C upward and 12
 * to 23 for minor, so A minor is 9 + 12 = 21. The last tests cover input that must give no key.
 */
#include "analysis/key.h"

#include "support/signals.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using signals::Chord;

// The rows at 5000 and 8000 Hz hold the factor at 1 or more, since a factor of 0 would break the
// division below.
TEST(KeyDetection, DecimationFactorFollowsTheRate) {
    struct Row { std::uint32_t rate, m; double r; };
    for (const Row& row : {Row{8000, 1, 8000.0}, Row{11025, 1, 11025.0}, Row{16000, 1, 16000.0},
                           Row{22050, 2, 11025.0}, Row{32000, 3, 10666.67}, Row{44100, 4, 11025.0},
                           Row{48000, 4, 12000.0}, Row{88200, 8, 11025.0}, Row{96000, 9, 10666.67},
                           Row{5000, 1, 5000.0}}) {
        const std::uint32_t m = key_decimation_factor(row.rate);
        EXPECT_EQ(m, row.m) << row.rate;
        EXPECT_NEAR(static_cast<double>(row.rate) / m, row.r, 0.01) << row.rate;
    }
}

TEST(KeyDetection, BlockMeanDecimation) {
    const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7};
    // The last block is averaged over the samples it has: (1+2+3)/3 = 2, (4+5+6)/3 = 5, then 7
    // alone stays 7.
    EXPECT_EQ(decimate_by_block_mean(x, 3), (std::vector<float>{2, 5, 7}));
    EXPECT_EQ(decimate_by_block_mean(x, 1), x);
    EXPECT_EQ(decimate_by_block_mean(x, 7), (std::vector<float>{4}));
    EXPECT_TRUE(decimate_by_block_mean({}, 4).empty());
}

TEST(KeyDetection, ChromaBinTable) {
    struct Row { double rate; std::size_t count; std::uint32_t first, last; std::uint8_t first_pc; };
    for (const Row& row : {Row{11025.0, 1446, 41, 1486, 9}, Row{8000.0, 1992, 57, 2048, 9},
                           Row{12000.0, 1328, 38, 1365, 9}}) {
        SCOPED_TRACE(row.rate);
        const auto bins = build_chroma_bins(row.rate);
        ASSERT_EQ(bins.size(), row.count);
        EXPECT_EQ(bins.front().first, row.first);
        EXPECT_EQ(bins.front().second, row.first_pc);
        EXPECT_EQ(bins.back().first, row.last);
        // Strict order and the count together leave no gap: 41 to 1486 is exactly 1446 bins.
        for (std::size_t i = 1; i < bins.size(); ++i) ASSERT_LT(bins[i - 1].first, bins[i].first);
    }
    // A bin right on A 440 Hz maps to pitch class 9.
    const auto at_440 = build_chroma_bins(8192.0 * 440.0 / 1000.0, 1000, 1000);
    // That rate, 3604.48 Hz, spaces the bins of an 8192-point transform 0.44 Hz apart, so bin 1000
    // falls on 440 Hz. The range includes both ends, hence one bin.
    ASSERT_EQ(at_440.size(), 1u);
    EXPECT_EQ(at_440[0].second, 9);
}

TEST(KeyDetection, CorrelationStep) {
    std::array<double, 12> flat{};
    flat.fill(0.25);
    EXPECT_EQ(key_from_chroma(flat), 0);  // no contrast: the first candidate, C major

    // The profiles themselves, rotated, are found back.
    const std::array<double, 12> major = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                          2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    const std::array<double, 12> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                          2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    for (int t = 0; t < 12; ++t) {
        std::array<double, 12> a{}, b{};
        for (int j = 0; j < 12; ++j) {
            // Adding 12 keeps the index from going negative. With t = 2, a[2] takes major[0], the
            // tonic's weight, which makes D the key.
            a[j] = major[(j - t + 12) % 12];
            b[j] = minor[(j - t + 12) % 12];
        }
        EXPECT_EQ(key_from_chroma(a), t);
        EXPECT_EQ(key_from_chroma(b), t + 12);
    }
}

TEST(KeyDetection, TriadsGiveTheirKey) {
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int root = 0; root < 12; ++root)
        for (bool minor : {false, true}) {
            SCOPED_TRACE(std::string(names[root]) + (minor ? "m" : ""));
            const auto key = detect_key(signals::triad({root, minor}, 4.0, 44100), 44100);
            ASSERT_TRUE(key);
            EXPECT_EQ(*key, root + (minor ? 12 : 0));
        }
    // Other rates, one major and one minor triad each.
    for (std::uint32_t rate : {8000u, 22050u, 32000u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        // An empty result never equals a number, so finding no key fails here too.
        EXPECT_EQ(detect_key(signals::triad({7, false}, 5.0, rate), rate), 7);
        EXPECT_EQ(detect_key(signals::triad({9, true}, 5.0, rate), rate), 21);
    }
}

TEST(KeyDetection, ChordProgressions) {
    struct Row { std::vector<Chord> chords; std::uint8_t key; };
    const Row rows[] = {
        {{{9, true}, {2, true}, {4, false}, {9, true}}, 21},  // Am Dm E Am
        {{{0, false}, {5, false}, {7, false}, {0, false}}, 0},  // C F G C
        {{{7, false}, {0, false}, {2, false}, {7, false}}, 7},  // G C D G
    };
    for (const Row& row : rows) {
        // Cast because a std::uint8_t would print as a character.
        SCOPED_TRACE(static_cast<int>(row.key));
        EXPECT_EQ(detect_key(signals::progression(row.chords, 2.0, 3, 44100), 44100), row.key);
    }
}

TEST(KeyDetection, NeedsEnoughDecimatedSamples) {
    // 32768 decimated samples at m = 4: 131068 samples give 32767, 131069 give 32768.
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<float> x = signals::triad({0, false}, 3.5, rate);
        x.resize(131068);
        EXPECT_FALSE(detect_key(x, rate));
        // Built afresh, because growing the cut signal back by one would append a zero instead of
        // the tone's own sample.
        x = signals::triad({0, false}, 3.5, rate);
        x.resize(131069);
        EXPECT_EQ(detect_key(x, rate), 0);
    }
}

TEST(KeyDetection, SilenceHasNoKey) {
    // Five seconds leave 55125 decimated samples, well over the minimum, so the silence alone is
    // what gives no key.
    EXPECT_FALSE(detect_key(std::vector<float>(44100 * 5, 0.0f), 44100));
    EXPECT_FALSE(detect_key({}, 44100));
    EXPECT_FALSE(detect_key(signals::triad({0, false}, 5.0, 44100), 0));
}

}  // namespace
}  // namespace quorvane
