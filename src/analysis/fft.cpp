#include "analysis/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>

namespace quorvane {

namespace {

// Plans live for the whole process: one in-place forward plan per size. The table is never
// destroyed, so a detached worker still analysing at exit keeps a valid plan.
fftwf_plan shared_plan(std::size_t size) {
    static std::mutex mutex;
    static auto* plans = new std::map<std::size_t, fftwf_plan>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = plans->find(size);
    if (it != plans->end()) return it->second;
    auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size));
    if (!buf) throw std::bad_alloc();
    // FFTW_ESTIMATE leaves the array alone while planning.
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(size), buf, buf, FFTW_FORWARD,
                                        FFTW_ESTIMATE);
    fftwf_free(buf);
    if (!plan) throw std::bad_alloc();
    plans->emplace(size, plan);
    return plan;
}

}  // namespace

ForwardFft::ForwardFft(std::size_t size) : size_(size), data_(nullptr), plan_(nullptr) {
    plan_ = shared_plan(size);
    data_ = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * size));
    if (!data_) throw std::bad_alloc();
    for (std::size_t i = 0; i < size; ++i) data_[i] = {0.0f, 0.0f};
}

ForwardFft::~ForwardFft() { fftwf_free(data_); }

void ForwardFft::run() {
    auto* buf = reinterpret_cast<fftwf_complex*>(data_);
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_), buf, buf);
}

}  // namespace quorvane
