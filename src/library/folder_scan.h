#pragma once
// The folder scan: every audio file below a folder becomes a track (tags read on up to
// eight threads, or taken from the scan cache), in path order, with "Tout le dossier" and
// one playlist per folder that holds audio files at any depth.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/library.h"
#include "library/scan_cache.h"
#include "library/tags.h"

namespace quorvane {

// Shared between the application and a running scan; read and written atomically.
struct ScanProgress {
    std::atomic<std::size_t> done{0};   // files finished
    std::atomic<std::size_t> total{0};  // 0 until the walk ends, then the number of files
};

// Reads the track of one file; the scan passes read_file_tags.
using TagReader = std::function<TagReading(const std::string& path)>;

struct ScanOptions {
    TagReader read_tags;                 // empty: read_file_tags
    std::optional<unsigned> workers;     // none: scan_worker_count of the system's report
};

// The library of the folder, or "dossier introuvable : {}" / "aucun fichier son dans ce
// dossier". Never throws: any other failure also comes back as a French text.
LibraryLoad scan_folder(const std::string& folder, const std::optional<std::string>& cache_path,
                        const std::shared_ptr<ScanProgress>& progress, const ScanOptions& options = {});

// Appends the audio files below the folder, folder by folder in listing order, each
// subfolder walked where it is met. Names beginning with "." and links to folders are
// passed over.
void collect_audio_files(const std::string& folder, std::vector<std::string>& files);

// One of "mp3", "m4a", "aac", "wav", "aif", "aiff", "ogg", "oga", "caf", "flac", in any case.
bool is_audio_extension(std::string_view extension);

// min(reported, 8), and 4 when the system does not report a number.
unsigned scan_worker_count(unsigned reported);

// Reads (or takes from the cache) every file, on `workers` threads handed files one at a
// time through `next`; slot i receives the record of files[i]. A file whose tag reader
// throws gets the fallback track.
void run_scan_workers(unsigned workers, std::atomic<std::size_t>& next, const std::vector<std::string>& files,
                      const ScanCache& cache, ScanProgress& progress, std::vector<std::optional<ScannedTrack>>& slots,
                      const TagReader& read_tags);

// The body of one worker: its (file index, record) pairs.
std::vector<std::pair<std::size_t, ScannedTrack>> scan_worker(std::atomic<std::size_t>& next,
                                                              const std::vector<std::string>& files,
                                                              const ScanCache& cache, ScanProgress& progress,
                                                              const TagReader& read_tags);

// Stable sort by path order, each path parsed once.
void sort_paths(std::vector<std::string>& paths);

// The folder playlists of tracks in path order: every folder strictly between `folder` and
// a track's file, in path order (each folder right before the folders inside it).
std::vector<Playlist> folder_playlists(const std::vector<Track>& tracks, const std::string& folder);

}  // namespace quorvane
