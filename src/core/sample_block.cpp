/*
 * Keeps a float array in pages taken from the page_* calls, tracked by an address, a used count
 * and a room count in samples. Growth from reserve and extend goes through grow_to, while trim
 * shrinks the pages to the used count. The page calls are given the old size in bytes, so
 * capacity_ must match what data_ really holds.
 */
#include "core/sample_block.h"

#include "core/page_memory.h"

#include <limits>
#include <new>
#include <utility>

namespace quorvane {

SampleBlock::SampleBlock(std::span<const float> copy) { append(copy); }

SampleBlock::SampleBlock(SampleBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SampleBlock& SampleBlock::operator=(SampleBlock&& other) noexcept {
    if (this != &other) {
        page_release(data_, capacity_ * sizeof(float));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SampleBlock::~SampleBlock() { page_release(data_, capacity_ * sizeof(float)); }

void SampleBlock::grow_to(std::size_t count) {
    // Checked before multiplying, as a wrapped byte count would reserve too little.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) throw std::bad_alloc();
    void* p = data_ ? page_resize(data_, capacity_ * sizeof(float), count * sizeof(float))
                    : page_reserve(count * sizeof(float));
    // Thrown before any member changes, so the block keeps its former state.
    if (!p) throw std::bad_alloc();
    data_ = static_cast<float*>(p);
    capacity_ = count;
}

void SampleBlock::reserve(std::size_t count) {
    if (count > capacity_) grow_to(count);
}

float* SampleBlock::extend(std::size_t count) {
    if (count > capacity_ - size_) {
        if (count > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
        // Half as much again plus 4096: a full block of 4096 asked for one more grows to 10240.
        grow_to(std::max(size_ + count, capacity_ + capacity_ / 2 + 4096));
    }
    float* at = data_ + size_;
    size_ += count;
    return at;
}

void SampleBlock::trim() noexcept {
    if (capacity_ == size_) return;
    // With no samples left the pages are released outright.
    if (size_ == 0) {
        page_release(data_, capacity_ * sizeof(float));
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    // Shrinking keeps the address, so it cannot fail; the fallback allocator may move.
    if (void* p = page_resize(data_, capacity_ * sizeof(float), size_ * sizeof(float))) {
        data_ = static_cast<float*>(p);
        capacity_ = size_;
    }
}

}  // namespace quorvane
