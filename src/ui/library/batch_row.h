#pragma once
// The batch analysis's row in the track table's header.
#include <optional>

#include "app/workers.h"
#include "platform/gui.h"

namespace quorvane {

// The right part of the table's header row, laid out right to left: "■" and the count while
// a batch runs (a click sets its stop flag), else "Analyser" (a click sets `start`) and its hint.
void analysis_row(Gui& gui, std::optional<AnalysisBatch>& batch, bool& start);

}  // namespace quorvane
