#pragma once
// The track table of the library panel: one 34-pixel row per shown track (only the rows in
// view are built), with its cover thumbnail, deck badges, title, artist and album, duration,
// and tempo and key in wheel notation. Rows only report what the user asked; the library
// panel carries the requests out after the table. UI thread only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "analysis/memory.h"
#include "library/library.h"
#include "library/track_texts.h"
#include "midi/midi_action.h"
#include "platform/gui.h"

namespace quorvane {

class App;

inline constexpr float TRACK_ROW_HEIGHT = 34.0f;
// The drag-and-drop payload type of a dragged library track; its data is a TrackDrag.
inline constexpr const char* TRACK_DRAG_PAYLOAD = "glisser";
// A dragged track: its index in the library's track list, valid only for the library of
// that generation (App::library_generation).
struct TrackDrag {
    std::uint64_t generation = 0;
    std::size_t track = 0;
};
// The track being dragged, or released over the current item when `payload` comes from
// AcceptDragDropPayload: none when no library track is dragged or when the library it was
// taken from has been replaced since.
std::optional<std::size_t> dragged_track_index(const App& app);
std::optional<std::size_t> dropped_track_index(const App& app, const void* data, int size);

// What a row asks of the panel in one frame; a later request overwrites an earlier one.
struct TrackRowRequest {
    enum class Kind { select, load };
    std::size_t track = 0;
    Kind kind = Kind::select;
    std::optional<std::size_t> deck;  // for a load: 0, 1, or none for choose_load_deck
};

// Every request of one frame of the table and its header row.
struct TableRequests {
    bool start_analysis = false;
    std::optional<MidiAction> learn_target;
    std::optional<std::size_t> play_from_here;
    std::optional<TrackRowRequest> row;
};

// The deck whose key colours the table: the louder deck, else deck A when it holds a
// track, else deck B.
std::size_t reference_deck(const App& app);
// The deck a double-clicked track goes to: an empty deck not loading (A first), else the
// deck heard less (B on equal gains and when neither plays).
std::size_t choose_load_deck(const App& app);

// Row positions [first, last) to build for the visible part [top, bottom) of the content.
std::pair<std::size_t, std::size_t> visible_row_range(float top, float bottom, std::size_t rows, float pitch);
// The scroll offset that puts the row 102 pixels below the top of the area.
float scroll_offset_for_row(std::size_t row, float pitch);

// The scroll area "tracks" with the rows in view; consumes App::scroll_to_row.
void track_table(App& app, Gui& gui, TableRequests& requests);
// The rows [first, last) of the shown list.
void library_table_rows(App& app, Gui& gui, std::size_t first, std::size_t last,
                        std::optional<std::uint8_t> reference_key, TableRequests& requests);
// The content of a row's context menu.
void track_row_context_menu(App& app, std::size_t track, TableRequests& requests);

// The requests after the table: learn target, play from here, row request (the analysis
// start is the panel's).
void carry_out_table_requests(App& app, Gui& gui, const TableRequests& requests);

// The label beside the pointer while a library track is dragged.
void draw_drag_label(App& app, Gui& gui);

}  // namespace quorvane
