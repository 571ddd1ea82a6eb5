/*
 * Picks the shown tracks that still lack an analysis and hands their paths to one background
 * thread. App keeps the receiving end of the channel, the stop flag shared with the thread, and
 * the total with a zero counter. An empty selection only sets the status line and leaves the
 * current batch alone.
 */
#include "app/batch_analysis.h"

#include <fmt/core.h>

#include "app/app.h"

namespace quorvane {

std::vector<std::string> unanalysed_paths(const std::vector<std::size_t>& displayed, const Library& library,
                                          const AnalysisMemory& memory) {
    std::vector<std::string> paths;
    for (std::size_t index : displayed) {
        // The shown list holds positions, not tracks, so one past the library's end is skipped
        // before indexing.
        if (index >= library.tracks.size()) continue;
        const auto& location = library.tracks[index].location;
        if (location && !memory.lookup(*location)) paths.push_back(*location);
    }
    return paths;
}

void start_batch_analysis(App& app, std::vector<std::string> paths, Gui& gui) {
    auto [tx, rx] = make_channel<AnalysisResult>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Counted before the paths are moved into the thread.
    const std::uint64_t total = paths.size();
    spawn_batch_analysis(std::move(tx), std::move(paths), stop, gui.waker(), app.track_decoder(),
                         app.deck_load_read_seconds);
    app.analysis_batch.reset();
    app.analysis_batch.emplace(AnalysisBatch{std::move(rx), std::move(stop), total, 0});
}

void run_analysis_start(App& app, Gui& gui) {
    if (!app.library) return;
    auto paths = unanalysed_paths(app.displayed_tracks, *app.library, app.analysis_memory);
    if (paths.empty()) {
        app.status = ALL_ANALYSED_TEXT;
        return;
    }
    start_batch_analysis(app, std::move(paths), gui);
}

}  // namespace quorvane
