#pragma once
// Forward complex FFT of single-precision data, over FFTW.
//
// FFTW's planner is not thread-safe, while tracks are analysed on several threads at once:
// every transform size is planned once, under a lock, and each caller executes that plan on
// its own buffer (executing a plan on new arrays is thread-safe).
#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace quorvane {

class ForwardFft {
public:
    explicit ForwardFft(std::size_t size);  // size > 0
    ~ForwardFft();
    ForwardFft(const ForwardFft&) = delete;
    ForwardFft& operator=(const ForwardFft&) = delete;

    std::size_t size() const { return size_; }
    // The caller's buffer of size() values, transformed in place by run() (no scaling).
    std::span<std::complex<float>> data() { return {data_, size_}; }
    void run();

private:
    std::size_t size_;
    std::complex<float>* data_;  // FFTW-aligned
    void* plan_;                 // shared plan for this size, owned by the plan cache
};

}  // namespace quorvane
