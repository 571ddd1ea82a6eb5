#pragma once
// The interface state of one deck (what is loaded, CUE point, hot cues, loops, pitch, the
// effect and equaliser settings and the deck's flags), and the reads of the engine's
// published meters that the deck and mixer interface rely on. UI thread only.
//
// Units never mix: positions, loops and the CUE point are source frames of the deck's own
// track; hot cues, the first beat and beat periods are seconds; the pitch is speed − 1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/overview.h"
#include "engine/commands.h"
#include "engine/eq_bands.h"
#include "engine/fx/fx_settings.h"
#include "engine/track_audio.h"
#include "platform/gui.h"

namespace quorvane {

class App;
struct DecodedTrack;

// Pitch fader ranges, indexed by DeckUi::pitch_range: ±6 %, ±8 %, ±16 %, ±50 %.
inline constexpr std::array<double, 4> PITCH_RANGES = {0.06, 0.08, 0.16, 0.5};

// What a deck keeps of a decoded track. The cover picture is not kept here; it becomes
// DeckUi::cover.
struct LoadedTrack {
    std::optional<double> bpm;          // absent when neither the memory nor the detection gave one
    std::vector<OverviewBin> overview;  // one bin per 256 frames
    SharedTrackAudio audio;             // shared with the engine's deck; its rate converts frames to seconds
    double first_beat = 0.0;            // seconds; 0 when no first beat was found
    std::optional<std::uint8_t> key;    // 0-11 major, 12-23 minor, pitch class 0 = C

    std::uint64_t frames() const { return audio ? audio->frames : 0; }
    std::uint32_t sample_rate() const { return audio ? audio->sample_rate : 0; }
};

// Moves the five members of a decoded track over (its cover stays in the decoded track).
LoadedTrack loaded_track_from(DecodedTrack&& decoded);

struct DeckUi {
    std::optional<std::size_t> library_index;          // track loaded or loading, in the library
    std::optional<LoopRegion> loop_region;             // active loop, source frames
    std::optional<double> beat_loop_beats;             // length of the active beat loop
    std::optional<double> loop_in;                     // free-loop IN point, source frames
    std::array<std::optional<double>, 4> hot_cues{};   // seconds of track time
    std::optional<LoadedTrack> track;                  // none: no track installed
    std::optional<Texture> cover;                      // texture "cover0" / "cover1"
    std::string title;
    std::string artist;
    std::optional<std::string> path;                   // the deck's file (loaded or loading)
    // The file `track` was decoded from. While a load is pending it is still the former
    // file and differs from `path`; the analysis memory is only ever written under it.
    std::optional<std::string> track_path;
    std::optional<std::string> message;                // a load error, or the no-local-file text
    double pitch = 0.0;                                // speed − 1
    std::size_t pitch_range = 1;                       // index into PITCH_RANGES
    double cue_point = 0.0;                            // source frames
    double nudge_sent = 0.0;                           // the offset last sent with SetNudge
    double nudge_button = 0.0;                         // on-screen nudge buttons: ±0.04 while held
    double nudge_midi = 0.0;                           // MIDI nudge buttons: ±0.04 while held
    double jog_momentum = 0.0;                         // accumulated MIDI jog steps
    std::array<float, EQ_BAND_COUNT> geq_gains{};      // 16-band gains, dB
    std::array<float, EQ_BAND_COUNT> geq_levels{};     // 16-band display levels
    std::array<float, EQ_BAND_COUNT> geq_peaks{};      // 16-band display peak markers
    std::size_t geq_menu_band = 0;                     // band of the band context menu
    FxSettings fx;                                     // effect settings, sent whole with SetFx
    float fader = 0.85f;                               // channel fader 0..1
    std::array<float, 3> eq{};                         // three-band gains, dB: low, mid, high
    float waveform_span = 8.0f;                        // seconds across the waveform view, 2..40
    float beat_period_sent = 0.0f;                     // the period last sent with SetBeatPeriod
    float glide_seconds = 4.0f;                        // progressive return: 1, 2, 4, 8 or 16 s
    bool loading = false;                              // a load request is outstanding
    bool reverse = false;
    bool sync = false;
    bool gliding = false;                              // a progressive return to normal speed runs
    bool play_after_load = false;                      // start once the pending load is installed
    bool ping_pong = false;                            // "A/R"
    bool pfl = false;                                  // headphone pre-listen ("CASQUE")
    bool key_lock = false;
    bool stretcher_sent = false;                       // a stretcher was handed to the engine
    bool geq_on = true;
    bool geq_changed = false;                          // 16-band settings changed, not yet written

    // A load request is outstanding: what is installed (if anything) is not the deck's file.
    bool load_pending() const { return loading; }
    // The installed track is the deck's file: its analysis and hot cues may be edited and stored.
    bool track_is_current() const { return track && !loading && track_path && path && *track_path == *path; }

    // Track time in seconds of a position in source frames (0 without a track).
    double seconds_of(double frames) const;
    // Source frames of a time in seconds (0 without a track).
    double frames_of(double seconds) const;
};

// "A" for deck 0, "B" for deck 1.
const char* deck_letter(std::size_t deck);

// The published position of the deck in source frames; 0 without an engine.
double deck_position(const App& app, std::size_t deck);
// The published playing flag; false without an engine.
bool deck_playing(const App& app, std::size_t deck);
// The published speed ratio; none without an engine.
std::optional<double> deck_speed(const App& app, std::size_t deck);

// The deck heard louder through the crossfader, from the crossfader position, both channel
// faders and both playing flags (single-precision arithmetic; equal gains give deck A).
std::optional<std::size_t> louder_deck(float crossfader, float fader_a, float fader_b,
                                       bool playing_a, bool playing_b);
// The same for the application's decks; none without an engine.
std::optional<std::size_t> louder_deck(const App& app);

}  // namespace quorvane
