#pragma once
// The file a recording writes: sequential writes, a seek for the WAV header patch, and the
// number of bytes that reached it. Tests put their own RecordOutput in place of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace quorvane {

class RecordOutput {
public:
    virtual ~RecordOutput() = default;
    // Writes all of data at the current position. On an error a part of it may have been
    // written; length() tells how far the file got.
    virtual std::error_code write(std::span<const std::uint8_t> data) = 0;
    virtual std::error_code seek(std::uint64_t offset) = 0;
    // The file's length: the bytes that reached it.
    virtual std::uint64_t length() const = 0;
};

// A new file of the system, created only when no file of that name exists.
class FileRecordOutput final : public RecordOutput {
public:
    // Fails with std::errc::file_exists when the name is taken.
    static std::unique_ptr<FileRecordOutput> create_new(const std::filesystem::path& path,
                                                        std::error_code& error);
    ~FileRecordOutput() override;
    FileRecordOutput(const FileRecordOutput&) = delete;
    FileRecordOutput& operator=(const FileRecordOutput&) = delete;

    std::error_code write(std::span<const std::uint8_t> data) override;
    std::error_code seek(std::uint64_t offset) override;
    std::uint64_t length() const override { return length_; }

private:
    explicit FileRecordOutput(std::FILE* file) : file_(file) {}
    std::FILE* file_;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
};

// An 8192-byte write buffer over a RecordOutput. Releasing it flushes what it holds,
// ignoring errors.
class BufferedRecordWriter {
public:
    static constexpr std::size_t CAPACITY = 8192;

    explicit BufferedRecordWriter(std::unique_ptr<RecordOutput> output);
    ~BufferedRecordWriter();
    BufferedRecordWriter(const BufferedRecordWriter&) = delete;
    BufferedRecordWriter& operator=(const BufferedRecordWriter&) = delete;

    std::error_code write(std::span<const std::uint8_t> data);
    std::error_code flush();
    // Flushes, then moves the file position.
    std::error_code seek(std::uint64_t offset);
    // Drops the buffered bytes unwritten (after a failed write, before a repair).
    void discard() { buffer_.clear(); }
    RecordOutput& output() { return *output_; }

private:
    std::unique_ptr<RecordOutput> output_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quorvane
