/*
 * Stores a recording's bytes in a newly created file, with a small memory buffer in front of it.
 * The buffered writer gathers short writes and passes them on in order, while the file output
 * tracks its position and how far the file has grown, even when a write fails partway. That length
 * lets a caller repair the file after an error.
 */
#include "recorder/record_file.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace quorvane {

namespace {

// The C library may fail without setting errno, hence the io_error fallback. Callers zero errno
// before the operation so that an older value is not reported.
std::error_code last_error() {
    const int e = errno;
    return e != 0 ? std::error_code(e, std::generic_category())
                  : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::unique_ptr<FileRecordOutput> FileRecordOutput::create_new(const std::filesystem::path& path,
                                                               std::error_code& error) {
    errno = 0;
    // "x": fail when the file exists, so that an earlier recording is never overwritten.
#ifdef _WIN32
    // The C library of MinGW (msvcrt) ignores "x" and would truncate the earlier file:
    // the exclusive creation is asked of the system itself.
    std::FILE* file = nullptr;
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd != -1) {
        file = _fdopen(fd, "wb");
        // Once _fdopen succeeds the stream owns the descriptor; only on failure must it be closed
        // here.
        if (file == nullptr) _close(fd);
    }
#else
    std::FILE* file = std::fopen(path.c_str(), "wbx");
#endif
    if (file == nullptr) {
        error = last_error();
        return nullptr;
    }
    // Our own buffer is the only one: each write reaches the system at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    error.clear();
    return std::unique_ptr<FileRecordOutput>(new FileRecordOutput(file));
}

FileRecordOutput::~FileRecordOutput() { std::fclose(file_); }

std::error_code FileRecordOutput::write(std::span<const std::uint8_t> data) {
    if (data.empty()) return {};
    errno = 0;
    const std::size_t written = std::fwrite(data.data(), 1, data.size(), file_);
    position_ += written;
    // Rewriting earlier bytes does not add to the length: 4 bytes written at offset 40 of a
    // 1000-byte file leave it at 1000.
    if (position_ > length_) length_ = position_;
    if (written != data.size()) {
        const std::error_code error = last_error();
        std::clearerr(file_);
        return error;
    }
    return {};
}

std::error_code FileRecordOutput::seek(std::uint64_t offset) {
    errno = 0;
#ifdef _WIN32
    const int r = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int r = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (r != 0) return last_error();
    position_ = offset;
    return {};
}

BufferedRecordWriter::BufferedRecordWriter(std::unique_ptr<RecordOutput> output)
    : output_(std::move(output)) {
    buffer_.reserve(CAPACITY);
}

BufferedRecordWriter::~BufferedRecordWriter() { (void)flush(); }

std::error_code BufferedRecordWriter::write(std::span<const std::uint8_t> data) {
    // With 8000 bytes held, 300 more would make 8300, so the 8000 go out first and the 300 are
    // buffered. Data of CAPACITY or more finds the buffer empty by the next test, so writing it
    // directly keeps the order.
    if (buffer_.size() + data.size() > CAPACITY) {
        if (std::error_code e = flush()) return e;
    }
    if (data.size() >= CAPACITY) return output_->write(data);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
}

std::error_code BufferedRecordWriter::flush() {
    if (buffer_.empty()) return {};
    const std::error_code e = output_->write(buffer_);
    // Cleared even after an error, since part of the bytes may be in the file and a retry would
    // write them twice.
    buffer_.clear();
    return e;
}

std::error_code BufferedRecordWriter::seek(std::uint64_t offset) {
    // The buffered bytes belong at the old position, so they must go out before it moves.
    if (std::error_code e = flush()) return e;
    return output_->seek(offset);
}

}  // namespace quorvane
