// Tempo matching, phase alignment and SYNC with generated beat grids.
#include <gtest/gtest.h>

#include "app/sync.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

using Sent = std::vector<std::string>;

class SyncTest : public DeckTest {};

TEST_F(SyncTest, MatchFoldsTheRatioByOctavesAndWidensTheRange) {
    struct Case {
        double other_bpm, other_pitch, bpm;
        double pitch;
        std::size_t range;
        Sent sent;
    } cases[] = {
        {128, 0.0, 120, 0.0666667, 1, {"SetSpeed(0, 1.0667)"}},
        {174, 0.0, 87, 0.0, 1, {}},  // twice as fast folds to the same tempo: nothing to send
        {128, 0.0, 90, -0.2888889, 3, {"SetSpeed(0, 0.7111)"}},
        {140, 0.0, 100, 0.4, 3, {"SetSpeed(0, 1.4000)"}},   // exactly 1.4 stays
        {70, 0.0, 100, -0.3, 3, {"SetSpeed(0, 0.7000)"}},   // exactly 0.7 stays
        {120, 0.05, 120, 0.05, 1, {"SetSpeed(0, 1.0500)"}},
        {100, 0.0, 300, 0.0, 1, {}},                          // a third folds up twice: 4/3 - 1
        {120, 0.1, 120, 0.1, 2, {"SetSpeed(0, 1.1000)"}},
    };
    with_engine();
    for (const Case& c : cases) {
        put_track(0, c.bpm);
        put_track(1, c.other_bpm);
        app_->decks[0].pitch = 0.0;
        app_->decks[0].pitch_range = 1;
        app_->decks[1].pitch = c.other_pitch;
        EXPECT_TRUE(match_tempo(*app_, 0));
        if (c.other_bpm == 100 && c.bpm == 300) {
            EXPECT_NEAR(app_->decks[0].pitch, 4.0 / 3.0 - 1.0, 1e-9);
            EXPECT_EQ(app_->decks[0].pitch_range, 3u);
            sent();
            continue;
        }
        EXPECT_NEAR(app_->decks[0].pitch, c.pitch, 1e-6) << c.other_bpm << " " << c.bpm;
        EXPECT_EQ(app_->decks[0].pitch_range, c.range) << c.other_bpm << " " << c.bpm;
        EXPECT_EQ(sent(), c.sent) << c.other_bpm << " " << c.bpm;
    }
}

TEST_F(SyncTest, MatchNeedsBothTempos) {
    with_engine();
    EXPECT_FALSE(match_tempo(*app_, 0));  // no tracks
    put_track(0, 120.0);
    put_track(1, std::nullopt);
    EXPECT_FALSE(match_tempo(*app_, 0));
    put_track(1, 0.0);  // a zero or non-finite tempo counts as unknown
    EXPECT_FALSE(match_tempo(*app_, 0));
    put_track(1, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(match_tempo(*app_, 0));
    EXPECT_TRUE(sent().empty());
    EXPECT_DOUBLE_EQ(app_->decks[0].pitch, 0.0);
}

TEST_F(SyncTest, MatchCancelsARunningReturnEvenAtTheSamePitch) {
    with_engine();
    put_track(0, 120.0);
    put_track(1, 120.0);
    app_->decks[0].gliding = true;
    EXPECT_TRUE(match_tempo(*app_, 0));
    EXPECT_FALSE(app_->decks[0].gliding);
    EXPECT_EQ(sent(), (Sent{"SetSpeed(0, 1.0000)"}));
    // The range is kept when it is wide already; it never narrows.
    app_->decks[0].pitch_range = 3;
    EXPECT_TRUE(match_tempo(*app_, 0));
    EXPECT_EQ(app_->decks[0].pitch_range, 3u);
}

TEST_F(SyncTest, PhaseTargetJumpsAtMostHalfABeat) {
    // 120 / 120 BPM: the other deck a quarter into its beat, this one at 20.40 s.
    EXPECT_NEAR(phase_target(20.40, 0.5, 0.0, 0.5, 10.125, 0.5, 0.0, 0.5), 20.625, 1e-9);
    // Already close: a small step back.
    EXPECT_NEAR(phase_target(20.20, 0.5, 0.0, 0.5, 10.125, 0.5, 0.0, 0.5), 20.125, 1e-9);
    // First beats shift each grid.
    EXPECT_NEAR(phase_target(5.0, 0.5, 0.2, 0.5, 3.0, 0.5, 0.1, 0.5), 5.1, 1e-9);
    // Near the start a target before 0 moves one beat on.
    EXPECT_NEAR(phase_target(0.1, 0.5, 0.3, 0.5, 3.0, 0.5, 0.0, 0.5), 0.3, 1e-9);
    // 140 against 70 BPM: the fast deck counts its beats in pairs (0.857 s).
    const double fast = 60.0 / 140.0, slow = 60.0 / 70.0;
    // Other (fast) at 1.5 beats of 0.4286: in pairs the phase is 0.75, not 0.5.
    EXPECT_NEAR(phase_target(10 * slow, slow, 0.0, slow, 1.5 * fast, fast, 0.0, fast), 10 * slow - 0.25 * slow,
                1e-9);
    // And a slow other deck seen from the fast one: this deck counts in pairs.
    EXPECT_NEAR(phase_target(4 * fast, fast, 0.0, fast, 0.25 * slow, slow, 0.0, slow), 4 * fast + 0.25 * 2 * fast,
                1e-9);
}

TEST_F(SyncTest, AlignPhaseSeeksOnlyWhenTheOtherDeckPlaysForward) {
    put_track(0, 120.0);
    put_track(1, 120.0);
    align_phase(*app_, 0);  // no engine: nothing
    with_engine();
    set_playing(0, false, 20.40);
    set_playing(1, true, 10.125);
    align_phase(*app_, 0);
    EXPECT_EQ(sent(), (Sent{"Seek(0, 909562.5)"}));  // 20.625 s × 44100

    app_->decks[1].reverse = true;
    align_phase(*app_, 0);
    app_->decks[1].reverse = false;
    meters(1).playing = false;
    align_phase(*app_, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SyncTest, SyncSwitchesOnlyWithAMatchAndOffWithoutSending) {
    with_engine();
    put_track(0, 120.0);
    toggle_sync(*app_, 0);
    EXPECT_FALSE(app_->decks[0].sync);
    put_track(1, 128.0);
    set_playing(1, true, 10.0);
    toggle_sync(*app_, 0);
    EXPECT_TRUE(app_->decks[0].sync);
    const Sent s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "SetSpeed(0, 1.0667)");
    toggle_sync(*app_, 0);
    EXPECT_FALSE(app_->decks[0].sync);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SyncTest, SyncDeckFollowsTheLouderDeckOnly) {
    with_engine();
    put_track(0, 128.0);
    put_track(1, 120.0);
    set_playing(0, true, 1.0);
    set_playing(1, true, 1.0);
    app_->decks[1].sync = true;
    app_->crossfader = 1.0f;  // B is the louder deck: left alone
    keep_decks_synced(*app_);
    EXPECT_TRUE(sent().empty());
    app_->crossfader = 0.2f;  // A louder: B follows A's tempo and its pitch changes
    keep_decks_synced(*app_);
    EXPECT_EQ(sent(), (Sent{"SetSpeed(1, 1.0667)"}));
    app_->decks[0].pitch = 0.02;
    keep_decks_synced(*app_);
    EXPECT_EQ(sent(), (Sent{fmt::format("SetSpeed(1, {:.4f})", 1.02 * 128.0 / 120.0)}));
    // Neither deck playing: nothing.
    meters(0).playing = false;
    meters(1).playing = false;
    app_->decks[0].pitch = 0.04;
    keep_decks_synced(*app_);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace quorvane::testing
