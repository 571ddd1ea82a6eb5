#pragma once
// Batch analysis of the shown list: the tempo, first beat and key of every shown track that
// has a local file and no valid stored analysis, found on one background thread so that the
// track table shows them before the tracks are played. The thread body and the reception of
// its results belong to the application shell (app/workers.h, ui/window/frame.h; its row in the table is ui/library/batch_row.h). UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/memory.h"
#include "app/workers.h"
#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// The paths, in shown order (repeats kept), of the shown tracks with a local file for which
// the memory holds no entry valid for the file's current modification time. Reads one
// file's metadata per candidate.
std::vector<std::string> unanalysed_paths(const std::vector<std::size_t>& displayed, const Library& library,
                                          const AnalysisMemory& memory);

// Starts the batch thread on the paths and makes it App::analysis_batch (an earlier batch is
// dropped; its thread ends at its next send).
void start_batch_analysis(App& app, std::vector<std::string> paths, Gui& gui);

// The analysis start asked for by "Analyser": nothing to do gives "Toute la liste est déjà
// analysée.", otherwise a batch starts. Needs an installed library.
void run_analysis_start(App& app, Gui& gui);

inline constexpr const char* ALL_ANALYSED_TEXT = "Toute la liste est déjà analysée.";

}  // namespace quorvane
