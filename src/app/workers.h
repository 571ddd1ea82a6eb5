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
// message once decoded (none when the file has no picture that decodes).
void track_load_thread(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                       std::uint64_t deck, std::uint64_t request, SharedWaker waker,
                       const TrackDecoder& decode = {}, const DeckCoverJob& cover = {},
                       const StretcherMaker& make_stretcher = {});
void batch_analysis_thread(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                           SharedWaker waker, const TrackDecoder& decode = {});
void folder_scan_thread(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                        std::shared_ptr<ScanProgress> progress, SharedWaker waker);
void itunes_import_thread(LibraryLoadSender tx, std::string path, SharedWaker waker);

// Start each body on a detached thread. A thread that cannot be started ends the program.
void spawn_track_load(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                      std::uint64_t deck, std::uint64_t request, SharedWaker waker,
                      TrackDecoder decode = {}, DeckCoverJob cover = {}, StretcherMaker make_stretcher = {});
void spawn_batch_analysis(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                          SharedWaker waker, TrackDecoder decode = {});
void spawn_folder_scan(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                       std::shared_ptr<ScanProgress> progress, SharedWaker waker);
void spawn_itunes_import(LibraryLoadSender tx, std::string path, SharedWaker waker);

}  // namespace quorvane
