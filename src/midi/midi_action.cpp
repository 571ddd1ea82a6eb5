/*
 * Defines the fixed list of MIDI-assignable actions and their two texts: a French label for
 * display and a key text for lookup. The action table is built once, on first use, and the key
 * texts are derived from it in the same order, so an index found in one serves the other. A lookup
 * therefore returns only actions present in the table.
 */
#include "midi/midi_action.h"

#include <fmt/format.h>

#include <cassert>

#include "engine/eq_bands.h"

namespace quorvane {
namespace {

// Indexed by the numeric value of MidiKind, so the order must follow the enum. These names form
// the key texts: renaming one makes find_action_by_key miss keys written with the old name.
constexpr std::string_view KIND_NAMES[MIDI_KIND_COUNT] = {
    "Play", "Cue", "Sync", "Pfl", "KeyLock", "Reverse", "PingPong", "HotCue", "Loop", "LoopOff",
    "NudgeMinus", "NudgePlus", "Load", "Fx", "Pitch", "PitchZero", "PitchGlide", "Volume", "Eq",
    "FxAmount", "Geq", "GeqOn", "Jog", "Crossfader", "Master", "CueMix", "CueVolume", "CrossA",
    "CrossMid", "CrossB", "ListPlay", "ListPrev", "ListNext", "ListStop", "Browse", "BrowseUp",
    "BrowseDown",
};

// Indexed by the action's parameter, so the order here fixes what each number means: Loop
// parameter 0 is "½" and 5 is "16".
constexpr std::string_view LOOP_LENGTHS[] = {"½", "1", "2", "4", "8", "16"};
constexpr std::string_view EFFECT_NAMES[] = {"delay", "echo", "flanger"};
constexpr std::string_view EQ_BAND_NAMES[] = {"graves", "médiums", "aigus"};

// Fills the table deck by deck, then with the actions that belong to no deck. Each deck adds 36
// actions plus EQ_BAND_COUNT, and 14 shared ones follow. An added or removed action must change
// MIDI_ACTION_COUNT too, as the array has exactly that size.
std::array<MidiAction, MIDI_ACTION_COUNT> build_table() {
    std::array<MidiAction, MIDI_ACTION_COUNT> out{};
    std::size_t n = 0;
    auto add = [&](MidiKind kind, std::uint64_t deck = 0, std::uint64_t parameter = 0) {
        out[n++] = MidiAction::of(kind, deck, parameter);
    };
    using K = MidiKind;
    for (std::uint64_t deck = 0; deck < 2; ++deck) {
        for (K k : {K::Play, K::Cue, K::Sync, K::Pfl, K::Load, K::Jog, K::Pitch, K::PitchZero,
                    K::PitchGlide, K::Volume})
            add(k, deck);
        // Highs come first in the table, while parameter 0 still means the lows, as in
        // EQ_BAND_NAMES.
        for (std::uint64_t band : {2, 1, 0}) add(K::Eq, deck, band);
        for (std::uint64_t pad = 0; pad < 4; ++pad) add(K::HotCue, deck, pad);
        for (std::uint64_t len = 0; len < 6; ++len) add(K::Loop, deck, len);
        for (K k : {K::LoopOff, K::Reverse, K::PingPong, K::KeyLock, K::NudgeMinus, K::NudgePlus})
            add(k, deck);
        for (std::uint64_t fx = 0; fx < 3; ++fx) add(K::Fx, deck, fx);
        for (std::uint64_t fx = 0; fx < 3; ++fx) add(K::FxAmount, deck, fx);
        add(K::GeqOn, deck);
        for (std::uint64_t band = 0; band < EQ_BAND_COUNT; ++band) add(K::Geq, deck, band);
    }
    for (K k : {K::Crossfader, K::CrossA, K::CrossMid, K::CrossB, K::Master, K::CueMix,
                K::CueVolume, K::ListPlay, K::ListPrev, K::ListNext, K::ListStop, K::Browse,
                K::BrowseUp, K::BrowseDown})
        add(k);
    assert(n == MIDI_ACTION_COUNT);
    return out;
}

// The key texts of the table, in its order.
const std::array<std::string, MIDI_ACTION_COUNT>& key_table() {
    // Built on the first call, which also builds the action table if needed. Later calls return
    // the same strings without formatting them again.
    static const std::array<std::string, MIDI_ACTION_COUNT> keys = [] {
        std::array<std::string, MIDI_ACTION_COUNT> out;
        for (std::size_t i = 0; i < MIDI_ACTION_COUNT; ++i) out[i] = MidiAction::table()[i].fmt_key();
        return out;
    }();
    return keys;
}

// Name lookup that tolerates a bad index: a debug build stops at the assert, a build without
// asserts uses the first name.
template <std::size_t N>
std::string_view entry(const std::string_view (&names)[N], std::uint64_t index) {
    assert(index < N);
    return names[index < N ? index : 0];
}

}  // namespace

const std::array<MidiAction, MIDI_ACTION_COUNT>& MidiAction::table() {
    static const std::array<MidiAction, MIDI_ACTION_COUNT> actions = build_table();
    return actions;
}

std::vector<MidiAction> MidiAction::all() { return {table().begin(), table().end()}; }

// The display text without the deck; command_label puts the deck in front. Pads count from 0
// inside and from 1 on screen, so parameter 0 reads "Hot cue 1".
std::string MidiAction::label() const {
    switch (kind) {
    case MidiKind::Play: return "Lecture / pause";
    case MidiKind::Cue: return "CUE";
    case MidiKind::Sync: return "SYNC";
    case MidiKind::Pfl: return "Casque (pré-écoute)";
    case MidiKind::KeyLock: return "Key lock";
    case MidiKind::Reverse: return "Reverse";
    case MidiKind::PingPong: return "Boucle A/R";
    case MidiKind::HotCue: return fmt::format("Hot cue {}", parameter + 1);
    case MidiKind::Loop: return fmt::format("Boucle {} temps", entry(LOOP_LENGTHS, parameter));
    case MidiKind::LoopOff: return "Sortir de la boucle";
    case MidiKind::NudgeMinus: return "Nudge \u2212";
    case MidiKind::NudgePlus: return "Nudge +";
    case MidiKind::Load: return "Charger le morceau choisi";
    case MidiKind::Fx: return fmt::format("Effet {} (marche)", entry(EFFECT_NAMES, parameter));
    case MidiKind::Pitch: return "Pitch (fader)";
    case MidiKind::PitchZero: return "Pitch à 0";
    case MidiKind::PitchGlide: return "Pitch : retour à 0 en fondu";
    case MidiKind::Volume: return "Volume (fader)";
    case MidiKind::Eq: return fmt::format("EQ {}", entry(EQ_BAND_NAMES, parameter));
    case MidiKind::FxAmount: return fmt::format("Dosage {}", entry(EFFECT_NAMES, parameter));
    case MidiKind::Geq:
        assert(parameter < EQ_BAND_COUNT);
        return fmt::format("Égaliseur {} Hz", eq_band_label(parameter < EQ_BAND_COUNT ? parameter : 0));
    case MidiKind::GeqOn: return "Égaliseur 16 bandes (marche)";
    case MidiKind::Jog: return "Jog wheel";
    case MidiKind::Crossfader: return "Crossfader";
    case MidiKind::Master: return "Volume master";
    case MidiKind::CueMix: return "Casque : mix pré-écoute / master";
    case MidiKind::CueVolume: return "Casque : volume";
    case MidiKind::CrossA: return "Crossfader tout à A";
    case MidiKind::CrossMid: return "Crossfader au milieu";
    case MidiKind::CrossB: return "Crossfader tout à B";
    case MidiKind::ListPlay: return "Lecture simple : lire la liste / pause";
    case MidiKind::ListPrev: return "Lecture simple : précédent";
    case MidiKind::ListNext: return "Lecture simple : suivant";
    case MidiKind::ListStop: return "Lecture simple : arrêt";
    case MidiKind::Browse: return "Parcourir la liste (encodeur)";
    case MidiKind::BrowseUp: return "Morceau précédent dans la liste";
    case MidiKind::BrowseDown: return "Morceau suivant dans la liste";
    }
    // Reached only when kind holds a value outside the cases above.
    return {};
}

// Deck 0 is shown as A and any other value as B; an action without a deck keeps its plain label.
std::string MidiAction::command_label() const {
    if (!has_deck()) return label();
    return fmt::format("Platine {} · {}", deck == 0 ? "A" : "B", label());
}

// Only the fields the kind uses are written: "Master", "Play(0)", "HotCue(1, 2)" for deck 1 and
// pad 2. Numbers stay zero-based, unlike in the label, and the spacing counts because the lookup
// compares whole strings.
std::string MidiAction::fmt_key() const {
    const std::string_view name = KIND_NAMES[static_cast<std::size_t>(kind)];
    if (!has_deck()) return std::string(name);
    if (has_parameter()) return fmt::format("{}({}, {})", name, deck, parameter);
    return fmt::format("{}({})", name, deck);
}

// Fields the kind does not use are ignored, so two actions without a deck are equal whatever their
// deck and parameter hold. This agrees with fmt_key, which leaves the same fields out.
bool MidiAction::eq(const MidiAction& other) const {
    if (kind != other.kind) return false;
    if (has_deck() && deck != other.deck) return false;
    if (has_parameter() && parameter != other.parameter) return false;
    return true;
}

// Compares the whole text exactly, case and spaces included, rather than parsing it. An unknown
// kind or an out-of-range number, such as "HotCue(0, 9)", thus gives nullopt.
std::optional<MidiAction> find_action_by_key(std::string_view key) {
    const auto& keys = key_table();
    for (std::size_t i = 0; i < MIDI_ACTION_COUNT; ++i)
        if (keys[i] == key) return MidiAction::table()[i];
    return std::nullopt;
}

}  // namespace quorvane
