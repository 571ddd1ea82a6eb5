// Key names and the wheel, the clock, overview and waveform columns, grid lines and the
// deck controls' texts and corrections.
#include "ui/deck/deck_display.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/deck_ops.h"

namespace quorvane {
namespace {

TEST(DeckKeys, AllTwentyFourKeysHaveTheirWheelCodeAndName) {
    const char* major_codes[] = {"8B", "3B", "10B", "5B", "12B", "7B", "2B", "9B", "4B", "11B", "6B", "1B"};
    const char* minor_codes[] = {"5A", "12A", "7A", "2A", "9A", "4A", "11A", "6A", "1A", "8A", "3A", "10A"};
    for (unsigned c = 0; c < 12; ++c) {
        EXPECT_EQ(key_wheel_code(c), major_codes[c]) << c;
        EXPECT_EQ(key_wheel_code(c + 12), minor_codes[c]) << c;
        EXPECT_EQ(key_name(c), KEY_NOTE_NAMES[c]);
        EXPECT_EQ(key_name(c + 12), std::string(KEY_NOTE_NAMES[c]) + "m");
    }
    EXPECT_EQ(key_name(6), "F#");
    EXPECT_EQ(key_name(13), "Dbm");
}

TEST(DeckKeys, MatchingFollowsTheWheel) {
    // Keys by their code: 8A = Am (21), 7A = Dm (14), 9A = Em (16), 8B = C (0), 9B = G (7),
    // 12B = E (4), 1B = B (11), 1A = Abm (20), 12A = Dbm (13), 2B = F# (6).
    struct Case {
        unsigned a, b;
        bool match;
    } cases[] = {
        {21, 21, true}, {21, 14, true}, {21, 16, true}, {21, 0, true}, {21, 7, false},
        {4, 11, true},  {20, 13, true}, {20, 11, true}, {20, 6, false}, {0, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_match(c.a, c.b), c.match) << key_wheel_code(c.a) << " " << key_wheel_code(c.b);
        EXPECT_EQ(keys_match(c.b, c.a), c.match);
    }
    EXPECT_EQ(key_tooltip(21, false), "Tonalité : Am (8A)");
    EXPECT_EQ(key_tooltip(21, true), "Tonalité : Am (8A) — s'accorde avec l'autre platine");
}

TEST(DeckClock, TimesAreTruncatedMinutesAndSeconds) {
    struct Case {
        double t;
        const char* text;
    } cases[] = {{0, "0:00"}, {65.9, "1:05"}, {-3, "0:00"}, {4500, "75:00"}, {59.999, "0:59"}, {NAN, "0:00"}};
    for (const auto& c : cases) EXPECT_EQ(clock_text(c.t), c.text) << c.t;
}

TEST(DeckClock, RemainingTimeRunsAtTheSetPitch) {
    const DeckTimes t = deck_times(15.0 * 44100, 60 * 44100, 44100, 0.10);
    EXPECT_DOUBLE_EQ(t.elapsed, 15.0);
    EXPECT_NEAR(t.remaining, 45.0 / 1.1, 1e-9);
    EXPECT_EQ(clock_text(t.elapsed), "0:15");
    EXPECT_EQ(clock_text(t.remaining), "0:40");
    const DeckTimes empty = deck_times(1234, 0, 0, 0.0);
    EXPECT_EQ(clock_text(empty.elapsed), "0:00");
    EXPECT_EQ(clock_text(empty.remaining), "0:00");
}

TEST(DeckOverview, ColumnsCoverEveryBinOnceAndNeverRunPast) {
    // A 10-minute track at 44.1 kHz in a 300-pixel strip; a 2-second track in 600 pixels.
    for (auto [bins, columns] : {std::pair<std::size_t, std::size_t>{103360, 300}, {345, 600}, {1, 50}, {7, 3}}) {
        std::size_t expected_begin = 0;
        for (std::size_t k = 0; k < columns; ++k) {
            const BinRange r = overview_column_bins(bins, columns, k);
            EXPECT_LT(r.begin, r.end);
            EXPECT_LE(r.end, bins);
            EXPECT_LE(r.begin, expected_begin) << "a bin was left out before column " << k;
            expected_begin = r.end;
            if (bins >= columns) {
                EXPECT_LE(r.end - r.begin, bins / columns + 1);
            }
        }
        EXPECT_EQ(expected_begin, bins);
    }
    EXPECT_EQ(overview_column_bins(103360, 300, 0).end, 344u);
    // More columns than bins: each bin shows in one or two neighbouring columns.
    EXPECT_EQ(overview_column_bins(345, 600, 0).begin, 0u);
    EXPECT_EQ(overview_column_bins(345, 600, 1).begin, 0u);
    EXPECT_EQ(overview_column_bins(345, 600, 599).begin, 344u);
}

TEST(DeckOverview, ColumnValueIsTheLargestPeakOfItsBins) {
    std::vector<OverviewBin> bins(10);
    bins[3].peak = 0.9f;
    bins[4].peak = 0.2f;
    EXPECT_FLOAT_EQ(overview_column_peak(bins, 5, 1), 0.9f);  // bins 2..3
    EXPECT_FLOAT_EQ(overview_column_peak(bins, 5, 2), 0.2f);  // bins 4..5
    EXPECT_FLOAT_EQ(overview_column_peak({}, 5, 2), 0.0f);
    EXPECT_EQ(pixel_columns(300.7f), 300u);
    EXPECT_EQ(pixel_columns(0.0f), 1u);
}

TEST(DeckWaveform, ViewSpanFollowsPitchAndZoomStaysInItsLimits) {
    EXPECT_NEAR(shown_span(8.0f, 0.08), 8.64, 1e-6);
    EXPECT_FLOAT_EQ(zoomed_span(8.0f, 50.0f), 6.8f);
    EXPECT_FLOAT_EQ(zoomed_span(2.1f, 100.0f), 2.0f);
    EXPECT_FLOAT_EQ(zoomed_span(39.0f, -100.0f), 40.0f);
    // A drag to the right goes back: 10 of 500 pixels of an 8 s span is 0.16 s.
    EXPECT_NEAR(scrub_position(10.0 * 44100, 8.0, 10.0f, 500.0f, 44100), (10.0 - 0.16) * 44100, 1e-6);
}

TEST(DeckWaveform, ColumnsMapTheViewSpanOntoTheBins) {
    // 10 s at 25600 Hz: 100 bins per second, 1000 bins; bin b has peak b / 1000.
    std::vector<OverviewBin> bins(1000);
    for (std::size_t b = 0; b < bins.size(); ++b) bins[b] = {b / 1000.0f, b / 2000.0f, b < 500 ? 1.0f : 0.0f};
    const double rate = 25600;
    // The view shows 4 s centred on 1 s: -1 s .. 3 s over 400 columns, 1 bin each.
    const double left = -1.0, span = 4.0;
    EXPECT_FALSE(waveform_column(bins, left, span, rate, 400, 0));
    EXPECT_FALSE(waveform_column(bins, left, span, rate, 400, 99));
    auto c = waveform_column(bins, left, span, rate, 400, 100);  // 0 .. 0.01 s: bin 0
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->peak, 0.0f, 0.0011f);  // bin 0, and bin 1 when the edge rounds up
    c = waveform_column(bins, left, span, rate, 400, 350);  // 2.5 .. 2.51 s: bin 250
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->peak, 0.250f, 0.0011f);
    EXPECT_NEAR(c->rms, 0.125f, 0.0006f);
    EXPECT_FLOAT_EQ(c->low, 1.0f);
    // Near the end of the track: columns past the last bin are skipped.
    EXPECT_TRUE(waveform_column(bins, 8.0, 4.0, rate, 400, 199));
    EXPECT_FALSE(waveform_column(bins, 8.0, 4.0, rate, 400, 200));
    // Zoomed out: a column spans several bins and averages their low share.
    c = waveform_column(bins, 0.0, 10.0, rate, 10, 4);  // 4..5 s: bins 400..499 (and 500 at the edge)
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->peak, 0.5f, 0.0011f);
    EXPECT_GT(c->low, 0.98f);
}

// A track without overview bins (not yet analysed, or too short for one bin) draws no
// column, wherever the view lies: before its start too, where a column would begin at bin 0.
TEST(DeckWaveform, NoBinsDrawNoColumn) {
    // The bins lie in a larger block whose first one is loud: a column read from it would
    // show as a full peak.
    const std::vector<OverviewBin> block(4, OverviewBin{1.0f, 1.0f, 1.0f});
    const std::span<const OverviewBin> none(block.data(), 0);
    struct Case {
        const char* what;
        double left, span;
    } cases[] = {
        // The start of the track in the middle of a column: that column reaches bin 0.
        {"play head at the start", -2.005, 4.0},
        {"view before the start", -8.0, 4.0},
        {"play head inside", 1.0, 4.0},
        {"zoomed out over the start", -20.05, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < 400; ++i) {
            ASSERT_FALSE(waveform_column(none, c.left, c.span, 25600, 400, i)) << "column " << i;
            ASSERT_FALSE(waveform_column(std::span<const OverviewBin>(), c.left, c.span, 25600, 400, i));
        }
    }
}

TEST(DeckWaveform, ColumnColourGoesFromPalePinkToTheAccentRed) {
    const Rgb bright = waveform_colour(0.0f), bass = waveform_colour(1.0f), half = waveform_colour(0.5f);
    EXPECT_EQ(bright.r, 255);
    EXPECT_EQ(bright.g, 214);
    EXPECT_EQ(bright.b, 210);
    EXPECT_EQ(bass.r, 0xE3);
    EXPECT_EQ(bass.g, 0x1E);
    EXPECT_EQ(bass.b, 0x24);
    EXPECT_EQ(half.r, 241);
    EXPECT_EQ(half.g, 122);
    EXPECT_EQ(half.b, 123);
    const Rgb env = envelope_colour(bright);
    EXPECT_EQ(env.r, 102);
    EXPECT_EQ(env.g, 86);
    EXPECT_EQ(env.b, 84);
    EXPECT_FLOAT_EQ(body_height(0.5f), 0.7f);
    EXPECT_FLOAT_EQ(body_height(0.9f), 1.0f);
}

TEST(DeckWaveform, GridLinesStartAtTheFirstBeatAndMarkEveryFourth) {
    // 120 BPM (0.5 s), first beat 0.25 s, position 0 with an 8 s span over 800 pixels.
    const auto lines = beat_grid_lines(120.0, 0.25, -4.0, 8.0, 800.0);
    ASSERT_FALSE(lines.empty());
    EXPECT_DOUBLE_EQ(lines.front().x, 425.0);  // nothing left of the first beat
    EXPECT_TRUE(lines.front().strong);
    EXPECT_DOUBLE_EQ(lines[1].x, 475.0);
    EXPECT_FALSE(lines[1].strong);
    EXPECT_TRUE(lines[4].strong);
    EXPECT_EQ(lines.size(), 9u);  // beats 0..8 (ceil of 7.5 is 8, just past the right edge)
    // 180 BPM over 40 s: 120 beats, drawn; over 140 s: 420 due, none drawn.
    EXPECT_EQ(beat_grid_lines(180.0, 0.0, 100.0, 40.0, 800.0).size(), 121u);
    EXPECT_TRUE(beat_grid_lines(180.0, 0.0, 100.0, 140.0, 800.0).empty());
    EXPECT_TRUE(beat_grid_lines(0.0, 0.0, 0.0, 8.0, 800.0).empty());
}

TEST(DeckTexts, LabelsOfTheDeckControls) {
    EXPECT_EQ(status_word(std::nullopt, 0), "");
    EXPECT_EQ(status_word(1, 1), "EN LECTURE");
    EXPECT_EQ(status_word(1, 0), "SUIVANT");
    EXPECT_EQ(header_title(""), "Platine vide");
    EXPECT_EQ(waveform_title_line(0, ""), "A  —");
    EXPECT_EQ(waveform_title_line(1, "Nuit"), "B  Nuit");
    EXPECT_EQ(waveform_idle_text("A  Nuit", true, std::nullopt), "A  Nuit — chargement et analyse du tempo…");
    EXPECT_EQ(waveform_idle_text("A  Nuit", false, std::string("illisible")), "illisible");
    EXPECT_EQ(waveform_idle_text("A  —", false, std::nullopt), "A  —");
    EXPECT_EQ(drop_zone_text(0, false), "Charger sur la platine A");
    EXPECT_EQ(drop_zone_text(1, true), "Platine B en lecture");
    EXPECT_EQ(waveform_tempo_text(127.456), "127.46 BPM");
    EXPECT_EQ(current_tempo_text(128.04), "128.0 BPM");
    EXPECT_EQ(own_tempo_text(120.0), "(120.0)");
    EXPECT_EQ(pitch_text(0.0), "+0.00 %");
    EXPECT_EQ(pitch_text(-3.25), "-3.25 %");
    EXPECT_EQ(pitch_text(16.0), "+16.00 %");
    const char* closed[] = {"±6", "±8", "±16", "±50"};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(pitch_range_text(r), closed[r]);
        EXPECT_EQ(pitch_range_entry_text(r), std::string(closed[r]) + " %");
    }
    EXPECT_EQ(glide_button_text(4.0f), "0·4s");
    EXPECT_EQ(glide_button_text(16.0f), "0·16s");
    EXPECT_EQ(glide_choice_text(1.0f), "1 s");
    const char* loops[] = {"½", "1", "2", "4", "8", "16"};
    for (std::size_t i = 0; i < BEAT_LOOP_LENGTHS.size(); ++i) EXPECT_EQ(beat_loop_text(BEAT_LOOP_LENGTHS[i]), loops[i]);
    EXPECT_EQ(hot_cue_pad_text(2, std::nullopt), "3");
    EXPECT_EQ(hot_cue_pad_text(2, 67.9), "3 · 1:07");
}

TEST(DeckGrid, TempoFixesKeepTheFirstBeatWithinABeat) {
    TempoGrid g = tempo_fixed({174.0, 0.5}, 0.5);
    EXPECT_DOUBLE_EQ(g.bpm, 87.0);
    EXPECT_DOUBLE_EQ(g.first_beat, 0.5);
    g = tempo_fixed({87.0, 0.6}, 2.0);
    EXPECT_DOUBLE_EQ(g.bpm, 174.0);
    EXPECT_NEAR(g.first_beat, 0.6 - 60.0 / 174.0, 1e-12);
    // Grid shifts of 5 ms wrap inside the beat.
    EXPECT_NEAR(grid_shifted({120.0, 0.002}, -0.005).first_beat, 0.497, 1e-12);
    EXPECT_NEAR(grid_shifted({120.0, 0.498}, 0.005).first_beat, 0.003, 1e-12);
    // The typed tempo.
    EXPECT_FALSE(exact_tempo({120.0, 0.1}, 35.0));
    EXPECT_FALSE(exact_tempo({120.0, 0.1}, NAN));
    EXPECT_DOUBLE_EQ(exact_tempo({120.0, 0.1}, 300.0)->bpm, 250.0);
    EXPECT_NEAR(exact_tempo({120.0, 0.7}, 300.0)->first_beat, 0.7 - 2 * 0.24, 1e-12);
    EXPECT_DOUBLE_EQ(exact_tempo({0.0, 0.0}, 120.5)->bpm, 120.5);
    // "1er temps ici" at 7.3 s at 120 BPM puts a beat at 0.3 s.
    EXPECT_NEAR(first_beat_at({120.0, 0.1}, 7.3).first_beat, 0.3, 1e-9);
}

TEST(DeckLoops, ResizeAndFreeLoopNeedMoreThanSixtyFourFrames) {
    EXPECT_FALSE(resized_loop({1000, 1100}, 0.5));
    ASSERT_TRUE(resized_loop({1000, 1128}, 0.5));
    EXPECT_EQ(*resized_loop({1000, 1128}, 0.5), (LoopRegion{1000, 1064}));
    EXPECT_EQ(*resized_loop({1000, 3000}, 2.0), (LoopRegion{1000, 5000}));
    EXPECT_EQ(*free_loop(100000, 50000), (LoopRegion{50000, 100000}));
    EXPECT_FALSE(free_loop(1000, 1064));
    EXPECT_EQ(*free_loop(1000, 1065), (LoopRegion{1000, 1065}));
}

}  // namespace
}  // namespace quorvane
