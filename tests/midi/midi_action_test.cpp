// The assignable MIDI actions: their order, labels and key texts.
#include <gtest/gtest.h>

#include <set>

#include "midi/midi_action.h"

namespace quorvane {
namespace {

using K = MidiKind;

// Checks the table that MidiAction::all() returns and the three texts an action yields: label,
// command label and key. The table is 52 entries for deck 0, the same 52 for deck 1, then 14
// without a deck, 118 in total. The key tests take its entries through fmt_key and back through
// find_action_by_key, the text tests compare hand-written rows, and the equality test shows which
// fields eq reads. The tests share no state, so their order does not matter.
TEST(MidiActionTable, HoldsTheDeckBlocksThenTheGlobalActionsInDisplayOrder) {
    const auto all = MidiAction::all();
    // The positions below go up to 117 and are indexed without a check, so a table of another size
    // has to stop the test here.
    ASSERT_EQ(all.size(), 118u);
    struct Case {
        std::size_t position;
        MidiAction action;
    } cases[] = {
        {0, MidiAction::of(K::Play, 0)},          {4, MidiAction::of(K::Load, 0)},
        {5, MidiAction::of(K::Jog, 0)},           {10, MidiAction::of(K::Eq, 0, 2)},
        {12, MidiAction::of(K::Eq, 0, 0)},        {13, MidiAction::of(K::HotCue, 0, 0)},
        {22, MidiAction::of(K::Loop, 0, 5)},      {23, MidiAction::of(K::LoopOff, 0)},
        {28, MidiAction::of(K::NudgePlus, 0)},    {29, MidiAction::of(K::Fx, 0, 0)},
        {34, MidiAction::of(K::FxAmount, 0, 2)},  {35, MidiAction::of(K::GeqOn, 0)},
        {51, MidiAction::of(K::Geq, 0, 15)},      {52, MidiAction::of(K::Play, 1)},
        {56, MidiAction::of(K::Load, 1)},         {103, MidiAction::of(K::Geq, 1, 15)},
        {104, MidiAction::of(K::Crossfader)},     {105, MidiAction::of(K::CrossA)},
        {108, MidiAction::of(K::Master)},         {111, MidiAction::of(K::ListPlay)},
        {115, MidiAction::of(K::Browse)},         {117, MidiAction::of(K::BrowseDown)},
    };
    // The key text holds the kind and the numbers that kind carries, so comparing keys checks
    // those and prints readably on failure. Eq runs backwards, from parameter 2 at position 10 to
    // 0 at position 12.
    for (const Case& c : cases) EXPECT_EQ(all[c.position].fmt_key(), c.action.fmt_key()) << c.position;
    // Deck B's block is deck A's with the other deck.
    for (std::size_t i = 0; i < 52; ++i) {
        EXPECT_EQ(all[i].deck, 0u);
        // Entry 51, Geq(0, 15), pairs with entry 103, Geq(1, 15).
        EXPECT_EQ(all[i + 52].deck, 1u);
        EXPECT_EQ(all[i].kind, all[i + 52].kind);
        EXPECT_EQ(all[i].parameter, all[i + 52].parameter);
    }
    for (std::size_t i = 104; i < 118; ++i) EXPECT_FALSE(all[i].has_deck()) << i;
}

TEST(MidiActionTable, EveryKeyTextIsDistinctAndFindsItsAction) {
    std::set<std::string> keys;
    for (const MidiAction& a : MidiAction::all()) {
        const std::string key = a.fmt_key();
        // second is false when the set already holds the key, so two actions sharing a text fail
        // here.
        EXPECT_TRUE(keys.insert(key).second) << key;
        auto found = find_action_by_key(key);
        // ASSERT, because the lines below dereference the result.
        ASSERT_TRUE(found) << key;
        EXPECT_TRUE(found->eq(a)) << key;
        EXPECT_EQ(found->fmt_key(), key);
    }
    EXPECT_EQ(keys.size(), 118u);
}

TEST(MidiActionTable, RejectsKeysThatNameNoActionExactly) {
    // Lookup is by exact text: other case, an extra or missing space, a sign or a leading zero
    // finds nothing. Numbers one past the end fail too: decks stop at 1, hot cues at 3, Eq at 2
    // and Geq at 15.
    for (const char* key : {"Play(2)", "play(0)", "Play(0) ", " Play(0)", "HotCue(0,1)",
                            "Geq(1, 16)", "HotCue(0, 4)", "Crossfader(0)", "Play", "Play(00)",
                            "Play(+0)", "Eq(0, 3)", "", "Jog(1)\r"})
        EXPECT_FALSE(find_action_by_key(key)) << "'" << key << "'";
    auto last_b = find_action_by_key("Geq(1, 15)");
    ASSERT_TRUE(last_b);
    // 103 = 52 + 51, the last place of deck B's block.
    EXPECT_TRUE(last_b->eq(MidiAction::all()[103]));
}

// Keys count from zero and hot cue labels from one: HotCue(1, 2) reads "Hot cue 3". The Loop rows
// cover both ends, 0 for half a beat and 5 for 16 beats. With a deck, the command label puts the
// deck's name before the label; without one, both labels are the same.
TEST(MidiActionText, LabelsCommandLabelsAndKeys) {
    struct Case {
        MidiAction action;
        const char* label;
        const char* command_label;
        const char* key;
    } cases[] = {
        {MidiAction::of(K::Play, 0), "Lecture / pause", "Platine A · Lecture / pause", "Play(0)"},
        {MidiAction::of(K::HotCue, 1, 2), "Hot cue 3", "Platine B · Hot cue 3", "HotCue(1, 2)"},
        {MidiAction::of(K::HotCue, 0, 0), "Hot cue 1", "Platine A · Hot cue 1", "HotCue(0, 0)"},
        {MidiAction::of(K::Loop, 0, 0), "Boucle ½ temps", "Platine A · Boucle ½ temps", "Loop(0, 0)"},
        {MidiAction::of(K::Loop, 1, 5), "Boucle 16 temps", "Platine B · Boucle 16 temps", "Loop(1, 5)"},
        {MidiAction::of(K::Eq, 0, 2), "EQ aigus", "Platine A · EQ aigus", "Eq(0, 2)"},
        {MidiAction::of(K::Eq, 0, 1), "EQ médiums", "Platine A · EQ médiums", "Eq(0, 1)"},
        {MidiAction::of(K::Eq, 0, 0), "EQ graves", "Platine A · EQ graves", "Eq(0, 0)"},
        {MidiAction::of(K::NudgeMinus, 0), "Nudge \u2212", "Platine A · Nudge \u2212", "NudgeMinus(0)"},
        {MidiAction::of(K::Fx, 1, 1), "Effet echo (marche)", "Platine B · Effet echo (marche)", "Fx(1, 1)"},
        {MidiAction::of(K::FxAmount, 0, 2), "Dosage flanger", "Platine A · Dosage flanger", "FxAmount(0, 2)"},
        {MidiAction::of(K::Geq, 1, 9), "Égaliseur 1.6k Hz", "Platine B · Égaliseur 1.6k Hz", "Geq(1, 9)"},
        {MidiAction::of(K::Geq, 0, 0), "Égaliseur 25 Hz", "Platine A · Égaliseur 25 Hz", "Geq(0, 0)"},
        {MidiAction::of(K::GeqOn, 1), "Égaliseur 16 bandes (marche)",
         "Platine B · Égaliseur 16 bandes (marche)", "GeqOn(1)"},
        {MidiAction::of(K::Jog, 1), "Jog wheel", "Platine B · Jog wheel", "Jog(1)"},
        {MidiAction::of(K::PitchGlide, 0), "Pitch : retour à 0 en fondu",
         "Platine A · Pitch : retour à 0 en fondu", "PitchGlide(0)"},
        {MidiAction::of(K::Crossfader), "Crossfader", "Crossfader", "Crossfader"},
        {MidiAction::of(K::CrossA), "Crossfader tout à A", "Crossfader tout à A", "CrossA"},
        {MidiAction::of(K::CueMix), "Casque : mix pré-écoute / master",
         "Casque : mix pré-écoute / master", "CueMix"},
        {MidiAction::of(K::ListPlay), "Lecture simple : lire la liste / pause",
         "Lecture simple : lire la liste / pause", "ListPlay"},
        {MidiAction::of(K::BrowseDown), "Morceau suivant dans la liste",
         "Morceau suivant dans la liste", "BrowseDown"},
        // Any deck but 0 is shown as B.
        {MidiAction{K::Cue, 7, 0}, "CUE", "Platine B · CUE", "Cue(7)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action.label(), c.label);
        EXPECT_EQ(c.action.command_label(), c.command_label);
        EXPECT_EQ(c.action.fmt_key(), c.key);
    }
}

TEST(MidiActionText, EveryListedActionHasALabel) {
    for (const MidiAction& a : MidiAction::all()) EXPECT_FALSE(a.label().empty()) << a.fmt_key();
}

TEST(MidiActionEquality, ComparesOnlyTheFieldsAKindCarries) {
    EXPECT_FALSE(MidiAction::of(K::Play, 0).eq(MidiAction::of(K::Play, 1)));
    // Crossfader carries neither deck nor parameter, so 0, 0 equals 1, 9. The parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    EXPECT_TRUE((MidiAction{K::Crossfader, 0, 0}).eq(MidiAction{K::Crossfader, 1, 9}));
    EXPECT_FALSE(MidiAction::of(K::HotCue, 0, 1).eq(MidiAction::of(K::HotCue, 0, 2)));
    // Play carries a deck but no parameter, so 0 against 5 makes no difference.
    EXPECT_TRUE((MidiAction{K::Play, 1, 0}).eq(MidiAction{K::Play, 1, 5}));
    EXPECT_FALSE(MidiAction::of(K::Fx, 0, 1).eq(MidiAction::of(K::FxAmount, 0, 1)));
    EXPECT_TRUE(MidiAction::of(K::Geq, 1, 3) == MidiAction::of(K::Geq, 1, 3));
}

}  // namespace
}  // namespace quorvane
