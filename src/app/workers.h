#pragma once
// The bodies of the background threads that report to the UI thread: deck loads, the batch
// analysis, the folder scan and the iTunes import, with the two messages of the deck loads
// and of the batch.
//
// Each body gets the sending end of an unbounded channel whose receiving end the
// application object holds, and a waker. After each message it asks for a redraw, so the
// per-frame update (which only polls) takes it at the next frame. A refused send (the
// receiving end is gone) releases the message on the worker thread and ends the body.
// None is joined: `spawn_*` start a detached thread and drop its handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/decode.h"
#include "analysis/media.h"
#include "analysis/memory.h"
#include "core/channel.h"
#include "engine/time_stretcher.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

// One message per deck-load request.
struct LoadResult {
    std::uint64_t deck = 0;     // 0 = deck A, 1 = deck B
    std::uint64_t request = 0;  // the deck's request number when the request was made
    DecodeResult result;        // the decoded track, or the error text
    // Set on a second message that follows a decoded track whose cover is decoded after it,
    // so that the track is playable first: then `result` means nothing.
    std::optional<RgbaImage> late_cover;
    TimeStretcherPtr stretcher; // made here for a deck whose engine deck has none yet
};

// How long a deck load waits on the disk, by the wall clock: one read blocked this long, or
// all the reads of the file together, and the load is given up with too_slow_text.
inline constexpr double DECK_LOAD_READ_SECONDS = 10.0;

// Deck loads given up while a read of theirs was blocked and still not back: the most that may
// pile up before new loads are refused (each holds a thread and an open file).
inline constexpr int MOST_STUCK_DECK_LOADS = 4;

// Files of a batch analysis given up while a read of theirs was blocked and still not back, of
// every batch: with this many, the batch waits for one to come back (or for its stop) before
// it decodes the next file (each holds a thread, an open file and the audio decoded so far).
inline constexpr int MOST_STUCK_BATCH_FILES = 2;

// Deck covers given up while a read of theirs was blocked and still not back: with this many, a
// deck load's cover is skipped rather than read.
inline constexpr int MOST_STUCK_DECK_COVERS = 2;

// Batch files and deck covers given up and still not back.
int stuck_batch_files();
int stuck_deck_covers();

// What the interface keeps of a deck load under way: the watch of its reads, and whether the
// load ended or was given up. The interface gives up on a load whose read is blocked, counts
// it in `stuck` until its thread comes back, and drops its late result.
struct LoadWatch {
    explicit LoadWatch(std::shared_ptr<std::atomic<int>> stuck_loads, double read_seconds = DECK_LOAD_READ_SECONDS)
        : read_seconds(read_seconds), stuck(std::move(stuck_loads)) {}

    ReadWatch reads;
    const double read_seconds;
    const std::shared_ptr<std::atomic<int>> stuck;  // shared by every load of one application
    enum State { running, ended, given_up };
    std::atomic<int> state{running};

    // The interface stops waiting (true when the load was still running): from then on it
    // counts among the stuck loads until its thread ends.
    bool give_up();
    // The thread's end; true when the interface had given up on it.
    bool end();
};

// Makes the key-lock stretcher of a deck load (on the load's thread); empty: none.
using StretcherMaker = std::function<TimeStretcherPtr()>;

// One message per file of a batch analysis.
struct AnalysisResult {
    std::string path;
    std::optional<TrackAnalysis> analysis;  // none when the file cannot be decoded
};

using LoadResultSender = Sender<LoadResult>;
using LoadResultReceiver = Receiver<LoadResult>;
using LibraryLoadSender = Sender<LibraryLoad>;
using LibraryLoadReceiver = Receiver<LibraryLoad>;
using AnalysisResultSender = Sender<AnalysisResult>;
using AnalysisResultReceiver = Receiver<AnalysisResult>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The running batch analysis, held in App::analysis_batch.
struct AnalysisBatch {
    AnalysisResultReceiver results;
    StopFlag stop;               // set by the UI; tested by the thread before each file
    std::uint64_t total = 0;     // paths handed to the thread
    std::uint64_t done = 0;      // results received so far
};

// The decoder the bodies run; tests give their own. Empty: decode_track.
using TrackDecoder = std::function<DecodeResult(std::string_view path, const std::optional<CachedAnalysis>& cached)>;

// The deck cover of a file, decoded after its track; the program's is file_cover_thumbnail.
using DeckCoverJob = std::function<std::optional<RgbaImage>(std::string_view path, std::uint32_t size)>;

// The analysis of a decoded track: its tempo, first beat and key, no hot cues.
TrackAnalysis analysis_of(const DecodedTrack& track);

// Sends the decoded track, then, when it came without a cover, its cover as a second
// message once decoded (none when the file has no picture that decodes). The cover is read on a
// thread of its own and skipped when a read of its stays blocked for the cover's budget
// (COVER_READ_SECONDS, or the load's own when shorter).
// With a watch, the reads report to it and the load ends with too_slow_text once they
// outrun its budget.
void track_load_thread(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                       std::uint64_t deck, std::uint64_t request, SharedWaker waker,
                       const TrackDecoder& decode = {}, const DeckCoverJob& cover = {},
                       const StretcherMaker& make_stretcher = {}, const std::shared_ptr<LoadWatch>& watch = {});
// Each file is decoded on a thread of its own: one whose read stays blocked for `read_seconds`
// gets no analysis and is left behind, and the batch goes on with the next file.
void batch_analysis_thread(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                           SharedWaker waker, const TrackDecoder& decode = {},
                           double read_seconds = DECK_LOAD_READ_SECONDS);
void folder_scan_thread(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                        std::shared_ptr<ScanProgress> progress, SharedWaker waker, const ScanOptions& options = {});
void itunes_import_thread(LibraryLoadSender tx, std::string path, SharedWaker waker);

// Start each body on a detached thread. A thread that cannot be started ends the program.
void spawn_track_load(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                      std::uint64_t deck, std::uint64_t request, SharedWaker waker,
                      TrackDecoder decode = {}, DeckCoverJob cover = {}, StretcherMaker make_stretcher = {},
                      std::shared_ptr<LoadWatch> watch = {});
void spawn_batch_analysis(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                          SharedWaker waker, TrackDecoder decode = {}, double read_seconds = DECK_LOAD_READ_SECONDS);
void spawn_folder_scan(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                       std::shared_ptr<ScanProgress> progress, SharedWaker waker, ScanOptions options = {});
void spawn_itunes_import(LibraryLoadSender tx, std::string path, SharedWaker waker);

}  // namespace quorvane
