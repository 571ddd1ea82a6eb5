#pragma once
// A growable array of float samples held in whole pages of its own (core/page_memory.h):
// room reserved up front costs no memory until written, the room left past the end is given
// back in place (no final copy), and growth moves pages instead of copying where the system
// can. Nothing is ever zero-filled: `extend` hands out room that the caller writes next.
// Move-only. Releasing it enters the kernel: never on the audio thread.
#include <algorithm>
#include <cstddef>
#include <span>

namespace quorvane {

class SampleBlock {
public:
    SampleBlock() = default;
    explicit SampleBlock(std::span<const float> copy);  // throws std::bad_alloc
    SampleBlock(SampleBlock&& other) noexcept;
    SampleBlock& operator=(SampleBlock&& other) noexcept;
    SampleBlock(const SampleBlock&) = delete;
    SampleBlock& operator=(const SampleBlock&) = delete;
    ~SampleBlock();

    // Room for at least `count` samples in all. Throws std::bad_alloc.
    void reserve(std::size_t count);
    // `count` more samples at the end, left for the caller to write; returns the first. Grows
    // geometrically. Throws std::bad_alloc (the block is then unchanged).
    float* extend(std::size_t count);
    void append(std::span<const float> values) {
        if (!values.empty()) std::copy_n(values.data(), values.size(), extend(values.size()));
    }
    // Drops the samples from `count` on (nothing when `count` is not smaller).
    void truncate(std::size_t count) {
        if (count < size_) size_ = count;
    }
    // Gives back the room past the end, keeping the address of the samples.
    void trim() noexcept;

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    float* data() { return data_; }
    const float* data() const { return data_; }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }
    float* begin() { return data_; }
    float* end() { return data_ + size_; }
    const float* begin() const { return data_; }
    const float* end() const { return data_ + size_; }

private:
    void grow_to(std::size_t count);

    float* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorvane
