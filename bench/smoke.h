#pragma once
// The test script's smoke run (QUORVANE_BENCH_SMOKE set) only shows that every benchmark still
// runs: each one once, where a full run repeats it for steadier figures.
#include <cstdlib>

namespace quorvane::bench {

inline bool smoke_run() {
    static const bool on = std::getenv("QUORVANE_BENCH_SMOKE") != nullptr;
    return on;
}

// The iteration count of a benchmark whose work is fixed: `full` in a real run, 1 in the smoke run.
inline int iterations(int full) { return smoke_run() ? 1 : full; }

}  // namespace quorvane::bench
