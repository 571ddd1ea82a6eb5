#pragma once
// Test signals of known tempo and key; they live beside the analysis code so that the
// benchmarks can use them too.
#include "analysis/test_signals.h"
