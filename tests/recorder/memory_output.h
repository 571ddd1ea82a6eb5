/*
 * Keeps written bytes in a shared MemoryFile, so a test can still inspect them, and the closed
 * flag, after the output is destroyed. Writes start at a position that seek moves, overwriting or
 * extending the bytes. The read helpers decode little-endian values and leave bounds to the
 * caller.
 */
#pragma once
// A RecordOutput in memory, optionally refusing to grow past a byte limit (a full disk).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "recorder/record_file.h"

namespace quorvane::testing {

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    bool closed = false;
};

class MemoryRecordOutput final : public RecordOutput {
public:
    explicit MemoryRecordOutput(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
    ~MemoryRecordOutput() override { file_->closed = true; }

    std::error_code write(std::span<const std::uint8_t> data) override {
        auto& b = file_->bytes;
        std::size_t n = data.size();
        bool full = false;
        if (position_ + n > file_->limit) {
            // A write that crosses the limit is cut short, yet still reports an error: with limit
            // 10 and position 8, five bytes store two. Testing the position first keeps the
            // unsigned subtraction from wrapping.
            n = position_ < file_->limit ? static_cast<std::size_t>(file_->limit - position_) : 0;
            full = true;
        }
        // Grows but never shrinks, so rewriting an earlier header keeps the length.
        if (b.size() < position_ + n) b.resize(position_ + n);
        if (n > 0) std::memcpy(b.data() + position_, data.data(), n);
        position_ += n;
        if (full) return std::make_error_code(std::errc::no_space_on_device);
        return {};
    }
    std::error_code seek(std::uint64_t offset) override {
        position_ = offset;
        return {};
    }
    std::uint64_t length() const override { return file_->bytes.size(); }

private:
    std::shared_ptr<MemoryFile> file_;
    std::uint64_t position_ = 0;
};

inline std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Widening before the shift keeps a high top byte out of a signed int's sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::uint16_t read_u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The signed 24-bit sample at a byte offset.
inline std::int32_t read_s24(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::int32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
    // Extends the sign from bit 23: FF FF FF gives 0xFFFFFF, then -1.
    if (v & 0x800000) v -= 0x1000000;
    return v;
}

}  // namespace quorvane::testing
