#pragma once
// Flush-to-zero and denormals-are-zero for the current thread while the guard lives, so the
// decaying tails of filters and effect lines never fall into slow subnormal arithmetic.
// The previous mode is restored on destruction. Does nothing on processors without the
// SSE control register.
#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define QUORVANE_HAS_MXCSR 1
#endif

namespace quorvane {

class ScopedFlushDenormals {
public:
#ifdef QUORVANE_HAS_MXCSR
    ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ | DAZ); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
#else
    ScopedFlushDenormals() = default;
#endif
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#ifdef QUORVANE_HAS_MXCSR
    static constexpr unsigned FTZ = 0x8000;  // flush results to zero
    static constexpr unsigned DAZ = 0x0040;  // read subnormal inputs as zero
    unsigned saved_;
#endif
};

}  // namespace quorvane
