#include "app/workers.h"

#include <algorithm>

#include "analysis/watched_job.h"
#include "core/detached_thread.h"
#include "library/cover_loader.h"
#include "library/itunes_import.h"

namespace quorvane {

namespace {

// The program's decoder leaves the cover out: a deck takes it after the track, the batch
// analysis never.
DecodeResult run_decoder(const TrackDecoder& decode, std::string_view path,
                         const std::optional<CachedAnalysis>& cached) {
    if (decode) return decode(path, cached);
    DecodeOptions options;
    options.cover = false;
    return decode_track(path, cached, options);
}

void wake(const SharedWaker& waker) {
    if (waker) waker->request_redraw();
}

// Never destroyed: jobs left behind may end while the process does.
std::atomic<int>& batch_files_stuck() {
    static auto* stuck = new std::atomic<int>(0);
    return *stuck;
}
std::atomic<int>& deck_covers_stuck() {
    static auto* stuck = new std::atomic<int>(0);
    return *stuck;
}

}  // namespace

int stuck_batch_files() { return batch_files_stuck().load(std::memory_order_acquire); }
int stuck_deck_covers() { return deck_covers_stuck().load(std::memory_order_acquire); }

bool LoadWatch::give_up() {
    int was = running;
    if (!state.compare_exchange_strong(was, given_up, std::memory_order_acq_rel)) return false;
    stuck->fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool LoadWatch::end() {
    if (state.exchange(ended, std::memory_order_acq_rel) != given_up) return false;
    stuck->fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

TrackAnalysis analysis_of(const DecodedTrack& track) {
    TrackAnalysis analysis;
    analysis.bpm = track.bpm;
    analysis.first_beat = track.first_beat;
    analysis.key = track.key;
    return analysis;
}

void track_load_thread(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                       std::uint64_t deck, std::uint64_t request, SharedWaker waker,
                       const TrackDecoder& decode, const DeckCoverJob& cover, const StretcherMaker& make_stretcher,
                       const std::shared_ptr<LoadWatch>& watch) {
    std::optional<ReadWatchScope> reads;
    if (watch) reads.emplace(&watch->reads, watch->read_seconds);
    LoadResult result{deck, request, run_decoder(decode, path, cached), std::nullopt, nullptr};
    // Reads that outran their budget leave a track cut short or an opening refused for some
    // other reason: the load says why.
    if (watch && watch->reads.out_of_time.load(std::memory_order_acquire)) result.result = too_slow_text(path);
    const bool given_up = watch && watch->end();
    const auto* track = std::get_if<DecodedTrack>(&result.result);
    const bool cover_follows = track && !track->cover && !given_up;
    // The stretcher's 20-30 ms are spent here rather than on the interface thread.
    if (make_stretcher && track) result.stretcher = make_stretcher();
    // A refused send releases the result (decoded audio and all) here.
    const bool sent = tx.send(std::move(result));
    wake(waker);
    if (sent && cover_follows) {
        // The track is on its deck: a cover whose read blocks is skipped, and with a few such
        // covers already waiting on their disk, no other is read.
        reads.reset();
        const double cover_seconds = watch ? std::min(watch->read_seconds, COVER_READ_SECONDS) : COVER_READ_SECONDS;
        auto job = [cover, path](const ReadWatch&) {
            return cover ? cover(path, DECK_COVER_SIZE) : file_cover_thumbnail(path, DECK_COVER_SIZE);
        };
        std::optional<RgbaImage> image =
            run_watched_job<std::optional<RgbaImage>>(std::move(job), cover_seconds, deck_covers_stuck(),
                                                      MOST_STUCK_DECK_COVERS, [] { return false; })
                .value_or(std::nullopt);
        if (image) {
            LoadResult late{deck, request, std::string(), std::move(image), nullptr};
            if (tx.send(std::move(late))) wake(waker);
        }
    }
    tx.reset();
}

void batch_analysis_thread(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                           SharedWaker waker, const TrackDecoder& decode, double read_seconds) {
    auto stopped = [&] { return (stop && stop->load(std::memory_order_acquire)) || !tx.connected(); };
    for (auto& path : paths) {
        if (stop && stop->load(std::memory_order_acquire)) break;
        // Only the analysis values leave the job: the audio, the overview and the cover go at
        // once, so one decoded track at most is held (besides those left behind).
        auto job = [decode, path](const ReadWatch& reads) -> std::optional<TrackAnalysis> {
            DecodeResult decoded = run_decoder(decode, path, std::nullopt);
            // A file whose reads ran out of time was decoded only in part: no analysis.
            const auto* track = std::get_if<DecodedTrack>(&decoded);
            if (!track || reads.out_of_time.load(std::memory_order_acquire)) return std::nullopt;
            return analysis_of(*track);
        };
        std::optional<std::optional<TrackAnalysis>> analysed = run_watched_job<std::optional<TrackAnalysis>>(
            std::move(job), read_seconds, batch_files_stuck(), MOST_STUCK_BATCH_FILES, [&] { return !stopped(); });
        // Stopped while too many files waited on their disk: this one is not analysed.
        if (!analysed && stopped()) break;
        AnalysisResult message;
        if (analysed) message.analysis = std::move(*analysed);
        message.path = std::move(path);
        if (!tx.send(std::move(message))) break;
        wake(waker);
    }
    // Releasing the sending end closes the channel: the UI sees the batch end.
    tx.reset();
    wake(waker);
}

void folder_scan_thread(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                        std::shared_ptr<ScanProgress> progress, SharedWaker waker, const ScanOptions& options) {
    LibraryLoad load = scan_folder(folder, cache_path, progress, options);
    tx.send(std::move(load));
    tx.reset();
    wake(waker);
}

void itunes_import_thread(LibraryLoadSender tx, std::string path, SharedWaker waker) {
    LibraryLoad load = import_itunes_library(path);
    tx.send(std::move(load));
    tx.reset();
    wake(waker);
}

void spawn_track_load(LoadResultSender tx, std::string path, std::optional<CachedAnalysis> cached,
                      std::uint64_t deck, std::uint64_t request, SharedWaker waker, TrackDecoder decode,
                      DeckCoverJob cover, StretcherMaker make_stretcher, std::shared_ptr<LoadWatch> watch) {
    start_detached([tx = std::move(tx), path = std::move(path), cached = std::move(cached), deck, request,
                    waker = std::move(waker), decode = std::move(decode), cover = std::move(cover),
                    make_stretcher = std::move(make_stretcher), watch = std::move(watch)]() mutable {
        track_load_thread(std::move(tx), std::move(path), std::move(cached), deck, request, std::move(waker),
                          decode, cover, make_stretcher, watch);
    });
}

void spawn_batch_analysis(AnalysisResultSender tx, std::vector<std::string> paths, StopFlag stop,
                          SharedWaker waker, TrackDecoder decode, double read_seconds) {
    start_detached([tx = std::move(tx), paths = std::move(paths), stop = std::move(stop), waker = std::move(waker),
                    decode = std::move(decode), read_seconds]() mutable {
        batch_analysis_thread(std::move(tx), std::move(paths), std::move(stop), std::move(waker), decode,
                              read_seconds);
    });
}

void spawn_folder_scan(LibraryLoadSender tx, std::string folder, std::optional<std::string> cache_path,
                       std::shared_ptr<ScanProgress> progress, SharedWaker waker, ScanOptions options) {
    start_detached([tx = std::move(tx), folder = std::move(folder), cache_path = std::move(cache_path),
                    progress = std::move(progress), waker = std::move(waker), options = std::move(options)]() mutable {
        folder_scan_thread(std::move(tx), std::move(folder), std::move(cache_path), std::move(progress),
                           std::move(waker), options);
    });
}

void spawn_itunes_import(LibraryLoadSender tx, std::string path, SharedWaker waker) {
    start_detached([tx = std::move(tx), path = std::move(path), waker = std::move(waker)]() mutable {
        itunes_import_thread(std::move(tx), std::move(path), std::move(waker));
    });
}

}  // namespace quorvane
