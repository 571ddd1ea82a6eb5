#pragma once
// "Lecture simple": a list of library tracks played by itself on the two decks. The current
// track plays on one deck while the next is loaded on the other; when the current track has
// ended (fade length 0, "Enchaîné") or no more than the fade length of it is left, the other
// deck starts and the crossfader moves over to it, at once or as a linear fade.
//
// The operations work on a `ListPlaybackView` of the application's state and reach the
// engine, the deck loader and the clock through `ListPlaybackDevices`, so that tests drive
// them over a fake engine with a clock of their own. The App overloads build both from the
// application object. UI thread only.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/deck_state.h"
#include "engine/commands.h"
#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

class App;

using ListClock = std::chrono::steady_clock;

struct ListFade {
    ListClock::time_point start;
    float from = 0.0f;  // crossfader position when the fade started
    float to = 0.0f;    // 0.0 for deck A, 1.0 for deck B
};

struct SimplePlayback {
    std::string name;                  // shown in the running box
    std::vector<std::size_t> tracks;   // never empty; only tracks with a local file
    std::optional<ListFade> fade;      // the crossfader fade in progress
    std::uint64_t position = 0;        // index into `tracks` of the current track
    std::uint64_t current_deck = 0;    // the deck that plays (or loads) the current track
    bool paused_by_user = false;       // paused with the list's play/pause: no advance at the end
};

// What list playback needs outside the application's fields.
class ListPlaybackDevices {
public:
    virtual ~ListPlaybackDevices() = default;
    virtual bool engine_running() const = 0;
    // Published position in source frames and playing flag (0 and false without an engine).
    virtual double deck_position(std::size_t deck) const = 0;
    virtual bool deck_playing(std::size_t deck) const = 0;
    virtual void send(EngineCommand command) = 0;
    // load_track_on_deck with stop_first on (the deck is paused first, play_after_load cleared).
    virtual void load(std::size_t deck, std::size_t track) = 0;
    virtual ListClock::time_point now() const = 0;
};

// The application's fields that list playback reads and writes.
struct ListPlaybackView {
    std::optional<SimplePlayback>& playback;
    std::array<DeckUi, DECK_COUNT>& decks;
    float& crossfader;
    float fade_seconds;
    std::string& status;
    const Library* library;
    ListPlaybackDevices& devices;
};

inline constexpr const char* LIST_NOTHING_TO_PLAY_TEXT = "Rien à lire : aucun fichier local dans cette liste.";
inline constexpr const char* LIST_FINISHED_TEXT = "Lecture simple terminée.";

// Keeps the tracks with a local file, stops both decks and their loops, and starts the list
// on deck A at the chosen track (or the first kept one). Without a library nothing happens;
// without a playable track only the status changes.
void start_simple_playback(ListPlaybackView& view, std::string name, const std::vector<std::size_t>& tracks,
                           std::optional<std::size_t> chosen);
// Starts the list `displayed` (named `name`) when none runs, else pauses or resumes it.
void simple_playback_play_pause(ListPlaybackView& view, const std::string& name,
                                const std::vector<std::size_t>& displayed, std::optional<std::size_t> chosen);
// More than 3 s played: the current track again; otherwise the previous one.
void simple_playback_previous(ListPlaybackView& view);
void simple_playback_next(ListPlaybackView& view);
// Ends the list and pauses both decks.
void stop_simple_playback(ListPlaybackView& view);
// The per-frame advance: fade, preload, end of track, fade start, change of tracks.
void advance_simple_playback(ListPlaybackView& view);

// The list's name for a start from the shown list: "Recherche « {} »" with the trimmed search
// text when it has any, else the selected playlist's name (clamped), else empty.
std::string displayed_list_name(const std::string& search_text, const Library* library,
                                std::size_t selected_playlist);
// The closed text of the fade selector: "Enchaîné" for 0, else "Fondu {} s".
std::string fade_length_label(float seconds);
// The fade lengths offered: 0, 3, 6 and 10 s.
inline constexpr std::array<float, 4> FADE_LENGTH_OPTIONS = {0.0f, 3.0f, 6.0f, 10.0f};
// The value of the setting "fondu": the shortest decimal text ("0", "3", "4.5").
std::string fade_setting_text(float seconds);

// ---- the application's list playback ----

// The devices of the running application: its engine, load_track_on_deck, the steady clock.
class AppListDevices final : public ListPlaybackDevices {
public:
    AppListDevices(App& app, Gui& gui) : app_(app), gui_(gui) {}
    bool engine_running() const override;
    double deck_position(std::size_t deck) const override;
    bool deck_playing(std::size_t deck) const override;
    void send(EngineCommand command) override;
    void load(std::size_t deck, std::size_t track) override;
    ListClock::time_point now() const override { return ListClock::now(); }

private:
    App& app_;
    Gui& gui_;
};

void start_simple_playback(App& app, std::string name, const std::vector<std::size_t>& tracks,
                           std::optional<std::size_t> chosen, Gui& gui);
void advance_simple_playback(App& app, Gui& gui);

// The controls of the library panel: the start button (no list plays), the running box,
// and the fade selector editing `fade`.
void simple_playback_button(App& app, Gui& gui, float available_width, float& fade);
void simple_playback_status(App& app, Gui& gui, float available_width, float& fade);
// Returns true when the user picked another length.
bool fade_length_combo(float& fade);

}  // namespace quorvane
