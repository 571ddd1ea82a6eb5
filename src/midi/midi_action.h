#pragma once
// The commands a MIDI controller key can be bound to: 37 kinds, per deck (0 = A, 1 = B)
// or global, some with a parameter. `MidiAction::all` is the fixed list of the 118
// assignable actions in display order; `fmt_key` is the form written in mapping files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// In tag order: 0-22 take a deck, 23-36 are global.
enum class MidiKind : std::uint8_t {
    Play, Cue, Sync, Pfl, KeyLock, Reverse, PingPong, HotCue, Loop, LoopOff, NudgeMinus,
    NudgePlus, Load, Fx, Pitch, PitchZero, PitchGlide, Volume, Eq, FxAmount, Geq, GeqOn, Jog,
    Crossfader, Master, CueMix, CueVolume, CrossA, CrossMid, CrossB, ListPlay, ListPrev,
    ListNext, ListStop, Browse, BrowseUp, BrowseDown,
};

inline constexpr std::size_t MIDI_KIND_COUNT = 37;
inline constexpr std::size_t MIDI_ACTION_COUNT = 118;
inline constexpr std::size_t MIDI_DECK_ACTION_COUNT = 52;

// Whether actions of the kind carry a deck, and a parameter.
constexpr bool kind_has_deck(MidiKind kind) { return static_cast<int>(kind) <= 22; }
constexpr bool kind_has_parameter(MidiKind kind) {
    switch (kind) {
    case MidiKind::HotCue: case MidiKind::Loop: case MidiKind::Fx: case MidiKind::Eq:
    case MidiKind::FxAmount: case MidiKind::Geq: return true;
    default: return false;
    }
}

struct MidiAction {
    MidiKind kind = MidiKind::Play;
    std::uint64_t deck = 0;       // kinds 0-22
    std::uint64_t parameter = 0;  // HotCue 0-3, Loop 0-5 (½ to 16 beats), Fx, FxAmount and
                                  // Eq 0-2, Geq 0-15

    static constexpr MidiAction of(MidiKind kind, std::uint64_t deck = 0,
                                   std::uint64_t parameter = 0) {
        return MidiAction{kind, kind_has_deck(kind) ? deck : 0,
                          kind_has_parameter(kind) ? parameter : 0};
    }

    // The 118 assignable actions: deck A's 52, deck B's 52, then the 14 global ones.
    static std::vector<MidiAction> all();
    // The same list, built once.
    static const std::array<MidiAction, MIDI_ACTION_COUNT>& table();

    // The French label, without the deck ("Hot cue 3").
    std::string label() const;
    // "Platine A · Lecture / pause" for deck kinds ("B" for any deck but 0); the label alone
    // for global kinds.
    std::string command_label() const;
    // "Play(0)", "HotCue(1, 3)", "Crossfader".
    std::string fmt_key() const;
    // Same kind, and the same deck and parameter where the kind carries them.
    bool eq(const MidiAction& other) const;
    bool operator==(const MidiAction& other) const { return eq(other); }

    bool has_deck() const { return kind_has_deck(kind); }
    bool has_parameter() const { return kind_has_parameter(kind); }
};

// The first of `MidiAction::all` whose key text is exactly `key`.
std::optional<MidiAction> find_action_by_key(std::string_view key);

}  // namespace quorvane
